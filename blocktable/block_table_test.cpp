#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

#include "analysis/block_quantities.h"
#include "analysis/test_tables.h"
#include "blocktable/block_table.h"
#include "driver/runtime.h"
#include "profiles/cycle_profiles.h"

namespace rig::blocktable {
namespace {

using analysis::BlockQuantities;
using analysis::testing::quantities_for;
using array::DoubleArray;
using runtime::nan_value;

bool is_nan(double x) { return x != x; }

// A record whose rows can be told apart after ordering: column 1 holds
// 10 j (+1 for the first half, -1 for the second) for block j.
BlockQuantities labelled(const std::vector<double>& settings) {
  BlockQuantities q = quantities_for(static_cast<std::int32_t>(settings.size()));
  for (std::size_t j = 0; j < settings.size(); ++j) {
    q.peak_displacement_1[j] = 10.0 * static_cast<double>(j + 1) + 1.0;
    q.peak_displacement_2[j] = 10.0 * static_cast<double>(j + 1) - 1.0;
    q.block_setting_1[j] = settings[j];
    q.block_setting_2[j] = settings[j];
    q.peak_velocity_1[j] = static_cast<double>(j + 1);
    q.peak_velocity_2[j] = -static_cast<double>(j + 1);
  }
  return q;
}

std::vector<double> column(const DoubleArray& t, int c) {
  const auto s = t.column(c);
  return {s.begin(), s.end()};
}

TEST(VelocityExponent, RatioOfLogIncrementsAgainstTheLastKnownSpeed) {
  const double nan = runtime::nan_value;
  // |p + 0.1| = 1, 10 and |v + 0.001| = 1, 1000: ln 10 / ln 1000 for the
  // first block (against the constants), ln 10 / ln 1000 again for the second.
  std::vector<double> e = velocity_exponents(std::vector<double>{0.9, 9.9}, std::vector<double>{0.999, 999.999});
  ASSERT_EQ(e.size(), 2u);
  EXPECT_NEAR(e[0], std::log(10.0) / std::log(1000.0), 1e-12);
  EXPECT_NEAR(e[1], std::log(10.0) / std::log(1000.0), 1e-12);
  // Magnitudes count; an exact zero gives -inf in a logarithm.
  e = velocity_exponents(std::vector<double>{-1.1, -0.1}, std::vector<double>{-1.001, -0.001});
  EXPECT_NEAR(e[0], std::log(10.0) / std::log(1000.0), 1e-12);
  EXPECT_TRUE(std::isnan(e[1]));  // -inf over -inf
  EXPECT_TRUE(velocity_exponents({}, {}).empty());

  // A lost peak: that block's exponent is NaN, the next one compares with
  // the block before the lost one, and a first lost block leaves the
  // constants in place.
  e = velocity_exponents(std::vector<double>{nan, 0.9, nan, 9.9}, std::vector<double>{1.0, 0.999, 5.0, 999.999});
  EXPECT_TRUE(std::isnan(e[0]));
  EXPECT_NEAR(e[1], std::log(10.0) / std::log(1000.0), 1e-12);
  EXPECT_TRUE(std::isnan(e[2]));
  EXPECT_NEAR(e[3], std::log(10.0) / std::log(1000.0), 1e-12);
}

TEST(BlockTable, ColumnsOfBothHalvesAndTheZeroRow) {
  BlockQuantities q = labelled({300.0, 600.0});
  q.peak_profile_1 = {0.9, 9.9};      // profile increments ln 10, ln 10
  q.peak_velocity_1 = {0.999, 9.999}; // velocity increments ln 1000, ln 10
  q.peak_profile_2 = {-1.1, -10.1};     // |p + 0.1| = 1, 10 again
  q.peak_velocity_2 = {-1.001, -10.001}; // |v + 0.001| = 1, 10 again
  q.setting_mean_1 = {1.0, 2.0};
  q.setting_mean_2 = {3.0, 4.0};
  q.work_1 = {5.0, 6.0};
  q.work_2 = {-5.0, -6.0};
  q.work_ratio_1 = {7.0, 8.0};
  q.work_ratio_2 = {-7.0, -8.0};
  q.accel_peak_1 = {11.0, 12.0};
  q.accel_peak_2 = {13.0, 14.0};
  q.accel_peak_profile_1 = {15.0, 16.0};
  q.accel_peak_profile_2 = {17.0, 18.0};
  q.block_summary_median = {20.0, 21.0};
  q.baseline_offset = 40.0;
  q.baseline_slope = 0.5;
  q.half_difference = -1.25;
  const std::vector<double> curve_1{100.0, 200.0}, curve_2{-100.0, -200.0};
  DoubleArray t(2);
  build_block_table(q, curve_1, curve_2, t);
  ASSERT_EQ(t.extent(0), 5);
  ASSERT_EQ(t.extent(1), 13);

  const std::vector<std::vector<double>> expected{
      {11, 300, 100, 1.0 / 3.0, 1, 5, 7, 11, 15, 40, 0.5, -1.25, 20},
      {21, 600, 200, 1.0, 2, 6, 8, 12, 16, 40, 0.5, -1.25, 21},
      {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
      {9, -300, -100, 1.0 / 3.0, 3, -5, -7, 13, 17, 40, 0.5, -1.25, 20},
      {19, -600, -200, 1.0, 4, -6, -8, 14, 18, 40, 0.5, -1.25, 21},
  };
  for (int r = 0; r < 5; ++r) {
    for (int c = 0; c < 13; ++c) EXPECT_NEAR(t(r, c), expected[r][c], 1e-12) << r << "," << c;
  }
}

TEST(BlockTable, DegenerateLogIncrementsGiveNonFiniteQuotients) {
  BlockQuantities q = labelled({1.0, 2.0, 3.0});
  q.peak_profile_1 = {-0.1, 1.0, 2.0};  // |p + 0.1| = 0 in block 1
  q.peak_velocity_1 = {1.0, 2.0, 2.0};  // equal velocities in blocks 2 and 3
  DoubleArray t(2);
  build_block_table(q, std::vector<double>(3), std::vector<double>(3), t);
  EXPECT_TRUE(std::isinf(t(0, 3)));  // -inf over a finite increment
  EXPECT_TRUE(std::isinf(t(1, 3)));  // +inf: the increment from ln 0
  EXPECT_TRUE(std::isinf(t(2, 3)));  // a finite increment over zero
}

TEST(BlockOrder, ExampleOfThreeSettings) {
  DoubleArray t(2);
  block_table_from_quantities(labelled({2.0, 5.0, 3.0}), t);
  // First halves of blocks 2, 3, 1, the zero row, second halves of 1, 3, 2.
  EXPECT_EQ(column(t, 0), (std::vector<double>{21, 31, 11, 0, 9, 29, 19}));
  EXPECT_EQ(column(t, 1), (std::vector<double>{5, 3, 2, 0, -2, -3, -5}));
}

TEST(BlockOrder, MissingSettingFirstAndZeroSettingKeepsTableOrder) {
  DoubleArray t(2);
  block_table_from_quantities(labelled({4.0, nan_value, 0.0}), t);
  EXPECT_EQ(column(t, 0), (std::vector<double>{21, 19, 11, 31, 0, 29, 9}));
  EXPECT_TRUE(is_nan(t(0, 1)));
  EXPECT_TRUE(is_nan(t(1, 1)));
  // The second half's 0.0 is stored as -0.0 and still sorts as equal.
  EXPECT_FALSE(std::signbit(t(3, 1)));
  EXPECT_TRUE(std::signbit(t(5, 1)));
}

TEST(BlockOrder, NoBlocksGiveOneZeroRow) {
  DoubleArray t(2);
  block_table_from_quantities(quantities_for(0), t);
  ASSERT_EQ(t.extent(0), 1);
  ASSERT_EQ(t.extent(1), 13);
  for (int c = 0; c < 13; ++c) EXPECT_EQ(t(0, c), 0.0);
}

// Against a naive stable sort of the unordered table, on settings with many
// ties, signed zeros and missing values.
TEST(BlockOrder, MatchesANaiveStableSort) {
  std::mt19937 gen(7);
  const std::vector<double> pool{0.0, -0.0, 1.0, 2.0, 2.0, -3.0, nan_value, 1e300};
  for (int trial = 0; trial < 20; ++trial) {
    std::vector<double> settings(1 + gen() % 40);
    for (double& s : settings) s = pool[gen() % pool.size()];
    const BlockQuantities q = labelled(settings);
    DoubleArray unordered(2);
    const std::vector<double> zeros(settings.size());
    build_block_table(q, zeros, zeros, unordered);
    DoubleArray ordered(2);
    build_block_table(q, zeros, zeros, ordered);
    order_rows_by_setting(ordered);

    const std::int32_t rows = unordered.extent(0);
    std::vector<std::int32_t> oracle(static_cast<std::size_t>(rows));
    std::iota(oracle.begin(), oracle.end(), 0);
    std::stable_sort(oracle.begin(), oracle.end(), [&](std::int32_t a, std::int32_t b) {
      const double x = unordered(a, 1), y = unordered(b, 1);
      if (is_nan(x) || is_nan(y)) return is_nan(x) && !is_nan(y);
      return x > y;
    });
    for (std::int32_t k = 0; k < rows; ++k) {
      for (int c = 0; c < 13; ++c) {
        const double want = unordered(oracle[static_cast<std::size_t>(k)], c);
        const double got = ordered(k, c);
        ASSERT_TRUE(got == want || (is_nan(got) && is_nan(want))) << "trial " << trial << " row " << k;
        ASSERT_EQ(std::signbit(got), std::signbit(want));
      }
    }
  }
}

// The joined curve through this program's path: second-half peaks, the
// origin and first-half peaks; second halves read at minus their setting.
TEST(CurveAtSettings, JoinedCurveOfBothHalves) {
  for (const bool reversed : {false, true}) {
    BlockQuantities q = labelled({1.5, 3.0});
    q.peak_velocity_2 = reversed ? std::vector<double>{-1, -2} : std::vector<double>{-2, -1};
    q.peak_profile_2 = reversed ? std::vector<double>{-2, -4} : std::vector<double>{-4, -2};
    q.peak_velocity_1 = {1, 2};
    q.peak_profile_1 = {3, 6};
    DoubleArray t(2);
    block_table_from_quantities(q, t);
    // Rows by setting: block 2 first half, block 1 first half, zero row,
    // block 1 second half, block 2 second half.
    EXPECT_EQ(column(t, 2), (std::vector<double>{9.0, 4.5, 0.0, -3.0, -6.0})) << reversed;
  }
}

TEST(BlockAnalysis, SummaryAndSettingsOfEachBlock) {
  using analysis::testing::BlockPlan;
  const DoubleArray h = analysis::testing::synthetic_table(
      {BlockPlan{.amplitude = 300.0, .summary = 21.0}, BlockPlan{.amplitude = 900.0, .summary = 23.0},
       BlockPlan{.amplitude = 600.0, .summary = 22.0}});
  DoubleArray t(2);
  analyse_block_table(h, 100.0, 3.0, t);
  ASSERT_EQ(t.extent(0), 7);
  EXPECT_EQ(column(t, 1), (std::vector<double>{900, 600, 300, 0, -300, -600, -900}));
  EXPECT_EQ(column(t, 12), (std::vector<double>{23, 22, 21, 0, 21, 22, 23}));
}

TEST(BlockAnalysis, TooShortInputGivesOneZeroRow) {
  runtime::analysis_terminate();
  DoubleArray input(2);
  input.assign({3, 8}, 2.0);
  DoubleArray t(2);
  analyse_matrix(input, t);
  EXPECT_TRUE(runtime::runtime_initialized());
  ASSERT_EQ(t.extent(0), 1);
  ASSERT_EQ(t.extent(1), 13);
  for (int c = 0; c < 13; ++c) EXPECT_EQ(t(0, c), 0.0);
}

}  // namespace
}  // namespace rig::blocktable
