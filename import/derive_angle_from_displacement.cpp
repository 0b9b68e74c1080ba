#include "import/derive_angle_from_displacement.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "import/derive_blocks.h"
#include "import/derive_stats.h"

namespace rig::import {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// How much longer than the shorter of its neighbours a turn must last to be
// taken as one in which the speed changed (or the crank stopped), rather
// than a steady turn with some jitter.
constexpr double speed_change = 1.1;
// Samples this close to either end of the stroke (as a share of it) lie in
// the dwell at a dead centre, where the position says little about the angle.
constexpr double dwell = 0.02;

// The slider's lift above bottom dead centre as a share of the stroke, for
// the crank angles 0 to 180 degrees, and its inverse: with a rod of 190 (the
// rig's) and the crank radius half the stroke.
class CrankPosition {
 public:
  explicit CrankPosition(double stroke) {
    const double r = std::isfinite(stroke) && stroke > 0.0 ? std::min(0.5 * stroke, 0.9 * rod) : 0.0;
    for (std::size_t i = 0; i <= steps; ++i) {
      const double theta = pi * static_cast<double>(i) / static_cast<double>(steps);
      const double s = r * std::sin(theta);
      // r (1 - cos) less the rod's fall l - sqrt(l^2 - (r sin)^2), over 2 r;
      // the limit of a very short crank is the plain cosine.
      lift_[i] = r > 0.0 ? (r * (1.0 - std::cos(theta)) - (rod - std::sqrt(rod * rod - s * s))) / (2.0 * r)
                         : 0.5 * (1.0 - std::cos(theta));
    }
  }
  // The angle in degrees, 0 to 180, at which the lift is u (0 to 1).
  [[nodiscard]] double angle_at(double u) const {
    const auto above = std::upper_bound(lift_.begin(), lift_.end(), u);
    if (above == lift_.begin()) return 0.0;
    if (above == lift_.end()) return 180.0;
    const auto i = static_cast<std::size_t>(above - lift_.begin()) - 1;
    const double share = (u - lift_[i]) / (lift_[i + 1] - lift_[i]);
    return 180.0 * (static_cast<double>(i) + share) / static_cast<double>(steps);
  }

