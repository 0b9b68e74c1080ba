#include "import/derive_stats.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace rig::import {
namespace {

// A level of a long channel is taken from evenly spaced samples of it, at
// most about this many: as good a level, and the time stays linear.
constexpr std::size_t most_values = 65536;

// The value at rank floor(q x (count - 1)) of `values`, which it reorders;
// NaN when there are none.
double quantile_of(std::vector<double>& values, double q) {
  if (values.empty()) return std::numeric_limits<double>::quiet_NaN();
  const auto rank = static_cast<std::size_t>(std::floor(q * static_cast<double>(values.size() - 1)));
  const auto nth = values.begin() + static_cast<std::ptrdiff_t>(std::min(rank, values.size() - 1));
  std::nth_element(values.begin(), nth, values.end());
  return *nth;
}

}  // namespace

double known_quantile(std::span<const double> values, double q, std::vector<double>& scratch) {
  scratch.clear();
  const std::size_t stride = values.size() / most_values + 1;
  scratch.reserve((values.size() + stride - 1) / stride);
  for (std::size_t i = 0; i < values.size(); i += stride) {
    if (!std::isnan(values[i])) scratch.push_back(values[i]);
  }
  return quantile_of(scratch, q);
}

double known_quantile_in_place(std::vector<double>& values, double q) {
  // The values the copy would hold, moved to the front in order.
  const std::size_t stride = values.size() / most_values + 1;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < values.size(); i += stride) {
    if (!std::isnan(values[i])) values[kept++] = values[i];
  }
  values.resize(kept);
  return quantile_of(values, q);
}

double known_median(std::span<const double> values, std::vector<double>& scratch) {
  return known_quantile(values, 0.5, scratch);
}

}  // namespace rig::import
