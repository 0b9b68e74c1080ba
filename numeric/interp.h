// Piecewise-linear interpolation with linear extrapolation beyond both ends.
// The query loop is the system's parallel loop (OpenMP, static schedule);
// every element is computed independently, so results do not depend on the
// thread count.
#pragma once

#include <span>

#include "array/num_array.h"

namespace rig::numeric {

// out (resized to xq.size()) = value of (x, y) at each xq. x strictly
// monotonic (direction from its first pair). With a NaN in x every output is
// 0.0; with fewer than 2 grid points every output is NaN.
void interp_linear(std::span<const double> x, std::span<const double> y, std::span<const double> xq,
                   array::DoubleArray& out);

}  // namespace rig::numeric
