#include <algorithm>
#include <vector>

#include "engines/jinja/runtime/operations.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "engines/jinja/internal/error.hpp"
#include "engines/jinja/internal/limits.hpp"
#include "engines/jinja/runtime/methods.hpp"
#include "engines/jinja/runtime/objects.hpp"
#include "engines/jinja/runtime/percent_format.hpp"
#include "engines/jinja/runtime/text.hpp"
#include "engines/jinja/internal/render_scope.hpp"
#include "json/json_sink.hpp"
#include "json/json_text.hpp"
#include "json/plain_run.hpp"
#include "unicode/char_class.hpp"
#include "unicode/utf8.hpp"

namespace tessil::jinja {

std::string_view type_name(const Value& v) {
  switch (v.kind()) {
    case Kind::Undefined: return "Undefined";
    case Kind::None: return "NoneType";
    case Kind::Bool: return "bool";
    case Kind::Int: return "int";
    case Kind::Float: return "float";
    case Kind::String: return "str";
    case Kind::List: return v.as_list().tuple ? "tuple" : "list";
    case Kind::Map: return "dict";
    case Kind::Namespace: return "Namespace";
    case Kind::Callable: return "function";
    case Kind::Loop: return "LoopContext";
  }
  return "object";
}

void fail_undefined(const Value& v, int line) {
  const std::string_view name = v.undefined_name();
  if (name.empty()) fail("undefined value", line);
  fail("'" + std::string(name) + "' is undefined", line);
}

namespace {

void append_float(std::string& out, double d) {
  if (std::isnan(d)) out += "nan";
  else if (std::isinf(d)) out += d < 0 ? "-inf" : "inf";
  else json::append_python_float(out, d);
}

// What Python's repr writes as it is: str.isprintable() of the character
// (not the control characters, format characters, separators other than
// the ASCII space, private-use or unassigned code points). Latin-1 and the
// common CJK and Hangul blocks are answered without the table.
bool repr_printable(char32_t c) {
  if (c < 0x378) return (c >= 0x20 && c < 0x7F) || (c > 0xA0 && c != 0xAD);
  if ((c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7A3)) return true;
  return (unicode::char_classes(c) & unicode::kPrintable) != 0;
}

// Python's repr of a str: single quotes unless the text holds a single
// quote and no double quote; control characters escaped. The usual plain
// text is written by JsonSink::plain_str_repr; this is the rest.
void append_escaped_repr(std::string& out, std::string_view s) {
  const bool dq = s.find('\'') != std::string_view::npos && s.find('"') == std::string_view::npos;
  const char quote = dq ? '"' : '\'';
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back(quote);
  std::size_t i = 0;
  while (i < s.size()) {
    // Printable ASCII other than the quote and the backslash stays as it
    // is: copied a run at a time.
    const auto* const from = reinterpret_cast<const unsigned char*>(s.data()) + i;
    const auto* const to = reinterpret_cast<const unsigned char*>(s.data()) + s.size();
    const std::size_t run =
        i + static_cast<std::size_t>((dq ? json::run_end<json::RunStop::OutsideAscii, '"'>(from, to)
                                         : json::run_end<json::RunStop::OutsideAscii, '\''>(from, to)) -
                                     from);
    if (run != i) {
      out.append(s.substr(i, run - i));
      i = run;
      continue;
    }
    const std::size_t start = i;
    const char32_t c = utf8::next_char(s, i);
    if (c == '\\') out += "\\\\";
    else if (c == static_cast<char32_t>(quote)) (out += '\\') += quote;
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else if (!repr_printable(c)) {
      int digits = 8;
      if (c < 0x100) out += "\\x", digits = 2;
      else if (c < 0x10000) out += "\\u", digits = 4;
      else out += "\\U";
      for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out.push_back(kHex[(c >> shift) & 0xF]);
    } else {
      out.append(s.substr(start, i - start));
    }
  }
  out.push_back(quote);
}

void append_string_repr(std::string& out, std::string_view s) {
  json::JsonSink sink(out);
  const bool plain = sink.plain_str_repr(s);
  sink.flush();
  if (!plain) append_escaped_repr(out, s);
}

void append_container(std::string& out, const Value& v, bool repr_items);

// Containers being printed by the render running on this thread. A
// namespace can come to hold itself, directly or through lists and maps;
// such a container prints as "[...]", "{...}" the second time it is met, as
// Python's repr does. Outside a render, or in one that has made no
// namespace, no container can hold itself and none is tracked (null).
std::vector<const void*>* printing_stack() {
  RenderScope* scope = RenderScope::active();
  return scope == nullptr || !scope->namespaces_made() ? nullptr : &scope->printing();
}

struct ReprGuard {
  explicit ReprGuard(const void* object) : ReprGuard(object, printing_stack()) {}
  // With the stack already looked up: printing makes no namespace, so one
  // look-up serves a whole printed value.
  ReprGuard(const void* object, std::vector<const void*>* stack) {
    if (stack == nullptr) return;
    recursive = std::find(stack->begin(), stack->end(), object) != stack->end();
    if (!recursive) {
      stack->push_back(object);
      tracked = stack;
    }
  }
  ~ReprGuard() {
    if (tracked != nullptr) tracked->pop_back();
  }
  ReprGuard(const ReprGuard&) = delete;
  ReprGuard& operator=(const ReprGuard&) = delete;
  std::vector<const void*>* tracked = nullptr;
  bool recursive = false;
};

}  // namespace

void append_str(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Kind::Undefined: break;
    case Kind::None: out += "None"; break;
    case Kind::Bool: out += v.as_bool() ? "True" : "False"; break;
    case Kind::Int: append_integer(out, v); break;
    case Kind::Float: append_float(out, v.as_float()); break;
    case Kind::String: out.append(v.as_string()); break;
    case Kind::List:
    case Kind::Map: append_container(out, v, true); break;
    case Kind::Namespace: {
      const NamespaceObj& ns = v.as_namespace();
      const ReprGuard guard(&ns);
      if (guard.recursive) {
        out += "<Namespace {...}>";
        break;
      }
      out += "<Namespace {";
      bool first = true;
      for (const auto& [k, val] : ns.attrs) {
        if (!first) out += ", ";
        first = false;
        append_string_repr(out, k.as_string());
        out += ": ";
        append_repr(out, val);
      }
      out += "}>";
      break;
    }
    case Kind::Callable: v.as_callable().str_into(out); break;
    case Kind::Loop: {
      const LoopObj& l = v.as_loop();
      out += "<LoopContext " + std::to_string(l.index0 + 1) + "/" + std::to_string(l.length) + ">";
      break;
    }
  }
}

