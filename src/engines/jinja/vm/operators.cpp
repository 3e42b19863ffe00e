// Python's operators on values as the interpreter applies them: arithmetic,
// `in`, `~`, indexing, attribute look-up (methods before keys) and slices.
#include "engines/jinja/vm/operators.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "engines/jinja/builtins/methods.hpp"
#include "engines/jinja/internal/error.hpp"
#include "engines/jinja/internal/limits.hpp"
#include "engines/jinja/internal/render_scope.hpp"
#include "engines/jinja/pycompat/percent_format.hpp"
#include "engines/jinja/pycompat/text.hpp"
#include "engines/jinja/value/objects.hpp"
#include "unicode/utf8.hpp"

namespace tessil::jinja {

// Membership for `in`. An undefined container holds nothing, so it gives false. A string needs a
// string item and matches substrings. A list compares each element with equals, one by one. A map
// looks up the item as a key. Any other container fails as not iterable.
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

namespace {

// Raises the operator type error with both operand type names. It never returns, so callers can
// end a function with it.
[[noreturn]] void unsupported(std::string_view op, const Value& a, const Value& b, int line) {
  fail("unsupported operand type(s) for " + std::string(op) + ": '" + std::string(type_name(a)) + "' and '" +
           std::string(type_name(b)) + "'",
       line);
}

// Gives the remainder the sign of the divisor, as Python does. Example: fmod(-7, 3) is -1, whose
// sign differs from 3's, so the result is -1 + 3 = 2.
double float_mod(double x, double y) {
  double m = std::fmod(x, y);
  if (m != 0 && ((m < 0) != (y < 0))) m += y;
  return m;
}

// Integer arithmetic beyond int64: with a big operand, or when the int64
// operation overflowed. Exact over [-2^63, 2^64), since operands and
// results fit in 128 bits (products are checked).
Value wide_arithmetic(BinOp op, const Value& a, const Value& b, int line) {
  // Both operands are widened to 128 bits, so sums and differences of values in the stated range
  // cannot overflow here.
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
      // C++ division truncates toward zero, and Python floors. Example: -7 / 2 truncates to -3.
      // The remainder is nonzero and the signs differ, so the result becomes -4.
      if ((x % y != 0) && ((x < 0) != (y < 0))) --r;
      break;
    case BinOp::Mod: {
      if (y == 0) fail("integer division or modulo by zero", line);
      r = x % y;
      // Moves the remainder to the divisor's sign. Example: -7 % 2 is -1 in C++, so the result
      // becomes -1 + 2 = 1.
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
          // Each partial product goes back through integer_result, which holds it to the same
          // range as the final result. The next 128-bit multiply therefore starts from a bounded
          // value.
          r = integer_result(r, line).as_exact();
        }
        e >>= 1;
        // The square is skipped once no exponent bits remain. Otherwise a square that is never
        // used could overflow and fail a power that fits. Example: 2**63 ends with base 2^32,
        // which is never squared.
        if (e > 0) {
          if (__builtin_mul_overflow(base, base, &base)) fail("integer overflow", line);
          base = integer_result(base, line).as_exact();
        }
      }
      break;
    }
    // In the shown callers, Concat returns earlier and Div never reaches this function, so no
    // other op arrives here.
    default: break;
  }
  return integer_result(r, line);
}

// `n` copies of a string or list. An empty operand gives an empty result
// whatever `n` is (it must not loop `n` times for nothing), and sizes are
// checked by division, which cannot overflow.
Value repeat(const Value& seq, std::int64_t n, int line) {
  // Callers pass only a string or a list, so anything that is not a string is read as a list.
  const bool empty = seq.is_string() ? seq.as_string().empty() : seq.as_list().items.empty();
  // The result keeps the operand's kind, and a list keeps its tuple flag. A count of zero or less
  // also gives an empty result, as in Python.
  if (n <= 0 || empty) return seq.is_string() ? Value::borrowed("") : Value::list({}, seq.as_list().tuple);
  const auto count = static_cast<std::uint64_t>(n);
  if (seq.is_string()) {
    const std::string_view s = seq.as_string();
    // s is not empty here, so dividing by its size is defined. Example: with a 1000-byte limit and
    // a 3-byte string, up to 333 copies pass.
    if (count > limits::max_output_bytes() / s.size()) fail("string too long", line);
    limits::check_string(s.size() * static_cast<std::size_t>(n), line);
    std::string out;
    out.reserve(s.size() * static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) out.append(s);
    return Value::string(std::move(out));
  }
  const auto& items = seq.as_list().items;
  // The total number of items is capped at ten times max_range_items(). items is not empty here,
  // so the division is defined.
  if (count > static_cast<std::uint64_t>(limits::max_range_items()) * 10 / items.size()) fail("list too long", line);
  limits::check_memory(items.size() * static_cast<std::size_t>(n) * sizeof(Value), line);
  std::vector<Value> out;
  out.reserve(items.size() * static_cast<std::size_t>(n));
  for (std::int64_t i = 0; i < n; ++i) out.insert(out.end(), items.begin(), items.end());
  return Value::list(std::move(out), seq.as_list().tuple);
}

}  // namespace

