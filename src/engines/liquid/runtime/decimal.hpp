// Exact decimal arithmetic on the shortest decimal forms of doubles, so that
// 0.1 + 0.2 gives 0.3 and 3 * 1.1 gives 3.3, as the reference's float math
// (done in decimal) does. The exact result is rounded once to a double.
#pragma once

namespace tessil::liquid {

double decimal_add(double a, double b);
double decimal_multiply(double a, double b);
double decimal_divide(double a, double b);
// Remainder with the divisor's sign.
double decimal_modulo(double a, double b);

}  // namespace tessil::liquid