std::string to_str(const Value& v) {
  if (v.is_string()) return std::string(v.as_string());
  std::string out;
  append_str(out, v);
  return out;
}

void append_repr(std::string& out, const Value& v) {
  if (v.is_string()) append_string_repr(out, v.as_string());
  else if (v.is_undefined()) out += "Undefined";
  else append_str(out, v);
}

void append_printed(std::string& out, const Value& v) {
  if (v.is_none()) out += "none";
  else if (v.is(Kind::Bool)) out += v.as_bool() ? "true" : "false";
  else append_str(out, v);
}

namespace {
// The pieces of a printed container (brackets, separators, short keys) are
// a few bytes each: they are gathered in a buffer on the stack and reach
// `out` together. Anything unusual is written by the general functions,
// straight to `out`, after what is gathered so far. `printing` is what
// printing_stack() gave for the whole printed value.
void repr_container(json::JsonSink& sink, std::string& out, const Value& v, std::vector<const void*>* printing);

// Inlined into the container walk: it runs for every key and item.
[[gnu::always_inline]] inline void repr_item(json::JsonSink& sink, std::string& out, const Value& v,
                                             std::vector<const void*>* printing) {
  switch (v.kind()) {
    case Kind::String:
      if (sink.plain_str_repr(v.as_string())) return;
      sink.flush();
      append_escaped_repr(out, v.as_string());
      return;
    case Kind::Int: put_integer(sink, v); return;
    case Kind::None: sink.put("None"); return;
    case Kind::List:
    case Kind::Map: repr_container(sink, out, v, printing); return;
    default: break;
  }
  sink.flush();
  append_repr(out, v);
}

void repr_container(json::JsonSink& sink, std::string& out, const Value& v, std::vector<const void*>* printing) {
  if (v.is(Kind::List)) {
    const ListObj& l = v.as_list();
    const ReprGuard guard(&l, printing);
    if (guard.recursive) {
      sink.put(l.tuple ? "(...)" : "[...]");
      return;
    }
    sink.put(l.tuple ? '(' : '[');
    for (std::size_t i = 0; i < l.items.size(); ++i) {
      if (i > 0) sink.put(", ");
      repr_item(sink, out, l.items[i], printing);
    }
    if (l.tuple && l.items.size() == 1) sink.put(',');
    sink.put(l.tuple ? ')' : ']');
  } else {
    const ReprGuard guard(&v.as_map(), printing);
    if (guard.recursive) {
      sink.put("{...}");
      return;
    }
    sink.put('{');
    bool first = true;
    for (const auto& [k, val] : v.as_map().entries) {
      if (!first) sink.put(", ");
      first = false;
      repr_item(sink, out, k, printing);
      sink.put(": ");
      repr_item(sink, out, val, printing);
    }
    sink.put('}');
  }
}

void append_container(std::string& out, const Value& v, bool) {
  json::JsonSink sink(out);
  repr_container(sink, out, v, printing_stack());
  sink.flush();
}
}  // namespace

