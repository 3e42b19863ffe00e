// Exact decimal +, *, / and % on the shortest digits of two doubles, rounded once back to a double.
#include "engines/liquid/runtime/decimal.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

namespace tessil::liquid {
namespace {

// value = (negative ? -1 : 1) * digits * 10^exp, digits without leading zeros.
struct Decimal {
  bool negative = false;
  std::string digits;
  // exp is the power of ten of the last digit, so 1.25 is digits "125" with exp -2.
  int exp = 0;
};

Decimal to_decimal(double d) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view s(buf, static_cast<std::size_t>(res.ptr - buf));
  Decimal out;
  if (s[0] == '-') {
    out.negative = true;
    s.remove_prefix(1);
  }
  const std::size_t e = s.find('e');
  for (char c : s.substr(0, e)) {
    if (c != '.') out.digits += c;
  }
  int exp10 = 0;
  // Skips a '+' after the 'e', since std::from_chars does not accept a leading plus sign.
  std::from_chars(s.data() + e + 1 + (s[e + 1] == '+' ? 1 : 0), s.data() + s.size(), exp10);
  out.exp = exp10 - static_cast<int>(out.digits.size()) + 1;
  return out;
}

// Rebuilds text such as "3e-1" and lets from_chars perform the single correctly rounded
// conversion.
double to_double(const Decimal& d) {
  std::string text = (d.negative ? "-" : "") + d.digits + "e" + std::to_string(d.exp);
  double out = 0;
  auto res = std::from_chars(text.data(), text.data() + text.size(), out);
  if (res.ec == std::errc::result_out_of_range) {
    // Too large or too small: Infinity or zero by the size of the exponent.
    const bool huge = d.exp + static_cast<int>(d.digits.size()) > 0;
    out = huge ? HUGE_VAL : 0.0;
    if (d.negative) out = -out;
  }
  return out;
}

// |a| >= |b| as digit strings of equal length.
std::string add_digits(const std::string& a, const std::string& b) {
  // One extra leading digit holds the final carry, so "9" + "9" gives "18". Callers strip a
  // leading zero.
  std::string out(a.size() + 1, '0');
  int carry = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const int s = (a[a.size() - 1 - i] - '0') + (b[b.size() - 1 - i] - '0') + carry;
    out[out.size() - 1 - i] = static_cast<char>('0' + s % 10);
    carry = s / 10;
  }
  out[0] = static_cast<char>('0' + carry);
  return out;
}

// Expects a >= b with equal lengths. The result keeps a's length, leading zeros included.
std::string sub_digits(const std::string& a, const std::string& b) {
  std::string out(a.size(), '0');
  int borrow = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    int s = (a[a.size() - 1 - i] - '0') - (b[b.size() - 1 - i] - '0') - borrow;
    borrow = s < 0;
    if (s < 0) s += 10;
    out[out.size() - 1 - i] = static_cast<char>('0' + s);
  }
  return out;
}

// Compares digit strings as numbers whatever their leading zeros. An all-zero string counts as
// empty, a shorter string is smaller, and at equal length byte order is numeric order.
bool less_digits(const std::string& a, const std::string& b) {
  const std::size_t na = a.find_first_not_of('0');
  const std::size_t nb = b.find_first_not_of('0');
  const std::string_view x = na == std::string::npos ? std::string_view() : std::string_view(a).substr(na);
  const std::string_view y = nb == std::string::npos ? std::string_view() : std::string_view(b).substr(nb);
  if (x.size() != y.size()) return x.size() < y.size();
  return x < y;
}

// Long division of digit strings: quotient digits, remainder in `rem`.
std::string divide_digits(const std::string& a, const std::string& b, std::string& rem) {
  std::string q;
  rem.assign(1, '0');
  for (char c : a) {
    rem += c;
    int digit = 0;
    // Each quotient digit comes from repeated subtraction. rem was below b before the next digit
    // was appended, so this runs at most nine times. b is left-padded to rem's length so that
    // sub_digits gets equal lengths.
    while (!less_digits(rem, b)) {
      std::string padded_b(rem.size() - std::min(rem.size(), b.size()), '0');
      padded_b += b;
      if (padded_b.size() > rem.size()) break;
      rem = sub_digits(rem, padded_b);
      ++digit;
    }
    // Leading zeros are stripped so rem stays short; an exact zero becomes "0", which the callers
    // test for.
    const std::size_t nz = rem.find_first_not_of('0');
    if (nz == std::string::npos) rem.assign(1, '0');
    else rem.erase(0, nz);
    q += static_cast<char>('0' + digit);
  }
  // A zero quotient comes back as "0", never as an empty string.
  const std::size_t nz = q.find_first_not_of('0');
  if (nz == std::string::npos) return std::string(1, '0');
  q.erase(0, nz);
  return q;
}

// Zero, infinite or NaN operands skip the digit path and fall back to plain double arithmetic.
bool usable(double a, double b) { return std::isfinite(a) && std::isfinite(b) && a != 0 && b != 0; }

}  // namespace

