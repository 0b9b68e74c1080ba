// The in-process analysis of one recording: stage A once, then both
// programs' analyses through the same library code, kept as the programs'
// result tables and a few counts, and the ways to read a half of a speed
// out of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/block_quantities.h"
#include "array/num_array.h"
#include "driver/matrix_reader.h"
#include "plausibility/finding.h"
#include "profiles/segment_fate.h"

namespace rig::report {

// What the rig measured in one half of a kept speed, beside the programs'
// model-based numbers (see measure_halves).
struct MeasuredHalf {
  // The force channel's per-phase median, not corrected by the baseline, at
  // the half's velocity peak: the mean of the peak row and its two
  // neighbours in the block, the rows the characteristic curve's peak point
  // averages. The force the unit made at its peak velocity.
  double force_at_peak_velocity = 0.0;
  // The slider's peak velocity in the half from the measured displacement:
  // its per-phase median over the revolutions, differentiated along the
  // phase grid and times the per-phase median angular velocity, at the
  // largest magnitude in the half (the mean of that row and its two
  // neighbours), signed.
  double measured_peak_velocity = 0.0;
};

// Everything the report and the summary show about one recording: the
// programs' result tables and a few counts, never the input itself, so that
// a batch keeps little of each recording it has analysed.
struct RecordingAnalysis {
  std::string name;  // the input path as given on the command line
  // The programs' message (without its line end) when the input was refused;
  // empty for an analysed recording. A refused recording has no other data.
  std::string refusal;
  std::int32_t rows = 0;
  std::int32_t columns = 0;
  std::int32_t segments = 0;  // runs of constant setting in the recording
  std::int32_t kept = 0;      // segments that became a block of the cycle-profile table
  double stroke = 0.0;

  analysis::BlockQuantities blocks;   // per-block quantities, block order
  array::DoubleArray profile_result{2};  // what profile-analyser writes: ceil(R / 2) x 11
  array::DoubleArray block_table{2};     // what block-analyser writes: (2 kept + 1) x 13, ordered
  // Per block (block order): the 0-based row of block_table that holds the
  // block's first half and the one that holds its second half.
  std::vector<std::int32_t> first_half_row;
  std::vector<std::int32_t> second_half_row;
  // Per block (block order): what was measured in each half, and the RMS of
  // profile-analyser's residual column (what neither the velocity nor the
  // position explains: hysteresis, friction, noise) over the block's rows.
  std::vector<MeasuredHalf> measured_1, measured_2;
  std::vector<double> residual_rms;
  // What stage A did with every segment, in recording order. Empty when
  // stage A did not say; then `segments` is counted by count_segments.
  std::vector<profiles::SegmentFate> fates;
  // The plausibility findings, recording-level first, then by segment (the
  // programs' warnings); plausibility::finding_block(f, fates) is the kept
  // block a finding's speed became, if any.
  std::vector<plausibility::Finding> findings;

  bool refused() const noexcept { return !refusal.empty(); }
  std::int32_t skipped() const noexcept { return segments - kept; }
};

// A recording whose input was refused with `message` (the programs' text; a
// trailing line end is dropped).
RecordingAnalysis refused_recording(std::string name, std::string_view message);

// Runs stage A once and, on its cycle-profile table, both programs' analyses
// (profile-analyser's 11-column result, block-analyser's ordered 13-column
// table), the shared per-block quantities, the segment fates and the
// plausibility findings (with the reader's tally of the text, when given).
RecordingAnalysis analyse_recording(std::string name, const array::DoubleArray& input,
                                    const driver::TextTally* text = nullptr);
// The same on an input the caller gives up: it becomes stage A's working
// recording, which spares a copy of it in fresh memory.
RecordingAnalysis analyse_recording(std::string name, array::DoubleArray&& input,
                                    const driver::TextTally* text = nullptr);

// Keeps of an analysed recording only what a run's outputs show, in storage
// of its exact size: without the page, the profile table goes (only the
// page's loops read it). A batch holds every recording until the end.
void keep_for_outputs(RecordingAnalysis& r, bool page);

// Segments of constant setting as stage A cuts them: the recording without
// its first and last row, a new segment wherever column 2 changes by more
// than 0.001. Zero for fewer than three rows.
std::int32_t count_segments(const array::DoubleArray& input);

// The file name as the page and the summary show it: UTF-8 whatever bytes
// the file system gave.
std::string display_name(const RecordingAnalysis& r);

// Columns (0-based) of block-analyser's table.
enum BlockTableColumn : int {
  bt_setting = 1,
  bt_curve = 2,
  bt_log_increment = 3,
  bt_work = 5,
  bt_work_ratio = 6,
  bt_baseline_offset = 9,
  bt_baseline_slope = 10,
  bt_half_difference = 11,
  bt_summary = 12,
};

// table(row, column), or NaN where the table has no such row.
double cell(const array::DoubleArray& table, std::int32_t row, int column);

// One half of one kept segment (block), and where its numbers are.
struct HalfView {
  const RecordingAnalysis& r;
  std::size_t block;
  int half;  // 1: the slider rises (velocity positive), 2: it falls

  // The half's row of block-analyser's table; -1 where it has none.
  std::int32_t row() const;
  double table(int column) const { return cell(r.block_table, row(), column); }
  double peak_velocity() const;
  // The half's MeasuredHalf; NaN values where the recording has none.
  MeasuredHalf measured() const;
};

// The numbers of one half (1 or 2) of one kept speed (block), as
// block-analyser's table holds them, and the measured force at the velocity
// peak; NaN where the block has no such row.
struct SpeedHalf {
  double setting = 0.0;     // column 2, negative on the second half
  double peak_force = 0.0;  // column 3: the curve at the setting
  double work = 0.0;        // column 6
  double force_at_peak_velocity = 0.0;
};
SpeedHalf speed_half(const RecordingAnalysis& r, std::size_t block, int half);

}  // namespace rig::report
