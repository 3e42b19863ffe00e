// Math filters. Operands go through to_number; integer operations stay
// integers (overflow is an error), anything with a float is a float.
#include <cmath>
#include <limits>
#include <string>

#include "engines/liquid/runtime/decimal.hpp"
#include "engines/liquid/runtime/filters.hpp"
#include "engines/liquid/runtime/number.hpp"

namespace tessil::liquid {
namespace {

FilterResult overflow() { return unexpected(std::string("integer overflow")); }

enum class Op { Plus, Minus, Times };

FilterResult arith(const Value& in, const Value& arg, Op op) {
  const Value a = to_number(in);
  const Value b = to_number(arg);
  if (a.is_int() && b.is_int()) {
    std::int64_t r = 0;
    bool over = false;
    switch (op) {
      case Op::Plus: over = __builtin_add_overflow(a.as_int(), b.as_int(), &r); break;
      case Op::Minus: over = __builtin_sub_overflow(a.as_int(), b.as_int(), &r); break;
      case Op::Times: over = __builtin_mul_overflow(a.as_int(), b.as_int(), &r); break;
    }
    if (over) return overflow();
    return Value(r);
  }
  const double x = a.number();
  const double y = b.number();
  switch (op) {
    case Op::Plus: return Value(decimal_add(x, y));
    case Op::Minus: return Value(decimal_add(x, -y));
    case Op::Times: return Value(decimal_multiply(x, y));
  }
  return Value();
}

// Float to integer for ceil/floor/round results; out-of-range is an error.
FilterResult float_to_int(double d) {
  if (std::isnan(d) || std::isinf(d)) return unexpected(std::string("cannot convert ") + (std::isnan(d) ? "NaN" : "Infinity") + " to an integer");
  if (!(d >= -9.223372036854775808e18 && d < 9.223372036854775808e18)) return overflow();
  return Value(static_cast<std::int64_t>(d));
}

// Rounds half away from zero to `digits` decimals, correcting for the
// binary representation so that 1.005 (stored slightly below) still
// rounds the way its decimal text suggests only when it really reaches .5.
double round_half_up(double x, double s) {
  double f = std::round(x * s);
  if (s == 1.0) return f;
  if (x > 0) {
    if ((f + 0.5) / s <= x) f += 1;
  } else {
    if ((f - 0.5) / s >= x) f -= 1;
  }
  return f;
}

}  // namespace

FilterResult filter_plus(const Value& in, const FilterArgs& a) { return arith(in, a[0], Op::Plus); }
FilterResult filter_minus(const Value& in, const FilterArgs& a) { return arith(in, a[0], Op::Minus); }
FilterResult filter_times(const Value& in, const FilterArgs& a) { return arith(in, a[0], Op::Times); }

namespace {

// Division and remainder: two integers go to `on_ints` (the divisor is not
// zero there: by integer zero it is an error), anything else to `on_decimals`.
template <class OnInts, class OnDecimals>
FilterResult divide_with(const Value& in, const Value& arg, OnInts on_ints, OnDecimals on_decimals) {
  const Value x = to_number(in);
  const Value y = to_number(arg);
  if (x.is_int() && y.is_int()) {
    if (y.as_int() == 0) return unexpected(std::string("divided by 0"));
    return on_ints(x.as_int(), y.as_int());
  }
  return Value(on_decimals(x.number(), y.number()));
}

}  // namespace

// Integer division floors (-7 / 2 is -4); by float zero it gives Infinity or NaN.
FilterResult filter_divided_by(const Value& in, const FilterArgs& a) {
  return divide_with(
      in, a[0],
      [](std::int64_t p, std::int64_t q) -> FilterResult {
        if (p == std::numeric_limits<std::int64_t>::min() && q == -1) return overflow();
        std::int64_t r = p / q;
        if ((p % q != 0) && ((p < 0) != (q < 0))) --r;
        return Value(r);
      },
      decimal_divide);
}

// The result takes the divisor's sign (-7 % 2 is 1).
FilterResult filter_modulo(const Value& in, const FilterArgs& a) {
  return divide_with(
      in, a[0],
      [](std::int64_t p, std::int64_t q) -> FilterResult {
        if (q == -1) return Value(std::int64_t{0});
        std::int64_t r = p % q;
        if (r != 0 && ((r < 0) != (q < 0))) r += q;
        return Value(r);
      },
      decimal_modulo);
}

FilterResult filter_abs(const Value& in, const FilterArgs&) {
  const Value x = to_number(in);
  if (x.is_int()) {
    if (x.as_int() == std::numeric_limits<std::int64_t>::min()) return overflow();
    return Value(x.as_int() < 0 ? -x.as_int() : x.as_int());
  }
  return Value(std::fabs(x.as_float()));
}

FilterResult filter_ceil(const Value& in, const FilterArgs&) {
  const Value x = to_number(in);
  if (x.is_int()) return x;
  return float_to_int(std::ceil(x.as_float()));
}

FilterResult filter_floor(const Value& in, const FilterArgs&) {
  const Value x = to_number(in);
  if (x.is_int()) return x;
  return float_to_int(std::floor(x.as_float()));
}

// Without digits (or with negative digits) the result is an integer; with
// positive digits a float input stays a float.
FilterResult filter_round(const Value& in, const FilterArgs& a) {
  const Value x = to_number(in);
  std::int64_t digits = 0;
  if (a.count > 0) {
    auto d = to_integer(to_number(a[0]));
    if (!d) return unexpected(d.error());
    digits = d.value();
  }
  if (x.is_int()) {
    if (digits >= 0) return x;
    if (digits < -18) return Value(std::int64_t{0});
    std::int64_t p = 1;
    for (std::int64_t i = 0; i < -digits; ++i) p *= 10;
    const std::int64_t v = x.as_int();
    std::int64_t q = v / p;
    const std::int64_t rem = v % p;
    if (rem * 2 >= p) ++q;
    if (rem * 2 <= -p) --q;
    std::int64_t r = 0;
    if (__builtin_mul_overflow(q, p, &r)) return overflow();
    return Value(r);
  }
  const double d = x.as_float();
  if (digits <= 0) {
    if (digits == 0) return float_to_int(std::round(d));
    const double s = std::pow(10.0, static_cast<double>(-digits));
    return float_to_int(round_half_up(d / s, 1.0) * s);
  }
  if (std::isnan(d) || std::isinf(d) || digits > 15) return Value(d);
  const double s = std::pow(10.0, static_cast<double>(digits));
  return Value(round_half_up(d, s) / s);
}

FilterResult filter_at_least(const Value& in, const FilterArgs& a) {
  const Value x = to_number(in);
  const Value y = to_number(a[0]);
  return x.number() < y.number() ? y : x;
}

FilterResult filter_at_most(const Value& in, const FilterArgs& a) {
  const Value x = to_number(in);
  const Value y = to_number(a[0]);
  return x.number() > y.number() ? y : x;
}

}  // namespace tessil::liquid
