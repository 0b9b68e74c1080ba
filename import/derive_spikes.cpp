#include "import/derive_spikes.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "import/derive_stats.h"

namespace rig::import {
namespace {

// How far past the local, noise and resolution scales a spike must reach.
constexpr double spike_factor = 10.0;

// Second difference at row j, NaN at the ends or next to a missing sample.
double second_difference(std::span<const double> x, std::ptrdiff_t j) {
  const auto n = static_cast<std::ptrdiff_t>(x.size());
  if (j < 1 || j + 1 >= n) return std::numeric_limits<double>::quiet_NaN();
  const auto u = static_cast<std::size_t>(j);
  return x[u - 1] - 2.0 * x[u] + x[u + 1];
}

// The smallest step between two different known consecutive samples.
double resolution(std::span<const double> x) {
  double best = std::numeric_limits<double>::infinity();
  for (std::size_t i = 1; i < x.size(); ++i) {
    const double d = std::fabs(x[i] - x[i - 1]);
    if (d > 0.0 && d < best) best = d;  // false for NaN
  }
  return std::isinf(best) ? 0.0 : best;
}

}  // namespace

std::size_t mark_spikes(std::span<double> samples) {
  const std::span<const double> x = samples;
  const std::size_t n = x.size();
  if (n < 5) return 0;

  // The noise: the median size of the second differences, from at most
  // about 65536 of them spread over the piece.
  std::vector<double> curvature;
  const std::size_t stride = n / 65536 + 1;
  for (std::size_t j = 1; j + 1 < n; j += stride) {
    curvature.push_back(std::fabs(second_difference(x, static_cast<std::ptrdiff_t>(j))));
  }
  std::vector<double> scratch;
  const double noise = known_median(curvature, scratch);
  const double floor = std::max(std::isnan(noise) ? 0.0 : noise, resolution(x));

  std::vector<std::size_t> spikes;
  for (std::size_t i = 2; i + 2 < n; ++i) {
    if (std::isnan(x[i - 2]) || std::isnan(x[i - 1]) || std::isnan(x[i]) || std::isnan(x[i + 1]) ||
        std::isnan(x[i + 2])) {
      continue;
    }
    const double from_left = 2.0 * x[i - 1] - x[i - 2];
    const double from_right = 2.0 * x[i + 1] - x[i + 2];
    const double off_left = x[i] - from_left;
    const double off_right = x[i] - from_right;
    if (!(off_left * off_right > 0.0)) continue;
    const double deviation = std::min(std::fabs(off_left), std::fabs(off_right));
    if (!(std::fabs(from_left - from_right) < 0.5 * deviation)) continue;
    double local = floor;
    for (const std::ptrdiff_t k : {-3, -2, 2, 3}) {
      const double c = std::fabs(second_difference(x, static_cast<std::ptrdiff_t>(i) + k));
      if (c > local) local = c;  // NaN (past the ends, or a missing sample) is false
    }
    if (deviation > spike_factor * local) spikes.push_back(i);
  }
  for (const std::size_t i : spikes) samples[i] = std::numeric_limits<double>::quiet_NaN();
  return spikes.size();
}

}  // namespace rig::import