 private:
  static constexpr double rod = 190.0;
  static constexpr double pi = 3.141592653589793;
  static constexpr std::size_t steps = 2048;
  std::array<double, steps + 1> lift_{};
};

struct Turn {
  std::size_t first;  // rows [first, end), with times from start to stop
  std::size_t end;
  double start;
  double stop;
};

// The angles of one turn from the displacement: 180 degrees at its top
// sample, and between the dwells the angle at which the crank puts the
// slider where it was (rising before the top, falling after). Samples in a
// dwell, or without a known displacement, are placed linearly in time
// between the nearest placed samples, the bottom dead centres (0 and 360)
// and the top.
void follow_position(std::span<const double> time, std::span<const double> x, const CrankPosition& crank,
                     const Turn& turn, double base, std::span<double> angle) {
  double lo = INFINITY;
  double hi = -INFINITY;
  std::size_t top = turn.end;
  for (std::size_t j = turn.first; j < turn.end; ++j) {
    if (std::isnan(x[j]) || std::isnan(time[j])) continue;
    lo = std::fmin(lo, x[j]);
    if (x[j] > hi) {
      hi = x[j];
      top = j;
    }
  }
  if (!(hi > lo)) return;  // keeps the angles linear in time
  struct Point {
    double t;
    double a;
  };
  std::vector<Point> placed{{turn.start, base}};
  std::vector<char> in_dwell(turn.end - turn.first, 1);
  for (std::size_t j = turn.first; j < turn.end; ++j) {
    if (std::isnan(time[j])) continue;
    if (j == top) {
      angle[j] = base + 180.0;
    } else {
      const double u = (x[j] - lo) / (hi - lo);
      if (!(u >= dwell && u <= 1.0 - dwell)) continue;  // NaN too
      const double theta = crank.angle_at(u);
      angle[j] = base + (j < top ? theta : 360.0 - theta);
    }
    in_dwell[j - turn.first] = 0;
    placed.push_back({time[j], angle[j]});
  }
  placed.push_back({turn.stop, base + 360.0});
  std::size_t p = 0;
  for (std::size_t j = turn.first; j < turn.end; ++j) {
    if (in_dwell[j - turn.first] == 0 || std::isnan(time[j])) continue;
    while (p + 2 < placed.size() && placed[p + 1].t <= time[j]) ++p;
    const Point& a = placed[p];
    const Point& b = placed[p + 1];
    angle[j] = b.t > a.t ? a.a + (b.a - a.a) * ((time[j] - a.t) / (b.t - a.t)) : a.a;
  }
}

// The time of the bottom of the dip whose smallest sample is `lowest`; the
// dip spans rows [first, end).
double dip_bottom(std::span<const double> t, std::span<const double> x, std::size_t first, std::size_t end,
                  std::size_t lowest, double near) {
  const double limit = x[lowest] + near;
  std::size_t lo = lowest;
  while (lo > first && (std::isnan(x[lo - 1]) || x[lo - 1] <= limit)) --lo;
  std::size_t hi = lowest + 1;
  while (hi < end && (std::isnan(x[hi]) || x[hi] <= limit)) ++hi;
  if (hi - lo < 3) {  // a sharp dip: the smallest sample and its neighbours
    lo = std::min(lo, lowest > first ? lowest - 1 : first);
    hi = std::max(hi, std::min(lowest + 2, end));
  }
  // Least squares y = c0 + c1 u + c2 u^2 in u = t - t[lowest], by the
  // normal equations (the offsets are small, the system well scaled).
  double s[5] = {0, 0, 0, 0, 0};
  double r[3] = {0, 0, 0};
  double u_lo = 0.0;
  double u_hi = 0.0;
  for (std::size_t i = lo; i < hi; ++i) {
    if (std::isnan(x[i]) || std::isnan(t[i])) continue;
    const double u = t[i] - t[lowest];
    const double y = x[i] - x[lowest];
    const double u2 = u * u;
    s[0] += 1.0;
    s[1] += u;
    s[2] += u2;
    s[3] += u2 * u;
    s[4] += u2 * u2;
    r[0] += y;
    r[1] += u * y;
    r[2] += u2 * y;
    u_lo = std::min(u_lo, u);
    u_hi = std::max(u_hi, u);
  }
  const auto det3 = [](double a, double b, double c, double d, double e, double f, double g, double h, double i) {
    return a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
  };
  const double det = det3(s[0], s[1], s[2], s[1], s[2], s[3], s[2], s[3], s[4]);
  if (s[0] < 3.0 || !(std::fabs(det) > 0.0)) return t[lowest];
  const double c1 = det3(s[0], r[0], s[2], s[1], r[1], s[3], s[2], r[2], s[4]) / det;
  const double c2 = det3(s[0], s[1], r[0], s[1], s[2], r[1], s[2], s[3], r[2]) / det;
  if (!(c2 > 0.0)) return t[lowest];
  const double vertex = -c1 / (2.0 * c2);
  if (!std::isfinite(vertex)) return t[lowest];
  return t[lowest] + std::clamp(vertex, u_lo, u_hi);
}

// The 1 % and 99 % quantiles of the displacement: its range, which a few
// wild samples do not set.
struct Range {
  double lo;
  double hi;
};

Range displacement_range(std::span<const double> displacement) {
  std::vector<double> scratch;
  const double lo = known_quantile(displacement, 0.01, scratch);
  const double hi = known_quantile(displacement, 0.99, scratch);
  return {lo, hi};
}

std::vector<double> find_bottoms(std::span<const double> time, std::span<const double> displacement, Range range) {
  std::vector<double> bottoms;
  const double lo = range.lo;
  const double hi = range.hi;
  if (!(hi > lo)) return bottoms;
  const double middle = 0.5 * (lo + hi);
  const double band = 0.25 * (hi - lo);
  const double near = 0.1 * (hi - lo);

  bool was_high = false;
  bool in_dip = false;
  std::size_t after_high = 0;  // the first row after the last high sample
  std::size_t lowest = 0;
  for (std::size_t i = 0; i < displacement.size(); ++i) {
    const double x = displacement[i];
    if (std::isnan(x) || std::isnan(time[i])) continue;
    if (x > middle + band) {
      if (in_dip) {
        const double bottom = dip_bottom(time, displacement, after_high, i, lowest, near);
        if (bottoms.empty() || bottom > bottoms.back()) bottoms.push_back(bottom);  // a stopped clock adds none
      }
      in_dip = false;
      was_high = true;
      after_high = i + 1;
      continue;
    }
    if (!in_dip && was_high && x < middle - band) {
      in_dip = true;
      lowest = i;
    }
    if (in_dip && x < displacement[lowest]) lowest = i;
  }
  return bottoms;
}

// The angle of every row of rows [first, end), linear in time between the
// bottom dead centres (turns + 1 of them); NaN where none is made. `latest`
// is the latest known time before the rows: the turn of a row is the last
// that began by the latest time so far.
void angle_between_bottoms(std::span<const double> time, std::span<const double> bottoms, std::size_t turns,
                           std::size_t first, std::size_t end, double latest, std::span<double> angle) {
  const auto duration = [&](std::size_t k) { return bottoms[k + 1] - bottoms[k]; };
  std::size_t k = 0;  // the turn [bottoms[k], bottoms[k + 1]) that carries the row
  while (k + 1 < turns && latest >= bottoms[k + 1]) ++k;
  for (std::size_t i = first; i < end; ++i) {
    const double t = time[i];
    angle[i] = nan;
    if (std::isnan(t)) continue;
    while (k + 1 < turns && t >= bottoms[k + 1]) ++k;
    const double turn = (t - bottoms[k]) / duration(k);
    // No more than a turn before the first bottom or after the last.
    if (turn >= -1.0 && turn < 2.0) angle[i] = 360.0 * static_cast<double>(k) + 360.0 * turn;
  }
}

}  // namespace

