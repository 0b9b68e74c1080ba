// Real recordings have dropouts, setting glitches and encoder re-homes. On a
// simulated damper of five speeds, every such defect must leave every speed
// under its own setting with its peak force, work and temperature within 2 %
// of the clean recording's (exponents within 0.05 but for the first speed),
// or, where a whole channel of one speed is gone, lose that speed alone and
// say so.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "analysis/profile_analysis.h"
#include "array/num_array.h"
#include "blocktable/block_table.h"
#include "driver/matrix_reader.h"
#include "profiles/segment_fate.h"
#include "tools/simulator.h"

namespace {

using rig::array::DoubleArray;
namespace sim = rig::sim;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

sim::Recording simulated() {
  sim::SimConfig c;
  c.seed = 2026;
  c.settings = {375.0, 750.0, 1500.0, 2250.0, 3000.0};
  c.revolutions_per_speed = 6.0;
  c.sample_rate = 200.0;
  c.law.kind = sim::LawKind::power;
  c.law.c = 3.0;
  c.law.n = 0.7;
  c.gas_force = 60.0;
  c.stiffness = 0.3;
  return sim::simulate(c);
}

const sim::Recording& clean_recording() {
  static const sim::Recording rec = simulated();
  return rec;
}

using Columns = std::array<std::vector<double>, sim::column_count>;

DoubleArray matrix_of(const Columns& cols) {
  const auto n = static_cast<std::int32_t>(cols[0].size());
  DoubleArray m(2);
  m.assign({n, static_cast<std::int32_t>(sim::column_count)}, 0.0);
  for (std::size_t c = 0; c < sim::column_count; ++c) {
    for (std::int32_t i = 0; i < n; ++i) m(i, static_cast<std::int32_t>(c)) = cols[c][static_cast<std::size_t>(i)];
  }
  return m;
}

// One half of one speed in block-analyser's table.
struct HalfRow {
  double peak_force, exponent, work, temperature;
};

struct Outcome {
  std::map<double, HalfRow> rows;  // by signed setting value (column 2)
  std::int32_t profile_rows = 0;
  std::vector<std::string> notes;
};

// Both programs' analyses on one run of stage A (each program runs the same
// stage A on the same input).
Outcome analyse(const Columns& cols) {
  rig::analysis::CycleProfileTable stage_a;
  rig::analysis::compute_profile_table(matrix_of(cols), stage_a);
  Outcome out;
  out.notes = rig::profiles::segment_notes(stage_a.segments);
  DoubleArray table(2);
  rig::blocktable::analyse_block_table(stage_a.h, stage_a.stroke, stage_a.processed_count, table);
  for (std::int32_t r = 0; r < table.extent(0); ++r) {
    const double setting = table(r, 1);
    if (setting == 0.0) continue;  // the separating row
    out.rows[setting] = {table(r, 2), table(r, 3), table(r, 5), table(r, 12)};
  }
  DoubleArray profile(2);
  rig::analysis::analyse_profile_table(stage_a.h, stage_a.stroke, stage_a.processed_count, profile);
  out.profile_rows = profile.extent(0);
  return out;
}

const Outcome& clean_outcome() {
  static const Outcome out = analyse(clean_recording().columns);
  return out;
}

bool within(double got, double want, double rel) { return std::fabs(got - want) <= rel * std::fabs(want); }

// Every speed of the clean recording but those in `lost` is there under its
// own setting value with its numbers within `tolerance` (2 %); the lost ones
// are absent.
void expect_like_clean(const Outcome& got, const std::vector<double>& lost = {}, double tolerance = 0.02) {
  const Outcome& want = clean_outcome();
  ASSERT_EQ(want.rows.size(), 10u);
  // The first speed's exponent compares with constants, not with a speed.
  const double first_speed = clean_recording().truth.front().setting_value;
  for (const auto& [setting, w] : want.rows) {
    const bool is_lost = std::find(lost.begin(), lost.end(), std::fabs(setting)) != lost.end();
    const auto it = got.rows.find(setting);
    if (is_lost) {
      EXPECT_EQ(it, got.rows.end()) << "setting " << setting << " should be gone";
      continue;
    }
    ASSERT_NE(it, got.rows.end()) << "setting " << setting << " is missing";
    const HalfRow& g = it->second;
    EXPECT_TRUE(within(g.peak_force, w.peak_force, tolerance))
        << setting << ": peak force " << g.peak_force << " vs " << w.peak_force;
    EXPECT_TRUE(within(g.work, w.work, tolerance)) << setting << ": work " << g.work << " vs " << w.work;
    EXPECT_TRUE(within(g.temperature, w.temperature, tolerance)) << setting << ": temperature";
    if (std::fabs(setting) != first_speed && lost.empty()) {
      EXPECT_NEAR(g.exponent, w.exponent, 0.05) << setting << ": exponent";
    }
  }
  EXPECT_EQ(got.rows.size(), want.rows.size() - 2 * lost.size());
  if (lost.empty()) {
    EXPECT_EQ(got.profile_rows, want.profile_rows);
  }
}

// Rows of test speed k (0-based) that a defect is put on.
struct Place {
  std::string name;
  std::function<std::size_t(const sim::SpeedTruth&)> row;
};

const std::vector<Place>& places() {
  static const std::vector<Place> p = {
      {"first row", [](const sim::SpeedTruth& t) { return t.first_row; }},
      {"last row", [](const sim::SpeedTruth& t) { return t.first_row + t.row_count - 1; }},
      {"settle row", [](const sim::SpeedTruth& t) { return t.steady_first_row; }},
      {"row before settling", [](const sim::SpeedTruth& t) { return t.steady_first_row - 1; }},
      {"mid row", [](const sim::SpeedTruth& t) { return t.first_row + t.row_count / 2; }},
  };
  return p;
}

TEST(MissingSamples, CleanRecordingKeepsEverySpeed) {
  const Outcome& clean = clean_outcome();
  EXPECT_EQ(clean.rows.size(), 10u);
  EXPECT_EQ(clean.profile_rows, 500);
  // Only the idle segments are worth a note.
  for (const std::string& note : clean.notes) EXPECT_NE(note.find("skipped: setting 0"), std::string::npos) << note;
}

TEST(MissingSamples, SingleDropoutInAnyChannelAtAnyPlaceOfAnySpeed) {
  const sim::Recording& rec = clean_recording();
  for (std::size_t col = sim::col_setting; col <= sim::col_temperature; ++col) {
    for (const Place& place : places()) {
      for (const sim::SpeedTruth& speed : rec.truth) {
        SCOPED_TRACE("column " + std::to_string(col + 1) + ", " + place.name + " of setting " +
                     std::to_string(speed.setting));
        Columns cols = rec.columns;
        cols[col][place.row(speed)] = nan;
        expect_like_clean(analyse(cols));
      }
    }
  }
}

TEST(MissingSamples, StrokeMissingInTheFirstRowsTheAnalysisReads) {
  Columns cols = clean_recording().columns;
  cols[sim::col_stroke][1] = nan;
  cols[sim::col_stroke][2] = nan;
  expect_like_clean(analyse(cols));
}

TEST(MissingSamples, RandomIsolatedDropouts) {
  const sim::Recording& rec = clean_recording();
  std::mt19937_64 rng(99);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  for (std::size_t col = sim::col_setting; col < sim::column_count; ++col) {
    SCOPED_TRACE("1 in 1000 in column " + std::to_string(col + 1));
    Columns cols = rec.columns;
    for (double& v : cols[col]) {
      if (u(rng) < 1e-3) v = nan;
    }
    expect_like_clean(analyse(cols));
  }
  SCOPED_TRACE("1 in 5000 in all columns at once");
  Columns cols = rec.columns;
  for (std::size_t col = 0; col < sim::column_count; ++col) {
    for (double& v : cols[col]) {
      if (u(rng) < 2e-4) v = nan;
    }
  }
  expect_like_clean(analyse(cols));
}

// Every note that mentions the setting `value`.
std::vector<std::string> notes_about(const Outcome& out, double value) {
  const std::string key = "setting " + std::to_string(static_cast<int>(value)) + ")";
  std::vector<std::string> found;
  for (const std::string& note : out.notes) {
    if (note.find(key) != std::string::npos) found.push_back(note);
  }
  return found;
}

TEST(MissingSamples, ChannelLostThroughoutOneSpeed) {
  const sim::Recording& rec = clean_recording();
  const sim::SpeedTruth& speed = rec.truth[2];  // 1500
  const struct {
    std::size_t col;
    const char* reason;
  } lost[] = {{sim::col_rate, "skipped: rate missing"},
              {sim::col_angle, "skipped: angle missing"},
              {sim::col_displacement, "skipped: displacement missing"}};
  for (const auto& l : lost) {
    SCOPED_TRACE(l.reason);
    Columns cols = rec.columns;
    for (std::size_t r = speed.first_row; r < speed.first_row + speed.row_count; ++r) cols[l.col][r] = nan;
    const Outcome got = analyse(cols);
    expect_like_clean(got, {speed.setting_value});
    const std::vector<std::string> notes = notes_about(got, speed.setting);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find(l.reason), std::string::npos) << notes[0];
  }
}

