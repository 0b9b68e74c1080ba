// The whole page: a self-contained HTML document (inline CSS and SVG, no
// scripts, nothing fetched) with the overview of all recordings and a
// section per recording.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "report/limits.h"
#include "report/recording_analysis.h"
#include "report/units.h"

namespace rig::report {

// The whole page, its units named as `units` says. With `limits`, every
// speed and recording is judged against them: the bands on the plots, the verdict of every half
// in the speed tables, the missing speeds and the verdict of every recording.
std::string render_report(std::span<const RecordingAnalysis> recordings, std::string_view version,
                          const Limits* limits = nullptr, const Units& units = {});

}  // namespace rig::report
