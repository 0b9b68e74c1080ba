// Each derivation and clean-up on its own, against an independent answer:
// the simulator's own channels (its cumulative angle, its rate, its
// settings, its stroke) or a hand-made signal.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "import/derive_angle.h"
#include "import/derive_angle_from_displacement.h"
#include "import/derive_pieces.h"
#include "import/derive_rate.h"
#include "import/derive_setting.h"
#include "import/derive_spikes.h"
#include "import/derive_stroke.h"
#include "import/derive_test_support.h"
#include "import/imported_log.h"
#include "tools/simulator.h"

namespace rig::import {
namespace {

using testing::log_from;
using testing::wrapped;
constexpr double nan = NAN;

rig::sim::SimConfig rig_config() {
  rig::sim::SimConfig c;
  c.seed = 3;
  c.settings = {375.0, 1125.0, 3000.0};
  c.revolutions_per_speed = 12.0;
  return c;
}

rig::sim::SimConfig few_samples_config() {
  rig::sim::SimConfig c = rig_config();
  c.sample_rate = 300.0;
  c.settings = {6000.0, 12000.0};  // 75 and 37.5 samples per turn
  return c;
}

// The rows of a test speed from its first full-rate row plus `skip_turns`
// turns to its end.
std::vector<std::size_t> steady_rows(const rig::sim::Recording& rec, const rig::sim::SpeedTruth& speed,
                                     double skip_turns) {
  std::vector<std::size_t> rows;
  const double start = rec.at(speed.steady_first_row, rig::sim::col_angle);
  for (std::size_t i = speed.steady_first_row; i < speed.first_row + speed.row_count; ++i) {
    if (rec.at(i, rig::sim::col_angle) - start >= 360.0 * skip_turns) rows.push_back(i);
  }
  return rows;
}

DeriveOptions with_stroke(double stroke) {
  DeriveOptions o;
  o.stroke = stroke;
  return o;
}

// --- spikes -------------------------------------------------------------------------

TEST(Spikes, NoFalseAlarmsOnCleanOrAwkwardSignals) {
  for (const rig::sim::SimConfig& c : {rig_config(), few_samples_config()}) {
    rig::sim::Recording rec = rig::sim::simulate(c);
    for (const std::size_t col : {rig::sim::col_displacement, rig::sim::col_force, rig::sim::col_temperature}) {
      EXPECT_EQ(mark_spikes(rec.columns[col]), 0u) << "column " << col << " at " << c.sample_rate << " Hz";
    }
  }
  // A friction force: a square wave with noise, jumping at every reversal,
  // sometimes through one sample half way.
  std::vector<double> friction;
  for (int i = 0; i < 4000; ++i) {
    const int phase = i % 40;
    double f = phase < 20 ? 500.0 : -500.0;
    if (phase == 20 && i % 80 == 20) f = 0.0;
    friction.push_back(f + 0.5 * std::sin(i * 1.7));
  }
  EXPECT_EQ(mark_spikes(friction), 0u);
  // A quantised temperature that flickers by one step now and then.
  std::vector<double> temperature(2000, 25.0);
  for (std::size_t i = 100; i < temperature.size(); i += 137) temperature[i] = 25.1;
  EXPECT_EQ(mark_spikes(temperature), 0u);
  // A sine of six samples per cycle: every peak is one sample wide.
  std::vector<double> sparse;
  for (int i = 0; i < 600; ++i) sparse.push_back(50.0 * std::sin(i * 3.141592653589793 / 3.0 + 0.3));
  EXPECT_EQ(mark_spikes(sparse), 0u);
}

TEST(Spikes, SingleSampleSpikesGoMissingAndWiderOnesStay) {
  rig::sim::Recording rec = rig::sim::simulate(rig_config());
  std::vector<double> force = rec.columns[rig::sim::col_force];
  const std::vector<std::size_t> spikes = {1, 1000, 1001 + 997, 5000, force.size() - 2};
  for (const std::size_t i : spikes) force[i] += (i % 2 == 0 ? 1.0 : -1.0) * 300.0;
  force[7000] += 300.0;  // two samples wide: a short event, not a spike
  force[7001] += 300.0;
  const std::vector<double> before = force;
  EXPECT_EQ(mark_spikes(force), 3u);  // not within two rows of the ends
  for (std::size_t i = 0; i < force.size(); ++i) {
    const bool expected = i == 1000 || i == 1998 || i == 5000;
    EXPECT_EQ(std::isnan(force[i]), expected) << i;
    if (!expected) {
      EXPECT_EQ(force[i], before[i]) << i;
    }
  }
}

// --- angle ----------------------------------------------------------------------------

TEST(Angle, AbsoluteEncoderIsDetectedAndUnwrapped) {
  const rig::sim::Recording rec = rig::sim::simulate(rig_config());
  const std::vector<double>& cumulative = rec.columns[rig::sim::col_angle];
  EXPECT_FALSE(angle_wraps(cumulative));
  EXPECT_FALSE(angle_runs_backwards(cumulative));
  for (const int counts : {0, 4096}) {
    SCOPED_TRACE(counts);
    std::vector<double> angle = cumulative;
    for (double& a : angle) {
      a = wrapped(a);
      if (counts > 0) a = std::floor(a / 360.0 * counts) * (360.0 / counts);
    }
    ASSERT_TRUE(angle_wraps(angle));
    unwrap_angle(angle);
    // Within each speed the unwrapped angle turns as the encoder did.
    for (const auto& speed : rec.truth) {
      const std::size_t first = speed.first_row;
      for (std::size_t i = first; i < first + speed.row_count; ++i) {
        ASSERT_NEAR(angle[i] - angle[first], cumulative[i] - cumulative[first], counts > 0 ? 0.1 : 1e-6) << i;
      }
    }
    for (double& a : angle) a = -a;
    EXPECT_TRUE(angle_runs_backwards(angle));
  }
}

TEST(Angle, ContinuesByWholeTurns) {
  std::vector<double> angle = {nan, 10.0, 20.0};
  continue_by_turns(angle, 725.0);
  EXPECT_TRUE(std::isnan(angle[0]));
  EXPECT_EQ(angle[1], 730.0);
  EXPECT_EQ(angle[2], 740.0);
  continue_by_turns(angle, 5.0);  // also back down: the first value lands in [5, 365)
  EXPECT_EQ(angle[1], 10.0);
}

// Within each steady speed the made angle turns with the crank: it differs
// from the encoder's by a constant, up to `spread` degrees.
void expect_locked_to_the_crank(const rig::sim::Recording& rec, double spread) {
  std::vector<double> angle(rec.rows());
  ASSERT_GE(angle_from_displacement(rec.columns[rig::sim::col_time], rec.columns[rig::sim::col_displacement], nan,
                                    angle),
            2u);
  for (const auto& speed : rec.truth) {
    SCOPED_TRACE(speed.setting);
    // From a turn after the ramp on (the turn back from the first bottom
    // after a stop holds the ramp) to the speed's end.
    const std::vector<std::size_t> rows = steady_rows(rec, speed, 1.0);
    const std::size_t r0 = rows.front();
    const double offset0 = angle[r0] - rec.at(r0, rig::sim::col_angle);
    double worst = 0.0;
    for (const std::size_t i : rows) {
      const double offset = angle[i] - rec.at(i, rig::sim::col_angle);
      ASSERT_FALSE(std::isnan(offset)) << i;
      worst = std::max(worst, std::fabs(offset - offset0));
    }
    EXPECT_LT(worst, spread);
  }
}

TEST(Angle, FromTheDisplacementTurnsWithTheCrank) {
  expect_locked_to_the_crank(rig::sim::simulate(rig_config()), 2.0);
  expect_locked_to_the_crank(rig::sim::simulate(few_samples_config()), 3.0);
}

TEST(Angle, BottomDeadCentresAreTheDisplacementMinima) {
  // A slider-crank sampled at 40 samples per turn, starting at 90 degrees:
  // the bottoms lie between samples, at t = (k + 0.75) / rate.
  const double rate = 2.5;
  std::vector<double> t;
  std::vector<double> x;
  for (int i = 0; i < 400; ++i) {
    t.push_back(i / 100.0);
    const double phi = 2.0 * 3.141592653589793 * (rate * t.back() + 0.25);
    x.push_back(rig::sim::slider_state(50.0, phi).x);
  }
  const std::vector<double> bottoms = bottom_dead_centres(t, x);
  ASSERT_EQ(bottoms.size(), 9u);  // the dip cut by the start is not counted
  for (std::size_t k = 0; k < bottoms.size(); ++k) {
    EXPECT_NEAR(bottoms[k], (static_cast<double>(k) + 0.75) / rate, 0.0005) << k;
  }
  std::vector<double> angle(t.size());
  EXPECT_EQ(angle_from_displacement(t, x, 100.0, angle), 9u);
  EXPECT_NEAR(angle[100], 360.0 * (rate * 1.0 - 0.75), 0.2);
  // Not more than a turn before the first bottom or after the last.
  EXPECT_TRUE(std::isnan(angle[399]) == (t[399] >= bottoms[8] + (bottoms[8] - bottoms[7])));
  EXPECT_FALSE(std::isnan(angle[0]));
}

// --- turns and rate -------------------------------------------------------------------------

TEST(Rate, OverTheLastTurnIsTheSimulatorsRate) {
  for (const rig::sim::SimConfig& c : {rig_config(), few_samples_config()}) {
    const rig::sim::Recording rec = rig::sim::simulate(c);
    std::vector<double> rate(rec.rows());
    rate_over_last_turn(rec.columns[rig::sim::col_time], rec.columns[rig::sim::col_angle], rate);
    for (const auto& speed : rec.truth) {
      SCOPED_TRACE(speed.setting);
      for (const std::size_t i : steady_rows(rec, speed, 1.0)) {
        ASSERT_NEAR(rate[i], speed.rate, 1e-6 * speed.rate) << i;
      }
      // The analysers settle on a segment's last rate: it must be the speed's.
      EXPECT_NEAR(rate[speed.first_row + speed.row_count - 1], speed.rate, 1e-6 * speed.rate);
    }
  }
}

TEST(Rate, TurnsCountJitterOnceAndRestartAfterARehome) {
  //                 0    1      2      3      4      5      6      7      8      9      10     11
  const std::vector<double> t = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  const std::vector<double> a = {10, 200, 361, 359, 362, 540, 720, 900, 100, 300, 460, 820};
  const std::vector<Cycle> cycles = find_cycles(t, a);
  ASSERT_EQ(cycles.size(), 2u);
  EXPECT_EQ(cycles[0].first, 2u);  // from 360 (crossed once, between rows 1 and 2) to 720 at row 6
  EXPECT_EQ(cycles[0].end, 6u);
  EXPECT_NEAR(cycles[0].start, 1.0 + 160.0 / 161.0, 1e-12);
  EXPECT_EQ(cycles[0].stop, 6.0);
  EXPECT_EQ(cycles[1].first, 10u);  // after the re-home at row 8: from 360 to 720
  EXPECT_NEAR(cycles[1].start, 9.375, 1e-12);
  EXPECT_NEAR(cycles[1].stop, 10.0 + 260.0 / 360.0, 1e-12);
}

TEST(Rate, WildAnglesRestartTheCountInsteadOfTurningForever) {
  // A turn every four rows; one row's angle is wild (a logger's glitch), or
  // the angle is so large that a turn is below its resolution. The count
  // must end, and the turns before the glitch stay as they were.
  std::vector<double> t;
  std::vector<double> a;
  for (int i = 0; i < 40; ++i) {
    t.push_back(i);
    a.push_back(90.0 * i);
  }
  const std::vector<Cycle> clean = find_cycles(t, a);
  for (const double wild : {1e300, double{INFINITY}, -double{INFINITY}, 360.0 * 1e6}) {
    SCOPED_TRACE(wild);
    std::vector<double> glitch = a;
    glitch[20] = wild;
    const std::vector<Cycle> cycles = find_cycles(t, glitch);
    std::size_t before = 0;
    while (before < clean.size() && clean[before].end < 20) ++before;
    ASSERT_GE(cycles.size(), before);
    for (std::size_t k = 0; k < before; ++k) EXPECT_EQ(cycles[k].end, clean[k].end);
    EXPECT_LT(cycles.size(), clean.size() + 5);
  }
  for (double& angle : a) angle += 1e20;
  EXPECT_TRUE(find_cycles(t, a).empty());
}

// --- setting ------------------------------------------------------------------------------

TEST(Setting, SpeedsOfTheSimulatorFromSteadyTurns) {
  for (const rig::sim::SimConfig& c : {rig_config(), few_samples_config()}) {
    const rig::sim::Recording rec = rig::sim::simulate(c);
    const Piece whole{0, rec.rows()};
    const std::vector<PieceCycles> turns = {
        {whole, find_cycles(rec.columns[rig::sim::col_time], rec.columns[rig::sim::col_angle])}};
    std::vector<double> setting(rec.rows());
    const SettingSummary found =
        setting_from_speeds(turns, turn_travels(turns, rec.columns[rig::sim::col_displacement]),
                            rec.columns[rig::sim::col_rate], setting);
    EXPECT_EQ(found.speeds, rec.truth.size());
    for (const auto& speed : rec.truth) {
      SCOPED_TRACE(speed.setting);
      std::size_t given = 0;
      for (std::size_t i = speed.first_row; i < speed.first_row + speed.row_count; ++i) {
        if (setting[i] == 0.0) continue;
        ASSERT_EQ(setting[i], speed.setting) << i;
        ++given;
      }
      // All but the ramp and the turns cut by the speed's ends.
      EXPECT_GE(static_cast<double>(given), static_cast<double>(speed.row_count) * (speed.steady_revolutions - 2.0) /
                                                speed.steady_revolutions - static_cast<double>(speed.steady_first_row - speed.first_row));
    }
    for (const auto& seg : rec.segments) {
      if (!seg.idle) continue;
      for (std::size_t i = seg.first_row; i < seg.first_row + seg.row_count; ++i) ASSERT_EQ(setting[i], 0.0) << i;
    }
  }
}

TEST(Setting, TurnsOfAShortTravelAreNoSpeed) {
  // A hydraulic rig: seven turns of one period, the travel ramping up over
  // the first two and down over the last two; then a pause and the next
  // frequency. Only the three full turns of each are a speed.
  std::vector<double> t;
  std::vector<double> angle;
  std::vector<double> x;
  const std::vector<double> travel = {0.6, 0.85, 1.0, 1.0, 1.0, 0.85, 0.6};
  double clock = 0.0;
  for (const double rate : {1.0, 2.0}) {
    for (std::size_t turn = 0; turn < travel.size(); ++turn) {
      for (int i = 0; i < 100; ++i) {
        const double theta = 2.0 * 3.141592653589793 * i / 100.0;
        t.push_back(clock + i / (100.0 * rate));
        angle.push_back(360.0 * (rate == 1.0 ? 0 : 10) + 360.0 * turn + 3.6 * i);
        x.push_back(50.0 * travel[turn] * (1.0 - std::cos(theta)));
      }
      clock += 1.0 / rate;
    }
    clock += 2.0;  // the pause: one long turn (3.6 degrees per row jump)
  }
  const Piece whole{0, t.size()};
  const std::vector<PieceCycles> turns = {{whole, find_cycles(t, angle)}};
  std::vector<double> rate(t.size());
  rate_over_last_turn(t, angle, rate);
  std::vector<double> setting(t.size());
  const SettingSummary found = setting_from_speeds(turns, turn_travels(turns, x), rate, setting);
  EXPECT_EQ(found.speeds, 2u);
  for (std::size_t i = 0; i < t.size(); ++i) {
    const std::size_t turn = i / 100 % travel.size();
    const double expected = turn >= 2 && turn <= 4 ? (i < 700 ? 1500.0 : 3000.0) : 0.0;
    ASSERT_EQ(setting[i], expected) << i;
  }
}

TEST(Setting, SlowRampsMakeNoSpeeds) {
  for (const double ramp : {5.0, 60.0}) {  // from about 10 % down to 1 % of the rate per turn
    SCOPED_TRACE(ramp);
    rig::sim::SimConfig c = rig_config();
    c.settings = {750.0, 1500.0, 2250.0};
    c.idle_seconds = 0.0;
    c.ramp_seconds = ramp;
    c.revolutions_per_speed = 20.0;
    ImportedLog log = log_from(rig::sim::simulate(c));
    log[Role::setting].clear();
    log[Role::rate].clear();
    std::vector<std::string> messages;
    std::string error;
    ASSERT_TRUE(derive_channels(log, {}, messages, error)) << error;
    std::vector<double> speeds;
    for (const double s : log[Role::setting]) {
      if (s != 0.0 && (speeds.empty() || s != speeds.back())) speeds.push_back(s);
    }
    EXPECT_EQ(speeds, c.settings);
  }
}

TEST(Setting, RoundedToFourSignificantDigits) {
  EXPECT_EQ(round_significant(375.16, 4), 375.2);
  EXPECT_EQ(round_significant(2250.3, 4), 2250.0);
  EXPECT_EQ(round_significant(0.12345678, 4), 0.1235);
  EXPECT_EQ(round_significant(-11999.6, 4), -12000.0);
  EXPECT_EQ(round_significant(0.0, 4), 0.0);
}

// --- stroke -------------------------------------------------------------------------------

TEST(Stroke, MedianTravelIsTheStroke) {
  for (rig::sim::SimConfig c : {rig_config(), few_samples_config()}) {
    c.stroke = 80.0;
    const rig::sim::Recording rec = rig::sim::simulate(c);
    const Piece whole{0, rec.rows()};
    const std::vector<PieceCycles> turns = {
        {whole, find_cycles(rec.columns[rig::sim::col_time], rec.columns[rig::sim::col_angle])}};
    const MeasuredTravel m = measured_travel(turn_travels(turns, rec.columns[rig::sim::col_displacement]));
    EXPECT_NEAR(m.travel, 80.0, 0.08) << c.sample_rate;
    EXPECT_GT(m.turns, 20u);
  }
}

// --- pieces -------------------------------------------------------------------------------

TEST(Pieces, FilesThatRunOnStayJoinedAndResetsCut) {
  // Three files: the second runs on from the first, the third restarts its
  // clock; a reset inside the third; a missing time before it.
  const std::vector<double> t = {0.0, 0.1, 0.2, 0.3, 0.4, 0.0, 0.1, nan, 0.05, 0.15};
  const std::vector<std::size_t> files = {0, 3, 5};
  const PieceSplit split = split_into_pieces(t, files, t.size(), true);
  ASSERT_EQ(split.pieces.size(), 3u);
  EXPECT_EQ(split.pieces[0].end, 5u);
  EXPECT_EQ(split.pieces[1].first, 5u);
  EXPECT_EQ(split.pieces[2].first, 8u);
  EXPECT_EQ(split.clock_resets, 1u);  // a file of its own clock is no reset
  EXPECT_EQ(split.first_reset, 8u);
  EXPECT_EQ(split_into_pieces(t, files, t.size(), false).pieces.size(), 2u);
  EXPECT_EQ(split_into_pieces({}, files, t.size(), true).pieces.size(), 3u);  // no clock: the files
  // A file that starts long after the last one ended is cut off too.
  const std::vector<double> gap = {0.0, 0.1, 0.2, 5.0, 5.1};
  EXPECT_EQ(split_into_pieces(gap, std::vector<std::size_t>{0, 3}, gap.size(), true).pieces.size(), 2u);
}

// --- derive_channels as a whole ---------------------------------------------------------------

struct Derived {
  bool ok = false;
  std::vector<std::string> messages;
  std::string error;
};

Derived derive(ImportedLog& log, const DeriveOptions& options = {}) {
  Derived d;
  d.ok = derive_channels(log, options, d.messages, d.error);
  return d;
}

bool said(const Derived& d, const std::string& text) {
  return std::find(d.messages.begin(), d.messages.end(), text) != d.messages.end();
}

TEST(DeriveChannels, StrokeMeasuredGivenAndWarnedAbout) {
  rig::sim::SimConfig c = rig_config();
  c.displacement_gain = 0.95;  // the sensor reads 5 % short
  const rig::sim::Recording rec = rig::sim::simulate(c);
  {
    ImportedLog log = log_from(rec);
    log[Role::stroke].clear();
    const Derived d = derive(log);
    ASSERT_TRUE(d.ok) << d.error;
    const double measured = log[Role::stroke].front();
    EXPECT_NEAR(measured, 95.0, 0.1);
    EXPECT_TRUE(std::all_of(log[Role::stroke].begin(), log[Role::stroke].end(), [&](double s) { return s == measured; }));
    EXPECT_EQ(d.messages.back().rfind("stroke: none given; 95.", 0), 0u) << d.messages.back();
  }
  {
    ImportedLog log = log_from(rec);
    log[Role::stroke].clear();
    const Derived d = derive(log, with_stroke(100.0));
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(log[Role::stroke].back(), 100.0);
    EXPECT_TRUE(said(d, "stroke: 100 mm as given, on every row"));
    ASSERT_EQ(d.messages.back().rfind("warning: the measured travel (95.", 0), 0u) << d.messages.back();
    EXPECT_NE(d.messages.back().find(" turns) differs from the given stroke 100 mm by 4.9"), std::string::npos)
        << d.messages.back();
  }
  {
    ImportedLog log = log_from(rec);
    const Derived d = derive(log, with_stroke(95.5));  // within 1 %: no warning
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.messages.back(), "stroke: 95.5 mm as given, on every row");
    const Derived out_of_range = derive(log, with_stroke(120.0));
    EXPECT_EQ(out_of_range.messages.back(),
              "warning: a stroke of 120 mm is outside 10 to 110 mm; the analysers skip every speed");
  }
}

TEST(DeriveChannels, MissingTemperatureAndTimeBecomeNan) {
  const rig::sim::Recording rec = rig::sim::simulate(rig_config());
  ImportedLog log = log_from(rec);
  log[Role::temperature].clear();
  log[Role::time].clear();  // angle, rate and setting are all there: no time needed
  const Derived d = derive(log);
  ASSERT_TRUE(d.ok) << d.error;
  EXPECT_TRUE(said(d, "temperature: none in the log; written as nan"));
  EXPECT_TRUE(said(d, "time: none in the log; written as nan"));
  EXPECT_EQ(log[Role::temperature].size(), log.rows());
  EXPECT_TRUE(std::all_of(log[Role::time].begin(), log[Role::time].end(), [](double t) { return std::isnan(t); }));
  EXPECT_EQ(log[Role::angle], rec.columns[rig::sim::col_angle]);  // what the log had stays as it was
  EXPECT_EQ(log[Role::force], rec.columns[rig::sim::col_force]);
}

TEST(DeriveChannels, RefusesWhatCannotBecomeARecording) {
  const rig::sim::Recording rec = rig::sim::simulate(rig_config());
  struct Refusal {
    const char* name;
    void (*spoil)(ImportedLog&);
    DeriveOptions options;
    std::string error;
  };
  const std::vector<Refusal> refusals = {
      {"no rows", [](ImportedLog& log) {
         log = ImportedLog{};
         log.files = {"sim.txt"};
       }, {},
       "sim.txt: the log has no rows"},
      {"no displacement", [](ImportedLog& log) { log[Role::displacement].clear(); }, {},
       "sim.txt: the log has no displacement channel"},
      {"no force", [](ImportedLog& log) { log[Role::force].clear(); }, {}, "sim.txt: the log has no force channel"},
      {"channels of unequal length", [](ImportedLog& log) { log[Role::force].pop_back(); }, {},
       "sim.txt: the force channel has " + std::to_string(rec.rows() - 1) + " values for " +
           std::to_string(rec.rows()) + " rows"},
      {"no time to make the angle on",
       [](ImportedLog& log) {
         log[Role::time].clear();
         log[Role::angle].clear();
       },
       {},
       "sim.txt: the log has no time channel, which the missing angle, rate or setting must be made from"},
      {"a stroke of 0", [](ImportedLog&) {}, with_stroke(0.0), "sim.txt: the stroke must be a positive number of mm, not 0"},
      {"a clock reset that may not be cut",
       [](ImportedLog& log) {
         log[Role::setting].clear();
         log[Role::time][100] = -1.0;
       },
       [] {
         DeriveOptions o;
         o.split_clock_resets = false;
         return o;
       }(),
       "sim.txt:101: the time jumps back (a clock reset), and cutting the log there is turned off"},
      {"no stroke, and not a single complete turn to measure one on",
       [](ImportedLog& log) {
         log[Role::stroke].clear();
         const double end = log[Role::time].back();
         for (std::size_t i = 0; i < log.rows(); ++i) log[Role::angle][i] = 400.0 * log[Role::time][i] / end;
       },
       {},
       "sim.txt: no complete turn to measure the stroke on, and no stroke given"},
      {"a crank that never turns",
       [](ImportedLog& log) {
         log[Role::angle].clear();
         std::fill(log[Role::displacement].begin(), log[Role::displacement].end(), 3.0);
       },
       {},
       "sim.txt: no piece of the log turns through a full revolution"},
      {"no steady speed",
       [](ImportedLog& log) {
         log[Role::setting].clear();
         // Turns of 1 s and 1.2 s by turns: no two alike.
         for (std::size_t i = 0; i < log.rows(); ++i) {
           const double t = log[Role::time][i];
           const double pairs = std::floor(t / 2.2);
           const double rest = t - 2.2 * pairs;
           log[Role::angle][i] = 720.0 * pairs + (rest < 1.0 ? 360.0 * rest : 360.0 + 300.0 * (rest - 1.0));
         }
       },
       {},
       "sim.txt: no setting channel, and no steady speed to make one from (no two consecutive turns of equal "
       "period)"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    ImportedLog log = log_from(rec);
    r.spoil(log);
    const Derived d = derive(log, r.options);
    EXPECT_FALSE(d.ok);
    EXPECT_EQ(d.error, r.error);
  }
}

TEST(DeriveChannels, HostileLogsAreRefusedOrDerivedWholly) {
  const rig::sim::Recording rec = rig::sim::simulate(rig_config());
  const std::vector<std::pair<const char*, void (*)(ImportedLog&)>> spoilers = {
      {"every sample missing",
       [](ImportedLog& log) {
         for (auto& channel : log.channel) std::fill(channel.begin(), channel.end(), nan);
       }},
      {"infinities", [](ImportedLog& log) {
         for (std::size_t i = 0; i < log.rows(); i += 7) log[Role::displacement][i] = INFINITY;
         for (std::size_t i = 3; i < log.rows(); i += 11) log[Role::time][i] = -INFINITY;
       }},
      {"a clock that stands still", [](ImportedLog& log) {
         std::fill(log[Role::time].begin(), log[Role::time].end(), 1.0);
       }},
      {"a clock that runs backwards", [](ImportedLog& log) {
         for (double& t : log[Role::time]) t = -t;
       }},
      {"three rows", [](ImportedLog& log) {
         for (auto& channel : log.channel) channel.resize(3);
         log.source.resize(3);
       }},
      {"a wild angle", [](ImportedLog& log) {
         for (std::size_t i = 0; i < log.rows(); ++i) log[Role::angle][i] = (i * 7919 % 1000) - 500.0;
       }},
      {"glitches of the angle", [](ImportedLog& log) {
         log[Role::angle][1000] = 1e300;
         log[Role::angle][2000] = -INFINITY;
         for (std::size_t i = 3000; i < log.rows(); ++i) log[Role::angle][i] += 1e20;
       }},
  };
  for (const auto& [name, spoil] : spoilers) {
    for (const bool keep_angle : {false, true}) {
      SCOPED_TRACE(std::string(name) + (keep_angle ? ", with the angle" : ""));
      ImportedLog log = log_from(rec);
      spoil(log);
      log[Role::setting].clear();
      log[Role::rate].clear();
      if (!keep_angle) log[Role::angle].clear();
      log[Role::stroke].clear();
      const Derived d = derive(log);
      if (!d.ok) {
        EXPECT_FALSE(d.error.empty());
        continue;
      }
      for (std::size_t c = 0; c < role_count; ++c) EXPECT_EQ(log.channel[c].size(), log.rows()) << c;
      EXPECT_EQ(log.source.size(), log.rows());
    }
  }
}

TEST(DeriveChannels, FragmentsKeptWhenAskedAndSpikesLeftWhenAsked) {
  const rig::sim::Recording rec = rig::sim::simulate(rig_config());
  ImportedLog log = log_from(rec);
  // Two resets ten rows apart.
  Samples& time = log[Role::time];
  for (const std::size_t reset : {3000, 3010}) {
    const double offset = time[reset] - 0.001;
    for (std::size_t i = reset; i < time.size(); ++i) time[i] -= offset;
  }
  log[Role::force][3000] += 1000.0;
  DeriveOptions keep_all;
  keep_all.drop_fragments = false;
  keep_all.remove_spikes = false;
  const Derived d = derive(log, keep_all);
  ASSERT_TRUE(d.ok) << d.error;
  EXPECT_EQ(log.rows(), rec.rows());
  EXPECT_TRUE(said(d, "spikes: not looked for (turned off)"));
  EXPECT_TRUE(said(d, "fragments: 1 piece of 10 rows shorter than one revolution (the first at sim.txt:3001) kept "
                      "(dropping is turned off)"));
  EXPECT_EQ(log[Role::force][3000], rec.at(3000, rig::sim::col_force) + 1000.0);
}

}  // namespace
}  // namespace rig::import
