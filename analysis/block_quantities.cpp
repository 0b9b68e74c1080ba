#include "analysis/block_quantities.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <optional>

#include "crank/curve_tools.h"
#include "driver/runtime.h"
#include "linalg/fit.h"
#include "numeric/reductions.h"
#include "profiles/cycle_profiles.h"

namespace rig::analysis {
namespace {

using array::DoubleArray;
using runtime::nan_value;

constexpr double pi = 3.141592653589793;
// 2 pi^2 as the exact double the work ratio is defined with (not recomputed
// from pi, which could round differently).
constexpr double two_pi_squared = 19.739208802178716;

// Stage A's reference range takes the ranges of three thirds of at least one
// row each, after the first and last rows are trimmed.
constexpr std::int32_t min_stage_a_rows = 5;

// The baseline's degree-5 polynomial has six coefficients: a block needs at
// least this many fully known rows to have its baseline fitted.
constexpr std::size_t min_reference_rows = 6;

// A vector read at an offset; offsets outside it read as NaN, so a malformed
// table never makes the analysis read beyond its storage.
class Guarded {
 public:
  explicit Guarded(std::span<const double> v) : v_(v) {}
  double at(std::int64_t i) const {
    return i >= 0 && i < static_cast<std::int64_t>(v_.size()) ? v_[static_cast<std::size_t>(i)] : nan_value;
  }
  // Offsets computed from half_length are doubles; NaN or infinite ones read NaN.
  double at(double i) const {
    return i >= 0.0 && i < static_cast<double>(v_.size()) ? v_[static_cast<std::size_t>(i)] : nan_value;
  }

 private:
  std::span<const double> v_;
};

// First position of the NaN-aware maximum; none when every value is NaN
// (or the range is empty), in which case the half has no peak.
std::optional<std::int64_t> peak_position(std::span<const double> v) {
  if (v.empty()) return std::nullopt;
  const double vmax = numeric::nan_max(v);
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] == vmax) return static_cast<std::int64_t>(i);
  }
  return std::nullopt;
}

// Offsets (within the block) of one half: start .. start + count - 1.
struct HalfRange {
  std::int64_t start = 0;
  std::int64_t count = 0;
};

struct HalfResult {
  double peak_profile, peak_velocity, peak_displacement, setting_mean, work, work_ratio, accel_peak_profile,
      accel_peak;
  std::int64_t peak_row;
};

struct BlockView {
  Guarded velocity, displacement, acceleration;
  std::int64_t first;  // 0-based table row of the block's first row
};

HalfResult measure_half(const BlockView& b, const Guarded& F, const Guarded& g, HalfRange half, bool negate_profile,
                        double stroke) {
  const auto n = static_cast<std::size_t>(half.count);
  std::vector<double> speed(n), accel(n), gh(n), x(n), y(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::int64_t off = half.start + static_cast<std::int64_t>(i);
    const std::int64_t row = b.first + off;
    speed[i] = std::fabs(b.velocity.at(row));
    accel[i] = b.acceleration.at(row);
    gh[i] = g.at(off);
    x[i] = b.displacement.at(row) / 1000.0;
    y[i] = negate_profile ? -F.at(off) : F.at(off);
  }

  HalfResult r{};
  if (const auto p = peak_position(speed)) {
    const std::int64_t off = half.start + *p;
    r.peak_profile = numeric::nan_mean3(F.at(off - 1), F.at(off), F.at(off + 1));
    r.peak_velocity = b.velocity.at(b.first + off);
    r.peak_displacement = b.displacement.at(b.first + off);
    r.peak_row = b.first + off;
  } else {
    r.peak_profile = r.peak_velocity = r.peak_displacement = nan_value;
    r.peak_row = -1;
  }
  r.setting_mean = numeric::nan_mean(gh);
  r.work = crank::trapezoid_integral(x, y);
  const double stroke_m = stroke / 1000.0;
  r.work_ratio = r.work / ((r.setting_mean * two_pi_squared) * (stroke_m * stroke_m));
  if (const auto p = peak_position(accel)) {
    const std::int64_t off = half.start + *p;
    r.accel_peak_profile = F.at(off);
    r.accel_peak = b.acceleration.at(b.first + off);
  } else {
    r.accel_peak_profile = r.accel_peak = nan_value;
  }
  return r;
}

