#include "report/unit_statistics.h"

#include <algorithm>
#include <cmath>

#include "driver/runtime.h"
#include "report/judged_value.h"
#include "report/limits.h"
#include "report/text_format.h"

namespace rig::report {

namespace {

// The middle of sorted values: the middle one, or the mean of the middle two.
double sorted_median(std::span<const double> sorted) {
  const std::size_t n = sorted.size();
  if (n == 0) return runtime::nan_value;
  return n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2.0;
}

// The two scale factors that make a normal sample's median absolute
// deviation (sqrt(2) erfinv(1/2) = 0.6745) and mean absolute deviation
// (sqrt(2 / pi) = 0.7979) estimates of its standard deviation.
constexpr double mad_to_sd = 1.4826;
constexpr double mean_ad_to_sd = 1.2533;

}  // namespace

Spread describe(std::span<const double> values) {
  std::vector<double> finite;
  for (double v : values) {
    if (std::isfinite(v)) finite.push_back(v);
  }
  Spread s;
  s.n = finite.size();
  const double nan = runtime::nan_value;
  if (s.n == 0) {
    s.mean = s.sd = s.min = s.max = s.median = s.robust_sd = nan;
    return s;
  }
  // Sums in the given order, before any sorting.
  double sum = 0.0;
  for (double v : finite) sum += v;
  s.mean = sum / static_cast<double>(s.n);
  if (s.n >= 2) {
    double squares = 0.0;
    for (double v : finite) squares += (v - s.mean) * (v - s.mean);
    s.sd = std::sqrt(squares / static_cast<double>(s.n - 1));
  } else {
    s.sd = nan;
  }
  std::sort(finite.begin(), finite.end());
  s.min = finite.front();
  s.max = finite.back();
  s.median = sorted_median(finite);
  std::vector<double> deviations;
  double deviation_sum = 0.0;
  for (double v : finite) {
    deviations.push_back(std::fabs(v - s.median));
    deviation_sum += deviations.back();
  }
  std::sort(deviations.begin(), deviations.end());
  const double mad = sorted_median(deviations);
  s.robust_sd = mad > 0.0 ? mad_to_sd * mad : mean_ad_to_sd * (deviation_sum / static_cast<double>(s.n));
  return s;
}

double far_out_threshold(std::size_t n) {
  // The z at which n normal values lie beyond +/- z with an expected count
  // of far_out_false_share: n erfc(z / sqrt 2) = share, found by bisection
  // (erfc falls monotonically), never below far_out_least.
  const double target = far_out_false_share / static_cast<double>(std::max<std::size_t>(n, 1));
  double lo = 0.0;
  double hi = 40.0;
  for (int step = 0; step < 200 && hi - lo > 1e-12; ++step) {
    const double mid = (lo + hi) / 2.0;
    (std::erfc(mid / std::sqrt(2.0)) > target ? lo : hi) = mid;
  }
  return std::max(far_out_least, hi);
}

bool far_out(const Spread& s, double value) {
  return s.robust_sd > 0.0 && std::fabs(value - s.median) > far_out_threshold(s.n) * s.robust_sd;
}

std::size_t SpeedGroup::outlying() const {
  return static_cast<std::size_t>(
      std::count_if(members.begin(), members.end(), [](const GroupMember& m) { return m.outlying; }));
}

namespace {

// The band of a group: the one that every judged member matched, and the
// capability of the members' spread against it.
void judge_group(SpeedGroup& g, const Judging& judging) {
  const double nan = runtime::nan_value;
  g.cp = g.cpk = nan;
  bool agreed = true;
  for (const GroupMember& m : g.members) {
    const std::int32_t band = judging.verdicts[m.recording].half(m.block, g.half).band;
    if (band < 0) continue;
    if (g.band >= 0 && band != g.band) agreed = false;
    g.band = band;
  }
  if (!agreed) g.band = -1;
  if (g.band < 0 || !(g.spread.sd > 0.0) || !std::isfinite(g.spread.sd)) return;
  const Band& b = judging.limits.bands[static_cast<std::size_t>(g.band)];
  g.cp = (b.upper - b.lower) / (6.0 * g.spread.sd);
  g.cpk = std::min(b.upper - g.spread.mean, g.spread.mean - b.lower) / (3.0 * g.spread.sd);
}

}  // namespace

std::vector<SpeedGroup> speed_groups(std::span<const RecordingAnalysis> recordings, const Judging* judging) {
  std::vector<SpeedGroup> groups;
  for (int half : {1, 2}) {
    std::vector<GroupMember> all;
    for (std::size_t k = 0; k < recordings.size(); ++k) {
      const RecordingAnalysis& r = recordings[k];
      if (r.refused()) continue;
      for (std::size_t block = 0; block < static_cast<std::size_t>(std::max(r.blocks.m, 0)); ++block) {
        const double setting = shown_value(speed_half(r, block, half).setting);
        if (!std::isfinite(setting)) continue;
        all.push_back({k, block, setting, shown_value(judged_value(r, block, half, judging, k)), false});
      }
    }
    // By rising magnitude; equal settings keep recording and block order.
    std::stable_sort(all.begin(), all.end(), [](const GroupMember& a, const GroupMember& b) {
      return std::fabs(a.setting) < std::fabs(b.setting);
    });
    for (std::size_t first = 0; first < all.size();) {
      const double lowest = std::fabs(all[first].setting);
      // A group runs on while each next setting lies within the share of
      // the one before: units a setting value apart (rounding of the rate)
      // stay together, test speeds far apart never meet.
      std::size_t end = first + 1;
      while (end < all.size()) {
        const double previous = std::fabs(all[end - 1].setting);
        if (!(std::fabs(all[end].setting) - previous <= setting_match_share * previous)) break;
        ++end;
      }
      SpeedGroup g;
      g.half = half;
      g.setting_lo = lowest;
      g.setting_hi = std::fabs(all[end - 1].setting);
      std::vector<double> settings;
      for (std::size_t i = first; i < end; ++i) settings.push_back(all[i].setting);
      // Settings of one half share one sign, so sorting by magnitude sorted
      // them (descending on the second half): their median either way.
      if (half == 2) std::reverse(settings.begin(), settings.end());
      g.setting = sorted_median(settings);
      g.members.assign(all.begin() + static_cast<std::ptrdiff_t>(first), all.begin() + static_cast<std::ptrdiff_t>(end));
      std::stable_sort(g.members.begin(), g.members.end(), [](const GroupMember& a, const GroupMember& b) {
        return a.recording != b.recording ? a.recording < b.recording : a.block < b.block;
      });
      std::vector<double> values;
      for (const GroupMember& m : g.members) values.push_back(m.value);
      g.spread = describe(values);
      for (GroupMember& m : g.members) m.outlying = std::isfinite(m.value) && far_out(g.spread, m.value);
      if (judging != nullptr) {
        judge_group(g, *judging);
      } else {
        g.cp = g.cpk = runtime::nan_value;
      }
      groups.push_back(std::move(g));
      first = end;
    }
  }
  return groups;
}

std::vector<std::size_t> outlying_recordings(std::span<const SpeedGroup> groups, std::size_t recordings) {
  std::vector<char> out(recordings, 0);
  for (const SpeedGroup& g : groups) {
    for (const GroupMember& m : g.members) {
      if (m.outlying && m.recording < recordings) out[m.recording] = 1;
    }
  }
  std::vector<std::size_t> list;
  for (std::size_t k = 0; k < recordings; ++k) {
    if (out[k] != 0) list.push_back(k);
  }
  return list;
}

}  // namespace rig::report