namespace {

// Python compares an int with a float exactly (by value, not after
// rounding the int to a double). -1, 0 or 1; `d` is not NaN.
int compare_int_float(Int128 i, double d) {
  if (d >= 0x1p64) return -1;
  if (d < -0x1p63) return 1;
  // Here the whole part of `d` is an integer the engine can hold.
  const double whole = std::trunc(d);
  const auto w = static_cast<Int128>(whole);
  if (i != w) return i < w ? -1 : 1;
  return whole < d ? -1 : whole > d ? 1 : 0;
}

// Two numbers, at least one of them a float: -1, 0 or 1, or 2 when either
// is NaN (unordered).
int compare_mixed(const Value& a, const Value& b) {
  if (a.is(Kind::Float) && b.is(Kind::Float)) {
    const double x = a.as_float(), y = b.as_float();
    return x < y ? -1 : x > y ? 1 : x == y ? 0 : 2;
  }
  if (a.is(Kind::Float)) {
    if (std::isnan(a.as_float())) return 2;
    return -compare_int_float(b.as_exact(), a.as_float());
  }
  if (std::isnan(b.as_float())) return 2;
  return compare_int_float(a.as_exact(), b.as_float());
}

}  // namespace

bool equals(const Value& a, const Value& b) {
  if (a.is_number() && b.is_number()) {
    if (a.is_integral() && b.is_integral()) {
      if (!(a.is_big() | b.is_big())) return a.as_int() == b.as_int();
      return a.as_exact() == b.as_exact();
    }
    return compare_mixed(a, b) == 0;
  }
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Kind::Undefined:
    case Kind::None: return true;
    case Kind::String:
      // Texts of equal size are compared byte by byte: that costs their size.
      if (a.as_string().size() != b.as_string().size()) return false;
      RenderScope::charge_active(a.as_string().size(), 0);
      return same_bytes(a.as_string().data(), b.as_string().data(), a.as_string().size());
    case Kind::List: {
      const ListObj& x = a.as_list();
      const ListObj& y = b.as_list();
      if (x.tuple != y.tuple || x.items.size() != y.items.size()) return false;
      for (std::size_t i = 0; i < x.items.size(); ++i)
        if (!equals(x.items[i], y.items[i])) return false;
      return true;
    }
    case Kind::Map: {
      const MapObj& x = a.as_map();
      const MapObj& y = b.as_map();
      if (x.entries.size() != y.entries.size()) return false;
      for (const auto& [k, v] : x.entries) {
        const Value* other = y.find(k);
        if (other == nullptr || !equals(v, *other)) return false;
      }
      return true;
    }
    default: return a.identity() == b.identity();
  }
}

