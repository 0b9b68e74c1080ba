// The HTML tables of the page: a recording's summary, its speeds with the
// quantities of both halves, its verdicts, its segments, and the index of
// all recordings.
#pragma once

#include <span>
#include <string>

#include "report/limits.h"
#include "report/recording_analysis.h"
#include "report/units.h"
#include "report/verdicts.h"

namespace rig::report {

// Input file, counts, stroke, baseline and friction; with a verdict, the
// recording's.
std::string summary_table(const RecordingAnalysis& r, const RecordingJudgement* verdict, const Units& units);

// One row per kept speed: the speed, the quantities of both halves
// (half_quantities), the hysteresis and, where the rig has one, the
// temperature. With limits and a verdict, the judged quantity's cell takes
// the colour of its check.
std::string block_table_html(const RecordingAnalysis& r, const Limits* limits, const RecordingJudgement* verdict,
                             const Units& units);

// True when some kept speed has a temperature.
bool has_temperature(const RecordingAnalysis& r);

// The verdict of every half of every kept speed, then the bands that no kept
// speed matched: one row each, with the band and the excess.
std::string verdict_table_html(const RecordingAnalysis& r, const Limits& limits, const RecordingJudgement& verdict,
                               const Units& units);

// Every segment of the recording: what stage A did with it, and what was
// missing in the part it used.
std::string segment_table_html(const RecordingAnalysis& r);

// One line per recording with a link to its section: where a long batch
// is read first.
std::string recording_index_html(std::span<const RecordingAnalysis> recordings, const Judging* judging);

}  // namespace rig::report
