// The derivations that run in blocks on the thread team: against the plain
// serial routines they replaced (kept here as the oracle, one row after the
// other), and derive_channels with one thread against eight, every value,
// message and source line alike.

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "import/derive_angle.h"
#include "import/derive_angle_from_displacement.h"
#include "import/derive_pieces.h"
#include "import/derive_rate.h"
#include "import/derive_spikes.h"
#include "import/derive_stats.h"
#include "import/derive_test_support.h"
#include "import/imported_log.h"
#include "tools/simulator.h"

namespace rig::import {
namespace {

// Builds a spoiled simulated recording, runs a routine and its counterpart in namespace serial on
// equal copies, and demands bit-equal results. The serial routines walk the rows in order and
// carry their state in local variables such as the last known sample, so their results do not
// depend on where a block ends. The later tests pass whole logs through derive_channels instead,
// and compare two outcomes with each other rather than with an oracle. Inputs come from fixed
// seeds, so a failing row can be reproduced. Several tests alter particular rows by number, which
// ties them to the length of the recording.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// --- the serial routines, as they were --------------------------------------------------------

namespace serial {

// The index is signed so that a caller may ask for rows before the start: from row 2 with offset
// -3, j is -1 and the result is NaN rather than a read out of bounds.
double second_difference(std::span<const double> x, std::ptrdiff_t j) {
  const auto n = static_cast<std::ptrdiff_t>(x.size());
  if (j < 1 || j + 1 >= n) return nan;
  const auto u = static_cast<std::size_t>(j);
  return x[u - 1] - 2.0 * x[u] + x[u + 1];
}

// Noise and resolution are merged here into one floor before any row is judged, while the block
// version tests the scales separately. Both must accept the same rows, because exceeding ten times
// the largest scale means exceeding ten times each of them.
std::size_t mark_spikes(std::span<double> samples) {
  const std::span<const double> x = samples;
  const std::size_t n = x.size();
  if (n < 5) return 0;
  std::vector<double> curvature;
  // The thinning has to match the one in the block version, or the two medians would differ. For
  // 150000 rows the stride is 150000 / 65536 + 1 = 3, which takes rows 1, 4, 7 and so on.
  const std::size_t stride = n / 65536 + 1;
  for (std::size_t j = 1; j + 1 < n; j += stride) {
    curvature.push_back(std::fabs(second_difference(x, static_cast<std::ptrdiff_t>(j))));
  }
  std::vector<double> scratch;
  const double noise = known_median(curvature, scratch);
  double resolution = INFINITY;
  for (std::size_t i = 1; i < n; ++i) {
    const double d = std::fabs(x[i] - x[i - 1]);
    // Equal neighbours give 0 and a missing one gives NaN; both fail d > 0.0, so neither can
    // become the resolution.
    if (d > 0.0 && d < resolution) resolution = d;
  }
  // With no known second difference the noise is NaN, and with no step between samples the
  // resolution is infinite. Both then count as 0, so a scale that could not be measured does not
  // block a spike.
  const double floor = std::max(std::isnan(noise) ? 0.0 : noise, std::isinf(resolution) ? 0.0 : resolution);
  std::vector<std::size_t> spikes;
  for (std::size_t i = 2; i + 2 < n; ++i) {
    if (std::isnan(x[i - 2]) || std::isnan(x[i - 1]) || std::isnan(x[i]) || std::isnan(x[i + 1]) ||
        std::isnan(x[i + 2])) {
      continue;
    }
    // Each side's line is carried one row on to row i. For 1, 2, 10, 4, 5 both lines arrive at 3,
    // so the sample is off by 7 on both sides and the lines differ by 0, less than 3.5.
    const double from_left = 2.0 * x[i - 1] - x[i - 2];
    const double from_right = 2.0 * x[i + 1] - x[i + 2];
    const double off_left = x[i] - from_left;
    const double off_right = x[i] - from_right;
    // A jump to a new level ends here: in 0, 0, 5, 5, 5 the middle sample is 5 off the left line
    // but 0 off the right one, so the product is not positive.
    if (!(off_left * off_right > 0.0)) continue;
    const double deviation = std::min(std::fabs(off_left), std::fabs(off_right));
    if (!(std::fabs(from_left - from_right) < 0.5 * deviation)) continue;
    double local = floor;
    // Offsets -1, 0 and 1 are left out because those second differences contain sample i itself,
    // and a spike would raise the scale it is measured against. A NaN fails the comparison below
    // and leaves local as it is.
    for (const std::ptrdiff_t k : {-3, -2, 2, 3}) {
      const double c = std::fabs(second_difference(x, static_cast<std::ptrdiff_t>(i) + k));
      if (c > local) local = c;
    }
    if (deviation > 10.0 * local) spikes.push_back(i);
  }
  // Written after the search because x views the same memory. A NaN stored earlier would stop the
  // rows within two of it from being judged.
  for (const std::size_t i : spikes) samples[i] = nan;
  return spikes.size();
}

// The first pass flags the rows where a piece starts, the second turns the flags into ranges
// [first, end). An empty time means no clock, so the file starts alone decide.
PieceSplit split_into_pieces(std::span<const double> time, std::span<const std::size_t> file_first_row,
                             std::size_t rows, bool split_at_resets) {
  PieceSplit split;
  if (rows == 0) return split;
  const bool timed = !time.empty();
  double step = 0.0;
  if (timed) {
    std::vector<double> steps;
    const std::size_t stride = time.size() / 65536 + 1;
    for (std::size_t i = 1; i < time.size(); i += stride) {
      // Backward and missing steps are skipped, so a clock reset does not distort the median step.
      // If no step is left the median is NaN, and then no later file can count as running on.
      if (time[i] > time[i - 1]) steps.push_back(time[i] - time[i - 1]);
    }
    std::vector<double> scratch;
    step = known_median(steps, scratch);
  }
  std::vector<char> starts(rows, 0);
  starts[0] = 1;
  double last = nan;
  std::size_t next_file = 0;
  // next_file moves forward only. A first row listed twice gives one start, and one listed after a
  // larger one is passed over: with 70000 before 50000, row 50000 starts nothing.
  for (std::size_t i = 0; i < rows; ++i) {
    while (next_file < file_first_row.size() && file_first_row[next_file] < i) ++next_file;
    const bool file_start = next_file < file_first_row.size() && file_first_row[next_file] == i;
    const double t = timed ? time[i] : nan;
    if (file_start && i > 0) {
      // A file continues the previous piece when its clock goes on by at most two median steps.
      // With a step of 0.01, a gap of 0.015 runs on and one of 0.03 starts a piece; so does a
      // missing first time.
      const bool runs_on = !std::isnan(t) && !std::isnan(last) && t > last && t - last <= 2.0 * step;
      if (!runs_on) starts[i] = 1;
    }
    if (!std::isnan(t)) {
      // A clock that falls back where a file has just started its own piece is that file's new
      // clock, not a reset. Other falls are counted even when split_at_resets is false and no
      // piece is cut.
      if (!std::isnan(last) && t < last && !(file_start && starts[i] != 0)) {
        if (split.clock_resets == 0) split.first_reset = i;
        ++split.clock_resets;
        if (split_at_resets) starts[i] = 1;
      }
      last = t;
    }
  }
  for (std::size_t i = 0; i < rows; ++i) {
    if (starts[i] == 0) continue;
    // A new start closes the piece before it, and the last piece keeps rows as its end. As row 0
    // is always flagged, the pieces cover the rows without gaps.
    if (!split.pieces.empty()) split.pieces.back().end = i;
    split.pieces.push_back({i, rows});
  }
  return split;
}

// Two conditions are needed. A wrap such as 359 to 1 is a jump of 358, but a cumulative angle with
// re-homes also jumps; its span over several turns then exceeds 370 and rules it out.
bool angle_wraps(std::span<const double> angle) {
  double lo = INFINITY;
  double hi = -INFINITY;
  double last = nan;
  int wraps = 0;
  for (const double a : angle) {
    if (std::isnan(a)) continue;
    lo = std::fmin(lo, a);
    hi = std::fmax(hi, a);
    if (!std::isnan(last) && std::fabs(a - last) > 180.0) ++wraps;
    last = a;
  }
  return wraps >= 2 && hi - lo <= 370.0;
}

bool angle_runs_backwards(std::span<const double> angle) {
  double last = nan;
  double travel = 0.0;
  for (const double a : angle) {
    if (std::isnan(a)) continue;
    // Steps larger than largest_motion_step are not counted as motion in either direction. The sum
    // of the others gives the sense of rotation, and a sum of exactly 0 is not backwards.
    if (!std::isnan(last) && std::fabs(a - last) <= largest_motion_step) travel += a - last;
    last = a;
  }
  return travel < 0.0;
}

bool rehome(double step) { return step < -largest_motion_step; }

// Interpolates the time at which the angle passes a multiple of 360, and makes a cycle of two
// successive passings. Throughout, next_turn stays above last_a, so a passing implies a rising
// angle and the division is never by zero.
std::vector<Cycle> find_cycles(std::span<const double> time, std::span<const double> angle) {
  std::vector<Cycle> cycles;
  double last_t = nan;
  double last_a = nan;
  double next_turn = nan;
  bool crossed = false;
  double crossed_at = 0.0;
  std::size_t crossed_row = 0;
  for (std::size_t i = 0; i < angle.size(); ++i) {
    const double a = angle[i];
    if (std::isnan(a) || std::isnan(time[i])) continue;
    // After a re-home the count starts afresh, so no cycle spans the jump. The next turn is the
    // first multiple strictly above the angle: both 720 and 725 give 1080.
    if (std::isnan(last_a) || rehome(a - last_a)) {
      crossed = false;
      next_turn = 360.0 * (std::floor(a / 360.0) + 1.0);
    } else {
      while (a >= next_turn) {
        // From 350 at time 1.0 to 370 at 1.2, the level 360 lies halfway, so it was passed at 1.1.
        // One step across several turns gets a time for each, through the loop.
        const double at = last_t + (time[i] - last_t) * ((next_turn - last_a) / (a - last_a));
        // A passing no later than the one before, from a clock standing still or going back,
        // yields no cycle but still becomes the start of the next. Row i belongs to the following
        // cycle, so it is the exclusive end.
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

// Works on one stretch without a re-home; rows holds its known rows in order, and the rate is one
// turn divided by the time the last 360 degrees took.
void stretch_rates(std::span<const double> time, std::span<const double> angle, std::span<const std::size_t> rows,
                   std::span<double> rate) {
  const std::size_t n = rows.size();
  if (n == 0) return;
  std::vector<double> high(n);
  high[0] = angle[rows[0]];
  // The running maximum never falls, so jitter backwards cannot make a level be reached twice, and
  // the search below can move forward only.
  for (std::size_t k = 1; k < n; ++k) high[k] = std::max(high[k - 1], angle[rows[k]]);
  // Requires k >= 1 and high[k - 1] < high[k]. The callers pass the first row whose maximum
  // reaches the level, which ensures both.
  const auto time_at = [&](std::size_t k, double level) {
    const double t0 = time[rows[k - 1]];
    return t0 + (time[rows[k]] - t0) * ((level - high[k - 1]) / (high[k] - high[k - 1]));
  };
  double first_turn = nan;
  std::size_t k1 = 1;
  while (k1 < n && high[k1] < high[0] + 360.0) ++k1;
  if (k1 < n) {
    first_turn = 1.0 / (time_at(k1, high[0] + 360.0) - time[rows[0]]);
  } else if (time[rows[n - 1]] > time[rows[0]]) {
    // Without a full turn the mean rate of the stretch is used: 90 degrees in 0.1 s is 0.25 / 0.1
    // = 2.5 turns a second. If the time does not advance, the rate stays NaN.
    first_turn = (high[n - 1] - high[0]) / 360.0 / (time[rows[n - 1]] - time[rows[0]]);
  }
  std::size_t j = 1;
  for (std::size_t k = 0; k < n; ++k) {
    const double level = high[k] - 360.0;
    // Rows with no full turn behind them share the rate of the first turn. This also guarantees
    // level > high[0] further on, which time_at needs when j is 1.
    if (level <= high[0]) {
      rate[rows[k]] = first_turn;
      continue;
    }
    while (high[j] < level) ++j;
    rate[rows[k]] = 1.0 / (time[rows[k]] - time_at(j, level));
  }
}

void rate_over_last_turn(std::span<const double> time, std::span<const double> angle, std::span<double> rate) {
  std::fill(rate.begin(), rate.end(), nan);
  std::vector<std::size_t> rows;
  // The extra pass at i == angle.size() flushes the last stretch. A re-home is judged against the
  // last known row, so gaps in between do not hide it, and unknown rows keep the NaN filled in
  // above.
  for (std::size_t i = 0; i <= angle.size(); ++i) {
    const bool known = i < angle.size() && !std::isnan(angle[i]) && !std::isnan(time[i]);
    if (i == angle.size() || (known && !rows.empty() && rehome(angle[i] - angle[rows.back()]))) {
      stretch_rates(time, angle, rows, rate);
      rows.clear();
    }
    if (known) rows.push_back(i);
  }
}

// The angle between the bottom dead centres, row after row (turns of a
// steady speed: none follows the displacement).
std::vector<double> angle_between_bottoms(std::span<const double> time, std::span<const double> bottoms) {
  std::vector<double> angle(time.size(), nan);
  const std::size_t turns = bottoms.size() < 2 ? 0 : bottoms.size() - 1;
  if (turns == 0) return angle;
  std::size_t k = 0;
  for (std::size_t i = 0; i < time.size(); ++i) {
    const double t = time[i];
    if (std::isnan(t)) continue;
    while (k + 1 < turns && t >= bottoms[k + 1]) ++k;
    const double turn = (t - bottoms[k]) / (bottoms[k + 1] - bottoms[k]);
    // k stops at the last turn, so rows beyond the outer bottoms are extrapolated, by one turn at
    // most. With bottoms at 0.4 and 0.8, time 0.2 gives turn -0.5 and -180 degrees; time 1.2 gives
    // turn 2 and stays NaN.
    if (turn >= -1.0 && turn < 2.0) angle[i] = 360.0 * static_cast<double>(k) + 360.0 * turn;
  }
  return angle;
}

}  // namespace serial

// --- helpers --------------------------------------------------------------------------------------

// Equal to the bit, NaN included.
::testing::AssertionResult same_values(std::span<const double> got, std::span<const double> want) {
  if (got.size() != want.size()) {
    return ::testing::AssertionFailure() << got.size() << " values for " << want.size();
  }
  for (std::size_t i = 0; i < got.size(); ++i) {
    // Comparing bytes lets NaN match NaN, which == would not, and also tells 0.0 from -0.0.
    if (std::memcmp(&got[i], &want[i], sizeof(double)) != 0) {
      return ::testing::AssertionFailure() << "row " << i << ": " << got[i] << " for " << want[i];
    }
  }
  return ::testing::AssertionSuccess();
}

// A recording long enough for many blocks of rows, with the benchmark's
// dropouts and a few defects of a real log.
rig::sim::Recording long_recording(std::uint64_t seed) {
  rig::sim::SimConfig c;
  c.seed = seed;
  c.settings = {375.0, 1500.0, 3000.0};
  c.revolutions_per_speed = 20.0;
  // More than 65536 rows, so that the thinning strides exceed 1. Tests below address rows up to
  // 120000 by number and need at least that length.
  c.target_rows = 150000;
  c.dropout_probability = 0.003;
  return rig::sim::simulate(c);
}

// Missing samples in runs, single-sample spikes and a re-home of the encoder.
void spoil(std::span<double> x, std::uint64_t seed, double spike) {
  // The generator's sequence is fixed by the C++ standard, and the remainder is taken directly
  // instead of through a distribution, so the defects are the same on each platform.
  std::mt19937_64 random(seed);
  for (std::size_t i = 0; i < x.size(); ++i) {
    const auto draw = random() % 4000;
    if (draw == 0) {
      // The limit is drawn anew at every check, so a run is 1 to 6 samples long, with short ones
      // more likely. A spike of 0.0 leaves the gaps as the sole defect.
      for (std::size_t k = i; k < std::min(x.size(), i + 1 + random() % 6); ++k) x[k] = nan;
    } else if (draw == 1) {
      x[i] += spike;
    }
  }
}

// --- the routines against their serial oracle ------------------------------------------------

TEST(SerialOracle, Spikes) {
  const rig::sim::Recording rec = long_recording(21);
  for (const std::size_t col : {rig::sim::col_displacement, rig::sim::col_force, rig::sim::col_temperature}) {
    SCOPED_TRACE(col);
    std::vector<double> x = rec.columns[col];
    spoil(x, col, col == rig::sim::col_force ? 800.0 : 30.0);
    // A quantised copy, flickering by one step, and one with a spike at
    // every block boundary.
    std::vector<double> quantised = x;
    for (double& v : quantised) v = std::round(v * 10.0) / 10.0;
    std::vector<double> at_boundaries = x;
    // Row i - 1 is the last of its block, so judging it reads two rows that belong to the next
    // one.
    for (std::size_t i = 32768; i < x.size(); i += 32768) at_boundaries[i - 1] += 500.0;
    for (const std::vector<double>* samples : {&x, &quantised, &at_boundaries}) {
      std::vector<double> got = *samples;
      std::vector<double> want = *samples;
      EXPECT_EQ(mark_spikes(got), serial::mark_spikes(want));
      EXPECT_TRUE(same_values(got, want));
    }
  }
}

TEST(SerialOracle, PiecesOfFilesAndResets) {
  const rig::sim::Recording rec = long_recording(22);
  std::vector<double> time = rec.columns[rig::sim::col_time];
  spoil(time, 5, 0.0);
  // Resets in the middle of a block and right at a block's start, a file
  // that runs on, one that restarts its clock, one that starts with a
  // missing time, and files listed out of order.
  for (const std::size_t reset : {40000, 65536, 100001}) {
    // Read before the loop overwrites time[reset]. That sample must be known, or the subtraction
    // would turn all later times into NaN.
    const double back = time[reset] - 0.5;
    for (std::size_t i = reset; i < time.size(); ++i) time[i] -= back;
  }
  time[120000] = nan;
  // The second list puts a file start on the reset at 65536 and another on the missing time at
  // 120000; the third names 90000 twice, as an empty file would.
  const std::vector<std::vector<std::size_t>> file_lists = {
      {0}, {0, 30000, 65536, 120000}, {0, 90000, 90000, 149999}, {0, 70000, 50000}};
  for (const auto& files : file_lists) {
    for (const bool cut : {true, false}) {
      for (const bool timed : {true, false}) {
        const std::span<const double> clock = timed ? std::span<const double>(time) : std::span<const double>();
        const PieceSplit got = split_into_pieces(clock, files, time.size(), cut);
        const PieceSplit want = serial::split_into_pieces(clock, files, time.size(), cut);
        ASSERT_EQ(got.pieces.size(), want.pieces.size());
        for (std::size_t p = 0; p < got.pieces.size(); ++p) {
          EXPECT_EQ(got.pieces[p].first, want.pieces[p].first);
          EXPECT_EQ(got.pieces[p].end, want.pieces[p].end);
        }
        EXPECT_EQ(got.clock_resets, want.clock_resets);
        EXPECT_EQ(got.first_reset, want.first_reset);
      }
    }
  }
}

TEST(SerialOracle, EncoderTraitsTurnsAndRates) {
  const rig::sim::Recording rec = long_recording(23);
  const std::vector<double>& time = rec.columns[rig::sim::col_time];
  std::vector<double> cumulative = rec.columns[rig::sim::col_angle];
  spoil(cumulative, 7, 0.0);
  // The drop is two whole turns, so it disappears from the wrapped copy made next and remains in
  // the cumulative and negated ones.
  for (std::size_t i = 60000; i < cumulative.size(); ++i) cumulative[i] -= 720.0;  // a re-home
  std::vector<double> absolute = cumulative;
  for (double& a : absolute) a = testing::wrapped(a);
  std::vector<double> down = cumulative;
  for (double& a : down) a = -a;
  std::vector<double> standing(cumulative.size(), 42.0);  // no travel at all
  // The dip gives steps of -1 and +1, a travel of exactly 0: the tie that must not read as running
  // backwards.
  standing[1000] = 41.0;
  for (const std::vector<double>* angle : {&cumulative, &absolute, &down, &standing}) {
    EXPECT_EQ(angle_wraps(*angle), serial::angle_wraps(*angle));
    EXPECT_EQ(angle_runs_backwards(*angle), serial::angle_runs_backwards(*angle));
    const AngleTraits traits = angle_traits(*angle);
    EXPECT_EQ(traits.wraps, serial::angle_wraps(*angle));
    EXPECT_EQ(traits.runs_backwards, serial::angle_runs_backwards(*angle));

    const std::vector<Cycle> got = find_cycles(time, *angle);
    const std::vector<Cycle> want = serial::find_cycles(time, *angle);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t k = 0; k < got.size(); ++k) {
      EXPECT_EQ(got[k].first, want[k].first);
      EXPECT_EQ(got[k].end, want[k].end);
      EXPECT_EQ(got[k].start, want[k].start);
      EXPECT_EQ(got[k].stop, want[k].stop);
    }
    // The two outputs start from different values, so a row that either routine fails to write
    // shows up as a mismatch.
    std::vector<double> rate(time.size(), 1.0);
    std::vector<double> want_rate(time.size(), 2.0);
    rate_over_last_turn(time, *angle, rate);
    serial::rate_over_last_turn(time, *angle, want_rate);
    EXPECT_TRUE(same_values(rate, want_rate));
  }
  // Agreement with the oracle would also hold if both said false, so the expected answers are
  // checked outright.
  EXPECT_TRUE(angle_wraps(absolute));
  EXPECT_TRUE(angle_runs_backwards(down));
}

TEST(SerialOracle, AngleFromTheDisplacementInBlocks) {
  // A crank at a steady 2.5 turns a second, sampled 400 times a second, with
  // missing samples, one at a block's start.
  std::vector<double> t;
  std::vector<double> x;
  for (int i = 0; i < 100000; ++i) {
    t.push_back(i / 400.0);
    x.push_back(rig::sim::slider_state(50.0, 2.0 * 3.141592653589793 * 2.5 * t.back()).x);
  }
  spoil(t, 9, 0.0);
  spoil(x, 10, 0.0);
  t[32768] = nan;
  std::vector<double> angle(t.size(), 1.0);
  const std::size_t bottoms = angle_from_displacement(t, x, 100.0, angle);
  // 100000 samples at 400 a second last 250 s, which is 625 turns at 2.5 a second; the margin
  // allows for bottoms lost in gaps.
  ASSERT_GT(bottoms, 600u);
  EXPECT_TRUE(same_values(angle, serial::angle_between_bottoms(t, bottom_dead_centres(t, x))));
}

// --- one thread against eight ----------------------------------------------------------------

struct Outcome {
  ImportedLog log;
  bool ok = false;
  std::vector<std::string> messages;
  std::string error;
};

// The log is taken by value because derive_channels changes it. The thread count outlives the
// call, so the former one is put back for the tests that follow.
Outcome derive_with(int threads, ImportedLog log, const DeriveOptions& options) {
  const int before = omp_get_max_threads();
  omp_set_num_threads(threads);
  Outcome o;
  o.ok = derive_channels(log, options, o.messages, o.error);
  o.log = std::move(log);
  omp_set_num_threads(before);
  return o;
}

TEST(ThreadCount, EveryValueMessageAndSourceLineAlike) {
  const rig::sim::Recording rec = long_recording(24);
  // Three files: the second a fragment of its own clock, the third with a
  // clock reset; spikes and gaps throughout.
  ImportedLog base = testing::log_from(rec);
  base.files = {"a.txt", "b.txt", "c.txt"};
  base.file_first_row = {0, 50000, 50100};
  // The file index of the source lines has to agree with file_first_row, as rows 50000 to 50099
  // form the second file.
  for (std::size_t i = 50000; i < rec.rows(); ++i) base.source[i].file = i < 50100 ? 1 : 2;
  Samples& time = base[Role::time];
  const double restart = time[50000];
  for (std::size_t i = 50000; i < 50100; ++i) time[i] -= restart;
  const double reset = time[110000] - 1.0;
  for (std::size_t i = 110000; i < time.size(); ++i) time[i] -= reset;
  spoil(base[Role::displacement], 1, 5.0);
  spoil(base[Role::force], 2, 900.0);

  struct Case {
    const char* name;
    void (*make)(ImportedLog&);
  };
  const Case cases[] = {
      {"complete", [](ImportedLog&) {}},
      {"no angle, rate, setting or stroke",
       [](ImportedLog& log) {
         for (const Role r : {Role::angle, Role::rate, Role::setting, Role::stroke}) log[r].clear();
       }},
      {"an absolute encoder",
       [](ImportedLog& log) {
         for (double& a : log[Role::angle]) a = testing::wrapped(a);
         log[Role::rate].clear();
         log[Role::setting].clear();
       }},
      {"an encoder counting down",
       [](ImportedLog& log) {
         for (double& a : log[Role::angle]) a = -a;
         log[Role::setting].clear();
         log.rate_is_setpoint = true;
       }},
      {"no time or temperature",
       [](ImportedLog& log) {
         log[Role::time].clear();
         log[Role::temperature].clear();
       }},
  };
  DeriveOptions keep;
  keep.drop_fragments = false;
  for (const Case& c : cases) {
    for (const DeriveOptions& options : {DeriveOptions{}, keep}) {
      SCOPED_TRACE(std::string(c.name) + (options.drop_fragments ? "" : ", fragments kept"));
      ImportedLog log = base;
      c.make(log);
      // Both runs get their own copy of the same prepared log, so the thread count is the one
      // difference between them.
      const Outcome one = derive_with(1, log, options);
      const Outcome eight = derive_with(8, log, options);
      ASSERT_TRUE(one.ok) << one.error;
      ASSERT_TRUE(eight.ok) << eight.error;
      EXPECT_EQ(eight.messages, one.messages);
      for (std::size_t r = 0; r < role_count; ++r) EXPECT_TRUE(same_values(eight.log.channel[r], one.log.channel[r])) << r;
      ASSERT_EQ(eight.log.rows(), one.log.rows());
      for (std::size_t i = 0; i < one.log.rows(); ++i) {
        ASSERT_EQ(eight.log.source[i].file, one.log.source[i].file) << i;
        ASSERT_EQ(eight.log.source[i].line, one.log.source[i].line) << i;
      }
      EXPECT_EQ(eight.log.file_first_row, one.log.file_first_row);
    }
  }
}

TEST(ThreadCount, DroppedFragmentsLeaveTheOtherRowsAsTheyWere) {
  // With an encoder's angle every piece is derived on its own, so dropping
  // a fragment must give the rows of the log that keeps it, less its rows.
  const rig::sim::Recording rec = long_recording(25);
  ImportedLog log = testing::log_from(rec);
  log.files = {"a.txt", "b.txt", "c.txt"};
  log.file_first_row = {0, 70000, 70040};
  Samples& time = log[Role::time];
  const double restart = time[70000];
  for (std::size_t i = 70000; i < 70040; ++i) time[i] -= restart;
  log[Role::setting].clear();
  DeriveOptions keep;
  keep.drop_fragments = false;
  const Outcome kept = derive_with(8, log, keep);
  const Outcome dropped = derive_with(8, log, {});
  ASSERT_TRUE(kept.ok && dropped.ok);
  const auto fragment = [](std::size_t i) { return i >= 70000 && i < 70040; };
  for (std::size_t r = 0; r < role_count; ++r) {
    std::vector<double> want;
    for (std::size_t i = 0; i < kept.log.rows(); ++i) {
      if (!fragment(i)) want.push_back(kept.log.channel[r][i]);
    }
    EXPECT_TRUE(same_values(dropped.log.channel[r], want)) << r;
  }
  ASSERT_EQ(dropped.log.rows(), kept.log.rows() - 40);
  EXPECT_EQ(dropped.log.source[69999].line, 70000);
  EXPECT_EQ(dropped.log.source[70000].line, 70041);
  // The dropped file keeps its entry but has no rows, so the second and third files both start at
  // 70000.
  EXPECT_EQ(dropped.log.file_first_row, (std::vector<std::size_t>{0, 70000, 70000}));
}

}  // namespace
}  // namespace rig::import