TEST(MissingSamples, ForceOrTemperatureLostThroughoutOneSpeedIsNaNForThatSpeedOnly) {
  const sim::Recording& rec = clean_recording();
  for (const std::size_t lost_speed : {std::size_t{0}, std::size_t{2}}) {  // the first speed, and another
    for (const std::size_t col : {std::size_t{sim::col_force}, std::size_t{sim::col_temperature}}) {
      SCOPED_TRACE("column " + std::to_string(col + 1) + " lost in speed " + std::to_string(lost_speed));
      const sim::SpeedTruth& speed = rec.truth[lost_speed];
      Columns cols = rec.columns;
      for (std::size_t r = speed.first_row; r < speed.first_row + speed.row_count; ++r) cols[col][r] = nan;
      const Outcome got = analyse(cols);
      const Outcome& want = clean_outcome();
      ASSERT_EQ(got.rows.size(), want.rows.size());
      for (const auto& [setting, w] : want.rows) {
        const HalfRow& g = got.rows.at(setting);
        if (std::fabs(setting) == speed.setting_value) {
          if (col == sim::col_force) {
            EXPECT_TRUE(std::isnan(g.peak_force)) << setting;
            EXPECT_TRUE(std::isnan(g.work)) << setting;
          } else {
            EXPECT_TRUE(std::isnan(g.temperature)) << setting;
            EXPECT_TRUE(within(g.peak_force, w.peak_force, 0.02)) << setting;
          }
          continue;
        }
        EXPECT_TRUE(within(g.peak_force, w.peak_force, 0.02)) << setting << ": " << g.peak_force;
        EXPECT_TRUE(within(g.work, w.work, 0.02)) << setting;
        EXPECT_TRUE(within(g.temperature, w.temperature, 0.02)) << setting;
      }
      EXPECT_EQ(got.profile_rows, want.profile_rows);
      const std::vector<std::string> notes = notes_about(got, speed.setting);
      ASSERT_EQ(notes.size(), 1u);
      EXPECT_NE(notes[0].find("throughout"), std::string::npos) << notes[0];
    }
  }
}

