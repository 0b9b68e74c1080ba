/*
 * Pins down the plotting module from its smallest functions up to a finished picture. The helpers
 * are checked with tables of inputs and exact expected text or numbers, and the tick search also
 * with thousands of random ranges. The rendering tests build a Plot, turn it into one SVG string
 * and look for fragments of markup in it, so a change in attribute order or number format shows up
 * here even when the picture looks the same. The tests share the two non-finite constants, a
 * substring counter and one sample plot, and can run in any order.
 */
#include "report/svg_plot.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <regex>
#include <string>
#include <vector>

namespace rig::report::svg {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// Counts matches that do not overlap: the search resumes after the end of each match, so "aa"
// occurs once in "aaa". The needle must not be empty, or the position would never advance.
std::size_t count_of(const std::string& haystack, const std::string& needle) {
  std::size_t n = 0;
  for (auto p = haystack.find(needle); p != std::string::npos; p = haystack.find(needle, p + needle.size())) ++n;
  return n;
}

TEST(EscapeMarkup, ReplacesEveryMarkupCharacterAndControlBytes) {
  struct Case {
    std::string in;
    std::string out;
  };
  // The "&amp;" case shows that escaping is not idempotent: text must go through exactly once, or
  // the entity itself becomes visible. The NUL case passes its length, 3, because a string built
  // from the bare literal would end at the NUL. Its expected text is split before the "b", which
  // would otherwise be read as another hex digit of the escape.
  const std::vector<Case> cases = {
      {"plain_name-1.txt", "plain_name-1.txt"},
      {"a&b", "a&amp;b"},
      {"<script>alert('x')</script>", "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;"},
      {"say \"hi\"", "say &quot;hi&quot;"},
      {"&amp;", "&amp;amp;"},
      {std::string("a\0b", 3), "a\xEF\xBF\xBD" "b"},
      {"bell\x07", "bell\xEF\xBF\xBD"},
      {"del\x7F", "del\xEF\xBF\xBD"},
      {"tab\tnl\ncr\r", "tab\tnl\ncr\r"},
      {"gr\xC3\xBC\xC3\x9F", "gr\xC3\xBC\xC3\x9F"},  // UTF-8 passes through
  };
  for (const Case& c : cases) EXPECT_EQ(escape_markup(c.in), c.out) << c.in;
}

TEST(LinearScale, MapsDomainOntoRangeIncludingReversedRanges) {
  const LinearScale up(0.0, 10.0, 100.0, 200.0);
  EXPECT_DOUBLE_EQ(up(0.0), 100.0);
  EXPECT_DOUBLE_EQ(up(10.0), 200.0);
  EXPECT_DOUBLE_EQ(up(2.5), 125.0);
  EXPECT_DOUBLE_EQ(up(-5.0), 50.0);  // outside the domain: extrapolated, clipped by the plot
  // Zero lies halfway through the domain, so it lands at 300 + 0.5 * (20 - 300) = 160.
  const LinearScale down(-1.0, 1.0, 300.0, 20.0);  // a y axis: larger values higher up
  EXPECT_DOUBLE_EQ(down(-1.0), 300.0);
  EXPECT_DOUBLE_EQ(down(1.0), 20.0);
  EXPECT_DOUBLE_EQ(down(0.0), 160.0);
  const LinearScale flat(3.0, 3.0, 0.0, 50.0);
  EXPECT_DOUBLE_EQ(flat(3.0), 25.0);
  EXPECT_DOUBLE_EQ(flat(-7.0), 25.0);
}

TEST(NiceTicks, KnownRanges) {
  struct Case {
    double lo, hi;
    int target;
    double step, first, last;
  };
  // Worked example: 0.13 to 0.87 with 5 intervals asks for a step of 0.148, which becomes 0.2, and
  // the bounds move out to 0 and 1. The step is not just rounded up: 5 widened to 4.5 .. 5.5 asks
  // for 0.25 and also gets 0.2, which leads to 4.4 .. 5.6.
  const std::vector<Case> cases = {
      {0.0, 10.0, 5, 2.0, 0.0, 10.0},
      {0.13, 0.87, 5, 0.2, 0.0, 1.0},
      {-3.2, 7.9, 5, 2.0, -4.0, 8.0},
      {-1520.0, 1480.0, 6, 500.0, -2000.0, 1500.0},
      {97.0, 103.0, 4, 2.0, 96.0, 104.0},
      {7.0, 3.0, 4, 1.0, 3.0, 7.0},       // swapped bounds
      {5.0, 5.0, 4, 0.2, 4.4, 5.6},       // one value: widened by 10 %
      {0.0, 0.0, 4, 0.5, -1.0, 1.0},      // zero: widened by 1
      {nan, nan, 4, 0.2, 0.0, 1.0},       // nothing finite
      {-inf, 2.0, 4, 0.1, 1.8, 2.2},      // one finite bound
      {0.0, 3e-9, 3, 1e-9, 0.0, 3e-9},
  };
  for (const Case& c : cases) {
    const Ticks t = nice_ticks(c.lo, c.hi, c.target);
    // Tolerances scale with the step because the ranges reach down to 3e-9, where a fixed
    // tolerance would accept nearly anything.
    EXPECT_NEAR(t.step, c.step, c.step * 1e-12) << c.lo << " .. " << c.hi;
    EXPECT_NEAR(t.lo, c.first, c.step * 1e-9) << c.lo << " .. " << c.hi;
    EXPECT_NEAR(t.hi, c.last, c.step * 1e-9) << c.lo << " .. " << c.hi;
    // This has to stop the test, since front() and back() on an empty vector are undefined. The
    // ends are then compared exactly: the first and last tick must be the very doubles stored in
    // lo and hi.
    ASSERT_FALSE(t.values.empty());
    EXPECT_EQ(t.values.front(), t.lo);
    EXPECT_EQ(t.values.back(), t.hi);
  }
}

// Property check against the definition: whatever the range, the ticks are
// whole multiples of a 1-2-5 step, cover the range with less than one step
// to spare at each end, and their number stays near the target.
TEST(NiceTicks, RandomRangesSatisfyTheDefinition) {
  // The fixed seed makes a failing trial repeatable.
  std::mt19937_64 rng(20240611);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int trial = 0; trial < 5000; ++trial) {
    // The exponent runs from -8 to 7, so ranges of very different magnitude are covered.
    const double scale = std::pow(10.0, std::floor(unit(rng) * 16.0) - 8.0);
    const double a = (unit(rng) * 2.0 - 1.0) * scale;
    // The last term keeps b above a even when the random width is zero, so the widening of
    // degenerate input is not what gets tested here.
    const double b = a + unit(rng) * scale + scale * 1e-6;
    const int target = 2 + static_cast<int>(unit(rng) * 9.0);
    const Ticks t = nice_ticks(a, b, target);

    // The small addend guards the floor: if log10 of 1000 came out just under 3, the power would
    // be 100 and the mantissa 10, which is not one of the accepted values.
    const double mantissa = t.step / std::pow(10.0, std::floor(std::log10(t.step) + 1e-9));
    const bool is_125 = std::fabs(mantissa - 1.0) < 1e-9 || std::fabs(mantissa - 2.0) < 1e-9 ||
                        std::fabs(mantissa - 5.0) < 1e-9;
    ASSERT_TRUE(is_125) << "step " << t.step;
    const double tol = t.step * 1e-6;
    ASSERT_LE(t.lo, a + tol);
    ASSERT_GT(t.lo + t.step, a - tol);
    ASSERT_GE(t.hi, b - tol);
    ASSERT_LT(t.hi - t.step, b + tol);
    // With no ticks the unsigned subtraction would wrap to a huge count, which the upper bound
    // below rejects.
    const auto intervals = static_cast<double>(t.values.size() - 1);
    ASSERT_GE(intervals, 1.0);
    // The limits are loose because a 1-2-5 step can only approximate the target: for a target of 4
    // they allow from 2 up to 12 intervals.
    ASSERT_LE(intervals, 2.5 * target + 2.0) << a << " .. " << b << " target " << target;
    ASSERT_GE(intervals, target / 3.0) << a << " .. " << b << " target " << target;
    for (std::size_t k = 1; k < t.values.size(); ++k) ASSERT_NEAR(t.values[k] - t.values[k - 1], t.step, tol);
  }
}

