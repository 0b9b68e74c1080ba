#include "numeric/resample.h"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "driver/runtime.h"
#include "numeric/index_tools.h"
#include "numeric/reductions.h"

namespace rig::numeric {

using runtime::is_nan;
using runtime::nan_value;

namespace {
constexpr auto grid_size = static_cast<std::size_t>(grid_points);
}  // namespace

void resample_to_grid(std::span<const double> x, std::span<const double> y,
                      std::span<const double, grid_points> grid, std::span<double, grid_points> out) {
  const std::size_t m = x.size();
  // Without two sample points there is no interval to interpolate in, and a
  // NaN abscissa leaves the bracket search undefined: no grid point has a
  // value then.
  if (m < 2 || std::any_of(x.begin(), x.end(), [](double v) { return is_nan(v); })) {
    std::fill(out.begin(), out.end(), nan_value);
    return;
  }
  assert(y.size() >= m && "resample_to_grid needs one ordinate per abscissa");
  // Only the first pair tells the direction; falling abscissae are searched
  // in a reversed copy, rising ones in place.
  std::vector<double> x_reversed;
  std::vector<double> y_reversed;
  std::span<const double> xw = x;
  std::span<const double> yw = y;
  if (x[0] > x[1]) {
    x_reversed.assign(x.rbegin(), x.rend());
    y_reversed.assign(y.rbegin(), y.rend());
    xw = x_reversed;
    yw = y_reversed;
  }

  for (std::size_t k = 0; k < grid_size; ++k) {
    const double t = grid[k];
    out[k] = nan_value;
    if (is_nan(t)) continue;
    if (t > xw[m - 1] || t < xw[0]) continue;  // no extrapolation
    const auto i = static_cast<std::size_t>(bin_search(xw, t) - 1);
    const double r = (t - xw[i]) / (xw[i + 1] - xw[i]);
    // Exact hits and flat segments return the stored sample itself, not a
    // blend that could differ from it in the last bit.
    if (r == 0.0) {
      out[k] = yw[i];
    } else if (r == 1.0) {
      out[k] = yw[i + 1];
    } else if (yw[i] == yw[i + 1]) {
      out[k] = yw[i];
    } else {
      const double left = (1.0 - r) * yw[i];
      out[k] = left + yw[i + 1] * r;
    }
  }
}

void row_nan_median(const array::DoubleArray& a, std::span<double, grid_points> out) {
  assert(a.ndims() >= 2 && "row_nan_median reads a 200 x C matrix");
  const std::int32_t c = a.extent(1);
  if (c <= 0) {
    std::fill(out.begin(), out.end(), nan_value);
    return;
  }
  std::vector<double> row(static_cast<std::size_t>(c));
  for (std::size_t i = 0; i < grid_size; ++i) {
    // The row stride is the grid size, whatever the first extent says.
    for (std::size_t j = 0; j < row.size(); ++j) row[j] = a[static_cast<std::ptrdiff_t>(i + grid_size * j)];
    out[i] = nan_median(row);
  }
}

}  // namespace rig::numeric
