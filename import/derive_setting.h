// The setting channel of a log that has none: the speeds the rig ran at,
// found as steady runs of turns of equal period.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "import/derive_rate.h"

namespace rig::import {

struct SettingSummary {
  std::size_t speeds = 0;          // steady runs found
  std::size_t steady_cycles = 0;   // turns in them
  std::size_t other_cycles = 0;    // turns left out: ramps, idle, odd turns
};

// Writes the setting of every row of the log. A steady run is a stretch of
// at least two consecutive turns of one piece (no re-home between), each
// within 2 % of the mean rate of the turns before it in the run and with a
// travel within 5 % of the upper quartile of all turns'
// travels; turns at either end more than 1 % from the run's median rate are
// then left out (the last of a ramp). A run of fewer than ten turns that
// drifts by more than 1 %, or whose neighbouring turns carry on through its
// rate within 4 % (a slow ramp), is no speed either. The rows of a steady
// run get 1500 times the median of their rate (the `rate` channel), rounded
// to four significant digits so every row of one speed has the same value;
// all other rows get 0, which the analysers skip, so ramps and idle
// stretches never form speeds of their own.
// `travels` are the turns' travels (turn_travels).
SettingSummary setting_from_speeds(std::span<const PieceCycles> pieces, std::span<const double> travels,
                                   std::span<const double> rate, std::span<double> setting);

// `value` rounded to `digits` significant decimal digits, as the double
// nearest to that decimal number (so it prints as written).
double round_significant(double value, int digits);

}  // namespace rig::import
