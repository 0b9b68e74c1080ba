#include "import/derive_rate.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "import/derive_angle.h"

namespace rig::import {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

bool rehome(double step) { return step < -largest_motion_step; }

// A sample with a known time and angle, and the high-water mark of the
// angle of its stretch up to it. The mark only rises, so a turn back from
// any sample is found by a cursor that only moves forward.
struct Mark {
  std::size_t row;
  double high;
};

// The rows of one piece with a known time and angle, one after the other.
class KnownRows {
 public:
  KnownRows(std::span<const double> time, std::span<const double> angle) : time_(time), angle_(angle) {}
  // The first such row from `row` on; the piece's size when there is none.
  [[nodiscard]] std::size_t from(std::size_t row) const {
    while (row < angle_.size() && (std::isnan(angle_[row]) || std::isnan(time_[row]))) ++row;
    return row;
  }
  [[nodiscard]] std::size_t end() const { return angle_.size(); }
  // The known row after `mark` within its stretch, with its mark; false at a
  // re-home or at the piece's end.
  bool next(const Mark& mark, Mark& after) const {
    const std::size_t row = from(mark.row + 1);
    if (row == end() || rehome(angle_[row] - angle_[mark.row])) return false;
    after = {row, std::max(mark.high, angle_[row])};
    return true;
  }
  // The time at which the mark reached `level`: mark.high < level <= after.high.
  [[nodiscard]] double time_at(const Mark& mark, const Mark& after, double level) const {
    const double t0 = time_[mark.row];
    return t0 + (time_[after.row] - t0) * ((level - mark.high) / (after.high - mark.high));
  }

 private:
  std::span<const double> time_;
  std::span<const double> angle_;
};

// The rate of the first turn of the stretch that starts at `start`, for the
// rows within it: one turn over the time the mark took to rise by a turn;
// a stretch without a complete turn, its mean rate.
double first_turn_rate(const KnownRows& known, std::span<const double> time, const Mark& start) {
  const double turn = start.high + 360.0;
  Mark mark = start;
  Mark after;
  while (known.next(mark, after)) {
    if (!(after.high < turn)) return 1.0 / (known.time_at(mark, after, turn) - time[start.row]);
    mark = after;
  }
  if (time[mark.row] > time[start.row]) return (mark.high - start.high) / 360.0 / (time[mark.row] - time[start.row]);
  return nan;
}

// Gives the rows of the stretch that starts at `start` (a known row) their
// rate, and those without a known time or angle NaN; returns the row after
// the stretch.
std::size_t stretch_rates(const KnownRows& known, std::span<const double> time, const Mark& start,
                          std::span<double> rate) {
  const double first_turn = first_turn_rate(known, time, start);
  // The lead walks every row; the trail is the first sample whose mark
  // reaches the level a turn below the lead's, `before` the sample ahead of it.
  Mark lead = start;
  Mark before = start;
  Mark trail = start;
  bool trailing = false;
  for (;;) {
    const double level = lead.high - 360.0;
    if (level <= start.high) {
      rate[lead.row] = first_turn;
    } else {
      if (!trailing) {
        known.next(before, trail);  // there is one: the lead is past it
        trailing = true;
      }
      while (trail.high < level) {
        before = trail;
        known.next(before, trail);
      }
      rate[lead.row] = 1.0 / (time[lead.row] - known.time_at(before, trail, level));
    }
    Mark after;
    const bool goes_on = known.next(lead, after);
    const std::size_t stop = goes_on ? after.row : known.from(lead.row + 1);
    std::fill(rate.begin() + static_cast<std::ptrdiff_t>(lead.row + 1), rate.begin() + static_cast<std::ptrdiff_t>(stop),
              nan);
    if (!goes_on) return stop;
    lead = after;
  }
}

// Whether the turns the angle passes on its way to `angle` can be counted
// one by one: a wild value (an angle of 1e300, or one so large that a turn
// is below its resolution) is taken as a re-home instead of millions of turns.
constexpr double most_turns_in_a_step = 1e5;
bool countable(double angle, double next_turn) {
  return angle - next_turn < 360.0 * most_turns_in_a_step && next_turn + 360.0 > next_turn;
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
    if (std::isnan(last_a) || rehome(a - last_a) || !countable(a, next_turn)) {
      crossed = false;
      next_turn = 360.0 * (std::floor(a / 360.0) + 1.0);
    } else {
      while (a >= next_turn) {
        const double at = last_t + (time[i] - last_t) * ((next_turn - last_a) / (a - last_a));
        if (crossed && at > crossed_at) cycles.push_back({crossed_row, i, crossed_at, at});
        crossed = true;
        crossed_at = at;
        crossed_row = i;
        const double after = next_turn + 360.0;
        if (!(after > next_turn)) break;  // past a turn's resolution: the next row starts afresh
        next_turn = after;
      }
    }
    last_t = time[i];
    last_a = a;
  }
  return cycles;
}

void rate_over_last_turn(std::span<const double> time, std::span<const double> angle, std::span<double> rate) {
  const KnownRows known(time, angle);
  std::size_t row = known.from(0);
  std::fill(rate.begin(), rate.begin() + static_cast<std::ptrdiff_t>(row), nan);
  while (row < known.end()) row = stretch_rates(known, time, {row, angle[row]}, rate);
}

}  // namespace rig::import
