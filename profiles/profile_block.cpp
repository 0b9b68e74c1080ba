#include "profiles/profile_block.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "crank/crank_phase.h"
#include "driver/runtime.h"
#include "numeric/index_tools.h"
#include "numeric/reductions.h"
#include "numeric/resample.h"
#include "numeric/scalar.h"
#include "numeric/sort.h"

namespace rig::profiles {

namespace {

constexpr double two_pi = 6.283185307179586;
constexpr double pi = 3.141592653589793;
// Square of the connecting-rod length 190.
constexpr double rod_squared = 36100.0;
// A drop of more than this many degrees between neighbouring phases is a wrap.
constexpr double wrap_threshold = -100.0;
// The double nearest to 1/1500: maps the setting mean to revolutions per time unit.
constexpr double setting_to_rate = 0.0006666666666666666;

using GridSpan = std::span<double, block_rows>;

// Even grid from the smallest to the largest phase, both ends exact. The
// symmetric branch keeps the signed zeros that the product form gives when
// both ends are zero.
void fill_phase_grid(double lo, double hi, GridSpan phase_grid) {
  phase_grid[0] = lo;
  phase_grid[block_rows - 1] = hi;
  if (lo == -hi) {
    for (int i = 2; i <= block_rows - 1; ++i) {
      phase_grid[static_cast<std::size_t>(i - 1)] = (static_cast<double>(i) * 2.0 - 201.0) * (hi / 199.0);
    }
  } else {
    const double d = (hi - lo) / 199.0;
    for (int k = 1; k <= block_rows - 2; ++k) {
      phase_grid[static_cast<std::size_t>(k)] = static_cast<double>(k) * d + lo;
    }
  }
}

// Working vectors of the revolution loop, reused from one revolution to the next.
struct RevolutionScratch {
  array::DoubleArray phc{1};
  array::DoubleArray om{1};
  array::DoubleArray om_sorted{1};
  array::DoubleArray y6{1};
  array::DoubleArray yd{1};  // the measured displacement, when asked for
  array::DoubleArray dphc{1};
  array::IntArray perm{1};
  std::vector<std::int32_t> position;  // active position of each known-phase sample
  std::vector<std::int32_t> dups;
};

// Where a revolution's measured displacement goes when it is asked for: the
// samples of the active range and the revolution's grid column.
struct DisplacementColumn {
  std::span<const double> samples;
  GridSpan column;
};

// Resamples revolution `first .. last` (0-based active positions, both
// included) of the profiled quantity and of the angular velocity onto the
// grid, and of the measured displacement when `ad` is given.
void resample_revolution(std::span<const double> ph, std::span<const double> rate, std::span<const double> profiled,
                         std::int32_t first, std::int32_t last, std::span<const double, block_rows> phase_grid,
                         RevolutionScratch& w, GridSpan a6_column, GridSpan aw_column,
                         const DisplacementColumn* ad = nullptr) {
  // A sample whose phase is missing (its angle was) has no place on the
  // phase axis: it is left out, and the rest of the revolution still counts.
  w.position.clear();
  for (std::int32_t i = first; i <= last; ++i) {
    if (!runtime::is_nan(ph[static_cast<std::size_t>(i)])) w.position.push_back(i);
  }
  const auto count = static_cast<std::int32_t>(w.position.size());
  w.phc.resize_length(count);
  w.om.resize_length(count);
  for (std::int32_t i = 0; i < count; ++i) {
    const auto p = static_cast<std::size_t>(w.position[static_cast<std::size_t>(i)]);
    w.phc[i] = ph[p];
    w.om[i] = two_pi * rate[p];
  }
  numeric::sort_ascend_idx(w.phc.vec(), w.perm);

  w.om_sorted.resize_length(count);
  w.y6.resize_length(count);
  w.yd.resize_length(ad != nullptr ? count : 0);
  for (std::int32_t k = 0; k < count; ++k) {
    const std::int32_t source = w.perm[k] - 1;  // 0-based among the revolution's known-phase samples
    const auto p = static_cast<std::size_t>(w.position[static_cast<std::size_t>(source)]);
    w.om_sorted[k] = w.om[source];
    w.y6[k] = profiled[p];
    if (ad != nullptr) w.yd[k] = ad->samples[p];
  }

  // Of every run of equal phases only the earliest sample (first in the
  // stable order) is kept, so the abscissae are strictly increasing.
  numeric::diff_vector(w.phc.vec(), w.dphc);
  w.dups.clear();
  const std::int32_t nd = w.dphc.length();
  for (std::int32_t k = 0; k < nd; ++k) {
    if (w.dphc[k] == 0.0) w.dups.push_back(k + 2);
  }
  numeric::delete_indices(w.phc, w.dups);
  numeric::delete_indices(w.om_sorted, w.dups);
  numeric::delete_indices(w.y6, w.dups);
  if (ad != nullptr) numeric::delete_indices(w.yd, w.dups);

  // Grid phases outside the revolution's phases stay NaN; the per-phase
  // medians skip them.
  for (std::size_t k = 0; k < static_cast<std::size_t>(block_rows); ++k) {
    a6_column[k] = runtime::nan_value;
    aw_column[k] = runtime::nan_value;
  }
  // A wrap puts two known phases more than 100 degrees apart into every
  // revolution, so at least two distinct abscissae remain.
  numeric::resample_to_grid(w.phc.vec(), w.y6.vec(), phase_grid, a6_column);
  numeric::resample_to_grid(w.phc.vec(), w.om_sorted.vec(), phase_grid, aw_column);
  if (ad != nullptr) {
    for (double& v : ad->column) v = runtime::nan_value;
    numeric::resample_to_grid(w.phc.vec(), w.yd.vec(), phase_grid, ad->column);
  }
}

GridSpan column_of(array::DoubleArray& a, std::int32_t j) { return GridSpan(a.column(j).data(), block_rows); }

}  // namespace

SliderState slider_kinematics(double phase, double r, double r2, double r4, double wm) {
  SliderState st{};
  const double theta = (phase * pi) / 180.0 + pi;
  st.sn = std::sin(theta);
  st.cs = std::cos(theta);
  st.q = std::sqrt(rod_squared - (st.sn * r) * (st.sn * r));
  st.X = r * st.cs + st.q;
  const double q3 = numeric::power_safe(st.q, 3.0);
  const double w2 = wm * wm;
  const double sn = st.sn;
  const double cs = st.cs;
  const double q = st.q;
  st.velocity = (-(r * sn) - ((r2 * sn) * cs) / q) * wm;
  st.acceleration = (-(r * cs) - ((cs * cs - sn * sn) * r2) / q - ((sn * sn * r4) * (cs * cs)) / q3) * w2;
  return st;
}

std::int32_t build_profile_block(array::DoubleArray& sig, array::DoubleArray& rel, std::span<const double> rate,
                                 std::span<const double> setting, std::span<const double> profiled, double med7,
                                 double s, std::span<double, block_size> profile_block, bool* phase_found,
                                 MeasuredMedians* measured, std::span<const double> measured_displacement) {
  // Phase of every sample (or one value when the coarse search found no
  // positive score).
  array::DoubleArray ph(1);
  const std::int32_t samples = sig.length();
  // The best-fitting curve the search can leave in sig is not needed here.
  crank::fit_crank_phase(sig, rel, s, ph, crank::WinningCurve::skip);
  if (phase_found != nullptr) *phase_found = samples <= 1 || ph.length() == samples;
  const std::span<const double> phv = ph.vec();

  // Wrap positions, 1-based: a wrap at k lies between sample k and the next
  // sample of known phase (the very next one unless its angle is missing).
  std::vector<std::int32_t> wp;
  std::int32_t previous = -1;  // 0-based position of the last known phase
  for (std::int32_t k = 0; k < static_cast<std::int32_t>(phv.size()); ++k) {
    const double p = phv[static_cast<std::size_t>(k)];
    if (runtime::is_nan(p)) continue;
    if (previous >= 0 && p - phv[static_cast<std::size_t>(previous)] < wrap_threshold) wp.push_back(previous + 1);
    previous = k;
  }
  const auto W = static_cast<std::int32_t>(wp.size());

  std::array<double, block_rows> phase_grid{};
  fill_phase_grid(numeric::nan_min(phv), numeric::nan_max(phv), phase_grid);

  // W wraps bound W - 1 complete revolutions; consecutive revolutions share
  // their boundary sample. No wrap at all means no revolution either.
  const std::int32_t revolutions = W > 1 ? W - 1 : 0;
  // 32-bit extents cannot describe more elements; stop like a failed
  // allocation instead of wrapping the element count.
  if (static_cast<std::int64_t>(revolutions) * block_rows > std::numeric_limits<std::int32_t>::max()) {
    array::allocation_failed(static_cast<std::size_t>(revolutions) * block_rows * 2 * sizeof(double));
  }
  array::DoubleArray A6(2);
  array::DoubleArray AW(2);
  array::DoubleArray AD(2);
  A6.assign({block_rows, revolutions}, 0.0);
  AW.assign({block_rows, revolutions}, 0.0);
  AD.assign({block_rows, measured != nullptr ? revolutions : 0}, 0.0);
  // Every revolution fills its own two columns from its own samples, so the
  // split over the team cannot change a bit of the result. With few
  // revolutions each thread would spend more on its fresh working vectors
  // than on the revolution itself; one thread then reuses one set.
#pragma omp parallel if (revolutions >= 8)
  {
    RevolutionScratch scratch;
#pragma omp for schedule(static)
    for (std::int32_t j = 0; j < revolutions; ++j) {
      const auto jj = static_cast<std::size_t>(j);
      std::optional<DisplacementColumn> ad;
      if (measured != nullptr) ad.emplace(DisplacementColumn{measured_displacement, column_of(AD, j)});
      resample_revolution(phv, rate, profiled, wp[jj] - 1, wp[jj + 1] - 1, phase_grid, scratch, column_of(A6, j),
                          column_of(AW, j), ad ? &*ad : nullptr);
    }
  }

  std::array<double, block_rows> wm{};
  std::array<double, block_rows> pm{};
  numeric::row_nan_median(AW, wm);
  numeric::row_nan_median(A6, pm);
  if (measured != nullptr) {
    numeric::row_nan_median(AD, measured->displacement);
    measured->angular_velocity = wm;
  }

  const double r = s * 0.5;
  const double r2 = r * r;
  const double r4 = numeric::power_safe(r, 4.0);
  std::array<SliderState, block_rows> kin{};
  std::array<double, block_rows> X{};
  for (std::size_t k = 0; k < kin.size(); ++k) {
    kin[k] = slider_kinematics(phase_grid[k], r, r2, r4, wm[k]);
    X[k] = kin[k].X;
  }
  const double Xmin = numeric::nan_min(X);

  // The mean of the known settings (a dropout or a glitch is no setting).
  const double mean = numeric::known_mean(setting);
  const double sv = numeric::round_half_away(((mean * setting_to_rate) * two_pi) * r);

  auto col = [&](ProfileColumn c) {
    return profile_block.subspan(static_cast<std::size_t>(c) * block_rows, block_rows);
  };
  for (std::size_t k = 0; k < static_cast<std::size_t>(block_rows); ++k) {
    col(block_start)[k] = k == 0 ? 1.0 : 0.0;
    col(phase_deg)[k] = phase_grid[k];
    col(setting_value)[k] = sv;
    col(displacement)[k] = X[k] - Xmin;
    col(velocity)[k] = kin[k].velocity;
    col(acceleration)[k] = kin[k].acceleration;
    col(profile_median)[k] = pm[k];
    col(summary_median)[k] = med7;
  }
  return revolutions;
}

}  // namespace rig::profiles