int compare(const Value& a, const Value& b, int line) {
  if (a.is_undefined()) fail_undefined(a, line);
  if (b.is_undefined()) fail_undefined(b, line);
  if (a.is_number() && b.is_number()) {
    if (a.is_integral() && b.is_integral()) {
      if (!(a.is_big() | b.is_big())) return a.as_int() < b.as_int() ? -1 : a.as_int() > b.as_int();
      return a.as_exact() < b.as_exact() ? -1 : a.as_exact() > b.as_exact();
    }
    // NaN is neither smaller nor larger than anything.
    const int c = compare_mixed(a, b);
    return c == 2 ? 0 : c;
  }
  if (a.is_string() && b.is_string()) {
    RenderScope::charge_active(std::min(a.as_string().size(), b.as_string().size()), line);
    const int c = a.as_string().compare(b.as_string());
    return c < 0 ? -1 : c > 0;
  }
  if (a.is(Kind::List) && b.is(Kind::List) && a.as_list().tuple == b.as_list().tuple) {
    const auto& x = a.as_list().items;
    const auto& y = b.as_list().items;
    for (std::size_t i = 0; i < x.size() && i < y.size(); ++i) {
      if (equals(x[i], y[i])) continue;
      return compare(x[i], y[i], line);
    }
    return x.size() < y.size() ? -1 : x.size() > y.size();
  }
  fail("'<' not supported between instances of '" + std::string(type_name(a)) + "' and '" +
           std::string(type_name(b)) + "'",
       line);
}

bool contains(const Value& container, const Value& item, int line) {
  switch (container.kind()) {
    case Kind::Undefined: return false;
    case Kind::String:
      if (!item.is_string())
        fail("'in <string>' requires string as left operand, not " + std::string(type_name(item)), line);
      return text::find_text(container.as_string(), item.as_string()) != std::string_view::npos;
    case Kind::List:
      for (const Value& v : container.as_list().items)
        if (equals(v, item)) return true;
      return false;
    case Kind::Map: return container.as_map().find(item) != nullptr;
    default:
      fail("argument of type '" + std::string(type_name(container)) + "' is not iterable", line);
  }
}

void check_hashable(const Value& v, int line) {
  if (v.is(Kind::Map) || (v.is(Kind::List) && !v.as_list().tuple))
    fail("unhashable type: '" + std::string(type_name(v)) + "'", line);
  if (v.is(Kind::List))
    for (const Value& item : v.as_list().items) check_hashable(item, line);
}

std::size_t length(const Value& v, int line) {
  switch (v.kind()) {
    case Kind::Undefined: return 0;
    case Kind::String: return utf8::count_chars(v.as_string());
    case Kind::List: return v.as_list().items.size();
    case Kind::Map: return v.as_map().entries.size();
    case Kind::Loop: return static_cast<std::size_t>(v.as_loop().length);
    default: fail("object of type '" + std::string(type_name(v)) + "' has no len()", line);
  }
}

namespace {

[[noreturn]] void unsupported(std::string_view op, const Value& a, const Value& b, int line) {
  fail("unsupported operand type(s) for " + std::string(op) + ": '" + std::string(type_name(a)) + "' and '" +
           std::string(type_name(b)) + "'",
       line);
}

double float_mod(double x, double y) {
  double m = std::fmod(x, y);
  if (m != 0 && ((m < 0) != (y < 0))) m += y;
  return m;
}

// Integer arithmetic beyond int64: with a big operand, or when the int64
// operation overflowed. Exact over [-2^63, 2^64), since operands and
// results fit in 128 bits (products are checked).
Value wide_arithmetic(BinOp op, const Value& a, const Value& b, int line) {
  const Int128 x = a.as_exact(), y = b.as_exact();
  Int128 r = 0;
  switch (op) {
    case BinOp::Add: r = x + y; break;
    case BinOp::Sub: r = x - y; break;
    case BinOp::Mul:
      if (__builtin_mul_overflow(x, y, &r)) fail("integer overflow", line);
      break;
    case BinOp::FloorDiv:
      if (y == 0) fail("integer division or modulo by zero", line);
      r = x / y;
      if ((x % y != 0) && ((x < 0) != (y < 0))) --r;
      break;
    case BinOp::Mod: {
      if (y == 0) fail("integer division or modulo by zero", line);
      r = x % y;
      if (r != 0 && ((r < 0) != (y < 0))) r += y;
      break;
    }
    case BinOp::Pow: {
      // y >= 0. Once the base leaves the range while bits of the exponent
      // remain, the result would leave it too (|x| >= 2 there).
      r = 1;
      Int128 base = x;
      for (Int128 e = y; e > 0;) {
        if (e & 1) {
          if (__builtin_mul_overflow(r, base, &r)) fail("integer overflow", line);
          r = integer_result(r, line).as_exact();
        }
        e >>= 1;
        if (e > 0) {
          if (__builtin_mul_overflow(base, base, &base)) fail("integer overflow", line);
          base = integer_result(base, line).as_exact();
        }
      }
      break;
    }
    default: break;
  }
  return integer_result(r, line);
}

// `n` copies of a string or list. An empty operand gives an empty result
// whatever `n` is (it must not loop `n` times for nothing), and sizes are
// checked by division, which cannot overflow.
Value repeat(const Value& seq, std::int64_t n, int line) {
  const bool empty = seq.is_string() ? seq.as_string().empty() : seq.as_list().items.empty();
  if (n <= 0 || empty) return seq.is_string() ? Value::borrowed("") : Value::list({}, seq.as_list().tuple);
  const auto count = static_cast<std::uint64_t>(n);
  if (seq.is_string()) {
    const std::string_view s = seq.as_string();
    if (count > limits::max_output_bytes() / s.size()) fail("string too long", line);
    limits::check_string(s.size() * static_cast<std::size_t>(n), line);
    std::string out;
    out.reserve(s.size() * static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) out.append(s);
    return Value::string(std::move(out));
  }
  const auto& items = seq.as_list().items;
  if (count > static_cast<std::uint64_t>(limits::max_range_items()) * 10 / items.size()) fail("list too long", line);
  limits::check_memory(items.size() * static_cast<std::size_t>(n) * sizeof(Value), line);
  std::vector<Value> out;
  out.reserve(items.size() * static_cast<std::size_t>(n));
  for (std::int64_t i = 0; i < n; ++i) out.insert(out.end(), items.begin(), items.end());
  return Value::list(std::move(out), seq.as_list().tuple);
}

}  // namespace

