// The plausibility checks of one analysed recording: from the recording as
// stage A left it, the segment fates and the per-block quantities, the
// findings that make its numbers doubtful. Nothing here changes a number of
// the analysis. docs/plausibility-checks.md describes every check for users.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "analysis/block_quantities.h"
#include "array/num_array.h"
#include "driver/matrix_reader.h"
#include "plausibility/finding.h"
#include "profiles/segment_fate.h"

namespace rig::plausibility {

// What the checks read. recording: stage A's working recording
// (analysis::CycleProfileTable::recording: trimmed, column 5 scaled to the
// stroke); fates: every segment in order; table: the cycle-profile table;
// blocks: measure_blocks of the table; stroke: stage A's stroke; text: the
// reader's tally (none: the text-level checks are left out).
struct RecordingView {
  const array::DoubleArray& recording;
  const std::vector<profiles::SegmentFate>& fates;
  const array::DoubleArray& table;
  const analysis::BlockQuantities& blocks;
  double stroke = 0.0;
  const driver::TextTally* text = nullptr;
};

// The view of an analysed table (its recording, fates, table and stroke).
RecordingView view_of(const analysis::CycleProfileTable& table, const analysis::BlockQuantities& blocks,
                      const driver::TextTally* text);

// Every finding: recording-level ones first, then by segment, each group in
// the order of the checks. Deterministic and independent of the thread count.
std::vector<Finding> check_recording(const RecordingView& view);

// The lines the programs print on standard error: the notes of the segments
// (a skipped segment whose skip a finding explains names that check; the
// skipped pieces of an analog setting are left to its warning; more than a
// few notes of one kind end in one line with the count), then the warnings
// (likewise capped per check name).
std::vector<std::string> report_lines(const std::vector<profiles::SegmentFate>& fates,
                                      const std::vector<Finding>& findings);

// The kept block (0-based, as SegmentFate::block) of a finding's segment; -1
// for a recording-level finding or a segment that kept no block.
std::int32_t finding_block(const Finding& finding, const std::vector<profiles::SegmentFate>& fates);

// The programs' step after stage A: measures the blocks, runs the checks,
// frees table.recording and returns report_lines.
std::vector<std::string> check_table(analysis::CycleProfileTable& table, const driver::TextTally& text);

}  // namespace rig::plausibility
