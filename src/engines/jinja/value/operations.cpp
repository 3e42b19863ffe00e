// Python's semantics of a value on its own: its type name, str() and repr(),
// equality, ordering, hashability, len() and iteration.
#include "engines/jinja/value/operations.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "engines/jinja/internal/error.hpp"
#include "engines/jinja/internal/limits.hpp"
#include "engines/jinja/internal/render_scope.hpp"
#include "engines/jinja/value/objects.hpp"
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


Value integer_result(Int128 r, int line) {
  if (r < -(Int128{1} << 63) || r >= (Int128{1} << 64)) fail("integer overflow", line);
  return Value::exact_integer(r);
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

}  // namespace tessil::jinja
