// Round trips: a simulated recording is turned into the kind of log a rig
// without our layout writes (channels dropped, wrapped, counted down, cut
// into files, clock resets, spikes), derived back into a recording and
// analysed by the real block-analyser. Every speed must come back, with the
// peak force (column 3) and work (column 6) of the original recording's
// analysis.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "driver/test_files.h"
#include "import/derive_test_support.h"
#include "import/imported_log.h"
#include "tools/simulator.h"

namespace rig::import {
namespace {

namespace fs = std::filesystem;
using testing::log_from;
using testing::recording_text;
using testing::wrapped;
using Table = std::vector<std::vector<double>>;

// Each test simulates a recording, spoils a copy of its log and hands both to expect_round_trip,
// which derives, analyses and compares. Intermediate texts go through a directory of the test's
// own.
class RoundTrip : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep runs side by side from sharing, and deleting, each
    // other's files.
    dir_ = fs::temp_directory_path() / ("import_round_trip_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // Setting the variable to any value, even an empty one, keeps the files.
    if (std::getenv("KEEP_ROUND_TRIPS") == nullptr) fs::remove_all(dir_);
  }

  // block-analyser's table for a recording text.
  Table analyse(const std::string& text, const std::string& name) {
    // The names are fixed per call site, so within a test that loops over cases each case
    // overwrites the files of the one before.
    const fs::path in = dir_ / (name + ".txt");
    const fs::path out = dir_ / (name + "-out.txt");
    std::ofstream(in, std::ios::binary) << text;
    // BLOCK_ANALYSER_EXE must be a string literal, since it is joined to its neighbours at compile
    // time. The single quotes keep a path with spaces in one argument.
    const std::string cmd = "'" BLOCK_ANALYSER_EXE "' '" + in.string() + "' '" + out.string() + "' >/dev/null 2>'" + (dir_ / (name + "-err.txt")).string() + "'";
    // EXPECT rather than ASSERT, because gtest's fatal assertions need a function returning void.
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return rig::driver::testing::parse_number_rows(rig::driver::testing::read_file(out.string()));
  }

