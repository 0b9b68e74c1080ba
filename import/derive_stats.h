// Order statistics the derivations share: a robust level of a channel
// (median, a low or high quantile) without assuming anything of its order.
#pragma once

#include <span>
#include <vector>

namespace rig::import {

// The q-quantile (0 <= q <= 1) of the known (non-NaN) values, taken as the
// value at rank floor(q x (count - 1)) of the sorted values; NaN when none is
// known. Linear time: `scratch` is reused for the copy.
double known_quantile(std::span<const double> values, double q, std::vector<double>& scratch);

// The median of the known values (the lower one of an even count's middle
// pair); NaN when none is known.
double known_median(std::span<const double> values, std::vector<double>& scratch);

}  // namespace rig::import