std::vector<double> bottom_dead_centres(std::span<const double> time, std::span<const double> displacement) {
  return find_bottoms(time, displacement, displacement_range(displacement));
}

std::size_t angle_from_displacement(std::span<const double> time, std::span<const double> displacement,
                                    double stroke, std::span<double> angle) {
  const Range range = displacement_range(displacement);
  const std::vector<double> bottoms = find_bottoms(time, displacement, range);
  const std::size_t turns = bottoms.size() < 2 ? 0 : bottoms.size() - 1;
  if (turns == 0) {
    std::fill(angle.begin(), angle.end(), nan);
    return bottoms.size();
  }
  const auto duration = [&](std::size_t k) { return bottoms[k + 1] - bottoms[k]; };

  // In blocks on the thread team, each starting from the latest known time
  // before it.
  const std::vector<Piece> blocks = row_blocks(0, time.size());
  std::vector<double> latest_in(blocks.size(), -INFINITY);
  for_each_item(blocks.size(), [&](std::size_t b) {
    double latest = -INFINITY;
    for (const double t : time.subspan(blocks[b].first, blocks[b].rows())) latest = t > latest ? t : latest;
    latest_in[b] = latest;
  });
  std::vector<double> latest_before(blocks.size(), -INFINITY);
  for (std::size_t b = 1; b < blocks.size(); ++b) {
    latest_before[b] = std::max(latest_before[b - 1], latest_in[b - 1]);
  }
  for_each_item(blocks.size(), [&](std::size_t b) {
    angle_between_bottoms(time, bottoms, turns, blocks[b].first, blocks[b].end, latest_before[b], angle);
  });

  // Turns of a speed change follow the displacement instead: their rows
  // first, then the turns (each writes only its own rows) on the thread team.
  const CrankPosition crank(std::isnan(stroke) ? range.hi - range.lo : stroke);
  std::vector<Turn> changes;
  std::vector<double> bases;
  std::size_t first = 0;
  for (std::size_t k = 0; k < turns; ++k) {
    const double shorter =
        std::min(k > 0 ? duration(k - 1) : INFINITY, k + 1 < turns ? duration(k + 1) : INFINITY);
    if (!(duration(k) > speed_change * shorter)) continue;
    while (first < time.size() && !(time[first] >= bottoms[k])) ++first;  // NaN times are no turn's
    std::size_t end = first;
    while (end < time.size() && (std::isnan(time[end]) || time[end] < bottoms[k + 1])) ++end;
    changes.push_back({first, end, bottoms[k], bottoms[k + 1]});
    bases.push_back(360.0 * static_cast<double>(k));
    first = end;
  }
  for_each_item(changes.size(), [&](std::size_t c) {
    follow_position(time, displacement, crank, changes[c], bases[c], angle);
  });
  return bottoms.size();
}

}  // namespace rig::import