TEST(FormatTick, DecimalsFollowTheStep) {
  struct Case {
    double value, step;
    const char* text;
  };
  // The step, not the value, sets the number of decimals: 0.1 gives one even for a zero tick, 0.05
  // gives two, 500 none. In exponent form the digits follow the step too: 1.23e-6 keeps two
  // decimals because the step 1e-8 is a hundredth of its leading unit.
  const std::vector<Case> cases = {
      {0.30000000000000004, 0.1, "0.3"},
      {2500.0, 500.0, "2500"},
      {-0.0, 1.0, "0"},
      {-1e-17, 0.1, "0.0"},  // a zero tick that picked up rounding
      {-0.4, 0.2, "-0.4"},
      {0.05, 0.05, "0.05"},
      {12.0, 2.0, "12"},
      {1.5e8, 5e7, "1.5e+08"},
      {2e-7, 1e-7, "2e-07"},
      {1.23e-6, 1e-8, "1.23e-06"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_tick(c.value, c.step), c.text) << c.value << " step " << c.step;
}

TEST(FormatTick, NeighbouringTicksStayDistinct) {
  // The third range is the hard one for a fixed number of digits: its ticks are about 2 apart near
  // 100000, so neighbouring labels differ only at the end.
  for (const auto& [lo, hi] : std::vector<std::pair<double, double>>{{0.0, 1.0}, {-0.003, 0.004}, {1e5, 1.00012e5},
                                                                     {-2e9, 3e9}, {1e-7, 9e-7}}) {
    const Ticks t = nice_ticks(lo, hi, 6);
    for (std::size_t k = 1; k < t.values.size(); ++k) {
      EXPECT_NE(format_tick(t.values[k - 1], t.step), format_tick(t.values[k], t.step)) << lo << " .. " << hi;
    }
  }
}

TEST(LinePath, BreaksAtEveryNonFinitePoint) {
  const LinearScale sx(0.0, 10.0, 0.0, 100.0);
  const LinearScale sy(0.0, 10.0, 100.0, 0.0);
  struct Case {
    std::vector<double> x, y;
    std::string d;
  };
  // One unit is 10 pixels and y runs downwards, so (1, 5) becomes 10,50. In the case with NaN in x
  // the first point has no neighbour left and is written as a move plus "h0", while the points
  // after the gap start again with their own M.
  const std::vector<Case> cases = {
      {{}, {}, ""},
      {{0, 1, 2}, {0, 5, 10}, "M0.00,100.00L10.00,50.00L20.00,0.00"},
      {{0, 1, 2, 3, 4}, {0, 1, nan, 3, 4}, "M0.00,100.00L10.00,90.00M30.00,70.00L40.00,60.00"},
      {{0, nan, 2, 3}, {0, 1, 2, 3}, "M0.00,100.00h0M20.00,80.00L30.00,70.00"},  // NaN in x breaks too
      {{0, 1, 2}, {inf, 5, -inf}, "M10.00,50.00h0"},                             // lone point stays visible
      {{nan, nan}, {1, 2}, ""},
      {{1, 2, 3}, {1, 2}, "M10.00,90.00L20.00,80.00"},  // extra x values have no partner
  };
  for (const Case& c : cases) EXPECT_EQ(line_path(c.x, c.y, sx, sy), c.d);
}

TEST(MarkerPath, OneCirclePerFinitePoint) {
  const LinearScale sx(0.0, 10.0, 0.0, 100.0);
  const LinearScale sy(0.0, 10.0, 0.0, 100.0);
  const std::vector<double> x = {1, 2, nan, 4, 5};
  const std::vector<double> y = {1, inf, 3, 4, 5};
  const std::string d = marker_path(x, y, sx, sy, 3.0);
  // The second point has an infinite y and the third is NaN in x, so three of the five remain.
  // Each circle begins with one M, and its first arc runs a full diameter, 6, to the right.
  EXPECT_EQ(count_of(d, "M"), 3u);
  EXPECT_EQ(count_of(d, "a3.00,3.00 0 1,0 6.00,0"), 3u);
  EXPECT_EQ(d.substr(0, 11), "M7.00,10.00");  // the circle starts left of its centre (10, 10)
}

// The first series has its end points on the extremes of both axes, at 0 and 100 and at -10 and
// 10. The tests below count on these being tick values and on this series being the only one with
// three points.
Plot two_series_plot() {
  Plot p;
  p.id = "t1";
  p.title = "Force <vs> displacement";
  p.x_title = "Displacement [L]";
  p.y_title = "Force [F]";
  p.legend_title = "Setting";
  p.series.push_back({"100 & up", "#1b6ca8", {0, 50, 100}, {-10, 0, 10}, true, false, 1.5, ""});
  p.series.push_back({"", "#000000", {0, 100}, {-5, 5}, true, true, 2.0, "7 4"});
  return p;
}

TEST(RenderPlot, WritesAxesLegendAndEscapedText) {
  const std::string svg = render_plot(two_series_plot());
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(svg.rfind("<svg", 0), 0u);
  EXPECT_NE(svg.find("</svg>"), std::string::npos);
  EXPECT_NE(svg.find("Force &lt;vs&gt; displacement"), std::string::npos);
  EXPECT_EQ(svg.find("<vs>"), std::string::npos);
  EXPECT_NE(svg.find(">100 &amp; up</text>"), std::string::npos);
  EXPECT_NE(svg.find(">Setting</text>"), std::string::npos);
  EXPECT_NE(svg.find(">Displacement [L]</text>"), std::string::npos);
  EXPECT_NE(svg.find("rotate(-90"), std::string::npos);
  EXPECT_NE(svg.find("clip-path=\"url(#t1-clip)\""), std::string::npos);
  EXPECT_NE(svg.find("stroke-dasharray"), std::string::npos);
  // y from -10 to 10 with about 6 intervals: ticks every 5, labelled.
  for (const char* label : {">-10</text>", ">-5</text>", ">0</text>", ">5</text>", ">10</text>"}) {
    EXPECT_NE(svg.find(label), std::string::npos) << label;
  }
  // Only labelled series enter the legend.
  EXPECT_EQ(count_of(svg, "<g class=\"legend\">"), 1u);
  EXPECT_EQ(count_of(svg, "dy=\"0.35em\">100 &amp; up"), 1u);
  EXPECT_EQ(svg.find("no finite values"), std::string::npos);
}

TEST(RenderPlot, SeriesPointsLieOnTheirTicks) {
  // The first series' end points are tick values: their path coordinates must
  // coincide with the tick lines drawn for those values.
  const std::string svg = render_plot(two_series_plot());
  // The closing quote right after the third point restricts the match to a path of exactly three
  // points, which passes over the two-point series and the marker outlines.
  const std::regex first_path("<path d=\"M([0-9.]+),([0-9.]+)L[0-9.]+,[0-9.]+L([0-9.]+),([0-9.]+)\"");
  std::smatch m;
  // The captures are read next, so a failed match must end the test here.
  ASSERT_TRUE(std::regex_search(svg, m, first_path));
  const std::string x_first = m[1], y_first = m[2], x_last = m[3], y_last = m[4];
  // Coordinates are compared as text: line and tick must round to the same two decimals.
  EXPECT_NE(svg.find("<line x1=\"" + x_first + "\" y1="), std::string::npos);
  EXPECT_NE(svg.find("<line x1=\"" + x_last + "\" y1="), std::string::npos);
  EXPECT_NE(svg.find("\" y1=\"" + y_first + "\" x2="), std::string::npos);
  EXPECT_NE(svg.find("\" y1=\"" + y_last + "\" x2="), std::string::npos);
  EXPECT_LT(std::stod(x_first), std::stod(x_last));
  EXPECT_GT(std::stod(y_first), std::stod(y_last));  // larger force is higher up
}

TEST(RenderPlot, DrawRankOrdersDrawingButNotTheLegend) {
  Plot p;
  p.series.push_back({"first", "#111111", {0, 1}, {0, 1}, true, false, 1.5, "", 0.0});
  p.series.push_back({"second", "#222222", {0, 1}, {1, 0}, true, false, 1.5, "", -1.0});
  const std::string svg = render_plot(p);
  // SVG paints elements in document order, so the position in the text is the drawing order. The
  // second series has the lower rank and must come first.
  EXPECT_LT(svg.find("stroke=\"#222222\" stroke-width"), svg.find("stroke=\"#111111\" stroke-width"));
  EXPECT_LT(svg.find(">first</text>"), svg.find(">second</text>"));
}

TEST(RenderPlot, PlotWithoutFiniteDataSaysSo) {
  Plot p;
  p.id = "empty";
  // Each point has one NaN coordinate, so no point can be drawn, although x and y each hold a
  // finite number. Looking at the two lists separately would miss this.
  p.series.push_back({"a", "#1b6ca8", {nan, 1.0}, {2.0, nan}, true, true, 1.5, ""});
  const std::string svg = render_plot(p);
  EXPECT_NE(svg.find("no finite values to plot"), std::string::npos);
  EXPECT_NE(svg.find("</svg>"), std::string::npos);
}

TEST(Palette, ColoursAreDistinctAndCycle) {
  for (std::size_t i = 0; i < 10; ++i) {
    for (std::size_t j = i + 1; j < 10; ++j) EXPECT_NE(palette_colour(i), palette_colour(j));
  }
  // 13 is one full palette of 10 past 3.
  EXPECT_EQ(palette_colour(3), palette_colour(13));
}

}  // namespace
}  // namespace rig::report::svg