void store(const HalfResult& r, std::size_t j, std::vector<double>& peak_profile, std::vector<double>& peak_velocity,
           std::vector<double>& peak_displacement, std::vector<double>& setting_mean, std::vector<double>& work,
           std::vector<double>& work_ratio, std::vector<double>& accel_peak_profile,
           std::vector<double>& accel_peak) {
  peak_profile[j] = r.peak_profile;
  peak_velocity[j] = r.peak_velocity;
  peak_displacement[j] = r.peak_displacement;
  setting_mean[j] = r.setting_mean;
  work[j] = r.work;
  work_ratio[j] = r.work_ratio;
  accel_peak_profile[j] = r.accel_peak_profile;
  accel_peak[j] = r.accel_peak;
}

// Compares the first five and the last six samples of the two halves of the
// first block.
double compute_half_difference(const Guarded& F, double P, std::int64_t L) {
  std::array<double, 5> d{};
  for (int k = 0; k < 5; ++k) d[k] = F.at(static_cast<std::int64_t>(k)) - F.at(P + k);
  std::array<double, 6> e{};
  for (int k = 0; k < 6; ++k) e[k] = F.at(P - 6.0 + k) - F.at(L - 6 + k);
  return (numeric::nan_mean5(d) + numeric::nan_mean6(e)) * 0.25;
}

// The rows first .. first + L - 1 whose displacement, velocity and profile
// are all known, into x, t and y.
void gather_known_rows(std::span<const double> displacement, std::span<const double> velocity,
                       std::span<const double> profile, std::int64_t first, std::int64_t L, std::vector<double>& x,
                       std::vector<double>& t, std::vector<double>& y) {
  x.clear();
  t.clear();
  y.clear();
  for (std::int64_t i = first; i < first + L; ++i) {
    const auto r = static_cast<std::size_t>(i);
    if (runtime::is_nan(displacement[r]) || runtime::is_nan(velocity[r]) || runtime::is_nan(profile[r])) continue;
    x.push_back(displacement[r]);
    t.push_back(velocity[r]);
    y.push_back(profile[r]);
  }
}

// Fits the baseline on the reference block and returns its index: the first
// block with at least min_reference_rows rows whose displacement, velocity
// and profile are all known, fitted on those rows only (a speed whose force
// was lost must not take every other speed's baseline with it); block 0 on
// its known rows when no block has enough.
template <class BlockSpan>
std::size_t fit_baseline(const DoubleArray& h, std::size_t m, const BlockSpan& block_span, double& slope,
                         double& offset) {
  const auto displacement = h.column(profiles::displacement);
  const auto velocity = h.column(profiles::velocity);
  const auto profile = h.column(profiles::profile_median);
  std::vector<double> x, t, y;
  for (std::size_t j = 0; j < m; ++j) {
    const auto [first, L] = block_span(j);
    gather_known_rows(displacement, velocity, profile, first, L, x, t, y);
    if (x.size() >= min_reference_rows) {
      // The fit detrends its ordinates in place; the table stays unchanged.
      linalg::fit_slope_offset(x, t, y, slope, offset);
      return j;
    }
  }
  // No block has enough: block 0 on the rows it has, and no baseline at all
  // (rather than the zeros a fit on nothing gives) when it has none.
  const auto [first, L] = block_span(0);
  gather_known_rows(displacement, velocity, profile, first, L, x, t, y);
  if (x.empty()) {
    slope = runtime::nan_value;
    offset = runtime::nan_value;
  } else {
    linalg::fit_slope_offset(x, t, y, slope, offset);
  }
  return 0;
}

}  // namespace

