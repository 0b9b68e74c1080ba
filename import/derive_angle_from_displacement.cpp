#include "import/derive_angle_from_displacement.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "import/derive_stats.h"

namespace rig::import {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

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

}  // namespace

std::vector<double> bottom_dead_centres(std::span<const double> time, std::span<const double> displacement) {
  std::vector<double> bottoms;
  std::vector<double> scratch;
  const double lo = known_quantile(displacement, 0.01, scratch);
  const double hi = known_quantile(displacement, 0.99, scratch);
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

std::size_t angle_from_displacement(std::span<const double> time, std::span<const double> displacement,
                                    std::span<double> angle) {
  std::fill(angle.begin(), angle.end(), nan);
  const std::vector<double> bottoms = bottom_dead_centres(time, displacement);
  const std::size_t turns = bottoms.size() < 2 ? 0 : bottoms.size() - 1;
  if (turns == 0) return bottoms.size();
  const auto duration = [&](std::size_t k) { return bottoms[k + 1] - bottoms[k]; };
  // A turn longer than the turns either side of it together held a stop.
  const auto stopped = [&](std::size_t k) {
    const double before = k > 0 ? duration(k - 1) : 0.0;
    const double after = k + 1 < turns ? duration(k + 1) : 0.0;
    return (k > 0 || k + 1 < turns) && duration(k) > (k > 0 && k + 1 < turns ? before + after : 2.0 * (before + after));
  };
  std::size_t k = 0;  // the turn [bottoms[k], bottoms[k + 1]) that carries the row
  bool k_stopped = stopped(0);
  for (std::size_t i = 0; i < time.size(); ++i) {
    const double t = time[i];
    if (std::isnan(t)) continue;
    while (k + 1 < turns && t >= bottoms[k + 1]) k_stopped = stopped(++k);
    const double whole = 360.0 * static_cast<double>(k);
    const double turn = (t - bottoms[k]) / duration(k);
    if (turn < -1.0 || turn >= 2.0) continue;  // more than a turn before the first bottom or after the last
    if (!k_stopped || turn < 0.0 || turn >= 1.0) {
      angle[i] = whole + 360.0 * turn;
      continue;
    }
    // Within a turn that held a stop: on at the rate of the turn before for
    // at most its length, back from the next bottom at the rate of the turn
    // after for at most its length; unknown in between.
    if (k > 0 && t - bottoms[k] < duration(k - 1)) {
      angle[i] = whole + 360.0 * ((t - bottoms[k]) / duration(k - 1));
    } else if (k + 1 < turns && bottoms[k + 1] - t < duration(k + 1)) {
      angle[i] = whole + 360.0 - 360.0 * ((bottoms[k + 1] - t) / duration(k + 1));
    }
  }
  return bottoms.size();
}

}  // namespace rig::import
