// The plausibility warnings on the page: a banner at the top of a
// recording, the marks on a kept speed's row, and a recording's status in
// the overview. The findings never change a number; the page only says
// where they make one doubtful.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "report/recording_analysis.h"

namespace rig::report {

// The style rules of the banner, the marked rows and the invalid verdicts.
extern const std::string_view warning_style;

// Every finding of the recording with its place, name and text; nothing
// for a recording without findings.
std::string warning_banner(const RecordingAnalysis& r);

// The attributes of the table row of kept speed `block`: a class that marks
// it and a title naming its warnings with their texts; empty when it has none.
std::string speed_row_marks(const RecordingAnalysis& r, std::size_t block);

// What a person should know about an analysed recording at a glance: "ok",
// "no speed kept", "2 warnings: force-saturated in segments 2, 5", or both
// of the last two.
std::string recording_status(const RecordingAnalysis& r);

}  // namespace rig::report
