#include "crank/crank_phase.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "crank/phase_reference.h"
#include "crank/phase_screen.h"
#include "numeric/reductions.h"

namespace rig::crank {
namespace {

using array::DoubleArray;
using namespace testing;

DoubleArray make_vec(const std::vector<double>& v) {
  DoubleArray a(1);
  a.resize({static_cast<std::int32_t>(v.size())});
  for (std::size_t k = 0; k < v.size(); ++k) a[static_cast<std::ptrdiff_t>(k)] = v[k];
  return a;
}

std::vector<double> to_vec(const DoubleArray& a) {
  const auto v = a.vec();
  return {v.begin(), v.end()};
}

std::vector<double> model(const std::vector<double>& angles, double offset, double e) {
  DoubleArray c(2);  // a fresh two-dimensional record must work as an output too
  crank_slider_curve(angles, offset, e, c);
  return to_vec(c);
}

std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

// Bitwise equality of two vectors, reporting the first differing element.
void expect_same_bits(const std::vector<double>& got, const std::vector<double>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t k = 0; k < got.size(); ++k) {
    ASSERT_EQ(bits(got[k]), bits(want[k])) << "element " << k << ": " << got[k] << " vs " << want[k];
  }
}

// Runs the search and compares its outputs with the oracle's bit for bit;
// with WinningCurve::skip the samples must come back as they went in.
void expect_fit_matches(const std::vector<double>& d, const std::vector<double>& a, double s, const Fit& want,
                        WinningCurve curve = WinningCurve::keep) {
  DoubleArray dd = make_vec(d);
  DoubleArray aa = make_vec(a);
  DoubleArray out(2);
  fit_crank_phase(dd, aa, s, out, curve);
  expect_same_bits(to_vec(out), want.out);
  expect_same_bits(to_vec(aa), want.a);
  expect_same_bits(to_vec(dd), curve == WinningCurve::keep ? want.d : d);
}

TEST(CrankSliderCurve, FollowsTheSliderGeometryAndShiftsItsMinimumToZero) {
  // Phase 0 puts the slider nearest the crank centre (190 - e), phase 180
  // farthest (190 + e); at 90 and 270 the rod leans by the full radius.
  const double e = 40.0;
  const double side = std::sqrt(36100.0 - e * e) - (190.0 - e);
  const std::vector<double> c = model({0.0, 90.0, 180.0, 270.0, std::nan("")}, 0.0, e);
  ASSERT_EQ(c.size(), 5u);
  EXPECT_EQ(c[0], 0.0);  // the minimum itself
  EXPECT_NEAR(c[1], side, 1e-12);
  EXPECT_NEAR(c[2], 2.0 * e, 1e-12);
  EXPECT_NEAR(c[3], side, 1e-12);
  EXPECT_TRUE(std::isnan(c[4]));  // NaN stays out of the minimum and stays NaN

  // The offset is added to the angles: (a, 30) and (a + 30, 0) agree bitwise
  // when a + 30 is exact.
  expect_same_bits(model({-30.0, 60.0, 150.0}, 30.0, e), model({0.0, 90.0, 180.0}, 0.0, e));
}

TEST(CrankPhase, FineOffsetsComeFromTheLoopAndAreAntisymmetric) {
  const auto& t = fine_offsets();
  EXPECT_EQ(t[0], -4.0);
  EXPECT_EQ(t[80], 4.0);
  EXPECT_EQ(bits(t[40]), bits(0.0));
  EXPECT_EQ(t[39], -0.09999999999999964);  // not the literal -0.1
  EXPECT_NE(t[39], -0.1);
  EXPECT_EQ(t[41], 0.09999999999999964);
  for (std::size_t k = 0; k <= 80; ++k) {
    EXPECT_EQ(t[80 - k], -t[k]) << k;
    if (k > 0) {
      EXPECT_GT(t[k], t[k - 1]) << k;
      EXPECT_NEAR(t[k] - t[k - 1], 0.1, 1e-14) << k;
    }
  }
}

// Samples generated from the model at a coarse offset M0 are reproduced
// exactly: the coarse trial scores 1.0, the fine offset 0.0 rebuilds d bit for
// bit, and the wrap maps the shifted angles into [0, 360].
TEST(CrankPhase, ExactModelIsReproducedBitForBitAndWrapped) {
  const double s = 80.0;
  const double e = s * 0.5;
  const double M0 = 52.0;
  // Shifted angles -0.5, 0, 0.5, ..., 719.5 (all exact), plus one sample whose
  // shifted angle is a tiny negative number.
  std::vector<double> a;
  std::vector<double> shifted;
  for (int k = 0; k <= 1440; ++k) {
    const double v = -0.5 + 0.5 * k;
    shifted.push_back(v);
    a.push_back(v - M0);
  }
  a.push_back(std::nextafter(-M0, -1000.0));
  shifted.push_back(a.back() + M0);
  ASSERT_LT(shifted.back(), 0.0);
  ASSERT_GT(shifted.back(), -1e-13);

  const std::vector<double> d = model(a, M0, e);
  std::vector<double> sq(d.size());
  for (std::size_t k = 0; k < d.size(); ++k) sq[k] = d[k] * d[k];
  const double sumsq = numeric::known_blocked_sum(sq).sum;
  EXPECT_EQ(coarse_scores(d, a, e, sumsq)[(52 + 180) / 4], 1.0);  // the trial at M0

  std::vector<double> dev(d.size());
  for (std::size_t k = 0; k < d.size(); ++k) {
    dev[k] = d[k] - e;
    sq[k] = std::abs(dev[k] * dev[k] * dev[k]);
  }
  EXPECT_EQ(fine_scores(dev, shifted, e, numeric::blocked_sum(sq))[40], 1.0);  // offset 0.0

  DoubleArray dd = make_vec(d);
  DoubleArray aa = make_vec(a);
  DoubleArray out(2);
  fit_crank_phase(dd, aa, s, out);
  expect_same_bits(to_vec(aa), shifted);  // the coarse winner is M0, unwrapped
  expect_same_bits(to_vec(dd), d);        // the fine winner is offset 0.0

  // Wrap oracle: the shifted angles are multiples of 0.5 (exact arithmetic),
  // except the tiny negative one, which rounds to 360 itself.
  std::vector<double> expected;
  for (std::size_t k = 0; k + 1 < shifted.size(); ++k) {
    const double v = shifted[k];
    expected.push_back(v < 0.0 ? v + 360.0 : (v >= 360.0 ? v - 360.0 : v));
  }
  expected.push_back(360.0);
  expect_same_bits(to_vec(out), expected);
  EXPECT_EQ(out[0], 359.5);  // -0.5
  EXPECT_EQ(out[721], 0.0);  // exactly 360
}

TEST(CrankPhase, NegatedModelLeavesOneAngleForTheFineScan) {
  // Every coarse score is negative, so out and a become the single 0.0. With
  // one angle the model is one value, shifted to 0.0; every fine trial then
  // scores the same positive amount and the first offset (-4.0) stays:
  // out = -4.0 wrapped = 356.0, d = that one-element curve.
  std::vector<double> a;
  for (int k = 0; k < 720; ++k) a.push_back(k);
  std::vector<double> d = model(a, 0.0, 30.0);
  for (double& v : d) v = -v - 1.0;
  DoubleArray dd = make_vec(d);
  DoubleArray aa = make_vec(a);
  DoubleArray out(2);
  fit_crank_phase(dd, aa, 60.0, out);
  expect_same_bits(to_vec(aa), {0.0});
  expect_same_bits(to_vec(out), {356.0});
  expect_same_bits(to_vec(dd), {0.0});
}

TEST(CrankPhase, EqualScoresKeepTheEarlierCoarseOffset) {
  // At 0 and 180 degrees the sine term vanishes below rounding, so offsets
  // -180 and +180 give bitwise identical curves and identical scores; the
  // later +180 trial must not replace the earlier -180 winner.
  const std::vector<double> a = {0.0, 180.0};
  const double e = 50.0;
  const std::vector<double> lo = model(a, -180.0, e);
  expect_same_bits(model(a, 180.0, e), lo);  // premise of the tie
  DoubleArray dd = make_vec(lo);
  DoubleArray aa = make_vec(a);
  DoubleArray out(2);
  fit_crank_phase(dd, aa, 2.0 * e, out);
  expect_same_bits(to_vec(aa), {-180.0, 0.0});
}

TEST(CrankPhase, NanScoresNeverWinTheFineScan) {
  // Every sample equals the crank radius: the coarse scan finds a winner, but
  // every fine score is 0/0. out keeps the coarse winner wrapped and d the
  // caller's samples.
  const double e = 25.0;
  std::vector<double> a;
  for (int k = 0; k < 400; ++k) a.push_back(k - 20);
  const std::vector<double> d(a.size(), e);
  DoubleArray dd = make_vec(d);
  DoubleArray aa = make_vec(a);
  DoubleArray out(1);
  fit_crank_phase(dd, aa, 2.0 * e, out);
  expect_same_bits(to_vec(dd), d);
  const std::vector<double> coarse = to_vec(aa);
  ASSERT_EQ(coarse.size(), a.size());
  std::vector<double> expected;
  for (double v : coarse) expected.push_back(static_cast<double>(((static_cast<long>(v) % 360) + 360) % 360));
  expect_same_bits(to_vec(out), expected);
}

TEST(CrankPhase, RecoversAKnownPhaseFromANoisyRecording) {
  // Three revolutions of a crank turning steadily (the rate wobbles by 2%),
  // measured with noise; the crank leads the recorded angle by 37.3 degrees.
  // The scores weigh every sample alike, so a strongly uneven rate would pull
  // the optimum towards the densely sampled phases; a steady rate does not.
  const double s = 60.0;
  const double lead = 37.3;
  std::mt19937 rng(20240611);
  std::normal_distribution<double> noise(0.0, 0.05);
  std::vector<double> a = {0.0};
  while (a.back() < 3.0 * 360.0) {
    const double k = static_cast<double>(a.size());
    a.push_back(a.back() + 0.5 * (1.0 + 0.02 * std::sin(k / 50.0)));
  }
  std::vector<double> d = model(a, lead, s * 0.5);
  for (double& v : d) v += noise(rng);

  // The fitted angles of (d, a) and the coarse winner's offset.
  const auto fit = [s](const std::vector<double>& dv, const std::vector<double>& av) {
    DoubleArray dd = make_vec(dv);
    DoubleArray aa = make_vec(av);
    DoubleArray out(2);
    fit_crank_phase(dd, aa, s, out);
    return std::pair(to_vec(out), aa[0] - av[0]);
  };
  const auto [got, coarse] = fit(d, a);
  ASSERT_EQ(got.size(), a.size());
  for (std::size_t k = 0; k < a.size(); ++k) {
    ASSERT_GE(got[k], 0.0);
    ASSERT_LE(got[k], 360.0);
    const double err = std::remainder(got[k] - (a[k] + lead), 360.0);
    ASSERT_LT(std::abs(err), 0.1) << "sample " << k;
  }
  // The coarse winner is one of the two grid offsets around the lead.
  EXPECT_TRUE(coarse == 36.0 || coarse == 40.0) << coarse;

  // Missing samples take no part in the scores: with dropouts in the
  // displacement or in the angle (first, middle and last samples) every
  // other sample still gets its phase within one 0.1-degree step of the
  // truth, and a missing angle a missing phase.
  for (const bool angle : {false, true}) {
    std::vector<double> d2 = d;
    std::vector<double> a2 = a;
    for (std::size_t k : {std::size_t{0}, a.size() / 2, a.size() - 1}) (angle ? a2 : d2)[k] = std::nan("");
    const std::vector<double> got2 = fit(d2, a2).first;
    ASSERT_EQ(got2.size(), a.size());
    for (std::size_t k = 0; k < a.size(); ++k) {
      if (std::isnan(a2[k])) {
        EXPECT_TRUE(std::isnan(got2[k])) << k;
      } else {
        const double err = std::remainder(got2[k] - (a[k] + lead), 360.0);
        ASSERT_LT(std::abs(err), 0.15) << (angle ? "angle" : "displacement") << " dropouts, sample " << k;
      }
    }
  }
}


std::vector<Segment> search_segments() {
  std::vector<Segment> segs;
  // Lengths around the 1024-sample sum blocks and above the size at which
  // the elementwise steps use the team.
  segs.push_back(noisy_segment("one sample", 1, 80.0, 37.3, 1));
  segs.push_back(noisy_segment("five samples", 5, 80.0, 37.3, 2));
  segs.push_back(noisy_segment("one block less one", 1023, 60.0, -101.7, 3));
  segs.push_back(noisy_segment("two blocks and one", 2049, 100.0, 171.9, 4));
  segs.push_back(noisy_segment("many blocks", 70001, 44.0, -3.05, 5));

  // Dropouts: NaN samples, and NaN angles at the first sample and at block
  // starts, so that slices of a curve begin with NaN and the minimum must
  // skip them the way one scan over the whole curve does.
  Segment gaps = noisy_segment("NaN samples and angles", 40000, 90.0, 64.4, 6);
  for (std::size_t k : {std::size_t{17}, std::size_t{5000}, std::size_t{39999}}) gaps.d[k] = std::nan("");
  for (std::size_t k = 0; k < gaps.a.size(); k += 1024 * 5) gaps.a[k] = std::nan("");
  gaps.a[1] = std::nan("");
  segs.push_back(std::move(gaps));

  // No coarse trial scores above 0: the fine scan runs on the single 0.0.
  Segment negated = noisy_segment("negated model", 50000, 70.0, 10.0, 7);
  for (double& v : negated.d) v = -v - 1.0;
  negated.name = "negated model";
  segs.push_back(std::move(negated));

  // Every sample equals the crank radius: every fine score is 0/0.
  Segment flat = noisy_segment("samples at the crank radius", 3000, 50.0, 0.0, 8);
  for (double& v : flat.d) v = 25.0;
  segs.push_back(std::move(flat));

  // Constant samples away from the radius: the scores depend on the
  // sampling alone.
  Segment level = noisy_segment("constant samples", 20000, 50.0, 0.0, 9);
  for (double& v : level.d) v = 7.0;
  segs.push_back(std::move(level));

  // Angles far from 0: within the screen's domain, and beyond it.
  for (const double shift : {5.0e6, 1.0e9}) {
    Segment far = noisy_segment("angles shifted by " + std::to_string(shift), 30000, 66.0, 123.4, 10);
    for (double& v : far.a) v += shift;
    segs.push_back(std::move(far));
  }

  // Half the displacements missing.
  Segment sparse = noisy_segment("every second displacement missing", 9000, 28.0, -77.7, 12);
  for (std::size_t k = 0; k < sparse.d.size(); k += 2) sparse.d[k] = std::nan("");
  segs.push_back(std::move(sparse));
  return segs;
}

TEST(CrankPhase, ParallelSearchMatchesTheSequentialSearchBitForBit) {
  for (const Segment& seg : search_segments()) {
    const Fit want = reference_fit(seg.d, seg.a, seg.s);
    for (int threads : {1, 2, 8}) {
      SCOPED_TRACE(seg.name + ", " + std::to_string(threads) + " threads");
      const TeamSize team(threads);
      const auto coarse = coarse_scores(seg.d, seg.a, seg.s * 0.5, want.sumsq);
      expect_same_bits({coarse.begin(), coarse.end()}, want.coarse_scores);
      const auto fine = fine_scores(want.dev, want.a, seg.s * 0.5, want.norm3);
      expect_same_bits({fine.begin(), fine.end()}, want.fine_scores);
      expect_fit_matches(seg.d, seg.a, seg.s, want);
    }
  }
}

// The screened search against the literal oracle on segments of every kind
// (see simulated_segment); a caller that skips the winning curve gets the
// same angles and keeps its samples.
TEST(CrankPhase, ScreenedSearchMatchesTheLiteralSearchOnSimulatedSegments) {
  for (unsigned seed = 1; seed <= 300; ++seed) {
    const Segment seg = simulated_segment(1000 + seed, seed % 50 == 0 ? 1 : 512, 3000);
    SCOPED_TRACE(seg.name);
    const Fit want = reference_fit(seg.d, seg.a, seg.s);
    for (const int threads : seed % 20 == 0 ? std::vector<int>{1, 3, 8} : std::vector<int>{8}) {
      SCOPED_TRACE(std::to_string(threads) + " threads");
      const TeamSize team(threads);
      expect_fit_matches(seg.d, seg.a, seg.s, want);
      expect_fit_matches(seg.d, seg.a, seg.s, want, WinningCurve::skip);
    }
  }
}

TEST(CrankPhase, ScreenedSearchKeepsTheEarlierOfEqualScores) {
  // Angles 0 and 180 only: offsets -180 and +180 give bitwise equal curves
  // and the largest coarse score. Both stay candidates, and the literal rule
  // keeps the earlier.
  std::vector<double> a;
  for (int k = 0; k < 1000; ++k) a.push_back(k % 2 == 0 ? 0.0 : 180.0);
  const double e = 50.0;
  const std::vector<double> d = model(a, 180.0, e);
  const Fit want = reference_fit(d, a, 2.0 * e);
  ASSERT_EQ(bits(want.coarse_scores[0]), bits(want.coarse_scores[90]));
  ASSERT_EQ(*std::max_element(want.coarse_scores.begin(), want.coarse_scores.end()), want.coarse_scores[0]);
  const auto screened = screen_coarse(d, a, e, want.sumsq);
  ASSERT_TRUE(screened.has_value());
  const Candidates c = candidates(screened->approx, screened->bound);
  EXPECT_FALSE(c.certain);
  EXPECT_EQ(c.trials.front(), 0);
  EXPECT_EQ(c.trials.back(), 90);
  EXPECT_EQ(want.a[0], -180.0);
  expect_fit_matches(d, a, 2.0 * e, want);
}

TEST(CrankPhase, ScreenedSearchKeepsTheEarlierOfEqualFineScores) {
  // The crank leads by 40.05 degrees, halfway between the fine offsets 0.0
  // and 0.1 around the coarse winner 40, and the samples lie symmetrically
  // about that point: both trials score the same, bit for bit, and the
  // earlier (0.0) must win.
  std::vector<double> a;
  for (int k = 0; k < 720 * 4; ++k) a.push_back(0.5 * k + 0.2);
  const double e = 40.0;
  const std::vector<double> d = model(a, 40.05, e);
  const Fit want = reference_fit(d, a, 2.0 * e);
  ASSERT_EQ(want.a[0], a[0] + 40.0);
  ASSERT_EQ(bits(want.fine_scores[40]), bits(want.fine_scores[41]));
  ASSERT_EQ(*std::max_element(want.fine_scores.begin(), want.fine_scores.end()), want.fine_scores[40]);
  const auto screened = screen_fine(d, want.a, e, want.norm3);
  ASSERT_TRUE(screened.has_value());
  const Candidates c = candidates(screened->approx, screened->bound);
  EXPECT_EQ(c.trials, (std::vector<int>{40, 41}));
  expect_same_bits(want.d, model(want.a, 0.0, e));
  expect_fit_matches(d, a, 2.0 * e, want);
}

TEST(CrankPhase, ParallelCurveMatchesTheSequentialCurve) {
  // Long enough for the curve to be split between threads, with NaN angles
  // at the start and at slice boundaries.
  std::vector<double> a(100000);
  for (std::size_t k = 0; k < a.size(); ++k) a[k] = 0.37 * static_cast<double>(k) - 500.0;
  a[0] = std::nan("");
  for (std::size_t k = 1024; k < a.size(); k += 1024 * 7) a[k] = std::nan("");
  std::vector<double> phi = a;
  for (double& v : phi) v += -13.4;
  const std::vector<double> want = reference_curve(phi, 33.0);
  for (int threads : {1, 2, 8}) {
    const TeamSize team(threads);
    SCOPED_TRACE(threads);
    expect_same_bits(model(a, -13.4, 33.0), want);
  }
}

}  // namespace
}  // namespace rig::crank