Value integer_result(Int128 r, int line) {
  if (r < -(Int128{1} << 63) || r >= (Int128{1} << 64)) fail("integer overflow", line);
  return Value::exact_integer(r);
}

Value binary_op(BinOp op, const Value& a, const Value& b, int line) {
  if (op == BinOp::Concat) {
    std::string out = to_str(a);
    append_str(out, b);
    limits::check_string(out.size(), line);
    return Value::string(std::move(out));
  }
  if (a.is_undefined()) fail_undefined(a, line);
  if (b.is_undefined()) [[unlikely]] {
    // Python formats Jinja2's undefined value as a (failing) mapping.
    if (op == BinOp::Mod && a.is_string()) return percent_format(a, b, line);
    fail_undefined(b, line);
  }
  static constexpr std::string_view kSymbols[] = {"+", "-", "*", "/", "//", "%", "**"};
  const std::string_view sym = kSymbols[static_cast<int>(op)];
  if (a.is_number() && b.is_number()) {
    const bool ints = a.is_integral() && b.is_integral();
    // Big operands take the exact path; so does an int64 overflow, whose
    // result may still fit the unsigned range.
    if (ints && (a.is_big() | b.is_big()) && op != BinOp::Div && !(op == BinOp::Pow && b.as_exact() < 0))
      return wide_arithmetic(op, a, b, line);
    const std::int64_t x = a.as_int(), y = b.as_int();
    const double fx = a.as_float(), fy = b.as_float();
    std::int64_t r = 0;
    switch (op) {
      case BinOp::Add:
        if (ints) {
          if (__builtin_add_overflow(x, y, &r)) return wide_arithmetic(op, a, b, line);
          return Value::integer(r);
        }
        return Value::number(fx + fy);
      case BinOp::Sub:
        if (ints) {
          if (__builtin_sub_overflow(x, y, &r)) return wide_arithmetic(op, a, b, line);
          return Value::integer(r);
        }
        return Value::number(fx - fy);
      case BinOp::Mul:
        if (ints) {
          if (__builtin_mul_overflow(x, y, &r)) return wide_arithmetic(op, a, b, line);
          return Value::integer(r);
        }
        return Value::number(fx * fy);
      case BinOp::Div:
        if (fy == 0) fail(ints ? "division by zero" : "float division by zero", line);
        return Value::number(fx / fy);
      case BinOp::FloorDiv:
        if (ints) {
          if (y == 0) fail("integer division or modulo by zero", line);
          if (x == std::numeric_limits<std::int64_t>::min() && y == -1) return wide_arithmetic(op, a, b, line);
          std::int64_t q = x / y;
          if ((x % y != 0) && ((x < 0) != (y < 0))) --q;
          return Value::integer(q);
        }
        if (fy == 0) fail("float floor division by zero", line);
        return Value::number(std::floor(fx / fy));
      case BinOp::Mod:
        if (ints) {
          if (y == 0) fail("integer division or modulo by zero", line);
          if (y == -1) return Value::integer(0);
          std::int64_t m = x % y;
          if (m != 0 && ((m < 0) != (y < 0))) m += y;
          return Value::integer(m);
        }
        if (fy == 0) fail("float modulo", line);
        return Value::number(float_mod(fx, fy));
      case BinOp::Pow:
        if (ints && y >= 0) {
          std::int64_t result = 1, base = x, e = y;
          while (e > 0) {
            if ((e & 1) && __builtin_mul_overflow(result, base, &result)) return wide_arithmetic(op, a, b, line);
            e >>= 1;
            if (e > 0 && __builtin_mul_overflow(base, base, &base)) return wide_arithmetic(op, a, b, line);
          }
          return Value::integer(result);
        }
        if (fx == 0 && fy < 0) fail("0.0 cannot be raised to a negative power", line);
        return Value::number(std::pow(fx, fy));
      default: break;
    }
  }
  if (op == BinOp::Add) {
    if (a.is_string() && b.is_string()) {
      if (a.is_markup() || b.is_markup()) return markup_add(a, b, line);
      limits::check_string(a.as_string().size() + b.as_string().size(), line);
      std::string out(a.as_string());
      out.append(b.as_string());
      return Value::string(std::move(out));
    }
    if (a.is(Kind::List) && b.is(Kind::List) && a.as_list().tuple == b.as_list().tuple) {
      std::vector<Value> items;
      items.reserve(a.as_list().items.size() + b.as_list().items.size());
      items.insert(items.end(), a.as_list().items.begin(), a.as_list().items.end());
      items.insert(items.end(), b.as_list().items.begin(), b.as_list().items.end());
      return Value::list(std::move(items), a.as_list().tuple);
    }
  }
  if (op == BinOp::Mul) {
    if ((a.is_string() || a.is(Kind::List)) && b.is_integral()) return repeat(a, b.as_int(), line);
    if ((b.is_string() || b.is(Kind::List)) && a.is_integral()) return repeat(b, a.as_int(), line);
  }
  if (op == BinOp::Mod && a.is_string()) return percent_format(a, b, line);
  unsupported(sym, a, b, line);
}