  // Derives the log, analyses it and compares with the original recording's
  // analysis: every half of every speed is found (by its setting value,
  // column 2, within 3 %), no speed is made up, and peak force and work
  // agree within `tolerance`.
  void expect_round_trip(const rig::sim::Recording& original, ImportedLog log, double tolerance,
                         const DeriveOptions& options = {}) {
    // The log is taken by value, so deriving fills a copy and the caller's log stays as it was.
    std::vector<std::string> messages;
    std::string error;
    // A fatal failure leaves only this function; a caller that loops over cases goes on to the
    // next one.
    ASSERT_TRUE(derive_channels(log, options, messages, error)) << error;
    for (std::size_t c = 0; c < role_count; ++c) ASSERT_EQ(log.channel[c].size(), log.rows()) << c;
    // No speed is made up, even one the analysis would skip.
    double last_setting = 0.0;
    // Only a change of value is checked, as the rows of one speed share their setting. Zeros are
    // rows outside any speed and do not reset last_setting.
    for (const double setting : log[Role::setting]) {
      if (setting == 0.0 || setting == last_setting) continue;
      last_setting = setting;
      const bool known = std::any_of(original.truth.begin(), original.truth.end(), [&](const auto& t) {
        // Tighter than the 3 % used on the analyser's tables: for a true setting of 750, only
        // 742.5 to 757.5 passes.
        return std::fabs(setting - t.setting) <= 0.01 * t.setting;
      });
      EXPECT_TRUE(known) << "a speed of setting " << setting << " that the recording does not have";
    }

    const Table want = analyse(rig::sim::format_recording(original, {}), "original");
    const Table got = analyse(recording_text(log), "derived");
    // Two rows per speed and one more, so 13 for six speeds. Without a full reference table the
    // comparisons below would pass over the speeds it lacks.
    ASSERT_EQ(want.size(), 2 * original.truth.size() + 1);
    // The positive product demands equal signs and rules out zero. Against b = 750 the limit is
    // 22.5, so 730 matches while 720 and -750 do not. The settings used here lie at least 25 %
    // apart, so a row cannot match two of them.
    const auto matches = [](double a, double b) { return a * b > 0.0 && std::fabs(a - b) <= 0.03 * std::fabs(b); };
    double worst_force = 0.0;
    double worst_work = 0.0;
    for (const auto& w : want) {
      if (w[1] == 0.0) continue;
      int found = 0;
      // There is no break at the first match: a speed cut by a clock reset may come back as
      // several blocks, and each has to agree.
      for (const auto& g : got) {
        if (!matches(g[1], w[1])) continue;
        ++found;
        worst_force = std::max(worst_force, std::fabs(g[2] - w[2]) / std::fabs(w[2]));
        worst_work = std::max(worst_work, std::fabs(g[5] - w[5]) / std::fabs(w[5]));
        EXPECT_NEAR(g[2], w[2], tolerance * std::fabs(w[2])) << "peak force at setting value " << w[1];
        EXPECT_NEAR(g[5], w[5], tolerance * std::fabs(w[5])) << "work at setting value " << w[1];
      }
      EXPECT_GE(found, 1) << "no speed at setting value " << w[1];
    }
    // The integer division drops the odd row: 13 rows count as 6 blocks.
    std::cout << "  " << got.size() / 2 << " blocks for " << want.size() / 2 << "; worst peak force "
              << 100.0 * worst_force << " %, worst work " << 100.0 * worst_work << " %\n";
    if (::testing::Test::HasFailure()) {
      for (const auto& m : messages) std::cout << "  | " << m << "\n";
      std::cout << "  derived | original: setting value, peak force, work\n";
      // Rows are paired by position, not by setting value, so after a lost or extra block the two
      // sides no longer show the same speed. The shorter table is filled up with dashes.
      for (std::size_t k = 0; k < std::max(got.size(), want.size()); ++k) {
        const auto cell = [](const Table& t, std::size_t r, std::size_t c) {
          return r < t.size() ? std::to_string(t[r][c]) : std::string("-");
        };
        std::cout << "  " << cell(got, k, 1) << " " << cell(got, k, 2) << " " << cell(got, k, 5) << " | "
                  << cell(want, k, 1) << " " << cell(want, k, 2) << " " << cell(want, k, 5) << "\n";
      }
    }
    // The loop over the original's rows cannot notice surplus derived ones, so the search is
    // repeated the other way round.
    for (const auto& g : got) {
      if (g[1] == 0.0) continue;
      bool known = false;
      for (const auto& w : want) known = known || matches(g[1], w[1]);
      EXPECT_TRUE(known) << "a speed at setting value " << g[1] << " that the recording does not have";
    }
  }

