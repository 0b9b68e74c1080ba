// Scalar functions with fixed treatment of special values; the order in which
// the special cases are tested is part of each function's contract.
#pragma once

namespace rig::numeric {

// a raised to b: NaN in, NaN out; infinite exponents by |a| against 1; b = 0 -> 1;
// |b| = 1 -> a or 1/a; b = 2 -> a*a; b = 0.5 with a >= 0 -> sqrt; negative base
// with non-integer exponent -> NaN; otherwise pow.
double power_safe(double a, double b);

// Nearest integer, halves away from zero, as a double; |x| >= 2^52, inf and NaN unchanged.
double round_half_away(double x);

// sqrt(a^2 + b^2) without intermediate overflow.
double hypot_safe(double a, double b);

}  // namespace rig::numeric
