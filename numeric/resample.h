// Resampling onto stage A's 200-point phase grid and per-row medians.
#pragma once

#include <span>

#include "array/num_array.h"

namespace rig::numeric {

inline constexpr int grid_points = 200;

// out[k] = the piecewise-linear value of (x, y) at grid[k], NaN outside
// [min x, max x] and for a NaN query. x is monotonic (direction from its first
// two elements), m >= 2. A NaN anywhere in x makes every output NaN.
void resample_to_grid(std::span<const double> x, std::span<const double> y,
                      std::span<const double, grid_points> grid, std::span<double, grid_points> out);

// out[i] = nan_median of row i of a 200 x C matrix (row stride 200; C is the
// second extent); all NaN when C = 0.
void row_nan_median(const array::DoubleArray& a, std::span<double, grid_points> out);

}  // namespace rig::numeric
