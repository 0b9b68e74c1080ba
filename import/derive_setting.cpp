#include "import/derive_setting.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "import/derive_stats.h"

namespace rig::import {
namespace {

// The turns of one speed agree on their rate to 2 % of the run's running
// mean: room for a motor's jitter and for a bottom dead centre found a
// little early or late, while a ramp between speeds changes the rate by
// more from turn to turn. The turns kept at a run's ends agree to 1 % with
// its median, so the last turn of a ramp does not join the speed.
constexpr double run_tolerance = 0.02;
constexpr double end_tolerance = 0.01;
// A turn whose travel is 5 % off the full one is a rig easing in or out.
constexpr double travel_tolerance = 0.05;
// Two turns make a speed (a slow one may show no more before its setting
// changes); a single turn of some period could be anything.
constexpr std::size_t fewest_turns = 2;
// A slow ramp passes through many rates, a few turns at each, each within
// the tolerances above. A run of fewer turns than this is taken for a piece
// of such a sweep when its rate drifts by more than 1 % from its first turn
// to its last (least squares), or when the turns just before and after it
// lie on either side of its rate, each within 4 %; a longer run is a speed.
constexpr std::size_t sure_speed_turns = 10;
constexpr double sweep_drift = 0.01;
constexpr double sweep_reach = 0.04;

// The drift of the rates of turns [from, to) over the run, least squares,
// as a share of `level`.
double drift(std::span<const Cycle> cycles, std::size_t from, std::size_t to, double level) {
  const double n = static_cast<double>(to - from);
  const double mid = 0.5 * (n - 1.0);
  double num = 0.0;
  double den = 0.0;
  for (std::size_t k = from; k < to; ++k) {
    const double x = static_cast<double>(k - from) - mid;
    num += x * cycles[k].rate();
    den += x * x;
  }
  return den > 0.0 ? num / den * (n - 1.0) / level : 0.0;
}

bool part_of_sweep(std::span<const Cycle> cycles, std::size_t from, std::size_t to, double level) {
  if (to - from >= sure_speed_turns) return false;
  if (std::fabs(drift(cycles, from, to, level)) > sweep_drift) return true;
  if (from == 0 || to == cycles.size()) return false;
  if (cycles[from - 1].end != cycles[from].first || cycles[to].first != cycles[to - 1].end) return false;
  const double before = cycles[from - 1].rate() - level;
  const double after = cycles[to].rate() - level;
  return before * after < 0.0 && std::fabs(before) <= sweep_reach * level && std::fabs(after) <= sweep_reach * level;
}

}  // namespace

double round_significant(double value, int digits) {
  if (!std::isfinite(value) || value == 0.0) return value;
  char text[64];
  const auto written =
      std::to_chars(text, text + sizeof text, value, std::chars_format::scientific, digits - 1);
  double rounded = value;
  std::from_chars(text, written.ptr, rounded, std::chars_format::scientific);
  return rounded;
}

SettingSummary setting_from_speeds(std::span<const PieceCycles> pieces, std::span<const double> travels,
                                   std::span<const double> rate, std::span<double> setting) {
  std::fill(setting.begin(), setting.end(), 0.0);
  SettingSummary summary;

  std::vector<double> scratch;
  // The upper quartile: where most turns are ramps of the travel (a
  // hydraulic rig easing in and out), the median would be one of them.
  const double typical_travel = known_quantile(travels, 0.75, scratch);

  std::vector<double> rates;
  std::size_t travel_index = 0;
  for (const PieceCycles& pc : pieces) {
    const std::span<const Cycle> cycles = pc.cycles;
    const auto steady_travel = [&](std::size_t k) {
      return std::fabs(travels[travel_index + k] - typical_travel) <= travel_tolerance * typical_travel;
    };
    // Closes the run of turns [from, to): trims its ends, then gives its
    // rows their setting when enough turns remain.
    const auto close_run = [&](std::size_t from, std::size_t to) {
      rates.clear();
      for (std::size_t k = from; k < to; ++k) rates.push_back(cycles[k].rate());
      const double median = known_median(rates, scratch);
      const auto off = [&](std::size_t k) {
        return !(std::fabs(cycles[k].rate() - median) <= end_tolerance * median);
      };
      while (from < to && off(from)) ++from;
      while (to > from && off(to - 1)) --to;
      if (to - from < fewest_turns || part_of_sweep(cycles, from, to, median)) return;
      const std::size_t first = pc.piece.first + cycles[from].first;
      const std::size_t end = pc.piece.first + cycles[to - 1].end;
      const double value = round_significant(1500.0 * known_median(rate.subspan(first, end - first), scratch), 4);
      if (!std::isfinite(value) || value == 0.0) return;
      std::fill(setting.begin() + static_cast<std::ptrdiff_t>(first), setting.begin() + static_cast<std::ptrdiff_t>(end),
                value);
      ++summary.speeds;
      summary.steady_cycles += to - from;
    };

    std::size_t from = 0;
    double sum = 0.0;
    for (std::size_t k = 0; k < cycles.size(); ++k) {
      const double r = cycles[k].rate();
      const bool steady = steady_travel(k) && std::isfinite(r) && r > 0.0;
      const double mean = k > from ? sum / static_cast<double>(k - from) : r;
      const bool follows = k == from || cycles[k].first == cycles[k - 1].end;  // no re-home between
      if (!steady || !follows || !(std::fabs(r - mean) <= run_tolerance * mean)) {
        close_run(from, k);
        from = steady ? k : k + 1;
        sum = steady ? r : 0.0;
        continue;
      }
      sum += r;
    }
    close_run(from, cycles.size());
    travel_index += cycles.size();
  }
  summary.other_cycles = travels.size() - summary.steady_cycles;
  return summary;
}

}  // namespace rig::import
