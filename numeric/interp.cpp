#include "numeric/interp.h"

#include <omp.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "driver/runtime.h"
#include "numeric/index_tools.h"

namespace rig::numeric {

using runtime::is_nan;
using runtime::nan_value;

void interp_linear(std::span<const double> x, std::span<const double> y, std::span<const double> xq,
                   array::DoubleArray& out) {
  const auto m = static_cast<std::int32_t>(xq.size());
  out.resize_length(m);
  const std::span<double> res = out.vec();
  std::fill(res.begin(), res.end(), 0.0);
  if (m == 0) return;

  const std::size_t n = x.size();
  // A single grid point (or none) spans no segment to interpolate or
  // extrapolate along.
  if (n < 2) {
    std::fill(res.begin(), res.end(), nan_value);
    return;
  }
  // A NaN abscissa leaves every output at 0.0.
  if (std::any_of(x.begin(), x.end(), [](double v) { return is_nan(v); })) return;

  std::vector<double> xw(x.begin(), x.end());
  std::vector<double> yw(y.begin(), y.end());
  // Only the first pair tells the direction.
  if (x[0] > x[1]) {
    std::reverse(xw.begin(), xw.end());
    std::reverse(yw.begin(), yw.end());
  }
  const double x_first = xw[0];
  const double x_prev = xw[n - 2];
  const double x_last = xw[n - 1];
  const std::span<const double> grid(xw);
  const double* yv = yw.data();
  const double* q = xq.data();
  double* o = res.data();

  // Every element depends only on its own query, so the static split over the
  // team cannot change any bit of the result.
  const int threads = omp_get_max_threads();
#pragma omp parallel for num_threads(threads) schedule(static) default(none) \
    shared(grid, yv, q, o, m, n, x_first, x_prev, x_last)
  for (std::int32_t i = 0; i < m; ++i) {
    const double v = q[i];
    if (is_nan(v)) {
      o[i] = nan_value;
    } else if (v > x_last) {
      const double slope_part = (v - x_last) / (x_last - x_prev);
      o[i] = slope_part * (yv[n - 1] - yv[n - 2]) + yv[n - 1];
    } else if (v < x_first) {
      const double slope_part = (v - x_first) / (grid[1] - x_first);
      o[i] = slope_part * (yv[1] - yv[0]) + yv[0];
    } else {
      const auto k = static_cast<std::size_t>(bin_search(grid, v) - 1);
      const double t = (v - grid[k]) / (grid[k + 1] - grid[k]);
      if (t == 0.0) {
        o[i] = yv[k];
      } else if (t == 1.0) {
        o[i] = yv[k + 1];
      } else if (yv[k] == yv[k + 1]) {
        o[i] = yv[k];  // a flat segment returns the stored value itself
      } else {
        const double left = (1.0 - t) * yv[k];
        o[i] = left + yv[k + 1] * t;
      }
    }
  }
}

}  // namespace rig::numeric