Value markup_add(const Value& a, const Value& b, int line) {
  std::string out = a.is_markup() ? std::string(a.as_string()) : text::escape_html(a.as_string());
  if (b.is_markup()) out += b.as_string();
  else out += text::escape_html(b.as_string());
  limits::check_string(out.size(), line);
  return Value::string(std::move(out)).with_markup();
}

Value negate(const Value& v, int line) {
  if (v.is_integral()) {
    // -(-2^63) is 2^63 and -(2^63) is -2^63; other big ones overflow.
    if (v.is_big() || v.as_int() == std::numeric_limits<std::int64_t>::min())
      return integer_result(-v.as_exact(), line);
    return Value::integer(-v.as_int());
  }
  if (v.is(Kind::Float)) return Value::number(-v.as_float());
  if (v.is_undefined()) fail_undefined(v, line);
  fail("bad operand type for unary -: '" + std::string(type_name(v)) + "'", line);
}

std::vector<Value> chars_of(const Value& s, int line) {
  const std::string_view text = s.as_string();
  // One value per character is many times the string's size: as many as a
  // render may loop over, and charged, so that a long string cannot turn
  // into gigabytes of values.
  const std::size_t max_chars = limits::max_loop_iterations();
  std::vector<Value> out;
  out.reserve(std::min(text.size(), max_chars));
  std::size_t i = 0;
  while (i < text.size()) {
    if (out.size() == max_chars) fail("template exceeded its loop iteration limit", line);
    const std::size_t start = i;
    utf8::next_char(text, i);
    out.push_back(s.substr(start, i - start));
  }
  RenderScope::charge_active(text.size() + out.size() * sizeof(Value), line);
  return out;
}

