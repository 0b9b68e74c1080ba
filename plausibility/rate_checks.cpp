// rate-vs-setting, rate-scatter and settle-reference: the rotation rate of
// every test speed against the setting and against itself.
#include <algorithm>
#include <cmath>
#include <string>

#include "plausibility/segment_rows.h"

namespace rig::plausibility::detail {

namespace {

// The rules' own relation: a setting S turns the crank at S / 1500
// revolutions per time unit (the double nearest to 1/1500).
constexpr double setting_to_rate = 0.0006666666666666666;
// A settled rate within this band around setting / 1500 agrees with it.
// Real drives slip a few per cent and rate signals scatter; the unit
// mismatches this check is for are factors of 2 pi, 60, 1500 or a sign.
constexpr double rate_ratio_low = 0.8;
constexpr double rate_ratio_high = 1.25;
// Robust relative scatter of the rate (1.4826 MAD / median) above which the
// velocities, read from the per-phase median of the rate, and the forces at
// their peaks can shift by 3 % (a scatter of 3 % does on a few revolutions;
// 0.5 % does not). Clean simulated recordings have none.
constexpr double rate_scatter_limit = 0.015;
// Stage A settles a speed where the rate comes within 5 % of its last
// sample: a last sample further than that from the speed's typical rate
// moves the active range, or loses the speed.
constexpr double settle_tolerance = 0.05;
// ... and it must stand out from the rate's own scatter by this many robust
// standard deviations: a noisy rate's last sample is as noisy as the rest.
constexpr double settle_sigmas = 6.0;
// Fewer rows than this say nothing about a rate's level or scatter.
constexpr std::int32_t min_rows = 20;
// Medians and quantiles are taken on at most this many samples of a speed.
constexpr std::size_t max_sample = 4096;
// 1.4826 MAD estimates a normal standard deviation.
constexpr double mad_to_sigma = 1.4826;

bool near_factor(double ratio, double factor) { return std::fabs(ratio / factor - 1.0) < 0.1; }

std::string likely_cause(double ratio) {
  if (ratio < 0.0) return "is the rate's sign reversed?";
  if (near_factor(ratio, 60.0)) return "is the rate logged in rpm?";
  if (near_factor(ratio, 6.283185307179586)) return "is the rate logged in radians per time unit?";
  if (near_factor(ratio, 1500.0)) return "is the setting written as the rate (revolutions per time unit)?";
  if (near_factor(ratio, 1.0 / 60.0)) return "is the rate logged per second while the setting counts per minute?";
  return "are the rate or the setting in other units?";
}

}  // namespace

void check_rates(const RecordingView& view, std::span<const SegmentRows> segments, Findings& out) {
  each_segment(segments, out, [&](const SegmentRows& seg) {
    std::vector<Finding> found;
    // The settled rows: the active range, or the second half of a speed
    // that never settled.
    std::int32_t r0 = seg.a0;
    std::int32_t r1 = seg.a1;
    if (!seg.has_active() || seg.active_rows() < min_rows) {
      r0 = seg.b0 + (seg.b1 - seg.b0) / 2;
      r1 = seg.b1;
    }
    std::vector<double> rate = known_sample(column_rows(view.recording, rate_col, r0, r1), max_sample);
    if (static_cast<std::int32_t>(rate.size()) < min_rows) return found;
    const double median = quantile(rate, 0.5);
    const double expected = seg.fate->setting * setting_to_rate;
    const double ratio = median / expected;
    if (std::isfinite(ratio) && !(ratio >= rate_ratio_low && ratio <= rate_ratio_high)) {
      found.push_back(segment_finding(seg, check::rate_vs_setting,
                              "the settled rate is " + number_text(ratio) + " x setting / 1500: " +
                                  likely_cause(ratio) +
                                  " velocities (from the rate) or speed labels (from the setting) are off by "
                                  "that factor",
                              true));
      return found;
    }
    for (double& r : rate) r = std::fabs(r - median);
    const double spread = mad_to_sigma * quantile(rate, 0.5) / std::fabs(median);
    if (spread > rate_scatter_limit) {
      found.push_back(segment_finding(seg, check::rate_scatter,
                              "the rate scatters by " + number_text(100.0 * spread, 3) +
                                  " % (robust standard deviation) in the active range: a noisy rate signal? "
                                  "velocities come from it, so peak velocities and the forces read at them shift",
                              false));
    }

    // The settling reference: the segment's last known rate.
    const std::span<const double> all = column_rows(view.recording, rate_col, seg.b0, seg.b1);
    std::int32_t last = static_cast<std::int32_t>(all.size()) - 1;
    while (last >= 0 && std::isnan(all[static_cast<std::size_t>(last)])) --last;
    if (last < 0) return found;
    std::vector<double> tail = known_sample(column_rows(view.recording, rate_col, seg.b0 + (seg.b1 - seg.b0) / 2, seg.b1),
                                            max_sample);
    if (static_cast<std::int32_t>(tail.size()) < min_rows) return found;
    const double typical = quantile(tail, 0.5);
    for (double& r : tail) r = std::fabs(r - typical);
    const double sigma = mad_to_sigma * quantile(tail, 0.5);
    const double e = all[static_cast<std::size_t>(last)];
    if (std::fabs(e - typical) > std::max(settle_tolerance * std::fabs(typical), settle_sigmas * sigma)) {
      const bool skipped = seg.fate->outcome != profiles::SegmentOutcome::kept;
      found.push_back(segment_finding(seg, check::settle_reference,
                              "the last rate sample (input line " + std::to_string(seg.b0 + last + 2) + ") reads " +
                                  number_text(e) + ", the speed's typical rate is " + number_text(typical) +
                                  ": a spike on the sample the speed settles to? " +
                                  (skipped ? "the speed was skipped for it"
                                           : "the active range starts where the rate comes within 5 % of it"),
                              false));
    }
    return found;
  });
}

}  // namespace rig::plausibility::detail