TEST(MissingSamples, ShortSettingGlitchesDoNotSplitASpeed) {
  const sim::Recording& rec = clean_recording();
  for (const std::size_t k : {std::size_t{0}, std::size_t{3}}) {
    for (const std::size_t length : {std::size_t{1}, std::size_t{2}, std::size_t{3}}) {
      for (const double value : {0.0, 9999.0}) {
        SCOPED_TRACE(std::to_string(length) + "-row glitch to " + std::to_string(value) + " in speed " +
                     std::to_string(k));
        const sim::SpeedTruth& speed = rec.truth[k];
        Columns cols = rec.columns;
        const std::size_t at = speed.steady_first_row + (speed.row_count - (speed.steady_first_row - speed.first_row)) / 3;
        for (std::size_t r = at; r < at + length; ++r) cols[sim::col_setting][r] = value;
        const Outcome got = analyse(cols);
        expect_like_clean(got);
        const std::vector<std::string> notes = notes_about(got, speed.setting);
        ASSERT_EQ(notes.size(), 1u);
        EXPECT_NE(notes[0].find("taken as a glitch"), std::string::npos) << notes[0];
      }
    }
  }
}

TEST(MissingSamples, MissingSettingAtASegmentBoundary) {
  const sim::Recording& rec = clean_recording();
  for (const sim::SpeedTruth& speed : rec.truth) {
    Columns cols = rec.columns;
    cols[sim::col_setting][speed.first_row] = nan;
    cols[sim::col_setting][speed.first_row + speed.row_count - 1] = nan;
    cols[sim::col_setting][speed.first_row + speed.row_count] = nan;
    expect_like_clean(analyse(cols));
  }
}

