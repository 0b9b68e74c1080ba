// force-saturated, loop-reversed and force-zero-drift: the force channel at
// its limits, the sense of the force-displacement loop, and the force at
// rest between the speeds.
#include <algorithm>
#include <cmath>
#include <string>

#include "plausibility/segment_rows.h"
#include "profiles/cycle_profiles.h"

namespace rig::plausibility::detail {

namespace {

// A clipping channel holds its extreme value on every sample beyond it: a
// share of this size of a speed's samples at exactly the recording's
// extreme is clipping (a noisy continuous force hits its extreme once; a
// coarsely quantised one a few times a run).
constexpr double clipped_share = 0.01;
constexpr std::int64_t min_clipped = 5;
// A damper dissipates: the loop's energy per cycle (work of the first half
// minus that of the second, whose profile is negated) is positive. Springs
// and gas add as much to one half as they take from the other; below this
// negative share of the two halves' magnitudes the loop runs backwards.
constexpr double reversed_energy_share = 0.1;
// The corrected force at both velocity peaks opposes its velocity only when
// a sign is reversed; forces below this share of the recording's largest
// peak force are too small to have a trustworthy sign.
constexpr double significant_peak_share = 0.02;
// The baseline of the first speed is taken off every speed: a shift of the
// force at rest by more than this share of a speed's smaller peak force
// moves its forces by more than that.
constexpr double drift_share = 0.03;
// The rests lie at different displacements and are compared after taking
// the stiffness times the displacement off; on clean simulated recordings
// the stiffness found from the profiles is off by up to about 4 % of
// (largest peak force / stroke) plus 15 % of itself (rarely a little
// more), so about twice that per unit of displacement between two rests is
// allowed on top. A stiffness whose force over the stroke exceeds the
// largest peak force is no measurement: then the check says nothing.
constexpr double stiffness_error_of_peak = 0.08;
constexpr double stiffness_error_of_itself = 0.35;
// Rows whose rate is within this share of the recording's fastest settled
// rate, and whose angle has not moved since the row before, are at rest.
constexpr double rest_rate_share = 0.02;
constexpr std::int32_t min_rest_rows = 10;
constexpr std::int32_t min_rows = 20;
constexpr std::size_t max_sample = 4096;

// Index of the kept block of a segment, or -1.
std::int32_t block_of(const SegmentRows& seg, const analysis::BlockQuantities& q) {
  const std::int32_t j = seg.fate->block;
  return seg.fate->outcome == profiles::SegmentOutcome::kept && j >= 0 && j < q.m ? j : -1;
}

// One speed's force extremes: the highest and lowest known value of its
// active range and how many samples sit exactly there.
struct Extremes {
  double top = -INFINITY, bottom = INFINITY;
  std::int64_t at_top = 0, at_bottom = 0, known = 0;
};

Extremes extremes(std::span<const double> force) {
  Extremes e;
  for (const double f : force) {
    if (std::isnan(f)) continue;
    ++e.known;
    if (f > e.top) {
      e.top = f;
      e.at_top = 0;
    }
    if (f < e.bottom) {
      e.bottom = f;
      e.at_bottom = 0;
    }
    e.at_top += f == e.top ? 1 : 0;
    e.at_bottom += f == e.bottom ? 1 : 0;
  }
  return e;
}

void check_saturation(const RecordingView& view, std::span<const SegmentRows> segments, Findings& out) {
  std::vector<Extremes> speed(segments.size());
  const auto count = static_cast<std::ptrdiff_t>(segments.size());
#pragma omp parallel for schedule(dynamic, 1) if (count > 1)
  for (std::ptrdiff_t k = 0; k < count; ++k) {
    const SegmentRows& seg = segments[static_cast<std::size_t>(k)];
    speed[static_cast<std::size_t>(k)] = extremes(column_rows(view.recording, force_col, seg.a0, seg.a1));
  }
  // The recording's extremes, over every speed's active range.
  double top = -INFINITY;
  double bottom = INFINITY;
  for (const Extremes& e : speed) {
    top = std::max(top, e.top);
    bottom = std::min(bottom, e.bottom);
  }
  if (!(top > bottom) || !std::isfinite(top - bottom)) return;
  for (std::size_t k = 0; k < segments.size(); ++k) {
    const SegmentRows& seg = segments[k];
    const Extremes& e = speed[k];
    if (seg.active_rows() < min_rows) continue;
    const auto clipped = [&](std::int64_t n) {
      return n >= min_clipped && static_cast<double>(n) >= clipped_share * static_cast<double>(e.known);
    };
    const bool hi = e.top == top && clipped(e.at_top);
    const bool lo = e.bottom == bottom && clipped(e.at_bottom);
    if (!hi && !lo) continue;
    const std::int64_t n = (hi ? e.at_top : 0) + (lo ? e.at_bottom : 0);
    std::string values = hi && lo ? number_text(bottom, 6) + " and " + number_text(top, 6)
                                  : number_text(hi ? top : bottom, 6);
    out.add(segment_finding(seg, check::force_saturated,
                            std::to_string(n) + " of " + std::to_string(e.known) +
                                " force samples in the active range sit exactly at " + values +
                                ", the channel's extreme: the load cell or its amplifier clips? the peak forces "
                                "and works of the speed are too small",
                            true));
  }
}

void check_loops(const RecordingView& view, std::span<const SegmentRows> segments, Findings& out) {
  const analysis::BlockQuantities& q = view.blocks;
  double largest = 0.0;
  for (std::int32_t j = 0; j < q.m; ++j) {
    const auto k = static_cast<std::size_t>(j);
    for (const double p : {q.peak_profile_1[k], q.peak_profile_2[k]}) {
      if (std::isfinite(p)) largest = std::max(largest, std::fabs(p));
    }
  }
  for (const SegmentRows& seg : segments) {
    const std::int32_t j = block_of(seg, q);
    if (j < 0) continue;
    const auto k = static_cast<std::size_t>(j);
    const double w1 = q.work_1[k];
    const double w2 = q.work_2[k];
    const double energy = w1 - w2;
    const bool backwards = energy < -reversed_energy_share * (std::fabs(w1) + std::fabs(w2));
    const double p1 = q.peak_profile_1[k], v1 = q.peak_velocity_1[k];
    const double p2 = q.peak_profile_2[k], v2 = q.peak_velocity_2[k];
    const bool opposed = p1 * v1 < 0.0 && p2 * v2 < 0.0 &&
                         std::min(std::fabs(p1), std::fabs(p2)) > significant_peak_share * largest;
    if (!backwards && !opposed) continue;
    std::string text = "the force-displacement loop runs the wrong way: ";
    if (backwards) {
      text += "the energy per cycle is " + number_text(energy) + " (generated, not dissipated)";
    }
    if (opposed) {
      text += std::string(backwards ? "; " : "") + "the corrected force at the velocity peaks opposes the velocity (" +
              number_text(p1) + " at " + number_text(v1) + ", " + number_text(p2) + " at " + number_text(v2) + ")";
    }
    text += ": a reversed sign (load cell, displacement sensor or rate)? rebound and compression are swapped";
    out.add(segment_finding(seg, check::loop_reversed, std::move(text), true));
  }
}

// The force per unit of displacement (a spring's stiffness) from the
// blocks' profiles: within the first half of a block the velocity rises to
// its peak and falls back, so every velocity before the peak recurs after
// it at another displacement; there the damper law gives the same force and
// the difference of the forces is the stiffness times that of the
// displacements. Least squares over every such pair of every block. On
// clean recordings it comes within stiffness_error of the simulated spring.
double stiffness(const RecordingView& view) {
  const analysis::BlockQuantities& q = view.blocks;
  const auto v = view.table.column(profiles::velocity);
  const auto x = view.table.column(profiles::displacement);
  const auto f = view.table.column(profiles::profile_median);
  double sxy = 0.0, sxx = 0.0;
  const auto half = static_cast<std::int64_t>(q.half_length);
  for (std::int32_t j = 0; j < q.m; ++j) {
    const auto first = static_cast<std::int64_t>(q.block_bounds[static_cast<std::size_t>(j)]) - 1;
    if (first < 0 || half < 4 || first + half > static_cast<std::int64_t>(v.size())) continue;
    const auto r = [&](std::int64_t i) { return static_cast<std::size_t>(first + i); };
    std::int64_t peak = 0;
    for (std::int64_t i = 1; i < half; ++i) {
      if (std::fabs(v[r(i)]) > std::fabs(v[r(peak)])) peak = i;
    }
    std::int64_t after = half - 1;  // walks down from the end of the half
    for (std::int64_t i = 0; i < peak; ++i) {
      const double target = std::fabs(v[r(i)]);
      while (after > peak && std::fabs(v[r(after - 1)]) <= target) --after;
      if (after <= peak || after >= half) continue;
      // The falling side passes target between rows after - 1 and after.
      const double va = std::fabs(v[r(after - 1)]);
      const double vb = std::fabs(v[r(after)]);
      if (!(va > vb)) continue;
      const double w = (va - target) / (va - vb);
      const double dy = f[r(after - 1)] + (f[r(after)] - f[r(after - 1)]) * w - f[r(i)];
      const double dx = x[r(after - 1)] + (x[r(after)] - x[r(after - 1)]) * w - x[r(i)];
      if (!std::isfinite(dy) || !std::isfinite(dx)) continue;
      sxy += dy * dx;
      sxx += dx * dx;
    }
  }
  return sxx > 0.0 ? sxy / sxx : 0.0;
}

// The force at rest of an idle segment, corrected to displacement 0 with
// the stiffness; NaN when it has too few rows at rest.
struct Rest {
  double force = std::nan("");         // corrected to displacement 0 with the stiffness
  double displacement = std::nan("");  // where it rests
};
Rest rest_force(const RecordingView& view, const profiles::SegmentFate& f, double rest_rate, double k) {
  const std::int32_t r0 = f.first_line - 2;
  const std::int32_t r1 = f.last_line - 1;
  const auto rate = column_rows(view.recording, rate_col, r0, r1);
  const auto angle = column_rows(view.recording, angle_col, r0, r1);
  const auto force = column_rows(view.recording, force_col, r0, r1);
  const auto disp = column_rows(view.recording, displacement_col, r0, r1);
  std::vector<double> corrected;
  std::vector<double> where;
  for (std::size_t i = 1; i < rate.size() && corrected.size() < max_sample; ++i) {
    // At rest: a rate near 0 and the crank not turning (the angle as on the
    // row before). A crank still creeping carries friction in its force.
    if (!(std::fabs(rate[i]) <= rest_rate) || !(angle[i] == angle[i - 1])) continue;
    const double value = force[i] - k * disp[i];
    if (!std::isfinite(value)) continue;
    corrected.push_back(value);
    where.push_back(disp[i]);
  }
  Rest r;
  if (static_cast<std::int32_t>(corrected.size()) < min_rest_rows) return r;
  r.force = quantile(corrected, 0.5);
  r.displacement = quantile(where, 0.5);
  return r;
}

void check_zero_drift(const RecordingView& view, std::span<const SegmentRows> segments, Findings& out) {
  const analysis::BlockQuantities& q = view.blocks;
  if (q.m < 2 || view.table.ndims() != 2 || view.table.extent(1) < 8) return;
  double fastest = 0.0;
  for (const SegmentRows& seg : segments) {
    std::vector<double> rate = known_sample(column_rows(view.recording, rate_col, seg.a0, seg.a1), max_sample);
    const double m = quantile(rate, 0.5);
    if (std::isfinite(m)) fastest = std::max(fastest, std::fabs(m));
  }
  if (!(fastest > 0.0)) return;
  const double k = stiffness(view);
  std::vector<Rest> rest(view.fates.size());
  for (std::size_t i = 0; i < view.fates.size(); ++i) {
    if (view.fates[i].setting == 0.0) rest[i] = rest_force(view, view.fates[i], rest_rate_share * fastest, k);
  }
  // The zero around a segment: the mean of the nearest rests before and
  // after it, with the mean of their displacements.
  struct Zero {
    double force = std::nan("");
    double displacement = std::nan("");
  };
  const auto zero_around = [&](std::int32_t number) {
    const auto at = static_cast<std::size_t>(number - 1);
    std::size_t found[2] = {rest.size(), rest.size()};
    for (std::size_t i = at; i-- > 0;) {
      if (!std::isnan(rest[i].force)) {
        found[0] = i;
        break;
      }
    }
    for (std::size_t i = at + 1; i < rest.size(); ++i) {
      if (!std::isnan(rest[i].force)) {
        found[1] = i;
        break;
      }
    }
    Zero z;
    int n = 0;
    for (const std::size_t i : found) {
      if (i == rest.size()) continue;
      z.force = n == 0 ? rest[i].force : 0.5 * (z.force + rest[i].force);
      z.displacement = n == 0 ? rest[i].displacement : 0.5 * (z.displacement + rest[i].displacement);
      ++n;
    }
    return z;
  };
  // The zero around the first kept speed, whose baseline every speed shares.
  Zero reference;
  double largest = 0.0;
  for (const SegmentRows& seg : segments) {
    const std::int32_t j = block_of(seg, q);
    if (j == 0) reference = zero_around(seg.number);
    if (j >= 0) {
      const auto b = static_cast<std::size_t>(j);
      for (const double p : {q.peak_profile_1[b], q.peak_profile_2[b]}) {
        if (std::isfinite(p)) largest = std::max(largest, std::fabs(p));
      }
    }
  }
  if (std::isnan(reference.force) || !(view.stroke > 0.0) || !(std::fabs(k) * view.stroke <= largest)) return;
  // A speed whose force or phase another check already doubts (and every
  // speed, when the reference speed or the whole recording is doubted) says
  // nothing about the zero: its stiffness and rests are off as well.
  const auto doubted = [&](std::int32_t number) { return out.has(number); };
  if (out.has(0)) return;
  for (const SegmentRows& seg : segments) {
    if (block_of(seg, q) == 0 && doubted(seg.number)) return;
  }
  const double allowance_per_unit = stiffness_error_of_peak * largest / view.stroke + stiffness_error_of_itself * std::fabs(k);
  for (const SegmentRows& seg : segments) {
    const std::int32_t j = block_of(seg, q);
    if (j <= 0 || doubted(seg.number)) continue;
    const auto b = static_cast<std::size_t>(j);
    const double smaller = std::min(std::fabs(q.peak_profile_1[b]), std::fabs(q.peak_profile_2[b]));
    const Zero z = zero_around(seg.number);
    const double shift = z.force - reference.force;
    const double allowed =
        drift_share * smaller + allowance_per_unit * std::fabs(z.displacement - reference.displacement);
    if (!(std::fabs(shift) > allowed)) continue;
    out.add(segment_finding(seg, check::force_zero_drift,
                            "the force at rest around this speed differs from that around the first speed by " +
                                number_text(shift) + " (" + number_text(100.0 * std::fabs(shift) / smaller, 3) +
                                " % of this speed's smaller peak force): a drifting load-cell zero? the first "
                                "speed's baseline is taken off every speed, so its forces are off by about that much",
                            false));
  }
}

}  // namespace

void check_forces(const RecordingView& view, std::span<const SegmentRows> segments, Findings& out) {
  check_saturation(view, segments, out);
  check_loops(view, segments, out);
  check_zero_drift(view, segments, out);
}

}  // namespace rig::plausibility::detail
