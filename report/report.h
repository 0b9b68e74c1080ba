// The HTML report of one or more recordings: the analysis of both programs,
// run in process through the same library code, and a self-contained page
// (inline CSS and SVG, no scripts, nothing fetched) that shows it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/block_quantities.h"
#include "array/num_array.h"
#include "profiles/segment_fate.h"

namespace rig::report {

struct Limits;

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
  // What stage A did with every segment, in recording order. Empty when
  // stage A did not say; then `segments` is counted by count_segments.
  std::vector<profiles::SegmentFate> fates;

  bool refused() const noexcept { return !refusal.empty(); }
  std::int32_t skipped() const noexcept { return segments - kept; }
};

// A recording whose input was refused with `message` (the programs' text; a
// trailing line end is dropped).
RecordingAnalysis refused_recording(std::string name, std::string_view message);

// Runs stage A once and, on its cycle-profile table, both programs' analyses
// (profile-analyser's 11-column result, block-analyser's ordered 13-column
// table), the shared per-block quantities and the segment fates.
RecordingAnalysis analyse_recording(std::string name, const array::DoubleArray& input);
// The same on an input the caller gives up: it becomes stage A's working
// recording, which spares a copy of it in fresh memory.
RecordingAnalysis analyse_recording(std::string name, array::DoubleArray&& input);

// Keeps of an analysed recording only what a run's outputs show, in storage
// of its exact size: without the page, the profile table goes (only the
// page's loops read it). A batch holds every recording until the end.
void keep_for_outputs(RecordingAnalysis& r, bool page);

// The numbers of one half (1 or 2) of one kept speed (block), as
// block-analyser's table holds them; NaN where the block has no such row.
struct SpeedHalf {
  double setting = 0.0;     // column 2, negative on the second half
  double peak_force = 0.0;  // column 3
  double work = 0.0;        // column 6
};
SpeedHalf speed_half(const RecordingAnalysis& r, std::size_t block, int half);

// Segments of constant setting as stage A cuts them: the recording without
// its first and last row, a new segment wherever column 2 changes by more
// than 0.001. Zero for fewer than three rows.
std::int32_t count_segments(const array::DoubleArray& input);

// A number in the table text of the programs' output files ("%6.4f" without
// the padding; "-nan(ind)", "inf" and so on for non-finite values), so every
// value in the report reads exactly as in the output files.
std::string table_number(double v);

// The whole page. With `limits`, every speed and recording is judged
// against them: the band on the peak-force plot, the verdict of every half
// in the speed tables, the missing speeds and the verdict of every recording.
std::string render_report(std::span<const RecordingAnalysis> recordings, std::string_view version,
                          const Limits* limits = nullptr);

// The summary table (RFC 4180 CSV, UTF-8, CR LF line ends): a header line,
// then per recording one row per half of every kept segment and one row per
// skipped segment, in recording order; a refused recording gets one row with
// its message. Numbers read as in block-analyser's output file. With
// `limits`, the band and the verdict of every half and of the recording
// follow in columns of their own, and every band that no speed of a
// recording matched gets a row of its own ("missing").
std::string render_summary(std::span<const RecordingAnalysis> recordings, const Limits* limits = nullptr);

// One CSV field as RFC 4180 writes it: in quotes, with inner quotes doubled,
// when it holds a comma, a quote or a line end; as is otherwise.
std::string csv_field(std::string_view text);

// `text` with every byte sequence that is not UTF-8 replaced by U+FFFD, so a
// file name of any bytes can go into a UTF-8 page or table.
std::string valid_utf8(std::string_view text);

}  // namespace rig::report