namespace {

// s[i] of a string, walking from the nearer end without splitting the rest.
Value char_at(const Value& s, std::int64_t i, int line) {
  const std::string_view text = s.as_string();
  if (i >= 0) {
    std::size_t start = 0;
    text::skip_chars(text, start, i);
    RenderScope::charge_active(start, line);
    if (start >= text.size()) return Value::undefined({});
    std::size_t end = start;
    utf8::next_char(text, end);
    return s.substr(start, end - start);
  }
  std::size_t end = text.size();
  for (std::int64_t k = -1; k > i && end > 0; --k) utf8::prev_char(text, end);
  RenderScope::charge_active(text.size() - end, line);
  if (end == 0) return Value::undefined({});
  std::size_t start = end;
  utf8::prev_char(text, start);
  return s.substr(start, end - start);
}

// Characters [start, stop) by `step` of a string of `n` characters (indices
// already normalised as Python's slice.indices() does), in one walk.
Value slice_chars(const Value& s, std::int64_t n, std::int64_t start, std::int64_t stop, std::int64_t step) {
  const std::string_view text = s.as_string();
  std::string out;
  if (step > 0) {
    std::size_t offset = 0;
    text::skip_chars(text, offset, start);
    // The bounds on the offset only matter for invalid UTF-8, where walking
    // back may group bytes differently from walking forward.
    for (std::int64_t i = start; i < stop && offset < text.size(); ++i) {
      const std::size_t begin = offset;
      utf8::next_char(text, offset);
      if ((i - start) % step == 0) out.append(text.substr(begin, offset - begin));
    }
  } else {
    std::size_t offset = text.size();
    for (std::int64_t i = n - 1; i > stop && offset > 0; --i) {
      const std::size_t end = offset;
      utf8::prev_char(text, offset);
      // Unsigned: -step overflows for the most negative step.
      if (i <= start && static_cast<std::uint64_t>(start - i) % (0 - static_cast<std::uint64_t>(step)) == 0)
        out.append(text.substr(offset, end - offset));
    }
  }
  return Value::string(std::move(out));
}

std::int64_t count_chars_walked(std::string_view text) {
  std::size_t offset = 0;
  return text::skip_chars(text, offset, std::numeric_limits<std::int64_t>::max());
}

}  // namespace

Sequence iterate(const Value& v, int line) {
  Sequence seq;
  switch (v.kind()) {
    case Kind::Undefined: break;
    case Kind::List:
      seq.holder = v;
      seq.items = &v.as_list().items;
      break;
    case Kind::Map:
      seq.owned.reserve(v.as_map().entries.size());
      for (const auto& [k, val] : v.as_map().entries) seq.owned.push_back(k);
      break;
    case Kind::String: seq.owned = chars_of(v, line); break;
    case Kind::Namespace:
    default: fail("'" + std::string(type_name(v)) + "' object is not iterable", line);
  }
  return seq;
}

namespace {

// Python index normalisation; false when out of range.
bool normalise_index(std::int64_t& i, std::size_t size) {
  const auto n = static_cast<std::int64_t>(size);
  if (i < 0) i += n;
  return i >= 0 && i < n;
}

Value loop_attr(const Value& obj, std::string_view name) {
  const LoopObj& l = obj.as_loop();
  // By length first: every attribute is read on every iteration of a loop.
  switch (name.size()) {
    case 4:
      if (name == "last") return Value::boolean(l.index0 == l.length - 1);
      break;
    case 5:
      if (name == "index") return Value::integer(l.index0 + 1);
      if (name == "first") return Value::boolean(l.index0 == 0);
      if (name == "depth") return Value::integer(l.depth0 + 1);
      break;
    case 6:
      if (name == "index0") return Value::integer(l.index0);
      if (name == "length") return Value::integer(l.length);
      if (name == "depth0") return Value::integer(l.depth0);
      break;
    case 8:
      if (name == "revindex") return Value::integer(l.length - l.index0);
      if (name == "previtem") {
        if (l.index0 > 0) return l.items[l.index0 - 1];
        return Value::undefined("previtem");
      }
      if (name == "nextitem") {
        if (l.index0 + 1 < l.length) return l.items[l.index0 + 1];
        return Value::undefined("nextitem");
      }
      break;
    case 9:
      if (name == "revindex0") return Value::integer(l.length - l.index0 - 1);
      break;
    default: break;
  }
  const int m = find_method(obj, name);
  if (m >= 0) return bound_method(obj, m);
  return Value::undefined(name);
}

}  // namespace

