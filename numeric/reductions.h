// NaN-aware reductions. NaN marks a missing value; infinities are ordinary
// values. Summation order is part of each routine's contract.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace rig::numeric {

// Largest / smallest non-NaN element (first one met among equals); NaN when
// all are NaN. x must hold at least one element.
double nan_max(std::span<const double> x);
double nan_min(std::span<const double> x);

// Sum in blocks of 1024 elements: each block left to right from its own first
// element, then the block sums added in block order. 0.0 for an empty vector.
double blocked_sum(std::span<const double> x);

// The blocked sum of the known (non-NaN) elements: the same 1024-element
// blocks by position, each summed left to right from its first known
// element; blocks without one add nothing; the block sums are added in order
// from the first block that has one. 0.0 when nothing is known. Without NaN
// elements it equals blocked_sum bit for bit. count is the number of known
// elements.
struct KnownSum {
  double sum = 0.0;
  std::int64_t count = 0;
};
KnownSum known_blocked_sum(std::span<const double> x);

// known_blocked_sum divided by the count of known elements; NaN when none.
double known_mean(std::span<const double> x);

// Mean of the non-NaN elements, accumulated left to right from 0.0; NaN when none.
double nan_mean(std::span<const double> x);
double nan_mean3(double x, double y, double z);
double nan_mean5(const std::array<double, 5>& x);
double nan_mean6(const std::array<double, 6>& x);

// Median of the non-NaN elements (ascending, stable); NaN when none.
double nan_median(std::span<const double> x);

}  // namespace rig::numeric
