/*
 * Checks linear interpolation onto the 200-point grid and the medians taken along the rows of a
 * 200-row matrix. The interpolation tests pass a query grid through one helper that marks the
 * output beforehand. Results are then compared with worked tables or a separate bracket scan, by
 * bits or with isnan.
 */
#include "numeric/resample.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "numeric/test_bits.h"

namespace rig::numeric {
namespace {

using testing::qnan;
using V = std::vector<double>;
using Grid = std::array<double, grid_points>;

Grid grid_with(std::initializer_list<double> head) {
  Grid g;
  g.fill(45.0);
  std::size_t k = 0;
  for (double v : head) g[k++] = v;
  return g;
}

Grid resample(const V& x, const V& y, const Grid& g) {
  Grid out;
  // No expected value equals this marker, so a checked slot left unwritten fails its comparison.
  out.fill(-12345.0);
  resample_to_grid(x, y, g, out);
  return out;
}

TEST(ResampleToGrid, ExamplesAscendingAndDescending) {
  const Grid g = grid_with({45, 270, 0, 300, -1, qnan, 135, 180});
  // 45 is halfway through [0, 90], giving 0.5; 270 and 0 are end samples and still count as
  // inside; 300, -1 and the NaN query have no value.
  const V expected_head{0.5, 3, 0, qnan, qnan, qnan, 1.5, 2};
  const V xa{0, 90, 180, 270}, ya{0, 1, 2, 3};
  const V xd{270, 180, 90, 0}, yd{3, 2, 1, 0};
  for (const auto& [x, y] : {std::pair{xa, ya}, std::pair{xd, yd}}) {
    const V x_before = x, y_before = y;
    const Grid out = resample(x, y, g);
    for (std::size_t k = 0; k < expected_head.size(); ++k) {
      if (std::isnan(expected_head[k])) {
        EXPECT_TRUE(std::isnan(out[k])) << k;
      } else {
        EXPECT_BITS_EQ(expected_head[k], out[k]) << " at " << k;
      }
    }
    EXPECT_EQ(x_before, x);
    EXPECT_EQ(y_before, y);
  }
}

TEST(ResampleToGrid, MatchesDirectFormulaOnRandomSamples) {
  // Oracle: linear scan for the bracket, then the blend in the written order.
  std::vector<double> x{-3.0, -1.25, 0.0, 0.5, 2.0, 7.75, 8.0};
  std::vector<double> y{1.0, -2.0, 0.1, 0.1, 3.3, -0.7, 5.0};
  Grid g;
  // Runs from -3.5 to 8.5, past both ends of x, so the NaN results outside the range are covered
  // too.
  for (std::size_t k = 0; k < g.size(); ++k) g[k] = -3.5 + 12.0 * static_cast<double>(k) / 199.0;
  const Grid out = resample(x, y, g);
  for (std::size_t k = 0; k < g.size(); ++k) {
    const double t = g[k];
    if (t < x.front() || t > x.back()) {
      EXPECT_TRUE(std::isnan(out[k]));
      continue;
    }
    // The bound i + 2 < 7 stops i at 5, which keeps x[i + 1] valid; an inner knot goes to the
    // interval on its right, with r = 0.
    std::size_t i = 0;
    while (i + 2 < x.size() && x[i + 1] <= t) ++i;
    const double r = (t - x[i]) / (x[i + 1] - x[i]);
    double expected;
    if (r == 0.0) expected = y[i];
    else if (r == 1.0) expected = y[i + 1];
    else if (y[i] == y[i + 1]) expected = y[i];
    else expected = (1.0 - r) * y[i] + y[i + 1] * r;
    EXPECT_BITS_EQ(expected, out[k]) << " at t=" << t;
  }
}

TEST(ResampleToGrid, FlatStretchReturnsStoredValue) {
  // 0.1 blended with itself would not always give 0.1 back.
  const V x{0, 1, 2}, y{0.1, 0.1, 5};
  Grid g;
  // Ends at exactly 1.0, the knot where the flat stretch stops, so the rise to 5 is never entered.
  for (std::size_t k = 0; k < g.size(); ++k) g[k] = static_cast<double>(k) / 199.0;
  const Grid out = resample(x, y, g);
  for (double v : out) EXPECT_BITS_EQ(0.1, v);
}

TEST(ResampleToGrid, NoUsableSamplesGivesAllNaN) {
  const Grid g = grid_with({0, 1, 2});
  for (const V& x : {V{0, qnan, 2}, V{qnan, 1, 2}, V{1}, V{}}) {
    const Grid out = resample(x, V(x.size(), 1.0), g);
    for (double v : out) EXPECT_TRUE(std::isnan(v));
  }
}

TEST(RowNanMedian, Examples) {
  Grid out;
  array::DoubleArray empty(2);
  empty.resize({200, 0});
  out.fill(1.0);
  row_nan_median(empty, out);
  for (double v : out) EXPECT_TRUE(std::isnan(v));

  array::DoubleArray three(2);
  three.resize({200, 3});
  // Row i holds NaN, 5 + i and 1, so row 0 gives (1 + 5) / 2 = 3.
  for (std::int32_t i = 0; i < 200; ++i) {
    three(i, 0) = qnan;
    three(i, 1) = 5.0 + i;
    three(i, 2) = 1.0;
  }
  three(7, 1) = qnan;  // (NaN, NaN, 1): only one value left
  three(9, 2) = qnan;  // all NaN
  three(9, 1) = qnan;
  row_nan_median(three, out);
  for (std::size_t i = 0; i < 200; ++i) {
    if (i == 7) EXPECT_EQ(1.0, out[i]);
    else if (i == 9) EXPECT_TRUE(std::isnan(out[i]));
    else EXPECT_EQ(0.5 * 1.0 + 0.5 * (5.0 + static_cast<double>(i)), out[i]) << i;
  }

  array::DoubleArray one(2);
  one.resize({200, 1});
  // Row 0 stores -0.5 * 0 = -0.0, so the bit comparison below also needs a lone zero to keep its
  // sign.
  for (std::int32_t i = 0; i < 200; ++i) one[i] = -0.5 * i;
  row_nan_median(one, out);
  for (std::size_t i = 0; i < 200; ++i) EXPECT_BITS_EQ(-0.5 * static_cast<double>(i), out[i]);
}

}  // namespace
}  // namespace rig::numeric
