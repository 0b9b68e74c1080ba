#include "crank/curve_tools.h"

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "driver/runtime.h"
#include "numeric/interp.h"
#include "numeric/sort.h"

namespace rig::crank {

double trapezoid_integral(std::span<const double> x, std::span<const double> y) {
  const std::size_t n = y.size();
  if (n <= 1) {
    // No interval. A single spacing that is not finite still marks the
    // integral as undefined.
    if (x.size() == 1 && (runtime::is_inf(x[0]) || runtime::is_nan(x[0]))) return runtime::nan_value;
    return 0.0;
  }
  const bool uniform = x.size() == 1;
  assert(uniform || x.size() == n);

  // The rule runs as a dot product of y with the weights, summed in index
  // order from 0.0; that order fixes the rounding of the result, so the
  // per-interval form (which is equal only up to rounding) is not used. Each
  // weight is formed exactly as in a stored weight vector.
  auto weight = [&](std::size_t k) -> double {
    if (uniform) {
      const double h = x[0];
      return (k == 0 || k == n - 1) ? h * 0.5 : h;
    }
    if (k == 0) return (x[1] - x[0]) * 0.5;
    if (k == n - 1) return (x[n - 1] - x[n - 2]) * 0.5;
    return (x[k + 1] - x[k - 1]) * 0.5;
  };
  double s = 0.0;
  for (std::size_t k = 0; k < n; ++k) s = s + weight(k) * y[k];
  return 0.0 + s;
}

void joined_curve_lookup(std::span<const double> xa, std::span<const double> xb, std::span<const double> ya,
                         std::span<const double> yb, std::span<const double> q1, std::span<const double> q2,
                         array::DoubleArray& r1, array::DoubleArray& r2) {
  assert(ya.size() == xa.size() && yb.size() == xb.size());
  // The first branch, the origin, then the second branch. The sort is stable,
  // so equal abscissae keep this order. A point whose abscissa or ordinate is
  // missing is no point of the curve: it stays out (a NaN abscissa would
  // otherwise turn every value of the curve into 0, and a NaN ordinate the
  // curve on both sides of it into NaN).
  std::vector<double> X;
  std::vector<double> Y;
  X.reserve(xa.size() + xb.size() + 1);
  Y.reserve(X.capacity());
  const auto add_branch = [&](std::span<const double> x, std::span<const double> y) {
    for (std::size_t k = 0; k < x.size(); ++k) {
      if (runtime::is_nan(x[k]) || runtime::is_nan(y[k])) continue;
      X.push_back(x[k]);
      Y.push_back(y[k]);
    }
  };
  add_branch(xa, ya);
  X.push_back(0.0);
  Y.push_back(0.0);
  add_branch(xb, yb);
  const std::size_t n = X.size();

  array::IntArray perm(1);
  numeric::sort_ascend_idx(X, perm);
  std::vector<double> Ys(n);
  for (std::size_t i = 0; i < n; ++i) {
    Ys[i] = Y[static_cast<std::size_t>(perm[static_cast<std::ptrdiff_t>(i)] - 1)];
  }

  std::vector<double> N(q1.size());
  for (std::size_t k = 0; k < q1.size(); ++k) N[k] = -q1[k];

  numeric::interp_linear(X, Ys, N, r1);
  numeric::interp_linear(X, Ys, q2, r2);
}

}  // namespace rig::crank
