// The plausibility checks against simulated recordings with known defects
// (each must be named), clean ones (none may be), and the lines the programs
// print from them.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "analysis/block_quantities.h"
#include "driver/matrix_reader.h"
#include "plausibility/check_recording.h"
#include "tools/simulator.h"

namespace rig::plausibility {
namespace {

namespace sim = rig::sim;
using Columns = std::array<std::vector<double>, sim::column_count>;
using Defect = std::function<void(Columns&)>;

// The base recording that the tests vary. The fixed seed keeps the runs comparable, and the third
// of the five settings, 1500, is the speed the single-speed defects damage.
sim::SimConfig five_speeds() {
  sim::SimConfig c;
  c.seed = 19;
  c.settings = {375.0, 750.0, 1500.0, 2250.0, 3000.0};
  c.revolutions_per_speed = 8.0;
  c.sample_rate = 300.0;
  c.law.kind = sim::LawKind::asymmetric;
  c.gas_force = 80.0;
  c.stiffness = 0.4;
  return c;
}

// Keeps the profile table beside the findings, so that a test can also look at segment outcomes
// and measured blocks.
struct Checked {
  analysis::CycleProfileTable table;
  std::vector<Finding> findings;
};

// Takes columns through the whole analysis and then the checks, as a program would. The row count
// comes from column 0, so every column must be at least that long. A null text means that there is
// no reader tally to report on.
Checked check(const Columns& cols, const driver::TextTally* text = nullptr) {
  const auto n = static_cast<std::int32_t>(cols[0].size());
  array::DoubleArray m(2);
  m.assign({n, static_cast<std::int32_t>(sim::column_count)}, 0.0);
  for (std::size_t c = 0; c < sim::column_count; ++c) {
    for (std::int32_t i = 0; i < n; ++i) m(i, static_cast<std::int32_t>(c)) = cols[c][static_cast<std::size_t>(i)];
  }
  Checked out;
  // The order matters: this fills the table that measure_blocks reads, and the checks need both.
  // The matrix is moved in and must not be used afterwards.
  analysis::compute_profile_table(std::move(m), out.table);
  analysis::BlockQuantities q;
  analysis::measure_blocks(out.table.h, out.table.stroke, out.table.processed_count, q);
  out.findings = check_recording(view_of(out.table, q, text));
  return out;
}

// Simulates afresh on each call, so defects never add up from one case to the next. An empty
// defect, passed as {}, leaves the recording clean.
Columns with(const sim::SimConfig& c, const Defect& defect) {
  Columns cols = sim::simulate(c).columns;
  if (defect) defect(cols);
  return cols;
}

std::vector<std::string> names(const std::vector<Finding>& f) {
  std::vector<std::string> n;
  for (const Finding& x : f) n.push_back(x.name);
  return n;
}

// Asks only whether the name occurs; other findings beside it do not matter, since one defect can
// set off several checks.
bool has(const std::vector<Finding>& f, std::string_view name) {
  return std::any_of(f.begin(), f.end(), [&](const Finding& x) { return x.name == name; });
}

// Every value of a column through fn.
Defect each(std::size_t col, std::function<double(double)> fn) {
  // Captures by value, because the returned defect runs long after this function's arguments are
  // gone.
  return [col, fn](Columns& c) {
    for (double& v : c[col]) v = fn(v);
  };
}

// The rows [first, last) of the k-th test speed (1-based) in the clean schedule.
std::pair<std::size_t, std::size_t> speed_rows(const sim::SimConfig& c, std::size_t k) {
  // Simulates once more just to read the truth. The rows fit a recording from with() only when
  // both use the same configuration. k counts from 1, so 0 would index out of range.
  const sim::Recording r = sim::simulate(c);
  const sim::SpeedTruth& t = r.truth[k - 1];
  return {t.first_row, t.first_row + t.row_count};
}

// One defect paired with one check name that must appear; the description serves only the failure
// message.
struct DefectCase {
  const char* what;
  Defect defect;
  std::string_view expected;
};

TEST(Plausibility, EveryDefectIsNamedByItsCheck) {
  const sim::SimConfig c = five_speeds();
  const auto [s3, e3] = speed_rows(c, 3);
  double time_span = 0.0;
  {
    const sim::Recording r = sim::simulate(c);
    // Scales the drift case: the force added at a row is 100 times its share of this span, so 50
    // half-way through and 100 on the last row.
    time_span = r.columns[sim::col_time].back();
  }
  // The state must not start at 0: the shifts and exclusive ors below would keep it there.
  std::uint64_t noise = 88172645463325252ULL;
  // The state is shared by reference, so the noise a case gets depends on the noisy cases run
  // before it. Adding or moving one changes the values of those after it.
  const auto normal = [&noise]() {  // a small deterministic Gaussian (sum of uniforms)
    double s = 0.0;
    for (int k = 0; k < 12; ++k) {
      noise ^= noise << 13;
      noise ^= noise >> 7;
      noise ^= noise << 17;
      // The shift leaves 53 bits and the divisor is 2^53, so each term lies in [0, 1) and is exact
      // in a double.
      s += static_cast<double>(noise >> 11) / 9007199254740992.0;
    }
    // Twelve uniforms have mean 6 and variance 12 / 12 = 1, so the result has mean 0 and standard
    // deviation 1, and never leaves -6 to 6.
    return s - 6.0;
  };
  // A defect that two checks must both name is listed twice, such as the negated rate under
  // rate-vs-setting and loop-reversed. The unit cases rescale a whole column: in counts, an angle
  // of 90 degrees becomes 1024.
  const std::vector<DefectCase> cases = {
      {"rate in rpm", each(sim::col_rate, [](double v) { return v * 60.0; }), check::rate_vs_setting},
      {"setting in rev/s", each(sim::col_setting, [](double v) { return v / 1500.0; }), check::rate_vs_setting},
      {"rate sign", each(sim::col_rate, [](double v) { return -v; }), check::rate_vs_setting},
      {"rate sign", each(sim::col_rate, [](double v) { return -v; }), check::loop_reversed},
      {"rate noise 10 %", each(sim::col_rate, [&](double v) { return v * (1.0 + 0.1 * normal()); }),
       check::rate_scatter},
      {"angle in radians", each(sim::col_angle, [](double v) { return v * 3.141592653589793 / 180.0; }),
       check::angle_units},
      {"angle in revolutions", each(sim::col_angle, [](double v) { return v / 360.0; }), check::angle_units},
      {"angle in counts", each(sim::col_angle, [](double v) { return v / 360.0 * 4096.0; }), check::angle_units},
      {"angle modulo 360", each(sim::col_angle, [](double v) { return std::fmod(v, 360.0); }), check::angle_wraps},
      {"angle counting down", each(sim::col_angle, [](double v) { return -v; }), check::angle_decreasing},
      {"inverted displacement", each(sim::col_displacement, [](double v) { return 100.0 - v; }),
       check::displacement_fit},
      {"inverted displacement", each(sim::col_displacement, [](double v) { return 100.0 - v; }),
       check::loop_reversed},
      {"load cell reversed", each(sim::col_force, [](double v) { return -v; }), check::loop_reversed},
      {"load cell clipping", each(sim::col_force, [](double v) { return std::clamp(v, -400.0, 400.0); }),
       check::force_saturated},
      {"force zero drifting 100",
       [time_span](Columns& k) {
         for (std::size_t i = 0; i < k[0].size(); ++i) k[sim::col_force][i] += 100.0 * k[0][i] / time_span;
       },
       check::force_zero_drift},
      {"temperature and stroke swapped",
       [](Columns& k) { std::swap(k[sim::col_temperature], k[sim::col_stroke]); }, check::geometry},
      {"displacement stuck in speed 3",
       [s3 = s3, e3 = e3](Columns& k) {
         // A constant has a range of 0, below the tenth of the stroke that the flat check asks
         // for; the other speeds keep their motion.
         for (std::size_t i = s3; i < e3; ++i) k[sim::col_displacement][i] = 42.0;
       },
       check::displacement_flat},
      {"spike on speed 3's last rate", [e3 = e3](Columns& k) { k[sim::col_rate][e3 - 1] *= 3.0; },
       check::settle_reference},
      {"displacement is noise",
       [&](Columns& k) {
         // Expected as a bad fit and not as flat: the displacement is scaled by its own typical
         // range, so even this small noise spreads over the stroke, but it does not follow the
         // crank angle.
         for (double& v : k[sim::col_displacement]) v = 50.0 + normal();
       },
       check::displacement_fit},
      {"analog setting", [&](Columns& k) {
         // Makes practically every row's setting differ from the row before and takes the idle
         // rows off exactly 0.
         for (double& v : k[sim::col_setting]) v += 0.5 * normal();
       },
       check::setting_analog},
  };
  for (const DefectCase& d : cases) {
    const Checked r = check(with(c, d.defect));
    EXPECT_TRUE(has(r.findings, d.expected)) << d.what << ": expected " << d.expected;
  }
}

// Clean recordings of several kinds: no finding at all (the acceptance
// sweep covers hundreds more).
TEST(Plausibility, CleanRecordingsGiveNoFinding) {
  // Five copies of the base: the first stays as it is, and the others each change a few things.
  std::vector<sim::SimConfig> configs(5, five_speeds());
  configs[1].law.kind = sim::LawKind::power;
  configs[1].law.c = 3.0;
  configs[1].law.n = 0.4;
  // With the 110 below, this is an end of the stroke range in which the geometry check gives a
  // verdict.
  configs[1].stroke = 10.0;
  configs[1].displacement_noise = 0.05;
  configs[2].law.kind = sim::LawKind::digressive;
  configs[2].stiffness = 4.0;
  configs[2].stroke = 110.0;
  configs[2].revolutions_per_speed = 2.0;
  configs[3].sample_rate = 2000.0;
  configs[3].force_noise = 5.0;
  configs[3].dropout_probability = 0.01;
  // With a single speed there is only one block, and the zero-drift check needs two to compare.
  configs[4].settings = {1500.0};
  configs[4].idle_seconds = 0.0;
  configs[4].displacement_offset = -120.0;  // mended: found on the shifted displacement
  for (const sim::SimConfig& c : configs) {
    const Checked r = check(with(c, {}));
    EXPECT_TRUE(r.findings.empty()) << ::testing::PrintToString(names(r.findings));
    // Guards against an empty result for the wrong reason: a skipped speed would lower this count.
    EXPECT_EQ(r.table.processed_count, static_cast<double>(c.settings.size()));
  }
}

TEST(Plausibility, BelowZeroDisplacementIsMendedOnlyWhereNoPhaseIsFound) {
  sim::SimConfig c = five_speeds();
  const Checked clean = check(with(c, {}));
  c.displacement_offset = -120.0;
  const Checked low = check(with(c, {}));
  // Stops here on a difference, because the loop at the end indexes both sets of blocks with the
  // clean one's size.
  ASSERT_EQ(low.table.processed_count, clean.table.processed_count);
  for (const auto& f : low.table.segments) {
    if (f.outcome == profiles::SegmentOutcome::kept) {
      EXPECT_TRUE(f.displacement_shifted);
    }
  }
  for (const auto& f : clean.table.segments) EXPECT_FALSE(f.displacement_shifted);
  // Partly below zero still scores positive somewhere: no mend, as before.
  c.displacement_offset = -30.0;
  // The loop binds to a data member of the returned temporary, which keeps the whole object alive
  // until the loop ends. An accessor returning a reference would not give that guarantee in every
  // language version.
  for (const auto& f : check(with(c, {})).table.segments) EXPECT_FALSE(f.displacement_shifted);
  // The mended profiles are those of the sensor without its offset.
  analysis::BlockQuantities a, b;
  analysis::measure_blocks(clean.table.h, clean.table.stroke, clean.table.processed_count, a);
  analysis::measure_blocks(low.table.h, low.table.stroke, low.table.processed_count, b);
  for (std::size_t j = 0; j < a.peak_profile_1.size(); ++j) {
    // The tolerance is 1 % of the clean peak, taken as a magnitude because a peak force can be
    // negative.
    EXPECT_NEAR(b.peak_profile_1[j], a.peak_profile_1[j], 0.01 * std::fabs(a.peak_profile_1[j]));
    EXPECT_NEAR(b.peak_profile_2[j], a.peak_profile_2[j], 0.01 * std::fabs(a.peak_profile_2[j]));
  }
}

TEST(Plausibility, TextTallyOfTheReader) {
  // Quoted fields hold no number; the first and the last line are counted
  // apart (a header is dropped with the first line), blank fields not at all.
  const driver::ReadOutcome quoted = driver::parse_input_matrix(
      "time,setting\n1,2\n\"3\",4,\n5,x\n7,8\n9,\"end\"\n");
  ASSERT_TRUE(quoted.ok) << quoted.message;
  EXPECT_EQ(quoted.text.no_number_fields, 2);
  EXPECT_EQ(quoted.text.no_number_first_line, 2);
  EXPECT_EQ(quoted.text.no_number_last_line, 1);
  EXPECT_EQ(quoted.text.first_line, 3);
  EXPECT_EQ(quoted.text.first_column, 1);
  EXPECT_EQ(quoted.text.first_text, "\"3\"");
  EXPECT_FALSE(quoted.text.one_column);

  const driver::ReadOutcome tabs = driver::parse_input_matrix("1\t2\t3\n1\t2\t3\n1\t2\t3\n1\t2\t3\n1\t2\t3\n");
  ASSERT_TRUE(tabs.ok);
  EXPECT_TRUE(tabs.text.one_column);
  EXPECT_EQ(tabs.text.first_row_text, "1\t2\t3");
  for (const char* text : {"1;2\n1;2\n1;2\n1;2\n1;2\n", "1\n2\n3\n4\n5\n", " 1,2\n1,2\n1,2\n1,2\n1,2\n"}) {
    const driver::ReadOutcome r = driver::parse_input_matrix(text);
    ASSERT_TRUE(r.ok) << text;
    // Only the first text has a semicolon as its second character, so only it must be reported as
    // one column. Plain single numbers and a leading blank before a comma-separated row must not
    // be.
    EXPECT_EQ(r.text.one_column, text[1] == ';') << text;
    EXPECT_EQ(r.text.no_number_fields, 0) << text;
  }
}

// Hands a made-up tally to an otherwise clean recording, so the two text findings are the only
// ones, one-column first.
TEST(Plausibility, TextFindingsNameTheFirstField) {
  driver::TextTally t;
  t.no_number_fields = 3;
  t.first_line = 7;
  t.first_column = 2;
  t.first_text = "n/a";
  t.one_column = true;
  t.first_row_text = "1;2";
  const Checked r = check(with(five_speeds(), {}), &t);
  ASSERT_EQ(r.findings.size(), 2u);
  EXPECT_EQ(r.findings[0].name, check::one_column);
  EXPECT_EQ(r.findings[1].name, check::not_numbers);
  EXPECT_NE(describe_finding(r.findings[1]).find("input line 7, column 2: \"n/a\""), std::string::npos);
}

// Fates and findings are built by hand, so this covers only the choice, order and wording of the
// lines.
TEST(ReportLines, NotesThenWarningsWithCapsAndTheCheckThatExplainsASkip) {
  std::vector<profiles::SegmentFate> fates(14);
  for (std::size_t k = 0; k < fates.size(); ++k) {
    fates[k].first_line = static_cast<std::int32_t>(10 * k + 2);
    fates[k].last_line = static_cast<std::int32_t>(10 * k + 11);
    fates[k].setting = 0.0;
    fates[k].outcome = profiles::SegmentOutcome::setting_zero;
  }
  fates[0].setting = 375.0;
  fates[0].outcome = profiles::SegmentOutcome::no_revolution;
  fates[1].setting = 750.0;
  fates[1].outcome = profiles::SegmentOutcome::kept;
  Finding rec;
  rec.name = "geometry";
  rec.text = "g";
  Finding seg;
  seg.segment = 1;
  seg.first_line = 2;
  seg.last_line = 11;
  seg.setting = 375.0;
  seg.name = "angle-wraps";
  seg.text = "w";
  const std::vector<std::string> lines = report_lines(fates, {rec, seg});
  // One note for segment 1, ten for the zero settings, one summing up the rest, and two warnings.
  // Segments 3 to 14 have setting 0, so of those 12 the last 2 are only counted; the kept segment
  // 2 gets no line.
  ASSERT_EQ(lines.size(), 1u + 10u + 1u + 2u);
  EXPECT_EQ(lines[0], "Note: segment 1 (input lines 2-11, setting 375): skipped: no complete revolution (see angle-wraps)");
  EXPECT_EQ(lines[10], "Note: segment 12 (input lines 112-121, setting 0): skipped: setting 0");
  EXPECT_EQ(lines[11], "Note: 2 more segments: skipped: setting 0");
  EXPECT_EQ(lines[12], "Warning: recording: geometry: g");
  EXPECT_EQ(lines[13], "Warning: segment 1 (input lines 2-11, setting 375): angle-wraps: w");
  // Segment 1 was skipped, so its finding belongs to no block.
  EXPECT_EQ(finding_block(seg, fates), -1);
}

TEST(ReportLines, AnAnalogSettingStandsInForItsShortPieces) {
  std::vector<profiles::SegmentFate> fates(30);
  for (std::size_t k = 0; k < fates.size(); ++k) {
    // Every segment is a single row with a setting of its own, the picture an analog setting
    // gives.
    fates[k].first_line = fates[k].last_line = static_cast<std::int32_t>(k + 2);
    fates[k].setting = 0.1 * static_cast<double>(k + 1);
    fates[k].outcome = profiles::SegmentOutcome::never_settled;
  }
  Finding analog;
  analog.name = "setting-analog";
  analog.text = "a";
  // The one recording finding replaces all 30 skip notes.
  EXPECT_EQ(report_lines(fates, {analog}), std::vector<std::string>{"Warning: recording: setting-analog: a"});
}

// The same finding is printed twice: segment still 0 gives the recording form without lines or
// setting, and a segment number brings both in.
TEST(DescribeFinding, RecordingAndSegmentForms) {
  Finding f;
  f.name = "geometry";
  f.text = "x";
  EXPECT_EQ(describe_finding(f), "Warning: recording: geometry: x");
  f.segment = 3;
  f.first_line = 10;
  f.last_line = 20;
  f.setting = 750;
  EXPECT_EQ(describe_finding(f), "Warning: segment 3 (input lines 10-20, setting 750): geometry: x");
}

// A stroke of 150 is refused, and the note must give the value and its input line so that the user
// can find it.
TEST(SegmentNotes, AStrokeOutOfRangeNamesItsValueAndLine) {
  profiles::SegmentFate f;
  f.first_line = 2;
  f.last_line = 9;
  f.setting = 375.0;
  f.outcome = profiles::SegmentOutcome::stroke_out_of_range;
  f.stroke = 150.0;
  f.stroke_line = 2;
  EXPECT_EQ(profiles::describe_segment(1, f),
            "Note: segment 1 (input lines 2-9, setting 375): skipped: stroke out of range (stroke 150 on input line 2)");
}

}  // namespace
}  // namespace rig::plausibility
