// filesizeformat as Jinja2 writes it: float(value), then "1 Byte", whole
// bytes below one unit, or the size in the largest unit it reaches (up to
// yotta), printed with one decimal as Python's '.1f' prints it.
#include "engines/jinja/pycompat/filesizeformat.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "engines/jinja/internal/error.hpp"
#include "engines/jinja/value/operations.hpp"
#include "engines/jinja/pycompat/text.hpp"

namespace tessil::jinja {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Python's float(s) of a string, or nothing where it raises ValueError.
std::optional<double> parse_python_float(std::string_view s) {
  s = text::strip(s, std::nullopt, true, true);
  // An underscore may only sit between two digits.
  std::string t;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '_') {
      t.push_back(s[i]);
      continue;
    }
    if (i == 0 || i + 1 == s.size() || !is_digit(s[i - 1]) || !is_digit(s[i + 1])) return std::nullopt;
  }
  const std::string lower = text::lower(t);
  const bool negative = !lower.empty() && lower[0] == '-';
  const std::string_view body = std::string_view(lower).substr(!lower.empty() && (lower[0] == '-' || lower[0] == '+'));
  if (body == "inf" || body == "infinity") return negative ? -HUGE_VAL : HUGE_VAL;
  if (body == "nan") return NAN;
  // What strtod reads beyond Python's syntax (hex, "nan(...)") is refused.
  if (t.empty() || t.find_first_not_of("0123456789+-.eE") != std::string::npos) return std::nullopt;
  char* end = nullptr;
  const double d = std::strtod(t.c_str(), &end);
  if (end != t.c_str() + t.size()) return std::nullopt;
  return d;
}

double to_float(const Value& v, int line) {
  if (v.is_number()) return v.as_float();
  if (v.is_undefined()) fail_undefined(v, line);
  if (!v.is_string())
    fail("float() argument must be a string or a real number, not '" + std::string(type_name(v)) + "'", line);
  const std::optional<double> d = parse_python_float(v.as_string());
  if (!d) {
    std::string message = "could not convert string to float: ";
    append_repr(message, v);
    fail(message, line);
  }
  return *d;
}

// Python's '.1f' (and int() printed) of a double: glibc prints the exact
// decimal value, rounded as Python rounds it; NaN has no sign in Python.
std::string fixed(double d, int decimals) {
  if (std::isnan(d)) return "nan";
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, d);
  return buf;
}

}  // namespace

Value filesizeformat(RenderScope&, const Value& input, CallArgs& args, int line) {
  const Bound b = bind_args(args, {"binary"}, "filesizeformat", line);
  const double bytes = to_float(input, line);
  const bool binary = b[0] != nullptr && truthy(*b[0]);
  const double base = binary ? 1024.0 : 1000.0;
  if (bytes == 1) return Value::string("1 Byte");
  if (bytes < base) {
    if (std::isinf(bytes)) fail("cannot convert float infinity to integer", line);
    const double whole = std::trunc(bytes);
    return Value::string((whole == 0 ? std::string("0") : fixed(whole, 0)) + " Bytes");
  }
  static constexpr std::string_view kDecimal[] = {"kB", "MB", "GB", "TB", "PB", "EB", "ZB", "YB"};
  static constexpr std::string_view kBinary[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB", "ZiB", "YiB"};
  // base ** (i + 2) as Python converts that integer to divide by it:
  // correctly rounded. Python compares the size with the exact integer,
  // though; of these, only the double of 10**24 lies below it, so a size
  // equal to that double is still below the unit.
  static constexpr double kDecimalUnits[] = {1e6, 1e9, 1e12, 1e15, 1e18, 1e21, 1e24, 1e27};
  std::size_t i = 0;
  double unit = 0;
  for (; i < 8; ++i) {
    unit = binary ? std::ldexp(1.0, 10 * static_cast<int>(i + 2)) : kDecimalUnits[i];
    if (bytes < unit || (!binary && unit == 1e24 && bytes == unit)) break;
  }
  if (i == 8) i = 7;
  return Value::string(fixed(base * bytes / unit, 1) + " " + std::string((binary ? kBinary : kDecimal)[i]));
}

}  // namespace tessil::jinja
