// Filter operands read as Liquid numbers (to_number) and integer arguments (to_integer), strings included.
#include "engines/liquid/runtime/number.hpp"

#include <charconv>
#include <cmath>
#include <string>

#include "engines/liquid/syntax/lexer.hpp"

namespace tessil::liquid {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// `-?\d+\.\d+`
bool is_decimal(std::string_view s) {
  // Accepts "-1.5" and "10.25". Rejects "1.", ".5", "+1.5" and "1.5e3", which fall through to the
  // leading-integer reading.
  std::size_t i = 0;
  if (i < s.size() && s[i] == '-') ++i;
  const std::size_t int_start = i;
  while (i < s.size() && is_digit(s[i])) ++i;
  if (i == int_start || i >= s.size() || s[i] != '.') return false;
  ++i;
  const std::size_t frac_start = i;
  while (i < s.size() && is_digit(s[i])) ++i;
  return i > frac_start && i == s.size();
}

// Leading integer: spaces, optional sign, digits with single underscores.
// Saturates instead of overflowing.
std::int64_t leading_integer(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && is_strip_space(s[i])) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
  std::uint64_t acc = 0;
  // The negative cap is one larger so that INT64_MIN itself can be read: "-9223372036854775808"
  // fits exactly.
  const std::uint64_t cap = negative ? (std::uint64_t{1} << 63) : (std::uint64_t{1} << 63) - 1;
  bool saturated = false;
  while (i < s.size()) {
    if (is_digit(s[i])) {
      const auto d = static_cast<std::uint64_t>(s[i] - '0');
      // Guarantees acc * 10 + d stays within cap without wrapping. After one digit fails this
      // test, the result stays at cap for the rest of the digits, so "99999999999999999999" gives
      // INT64_MAX.
      if (!saturated && acc <= (cap - d) / 10) {
        acc = acc * 10 + d;
      } else {
        saturated = true;
        acc = cap;
      }
      ++i;
    } else if (s[i] == '_' && i > 0 && is_digit(s[i - 1]) && i + 1 < s.size() && is_digit(s[i + 1])) {
      // An underscore is skipped only when it sits between two digits. So "1_000" reads 1000,
      // while "1__0" and "1_" stop at 1.
      ++i;
    } else {
      break;
    }
  }
  // 2^63 cannot be negated as an int64, so it maps straight to INT64_MIN.
  if (negative) return acc == (std::uint64_t{1} << 63) ? INT64_MIN : -static_cast<std::int64_t>(acc);
  return static_cast<std::int64_t>(acc);
}

}  // namespace

Value to_number(const Value& v) {
  if (v.is_number()) return v;
  if (!v.is_string()) return Value(std::int64_t{0});
  // Trimming feeds only the decimal test. leading_integer skips its own leading spaces and ignores
  // anything after the digits, so " 12px" gives 12 and "abc" gives 0.
  const std::string_view s = strip_right(strip_left(v.as_string()));
  if (is_decimal(s)) {
    double d = 0;
    std::from_chars(s.data(), s.data() + s.size(), d);
    return Value(d);
  }
  return Value(leading_integer(v.as_string()));
}

Result<std::int64_t, std::string> to_integer(const Value& v) {
  if (v.is_int()) return v.as_int();
  if (v.is_float()) {
    const double d = std::trunc(v.as_float());
    // The bounds sit just inside ±2^63, which keeps the cast defined. NaN fails both comparisons
    // and is refused as well.
    if (!(d > -9.2e18 && d < 9.2e18)) return unexpected(std::string("invalid integer"));
    return static_cast<std::int64_t>(d);
  }
  if (v.is_string()) {
    const std::string_view s = strip_right(strip_left(v.as_string()));
    std::int64_t out = 0;
    const char* b = s.data();
    const char* e = s.data() + s.size();
    // A leading '+' is skipped before from_chars. The whole trimmed text must then parse, so "42"
    // and "+42" pass while "4.2", "12px" and "" fail.
    if (b != e && *b == '+') ++b;
    auto r = std::from_chars(b, e, out);
    if (r.ec == std::errc() && r.ptr == e && b != e) return out;
  }
  return unexpected(std::string("invalid integer"));
}

}  // namespace tessil::liquid