  fs::path dir_;
};

// Twenty turns at each of six speeds, idle between them.
rig::sim::SimConfig rig_config() {
  rig::sim::SimConfig c;
  c.seed = 5;
  // A setting is 1500 times the rate in rev/s, so these run from 0.25 to 2 rev/s. Twenty turns of
  // an uncut speed are well above the ten below which a run may be taken for part of a sweep.
  c.settings = {375.0, 750.0, 1125.0, 1500.0, 2250.0, 3000.0};
  c.revolutions_per_speed = 20.0;
  c.law.kind = rig::sim::LawKind::digressive;
  c.gas_force = 100.0;
  return c;
}

void drop(ImportedLog& log, std::initializer_list<Role> roles) {
  // An empty channel stands for one the log does not have, which makes derive_channels work it
  // out.
  for (const Role r : roles) log[r].clear();
}

// One way of spoiling a log, with the relative error allowed in peak force and work afterwards.
struct Case {
  const char* name;
  std::function<void(ImportedLog&)> transform;
  double tolerance;
};

TEST_F(RoundTrip, LogsWithoutOurLayoutComeBackWithTheirSpeeds) {
  const rig::sim::Recording rec = rig::sim::simulate(rig_config());
  // Cases that keep some form of angle must agree to 1 %; those that lose it get 2 %.
  const std::vector<Case> cases = {
      {"no setting", [](ImportedLog& log) { drop(log, {Role::setting}); }, 0.01},
      {"no angle", [](ImportedLog& log) { drop(log, {Role::angle}); }, 0.02},
      {"no angle, rate or setting", [](ImportedLog& log) { drop(log, {Role::angle, Role::rate, Role::setting}); },
       0.02},
      {"no angle or rate", [](ImportedLog& log) { drop(log, {Role::angle, Role::rate}); }, 0.02},
      {"absolute encoder",
       [](ImportedLog& log) {
         drop(log, {Role::rate, Role::setting});
         for (double& a : log[Role::angle]) a = wrapped(a);
       },
       0.01},
      {"encoder of 1024 counts, counting down",
       [](ImportedLog& log) {
         drop(log, {Role::rate});
         // Rounds down to a whole count of 0.3515625 degrees, then reverses the direction. 90.2
         // degrees is count 256, which is 90 degrees and comes out as 270; an angle of 0 comes out
         // as 360.
         for (double& a : log[Role::angle]) a = 360.0 - std::floor(wrapped(a) / 360.0 * 1024.0) * (360.0 / 1024.0);
       },
       0.01},
      {"cumulative angle counting down", [](ImportedLog& log) {
         drop(log, {Role::rate, Role::setting});
         // find_cycles counts only upward crossings, so no turn would be found unless the
         // derivation recovers the direction.
         for (double& a : log[Role::angle]) a = -a;
       },
       0.01},
      {"rate column holding the set point",
       [](ImportedLog& log) {
         log[Role::rate] = log[Role::setting];
         // Back from setting to rev/s: 3000 becomes 2. The flag set next tells the derivation that
         // this column was commanded, not measured.
         for (double& r : log[Role::rate]) r /= 1500.0;
         log.rate_is_setpoint = true;
       },
       0.01},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh log for each case, so that the transforms do not add up.
    ImportedLog log = log_from(rec);
    c.transform(log);
    expect_round_trip(rec, log, c.tolerance);
  }
}

// A DAQ log: no angle, rate or setting.
void daq(ImportedLog& log) { drop(log, {Role::angle, Role::rate, Role::setting}); }

TEST_F(RoundTrip, ClockResetsCutTheLogIntoPiecesThatEachComeBack) {
  const rig::sim::Recording rec = rig::sim::simulate(rig_config());
  ImportedLog log = log_from(rec);
  daq(log);
  // The logger restarts its clock in the middle of the first and fourth
  // speeds and in an idle stretch; one restart leaves only a few rows
  // before the next, too short for a turn.
  const std::vector<std::size_t> resets = {rec.truth[0].first_row + rec.truth[0].row_count / 2,
                                           rec.segments[2].first_row + 50, rec.segments[2].first_row + 60,
                                           rec.truth[3].first_row + rec.truth[3].row_count / 3};
  Samples& time = log[Role::time];
  // The resets must be in ascending order. Each offset is read after the earlier shifts, so every
  // piece starts at 0: restarts at 10 s and 25 s of the original clock subtract 10 and then 15.
  for (const std::size_t r : resets) {
    // Held by value, because the first pass of the inner loop sets time[r] itself to 0.
    const double offset = time[r];
    for (std::size_t i = r; i < time.size(); ++i) time[i] -= offset;
  }
  std::vector<std::string> messages;
  std::string error;
  ImportedLog copy = log;
  ASSERT_TRUE(derive_channels(copy, {}, messages, error)) << error;
  // Messages are checked by position, so their order counts too. Row indices start at 0 and line
  // numbers at 1, hence the + 1.
  EXPECT_EQ(messages[0], "clock resets: 4 (the time jumps back; the first at sim.txt:" +
                             std::to_string(resets[0] + 1) + "); the log is cut at each into pieces");
  // This is the piece between the resets at rows 50 and 60 of the segment.
  EXPECT_EQ(messages[3], "fragments: 1 piece of 10 rows shorter than one revolution (the first at sim.txt:" +
                             std::to_string(resets[1] + 1) + ") dropped");
  EXPECT_EQ(copy.rows(), log.rows() - 10);
  // With the ten rows gone, the row that began the next piece has moved up to index resets[1], but
  // its source must still name its original line.
  EXPECT_EQ(copy.source[resets[1]].line, static_cast<std::int64_t>(resets[2]) + 1);
  expect_round_trip(rec, log, 0.02);
}

TEST_F(RoundTrip, OneSpeedPerFileWithItsOwnClockAndAngle) {
  const rig::sim::Recording rec = rig::sim::simulate(rig_config());
  const ImportedLog whole = log_from(rec);
  ImportedLog log;
  for (std::size_t s = 0; s < rec.truth.size(); ++s) {
    const rig::sim::SpeedTruth& speed = rec.truth[s];
    log.files.push_back("speed" + std::to_string(s + 1) + ".csv");
    // Taken before any row of this speed is appended, while log.rows() is still the index of the
    // file's first row.
    log.file_first_row.push_back(log.rows());
    for (std::size_t i = speed.first_row; i < speed.first_row + speed.row_count; ++i) {
      log.source.push_back({static_cast<std::int32_t>(s), static_cast<std::int64_t>(i - speed.first_row) + 2});
      for (std::size_t c = 0; c < role_count; ++c) log.channel[c].push_back(whole.channel[c][i]);
      // Shifts the time just appended, so this must follow the channel loop. Each file's clock
      // starts at 0 and thus does not run on from the file before, which is what makes
      // split_into_pieces cut there.
      log[Role::time].back() -= whole[Role::time][speed.first_row];
    }
  }
  drop(log, {Role::setting, Role::rate});
  expect_round_trip(rec, log, 0.01);
}

TEST_F(RoundTrip, RampsBetweenSpeedsWithoutIdle) {
  rig::sim::SimConfig c = rig_config();
  // With no idle stretch, only the steadiness of the turns separates one speed from the next. A
  // ramp taken for a speed shows up as a setting the recording does not have.
  c.idle_seconds = 0.0;
  c.ramp_seconds = 3.0;
  const rig::sim::Recording rec = rig::sim::simulate(c);
  for (const bool with_angle : {true, false}) {
    SCOPED_TRACE(with_angle ? "with its angle" : "without its angle");
    ImportedLog log = log_from(rec);
    drop(log, {Role::setting, Role::rate});
    if (!with_angle) drop(log, {Role::angle});
    expect_round_trip(rec, log, with_angle ? 0.01 : 0.02);
  }
}

TEST_F(RoundTrip, SingleSampleSpikesAreMarkedMissing) {
  const rig::sim::Recording rec = rig::sim::simulate(rig_config());
  ImportedLog log = log_from(rec);
  daq(log);
  // One spike every 997 rows, alternately in the displacement and the force,
  // upwards and downwards.
  std::size_t placed[2] = {0, 0};
  // The spikes cycle through displacement up, force up, displacement down, force down. Adding 500
  // to i, rather than subtracting it from rows(), avoids unsigned wrap-around on a short log.
  for (std::size_t i = 500, k = 0; i + 500 < log.rows(); i += 997, ++k) {
    const double sign = (k / 2) % 2 == 0 ? 1.0 : -1.0;
    if (k % 2 == 0) {
      log[Role::displacement][i] += sign * 40.0;
    } else {
      log[Role::force][i] += sign * 2000.0;
    }
    ++placed[k % 2];
  }
  std::vector<std::string> messages;
  std::string error;
  ImportedLog copy = log;
  ASSERT_TRUE(derive_channels(copy, {}, messages, error)) << error;
  // The exact counts catch a missed spike as well as a good sample wrongly marked, including one
  // in the untouched temperature.
  EXPECT_EQ(messages[1], "spikes: " + std::to_string(placed[0] + placed[1]) +
                             " single-sample spikes marked as missing (displacement " + std::to_string(placed[0]) +
                             ", force " + std::to_string(placed[1]) + ", temperature 0)");
  expect_round_trip(rec, log, 0.02);
}

TEST_F(RoundTrip, FewSamplesPerTurnAt300Hz) {
  rig::sim::SimConfig c = rig_config();
  c.sample_rate = 300.0;
  // At 37.5 samples per turn one sample is 2.7 % of a turn, more than the 2 % by which turns of a
  // run may differ, so turn ends have to be placed between samples.
  c.settings = {3000.0, 6000.0, 9000.0, 12000.0};  // 150, 75, 50 and 37.5 samples per turn
  const rig::sim::Recording rec = rig::sim::simulate(c);
  ImportedLog log = log_from(rec);
  daq(log);
  expect_round_trip(rec, log, 0.02);
}

}  // namespace
}  // namespace rig::import
