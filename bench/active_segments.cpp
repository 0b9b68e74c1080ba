#include "bench/active_segments.h"

#include <cmath>
#include <cstdint>

#include "numeric/reductions.h"
#include "profiles/cycle_profiles.h"

namespace rig::bench {
namespace {

constexpr int setting_col = 1;
constexpr int rate_col = 2;
constexpr int angle_col = 3;
constexpr int displacement_col = 4;
constexpr double setting_step = 0.001;
constexpr double setting_to_rate = 0.0006666666666666666;

}  // namespace

std::vector<ActiveSegment> active_segments(const array::DoubleArray& input) {
  // The working recording: rows 2 .. n - 1 of the first eight columns.
  const std::int32_t n = input.extent(0);
  const std::int32_t cols = input.ndims() >= 2 ? input.extent(1) : 1;
  const std::int32_t N = n >= 3 ? n - 2 : 0;
  array::DoubleArray m(2);
  m.assign({N, 8}, 0.0);
  for (std::int32_t c = 0; c < 8 && c < cols; ++c) {
    for (std::int32_t i = 0; i < N; ++i) m(i, c) = input(i + 1, c);
  }
  std::vector<ActiveSegment> out;
  if (N == 0) return out;

  double A = 0.0;
  double s = 0.0;
  profiles::reference_range(m, A, s);
  for (double& x : m.column(displacement_col)) x = (x * s) / A;

  const auto setting = m.column(setting_col);
  std::vector<std::int32_t> bounds = {0};
  for (std::int32_t i = 1; i < N; ++i) {
    if (std::fabs(setting[static_cast<std::size_t>(i)] - setting[static_cast<std::size_t>(i - 1)]) > setting_step) {
      bounds.push_back(i);
    }
  }
  bounds.push_back(N);

  for (std::size_t j = 0; j + 1 < bounds.size(); ++j) {
    const std::int32_t b0 = bounds[j];
    const std::int32_t L = bounds[j + 1] - b0;
    const auto rows = [&](int col, std::int32_t first, std::int32_t count) {
      return m.column(col).subspan(static_cast<std::size_t>(first), static_cast<std::size_t>(count));
    };
    const double M2 = (numeric::blocked_sum(rows(setting_col, b0, L)) / static_cast<double>(L)) * setting_to_rate;
    if (M2 == 0.0) continue;
    double first = 0.0;
    double last = 0.0;
    profiles::find_active_range(rows(rate_col, b0, L), rows(angle_col, b0, L), first, last);
    if (first > last) continue;
    const auto La = static_cast<std::int32_t>(last - first + 1.0);
    const std::int32_t a0 = b0 + static_cast<std::int32_t>(first) - 1;
    const auto angle = rows(angle_col, a0, La);
    double turns = 0.0;
    for (double v : angle) turns = std::fmax(turns, std::floor((v - angle[0]) / 360.0));
    if (turns < 1.0 || s < 10.0 || s > 110.0) continue;

    ActiveSegment seg;
    seg.stroke = s;
    const auto disp = rows(displacement_col, a0, La);
    seg.sig.assign(disp.begin(), disp.end());
    seg.rel.reserve(angle.size());
    for (double v : angle) seg.rel.push_back(v - angle[0]);
    out.push_back(std::move(seg));
  }
  return out;
}

double model_curves_floor(const std::vector<double>& angles, double stroke) {
  const double e = stroke * 0.5;
  const auto n = static_cast<std::ptrdiff_t>(angles.size());
  const auto trials = static_cast<std::ptrdiff_t>(trials_per_search);
  double checksum = 0.0;
#pragma omp parallel for collapse(2) schedule(static) reduction(+ : checksum)
  for (std::ptrdiff_t j = 0; j < trials; ++j) {
    for (std::ptrdiff_t k = 0; k < n; ++k) {
      // The coarse offsets, then the fine ones around 0.
      const double offset = j < 91 ? static_cast<double>(4 * j - 180) : static_cast<double>(j - 131) * 0.1;
      const double theta =
          ((angles[static_cast<std::size_t>(k)] + offset) * 3.141592653589793) / 180.0 + 3.141592653589793;
      const double es = e * std::sin(theta);
      checksum += e * std::cos(theta) + std::sqrt(36100.0 - es * es);
    }
  }
  return checksum;
}

}  // namespace rig::bench
