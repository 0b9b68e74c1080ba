// angle-decreasing, angle-wraps and angle-units: whether the angle column is
// the cumulative crank angle in degrees the rules expect.
#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "numeric/reductions.h"
#include "plausibility/segment_rows.h"

namespace rig::plausibility::detail {

namespace {

// A step of more than half a turn between neighbouring known angles is a
// jump (a wrap or a re-home), not rotation.
constexpr double jump = 180.0;
// The angle counts down when its backward steps add up to more than a turn
// and outweigh the forward ones this many times (a cumulative angle that
// turns forward never steps back at all, bar noise).
constexpr double backward_dominance = 4.0;
// An angle written modulo a full turn (360, or 4096 encoder counts) falls
// back by about that turn once a turn and never spans more than it;
// re-homes of a cumulative angle leave it spanning many turns between them.
constexpr int min_wraps = 2;
constexpr double wrapped_span_per_drop = 2.0;
// The displacement's cycle in angle units may differ from 360 by this share
// before the phase drifts by a tenth of a turn per cycle. Clean recordings
// stay within about one sample step (under 2 %).
constexpr double units_tolerance = 0.1;
// Cycles are counted with a hysteresis between these shares of the
// displacement's range (robust to noise and dropouts).
constexpr double low_level = 0.25;
constexpr double high_level = 0.75;
// The range is taken between these quantiles, so a spike does not set it.
constexpr double range_low_q = 0.02;
constexpr double range_high_q = 0.98;
// The intervals between cycles of a crank are regular; noise crossing the
// levels is not. Above this relative scatter of the intervals the count says
// nothing about the angle's units.
constexpr double max_interval_scatter = 0.2;
constexpr std::int32_t min_rows = 20;
constexpr std::size_t max_sample = 4096;

std::string units_cause(double per_cycle) {
  const auto near = [&](double v) { return std::fabs(per_cycle / v - 1.0) < units_tolerance; };
  if (near(6.283185307179586)) return "is the angle in radians?";
  if (near(1.0)) return "is the angle in revolutions?";
  if (near(400.0)) return "is the angle in gradians?";
  if (per_cycle > 360.0) return "is the angle in encoder counts?";
  return "is the angle in other units?";
}

// Steps between neighbouring angles of one segment.
struct AngleSteps {
  int drops = 0;          // backward jumps
  double deepest = 0.0;   // the largest of them (a positive size)
  double forward = 0.0;   // sum of forward steps that are no jump
  double backward = 0.0;  // sum of backward steps that are no jump (negative)
  bool known = false;
};

// Over steps between neighbouring samples (a step next to a missing angle
// is left out), without branches, in four interleaved partial sums: this
// pass reads every row of every speed.
AngleSteps angle_steps(std::span<const double> angle) {
  AngleSteps s;
  const std::size_t n = angle.size();
  s.known = std::any_of(angle.begin(), angle.end(), [](double a) { return !std::isnan(a); });
  if (!s.known || n < 2) return s;
  std::array<double, 4> forward{}, backward{};
  std::array<std::int64_t, 4> drops{};
  std::array<double, 4> deepest{};
  const auto step = [&](std::size_t i, std::size_t lane) {
    const double d = angle[i] - angle[i - 1];  // NaN next to a missing angle: every test below is false
    drops[lane] += d < -jump ? 1 : 0;
    deepest[lane] = -d > deepest[lane] ? -d : deepest[lane];
    backward[lane] += d < 0.0 && d >= -jump ? d : 0.0;
    forward[lane] += d >= 0.0 && d <= jump ? d : 0.0;
  };
  std::size_t i = 1;
  for (; i + 4 <= n; i += 4) {
    for (std::size_t lane = 0; lane < 4; ++lane) step(i + lane, lane);
  }
  for (; i < n; ++i) step(i, 0);
  for (std::size_t lane = 0; lane < 4; ++lane) {
    s.drops += static_cast<int>(drops[lane]);
    s.deepest = std::max(s.deepest, deepest[lane]);
    s.forward += forward[lane];
    s.backward += backward[lane];
  }
  return s;
}

// Angle units per displacement cycle over the active range; NaN when the
// displacement does not cycle regularly.
double units_per_cycle(std::span<const double> disp, std::span<const double> angle) {
  std::vector<double> sample = known_sample(disp, max_sample);
  if (static_cast<std::int32_t>(sample.size()) < min_rows) return std::nan("");
  const double lo = quantile(sample, range_low_q);
  const double hi = quantile(sample, range_high_q);
  if (!(hi > lo) || !std::isfinite(hi - lo)) return std::nan("");
  const double low = lo + low_level * (hi - lo);
  const double high = lo + high_level * (hi - lo);
  std::vector<double> at;  // the angle of every upward crossing
  bool below = false;
  bool pending = false;  // crossed, waiting for a known angle
  for (std::size_t i = 0; i < disp.size(); ++i) {
    const double x = disp[i];
    if (x < low) {
      below = true;
      pending = false;
    } else if (x > high && below) {
      below = false;
      pending = true;
    }
    if (pending && !std::isnan(angle[i])) {
      at.push_back(angle[i]);
      pending = false;
    }
  }
  if (at.size() < 2) return std::nan("");
  const double per_cycle = (at.back() - at.front()) / static_cast<double>(at.size() - 1);
  if (at.size() >= 3) {
    double sq = 0.0;
    for (std::size_t k = 1; k < at.size(); ++k) {
      const double d = (at[k] - at[k - 1]) - per_cycle;
      sq += d * d;
    }
    const double scatter = std::sqrt(sq / static_cast<double>(at.size() - 1)) / std::fabs(per_cycle);
    if (!(scatter <= max_interval_scatter)) return std::nan("");
  }
  return per_cycle;
}

std::string effect(const SegmentRows& seg) {
  return seg.fate->outcome == profiles::SegmentOutcome::kept
             ? "the crank phase, and with it every velocity and peak force of the speed, is wrong"
             : "the speed was skipped for it";
}

}  // namespace

void check_angles(const RecordingView& view, std::span<const SegmentRows> segments, Findings& out) {
  each_segment(segments, out, [&](const SegmentRows& seg) -> std::vector<Finding> {
    if (seg.b1 - seg.b0 < min_rows) return {};
    const std::span<const double> angle = column_rows(view.recording, angle_col, seg.b0, seg.b1);
    const AngleSteps s = angle_steps(angle);
    if (!s.known) return {};
    if (-s.backward > 360.0 && -s.backward > backward_dominance * s.forward) {
      return {segment_finding(seg, check::angle_decreasing,
                              "the angle counts down (" + number_text(-s.backward, 6) +
                                  " degrees backwards over the speed): the encoder counts the other way? " +
                                  effect(seg),
                              true)};
    }
    if (s.drops >= min_wraps) {
      const double lowest = numeric::nan_min(angle);
      const double highest = numeric::nan_max(angle);
      if (highest - lowest < wrapped_span_per_drop * s.deepest) {
        return {segment_finding(seg, check::angle_wraps,
                                "the angle falls back at " + std::to_string(s.drops) + " places (by up to " +
                                    number_text(s.deepest, 6) + ") and stays between " + number_text(lowest, 6) +
                                    " and " + number_text(highest, 6) +
                                    ": written modulo a turn (an absolute encoder)? it must be cumulative; " +
                                    effect(seg),
                                true)};
      }
    }
    if (!seg.has_active() || seg.active_rows() < min_rows) return {};
    const double per_cycle =
        units_per_cycle(column_rows(view.recording, displacement_col, seg.a0, seg.a1),
                        column_rows(view.recording, angle_col, seg.a0, seg.a1));
    if (std::isfinite(per_cycle) && std::fabs(per_cycle / 360.0 - 1.0) > units_tolerance) {
      return {segment_finding(seg, check::angle_units,
                              "the displacement makes one cycle per " + number_text(per_cycle) +
                                  " angle units, where the rules expect 360: " + units_cause(per_cycle) + " " +
                                  effect(seg),
                              true)};
    }
    return {};
  });
}

}  // namespace rig::plausibility::detail