void copy_trimmed_recording(const DoubleArray& input, DoubleArray& recording) {
  const std::int32_t rows = input.ndims() >= 1 ? input.extent(0) : 0;
  const std::int32_t cols = std::min<std::int32_t>(input.ndims() >= 2 ? input.extent(1) : 1, 8);
  const std::int32_t kept = rows >= 3 ? rows - 2 : 0;
  recording = DoubleArray(2);
  recording.resize({kept, 8});  // zero-filled: the columns after the input's stay 0
  const double* src = input.data();
  double* dst = recording.data();
  // A plain copy: how the rows are split over the team changes no value.
#pragma omp parallel for schedule(static) if (kept >= 65536)
  for (std::int32_t i = 0; i < kept; ++i) {
    for (std::int32_t c = 0; c < cols; ++c) {
      dst[i + static_cast<std::ptrdiff_t>(kept) * c] = src[(i + 1) + static_cast<std::ptrdiff_t>(rows) * c];
    }
  }
}

namespace {

// Starts the runtime when needed and empties `out`; false when the input is
// too short for stage A (out then holds the empty table).
bool start_profile_table(const DoubleArray& input, CycleProfileTable& out) {
  if (!runtime::runtime_initialized()) runtime::analysis_initialize();
  out.h = DoubleArray(2);
  out.recording = DoubleArray(2);
  out.recording.resize({0, 8});
  out.segments.clear();
  out.medians = profiles::PhaseMedians{};
  out.stroke = nan_value;
  out.processed_count = 0.0;
  if ((input.ndims() >= 1 ? input.extent(0) : 0) < min_stage_a_rows) {
    out.h.resize({0, 8});
    return false;
  }
  return true;
}

}  // namespace

void compute_profile_table(const DoubleArray& input, CycleProfileTable& out) {
  if (!start_profile_table(input, out)) return;
  copy_trimmed_recording(input, out.recording);
  profiles::compute_trimmed_cycle_profiles(out.recording, out.h, out.stroke, out.processed_count, &out.segments,
                                           out.with_medians ? &out.medians : nullptr);
}

void compute_profile_table(DoubleArray&& input, CycleProfileTable& out) {
  if (!start_profile_table(input, out)) return;
  // Eight columns are the recording's own layout: the input becomes it.
  if (input.ndims() != 2 || input.extent(1) != 8) {
    compute_profile_table(static_cast<const DoubleArray&>(input), out);
    return;
  }
  out.recording = std::move(input);
  profiles::trim_recording(out.recording);
  profiles::compute_trimmed_cycle_profiles(out.recording, out.h, out.stroke, out.processed_count, &out.segments,
                                           out.with_medians ? &out.medians : nullptr);
}

void corrected_profile(const DoubleArray& h, std::int64_t first, std::int64_t count, double baseline_slope,
                       double baseline_offset, std::vector<double>& out) {
  const auto displacement = h.column(profiles::displacement);
  const auto profile = h.column(profiles::profile_median);
  out.resize(static_cast<std::size_t>(count));
  for (std::int64_t i = 0; i < count; ++i) {
    const auto r = static_cast<std::size_t>(first + i);
    out[static_cast<std::size_t>(i)] = profile[r] - (baseline_slope * displacement[r] + baseline_offset);
  }
}

