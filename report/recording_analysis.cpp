#include "report/recording_analysis.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "analysis/profile_analysis.h"
#include "blocktable/block_table.h"
#include "driver/matrix_reader.h"
#include "driver/runtime.h"
#include "numeric/reductions.h"
#include "plausibility/check_recording.h"
#include "profiles/cycle_profiles.h"
#include "report/text_format.h"

namespace rig::report {

using array::DoubleArray;

std::int32_t count_segments(const DoubleArray& input) {
  // Stage A's own cutting rule on its own working copy of the recording.
  DoubleArray m(2);
  analysis::copy_trimmed_recording(input, m);
  return profiles::select_segments(m, runtime::nan_value).segment_count;
}

namespace {

// A copy of `a` in storage of exactly its size (the growth rule of a
// resized array leaves up to half of it spare).
DoubleArray exact_copy(const DoubleArray& a) {
  DoubleArray c(a.ndims());
  for (std::int32_t k = 0; k < a.ndims(); ++k) c.set_extent(k, a.extent(k));
  c.allocate_exact();
  std::copy(a.all().begin(), a.all().end(), c.all().begin());
  return c;
}

}  // namespace

void keep_for_outputs(RecordingAnalysis& r, bool page) {
  r.profile_result = page ? exact_copy(r.profile_result) : DoubleArray(2);
  r.block_table = exact_copy(r.block_table);
}

RecordingAnalysis refused_recording(std::string name, std::string_view message) {
  RecordingAnalysis r;
  r.name = std::move(name);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.remove_suffix(1);
  r.refusal = message.empty() ? "Error!" : std::string(message);
  return r;
}

namespace {

// What analyse_recording knows of a recording before stage A runs.
RecordingAnalysis start_analysis(std::string name, const DoubleArray& input) {
  RecordingAnalysis r;
  r.name = std::move(name);
  r.rows = input.ndims() >= 1 ? input.extent(0) : 0;
  r.columns = input.ndims() >= 2 ? input.extent(1) : 1;
  // Stage A's fates count the segments; without them (a recording too short
  // for stage A), cut the recording again by stage A's rule.
  r.segments = r.rows < driver::min_input_rows ? count_segments(input) : 0;
  return r;
}

// The rest of analyse_recording once stage A has run.
RecordingAnalysis finish_analysis(RecordingAnalysis r, analysis::CycleProfileTable& table,
                                  const driver::TextTally* text);

}  // namespace

RecordingAnalysis analyse_recording(std::string name, const DoubleArray& input, const driver::TextTally* text) {
  RecordingAnalysis r = start_analysis(std::move(name), input);
  analysis::CycleProfileTable table;
  table.with_medians = true;
  analysis::compute_profile_table(input, table);
  return finish_analysis(std::move(r), table, text);
}

RecordingAnalysis analyse_recording(std::string name, DoubleArray&& input, const driver::TextTally* text) {
  RecordingAnalysis r = start_analysis(std::move(name), input);
  analysis::CycleProfileTable table;
  table.with_medians = true;
  analysis::compute_profile_table(std::move(input), table);
  return finish_analysis(std::move(r), table, text);
}

namespace {

constexpr double pi = 3.141592653589793;

// Rows [first, end) of block j of the cycle-profile table.
std::pair<std::int64_t, std::int64_t> block_rows_of(const analysis::BlockQuantities& q, std::size_t j) {
  return {static_cast<std::int64_t>(q.block_bounds[j]) - 1, static_cast<std::int64_t>(q.block_bounds[j + 1]) - 1};
}

// The slider velocity on every row of the table from the measured
// displacement's per-phase median D: dD / dphase by the difference two rows
// either side (a stencil wide enough that the median's noise hardly moves
// it, narrow enough that the curvature at a peak costs under 0.1 %), times
// the per-phase median angular velocity. NaN within two rows of a block's
// ends, where a value is missing and where the grid does not advance.
std::vector<double> measured_velocity(const DoubleArray& h, const analysis::BlockQuantities& q,
                                      const profiles::PhaseMedians& medians) {
  const auto R = static_cast<std::size_t>(h.extent(0));
  std::vector<double> v(R, runtime::nan_value);
  if (medians.displacement.size() != R || medians.angular_velocity.size() != R) return v;
  const auto phase = h.column(profiles::phase_deg);
  constexpr std::int64_t reach = 2;
  for (std::size_t j = 0; j < static_cast<std::size_t>(q.m); ++j) {
    const auto [first, end] = block_rows_of(q, j);
    for (std::int64_t i = first + reach; i + reach < end; ++i) {
      const auto a = static_cast<std::size_t>(i - reach), b = static_cast<std::size_t>(i + reach);
      const double dphase = (phase[b] - phase[a]) * pi / 180.0;
      // A grid of one phase (no turn to measure over) gives no velocity.
      if (!(dphase > 0.0)) continue;
      const double slope = (medians.displacement[b] - medians.displacement[a]) / dphase;
      v[static_cast<std::size_t>(i)] = slope * medians.angular_velocity[static_cast<std::size_t>(i)];
    }
  }
  return v;
}

// The mean of rows row - 1 .. row + 1 of `column` that lie in [first, end);
// NaN when the row is none (-1) or all three are missing.
double mean_around(std::span<const double> column, std::int64_t row, std::int64_t first, std::int64_t end) {
  if (row < first || row >= end) return runtime::nan_value;
  const auto at = [&](std::int64_t i) {
    return i >= first && i < end ? column[static_cast<std::size_t>(i)] : runtime::nan_value;
  };
  return numeric::nan_mean3(at(row - 1), at(row), at(row + 1));
}

// The row of the largest |v| in [first, end) (the first of equals); -1 when
// every value is missing.
std::int64_t largest_magnitude(std::span<const double> v, std::int64_t first, std::int64_t end) {
  std::int64_t best = -1;
  for (std::int64_t i = first; i < end; ++i) {
    const double a = std::fabs(v[static_cast<std::size_t>(i)]);
    if (!std::isnan(a) && (best < 0 || a > std::fabs(v[static_cast<std::size_t>(best)]))) best = i;
  }
  return best;
}

// MeasuredHalf of both halves of every block, and each block's residual RMS.
void measure_halves(RecordingAnalysis& r, const analysis::CycleProfileTable& table) {
  const analysis::BlockQuantities& q = r.blocks;
  const auto m = static_cast<std::size_t>(std::max(q.m, 0));
  const std::vector<double> velocity = measured_velocity(table.h, q, table.medians);
  const auto force = table.h.column(profiles::profile_median);
  r.measured_1.assign(m, MeasuredHalf{});
  r.measured_2.assign(m, MeasuredHalf{});
  for (std::size_t j = 0; j < m; ++j) {
    const auto [first, end] = block_rows_of(q, j);
    // The halves as the analysis splits the block: half_length rows, then the rest.
    const std::int64_t middle = std::clamp(first + static_cast<std::int64_t>(q.half_length), first, end);
    for (int half : {1, 2}) {
      MeasuredHalf& out = half == 1 ? r.measured_1[j] : r.measured_2[j];
      out.force_at_peak_velocity = mean_around(force, (half == 1 ? q.peak_row_1 : q.peak_row_2)[j], first, end);
      const std::int64_t lo = half == 1 ? first : middle, hi = half == 1 ? middle : end;
      out.measured_peak_velocity = mean_around(velocity, largest_magnitude(velocity, lo, hi), first, end);
    }
  }

  // profile-analyser's result holds every second row of the table; its
  // blocks open where block_start is 1.
  r.residual_rms.clear();
  const DoubleArray& p = r.profile_result;
  double squares = 0.0;
  std::int64_t known = 0;
  const auto close = [&] {
    r.residual_rms.push_back(known > 0 ? std::sqrt(squares / static_cast<double>(known)) : runtime::nan_value);
  };
  for (std::int32_t i = 0; i < p.extent(0); ++i) {
    if (p(i, profiles::block_start) == 1.0) {
      if (i > 0) close();
      squares = 0.0;
      known = 0;
    }
    const double e = p(i, analysis::result_residual_value);
    if (!std::isnan(e)) {
      squares += e * e;
      ++known;
    }
  }
  if (p.extent(0) > 0) close();
  r.residual_rms.resize(m, runtime::nan_value);
}

RecordingAnalysis finish_analysis(RecordingAnalysis r, analysis::CycleProfileTable& table,
                                  const driver::TextTally* text) {
  analysis::measure_blocks(table.h, table.stroke, table.processed_count, r.blocks);
  // The checks read stage A's working recording, which goes right after.
  r.findings = plausibility::check_recording(plausibility::view_of(table, r.blocks, text));
  table.recording = DoubleArray(2);
  r.fates = std::move(table.segments);
  if (!r.fates.empty()) r.segments = static_cast<std::int32_t>(r.fates.size());
  r.stroke = table.stroke;
  r.kept = static_cast<std::int32_t>(table.processed_count);
  analysis::analyse_profile_table(table.h, table.stroke, table.processed_count, r.profile_result);
  blocktable::analyse_block_table(table.h, table.stroke, table.processed_count, r.block_table);
  measure_halves(r, table);

  // Where block-analyser's ordering put each block's two rows: order a copy
  // of the unordered table whose first column carries the row numbers. The
  // ordering only looks at the setting column, so the tags travel exactly as
  // the real rows do.
  const std::int32_t m = r.blocks.m;
  const std::vector<double> no_curve(static_cast<std::size_t>(m), 0.0);
  DoubleArray tagged(2);
  blocktable::build_block_table(r.blocks, no_curve, no_curve, tagged);
  for (std::int32_t k = 0; k < tagged.extent(0); ++k) tagged(k, 0) = k;
  blocktable::order_rows_by_setting(tagged);
  r.first_half_row.assign(static_cast<std::size_t>(m), -1);
  r.second_half_row.assign(static_cast<std::size_t>(m), -1);
  for (std::int32_t k = 0; k < tagged.extent(0); ++k) {
    const auto source = static_cast<std::int32_t>(tagged(k, 0));
    if (source < m) {
      r.first_half_row[static_cast<std::size_t>(source)] = k;
    } else if (source > m) {
      r.second_half_row[static_cast<std::size_t>(source - m - 1)] = k;
    }
  }
  return r;
}

}  // namespace

std::string display_name(const RecordingAnalysis& r) { return valid_utf8(r.name); }

double cell(const DoubleArray& table, std::int32_t row, int column) {
  return row >= 0 && row < table.extent(0) ? table(row, column) : runtime::nan_value;
}

std::int32_t HalfView::row() const {
  const auto& rows = half == 1 ? r.first_half_row : r.second_half_row;
  return block < rows.size() ? rows[block] : -1;
}

double HalfView::peak_velocity() const {
  const auto& v = half == 1 ? r.blocks.peak_velocity_1 : r.blocks.peak_velocity_2;
  return block < v.size() ? v[block] : runtime::nan_value;
}

MeasuredHalf HalfView::measured() const {
  const auto& v = half == 1 ? r.measured_1 : r.measured_2;
  return block < v.size() ? v[block] : MeasuredHalf{runtime::nan_value, runtime::nan_value};
}

SpeedHalf speed_half(const RecordingAnalysis& r, std::size_t block, int half) {
  const HalfView h{r, block, half};
  return SpeedHalf{h.table(bt_setting), h.table(bt_curve), h.table(bt_work), h.measured().force_at_peak_velocity};
}

}  // namespace rig::report
