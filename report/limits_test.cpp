// Production limits: reading a limits table, making bands from a reference,
// and judging the halves of a recording against them.
#include "report/limits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include "driver/runtime.h"
#include "report/test_support.h"
#include "report/text_format.h"
#include "report/verdicts.h"

namespace rig::report {
namespace {

using namespace std::string_literals;
using testing::analysed;
using testing::HalfNumbers;

// Gives every block of `r` a kept segment of its own (block j is segment
// j + 1) and adds a finding about `segment` (0: the whole recording).
void add_finding(RecordingAnalysis& r, std::int32_t segment, const std::string& name, bool untrustworthy) {
  // Sizing fates to the block count makes one entry per block, so a test that edits a fate must
  // call this first. A second call finds the size right and leaves earlier edits of fates beyond
  // the block index alone.
  r.fates.resize(static_cast<std::size_t>(r.blocks.m));
  for (std::size_t j = 0; j < r.fates.size(); ++j) r.fates[j].block = static_cast<std::int32_t>(j);
  // The line range and setting of the finding stay at their defaults here. A test whose expected
  // message quotes them sets them afterwards through findings.back().
  plausibility::Finding f;
  f.segment = segment;
  f.name = name;
  f.text = "what was found";
  f.force_untrustworthy = untrustworthy;
  // Findings accumulate: calling the helper twice on one recording leaves both, in call order.
  r.findings.push_back(f);
}

// Reads a table that the test expects to be good. GoogleTest's ASSERT macros need a function
// returning void, so a failed parse is reported with EXPECT and the test goes on with whatever
// limits holds.
Limits limits_of(const std::string& text) {
  Limits limits;
  std::string message;
  EXPECT_TRUE(parse_limits(text, "limits.csv", limits, message)) << message;
  return limits;
}

// Feeds each text to parse_limits and compares the whole message, so the wording, the line number
// and the quoting of the bad field are all fixed by this table. Changing a message means changing
// its row here.
TEST(LimitsFile, RefusesBadInputNamingTheLine) {
  const std::string header = "setting,half,lower,upper\n";
  struct Case {
    std::string text;
    std::string message;  // after "Error! limits file limits.csv"
  };
  const std::vector<Case> cases = {
      {"", ": no header line: the file holds no column names"},
      {"# only a comment\n\n  \n", ": no header line: the file holds no column names"},
      {header, ": no limit row below the header"},
      {"setting,half,lower\n157,1,2\n",
       ", line 1: the column upper is missing; a limits file needs setting, half, lower and upper"},
      {"setting,half,lower,upper,uper\n",
       ", line 1: unknown column \"uper\"; the columns are setting, half, lower, upper and optionally work_lower, "
       "work_upper, quantity"},
      {"setting,half,lower,upper,Lower\n", ", line 1: the column lower is named twice"},
      {"setting,half,lower,upper,work_lower\n",
       ", line 1: work_lower and work_upper go together: name both columns or neither"},
      {header + "157,1,300,290\n", ", line 2: lower limit 300 is above upper limit 290"},
      {header + "157,1,abc,290\n", ", line 2: lower limit \"abc\" is not a finite number"},
      {header + "157,1,1,nan\n", ", line 2: upper limit \"nan\" is not a finite number"},
      {header + "157,1,1,inf\n", ", line 2: upper limit \"inf\" is not a finite number"},
      {header + "157,1,0x10,20\n", ", line 2: lower limit \"0x10\" is not a finite number"},
      {header + "157,1,1e999,2e999\n", ", line 2: lower limit \"1e999\" is not a finite number"},
      {header + "157,1,+-1,2\n", ", line 2: lower limit \"+-1\" is not a finite number"},
      {header + "157 mm/s,1,1,2\n", ", line 2: setting \"157 mm/s\" is not a finite number"},
      {header + ",1,1,2\n", ", line 2: no setting"},
      {header + "157,1,,2\n", ", line 2: no lower limit"},
      {header + "157,3,1,2\n", ", line 2: half \"3\" is none of 1, 2, rebound and compression"},
      {header + "157,1,1\n", ", line 2: 3 fields; the header names 4"},
      {header + "157;1;1;2\n", ", line 2: 1 field; the header names 4"},
      {header + "157,1,1,2,3\n", ", line 2: 5 fields; the header names 4"},
      {header + "0,1,1,2\n", ", line 2: setting 0 is no test speed"},
      {"setting,half,lower,upper,quantity\n157,1,1,2,peak\n",
       ", line 2: quantity \"peak\" is neither force_at_peak_velocity nor curve"},
      {"# quantity: force\n" + header + "157,1,1,2\n",
       ", line 1: quantity \"force\" is neither force_at_peak_velocity nor curve"},
      {"# quantity: curve\n" + header + "# Quantity: force_at_peak_velocity\n157,1,1,2\n",
       ", line 3: the quantity is chosen on line 1 already"},
      {header + "-157,1,1,2\n", ", line 2: setting -157 is negative, which is the second half, but the row is of half 1"},
      // The same band twice, once signed and once as a magnitude.
      {header + "-157,2,-2,-1\n\n# again\n157,compression,-3,-1\n",
       ", line 5: setting 157.0000 (half 2, compression) has a limit on line 2 already"},
      {"setting,half,lower,upper,work_lower,work_upper\n157,1,1,2,3,\n",
       ", line 2: work_lower and work_upper: give both or neither"},
      {"setting,half,lower,upper,work_lower,work_upper\n157,1,1,2,4,3\n",
       ", line 2: work lower limit 4 is above work upper limit 3"},
      {"setting,half,lower,upper\n157,1,1,2\n\0\n"s, ", line 3: 1 field; the header names 4"},
  };
  for (const Case& c : cases) {
    // A new Limits and message for each case keep one refusal from being mistaken for the next.
    Limits limits;
    std::string message;
    EXPECT_FALSE(parse_limits(c.text, "limits.csv", limits, message)) << c.text;
    EXPECT_EQ(message, "Error! limits file limits.csv" + c.message) << c.text;
  }
}

TEST(LimitsFile, ReadsWhatSpreadsheetsWrite) {
  // A byte order mark, CR LF, comments, blank lines, quoted fields, names in
  // any case and order, settings signed or as magnitudes, halves as words.
  const Limits limits = limits_of(
      "\xEF\xBB\xBF# drawing 4711\r\n"
      "\"Upper\", Lower ,HALF,Setting,work_upper,work_lower\r\n"
      "\r\n"
      "345, 285, 1, 157,28,22\r\n"
      "-285,-345,compression,-157,,\r\n"
      "# the slow speed\r\n"
      "\"175\",140,Rebound,+79,,\r\n"
      "-140,-175,2,79.0,,\r\n");
  EXPECT_EQ(limits.source, "limits.csv");
  EXPECT_FALSE(limits.from_reference);
  EXPECT_TRUE(limits.has_work());
  // The loop below indexes the bands by position, so a wrong count has to end the test here.
  ASSERT_EQ(limits.bands.size(), 4u);
  // Ordered by half, then setting.
  const std::vector<std::tuple<int, double, double, double, bool, std::int32_t>> want = {
      {1, 79.0, 140.0, 175.0, false, 7},
      {1, 157.0, 285.0, 345.0, true, 4},
      {2, 79.0, -175.0, -140.0, false, 8},
      {2, 157.0, -345.0, -285.0, false, 5},
  };
  // Exact comparison of doubles works because these limits are whole numbers, which rounding to
  // four decimals does not change.
  for (std::size_t k = 0; k < want.size(); ++k) {
    const Band& b = limits.bands[k];
    const auto& [half, setting, lower, upper, work, line] = want[k];
    EXPECT_EQ(b.half, half) << k;
    EXPECT_EQ(b.setting, setting) << k;
    EXPECT_EQ(b.lower, lower) << k;
    EXPECT_EQ(b.upper, upper) << k;
    EXPECT_EQ(b.has_work, work) << k;
    EXPECT_EQ(b.line, line) << k;
  }
  // Band 1 is the 157 rebound row, the one row with work fields. Its header names work_upper
  // before work_lower, so 28,22 must come out as lower 22 and upper 28: the fields follow the
  // header, not a fixed order.
  EXPECT_EQ(limits.bands[1].work_lower, 22.0);
  EXPECT_EQ(limits.bands[1].work_upper, 28.0);
  // The row gave 79.0 without a sign. The band keeps the magnitude, and the sign comes back from
  // the half.
  EXPECT_EQ(limits.bands[2].signed_setting(), -79.0);

  // Limits are used as shown, rounded to four decimals.
  EXPECT_EQ(limits_of("setting,half,lower,upper\n157,1,1.00004,2.00006\n").bands[0].upper, 2.0001);

  // Two different failures: the first path cannot be opened, while the directory can be opened but
  // not read. Each has its own wording, followed by the system's error text.
  Limits none;
  std::string message;
  EXPECT_FALSE(read_limits("/no/such/limits.csv", none, message));
  EXPECT_EQ(message, "Error! cannot open limits file /no/such/limits.csv: No such file or directory");
  EXPECT_FALSE(read_limits("/", none, message));
  EXPECT_EQ(message, "Error! cannot read limits file /: Is a directory");
}

TEST(LimitsFile, Tolerance) {
  // Both ends of the range, 0 and 100, are accepted, and blanks may stand before the number and on
  // either side of the percent sign.
  const std::vector<std::pair<std::string, double>> good = {
      {"10", 10.0}, {"10%", 10.0}, {" 2.5 % ", 2.5}, {"0", 0.0}, {"100", 100.0}, {"1e1", 10.0}};
  for (const auto& [text, want] : good) {
    // Starting from -1, which is no valid tolerance, shows up a call that returns true without
    // writing the result.
    double p = -1.0;
    EXPECT_TRUE(parse_tolerance(text, p)) << text;
    EXPECT_EQ(p, want) << text;
  }
  // A percent sign without a number, a second percent sign, hexadecimal and the words for
  // non-finite values are all refused. The value left in p after a refusal is not checked.
  for (const std::string text : {"", "%", "-1", "100.01", "ten", "10%%", "nan", "inf", "0x5", "10 percent"}) {
    double p = -1.0;
    EXPECT_FALSE(parse_tolerance(text, p)) << text;
  }
}

TEST(Judge, MatchesTheNearestBandOfTheHalfAndSignsTheExcess) {
  // After sorting, bands 0 to 4 are the rebound rows 100, 300, 306, 500 and 900, and band 5 is the
  // compression row. The band numbers in the cases and in the missing list below use this order,
  // not the order of the rows.
  const Limits limits = limits_of(
      "setting,half,lower,upper\n"
      "100,1,10,20\n"
      "-100,2,-20,-10\n"
      "300,1,0,5\n"
      "306,1,50,60\n"
      "500,1,-1,0\n"
      "900,1,1,2\n");  // no speed comes near: missing
  // The excess is measured from the limit that was crossed: positive above the upper, negative
  // below the lower. The percentage takes the magnitude of that limit as its base: force 8 against
  // lower limit 10 gives -2 and -20 %, and force -5 against upper limit -10 gives 5 and 50 %.
  struct Case {
    double setting;
    double force;
    int half;
    Verdict verdict;
    double excess;  // NaN: none (pass, no limit, missing value)
    double percent;
    std::int32_t band;
  };
  const double none = runtime::nan_value;
  // The match share is taken of the limit's setting: for 100 it allows a difference of 2, so 102
  // matches and 102.0001 does not. Setting 303 is 3 away from both 300 and 306, within 6 and 6.12,
  // so both qualify. The forces 3 and 55 lie in just one of those two bands, so choosing the wrong
  // band would change the verdict as well as the index.
  const std::vector<Case> cases = {
      {100.0, 15.0, 1, Verdict::pass, none, none, 0},
      {100.0, 20.0, 1, Verdict::pass, none, none, 0},        // on the limit
      {100.0, 20.00004, 1, Verdict::pass, none, none, 0},    // shown as 20.0000
      {100.0, 20.0001, 1, Verdict::fail, 0.0001, 0.0005, 0},
      {100.0, 25.0, 1, Verdict::fail, 5.0, 25.0, 0},
      {102.0, 8.0, 1, Verdict::fail, -2.0, -20.0, 0},        // 2 % off still matches
      {98.0, 12.0, 1, Verdict::pass, none, none, 0},
      {102.0001, 15.0, 1, Verdict::no_limit, none, none, -1},  // just beyond 2 %
      {97.99, 15.0, 1, Verdict::no_limit, none, none, -1},
      {100.0, -25.0, 2, Verdict::fail, -5.0, -25.0, 5},      // compression: stiffer is below
      {100.0, -5.0, 2, Verdict::fail, 5.0, 50.0, 5},
      {100.0, runtime::nan_value, 1, Verdict::fail, none, none, 0},  // cannot be shown to pass
      {303.0, 3.0, 1, Verdict::pass, none, none, 1},         // equally near 300 and 306: the lower
      {303.1, 55.0, 1, Verdict::pass, none, none, 2},        // nearer 306
      {500.0, 1.0, 1, Verdict::fail, 1.0, none, 3},          // a limit of 0: no percentage
  };
  for (const Case& c : cases) {
    const HalfNumbers h{c.setting, c.force};
    // The opposite half gets a force of 15 or -15, the middle of its band at 100. It only
    // completes the recording; the checks below read the half under test.
    const HalfNumbers other{c.setting, c.half == 1 ? -15.0 : 15.0};
    const RecordingJudgement j = judge(c.half == 1 ? analysed({h}, {other}) : analysed({other}, {h}), limits);
    // The block index counts from 0, the half from 1.
    const HalfJudgement& got = j.half(0, c.half);
    const std::string what = std::to_string(c.setting) + " " + std::to_string(c.force) + " half " +
                             std::to_string(c.half);
    EXPECT_EQ(got.verdict, c.verdict) << what;
    EXPECT_EQ(got.band, c.band) << what;
    // Compared as printed text, because 20.0001 - 20 is not exactly 0.0001 in binary and NaN
    // equals nothing, itself included. An excess that does not exist prints as an empty string.
    EXPECT_EQ(excess_text(got.force, &Check::excess), std::isnan(c.excess) ? "" : table_number(c.excess)) << what;
    EXPECT_EQ(excess_text(got.force, &Check::excess_percent), std::isnan(c.percent) ? "" : table_number(c.percent))
        << what;
    // A pass is the one verdict without a note; fail and no limit both have to give their reason.
    EXPECT_EQ(got.note.empty(), c.verdict == Verdict::pass) << what << ": " << got.note;
  }

  // The notes say what a person needs to act on.
  const RecordingJudgement j = judge(analysed({{100.0, 25.0}}, {{100.0, runtime::nan_value}}), limits);
  EXPECT_EQ(j.first[0].note,
            "force at peak velocity 25.0000 is above the upper limit 20.0000 by 5.0000 (25.0000 %)");
  // A missing force has no excess to report, so its note gives the reason without numbers, yet the
  // half still counts among the two failed ones.
  EXPECT_EQ(j.second[0].note, "force at peak velocity is missing: it cannot be shown to pass");
  EXPECT_FALSE(j.pass());
  EXPECT_EQ(j.failed, 2);
  // Every band that no speed matched is missing, in band order.
  EXPECT_EQ(j.missing, (std::vector<std::int32_t>{1, 2, 3, 4}));
  EXPECT_EQ(j.account(), "2 halves fail, 4 missing");
  EXPECT_EQ(missing_note(limits.bands[4], limits),
            "no speed of the recording within 2 % of setting 900.0000 (half 1, rebound), the limit of line 7");
}

TEST(Judge, RecordingPassesOnlyWithEveryBandMatchedAndNoFail) {
  // The compression row leaves both work fields empty, so its band limits the force alone even
  // though the table has work columns.
  const Limits limits = limits_of(
      "setting,half,lower,upper,work_lower,work_upper\n"
      "100,1,10,20,1,2\n"
      "100,2,-20,-10,,\n");
  // Both halves in their bands, and a further speed without limits.
  const RecordingJudgement pass = judge(analysed({{100, 15, 1.5}, {200, 99}}, {{100, -15}, {200, -99}}), limits);
  // The speed at 200 has no band. Its two halves count as unlimited, neither passed nor failed,
  // and do not keep the recording from passing.
  EXPECT_TRUE(pass.pass());
  EXPECT_EQ(pass.account(), "pass");
  EXPECT_EQ(pass.passed, 2);
  EXPECT_EQ(pass.unlimited, 2);
  EXPECT_EQ(pass.first[1].note, "no limit row within 2 % of setting 200.0000 (half 1, rebound)");

  // The work band fails a half whose force passes; the other half's band
  // limits no work.
  const RecordingJudgement work = judge(analysed({{100, 15, 2.5}}, {{100, -15, -99}}), limits);
  EXPECT_FALSE(work.pass());
  // The force check and the work check keep separate results: 15 lies within 10 to 20, while work
  // 2.5 exceeds 2 by 0.5, which is 25 % of the limit. Either one is enough to fail the half.
  EXPECT_TRUE(work.first[0].force.passed);
  EXPECT_EQ(excess_text(work.first[0].work, &Check::excess), "0.5000");
  EXPECT_EQ(excess_text(work.first[0].work, &Check::excess_percent), "25.0000");
  EXPECT_EQ(work.first[0].note, "work 2.5000 is above the upper limit 2.0000 by 0.5000 (25.0000 %)");
  EXPECT_EQ(work.second[0].verdict, Verdict::pass);
  // Work of -99 would be far out of the rebound row's work band, but this half's band has none, so
  // the check is marked as not limited.
  EXPECT_FALSE(work.second[0].work.limited);

  // Nothing kept: every band is missing.
  const RecordingJudgement empty = judge(analysed({}, {}), limits);
  // With no speed there is no failed half either; the missing bands alone keep the recording from
  // passing.
  EXPECT_EQ(empty.missing.size(), 2u);
  EXPECT_FALSE(empty.pass());
}

// The force at peak velocity is judged unless the limits choose the curve
// (block-analyser column 3): per row, or for every row that names none.
TEST(Judge, TheQuantityTheLimitsChoose) {
  // The unit's measured forces are in their bands, its curve 20 lower.
  const RecordingAnalysis unit =
      analysed({{100, 15, 0, -5}, {200, 30, 0, 10}}, {{100, -15, 0, -35}, {200, -30, 0, -50}});
  // Each band reaches 5 to either side of the measured force, and the curve lies 20 lower, outside
  // all four. So the number of failing halves in a case equals the number of its bands that judge
  // the curve.
  const std::string bands = "100,1,10,20\n100,2,-20,-10\n200,1,25,35\n200,2,-35,-25\n";
  struct Case {
    std::string text;
    std::vector<JudgedQuantity> quantities;  // of the bands, in band order (by half, then setting)
    std::string account;
  };
  const auto force = JudgedQuantity::force_at_peak_velocity;
  const auto curve = JudgedQuantity::curve;
  // A quantity in a row takes precedence over the one in the comment, an empty field falls back to
  // the comment, and without a comment to the force at peak velocity. The comment may stand before
  // or after the header, and case does not matter. The rows alternate between halves while the
  // bands are sorted by half, so rows 2 and 3 appear as bands 2 and 1 in the expected lists.
  const std::vector<Case> cases = {
      {"setting,half,lower,upper\n" + bands, {force, force, force, force}, "pass"},
      {"# quantity: curve\nsetting,half,lower,upper\n" + bands, {curve, curve, curve, curve}, "4 halves fail"},
      {"setting,half,lower,upper\n# QUANTITY: Curve\n" + bands, {curve, curve, curve, curve}, "4 halves fail"},
      {"setting,half,lower,upper,quantity\n100,1,10,20,curve\n100,2,-20,-10,\n200,1,25,35,force_at_peak_velocity\n"
       "200,2,-35,-25,Curve\n",
       {curve, force, force, curve},
       "2 halves fail"},
      {"# quantity: curve\nsetting,half,lower,upper,quantity\n100,1,10,20,\n100,2,-20,-10,force_at_peak_velocity\n"
       "200,1,25,35,\n200,2,-35,-25,\n",
       {curve, curve, force, curve},
       "3 halves fail"},
  };
  for (const Case& c : cases) {
    const Limits limits = limits_of(c.text);
    ASSERT_EQ(limits.bands.size(), c.quantities.size()) << c.text;
    std::vector<JudgedQuantity> got;
    for (const Band& b : limits.bands) got.push_back(b.quantity);
    EXPECT_EQ(got, c.quantities) << c.text;
    const RecordingJudgement j = judge(unit, limits);
    EXPECT_EQ(j.account(), c.account) << c.text;
    for (std::size_t block = 0; block < 2; ++block) {
      for (int half : {1, 2}) {
        const HalfJudgement& h = j.half(block, half);
        // Both speeds have a band for each half here, so the band index is valid. For a half
        // without a limit it would be -1, which this cast would turn into a huge index.
        const bool on_curve = limits.bands[static_cast<std::size_t>(h.band)].quantity == curve;
        EXPECT_EQ(h.force.value, on_curve ? speed_half(unit, block, half).peak_force
                                          : speed_half(unit, block, half).force_at_peak_velocity);
        if (on_curve) {
          // Halves judged by the curve all fail in this test and so have a note to look at; those
          // judged by the measured force pass and have none.
          EXPECT_TRUE(h.note.starts_with("curve at the speed ")) << h.note;
        }
      }
    }
  }
}

// A half whose force a warning calls untrustworthy is invalid whatever its
// numbers say, and counts as a fail; other warnings leave the verdict alone.
TEST(Judge, UntrustworthyForceIsInvalidNeverPass) {
  // No speed of the recordings below comes near 300, so its two bands account for the "2 missing"
  // in each account.
  const Limits limits = limits_of(
      "setting,half,lower,upper\n"
      "100,1,10,20\n100,2,-20,-10\n"
      "200,1,30,40\n200,2,-40,-30\n"
      "300,1,50,60\n300,2,-60,-50\n");
  // Speed 1 passes, speed 2 fails its rebound, speed 3 has no limit.
  const auto clean = [] { return analysed({{100, 15}, {200, 45}, {400, 1}}, {{100, -15}, {200, -35}, {400, -1}}); };
  // Fixes the result without any finding first, since the cases below are read as changes from it.
  // The one failing half is the rebound at 200, where 45 is above 40.
  ASSERT_EQ(judge(clean(), limits).account(), "1 half fails, 2 missing");

  struct Case {
    std::int32_t segment;  // the finding's; 0: the whole recording
    std::string name;
    bool untrustworthy;
    std::vector<Verdict> verdicts;  // first and second half of speeds 1 to 3
    std::string account;
  };
  const Verdict pass = Verdict::pass, fail = Verdict::fail, invalid = Verdict::invalid, none = Verdict::no_limit;
  // Segment 2 holds the failing half: when its force is doubted, that half is reported as invalid
  // instead of failing. Segment 3 has no limits, so a doubt about it leaves its halves at no limit
  // and the account as it was. Segment 0 reaches every half that has a band.
  const std::vector<Case> cases = {
      {1, "force-saturated", true, {invalid, invalid, fail, pass, none, none},
       "1 half fails, 2 halves invalid, 2 missing"},
      {2, "loop-reversed", true, {pass, pass, invalid, invalid, none, none}, "2 halves invalid, 2 missing"},
      {3, "force-saturated", true, {pass, pass, fail, pass, none, none}, "1 half fails, 2 missing"},
      {1, "rate-scatter", false, {pass, pass, fail, pass, none, none}, "1 half fails, 2 missing"},
      {0, "not-numbers", true, {invalid, invalid, invalid, invalid, none, none}, "4 halves invalid, 2 missing"},
      {0, "one-column", false, {pass, pass, fail, pass, none, none}, "1 half fails, 2 missing"},
  };
  for (const Case& c : cases) {
    // A fresh recording for each case, because add_finding changes the one it is given and
    // findings would pile up.
    RecordingAnalysis r = clean();
    add_finding(r, c.segment, c.name, c.untrustworthy);
    const RecordingJudgement j = judge(r, limits);
    const std::string what = c.name + " in segment " + std::to_string(c.segment);
    for (std::size_t k = 0; k < c.verdicts.size(); ++k) {
      // Unfolds the flat list of verdicts: k = 3 is block 1, half 2, the compression of the second
      // speed.
      const HalfJudgement& h = j.half(k / 2, static_cast<int>(k % 2) + 1);
      EXPECT_EQ(h.verdict, c.verdicts[k]) << what << ", half " << k;
      if (h.verdict == invalid) {
        EXPECT_TRUE(h.note.starts_with(c.name + ": ")) << h.note;
      }
    }
    EXPECT_EQ(j.account(), c.account) << what;
    EXPECT_FALSE(j.pass()) << what;
    // Three speeds make six halves. The sum comes to six only if invalid halves are counted in
    // failed, although the account lists them apart from the failing ones.
    EXPECT_EQ(j.passed + j.failed + j.unlimited, 6) << what;
  }

  // An invalid half's note names every doubt first, then what its numbers
  // would have said.
  RecordingAnalysis both = clean();
  // One doubt about the whole recording and one about segment 2 meet on the second speed, so its
  // notes have to name both.
  add_finding(both, 0, "not-numbers", true);
  add_finding(both, 2, "force-saturated", true);
  const RecordingJudgement j = judge(both, limits);
  EXPECT_EQ(j.first[1].note,
            "not-numbers, force-saturated: the force of this speed cannot be trusted; force at peak velocity 45.0000 is "
            "above the upper limit 40.0000 by 5.0000 (12.5000 %)");
  // Force -35 lies within -40 to -30, so beyond the doubts there is nothing to add.
  EXPECT_EQ(j.second[1].note, "not-numbers, force-saturated: the force of this speed cannot be trusted");

  // Without a doubt on any judged speed, a recording can still pass.
  RecordingAnalysis fine = analysed({{100, 15}}, {{100, -15}});
  // A finding that leaves the force trustworthy does not stand in the way of a pass.
  add_finding(fine, 1, "rate-scatter", false);
  EXPECT_TRUE(judge(fine, limits_of("setting,half,lower,upper\n100,1,10,20\n100,2,-20,-10\n")).pass());
}

TEST(Reference, BandsAreItsPeakForcePlusMinusTheTolerance) {
  // A lambda, so that the later cases can each add a finding to a copy of their own. The speeds
  // are given with 157 first, which makes the order of the bands below a result of sorting.
  const auto golden_of = [] { return analysed({{157, 314.2083}, {79, 157.1}}, {{157, -313.684}, {79, -157.0}}); };
  const RecordingAnalysis golden = golden_of();
  Limits limits;
  std::string message;
  ASSERT_TRUE(reference_limits(golden, 10.0, limits, message)) << message;
  EXPECT_TRUE(limits.from_reference);
  EXPECT_EQ(limits.description(), "the reference unit.txt +/- 10 %");
  ASSERT_EQ(limits.bands.size(), 4u);
  // Ordered by half and setting; the band read off the shown numbers.
  const std::vector<std::tuple<int, double, std::string, std::string>> want = {
      {1, 79.0, "141.3900", "172.8100"},
      {1, 157.0, "282.7875", "345.6291"},
      {2, 79.0, "-172.7000", "-141.3000"},
      {2, 157.0, "-345.0524", "-282.3156"},
  };
  // The margin is a share of the force's magnitude: 314.2083 at 10 % gives 282.78747 and
  // 345.62913, shown as 282.7875 and 345.6291. For compression the larger magnitude becomes the
  // lower limit, so -157.0 gives -172.7 to -141.3.
  for (std::size_t k = 0; k < want.size(); ++k) {
    const auto& [half, setting, lower, upper] = want[k];
    EXPECT_EQ(limits.bands[k].half, half);
    EXPECT_EQ(limits.bands[k].setting, setting);
    EXPECT_EQ(table_number(limits.bands[k].lower), lower);
    EXPECT_EQ(table_number(limits.bands[k].upper), upper);
  }
  // Its bands come from its measured forces, not from its curve.
  const RecordingAnalysis curved = analysed({{157, 314.2083, 0, 1}, {79, 157.1, 0, 1}},
                                            {{157, -313.684, 0, 1}, {79, -157.0, 0, 1}});
  // The curve is 1 at every half of this recording, so bands taken from it would lie around 1 and
  // differ from the earlier ones at once.
  Limits from_curved;
  ASSERT_TRUE(reference_limits(curved, 10.0, from_curved, message)) << message;
  for (std::size_t k = 0; k < want.size(); ++k) {
    EXPECT_EQ(from_curved.bands[k].lower, limits.bands[k].lower);
    EXPECT_EQ(from_curved.bands[k].quantity, JudgedQuantity::force_at_peak_velocity);
  }
  // The reference passes against itself, even at 0 %.
  ASSERT_TRUE(reference_limits(golden, 0.0, limits, message));
  // At 0 % the lower and upper limits coincide at the rounded force. The pass depends on judging
  // the force as shown, to four decimals, since a value equal to the limit is within it.
  EXPECT_TRUE(judge(golden, limits).pass());
  // Bands made from a reference have no line in a file, so the note points to the reference's
  // setting instead.
  EXPECT_EQ(missing_note(limits.bands[0], limits),
            "no speed of the recording within 2 % of the reference's setting 79.0000 (half 1, rebound)");

  struct Case {
    RecordingAnalysis reference;
    std::string message;
  };
  std::vector<Case> cases;
  cases.push_back({analysed({}, {}), "no speed of it was kept, so it gives no band"});
  // Two speeds at one setting would give two bands for the same setting and half. The message
  // names the first half, where the repeat is met first.
  cases.push_back({analysed({{157, 1}, {157, 2}}, {{157, -1}, {157, -2}}),
                   "two speeds at setting 157.0000 (half 1, rebound); a reference needs every speed once"});
  cases.push_back({analysed({{157, 1}}, {{157, runtime::nan_value}}),
                   "the force at peak velocity at setting 157.0000 (half 2, compression) is -nan(ind), so it gives no "
                   "band there"});
  // Without a setting the message has nothing to identify the speed by except its position,
  // counted from 1.
  cases.push_back({analysed({{runtime::nan_value, 1}}, {{157, -1}}),
                   "the setting of speed 1 is missing, so it gives no band"});
  // The recording's own message already begins with "Error! ". That prefix is dropped, so the
  // combined line carries it once, in front of the reference's name.
  cases.push_back({refused_recording("unit.txt", "Error! opening file"), "opening file"});
  // A band around a force that a warning doubts would judge every unit by a
  // wrong number; a warning that leaves the force alone gives its bands.
  RecordingAnalysis clipped = golden_of();
  // Segment 2 is block 1. Its fate exists only after this call, so the line range and setting are
  // filled in below it, with the same values in the fate and the finding. The expected message
  // quotes this setting of 1500, not the block's 79.
  add_finding(clipped, 2, "force-saturated", true);
  clipped.fates[1].first_line = 300;
  clipped.fates[1].last_line = 600;
  clipped.fates[1].setting = 1500;
  clipped.findings.back().first_line = 300;
  clipped.findings.back().last_line = 600;
  clipped.findings.back().setting = 1500;
  cases.push_back({std::move(clipped),
                   "force-saturated: the force of segment 2 (input lines 300-600, setting 1500) cannot be trusted, so "
                   "it gives no band"});
  RecordingAnalysis reversed = golden_of();
  // Segment 0 stands for the whole recording, so the message names no segment or input lines.
  add_finding(reversed, 0, "loop-reversed", true);
  cases.push_back(
      {std::move(reversed), "loop-reversed: the force of the recording cannot be trusted, so it gives no band"});
  RecordingAnalysis scattered = golden_of();
  // The counterpart to the two refusals above: the same kind of finding without the untrustworthy
  // flag still lets the reference give its bands.
  add_finding(scattered, 1, "rate-scatter", false);
  EXPECT_TRUE(reference_limits(scattered, 10.0, limits, message)) << message;
  for (const Case& c : cases) {
    // All the refusals reuse limits and message after successful calls, so the comparison also
    // shows that each refusal writes its message anew.
    EXPECT_FALSE(reference_limits(c.reference, 10.0, limits, message)) << c.message;
    EXPECT_EQ(message, "Error! reference unit.txt: " + c.message);
  }
}

}  // namespace
}  // namespace rig::report
