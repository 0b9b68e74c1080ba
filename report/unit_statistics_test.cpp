// Statistics across units: the descriptive numbers against direct formulas,
// the grouping of speeds across recordings, the units far out, the
// capability indices, and how the overlay and the page show them.
#include "report/unit_statistics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <regex>
#include <string>
#include <vector>

#include "driver/runtime.h"
#include "report/limits.h"
#include "report/page.h"
#include "report/plots.h"
#include "report/test_support.h"

namespace rig::report {
namespace {

using testing::analysed;
using testing::count_of;
using testing::HalfNumbers;

const double nan = runtime::nan_value;

// The finite values' statistics the plain way: sum of squares about zero
// for the deviation, nth_element for the median.
struct Naive {
  double n = 0, mean = nan, sd = nan, median = nan;
};
Naive naive(std::vector<double> v) {
  v.erase(std::remove_if(v.begin(), v.end(), [](double x) { return !std::isfinite(x); }), v.end());
  Naive s;
  s.n = static_cast<double>(v.size());
  if (v.empty()) return s;
  s.mean = std::accumulate(v.begin(), v.end(), 0.0) / s.n;
  if (v.size() > 1) {
    const double squares = std::inner_product(v.begin(), v.end(), v.begin(), 0.0);
    s.sd = std::sqrt((squares - s.n * s.mean * s.mean) / (s.n - 1.0));
  }
  const auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
  std::nth_element(v.begin(), mid, v.end());
  s.median = *mid;
  if (v.size() % 2 == 0) s.median = (s.median + *std::max_element(v.begin(), mid)) / 2.0;
  return s;
}

void expect_same(double got, double want, const std::string& what) {
  if (std::isnan(want)) {
    EXPECT_TRUE(std::isnan(got)) << what << ": " << got;
  } else {
    EXPECT_NEAR(got, want, 1e-9 * std::max(1.0, std::fabs(want))) << what;
  }
}

TEST(UnitStatistics, DescribeAgainstDirectFormulas) {
  const double inf = runtime::pos_inf;
  const std::vector<std::vector<double>> cases = {
      {}, {5.0}, {nan, inf}, {1.0, 2.0}, {3.0, nan, 1.0, -inf, 2.0}, {1.0, 2.0, 3.0, 4.0, 100.0},
      {-315.25, -318.5, -320.0, -316.75, -319.0, -317.5}, {7.0, 7.0, 7.0, 7.0, 9.0}};
  for (const auto& values : cases) {
    const Spread s = describe(values);
    const Naive want = naive(values);
    const std::string what = ::testing::PrintToString(values);
    EXPECT_EQ(static_cast<double>(s.n), want.n) << what;
    expect_same(s.mean, want.mean, what + " mean");
    expect_same(s.sd, want.sd, what + " sd");
    expect_same(s.median, want.median, what + " median");
    if (s.n > 0) {
      std::vector<double> finite;
      for (double v : values) {
        if (std::isfinite(v)) finite.push_back(v);
      }
      EXPECT_EQ(s.min, *std::min_element(finite.begin(), finite.end())) << what;
      EXPECT_EQ(s.max, *std::max_element(finite.begin(), finite.end())) << what;
    }
  }
  // The robust deviation: median absolute deviation 1 (deviations 0, 1, 1,
  // 2, 97), so only the 100 lies far out.
  const Spread spread = describe(std::vector<double>{1.0, 2.0, 3.0, 4.0, 100.0});
  EXPECT_DOUBLE_EQ(spread.robust_sd, 1.4826);
  EXPECT_TRUE(far_out(spread, 100.0));
  EXPECT_FALSE(far_out(spread, 4.0));
  EXPECT_FALSE(far_out(spread, 3.0 + 3.0 * 1.4826));  // on the threshold: not beyond it
  // Most values equal: the mean absolute deviation (0.4) stands in.
  const Spread most_equal = describe(std::vector<double>{7.0, 7.0, 7.0, 7.0, 9.0});
  EXPECT_DOUBLE_EQ(most_equal.robust_sd, 1.2533 * 0.4);
  EXPECT_TRUE(far_out(most_equal, 9.0));
  // The threshold: 3 for a few values, and for many where n normal values
  // lie beyond it with an expected count of 1 %.
  EXPECT_EQ(far_out_threshold(3), 3.0);
  for (const std::size_t n : {30u, 1000u, 100000u}) {
    const double k = far_out_threshold(n);
    EXPECT_GT(k, 3.0) << n;
    EXPECT_NEAR(static_cast<double>(n) * std::erfc(k / std::sqrt(2.0)), 0.01, 1e-9) << n;
  }
  EXPECT_GT(far_out_threshold(1000), far_out_threshold(30));
  // All equal: nothing is far out, whatever the value.
  const Spread equal = describe(std::vector<double>{7.0, 7.0, 7.0});
  EXPECT_EQ(equal.robust_sd, 0.0);
  EXPECT_FALSE(far_out(equal, 7.0));
  EXPECT_FALSE(far_out(equal, 70.0));
}

// Units with named settings and forces per half; the second half mirrors
// the first (negative force) unless given.
RecordingAnalysis unit(const std::string& name, const std::vector<HalfNumbers>& first) {
  std::vector<HalfNumbers> second;
  for (const HalfNumbers& h : first) second.push_back({h.setting, -h.force});
  RecordingAnalysis r = analysed(first, second);
  r.name = name;
  return r;
}

TEST(UnitStatistics, GroupsTheSameSpeedOfEveryUnitPerHalf) {
  std::vector<RecordingAnalysis> units;
  units.push_back(unit("a.txt", {{100.0, 10.0}, {200.0, 20.0}}));
  units.push_back(unit("b.txt", {{101.0, 11.0}, {200.0, 22.0}}));
  units.push_back(unit("c.txt", {{300.0, 30.0}, {99.0, nan}}));  // speeds in another order; one value missing
  units.push_back(refused_recording("d.txt", "Error! refused"));
  units.push_back(unit("e.txt", {{102.0, 13.0}}));  // 1 % above 101: the chain goes on
  const std::vector<SpeedGroup> groups = speed_groups(units, nullptr);
  ASSERT_EQ(groups.size(), 6u);
  struct Want {
    int half;
    double setting, lo, hi;
    std::vector<std::size_t> recordings;
    std::size_t n;
  };
  const std::vector<Want> want = {
      {1, 100.5, 99.0, 102.0, {0, 1, 2, 4}, 3}, {1, 200.0, 200.0, 200.0, {0, 1}, 2}, {1, 300.0, 300.0, 300.0, {2}, 1},
      {2, -100.5, 99.0, 102.0, {0, 1, 2, 4}, 3}, {2, -200.0, 200.0, 200.0, {0, 1}, 2}, {2, -300.0, 300.0, 300.0, {2}, 1},
  };
  for (std::size_t k = 0; k < want.size(); ++k) {
    const SpeedGroup& g = groups[k];
    EXPECT_EQ(g.half, want[k].half) << k;
    EXPECT_EQ(g.setting, want[k].setting) << k;
    EXPECT_EQ(g.setting_lo, want[k].lo) << k;
    EXPECT_EQ(g.setting_hi, want[k].hi) << k;
    std::vector<std::size_t> recordings;
    for (const GroupMember& m : g.members) recordings.push_back(m.recording);
    EXPECT_EQ(recordings, want[k].recordings) << k;
    EXPECT_EQ(g.spread.n, want[k].n) << k;
    EXPECT_EQ(g.missing(), g.members.size() - want[k].n) << k;
    EXPECT_TRUE(std::isnan(g.cp) && std::isnan(g.cpk) && g.band == -1) << k;  // no limits
  }
  EXPECT_EQ(groups[0].spread.mean, (10.0 + 11.0 + 13.0) / 3.0);
  EXPECT_EQ(groups[3].spread.mean, -(10.0 + 11.0 + 13.0) / 3.0);
  EXPECT_TRUE(std::isnan(groups[2].spread.sd));  // one unit: no deviation
  // The c.txt block at 99 is its second block: members keep their block.
  EXPECT_EQ(groups[0].members[2].block, 1u);
  // Values as the page shows them, four decimals.
  std::vector<RecordingAnalysis> fine;
  fine.push_back(unit("f.txt", {{100.0, 1.00004}}));
  fine.push_back(unit("g.txt", {{100.0, 1.00016}}));
  EXPECT_EQ(speed_groups(fine, nullptr)[0].spread.max, 1.0002);
}

TEST(UnitStatistics, CapabilityAgainstTheBandTheUnitsMatched) {
  Limits limits;
  std::string message;
  ASSERT_TRUE(parse_limits("setting,half,lower,upper\n100,1,8,14\n100,2,-14,-8\n300,1,0,50\n302,1,0,60\n", "l.csv",
                           limits, message))
      << message;
  std::vector<RecordingAnalysis> units;
  units.push_back(unit("a.txt", {{100.0, 10.0}, {200.0, 5.0}, {300.0, 20.0}}));
  units.push_back(unit("b.txt", {{100.0, 11.0}, {200.0, 6.0}, {303.0, 21.0}}));  // nearer the band of 302
  units.push_back(unit("c.txt", {{100.0, 13.0}, {200.0, 7.0}}));
  const Judging judging(limits, units);
  const std::vector<SpeedGroup> groups = speed_groups(units, &judging);
  ASSERT_EQ(groups.size(), 6u);
  const SpeedGroup& judged = groups[0];
  EXPECT_EQ(judged.band, 0);
  const Naive s = naive({10.0, 11.0, 13.0});
  EXPECT_NEAR(judged.cp, (14.0 - 8.0) / (6.0 * s.sd), 1e-12);
  EXPECT_NEAR(judged.cpk, std::min(14.0 - s.mean, s.mean - 8.0) / (3.0 * s.sd), 1e-12);
  // Compression: the same numbers mirrored, the same indices (bands are
  // ordered by half, then setting).
  EXPECT_EQ(groups[3].band, 3);
  EXPECT_NEAR(groups[3].cp, judged.cp, 1e-12);
  EXPECT_NEAR(groups[3].cpk, judged.cpk, 1e-12);
  // No band at 200; two bands at 300: no indices.
  for (const std::size_t k : {1u, 2u}) {
    EXPECT_EQ(groups[k].band, -1) << k;
    EXPECT_TRUE(std::isnan(groups[k].cp) && std::isnan(groups[k].cpk)) << k;
  }
}

// Nine units close together and one far out; `extra` more units far out.
std::vector<RecordingAnalysis> day_with_outliers(std::size_t ordinary, std::size_t far) {
  std::vector<RecordingAnalysis> units;
  for (std::size_t k = 0; k < ordinary + far; ++k) {
    const double force = k < ordinary ? 100.0 + static_cast<double>(k % 9) : 160.0 + static_cast<double>(k);
    units.push_back(unit("unit-" + std::to_string(k + 1) + ".txt", {{100.0, force}, {200.0, 2.0 * force}}));
  }
  return units;
}

TEST(UnitStatistics, NamesTheUnitsFarOut) {
  const auto units = day_with_outliers(9, 1);
  const std::vector<SpeedGroup> groups = speed_groups(units, nullptr);
  for (const SpeedGroup& g : groups) {
    EXPECT_EQ(g.outlying(), 1u) << g.setting;
    EXPECT_TRUE(g.members.back().outlying) << g.setting;
  }
  EXPECT_EQ(outlying_recordings(groups, units.size()), (std::vector<std::size_t>{9}));
}

// The legend's entries of the overview plot.
std::vector<std::string> legend_of(const std::string& svg) {
  const auto start = svg.find("<g class=\"legend\">");
  const auto end = svg.find("</g>", start);
  std::vector<std::string> entries;
  static const std::regex text_re("<text [^>]*>([^<]*)</text>");
  const std::string legend = svg.substr(start, end - start);
  for (std::sregex_iterator i(legend.begin(), legend.end(), text_re), stop; i != stop; ++i) entries.push_back((*i)[1]);
  return entries;
}

// The outline of the first marker of a marker path, relative to its first
// point: the same for every marker of one shape.
std::string shape_of(const std::string& d) {
  const std::string first = d.substr(0, d.find('M', 1));
  static const std::regex number_re("-?[0-9]+(\\.[0-9]+)?");
  std::vector<double> numbers;
  for (std::sregex_iterator i(first.begin(), first.end(), number_re), stop; i != stop; ++i) {
    numbers.push_back(std::stod((*i)[0]));
  }
  std::string shape = first.find('a') != std::string::npos ? "arc" : "";
  for (std::size_t k = 2; k + 1 < numbers.size(); k += 2) {
    shape += " " + std::to_string(std::lround(10.0 * (numbers[k] - numbers[0]))) + "," +
             std::to_string(std::lround(10.0 * (numbers[k + 1] - numbers[1])));
  }
  return shape;
}

TEST(UnitStatistics, OverlayKeepsItsSizeForAnyNumberOfUnits) {
  // Few units: one line each, every one with a marker shape and dash of its
  // own.
  const auto few = day_with_outliers(8, 0);
  const std::string few_svg = overview_plot(few, speed_groups(few, nullptr), nullptr, Units{});
  EXPECT_EQ(legend_of(few_svg).size(), 9u);  // title and eight units
  static const std::regex style_re("<path d=\"([MLaZ0-9.,\\- ]*)\" fill=\"(#[0-9a-f]+)\" stroke=\"#ffffff\"");
  std::vector<std::string> shapes;
  for (std::sregex_iterator i(few_svg.begin(), few_svg.end(), style_re), stop; i != stop; ++i) {
    shapes.push_back(shape_of((*i)[1]));
  }
  EXPECT_EQ(shapes.size(), 8u);
  static const std::regex dash_re("stroke-width=\"2.00\" stroke-linejoin=\"round\" stroke-linecap=\"round\"( "
                                  "stroke-dasharray=\"([0-9 ]+)\")?/>");
  std::vector<std::string> dashes;
  for (std::sregex_iterator i(few_svg.begin(), few_svg.end(), dash_re), stop; i != stop; ++i) dashes.push_back((*i)[2]);
  ASSERT_EQ(dashes.size(), 8u);
  std::vector<std::string> styles;
  for (std::size_t k = 0; k < 8; ++k) styles.push_back(shapes[k] + "/" + dashes[k]);
  std::sort(styles.begin(), styles.end());
  EXPECT_EQ(std::unique(styles.begin(), styles.end()), styles.end()) << ::testing::PrintToString(styles);

  // Many units: the same size, the median and the envelope, and of the 40
  // units far out twelve by name and the rest counted.
  const auto many = day_with_outliers(160, 40);
  const std::string many_svg = overview_plot(many, speed_groups(many, nullptr), nullptr, Units{});
  const std::regex size_re("<svg [^>]* width=\"([0-9.]+)\" height=\"([0-9.]+)\"");
  std::smatch few_size, many_size;
  ASSERT_TRUE(std::regex_search(few_svg, few_size, size_re));
  ASSERT_TRUE(std::regex_search(many_svg, many_size, size_re));
  EXPECT_EQ(many_size[1], few_size[1]);
  EXPECT_EQ(many_size[2], few_size[2]);
  const auto legend = legend_of(many_svg);
  ASSERT_EQ(legend.size(), 1u + 2u + overlay_named_units + 1u);
  EXPECT_EQ(legend[0], "Units that fail or lie far out");
  EXPECT_EQ(legend[1], "median of all units");
  EXPECT_EQ(legend[3], "161: unit-161.txt");
  EXPECT_EQ(legend.back(), "and 28 more (see the tables)");
  // Every unit far out is drawn, the ones beyond the legend in grey.
  EXPECT_EQ(count_of(many_svg, "fill=\"#9a9a9a\" stroke=\"#ffffff\""), 28u + 1u);  // and the legend's count
  // The legend keeps to its width: long names lose their middle.
  auto long_names = day_with_outliers(2, 0);
  long_names[0].name = "line-3/" + std::string(60, 'x') + "-unit-0001.txt";
  const std::string shortened = legend_of(overview_plot(long_names, speed_groups(long_names, nullptr), nullptr, Units{}))[1];
  EXPECT_EQ(shortened.size(), 32u);
  EXPECT_TRUE(shortened.starts_with("1: xxx") && shortened.ends_with("x-unit-0001.txt")) << shortened;
  EXPECT_NE(shortened.find("x\u2026x"), std::string::npos) << shortened;
}

TEST(UnitStatistics, PageShowsTheTableFromTwoUnitsOn) {
  std::vector<RecordingAnalysis> units;
  units.push_back(unit("a.txt", {{100.0, 10.0}, {200.0, 20.0}}));
  EXPECT_EQ(render_report(units, "test").find("<table class=\"statistics\">"), std::string::npos);
  units.push_back(unit("b.txt", {{100.0, 12.0}}));
  const std::string html = render_report(units, "test");
  const auto table = html.find("<table class=\"statistics\">");
  ASSERT_NE(table, std::string::npos);
  const std::string statistics = html.substr(table, html.find("</table>", table) - table);
  // Speed 200 has one unit: its deviation is an empty cell marked as such.
  EXPECT_EQ(count_of(statistics, "<td class=\"num na\" title=\"undefined for fewer than 2 values\"></td>"), 2u);
  EXPECT_EQ(statistics.find("nan"), std::string::npos);
  // The overview and the statistics come before the index of recordings.
  EXPECT_LT(html.find("<svg "), html.find("<table class=\"statistics\">"));
  EXPECT_LT(html.find("<table class=\"statistics\">"), html.find("<table class=\"index\">"));
}

}  // namespace
}  // namespace rig::report
