/*
 * Rebuilds the samples that the crank phase search works on and evaluates its bare model curves
 * over their angles. The working copy is trimmed, its displacement rescaled in place, and only
 * then split into segments, so the selection sees rescaled values.
 */
#include "bench/active_segments.h"

#include <cmath>
#include <cstdint>

#include "analysis/block_quantities.h"
#include "numeric/reductions.h"
#include "profiles/cycle_profiles.h"

namespace rig::bench {
namespace {

constexpr int angle_col = 3;
constexpr int displacement_col = 4;

}  // namespace

std::vector<ActiveSegment> active_segments(const array::DoubleArray& input) {
  // The programs' own working recording, then stage A's own rescale and
  // segment selection.
  array::DoubleArray m(2);
  analysis::copy_trimmed_recording(input, m);
  std::vector<ActiveSegment> out;
  // With no rows left there is no reference range, and A is a divisor below.
  if (m.extent(0) == 0) return out;

  double A = 0.0;
  double s = 0.0;
  profiles::reference_range(m, A, s);
  for (double& x : m.column(displacement_col)) x = (x * s) / A;

  for (const profiles::ActiveRange& range : profiles::select_segments(m, s).kept) {
    const auto rows = [&](int col) {
      // These spans point into m, which dies on return, so each segment copies its values.
      return m.column(col).subspan(static_cast<std::size_t>(range.a0), static_cast<std::size_t>(range.La));
    };
    const auto angle = rows(angle_col);
    const auto disp = rows(displacement_col);
    ActiveSegment seg;
    seg.stroke = s;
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
  // Trials 0 to 90 step by 4 from -180 to 180; trials 91 to 171 step by 0.1 from -4 to 4. The
  // reduction gives each thread its own sum, so the checksum's last digits can vary with the team
  // size.
  for (std::ptrdiff_t j = 0; j < trials; ++j) {
    for (std::ptrdiff_t k = 0; k < n; ++k) {
      // The coarse offsets, then the fine ones around 0.
      const double offset = j < 91 ? static_cast<double>(4 * j - 180) : static_cast<double>(j - 131) * 0.1;
      const double theta =
          ((angles[static_cast<std::size_t>(k)] + offset) * 3.141592653589793) / 180.0 + 3.141592653589793;
      const double es = e * std::sin(theta);
      // The root stays real for every angle as long as e is at most 190, a stroke of 380.
      checksum += e * std::cos(theta) + std::sqrt(36100.0 - es * es);
    }
  }
  return checksum;
}

}  // namespace rig::bench
