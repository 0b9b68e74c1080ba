#include "numeric/scalar.h"

#include <cmath>

#include "driver/runtime.h"

namespace rig::numeric {

using runtime::is_inf;
using runtime::is_nan;
using runtime::nan_value;
using runtime::pos_inf;

double power_safe(double a, double b) {
  // The special cases are tested in a fixed order; several inputs match more
  // than one rule (e.g. an infinite exponent with a unit base), and the first
  // matching rule decides.
  if (is_nan(a) || is_nan(b)) return nan_value;
  if (is_inf(b)) {
    const double m = std::fabs(a);
    if (m == 1.0) return 1.0;
    if (m > 1.0) return b > 0.0 ? pos_inf : 0.0;
    return b > 0.0 ? 0.0 : pos_inf;
  }
  if (std::fabs(b) == 0.0) return 1.0;
  if (std::fabs(b) == 1.0) return b > 0.0 ? a : 1.0 / a;
  if (b == 2.0) return a * a;
  if (b == 0.5 && a >= 0.0) return std::sqrt(a);
  if (a < 0.0 && b > std::floor(b)) return nan_value;
  return std::pow(a, b);
}

double round_half_away(double x) {
  // From 2^52 upwards every double is already an integer (and x + 0.5 would
  // round), so such values, infinities and NaN pass through unchanged.
  if (std::fabs(x) < 4503599627370496.0) {
    if (x >= 0.5) return std::floor(x + 0.5);
    if (x > -0.5) return x * 0.0;  // a zero carrying the sign of x
    return std::ceil(x - 0.5);
  }
  return x;
}

double hypot_safe(double a, double b) {
  const double p = std::fabs(a);
  const double q = std::fabs(b);
  if (q > p) {
    const double r = p / q;
    return q * std::sqrt(r * r + 1.0);
  }
  if (p > q) {
    const double r = q / p;
    return p * std::sqrt(r * r + 1.0);
  }
  // Equal magnitudes (including two infinities, where the ratio would be
  // NaN) or an unordered comparison.
  if (is_nan(q)) return nan_value;
  return p * 1.4142135623730951;
}

}  // namespace rig::numeric