Value get_attr(const Value& obj, std::string_view name, int line) {
  switch (obj.kind()) {
    case Kind::Undefined: fail_undefined(obj, line);
    case Kind::Map: {
      if (is_map_method(name)) return bound_method(obj, find_method(obj, name));
      if (const Value* v = obj.as_map().find(name)) return *v;
      return Value::undefined(name);
    }
    case Kind::Namespace:
      if (const Value* v = obj.as_namespace().find(name)) return *v;
      return Value::undefined(name);
    case Kind::Loop: return loop_attr(obj, name);
    default: {
      const int m = find_method(obj, name);
      if (m >= 0) return bound_method(obj, m);
      // A group of groupby also has its items as attributes.
      if (obj.is(Kind::List) && obj.as_list().group) [[unlikely]] {
        if (name == "grouper") return obj.as_list().items[0];
        if (name == "list") return obj.as_list().items[1];
      }
      return Value::undefined(name);
    }
  }
}

Value get_item(const Value& obj, const Value& key, int line) {
  switch (obj.kind()) {
    case Kind::Undefined: fail_undefined(obj, line);
    case Kind::Map:
      if (const Value* v = obj.as_map().find(key)) return *v;
      // The attribute Jinja2 tries next is, on a map, one of its methods
      // or nothing: the keys need no second search.
      if (key.is_string() && !is_map_method(key.as_string())) return Value::undefined_named(key);
      break;
    case Kind::List:
      if (key.is_integral()) {
        std::int64_t i = key.as_int();
        if (normalise_index(i, obj.as_list().items.size())) return obj.as_list().items[static_cast<std::size_t>(i)];
        return Value::undefined({});
      }
      break;
    case Kind::String:
      if (key.is_integral()) return char_at(obj, key.as_int(), line);
      break;
    default: break;
  }
  if (key.is_string()) {
    Value found = get_attr(obj, key.as_string(), line);
    return found.is_undefined() ? Value::undefined_named(key) : found;
  }
  return Value::undefined({});
}

Value slice(const Value& obj, const Value& start_v, const Value& stop_v, const Value& step_v, int line,
            bool folded) {
  if (obj.is_undefined()) fail_undefined(obj, line);
  // The value's type is checked before the bounds, as Python does.
  if (!obj.is_string() && !obj.is(Kind::List)) {
    if (folded) return Value::undefined({});
    if (obj.is(Kind::Map)) fail("unhashable type: 'slice'", line);
    fail(cat({"'", type_name(obj), "' object is not subscriptable"}), line);
  }
  auto as_index = [&](const Value& v, std::int64_t fallback) {
    if (v.is_undefined() || v.is_none()) return fallback;
    if (!v.is_integral()) fail("slice indices must be integers or None", line);
    return v.as_int();
  };
  const std::int64_t step = as_index(step_v, 1);
  if (step == 0) fail("slice step cannot be zero", line);
  const Value* items = nullptr;
  std::size_t count = 0;
  if (obj.is_string()) {
    RenderScope::charge_active(obj.as_string().size(), line);
    count = static_cast<std::size_t>(count_chars_walked(obj.as_string()));
  } else {
    items = obj.as_list().items.data();
    count = obj.as_list().items.size();
  }
  const auto n = static_cast<std::int64_t>(count);
  // Python's slice.indices().
  auto clamp = [&](std::int64_t i, bool is_start) {
    if (i < 0) i += n;
    if (step > 0) return i < 0 ? 0 : i > n ? n : i;
    (void)is_start;
    return i < -1 ? -1 : i > n - 1 ? n - 1 : i;
  };
  std::int64_t start = step > 0 ? 0 : n - 1;
  std::int64_t stop = step > 0 ? n : -1;
  if (!(start_v.is_undefined() || start_v.is_none())) start = clamp(as_index(start_v, 0), true);
  if (!(stop_v.is_undefined() || stop_v.is_none())) stop = clamp(as_index(stop_v, 0), false);
  if (obj.is_string()) return slice_chars(obj, n, start, stop, step);
  std::vector<Value> out;
  for (std::int64_t i = start; step > 0 ? i < stop : i > stop; i += step) out.push_back(items[static_cast<std::size_t>(i)]);
  return Value::list(std::move(out), obj.as_list().tuple);
}

}  // namespace tessil::jinja