double decimal_add(double a, double b) {
  if (!usable(a, b)) return a + b;
  Decimal x = to_decimal(a);
  Decimal y = to_decimal(b);
  // Exponents too far apart: the smaller term cannot change the result.
  if (std::abs(x.exp - y.exp) > 400) return a + b;
  // Aligns both operands to the smaller exponent by appending zeros, then left-pads them to equal
  // length. For 0.1 + 0.2, "1" + "2" at exp -1 gives "03", which is 0.3.
  const int e = std::min(x.exp, y.exp);
  x.digits.append(static_cast<std::size_t>(x.exp - e), '0');
  y.digits.append(static_cast<std::size_t>(y.exp - e), '0');
  const std::size_t n = std::max(x.digits.size(), y.digits.size());
  x.digits.insert(0, n - x.digits.size(), '0');
  y.digits.insert(0, n - y.digits.size(), '0');
  Decimal r;
  r.exp = e;
  if (x.negative == y.negative) {
    r.negative = x.negative;
    r.digits = add_digits(x.digits, y.digits);
  } else if (x.digits >= y.digits) {
    r.negative = x.negative;
    r.digits = sub_digits(x.digits, y.digits);
  } else {
    r.negative = y.negative;
    r.digits = sub_digits(y.digits, x.digits);
  }
  const std::size_t nz = r.digits.find_first_not_of('0');
  // Equal magnitudes with opposite signs cancel to +0.0.
  if (nz == std::string::npos) return 0.0;
  r.digits.erase(0, nz);
  return to_double(r);
}

double decimal_multiply(double a, double b) {
  if (!usable(a, b)) return a * b;
  const Decimal x = to_decimal(a);
  const Decimal y = to_decimal(b);
  // Schoolbook multiplication, right to left, into a buffer sized for every product digit. For 3 *
  // 1.1, "3" (exp 0) times "11" (exp -1) gives "033", which is 3.3.
  std::string prod(x.digits.size() + y.digits.size(), '0');
  for (std::size_t i = x.digits.size(); i-- > 0;) {
    int carry = 0;
    for (std::size_t j = y.digits.size(); j-- > 0;) {
      const int cur = (prod[i + j + 1] - '0') + (x.digits[i] - '0') * (y.digits[j] - '0') + carry;
      prod[i + j + 1] = static_cast<char>('0' + cur % 10);
      carry = cur / 10;
    }
    prod[i] = static_cast<char>(prod[i] + carry);
  }
  Decimal r;
  r.negative = x.negative != y.negative;
  r.exp = x.exp + y.exp;
  // Leading zeros are dropped but at least one digit is kept.
  r.digits = prod.substr(std::min(prod.find_first_not_of('0'), prod.size() - 1));
  return to_double(r);
}

double decimal_divide(double a, double b) {
  if (!usable(a, b)) return a / b;
  const Decimal x = to_decimal(a);
  const Decimal y = to_decimal(b);
  // 40 significant digits, plus a sticky digit when the division is inexact
  // so that the final rounding to a double goes the right way.
  const std::size_t k = 40 + y.digits.size();
  std::string rem;
  Decimal r;
  r.negative = x.negative != y.negative;
  // Appending k zeros scales the quotient by 10^k, which exp then undoes. For 1 / 3, k is 41, so
  // the quotient is 41 threes at exp -41, then a sticky 1 at exp -42.
  r.digits = divide_digits(x.digits + std::string(k, '0'), y.digits, rem);
  r.exp = x.exp - y.exp - static_cast<int>(k);
  if (rem != "0") {
    r.digits += '1';
    r.exp -= 1;
  }
  return to_double(r);
}

double decimal_modulo(double a, double b) {
  if (!usable(a, b)) {
    // fmod keeps the dividend's sign. A nonzero remainder of the other sign is shifted by one b,
    // so -1 % 3 gives 2.
    double r = std::fmod(a, b);
    if (r != 0 && ((r < 0) != (b < 0))) r += b;
    return r;
  }
  Decimal x = to_decimal(a);
  Decimal y = to_decimal(b);
  // Exponents more than 400 apart use the same fmod fallback as the unusable case.
  if (std::abs(x.exp - y.exp) > 400) {
    double r = std::fmod(a, b);
    if (r != 0 && ((r < 0) != (b < 0))) r += b;
    return r;
  }
  // Aligning to one exponent makes the integer remainder exact. For 5.5 % 2, "55" % "20" at exp -1
  // is 15, which is 1.5.
  const int e = std::min(x.exp, y.exp);
  x.digits.append(static_cast<std::size_t>(x.exp - e), '0');
  y.digits.append(static_cast<std::size_t>(y.exp - e), '0');
  std::string rem;
  divide_digits(x.digits, y.digits, rem);
  if (rem == "0") return 0.0;
  Decimal r;
  r.exp = e;
  r.negative = x.negative;
  r.digits = rem;
  // The result takes the divisor's sign: r - |b| or r + |b| when they differ.
  if (x.negative != y.negative) {
    std::string big = y.digits;
    std::string small = rem;
    const std::size_t n = std::max(big.size(), small.size());
    big.insert(0, n - big.size(), '0');
    small.insert(0, n - small.size(), '0');
    r.digits = sub_digits(big, small);
    r.negative = y.negative;
    const std::size_t nz = r.digits.find_first_not_of('0');
    r.digits.erase(0, nz);
  }
  return to_double(r);
}

}  // namespace tessil::liquid