// Applies a binary operator with Python's rules. Concat is handled before any undefined check, so
// `~` stringifies any operand. Numbers go through int64 and move to 128-bit arithmetic on big
// operands or on overflow. After that come string and list `+`, repetition with `*`, and `%`
// formatting. Anything else is a type error.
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
  // The table is indexed by the op's value, so Add through Pow must be the first seven BinOp
  // values, in this order.
  const std::string_view sym = kSymbols[static_cast<int>(op)];
  if (a.is_number() && b.is_number()) {
    const bool ints = a.is_integral() && b.is_integral();
    // Big operands take the exact path; so does an int64 overflow, whose
    // result may still fit the unsigned range.
    if (ints && (a.is_big() | b.is_big()) && op != BinOp::Div && !(op == BinOp::Pow && b.as_exact() < 0))
      return wide_arithmetic(op, a, b, line);
    // Both the integer and the float views are read up front. The integer view is used only when
    // both operands are integral.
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
        // An integer zero divisor also reads as 0.0, so one check covers both kinds. Only the
        // message differs.
        if (fy == 0) fail(ints ? "division by zero" : "float division by zero", line);
        return Value::number(fx / fy);
      case BinOp::FloorDiv:
        if (ints) {
          if (y == 0) fail("integer division or modulo by zero", line);
          // INT64_MIN // -1 is 2^63, one past int64. It goes to the exact path, where it fits.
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
          // x % -1 is always 0. The shortcut also keeps INT64_MIN % -1, which C++ leaves
          // undefined, from being evaluated.
          if (y == -1) return Value::integer(0);
          std::int64_t m = x % y;
          // Example: -7 % 3 gives -1 in C++. The signs differ, so the result becomes 2, as in
          // Python.
          if (m != 0 && ((m < 0) != (y < 0))) m += y;
          return Value::integer(m);
        }
        if (fy == 0) fail("float modulo", line);
        return Value::number(float_mod(fx, fy));
      case BinOp::Pow:
        // Exponentiation by squaring. Example: 3**5 multiplies the result by 3 and then by 81,
        // giving 243. Any overflow in a step hands the whole operation to the exact path.
        if (ints && y >= 0) {
          std::int64_t result = 1, base = x, e = y;
          while (e > 0) {
            if ((e & 1) && __builtin_mul_overflow(result, base, &result)) return wide_arithmetic(op, a, b, line);
            e >>= 1;
            if (e > 0 && __builtin_mul_overflow(base, base, &base)) return wide_arithmetic(op, a, b, line);
          }
          return Value::integer(result);
        }
        // Python fails on zero raised to a negative power instead of returning infinity.
        if (fx == 0 && fy < 0) fail("0.0 cannot be raised to a negative power", line);
        return Value::number(std::pow(fx, fy));
      default: break;
    }
  }
  if (op == BinOp::Add) {
    if (a.is_string() && b.is_string()) {
      // If either side is markup, the plain side is escaped by markup_add before joining.
      if (a.is_markup() || b.is_markup()) return markup_add(a, b, line);
      limits::check_string(a.as_string().size() + b.as_string().size(), line);
      std::string out(a.as_string());
      out.append(b.as_string());
      return Value::string(std::move(out));
    }
    // A tuple and a list do not concatenate, and that pair falls through to the type error.
    if (a.is(Kind::List) && b.is(Kind::List) && a.as_list().tuple == b.as_list().tuple) {
      std::vector<Value> items;
      items.reserve(a.as_list().items.size() + b.as_list().items.size());
      items.insert(items.end(), a.as_list().items.begin(), a.as_list().items.end());
      items.insert(items.end(), b.as_list().items.begin(), b.as_list().items.end());
      return Value::list(std::move(items), a.as_list().tuple);
    }
  }
  if (op == BinOp::Mul) {
    // Repetition accepts the count on either side, as Python's `3 * "ab"` does.
    if ((a.is_string() || a.is(Kind::List)) && b.is_integral()) return repeat(a, b.as_int(), line);
    if ((b.is_string() || b.is(Kind::List)) && a.is_integral()) return repeat(b, a.as_int(), line);
  }
  // A string's `%` is printf-style formatting, whatever the right operand is.
  if (op == BinOp::Mod && a.is_string()) return percent_format(a, b, line);
  unsupported(sym, a, b, line);
}

