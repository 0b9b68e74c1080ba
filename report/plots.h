// The SVG plots of the page, drawn with svg_plot: the loops of one
// recording against displacement and against velocity, and the overlay of
// every recording's peak force against setting.
#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "report/recording_analysis.h"
#include "report/verdicts.h"

namespace rig::report {

// The loops of every speed of recording number `index` (0-based; it names
// the plot's id) against displacement.
std::string force_displacement_plot(const RecordingAnalysis& r, std::size_t index);
// The same against velocity, with the characteristic curve over them.
std::string force_velocity_plot(const RecordingAnalysis& r, std::size_t index);
// Peak force against setting of every recording that kept a speed; with
// `judging`, the bands as bars and the failing halves marked.
std::string overview_plot(std::span<const RecordingAnalysis> recordings, const Judging* judging);

}  // namespace rig::report
