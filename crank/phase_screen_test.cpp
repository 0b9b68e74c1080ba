/*
 * Checks the phase screen against slower references: the rod series against the square root it
 * stands for, and the approximate scores of both scans against the literal scores from
 * reference_fit. The selection of candidates is tested on small hand-made intervals, independently
 * of the scans. A last test changes one property of a good segment at a time and expects both
 * scans to agree on accepting or declining it. The simulated segments run the coarse scan first,
 * because the fine scan takes the angles and divisor that the reference fit derived.
 */
#include "crank/phase_screen.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "crank/phase_reference.h"

namespace rig::crank {
namespace {

using namespace testing;

TEST(RodSeries, StaysWithinItsBoundAtEveryAngle) {
  // The oracle is the root itself in extended precision, so the comparison
  // adds nothing near the bound.
  for (const double s : {10.0, 37.5, 80.0, 110.0}) {
    const double e = s * 0.5;
    const detail::RodSeries series = detail::rod_series(e);
    EXPECT_GT(series.bound, 0.0);
    // The upper limit keeps the test meaningful: a very loose bound would pass the comparison at
    // the end however poor the series was.
    EXPECT_LT(series.bound, 1e-9) << s;
    long double worst = 0.0L;
    // Both ends of the period are included, so the extremes of the rod term at 0 and pi/2 (k =
    // 10000) are sampled up to rounding.
    for (int k = 0; k <= 20000; ++k) {
      const long double x = 3.14159265358979323846L * k / 20000;  // h has period pi
      const long double es = e * std::sin(x);
      const long double h = std::sqrt(36100.0L - es * es);
      long double sum = 0.0L;
      for (std::size_t j = 0; j < series.coef.size(); ++j) sum += series.coef[j] * std::cos(2.0L * j * x);
      worst = std::max(worst, std::abs(h - sum));
    }
    EXPECT_LE(worst, series.bound) << "stroke " << s;
  }
}

TEST(PhaseScreen, CandidatesKeepEveryPossibleWinner) {
  struct Case {
    std::string name;
    std::vector<double> approx;
    std::vector<double> bound;
    std::vector<int> trials;
    bool certain;
  };
  // The touching case uses binary fractions so that equality is exact: 0.5 + 0.125 and 0.75 -
  // 0.125 are both 0.625, and trial 0 must stay. A lone candidate is not enough for certain: 1e-12
  // - 1e-9 is below 0, so that trial still needs its literal score. In the last case -1e-9 + 1e-9
  // is exactly 0, which fails the strict test A + E > 0 and leaves the list empty.
  const std::vector<Case> cases = {
      {"one clear winner", {0.2, 0.9, 0.5}, {1e-9, 1e-9, 1e-9}, {1}, true},
      {"two within their bounds", {0.9, 0.2, 0.9 + 1e-10}, {1e-9, 1e-9, 1e-9}, {0, 2}, false},
      {"touching intervals count", {0.5, 0.75}, {0.125, 0.125}, {0, 1}, false},
      {"a winner that may score 0", {-1.0, 1e-12}, {1e-9, 1e-9}, {1}, false},
      {"nothing can score above 0", {-1.0, -1e-9, -0.5}, {1e-9, 1e-9, 1e-9}, {}, false},
  };
  for (const Case& c : cases) {
    const Candidates got = candidates(c.approx, c.bound);
    EXPECT_EQ(got.trials, c.trials) << c.name;
    EXPECT_EQ(got.certain, c.certain) << c.name;
  }
}

// Every trial's approximate score is within its bound of the literal score,
// for both scans, on segments of every kind the rig produces; and the screen
// engages on all of them (none is outside its domain).
TEST(PhaseScreen, BoundsHoldForEveryTrialOfSimulatedSegments) {
  int coarse_screens = 0;
  int fine_screens = 0;
  for (unsigned seed = 1; seed <= 150; ++seed) {
    const Segment seg = simulated_segment(seed, 512, seed % 10 == 0 ? 40000 : 4000);
    SCOPED_TRACE(seg.name);
    const double e = seg.s * 0.5;
    const Fit want = reference_fit(seg.d, seg.a, seg.s);
    // The screen gets its divisors from this same fit, so a difference in scores comes from the
    // approximation and not from a different normalisation.
    const auto coarse = screen_coarse(seg.d, seg.a, e, want.sumsq);
    // This must be an ASSERT: the loop below dereferences the optional, which is undefined when it
    // is empty.
    ASSERT_TRUE(coarse.has_value());
    ++coarse_screens;
    for (std::size_t i = 0; i < 91; ++i) {
      ASSERT_LE(std::abs(coarse->approx[i] - want.coarse_scores[i]), coarse->bound[i]) << "coarse trial " << i;
    }
    if (want.a.size() != seg.d.size()) continue;  // no coarse winner: the fine scan has one angle
    const auto fine = screen_fine(seg.d, want.a, e, want.norm3);
    ASSERT_TRUE(fine.has_value());
    ++fine_screens;
    for (std::size_t j = 0; j < 81; ++j) {
      ASSERT_LE(std::abs(fine->approx[j] - want.fine_scores[j]), fine->bound[j]) << "fine trial " << j;
    }
  }
  EXPECT_EQ(coarse_screens, 150);
  // Segments without a coarse winner skip the fine scan, so this floor stops the fine check from
  // passing with few or no comparisons.
  EXPECT_GE(fine_screens, 100);
}

// Outside the domain its bounds were derived for, the screen declines and the
// literal scans run instead.
TEST(PhaseScreen, DeclinesOutsideItsDomain) {
  const Segment base = noisy_segment("base", 2000, 80.0, 37.3, 11);
  // The divisor is recomputed from each case's altered samples, so it stays consistent with the d
  // passed to the coarse scan.
  const auto sumsq_of = [](const std::vector<double>& d) {
    std::vector<double> sq(d.size());
    for (std::size_t k = 0; k < d.size(); ++k) sq[k] = d[k] * d[k];
    return numeric::known_blocked_sum(sq).sum;
  };
  struct Case {
    std::string name;
    std::size_t n;
    double stroke;
    std::size_t at;  // sample changed (beyond n: none)
    double d_value;
    double a_value;
    bool screened;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double keep = 12345.0;  // marker: leave the sample
  // Several rows pair an accepted value with a declined one to bracket a limit: 512 against 511
  // samples, stroke 10 against 9.99, angle 8e6 against 1e7. Displacement 0 is accepted although
  // 1e-100 is not, so smallness alone does not decide.
  const std::vector<Case> cases = {
      {"in the domain", 2000, 80.0, 9999, keep, keep, true},
      {"shortest screened segment", 512, 80.0, 9999, keep, keep, true},
      {"too short", 511, 80.0, 9999, keep, keep, false},
      {"smallest stroke", 2000, 10.0, 9999, keep, keep, true},
      {"stroke below 10", 2000, 9.99, 9999, keep, keep, false},
      {"stroke above 110", 2000, 110.01, 9999, keep, keep, false},
      {"missing samples are no reason", 2000, 80.0, 7, nan, nan, true},
      {"infinite displacement", 2000, 80.0, 7, std::numeric_limits<double>::infinity(), keep, false},
      {"subnormal displacement", 2000, 80.0, 7, 1e-310, keep, false},
      {"tiny displacement", 2000, 80.0, 7, 1e-100, keep, false},
      {"zero displacement", 2000, 80.0, 7, 0.0, keep, true},
      {"huge displacement", 2000, 80.0, 7, 1e100, keep, false},
      {"infinite angle", 2000, 80.0, 7, keep, -std::numeric_limits<double>::infinity(), false},
      {"huge angle", 2000, 80.0, 7, keep, 1e7, false},
      {"large angle", 2000, 80.0, 7, keep, 8e6, true},
  };
  for (const Case& c : cases) {
    std::vector<double> d(base.d.begin(), base.d.begin() + static_cast<std::ptrdiff_t>(c.n));
    std::vector<double> a(base.a.begin(), base.a.begin() + static_cast<std::ptrdiff_t>(c.n));
    if (c.at < c.n) {
      // NaN compares unequal to everything, so a NaN case value passes this test and is written.
      if (c.d_value != keep) d[c.at] = c.d_value;
      if (c.a_value != keep) a[c.at] = c.a_value;
    }
    // The stroke reaches the screen only through e; the samples stay those of the base segment.
    const double e = c.stroke * 0.5;
    EXPECT_EQ(screen_coarse(d, a, e, sumsq_of(d)).has_value(), c.screened) << c.name;
    // Any usable divisor will do here, since only acceptance is checked and no score is compared.
    EXPECT_EQ(screen_fine(d, a, e, 1e6).has_value(), c.screened) << c.name;
  }

  // No usable divisor, or no sample with both values known.
  const std::vector<double> zeros(2000, 0.0);
  EXPECT_FALSE(screen_coarse(zeros, base.a, 40.0, 0.0).has_value());
  // The samples are good here, so the zero divisor alone must cause the refusal.
  EXPECT_FALSE(screen_fine(base.d, base.a, 40.0, 0.0).has_value());
  // One missing sample is accepted above; here every angle is NaN, so no pair is left to score
  // even though the divisors are usable.
  const std::vector<double> no_angles(2000, std::nan(""));
  EXPECT_FALSE(screen_coarse(base.d, no_angles, 40.0, sumsq_of(base.d)).has_value());
  EXPECT_FALSE(screen_fine(base.d, no_angles, 40.0, 1e6).has_value());
}

}  // namespace
}  // namespace rig::crank
