/*
 * Checks the slider-crank kinematics against exact values and numerical differentiation, then
 * whole profile blocks built from small segments, made by hand or from the model position formula.
 * Each segment is copied into arrays, built into a block and read back by row and column. Without
 * a complete revolution the phase, setting, displacement and summary columns must still be filled,
 * while velocity, acceleration and profile are NaN. With complete revolutions the block is
 * compared with a slow reference that takes its phases from the same phase search and its grid
 * from the block.
 */
#include "profiles/profile_block.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "crank/crank_phase.h"
#include "numeric/scalar.h"
#include "profiles/synthetic_rig.h"

namespace rig::profiles {
namespace {

using array::DoubleArray;
using testing::pi;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

DoubleArray vector_of(const std::vector<double>& v) {
  DoubleArray a(1);
  a.resize_length(static_cast<std::int32_t>(v.size()));
  std::copy(v.begin(), v.end(), a.vec().begin());
  return a;
}

// ---------------------------------------------------------------------------
// Kinematics at one grid phase

TEST(SliderKinematics, InnermostPositionForStroke100) {
  const double r = 50.0;
  // Phase 0 is shifted by half a turn, so cs is cos(pi) = -1 and X = 50 * -1 + 190 = 140. The sine
  // of the rounded pi is about 1e-16 rather than 0, hence the bound on sn instead of equality.
  const SliderState st = slider_kinematics(0.0, r, r * r, numeric::power_safe(r, 4.0), 1.0);
  EXPECT_EQ(st.cs, -1.0);
  EXPECT_LT(std::fabs(st.sn), 1e-15);
  EXPECT_DOUBLE_EQ(st.q, 190.0);
  EXPECT_DOUBLE_EQ(st.X, 140.0);
}

TEST(SliderKinematics, VelocityAndAccelerationAreTimeDerivativesOfPosition) {
  // Independent oracle: central differences of the position formula.
  for (double s : {10.0, 60.0, 110.0}) {
    for (double phase : {0.0, 17.5, 90.0, 133.0, 180.0, 250.0, 359.0}) {
      const double r = s * 0.5;
      const double omega = 4.2;
      const SliderState st = slider_kinematics(phase, r, r * r, numeric::power_safe(r, 4.0), omega);
      const double h = 1e-3;
      // The position is differentiated per radian, so the step in degrees is converted;
      // multiplying by omega once or twice then turns the slopes into time derivatives.
      const double hr = h * pi / 180.0;
      const double x0 = testing::slider_position(phase, r);
      const double xp = testing::slider_position(phase + h, r);
      const double xm = testing::slider_position(phase - h, r);
      EXPECT_NEAR(st.X, x0, 1e-12 * 190.0);
      EXPECT_NEAR(st.velocity, (xp - xm) / (2.0 * hr) * omega, 1e-7 * r * omega) << s << " " << phase;
      // Dividing by hr squared, about 3e-10, magnifies the rounding of positions near 190, so this
      // tolerance is much wider than the one for the velocity.
      EXPECT_NEAR(st.acceleration, (xp - 2.0 * x0 + xm) / (hr * hr) * omega * omega, 1e-4 * r * omega * omega)
          << s << " " << phase;
    }
  }
}

// ---------------------------------------------------------------------------
// Blocks

struct Segment {
  std::vector<double> sig, rel, rate, setting, profiled;
  double med7 = 7.5;
  double s = 100.0;
};

// A crank at the given angles (degrees from the segment start), its phase
// offset by `offset`; displacement from the model, rate 1, the given setting.
Segment segment_at(const std::vector<double>& rel, double offset, double setting = 1500.0) {
  Segment seg;
  const double r = seg.s * 0.5;
  for (double a : rel) {
    seg.rel.push_back(a);
    // Subtracting the innermost position rod - r makes the displacement start from 0 there and
    // reach the full stroke at phase 180.
    seg.sig.push_back(testing::slider_position(a + offset, r) - (testing::rod - r));
    seg.rate.push_back(1.0);
    seg.setting.push_back(setting);
    seg.profiled.push_back(std::sin(a));
  }
  return seg;
}

// Turning through `degrees` in steps of `step`.
Segment turning_segment(double degrees, double step, double offset, double setting = 1500.0) {
  std::vector<double> rel;
  for (double a = 0.0; a <= degrees; a += step) rel.push_back(a);
  return segment_at(rel, offset, setting);
}

using Block = std::array<double, block_size>;

// Works on copies of sig and rel because the build overwrites both; the segment stays intact, so
// naive_profiles can repeat the phase search on the same input.
Block build(const Segment& seg) {
  DoubleArray sig = vector_of(seg.sig);
  DoubleArray rel = vector_of(seg.rel);
  Block block;
  // A value no column should hold, so that a cell the build leaves unwritten fails the checks.
  block.fill(-12345.0);
  build_profile_block(sig, rel, seg.rate, seg.setting, seg.profiled, seg.med7, seg.s, block);
  return block;
}

// Column-major lookup: row 5 of column 3 is element 3 * 200 + 5 = 605.
double at(const Block& b, int k, ProfileColumn c) { return b[static_cast<std::size_t>(c * block_rows + k)]; }

// Checks the columns that do not depend on a complete revolution. The expected setting value sv
// scales with the setting: at stroke 100 the tests want 314 for 1500 and 628 for 3000.
void expect_filled_columns(const Block& b, const Segment& seg, double sv) {
  double dmin = std::numeric_limits<double>::infinity();
  for (int k = 0; k < block_rows; ++k) {
    EXPECT_EQ(at(b, k, block_start), k == 0 ? 1.0 : 0.0);
    EXPECT_FALSE(std::isnan(at(b, k, phase_deg))) << k;
    EXPECT_EQ(at(b, k, setting_value), sv);
    EXPECT_GE(at(b, k, displacement), 0.0) << k;
    dmin = std::min(dmin, at(b, k, displacement));
    EXPECT_EQ(at(b, k, summary_median), seg.med7);
  }
  // The smallest displacement must be exactly 0, not merely close: the column is measured from its
  // own minimum over the grid.
  EXPECT_EQ(dmin, 0.0);
}

void expect_no_revolution(const Block& b) {
  for (int k = 0; k < block_rows; ++k) {
    EXPECT_TRUE(std::isnan(at(b, k, velocity))) << k;
    EXPECT_TRUE(std::isnan(at(b, k, acceleration))) << k;
    EXPECT_TRUE(std::isnan(at(b, k, profile_median))) << k;
  }
}

TEST(ProfileBlock, NoPositivePhaseScoreGivesNoRevolution) {
  // The negated model scores below zero at every coarse offset: a single phase.
  Segment seg = turning_segment(720.0, 5.0, 30.0);
  for (double& x : seg.sig) x = -x;
  const Block b = build(seg);
  expect_filled_columns(b, seg, 314.0);  // mean setting 1500, r = 50
  expect_no_revolution(b);
  for (int k = 0; k < block_rows; ++k) {
    // With a single phase the grid has no width: all rows repeat one phase, and the displacement
    // above its own minimum is 0 throughout.
    EXPECT_EQ(at(b, k, phase_deg), at(b, 0, phase_deg));
    EXPECT_EQ(at(b, k, displacement), 0.0);
  }
}

TEST(ProfileBlock, SinglePhaseZeroGivesSignedZeroGrid) {
  // One sample at the crank centre distance: neither search stage scores
  // above zero and the phase is 0; the grid is zeros signed like 2i - 201.
  Segment seg;
  seg.sig = {50.0};
  seg.rel = {0.0};
  seg.rate = {1.0};
  seg.setting = {1500.0};
  seg.profiled = {3.0};
  const Block b = build(seg);
  expect_filled_columns(b, seg, 314.0);
  expect_no_revolution(b);
  for (int i = 1; i <= block_rows; ++i) {
    EXPECT_EQ(at(b, i - 1, phase_deg), 0.0);
    // Equality treats -0.0 and 0.0 as the same, so the sign bit is tested separately. It flips
    // between i = 100 (2i - 201 = -1) and i = 101 (+1); the two end rows are left out of the sign
    // test.
    if (i >= 2 && i <= 199) {
      EXPECT_EQ(std::signbit(at(b, i - 1, phase_deg)), 2 * i - 201 < 0) << i;
    }
  }
}

TEST(ProfileBlock, OneWrapGivesNoCompleteRevolution) {
  // The count of complete revolutions is wraps - 1, so a single pass through 360 leaves none even
  // though the crank turns by more than 360 degrees.
  const Segment seg = turning_segment(400.0, 3.0, 20.0, 3000.0);  // phases 20 .. 420: one wrap
  const Block b = build(seg);
  expect_filled_columns(b, seg, 628.0);
  expect_no_revolution(b);
}

// Naive per-revolution resampling and per-phase median of the samples, with
// the phases from the same phase search.
struct NaiveProfiles {
  std::array<double, block_rows> pm, wm;
  int revolutions = 0;
};

// Linear interpolation in points sorted by distinct phases, with no extrapolation: outside their
// range the result is NaN. The negated test also sends a NaN t there. Between (10, 2) and (20, 6),
// t = 15 gives 4.
double naive_interp(const std::vector<std::array<double, 3>>& pts, int col, double t) {
  if (!(t >= pts.front()[0] && t <= pts.back()[0])) return nan;
  for (std::size_t i = 0; i + 1 < pts.size(); ++i) {
    const double x0 = pts[i][0];
    const double x1 = pts[i + 1][0];
    if (t >= x0 && t <= x1) {
      const double y0 = pts[i][static_cast<std::size_t>(col)];
      const double y1 = pts[i + 1][static_cast<std::size_t>(col)];
      return y0 + (y1 - y0) * ((t - x0) / (x1 - x0));
    }
  }
  return nan;
}

double naive_median(std::vector<double> v) {
  // NaN marks a revolution that does not reach this phase. It must go before the sort, whose
  // ordering it would break. An even count averages the middle pair: 1, 3, 4, 10 gives 3.5.
  std::erase_if(v, [](double x) { return std::isnan(x); });
  if (v.empty()) return nan;
  std::sort(v.begin(), v.end());
  const std::size_t m = v.size();
  return m % 2 == 1 ? v[m / 2] : 0.5 * (v[m / 2 - 1] + v[m / 2]);
}

NaiveProfiles naive_profiles(const Segment& seg, const Block& b) {
  DoubleArray sig = vector_of(seg.sig);
  DoubleArray rel = vector_of(seg.rel);
  DoubleArray ph(1);
  crank::fit_crank_phase(sig, rel, seg.s, ph);
  std::vector<std::size_t> wraps;
  for (std::size_t k = 0; k + 1 < static_cast<std::size_t>(ph.length()); ++k) {
    // A fall of more than 100 degrees, such as 357 to 4, is a wrap; k is the last sample before
    // it.
    if (ph[static_cast<std::ptrdiff_t>(k + 1)] - ph[static_cast<std::ptrdiff_t>(k)] < -100.0) wraps.push_back(k);
  }
  std::vector<std::vector<std::array<double, 3>>> revs;
  for (std::size_t j = 0; j + 1 < wraps.size(); ++j) {
    std::vector<std::array<double, 3>> pts;  // phase, profiled, angular velocity
    // Both ends are included, so a revolution also takes the last sample before its opening wrap.
    // Its phase is near 360, and the sort moves it to the upper end.
    for (std::size_t i = wraps[j]; i <= wraps[j + 1]; ++i) {
      pts.push_back({ph[static_cast<std::ptrdiff_t>(i)], seg.profiled[i], 2.0 * pi * seg.rate[i]});
    }
    // The sort must be stable: samples of equal phase keep their time order, so unique retains the
    // earliest one. Removing the others also keeps the interpolation from dividing by zero.
    std::stable_sort(pts.begin(), pts.end(), [](const auto& a, const auto& c) { return a[0] < c[0]; });
    pts.erase(std::unique(pts.begin(), pts.end(), [](const auto& a, const auto& c) { return a[0] == c[0]; }),
              pts.end());
    revs.push_back(pts);
  }
  NaiveProfiles out;
  out.revolutions = static_cast<int>(revs.size());
  for (int k = 0; k < block_rows; ++k) {
    std::vector<double> ys;
    std::vector<double> ws;
    for (const auto& pts : revs) {
      ys.push_back(naive_interp(pts, 1, at(b, k, phase_deg)));
      ws.push_back(naive_interp(pts, 2, at(b, k, phase_deg)));
    }
    out.pm[static_cast<std::size_t>(k)] = naive_median(ys);
    out.wm[static_cast<std::size_t>(k)] = naive_median(ws);
  }
  return out;
}

TEST(ProfileBlock, RevolutionsMatchNaiveResamplingAndMedian) {
  // Two and three complete revolutions; the crank pauses now and then, giving
  // repeated phases whose later sample carries a wild value that must be
  // ignored; the rate and the profiled quantity vary from sample to sample.
  for (double degrees : {1000.0, 1400.0}) {
    std::vector<double> rel;
    double a = 0.0;
    for (int i = 0; a <= degrees; ++i) {
      rel.push_back(a);
      // The offset of 100 puts the last phase near 1094 or at 1500, past three or four multiples
      // of 360, which gives two or three complete revolutions.
      if (i % 23 != 5) a += 7.0;  // a pause repeats the angle once
    }
    Segment seg = segment_at(rel, 100.0);
    for (std::size_t i = 0; i < seg.rel.size(); ++i) {
      seg.rate[i] = 1.0 + 0.2 * std::sin(0.37 * static_cast<double>(i));
      seg.profiled[i] = std::cos(0.11 * static_cast<double>(i * i % 97));
      if (i > 0 && seg.rel[i] == seg.rel[i - 1]) seg.profiled[i] = 1000.0;
    }
    const Block b = build(seg);
    const NaiveProfiles ref = naive_profiles(seg, b);
    ASSERT_GE(ref.revolutions, degrees > 1200.0 ? 3 : 2);
    const double r = seg.s * 0.5;
    int covered = 0;
    for (int k = 0; k < block_rows; ++k) {
      const double pm = at(b, k, profile_median);
      const double want_pm = ref.pm[static_cast<std::size_t>(k)];
      // Rows that no revolution reaches must be NaN on both sides; the count of covered rows at
      // the end keeps the test from passing on NaN alone.
      ASSERT_EQ(std::isnan(pm), std::isnan(want_pm)) << k;
      if (std::isnan(want_pm)) continue;
      ++covered;
      EXPECT_NEAR(pm, want_pm, 1e-9) << k;
      // The kinematics are expected from the median angular velocity at this phase, not from a
      // median of velocities per revolution. That angular velocity stays below 2 pi * 1.2, about
      // 7.5, so the factors 10 and 100 below bound it and its square.
      const SliderState st =
          slider_kinematics(at(b, k, phase_deg), r, r * r, numeric::power_safe(r, 4.0), ref.wm[static_cast<std::size_t>(k)]);
      EXPECT_NEAR(at(b, k, velocity), st.velocity, 1e-9 * r * 10.0) << k;
      EXPECT_NEAR(at(b, k, acceleration), st.acceleration, 1e-9 * r * 100.0) << k;
    }
    EXPECT_GE(covered, 190);
  }
}

}  // namespace
}  // namespace rig::profiles
