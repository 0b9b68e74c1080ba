#include "import/derive_stats.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace rig::import {

double known_quantile(std::span<const double> values, double q, std::vector<double>& scratch) {
  scratch.clear();
  for (const double v : values) {
    if (!std::isnan(v)) scratch.push_back(v);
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
