// The SVG plots of the page, drawn with svg_plot: the loops of one
// recording against displacement and against velocity, and the overlay of
// every recording's peak force against setting.
#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "report/limits.h"
#include "report/recording_analysis.h"
#include "report/unit_statistics.h"
#include "report/units.h"
#include "report/verdicts.h"

namespace rig::report {

// The loops of every speed of recording number `index` (0-based; it names
// the plot's id) against displacement.
std::string force_displacement_plot(const RecordingAnalysis& r, std::size_t index, const Units& units);
// The same against velocity, with the characteristic curve and the force at
// every peak velocity over them; with limits, their bands at the speeds and
// a reference unit's points and curve.
std::string force_velocity_plot(const RecordingAnalysis& r, std::size_t index, const Units& units,
                                const Limits* limits);
// A small plot of the temperature of every kept speed, in speed order.
std::string temperature_plot(const RecordingAnalysis& r, std::size_t index, const Units& units);
// Up to this many recordings with a kept speed the overlay draws each one;
// beyond, the median and envelope of the speed groups, and by name the units
// that fail or lie far out, at most overlay_named_units of them: the plot
// keeps its size for any number of recordings.
inline constexpr std::size_t overlay_every_unit = 8;
inline constexpr std::size_t overlay_named_units = 12;

// The judged force (at peak velocity) against speed of every recording that
// kept a speed, or of the speed groups of many; with `judging`, the bands as
// bars (and a reference unit's points), and the judged value of the failing
// halves marked.
std::string overview_plot(std::span<const RecordingAnalysis> recordings, std::span<const SpeedGroup> groups,
                          const Judging* judging, const Units& units);

}  // namespace rig::report
