// Least-squares fits built on qr_pivoted.
#pragma once

#include <span>

namespace rig::linalg {

// Degree-5 polynomial fit of y against x (m = x.size() points; y.size() >= m).
// out[c] is the coefficient of x^(5-c). Rank by the exact-zero rule on R's
// diagonal; the basic solution leaves coefficients beyond the rank at 0.0.
void poly_fit5(std::span<const double> x, std::span<const double> y, std::span<double, 6> out);

// Line fit of y against x (with intercept) for the slope; y becomes
// y - slope * x; then a degree-5 fit of that against t gives the offset (its
// constant coefficient, 0.0 when below 20 in magnitude).
void fit_slope_offset(std::span<const double> x, std::span<const double> t, std::span<double> y, double& slope,
                      double& offset);

}  // namespace rig::linalg
