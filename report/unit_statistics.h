// Statistics across units: every kept speed of every recording grouped with
// the same speed of the other recordings (per half), and the judged value
// (judged_value.h) described over each group: count, mean, standard
// deviation, extremes, median, the units that lie far out, and with limits
// the capability indices against the group's band.
//
// Every value enters as the page and the summary show it (four decimals), so
// that the statistics can be checked from the summary table by hand; sums
// run in recording order, so the numbers never depend on how the recordings
// were analysed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "report/recording_analysis.h"
#include "report/verdicts.h"

namespace rig::report {

// A value lies far out when it is more than far_out_threshold(n) robust
// standard deviations from the median of its n values: at least
// `far_out_least`, and more for many values, so that of normally spread
// values fewer than `far_out_false_share` groups would show one far out
// (with 1000 units at 3 standard deviations, a few of every batch would).
inline constexpr double far_out_least = 3.0;
inline constexpr double far_out_false_share = 0.01;
double far_out_threshold(std::size_t n);

// Descriptive statistics of a set of numbers (non-finite ones left out).
struct Spread {
  std::size_t n = 0;       // finite values
  double mean = 0.0;       // NaN for n = 0
  double sd = 0.0;         // sample standard deviation (n - 1); NaN for n < 2
  double min = 0.0;        // NaN for n = 0
  double max = 0.0;
  double median = 0.0;     // the middle value, or the mean of the middle two
  // 1.4826 x the median absolute deviation from the median: the standard
  // deviation of normal data, unmoved by a few values far out. Where more
  // than half the values equal the median (deviation 0), 1.2533 x the mean
  // absolute deviation instead. NaN for n = 0.
  double robust_sd = 0.0;
};
Spread describe(std::span<const double> values);

// True where `value` lies more than far_out_threshold(s.n) robust standard
// deviations from the median (never when the robust deviation is 0).
bool far_out(const Spread& s, double value);

// One half of one kept speed of one recording, in a group.
struct GroupMember {
  std::size_t recording = 0;  // index into the recordings
  std::size_t block = 0;      // kept speed, block order
  double setting = 0.0;       // as shown, negative on the second half
  double value = 0.0;         // the judged value as shown; NaN when missing
  bool outlying = false;
};

// The same speed and half in every recording: the settings of the half in
// rising order, a group ending where the next lies more than
// setting_match_share above the one before.
struct SpeedGroup {
  int half = 1;
  double setting = 0.0;  // the median of the members' settings, signed as they are
  double setting_lo = 0.0;  // the members' settings from ... to (magnitudes)
  double setting_hi = 0.0;
  std::vector<GroupMember> members;  // recording order, then block order
  Spread spread;                     // of the members' values
  // With limits: the band that every judged member matched (-1 where none
  // did or they matched different bands), and the capability against it:
  // cp = (upper - lower) / (6 sd), cpk = min(upper - mean, mean - lower) /
  // (3 sd); NaN where there is no band or sd is not a positive number.
  std::int32_t band = -1;
  double cp = 0.0;
  double cpk = 0.0;

  std::size_t missing() const { return members.size() - spread.n; }
  std::size_t outlying() const;
};

// The groups of all analysed recordings, first-half groups before
// second-half ones, each half by rising setting. A half whose setting is
// missing is in no group.
std::vector<SpeedGroup> speed_groups(std::span<const RecordingAnalysis> recordings, const Judging* judging);

// Recordings with a value far out in any group, in recording order.
std::vector<std::size_t> outlying_recordings(std::span<const SpeedGroup> groups, std::size_t recordings);

}  // namespace rig::report
