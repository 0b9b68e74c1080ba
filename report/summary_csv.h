// The summary table of a run: one CSV line per half of every kept segment,
// per skipped segment and per refused recording.
#pragma once

#include <span>
#include <string>

#include "report/limits.h"
#include "report/recording_analysis.h"

namespace rig::report {

// The summary table (RFC 4180 CSV, UTF-8, CR LF line ends): a header line,
// then per recording one row per half of every kept segment and one row per
// skipped segment, in recording order; a refused recording gets one row with
// its message. Numbers read as in block-analyser's output file. With
// `limits`, the band and the verdict of every half and of the recording
// follow in columns of their own, and every band that no speed of a
// recording matched gets a row of its own ("missing"). The last column names
// the plausibility warnings that bear on a row (the recording's and its
// segment's), separated by ";".
std::string render_summary(std::span<const RecordingAnalysis> recordings, const Limits* limits = nullptr);

}  // namespace rig::report