TEST(MissingSamples, EncoderReHomes) {
  const sim::Recording& rec = clean_recording();
  for (const sim::SpeedTruth& speed : rec.truth) {
    const std::size_t end = speed.first_row + speed.row_count;
    const std::size_t steady_rows = end - speed.steady_first_row;
    // Before settling (half way up the ramp) nothing is lost; 1.5 of the 6
    // steady revolutions after settling, the speed keeps the 4.5 after the
    // jump, and with a quarter fewer revolutions its numbers move by a few
    // percent (the slowest speed's most).
    const struct {
      std::size_t at;
      double tolerance;
    } rehomes[] = {{(speed.first_row + speed.steady_first_row) / 2, 0.02},
                   {speed.steady_first_row + steady_rows / 4, 0.05}};
    for (const auto& h : rehomes) {
      SCOPED_TRACE("re-home at row " + std::to_string(h.at) + " of setting " + std::to_string(speed.setting));
      Columns cols = rec.columns;
      for (std::size_t r = h.at; r < end; ++r) cols[sim::col_angle][r] -= 1080.0 + 37.0;
      expect_like_clean(analyse(cols), {}, h.tolerance);
    }
  }
}

// A speed sampled 7 times a revolution: its phase grid ends where the samples
// fall, far from the dead centres. With one displacement dropout the phase
// search places the samples so that the smallest phase belongs to a sample
// before the first complete revolution; no revolution measures the grid's
// first row, gap filling brings the neighbouring (faster) speed's velocity
// there, and that made-up value would become the half's velocity peak (at
// displacement 0). Such a speed is skipped and says why; the recording
// without the dropout keeps it with the peak it measured.
TEST(MissingSamples, CoarseSpeedWhosePeakNoRevolutionMeasuredIsSkipped) {
  const auto read = [](const char* name) {
    rig::driver::ReadOutcome in =
        rig::driver::read_input_matrix(std::string(RIG_SOURCE_DIR) + "/tests/reference/cases/" + name);
    EXPECT_TRUE(in.ok) << name << ": " << in.message;
    Columns cols;
    for (std::size_t c = 0; c < sim::column_count; ++c) {
      const auto column = in.matrix.column(static_cast<std::int32_t>(c));
      cols[c].assign(column.begin(), column.end());
    }
    return cols;
  };
  const Outcome clean = analyse(read("coarse-speed.txt"));
  const Outcome dropped = analyse(read("coarse-speed-dropout.txt"));
  // Setting 480 at stroke 75 is the slider speed 75; the faster speed is 278.
  ASSERT_EQ(clean.rows.count(75.0), 1u);
  ASSERT_EQ(clean.rows.count(278.0), 1u);
  EXPECT_EQ(dropped.rows.count(75.0), 0u);
  EXPECT_EQ(dropped.rows.count(-75.0), 0u);
  EXPECT_EQ(dropped.rows.count(278.0), 1u);
  EXPECT_EQ(dropped.profile_rows, 100);
  const std::string note =
      "Note: segment 4 (input lines 258-304, setting 480): skipped: velocity peak at an unmeasured phase";
  EXPECT_NE(std::find(dropped.notes.begin(), dropped.notes.end(), note), dropped.notes.end());
  EXPECT_EQ(std::find(clean.notes.begin(), clean.notes.end(), note), clean.notes.end());
}

}  // namespace
