#include "import/derive_stats.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace rig::import {
namespace {

// A level of a long channel is taken from evenly spaced samples of it, at
// most about this many: as good a level, and the time stays linear.
constexpr std::size_t most_values = 65536;

}  // namespace

double known_quantile(std::span<const double> values, double q, std::vector<double>& scratch) {
  scratch.clear();
  const std::size_t stride = values.size() / most_values + 1;
  for (std::size_t i = 0; i < values.size(); i += stride) {
    if (!std::isnan(values[i])) scratch.push_back(values[i]);
  }
  if (scratch.empty()) return std::numeric_limits<double>::quiet_NaN();
  const auto rank = static_cast<std::size_t>(std::floor(q * static_cast<double>(scratch.size() - 1)));
  const auto nth = scratch.begin() + static_cast<std::ptrdiff_t>(std::min(rank, scratch.size() - 1));
  std::nth_element(scratch.begin(), nth, scratch.end());
  return *nth;
}

double known_median(std::span<const double> values, std::vector<double>& scratch) {
  return known_quantile(values, 0.5, scratch);
}

}  // namespace rig::import
