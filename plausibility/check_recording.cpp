/*
 * Runs the plausibility checks on one analysed recording and turns the findings into lines to
 * print. check_table measures the blocks, hands them to check_recording through a view of
 * references, and drops the recording once the findings exist.
 */
#include "plausibility/check_recording.h"

#include "plausibility/segment_rows.h"

namespace rig::plausibility {

std::vector<Finding> check_recording(const RecordingView& view) {
  const std::int32_t rows = view.recording.ndims() >= 1 ? view.recording.extent(0) : 0;
  // Each extent is read only after ndims shows it exists; five columns or zero rows leave just the
  // text check.
  const bool full = view.recording.ndims() == 2 && view.recording.extent(1) >= 6;
  detail::Findings out(view.fates.size());
  detail::check_text(view, out);
  if (full && rows > 0) {
    const std::vector<detail::SegmentRows> segments = detail::test_segments(view.fates, rows);
    // The angle first: a wrong angle explains what the displacement checks
    // would otherwise find in the same speed.
    detail::check_angles(view, segments, out);
    detail::check_rates(view, segments, out);
    detail::check_displacement(view, segments, out);
    detail::check_forces(view, segments, out);
  }
  return out.take();
}

std::int32_t finding_block(const Finding& finding, const std::vector<profiles::SegmentFate>& fates) {
  // Segments count from 1, so segment 3 reads fates[2]; zero, negative or too large numbers return
  // before indexing.
  if (finding.segment <= 0 || static_cast<std::size_t>(finding.segment) > fates.size()) return -1;
  const profiles::SegmentFate& f = fates[static_cast<std::size_t>(finding.segment) - 1];
  return f.outcome == profiles::SegmentOutcome::kept ? f.block : -1;
}

RecordingView view_of(const analysis::CycleProfileTable& table, const analysis::BlockQuantities& blocks,
                      const driver::TextTally* text) {
  // The view refers to table and blocks, which must outlive it.
  return {table.recording, table.segments, table.h, blocks, table.stroke, text};
}

std::vector<std::string> check_table(analysis::CycleProfileTable& table, const driver::TextTally& text) {
  analysis::BlockQuantities blocks;
  analysis::measure_blocks(table.h, table.stroke, table.processed_count, blocks);
  const std::vector<Finding> findings = check_recording(view_of(table, blocks, &text));
  // Must follow check_recording, which reads this array through the view.
  table.recording = array::DoubleArray(2);
  return report_lines(table.segments, findings);
}

}  // namespace rig::plausibility
