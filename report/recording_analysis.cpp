#include "report/recording_analysis.h"

#include <algorithm>
#include <utility>

#include "analysis/profile_analysis.h"
#include "blocktable/block_table.h"
#include "driver/matrix_reader.h"
#include "driver/runtime.h"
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
  analysis::compute_profile_table(input, table);
  return finish_analysis(std::move(r), table, text);
}

RecordingAnalysis analyse_recording(std::string name, DoubleArray&& input, const driver::TextTally* text) {
  RecordingAnalysis r = start_analysis(std::move(name), input);
  analysis::CycleProfileTable table;
  analysis::compute_profile_table(std::move(input), table);
  return finish_analysis(std::move(r), table, text);
}

namespace {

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

SpeedHalf speed_half(const RecordingAnalysis& r, std::size_t block, int half) {
  const HalfView h{r, block, half};
  return SpeedHalf{h.table(bt_setting), h.table(bt_curve), h.table(bt_work)};
}

}  // namespace rig::report
