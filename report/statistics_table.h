// The page's table of statistics across units: one row per speed group
// (unit_statistics.h) with the count, mean, standard deviation, extremes and
// median of the judged value, the units far out, and with limits the band
// and the capability indices.
#pragma once

#include <span>
#include <string>

#include "report/recording_analysis.h"
#include "report/unit_statistics.h"
#include "report/verdicts.h"

namespace rig::report {

// Far-out units named in a row of the table before the rest are counted.
inline constexpr std::size_t statistics_named_units = 5;

std::string statistics_table_html(std::span<const RecordingAnalysis> recordings, std::span<const SpeedGroup> groups,
                                  const Judging* judging);

// What the table's columns mean and what n they rest on.
std::string statistics_note(const Judging* judging);

}  // namespace rig::report
