#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "analysis/block_quantities.h"
#include "analysis/profile_analysis.h"
#include "analysis/test_tables.h"
#include "driver/runtime.h"
#include "profiles/cycle_profiles.h"
#include "profiles/synthetic_rig.h"

namespace rig::analysis {
namespace {

using array::DoubleArray;
using runtime::nan_value;
using testing::BlockPlan;
using testing::synthetic_table;
namespace col = profiles;

constexpr double pi = 3.141592653589793;
constexpr double stroke = 100.0;

bool is_nan(double x) { return x != x; }

std::vector<double> corrected(const DoubleArray& h, const BlockQuantities& q, std::size_t block) {
  const auto first = static_cast<std::int64_t>(q.block_bounds[block]) - 1;
  const auto next = static_cast<std::int64_t>(q.block_bounds[block + 1]) - 1;
  std::vector<double> F;
  corrected_profile(h, first, next - first, q.baseline_slope, q.baseline_offset, F);
  return F;
}

// --- blocks and baseline -----------------------------------------------------

TEST(Blocks, StartRowsHalfLengthAndBounds) {
  const DoubleArray h = synthetic_table({BlockPlan{}, BlockPlan{}, BlockPlan{}});
  BlockQuantities q;
  measure_blocks(h, stroke, 3.0, q);
  EXPECT_EQ(q.m, 3);
  EXPECT_EQ(q.block_bounds, (std::vector<double>{1, 201, 401, 601}));
  EXPECT_EQ(q.half_length, 100.0);
}

TEST(Blocks, OnlyAnExactOneOpensABlock) {
  DoubleArray h = synthetic_table({BlockPlan{}, BlockPlan{}, BlockPlan{}});
  h(200, col::block_start) = std::nextafter(1.0, 0.0);
  h(400, col::block_start) = nan_value;
  BlockQuantities q;
  measure_blocks(h, stroke, 3.0, q);
  EXPECT_EQ(q.m, 1);
  EXPECT_EQ(q.block_bounds, (std::vector<double>{1, 601}));
}

TEST(Blocks, NoBlockLeavesAZeroBaseline) {
  DoubleArray h = synthetic_table({BlockPlan{.rows = 10, .f0 = 50.0}});
  h(0, col::block_start) = 0.0;
  BlockQuantities q;
  measure_blocks(h, stroke, 1.0, q);
  EXPECT_EQ(q.m, 0);
  EXPECT_EQ(q.baseline_slope, 0.0);
  EXPECT_EQ(q.baseline_offset, 0.0);

  DoubleArray empty(2);
  empty.resize({0, 8});
  measure_blocks(empty, stroke, 0.0, q);
  EXPECT_EQ(q.m, 0);
  EXPECT_EQ(q.block_bounds, (std::vector<double>{1}));
}

TEST(Baseline, FittedOnTheFirstBlockOnly) {
  // Displacement slope 0.5 and a gas force of 40 on top of a linear damper.
  const BlockPlan first{.amplitude = 300.0, .c = 2.0, .k = 0.5, .f0 = 40.0};
  const DoubleArray a = synthetic_table({first, BlockPlan{.amplitude = 600.0}});
  const DoubleArray b = synthetic_table({first, BlockPlan{.amplitude = 600.0, .c = 7.0, .k = 3.0, .f0 = 900.0}});
  BlockQuantities qa, qb;
  measure_blocks(a, stroke, 2.0, qa);
  measure_blocks(b, stroke, 2.0, qb);
  EXPECT_NEAR(qa.baseline_slope, 0.5, 1e-9);
  EXPECT_NEAR(qa.baseline_offset, 40.0, 1e-9);
  EXPECT_EQ(qa.baseline_slope, qb.baseline_slope);
  EXPECT_EQ(qa.baseline_offset, qb.baseline_offset);
}

TEST(Baseline, CorrectedProfileSubtractsLineAndOffset) {
  DoubleArray h(2);
  h.assign({3, 8}, 0.0);
  for (int i = 0; i < 3; ++i) {
    h(i, col::displacement) = i;
    h(i, col::profile_median) = 1.0 + 2.0 * i;
  }
  std::vector<double> F;
  corrected_profile(h, 0, 3, 2.0, 1.0, F);
  EXPECT_EQ(F, (std::vector<double>{0.0, 0.0, 0.0}));
}

// --- per-half quantities -------------------------------------------------------

// On an ideal rig with a linear damper every quantity has a closed form: the
// corrected profile is c * v, the work of a half is c * V * r * pi / 2 (in
// N mm / 1000), and the work ratio of a linear damper is 125 c.
TEST(HalfQuantities, IdealLinearDamperMatchesClosedForms) {
  const double c = 2.0;
  const std::vector<BlockPlan> blocks{{.amplitude = 300.0, .c = c, .k = 0.5, .f0 = 40.0, .summary = 25.0},
                                     {.amplitude = 600.0, .c = c, .k = 0.5, .f0 = 40.0, .summary = 31.0}};
  const DoubleArray h = synthetic_table(blocks);
  BlockQuantities q;
  measure_blocks(h, stroke, 2.0, q);
  ASSERT_EQ(q.m, 2);
  const double spread = (1.0 + 2.0 * std::cos(2.0 * pi / 200.0)) / 3.0;  // three-sample mean of a sine peak
  for (std::size_t j = 0; j < 2; ++j) {
    SCOPED_TRACE(j);
    const double V = blocks[j].amplitude;
    const std::int32_t first = 200 * static_cast<std::int32_t>(j);
    const std::vector<double> F = corrected(h, q, j);
    const double work = c * V * 50.0 * pi / 2.0 / 1000.0;

    EXPECT_EQ(q.peak_velocity_1[j], h(first + 50, col::velocity));
    EXPECT_EQ(q.peak_displacement_1[j], h(first + 50, col::displacement));
    EXPECT_NEAR(q.peak_profile_1[j], c * V * spread, 1e-9 * V);
    EXPECT_EQ(q.peak_velocity_2[j], h(first + 150, col::velocity));
    EXPECT_EQ(q.peak_displacement_2[j], h(first + 150, col::displacement));
    EXPECT_NEAR(q.peak_profile_2[j], -c * V * spread, 1e-9 * V);

    EXPECT_NEAR(q.setting_mean_1[j], V / (stroke * pi), 1e-13 * V);  // a sum of 100 equal terms
    EXPECT_NEAR(q.setting_mean_2[j], V / (stroke * pi), 1e-13 * V);
    EXPECT_EQ(q.block_setting_1[j], V);
    EXPECT_EQ(q.block_setting_2[j], V);

    // The second half integrates the negated profile over a falling stroke.
    EXPECT_NEAR(q.work_1[j], work, 1e-3 * work);
    EXPECT_NEAR(q.work_2[j], -work, 1e-3 * work);
    EXPECT_NEAR(q.work_ratio_1[j], 125.0 * c, 0.25);
    EXPECT_NEAR(q.work_ratio_2[j], -125.0 * c, 0.25);

    // Acceleration V cos(theta) peaks on the first row of the first half and
    // on the last row of the second.
    EXPECT_EQ(q.accel_peak_1[j], h(first, col::acceleration));
    EXPECT_EQ(q.accel_peak_profile_1[j], F[0]);
    EXPECT_EQ(q.accel_peak_2[j], h(first + 199, col::acceleration));
    EXPECT_EQ(q.accel_peak_profile_2[j], F[199]);
    EXPECT_EQ(q.block_summary_median[j], blocks[j].summary);
  }
  // Beginnings and ends of the halves of the first block: F[k] - F[100 + k]
  // is 2 c V sin(theta_k) on a sine.
  const double V = blocks[0].amplitude;
  double d = 0.0, e = 0.0;
  for (int k = 0; k < 5; ++k) d += 2.0 * c * V * std::sin(testing::block_theta(k, 200));
  for (int k = 0; k < 6; ++k) e += 2.0 * c * V * std::sin(testing::block_theta(94 + k, 200));
  EXPECT_NEAR(q.half_difference, (d / 5.0 + e / 6.0) * 0.25, 1e-9 * V);
}

TEST(HalfQuantities, PeakSearchUsesMagnitudeAndKeepsTheEarliestTie) {
  DoubleArray h = synthetic_table({BlockPlan{.amplitude = 0.5}});
  h(50, col::velocity) = 1.0;
  h(69, col::velocity) = 1.0;    // equal maximum later in the first half
  h(150, col::velocity) = -1.5;  // block row 151: the 51st row of the second half
  h(170, col::velocity) = 1.5;   // equal magnitude later
  BlockQuantities q;
  measure_blocks(h, stroke, 1.0, q);
  const std::vector<double> F = corrected(h, q, 0);
  EXPECT_EQ(q.peak_velocity_1[0], 1.0);
  EXPECT_EQ(q.peak_displacement_1[0], h(50, col::displacement));
  EXPECT_EQ(q.peak_profile_1[0], (F[49] + F[50] + F[51]) / 3.0);
  EXPECT_EQ(q.peak_velocity_2[0], -1.5);
  EXPECT_EQ(q.peak_displacement_2[0], h(150, col::displacement));
  EXPECT_EQ(q.peak_profile_2[0], (F[149] + F[150] + F[151]) / 3.0);
}

TEST(HalfQuantities, NeighbourOutsideTheBlockCountsAsMissing) {
  DoubleArray h = synthetic_table({BlockPlan{}, BlockPlan{}});
  h(200, col::velocity) = 1000.0;   // first row of block 2
  h(399, col::velocity) = -1000.0;  // last row of block 2
  BlockQuantities q;
  measure_blocks(h, stroke, 2.0, q);
  const std::vector<double> F = corrected(h, q, 1);
  EXPECT_EQ(q.peak_profile_1[1], (F[0] + F[1]) / 2.0);
  EXPECT_EQ(q.peak_profile_2[1], (F[198] + F[199]) / 2.0);
}

TEST(HalfQuantities, AllMissingHalfHasNoPeak) {
  DoubleArray h = synthetic_table({BlockPlan{}, BlockPlan{}});
  for (int i = 200; i < 300; ++i) h(i, col::velocity) = nan_value;
  for (int i = 300; i < 400; ++i) h(i, col::acceleration) = nan_value;
  BlockQuantities q;
  measure_blocks(h, stroke, 2.0, q);
  EXPECT_TRUE(is_nan(q.peak_profile_1[1]));
  EXPECT_TRUE(is_nan(q.peak_velocity_1[1]));
  EXPECT_TRUE(is_nan(q.peak_displacement_1[1]));
  EXPECT_TRUE(is_nan(q.accel_peak_profile_2[1]));
  EXPECT_TRUE(is_nan(q.accel_peak_2[1]));
  // The other quantities of those halves are measured as usual.
  EXPECT_EQ(q.accel_peak_1[1], h(200, col::acceleration));
  EXPECT_EQ(q.peak_velocity_2[1], h(350, col::velocity));
  EXPECT_FALSE(is_nan(q.work_1[1]));
  EXPECT_FALSE(is_nan(q.work_2[1]));
  EXPECT_FALSE(is_nan(q.setting_mean_1[1]));
}

TEST(HalfQuantities, ConstantProfileOverAFallingHalfGivesPositiveWork) {
  // A flat profile of 2.0 has a zero baseline (offset below 20), so F = 2.0.
  const std::vector<BlockPlan> blocks{{.c = 0.0, .f0 = 2.0}};
  const DoubleArray h = synthetic_table(blocks);
  BlockQuantities q;
  measure_blocks(h, stroke, 1.0, q);
  EXPECT_EQ(q.baseline_offset, 0.0);
  // The falling half runs from displacement x(100) = 100 to x(199); the
  // integral of -2 over it is 2 * (x(100) - x(199)) / 1000.
  const double span = h(100, col::displacement) - h(199, col::displacement);
  EXPECT_NEAR(q.work_2[0], 2.0 * span / 1000.0, 1e-12);
  EXPECT_NEAR(q.work_1[0], 2.0 * h(99, col::displacement) / 1000.0, 1e-12);
}

// Tables stage A never makes: blocks shorter than the half length, or a
// first block too short for the half comparison. Reads that would leave the
// table, the corrected profile or the setting vector count as missing (the
// sanitizer build checks that nothing outside is touched).
TEST(HalfQuantities, MalformedTablesReadMissingValuesInsteadOfForeignMemory) {
  {
    // 300 rows and one processed segment: half length 150, block 2 has 100 rows.
    const DoubleArray h = synthetic_table({BlockPlan{}, BlockPlan{.rows = 100}});
    BlockQuantities q;
    measure_blocks(h, stroke, 1.0, q);
    ASSERT_EQ(q.m, 2);
    EXPECT_EQ(q.half_length, 150.0);
    EXPECT_TRUE(is_nan(q.work_1[1]));  // its first half runs past the table
    EXPECT_EQ(q.peak_velocity_1[1], h(225, col::velocity));
    EXPECT_EQ(q.work_2[1], 0.0);  // empty second half
    EXPECT_TRUE(is_nan(q.setting_mean_2[1]));
    EXPECT_TRUE(is_nan(q.peak_profile_2[1]));
    EXPECT_TRUE(is_nan(q.accel_peak_2[1]));
  }
  {
    // One block of 8 rows: half length 4, so F[-2], F[-1] and F[8] are missing.
    const DoubleArray h = synthetic_table({BlockPlan{.rows = 8}});
    BlockQuantities q;
    measure_blocks(h, stroke, 1.0, q);
    const std::vector<double> F = corrected(h, q, 0);
    double d = 0.0, e = 0.0;
    for (int k = 0; k < 4; ++k) d += F[k] - F[4 + k];
    for (int k = 2; k < 6; ++k) e += F[k - 2] - F[k + 2];
    EXPECT_NEAR(q.half_difference, (d / 4.0 + e / 4.0) * 0.25, 1e-9);
  }
  {
    // No processed segment recorded: the half length is infinite.
    const DoubleArray h = synthetic_table({BlockPlan{}});
    BlockQuantities q;
    measure_blocks(h, stroke, 0.0, q);
    EXPECT_TRUE(is_nan(q.work_1[0]));
    EXPECT_EQ(q.work_2[0], 0.0);
  }
}

// --- profile-velocity curve ------------------------------------------------------

TEST(Curve, JoinsPeaksAndOriginWithExtrapolation) {
  BlockQuantities q = testing::quantities_for(1);
  q.peak_velocity_1 = {1.0};
  q.peak_profile_1 = {10.0};
  q.peak_velocity_2 = {-1.0};
  q.peak_profile_2 = {-8.0};
  const std::vector<double> velocity{0.5, -0.5, 2.0, nan_value, 0.25};
  DoubleArray curve(1);
  profile_velocity_curve(q, velocity, curve);
  ASSERT_EQ(curve.length(), 5);
  EXPECT_EQ(curve[0], 5.0);
  EXPECT_EQ(curve[1], -4.0);
  EXPECT_EQ(curve[2], 20.0);
  EXPECT_EQ(curve[3], (-4.0 + 20.0 + 2.5) / 3.0);  // gap filled from the two rows either side
  EXPECT_EQ(curve[4], 2.5);
}

TEST(Curve, EmptyTableGivesEmptyCurve) {
  DoubleArray curve(1);
  profile_velocity_curve(testing::quantities_for(0), {}, curve);
  EXPECT_EQ(curve.length(), 0);
}

// --- result assembly ------------------------------------------------------------

TEST(Result, DerivedColumnsAndThinning) {
  DoubleArray h(2);
  h.assign({3, 8}, 0.0);
  for (int i = 0; i < 3; ++i) {
    for (int c = 0; c < 8; ++c) h(i, c) = 10.0 * c + i;
  }
  h(0, col::profile_median) = 12.0;
  h(0, col::displacement) = 2.0;
  const std::vector<double> curve{5.0, 0.0, 1.0};
  DoubleArray result(2);
  assemble_profile_result(h, curve, 3.0, 1.0, result);
  ASSERT_EQ(result.extent(0), 2);
  ASSERT_EQ(result.extent(1), 11);
  EXPECT_EQ(result(0, 7), 5.0);
  EXPECT_EQ(result(0, 8), 7.0);
  EXPECT_EQ(result(0, 9), 0.0);
  // The odd last table row is included; the middle one is dropped.
  for (int c = 0; c < 7; ++c) EXPECT_EQ(result(1, c), h(2, c));
  EXPECT_EQ(result(1, 7), 1.0);
  EXPECT_EQ(result(1, 8), 3.0 * h(2, col::displacement) + 1.0);
  EXPECT_EQ(result(1, 10), h(2, col::summary_median));
}

TEST(Result, TwoBlocksOfALinearDamperLeaveASmallResidual) {
  const double c = 2.0;
  const DoubleArray h = synthetic_table({{.amplitude = 300.0, .c = c, .k = 0.5, .f0 = 40.0, .summary = 20.0},
                                         {.amplitude = 600.0, .c = c, .k = 0.5, .f0 = 40.0, .summary = 30.0}});
  DoubleArray result(2);
  analyse_profile_table(h, stroke, 2.0, result);
  ASSERT_EQ(result.extent(0), 200);
  ASSERT_EQ(result.extent(1), 11);
  for (int k = 0; k < 200; ++k) {
    for (int j = 0; j < 7; ++j) ASSERT_EQ(result(k, j), h(2 * k, j));
    ASSERT_EQ(result(k, 10), h(2 * k, col::summary_median));
    // Baseline 0.5 x + 40 and a curve that follows c v between its peak points.
    ASSERT_NEAR(result(k, 8), 0.5 * h(2 * k, col::displacement) + 40.0, 1e-6);
    ASSERT_NEAR(result(k, 9), 0.0, 1e-3 * c * 600.0);
  }
  EXPECT_EQ(result(100, 0), 1.0);
}

TEST(Result, EmptyTableGivesNoRows) {
  DoubleArray h(2);
  h.resize({0, 8});
  DoubleArray result(2);
  analyse_profile_table(h, stroke, 0.0, result);
  EXPECT_EQ(result.extent(0), 0);
  EXPECT_EQ(result.extent(1), 11);
}

// --- entry -------------------------------------------------------------------------

TEST(Entry, RecordingIsTheTrimmedFirstEightColumns) {
  // Row counts below and above the size at which the copy runs on the team;
  // input narrower and wider than the recording. Oracles: the element
  // formula, and a plain copy trimmed by stage A's own trim.
  // 140,003 rows of 8 columns are trimmed in place on the team; 1, 3 and 8
  // threads.
  for (const std::int32_t rows : {0, 1, 2, 3, 4, 70001, 140003}) {
    for (const std::int32_t cols : {1, 7, 8, 10}) {
      const int threads = 1 + (rows + cols) % 3 * 3 + (cols == 8 ? 1 : 0);
      const int saved = omp_get_max_threads();
      omp_set_num_threads(threads);
      SCOPED_TRACE(::testing::Message() << rows << " x " << cols << ", " << threads << " threads");
      DoubleArray input(2);
      input.resize({rows, cols});
      for (std::int32_t i = 0; i < rows * cols; ++i) input[i] = i * 0.5 - 3.0;
      DoubleArray expected(2);
      expected.assign({rows, 8}, 0.0);
      for (std::int32_t c = 0; c < std::min(cols, 8); ++c) {
        for (std::int32_t i = 0; i < rows; ++i) expected(i, c) = input(i, c);
      }
      profiles::trim_recording(expected);
      DoubleArray got(2);
      copy_trimmed_recording(input, got);
      ASSERT_EQ(got.extent(0), rows >= 3 ? rows - 2 : 0);
      ASSERT_EQ(got.extent(0), expected.extent(0));
      ASSERT_EQ(got.extent(1), 8);
      for (std::int32_t c = 0; c < 8; ++c) {
        for (std::int32_t i = 0; i < got.extent(0); ++i) {
          ASSERT_EQ(got(i, c), c < cols ? input(i + 1, c) : 0.0) << i << ", " << c;
          ASSERT_EQ(got(i, c), expected(i, c)) << i << ", " << c;
        }
      }
      omp_set_num_threads(saved);
    }
  }
}

TEST(Entry, AnInputGivenUpGivesTheSameTable) {
  // Eight columns: the input itself becomes the recording; seven: copied.
  const profiles::testing::SegmentPlan plan[] = {{0, 0.0, 2000, 0, 20.0},
                                                 {1500, 1.0, 70000, 9000, 21.0},
                                                 {750, 0.5, 70000, 9000, 22.0}};
  const DoubleArray recording = profiles::testing::make_recording({}, plan);
  for (const std::int32_t cols : {8, 7}) {
    DoubleArray input(2);
    input.resize({recording.extent(0), cols});
    for (std::int32_t c = 0; c < cols; ++c) {
      for (std::int32_t i = 0; i < recording.extent(0); ++i) input(i, c) = recording(i, c);
    }
    CycleProfileTable kept;
    compute_profile_table(input, kept);
    for (const int threads : {1, 8}) {
      const int saved = omp_get_max_threads();
      omp_set_num_threads(threads);
      DoubleArray given_up(2);
      given_up.resize({input.extent(0), cols});
      const auto from = input.all();
      const auto to = given_up.all();
      std::copy(from.begin(), from.end(), to.begin());
      CycleProfileTable consumed;
      compute_profile_table(std::move(given_up), consumed);
      omp_set_num_threads(saved);
      ASSERT_EQ(consumed.h.extent(0), kept.h.extent(0));
      if (cols == 8) {
        ASSERT_GT(kept.h.extent(0), 0);  // seven columns have no stroke: nothing kept
      }
      const auto a = kept.h.all();
      const auto b = consumed.h.all();
      for (std::size_t k = 0; k < a.size(); ++k) {
        ASSERT_EQ(std::bit_cast<std::uint64_t>(a[k]), std::bit_cast<std::uint64_t>(b[k])) << cols << ", " << k;
      }
      EXPECT_EQ(std::bit_cast<std::uint64_t>(consumed.stroke), std::bit_cast<std::uint64_t>(kept.stroke));
      EXPECT_EQ(consumed.segments.size(), kept.segments.size());
    }
  }
}

TEST(Entry, StartsTheRuntimeAndKeepsNoSegmentOfATooShortInput) {
  runtime::analysis_terminate();
  DoubleArray input(2);
  input.assign({4, 8}, 1.0);
  DoubleArray result(2);
  analyse_matrix(input, result);
  EXPECT_TRUE(runtime::runtime_initialized());
  EXPECT_EQ(result.extent(0), 0);
  EXPECT_EQ(result.extent(1), 11);
}

}  // namespace
}  // namespace rig::analysis