void measure_blocks(const DoubleArray& h, double stroke, double processed_count, BlockQuantities& q) {
  const std::int32_t R = h.extent(0);
  const auto block_start = h.column(profiles::block_start);

  q = BlockQuantities{};
  for (std::int32_t i = 0; i < R; ++i) {
    if (block_start[static_cast<std::size_t>(i)] == 1.0) q.block_bounds.push_back(static_cast<double>(i + 1));
  }
  q.m = static_cast<std::int32_t>(q.block_bounds.size());
  q.block_bounds.push_back(static_cast<double>(R) + 1.0);

  const double per_block = static_cast<double>(R) / processed_count;
  q.half_length = std::floor(per_block * 0.5);
  const double P = q.half_length;

  const auto m = static_cast<std::size_t>(q.m);
  for (auto* v : {&q.peak_profile_1, &q.peak_velocity_1, &q.peak_displacement_1, &q.setting_mean_1, &q.work_1,
                  &q.work_ratio_1, &q.accel_peak_profile_1, &q.accel_peak_1, &q.block_setting_1, &q.peak_profile_2,
                  &q.peak_velocity_2, &q.peak_displacement_2, &q.setting_mean_2, &q.work_2, &q.work_ratio_2,
                  &q.accel_peak_profile_2, &q.accel_peak_2, &q.block_setting_2, &q.block_summary_median}) {
    v->assign(m, 0.0);
  }
  q.peak_row_1.assign(m, -1);
  q.peak_row_2.assign(m, -1);

  BlockView view{Guarded(h.column(profiles::velocity)), Guarded(h.column(profiles::displacement)),
                 Guarded(h.column(profiles::acceleration)), 0};
  const Guarded summary(h.column(profiles::summary_median));

  // Rows first .. first + L - 1 (0-based) of block j.
  const auto block_span = [&](std::size_t j) {
    const auto first = static_cast<std::int64_t>(q.block_bounds[j]) - 1;
    const auto next = static_cast<std::int64_t>(q.block_bounds[j + 1]) - 1;
    return std::pair<std::int64_t, std::int64_t>{first, next > first ? next - first : 0};
  };
  const std::size_t reference = m > 0 ? fit_baseline(h, m, block_span, q.baseline_slope, q.baseline_offset) : 0;

  std::vector<double> F;
  std::vector<double> g;
  for (std::size_t j = 0; j < m; ++j) {
    // Named copies rather than a structured binding: the lambda below
    // captures them.
    const std::int64_t first = block_span(j).first;
    const std::int64_t L = block_span(j).second;
    const auto rows = std::span<const double>::size_type(L);

    const auto block_rows = [&](int column) {
      return h.column(column).subspan(static_cast<std::size_t>(first), rows);
    };
    corrected_profile(h, first, L, q.baseline_slope, q.baseline_offset, F);
    const Guarded Fg(F);

    const auto block_setting = block_rows(profiles::setting_value);
    g.resize(rows);
    for (std::size_t i = 0; i < rows; ++i) g[i] = block_setting[i] / (stroke * pi);
    const Guarded gg(g);
    const double block_setting_mean = numeric::nan_mean(block_setting);

    if (j == reference) q.half_difference = compute_half_difference(Fg, P, L);

    // The first half covers offsets 0 .. P - 1 and the second P .. L - 1.
    // Offsets past the table only add NaN, so one past its end is enough.
    HalfRange first_half;
    if (P >= 1.0) first_half.count = static_cast<std::int64_t>(std::min(P, static_cast<double>(R - first + 1)));
    HalfRange second_half;
    if (P + 1.0 <= static_cast<double>(L)) {
      second_half.start = static_cast<std::int64_t>(std::max(P, static_cast<double>(-first - 1)));
      second_half.count = L - second_half.start;
    }

    view.first = first;
    const HalfResult r1 = measure_half(view, Fg, gg, first_half, false, stroke);
    const HalfResult r2 = measure_half(view, Fg, gg, second_half, true, stroke);
    store(r1, j, q.peak_profile_1, q.peak_velocity_1, q.peak_displacement_1, q.setting_mean_1, q.work_1,
          q.work_ratio_1, q.accel_peak_profile_1, q.accel_peak_1);
    store(r2, j, q.peak_profile_2, q.peak_velocity_2, q.peak_displacement_2, q.setting_mean_2, q.work_2,
          q.work_ratio_2, q.accel_peak_profile_2, q.accel_peak_2);
    q.block_setting_1[j] = block_setting_mean;
    q.block_setting_2[j] = block_setting_mean;
    q.block_summary_median[j] = summary.at(first);
    q.peak_row_1[j] = r1.peak_row;
    q.peak_row_2[j] = r2.peak_row;
  }
}

}  // namespace rig::analysis
