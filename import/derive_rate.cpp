#include "import/derive_rate.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "import/derive_angle.h"

namespace rig::import {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

bool rehome(double step) { return step < -largest_motion_step; }

// The rates of one stretch without a re-home: `rows` are its samples with a
// known time and angle, in order.
void stretch_rates(std::span<const double> time, std::span<const double> angle, std::span<const std::size_t> rows,
                   std::span<double> rate) {
  const std::size_t n = rows.size();
  if (n == 0) return;
  // The high-water mark of the angle: it only rises, so a turn back from any
  // sample is found by a pointer that only moves forward.
  std::vector<double> high(n);
  high[0] = angle[rows[0]];
  for (std::size_t k = 1; k < n; ++k) high[k] = std::max(high[k - 1], angle[rows[k]]);
  const auto time_at = [&](std::size_t k, double level) {  // high[k - 1] < level <= high[k]
    const double t0 = time[rows[k - 1]];
    return t0 + (time[rows[k]] - t0) * ((level - high[k - 1]) / (high[k] - high[k - 1]));
  };

  // The first turn's rate, for the rows within it.
  double first_turn = nan;
  std::size_t k1 = 1;
  while (k1 < n && high[k1] < high[0] + 360.0) ++k1;
  if (k1 < n) {
    first_turn = 1.0 / (time_at(k1, high[0] + 360.0) - time[rows[0]]);
  } else if (time[rows[n - 1]] > time[rows[0]]) {
    first_turn = (high[n - 1] - high[0]) / 360.0 / (time[rows[n - 1]] - time[rows[0]]);
  }

  std::size_t j = 1;  // the first sample whose high-water mark reaches the level a turn back
  for (std::size_t k = 0; k < n; ++k) {
    const double level = high[k] - 360.0;
    if (level <= high[0]) {
      rate[rows[k]] = first_turn;
      continue;
    }
    while (high[j] < level) ++j;
    rate[rows[k]] = 1.0 / (time[rows[k]] - time_at(j, level));
  }
}

// The first row from `first` on (row first - 1 has a known time and angle)
// that does more than move the angle on: a missing time or angle, a
// re-home, or an angle that reaches `next_turn`. Judged a few dozen rows at
// a time on vector registers.
std::size_t steady_rows_end(std::span<const double> time, std::span<const double> angle, std::size_t first,
                            double next_turn) {
  constexpr std::size_t chunk = 64;
  double stops[chunk];
  for (std::size_t from = first; from < angle.size(); from += chunk) {
    const std::size_t count = std::min(chunk, angle.size() - from);
    const double* t = time.data() + from;
    const double* a = angle.data() + (from - 1);  // a[k + 1] is row from + k
#pragma omp simd
    for (std::size_t k = 0; k < count; ++k) {
      const double known = t[k] == t[k] ? 0.0 : 1.0;
      const double below = a[k + 1] < next_turn ? known : 1.0;
      stops[k] = a[k + 1] - a[k] < -largest_motion_step ? 1.0 : below;
    }
    for (std::size_t k = 0; k < count; ++k) {
      if (stops[k] != 0.0) return from + k;
    }
  }
  return angle.size();
}

}  // namespace

std::vector<Cycle> find_cycles(std::span<const double> time, std::span<const double> angle) {
  std::vector<Cycle> cycles;
  double last_t = nan;
  double last_a = nan;
  double next_turn = nan;
  bool crossed = false;
  double crossed_at = 0.0;
  std::size_t crossed_row = 0;
  bool follows_known = false;  // row i - 1 had a known time and angle
  for (std::size_t i = 0; i < angle.size(); ++i) {
    if (follows_known) {
      // Most rows only move the angle on towards the next turn.
      const std::size_t end = steady_rows_end(time, angle, i, next_turn);
      if (end > i) {
        last_t = time[end - 1];
        last_a = angle[end - 1];
        i = end;
        if (i == angle.size()) break;
      }
    }
    const double a = angle[i];
    follows_known = !std::isnan(a) && !std::isnan(time[i]);
    if (!follows_known) continue;
    if (std::isnan(last_a) || rehome(a - last_a)) {
      crossed = false;
      next_turn = 360.0 * (std::floor(a / 360.0) + 1.0);
    } else {
      while (a >= next_turn) {
        const double at = last_t + (time[i] - last_t) * ((next_turn - last_a) / (a - last_a));
        if (crossed && at > crossed_at) cycles.push_back({crossed_row, i, crossed_at, at});
        crossed = true;
        crossed_at = at;
        crossed_row = i;
        next_turn += 360.0;
      }
    }
    last_t = time[i];
    last_a = a;
  }
  return cycles;
}

void rate_over_last_turn(std::span<const double> time, std::span<const double> angle, std::span<double> rate) {
  std::fill(rate.begin(), rate.end(), nan);
  std::vector<std::size_t> rows;
  for (std::size_t i = 0; i <= angle.size(); ++i) {
    const bool known = i < angle.size() && !std::isnan(angle[i]) && !std::isnan(time[i]);
    if (i == angle.size() || (known && !rows.empty() && rehome(angle[i] - angle[rows.back()]))) {
      stretch_rates(time, angle, rows, rate);
      rows.clear();
    }
    if (known) rows.push_back(i);
  }
}

}  // namespace rig::import
