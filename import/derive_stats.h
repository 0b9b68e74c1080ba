// Order statistics the derivations share: a robust level of a channel
// (median, a low or high quantile) without assuming anything of its order.
#pragma once

#include <span>
#include <vector>

namespace rig::import {

// The q-quantile (0 <= q <= 1) of the known (non-NaN) values, taken as the
// value at rank floor(q x (count - 1)) of the sorted values; NaN when none is
// known. Of more than 65536 values only every k-th counts (k the smallest
// stride that leaves at most 65536), which keeps a level of a long channel
// cheap. Linear time: `scratch` is reused for the copy.
double known_quantile(std::span<const double> values, double q, std::vector<double>& scratch);

// The same, the values being the caller's to reorder and shorten: no copy.
double known_quantile_in_place(std::vector<double>& values, double q);

// The median of the known values (the lower one of an even count's middle
// pair, the same thinning); NaN when none is known.
double known_median(std::span<const double> values, std::vector<double>& scratch);

}  // namespace rig::import