// Joins two strings where at least one is markup. The non-markup side is HTML-escaped, and the
// result is marked as markup so it is not escaped again.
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

namespace {

// s[i] of a string, walking from the nearer end without splitting the rest.
Value char_at(const Value& s, std::int64_t i, int line) {
  const std::string_view text = s.as_string();
  if (i >= 0) {
    std::size_t start = 0;
    // Advances start by i characters. The bytes walked are charged to the active render scope.
    text::skip_chars(text, start, i);
    RenderScope::charge_active(start, line);
    // An index past the end gives an undefined value rather than an error.
    if (start >= text.size()) return Value::undefined({});
    std::size_t end = start;
    utf8::next_char(text, end);
    return s.substr(start, end - start);
  }
  std::size_t end = text.size();
  // Steps back |i| - 1 characters, and the line below steps back one more. Example: for i = -1 the
  // loop does not run, and the last character is taken.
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
  // A positive step walks forward from start and keeps every step-th character. A negative step
  // walks back from the end and keeps characters at start, start + step, and so on.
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
    // On each pass, i is the index of the character just stepped over. Example: "abcde"[::-2] has
    // start 4 and stop -1. It keeps i = 4, 2 and 0, giving "eca".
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

// Counts the characters in text by skipping as many as it can.
std::int64_t count_chars_walked(std::string_view text) {
  std::size_t offset = 0;
  return text::skip_chars(text, offset, std::numeric_limits<std::int64_t>::max());
}

}  // namespace

namespace {

// Python index normalisation; false when out of range.
bool normalise_index(std::int64_t& i, std::size_t size) {
  // Example: with size 3, an index of -1 becomes 2. An index of -4 becomes -1, which is out of
  // range.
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
        // previtem and nextitem index the loop's item list. At either end they give a named
        // undefined value.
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
  // Names that are not loop attributes fall back to the loop's methods, and then to undefined.
  const int m = find_method(obj, name);
  if (m >= 0) return bound_method(obj, m);
  return Value::undefined(name);
}

}  // namespace

Value get_attr(const Value& obj, std::string_view name, int line) {
  switch (obj.kind()) {
    case Kind::Undefined: fail_undefined(obj, line);
    case Kind::Map: {
      // On a map, a method name wins over a key with the same name.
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

// Subscription in Jinja2's order. It tries the key or index first. Then, for a string key, it
// tries the attribute. Misses give undefined values, not errors.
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
        // Example: in a list of 3 items, key -1 reads the item at index 2. Key 3 gives undefined.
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
    // The undefined value carries the key, so a later failure can name it.
    return found.is_undefined() ? Value::undefined_named(key) : found;
  }
  return Value::undefined({});
}

Value slice(const Value& obj, const Value& start_v, const Value& stop_v, const Value& step_v, int line,
            bool folded) {
  // When folded is set, a value that is neither a string nor a list gives undefined instead of a
  // type error.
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
    // Counting a string's characters walks all of its bytes, and those bytes are charged to the
    // active render scope.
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
  // These are the defaults for omitted or None bounds: the whole sequence, in the step's
  // direction.
  std::int64_t start = step > 0 ? 0 : n - 1;
  std::int64_t stop = step > 0 ? n : -1;
  if (!(start_v.is_undefined() || start_v.is_none())) start = clamp(as_index(start_v, 0), true);
  if (!(stop_v.is_undefined() || stop_v.is_none())) stop = clamp(as_index(stop_v, 0), false);
  if (obj.is_string()) return slice_chars(obj, n, start, stop, step);
  std::vector<Value> out;
  // Clamping keeps every i visited inside [0, n), so the index is valid.
  for (std::int64_t i = start; step > 0 ? i < stop : i > stop; i += step) out.push_back(items[static_cast<std::size_t>(i)]);
  return Value::list(std::move(out), obj.as_list().tuple);
}

}  // namespace tessil::jinja
