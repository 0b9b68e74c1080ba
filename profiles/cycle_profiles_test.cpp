#include "profiles/cycle_profiles.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <thread>
#include <vector>

#include "driver/runtime.h"
#include "profiles/synthetic_rig.h"

namespace rig::profiles {
namespace {

using array::DoubleArray;
using runtime::nan_value;
using testing::make_recording;
using testing::RigConfig;
using testing::SegmentPlan;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

DoubleArray copy_of(const DoubleArray& a) {
  DoubleArray b(2);
  b.assign({a.extent(0), a.extent(1)}, 0.0);
  std::copy(a.all().begin(), a.all().end(), b.all().begin());
  return b;
}

// N x 8 matrix whose column 5 is col5 and column 8 holds the stroke s.
DoubleArray with_displacement(const std::vector<double>& col5, double s) {
  DoubleArray m(2);
  m.assign({static_cast<std::int32_t>(col5.size()), 8}, 0.0);
  for (std::size_t i = 0; i < col5.size(); ++i) {
    m(static_cast<std::ptrdiff_t>(i), 4) = col5[i];
    m(static_cast<std::ptrdiff_t>(i), 7) = s;
  }
  return m;
}

bool same_double(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

// ---------------------------------------------------------------------------
// Reference range

TEST(ReferenceRange, Examples) {
  struct Case {
    std::vector<double> col5;
    double A;
  };
  const Case cases[] = {
      {{1, 3, 2, 10, 20, 15, 5, 5, 5}, 2.0},
      {{4, 7, 9}, 0.0},                                  // one row per third
      {{1, nan, 4, 0, 3, 6, 2, 2, 5}, 3.0},              // a lone NaN is skipped
      {{nan, nan, nan, 0, 3, 6, 2, 2, 5}, 4.5},          // no range in a third: median of two
      {{nan, nan, nan, nan, nan, nan, 2, 2, 5}, 3.0},    // ... or the one there is
      {{nan, nan, nan, nan, nan, nan, nan, nan, nan}, nan},
      {{0, 7, 1, 8, 3, 10}, 7.0},                        // equal ranges
      {{0, 1, 0, 2, 0, 3, 1e9, -1e9}, 2.0},              // rows after 3c belong to no third
      {{5, 6}, nan},                                     // no complete third
  };
  for (const Case& c : cases) {
    const DoubleArray m = with_displacement(c.col5, 42.0);
    double A = 0.0;
    double s = 0.0;
    reference_range(m, A, s);
    EXPECT_TRUE(same_double(A, c.A)) << "first value " << c.col5[0] << " got " << A;
    EXPECT_EQ(s, 42.0);
  }
}

TEST(ReferenceRange, MedianOfThreeMatchesSortedMiddle) {
  // Thirds of two rows (0, R) give ranges R; every ordering, ties included.
  for (double R1 = 1; R1 <= 3; ++R1) {
    for (double R2 = 1; R2 <= 3; ++R2) {
      for (double R3 = 1; R3 <= 3; ++R3) {
        const DoubleArray m = with_displacement({0, R1, 0, R2, 0, R3}, 1.0);
        double A = 0.0;
        double s = 0.0;
        reference_range(m, A, s);
        std::array<double, 3> sorted{R1, R2, R3};
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(A, sorted[1]) << R1 << " " << R2 << " " << R3;
      }
    }
  }
}

TEST(ReferenceRange, StrokeIsTheFirstKnownOneAndMissingWithoutRows) {
  double A = 0.0;
  double s = 0.0;
  reference_range(with_displacement({1, 2, 3}, nan), A, s);
  EXPECT_TRUE(std::isnan(s));
  DoubleArray m = with_displacement({1, 2, 3, 4}, 7.5);
  m(0, 7) = nan;
  m(2, 7) = 99.0;
  reference_range(m, A, s);
  EXPECT_EQ(s, 7.5);
  DoubleArray empty(2);
  empty.assign({0, 8}, 0.0);
  reference_range(empty, A, s);
  EXPECT_TRUE(std::isnan(A));
  EXPECT_TRUE(std::isnan(s));
}

// ---------------------------------------------------------------------------
// Active range

TEST(ActiveRange, Examples) {
  struct Case {
    std::vector<double> rate;
    std::vector<double> angle;
    double first, last;
  };
  const Case cases[] = {
      {{10, 50, 96, 100, 100}, {0, 10, 20, 30, 40}, 3, 5},
      {{95, 100}, {0, 1}, 1, 2},                          // exactly 5 % is settled
      {{-10, -20, -100}, {0, 1, 2}, 1, 3},                // negative final rate
      {{5, 0, 0}, {0, 1, 2}, 3, 3},                       // zero final rate: nothing settles
      {{nan, 100, 100}, {0, 1, 2}, 2, 3},                 // NaN deviation is not settled
      {{1, 1, 1, 1, 1, 1}, {0, 90, 180, 270, 0, 90}, 1, 4},
      // Pieces 1-2, 3-4 and 5-6 between the jumps: the earliest of the longest.
      {{1, 1, 1, 1, 1, 1}, {0, 200, 50, 300, 100, 150}, 1, 2},
      {{1, 1, 1}, {0, 100, 0}, 1, 3},                     // -100 is not a jump
      {{1, 1, 1, 1}, {0, 150, nan, 0}, 1, 2},             // a jump across a missing angle
      {{1, 1, 1, 1}, {0, nan, 90, nan}, 1, 4},            // missing angles are no jump
      {{7}, {3}, 1, 1},
      // A re-home before settling does not matter ...
      {{0, 0, 1, 1, 1}, {300, 0, 90, 180, 270}, 3, 5},
      // ... and after it the longest piece is used, here the later one.
      {{1, 1, 1, 1, 1, 1}, {0, 200, 0, 90, 180, 270}, 3, 6},
      // The settle reference is the last known rate.
      {{10, 50, 96, 100, nan}, {0, 10, 20, 30, 40}, 3, 5},
  };
  for (const Case& c : cases) {
    double first = 0.0;
    double last = 0.0;
    find_active_range(c.rate, c.angle, first, last);
    EXPECT_EQ(first, c.first) << "rate[0] " << c.rate[0] << ", angle[1] " << c.angle[1];
    EXPECT_EQ(last, c.last) << "rate[0] " << c.rate[0] << ", angle[1] " << c.angle[1];
  }
}

TEST(ActiveRange, SaysWhyThereIsNone) {
  ActiveRangeResult r = active_range(std::vector<double>{nan, nan}, std::vector<double>{0, 1});
  EXPECT_FALSE(r.rate_known);
  r = active_range(std::vector<double>{5, 0, 0}, std::vector<double>{0, 1, 2});
  EXPECT_TRUE(r.rate_known);
  EXPECT_FALSE(r.settled);
  r = active_range(std::vector<double>{1, 1, 1, 1}, std::vector<double>{0, 200, 0, 90});
  EXPECT_TRUE(r.settled);
  EXPECT_TRUE(r.rehomed);
  EXPECT_EQ(r.first, 1.0);
  r = active_range(std::vector<double>{0, 1, 1}, std::vector<double>{300, 0, 90});
  EXPECT_FALSE(r.rehomed);  // the jump came before the rate settled
  EXPECT_EQ(r.first, 2.0);
}

// ---------------------------------------------------------------------------
// Gap filling

TEST(FillGaps, Examples) {
  struct Case {
    std::vector<double> col, expected;
  };
  const Case cases[] = {
      {{1, nan, nan, 4, 5}, {1, 2.5, 3.125, 4, 5}},
      {{nan, nan, nan}, {nan, nan, nan}},
      // A run after valid rows: each window holds the values filled before it.
      {{2, 6, nan, nan, nan, nan, nan}, {2, 6, 4, 5, 4.5, 4.75, 4.625}},
      // Row 1's window (rows 1..3) is empty when it is visited; row 2 is
      // filled only afterwards.
      {{nan, nan, nan, 4}, {nan, 4, 4, 4}},
      {{nan, 2, 4, 8}, {3, 2, 4, 8}},  // first row: rows 2 and 3 only
      {{1, 2, 4, nan}, {1, 2, 4, 3}},  // last row: the two before it
      {{1, 2, nan, nan, 8, 16}, {1, 2, (1 + 2 + 8) / 3.0, (2 + (1 + 2 + 8) / 3.0 + 8 + 16) / 4.0, 8, 16}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    std::vector<double> col = c.col;
    fill_gaps(col);
    ASSERT_EQ(col.size(), c.expected.size());
    for (std::size_t i = 0; i < col.size(); ++i) {
      EXPECT_TRUE(same_double(col[i], c.expected[i])) << "case of " << c.col.size() << " rows, row " << i;
    }
  }
}

TEST(FillGaps, WhollyMissingBlocksStayMissingAndOthersFillAsBefore) {
  struct Case {
    std::vector<double> col;
    std::vector<std::int64_t> starts;
    std::vector<double> expected;
  };
  const Case cases[] = {
      // Blocks of three: the middle one lost everything and is not made up
      // from its neighbours; the others see it as missing.
      {{1, 2, 3, nan, nan, nan, 7, nan, 9}, {0, 3, 6}, {1, 2, 3, nan, nan, nan, 7, 8, 9}},
      // A gap on a block's edge still takes the neighbouring block's rows
      // into its window, as it always did.
      {{1, 2, 3, nan, 5, 6}, {0, 3}, {1, 2, 3, (2 + 3 + 5 + 6) / 4.0, 5, 6}},
      // Rows before the first block start form a block of their own.
      {{nan, nan, 3, 4}, {2}, {nan, nan, 3, 4}},
      // Without starts the whole column is one block, as fill_gaps(col).
      {{nan, nan, nan, 4}, {}, {nan, 4, 4, 4}},
  };
  for (const Case& c : cases) {
    std::vector<double> col = c.col;
    fill_gaps(col, c.starts);
    ASSERT_EQ(col.size(), c.expected.size());
    for (std::size_t i = 0; i < col.size(); ++i) {
      EXPECT_TRUE(same_double(col[i], c.expected[i])) << "case of " << c.col.size() << " rows, row " << i;
    }
  }
}

// ---------------------------------------------------------------------------
// Segment selection on synthetic recordings

struct Result {
  DoubleArray h{2};
  double stroke = 0.0;
  double processed = -1.0;
};

Result run(const DoubleArray& recording) {
  Result r;
  DoubleArray m = copy_of(recording);
  compute_cycle_profiles(m, r.h, r.stroke, r.processed);
  return r;
}

// Summary values (column 8) of the kept blocks, in table order.
std::vector<double> kept_summaries(const Result& r) {
  std::vector<double> out;
  for (std::int32_t row = 0; row < r.h.extent(0); row += block_rows) out.push_back(r.h(row, summary_median));
  return out;
}

void expect_table_shape(const Result& r) {
  ASSERT_EQ(r.h.extent(1), 8);
  ASSERT_EQ(r.h.extent(0), static_cast<std::int32_t>(r.processed) * block_rows);
  for (std::int32_t row = 0; row < r.h.extent(0); ++row) {
    EXPECT_EQ(r.h(row, block_start), row % block_rows == 0 ? 1.0 : 0.0) << row;
  }
}

// At 1 revolution per 1000 rows, 3000 rows turn three times.
SegmentPlan turning(double setting, double summary, int rows = 3000, double rate = 1.0) {
  return {setting, rate, rows, 0, summary};
}

TEST(SegmentSelection, ConstantSettingIsOneSegment) {
  const SegmentPlan plan[] = {turning(1500, 1)};
  DoubleArray m = make_recording({}, plan);
  // Jitter well below the 0.001 step keeps one segment.
  for (std::int32_t i = 0; i < m.extent(0); i += 2) m(i, 1) += 0.0005;
  const Result r = run(m);
  expect_table_shape(r);
  EXPECT_EQ(r.processed, 1.0);
  EXPECT_EQ(r.stroke, 100.0);
}

TEST(SegmentSelection, ZeroSettingSegmentsAreSkippedEvenWhenTurning) {
  const SegmentPlan plan[] = {turning(0, 1), turning(5, 2), turning(0, 3)};
  const Result r = run(make_recording({}, plan));
  expect_table_shape(r);
  EXPECT_EQ(r.processed, 1.0);
  EXPECT_EQ(kept_summaries(r), std::vector<double>({2}));
}

TEST(SegmentSelection, TwoKeptOutOfFive) {
  const SegmentPlan plan[] = {
      turning(0, 1),                 // setting 0
      turning(1500, 2),              // kept
      turning(750, 3, 1800, 0.5),    // 0.9 revolution
      turning(3000, 4, 1500, 2.0),   // kept
      {0, 0, 500, 0, 5},             // idle
  };
  const Result r = run(make_recording({}, plan));
  expect_table_shape(r);
  EXPECT_EQ(r.processed, 2.0);
  EXPECT_EQ(r.h.extent(0), 400);
  EXPECT_EQ(kept_summaries(r), std::vector<double>({2, 4}));
}

TEST(SegmentSelection, StrokeLimitsAreInclusive) {
  struct Case {
    double stroke, processed;
  };
  // A stroke missing on every row cannot scale anything: skipped.
  const Case cases[] = {{9.9, 0}, {10, 1}, {110, 1}, {110.5, 0}, {nan, 0}};
  const SegmentPlan plan[] = {turning(1500, 1)};
  for (const Case& c : cases) {
    RigConfig cfg;
    cfg.stroke = std::isnan(c.stroke) ? 100.0 : c.stroke;
    DoubleArray m = make_recording(cfg, plan);
    for (double& x : m.column(7)) x = c.stroke;
    const Result r = run(m);
    expect_table_shape(r);
    EXPECT_EQ(r.processed, c.processed) << c.stroke;
    EXPECT_TRUE(same_double(r.stroke, c.stroke));
  }
}

TEST(SegmentSelection, ReHomesKeepTheLongestStretchAfterSettling) {
  // The rate settles after row ~950 of 6000 (six turns at one per 1000 rows).
  const SegmentPlan plan[] = {{1500, 1.0, 6000, 1000, 1}};
  const DoubleArray clean = make_recording({}, plan);
  const Result want = run(clean);
  ASSERT_EQ(want.processed, 1.0);

  // An encoder re-home before settling changes nothing but the rounding of
  // the angles: the offset of whole turns drops out of the phases.
  DoubleArray early = copy_of(clean);
  for (std::int32_t i = 102; i < early.extent(0); ++i) early(i, 3) -= 3600.0;
  const Result r1 = run(early);
  expect_table_shape(r1);
  ASSERT_EQ(r1.processed, 1.0);
  for (std::int32_t row = 0; row < block_rows; ++row) {
    EXPECT_NEAR(r1.h(row, profile_median), want.h(row, profile_median), 1e-6) << row;
    EXPECT_NEAR(r1.h(row, velocity), want.h(row, velocity), 1e-6) << row;
  }

  // A re-home 1.5 turns after settling: the stretch after it is the longer
  // one, so the speed is kept on the rows after the jump.
  DoubleArray late = copy_of(clean);
  for (std::int32_t i = 2500; i < late.extent(0); ++i) late(i, 3) -= 3600.0;
  Result r2;
  DoubleArray m = copy_of(late);
  std::vector<SegmentFate> fates;
  compute_cycle_profiles(m, r2.h, r2.stroke, r2.processed, &fates);
  expect_table_shape(r2);
  ASSERT_EQ(r2.processed, 1.0);
  ASSERT_EQ(fates.size(), 1u);
  EXPECT_TRUE(fates[0].rehomed);
  EXPECT_EQ(fates[0].active_first_line, 2500 + 1);  // the trimmed row 2499 is input line 2501
  EXPECT_EQ(fates[0].revolutions, 2);
}

TEST(SegmentSelection, ShortAndOddRecordingsStayInBounds) {
  const SegmentPlan plan[] = {turning(1500, 1, 8, 50.0)};  // 18 degrees per row
  const DoubleArray base = make_recording({}, plan);
  for (std::int32_t n = 0; n <= 8; ++n) {
    DoubleArray m(2);
    m.assign({n, 8}, 0.0);
    for (std::int32_t c = 0; c < 8; ++c) {
      for (std::int32_t i = 0; i < n; ++i) m(i, c) = base(i, c) * (c == 3 ? 25.0 : 1.0);
    }
    const Result r = run(m);
    expect_table_shape(r);
    if (n < 3) {
      EXPECT_TRUE(std::isnan(r.stroke)) << n;
    }
  }
  // NaN in each column in turn, on every row and on a single row.
  const DoubleArray clean = make_recording({}, std::vector<SegmentPlan>{turning(1500, 1), turning(3000, 2)});
  for (std::int32_t c = 0; c < 8; ++c) {
    for (bool every_row : {false, true}) {
      DoubleArray m = copy_of(clean);
      for (std::int32_t i = 0; i < m.extent(0); ++i) {
        if (every_row || i == 1500) m(i, c) = nan;
      }
      expect_table_shape(run(m));
    }
  }
}

// ---------------------------------------------------------------------------
// Physics of the kept blocks

TEST(CycleProfiles, RecoversSliderKinematicsAndForceLaw) {
  RigConfig cfg;
  cfg.noise = 0.5;
  const double r = cfg.stroke * 0.5;
  // The phase search weighs every sample alike, so a fraction of a turn
  // left over at the end of a segment biases the fitted phase; each turning
  // segment therefore spans a whole number of turns (up to the short ramp).
  const SegmentPlan plan[] = {
      {0, 0, 300, 0, 1},          // idle
      {1500, 1.0, 5400, 400, 2},  // ramps up, then 5 turns at 1 rev per time unit
      {750, 0.5, 500, 0, 3},      // a quarter turn: skipped
      {3000, 2.0, 3000, 0, 4},    // 6 turns
      {2250, 1.5, 4000, 0, 5},    // 6 turns
      {0, 0, 200, 0, 6},          // idle
  };
  const Result res = run(make_recording(cfg, plan));
  expect_table_shape(res);
  ASSERT_EQ(kept_summaries(res), std::vector<double>({2, 4, 5}));

  const double rates[] = {1.0, 2.0, 1.5};
  for (std::int32_t p = 0; p < 3; ++p) {
    const double omega = 2.0 * testing::pi * rates[p];
    auto at = [&](std::int32_t k, ProfileColumn c) { return res.h(p * block_rows + k, c); };
    EXPECT_EQ(at(0, setting_value), std::round(2.0 * testing::pi * r * rates[p])) << p;

    double dmin = std::numeric_limits<double>::infinity();
    double dmax = -dmin;
    for (std::int32_t k = 0; k < block_rows; ++k) {
      const double G = at(k, phase_deg);
      if (k > 0) {
        EXPECT_GT(G, at(k - 1, phase_deg));
      }
      dmin = std::min(dmin, at(k, displacement));
      dmax = std::max(dmax, at(k, displacement));
      EXPECT_NEAR(at(k, displacement), testing::slider_position(G, r) - (testing::rod - r), 1e-3) << p << " " << k;
      EXPECT_EQ(at(k, summary_median), kept_summaries(res)[static_cast<std::size_t>(p)]);

      // Independent oracle: central differences of the slider position.
      const double h = 1e-3;
      const double hr = h * testing::pi / 180.0;
      const double x0 = testing::slider_position(G, r);
      const double xp = testing::slider_position(G + h, r);
      const double xm = testing::slider_position(G - h, r);
      const double v_fd = (xp - xm) / (2.0 * hr) * omega;
      const double a_fd = (xp - 2.0 * x0 + xm) / (hr * hr) * omega * omega;
      // The end rows may lie outside every complete revolution; they are
      // then filled from the neighbouring rows of the table, which can
      // belong to the adjacent block.
      if (k == 0 || k == block_rows - 1) continue;
      const double vscale = r * omega;
      EXPECT_NEAR(at(k, velocity), v_fd, 1e-6 * vscale) << p << " " << k;
      EXPECT_NEAR(at(k, acceleration), a_fd, 1e-4 * vscale * omega) << p << " " << k;
      const double force = cfg.damping * v_fd + cfg.preload;
      EXPECT_NEAR(at(k, profile_median), force, cfg.noise + 0.003 * cfg.damping * vscale) << p << " " << k;
    }
    EXPECT_EQ(dmin, 0.0);
    EXPECT_NEAR(dmax, cfg.stroke, 0.02);
  }
}

TEST(CycleProfiles, ReentrantAndRepeatable) {
  const SegmentPlan plan[] = {turning(1500, 1), turning(3000, 2, 3000, 2.0)};
  RigConfig cfg;
  cfg.noise = 1.0;
  const DoubleArray m = make_recording(cfg, plan);
  const Result serial = run(m);
  Result a;
  Result b;
  std::thread ta([&] { a = run(m); });
  std::thread tb([&] { b = run(m); });
  ta.join();
  tb.join();
  for (const Result* r : {&a, &b}) {
    ASSERT_EQ(r->h.extent(0), serial.h.extent(0));
    for (std::int32_t i = 0; i < serial.h.numel(); ++i) {
      EXPECT_EQ(std::bit_cast<std::uint64_t>(r->h[i]), std::bit_cast<std::uint64_t>(serial.h[i])) << i;
    }
  }
}

TEST(CycleProfiles, SameTableWithAnyTeam) {
  // Many segments (tested side by side on the team), kept and skipped ones
  // mixed, and segments of 12 revolutions (resampled side by side).
  std::vector<SegmentPlan> plan;
  for (int k = 0; k < 24; ++k) {
    if (k % 3 == 0) plan.push_back(turning(1500 + 10 * k, k, 12000));
    else if (k % 3 == 1) plan.push_back(turning(750 + 10 * k, k, 900, 0.5));  // under one revolution
    else plan.push_back(turning(3000 + 10 * k, k, 3000, 2.0));
  }
  RigConfig cfg;
  cfg.noise = 1.0;
  const DoubleArray m = make_recording(cfg, plan);
  const int saved = omp_get_max_threads();
  omp_set_num_threads(1);
  const Result one = run(m);
  omp_set_num_threads(8);
  const Result team = run(m);
  omp_set_num_threads(saved);
  EXPECT_EQ(one.processed, 16.0);
  ASSERT_EQ(team.h.extent(0), one.h.extent(0));
  for (std::int32_t i = 0; i < one.h.numel(); ++i) {
    ASSERT_EQ(std::bit_cast<std::uint64_t>(team.h[i]), std::bit_cast<std::uint64_t>(one.h[i])) << i;
  }
}

}  // namespace
}  // namespace rig::profiles
