/*
 * Checks the trapezoid integral and the joined curve lookup in two ways: tables of small
 * hand-worked cases, and seeded random data compared with straightforward reference formulas. The
 * tables demand exact results, while the random comparisons allow rounding differences, since the
 * reference may add and multiply in another order. Lookup tests go through one helper that owns
 * the output arrays and returns plain vectors. The random lookup test also runs the same input
 * with two OpenMP team sizes and requires identical bits.
 */
#include "crank/curve_tools.h"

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

namespace rig::crank {
namespace {

using array::DoubleArray;

constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::nan("");

std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

std::vector<double> to_vec(const DoubleArray& a) {
  const auto v = a.vec();
  return {v.begin(), v.end()};
}

TEST(TrapezoidIntegral, Cases) {
  struct Case {
    std::string name;
    std::vector<double> x;
    std::vector<double> y;
    double expected;  // NaN: the result must be NaN
  };
  // Uniform spacing worked out: h = 2 and y = 1, 2, 3 give 2 * (1 + 2) / 2 + 2 * (2 + 3) / 2 = 3 +
  // 5 = 8. With a single sample the spacing alone decides: a finite one gives 0 even for a NaN
  // sample, a non-finite one gives NaN.
  const std::vector<Case> cases = {
      {"uneven abscissae", {0, 1, 3}, {1, 1, 1}, 3.0},
      {"uniform spacing", {2}, {1, 2, 3}, 8.0},
      {"two samples", {0, 1}, {1, 3}, 2.0},
      {"two samples with spacing", {4}, {1, 3}, 8.0},
      {"descending abscissae", {3, 1, 0}, {1, 1, 1}, -3.0},
      {"single sample, infinite spacing", {kInf}, {7}, kNaN},
      {"single sample, -infinite spacing", {-kInf}, {7}, kNaN},
      {"single sample, NaN spacing", {kNaN}, {7}, kNaN},
      {"single sample, finite spacing", {5}, {kNaN}, 0.0},
      {"single sample with its abscissa", {5}, {7}, 0.0},
      {"no sample", {1, 2}, {}, 0.0},
      {"NaN sample propagates", {0, 1, 2}, {1, kNaN, 1}, kNaN},
      {"infinite sample propagates", {1}, {1, kInf, 1}, kInf},
  };
  for (const Case& c : cases) {
    const double got = trapezoid_integral(c.x, c.y);
    // NaN has many bit patterns and never equals itself, so it is tested by kind and not through
    // bits().
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(got)) << c.name << ": " << got;
    } else {
      EXPECT_EQ(bits(got), bits(c.expected)) << c.name << ": " << got;
    }
  }
}

TEST(TrapezoidIntegral, AgreesWithTheIntervalFormulaOnRandomData) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  // At least two samples, because an x of one element would be read as a spacing and not as an
  // abscissa.
  std::uniform_int_distribution<int> length(2, 3000);
  for (int trial = 0; trial < 40; ++trial) {
    const std::size_t n = static_cast<std::size_t>(length(rng));
    std::vector<double> x(n);
    std::vector<double> y(n);
    for (double& v : x) v = 10.0 * unit(rng);
    std::sort(x.begin(), x.end());
    // Odd trials integrate over descending abscissae, where the interval widths, and so the sign
    // of the integral, flip.
    if (trial % 2 == 1) std::reverse(x.begin(), x.end());
    for (double& v : y) v = unit(rng);

    double oracle = 0.0;
    // Sum of the terms' magnitudes. Terms of either sign can cancel to a total near zero, so the
    // tolerance scales with this sum and not with the result; the added 1e-300 keeps it above
    // zero.
    double scale = 0.0;
    for (std::size_t k = 0; k + 1 < n; ++k) {
      const double term = (x[k + 1] - x[k]) * (y[k] + y[k + 1]) / 2.0;
      oracle += term;
      scale += std::abs(term);
    }
    EXPECT_NEAR(trapezoid_integral(x, y), oracle, 1e-13 * scale + 1e-300) << "vector abscissae, n = " << n;

    // Lies between 0.01 and about 2.01, so the spacing stays positive.
    const double h = 0.01 + (unit(rng) + 1.0);
    oracle = 0.0;
    scale = 0.0;
    for (std::size_t k = 0; k + 1 < n; ++k) {
      const double term = h * (y[k] + y[k + 1]) / 2.0;
      oracle += term;
      scale += std::abs(term);
    }
    const std::vector<double> spacing = {h};
    EXPECT_NEAR(trapezoid_integral(spacing, y), oracle, 1e-13 * scale + 1e-300) << "spacing, n = " << n;
  }
}

struct LookupResult {
  std::vector<double> r1;
  std::vector<double> r2;
};

LookupResult lookup(const std::vector<double>& xa, const std::vector<double>& xb, const std::vector<double>& ya,
                    const std::vector<double>& yb, const std::vector<double>& q1, const std::vector<double>& q2) {
  // The initial size of 2 is arbitrary: the cases expect outputs as long as their queries,
  // including none at all, so the call has to set the size itself.
  DoubleArray r1(2);
  DoubleArray r2(2);
  joined_curve_lookup(xa, xb, ya, yb, q1, q2, r1, r2);
  return {to_vec(r1), to_vec(r2)};
}

TEST(JoinedCurveLookup, Cases) {
  struct Case {
    std::string name;
    // Points are listed here branch by branch (xa, ya, xb, yb), while lookup() takes both abscissa
    // vectors first; keep the two orders apart when adding cases.
    std::vector<double> xa, ya, xb, yb, q1, q2;
    std::vector<double> r1, r2;
  };
  // The joined curve of the first cases is (-2,-4) (-1,-2) (0,0) (1,3) (2,6).
  const std::vector<Case> cases = {
      {"two branches and the origin", {-2, -1}, {-4, -2}, {1, 2}, {3, 6}, {1.5}, {1.5}, {-3.0}, {4.5}},
      {"branches in descending order", {-1, -2}, {-2, -4}, {2, 1}, {6, 3}, {1.5}, {1.5}, {-3.0}, {4.5}},
      {"extrapolation beyond both ends", {-2, -1}, {-4, -2}, {1, 2}, {3, 6}, {3.0}, {3.0}, {-6.0}, {9.0}},
      {"grid points and the origin", {-2, -1}, {-4, -2}, {1, 2}, {3, 6}, {2, 0, -1}, {1, 0}, {-4, 0, 3}, {3, 0}},
      {"branches on either side of the origin", {1, 2}, {3, 6}, {-2, -1}, {-4, -2}, {1.5}, {0.5}, {-3.0}, {1.5}},
      {"one branch point", {}, {}, {2}, {4}, {1}, {4}, {-2.0}, {8.0}},
      // Missing points stay out of the curve: (-1,-2) (0,0) (1,3) (2,6).
      {"missing abscissa stays out", {kNaN, -1}, {-4, -2}, {1, 2}, {3, 6}, {1.5, 0.5}, {1.5}, {-3, -1}, {4.5}},
      // (-2,-4) (0,0) (1,3) (2,6).
      {"missing ordinate stays out", {-2, -1}, {-4, kNaN}, {1, 2}, {3, 6}, {1.5}, {1.5}, {-3}, {4.5}},
      {"nothing but the origin answers nothing", {kNaN}, {1}, {1}, {kNaN}, {1}, {1, 0}, {kNaN}, {kNaN, kNaN}},
      {"no queries", {-1}, {-2}, {1}, {3}, {}, {1}, {}, {3}},
  };
  for (const Case& c : cases) {
    const LookupResult got = lookup(c.xa, c.xb, c.ya, c.yb, c.q1, c.q2);
    // A fatal check, since the loops below index the result by the expected length.
    ASSERT_EQ(got.r1.size(), c.r1.size()) << c.name;
    ASSERT_EQ(got.r2.size(), c.r2.size()) << c.name;
    // An expected NaN accepts any NaN; otherwise == is exact but treats 0.0 and -0.0 as equal,
    // which matters for a zero in q1, looked up as -0.0.
    const auto same = [](double a, double b) { return std::isnan(b) ? std::isnan(a) : a == b; };
    for (std::size_t k = 0; k < c.r1.size(); ++k) {
      EXPECT_TRUE(same(got.r1[k], c.r1[k])) << c.name << " r1[" << k << "] " << got.r1[k];
    }
    for (std::size_t k = 0; k < c.r2.size(); ++k) {
      EXPECT_TRUE(same(got.r2[k], c.r2[k])) << c.name << " r2[" << k << "] " << got.r2[k];
    }
  }
}

// Naive evaluation of the piecewise-linear curve through sorted points, with
// the end segments extended.
double naive_curve(const std::vector<std::pair<double, double>>& p, double v) {
  // Stops at the last segment at the latest, and stays at the first for v below the curve, which
  // extends both ends. With the five points (-2,-4) (-1,-2) (0,0) (1,3) (2,6) and v = 3, k ends at
  // 3 and the value is 3 + 3 * 2 / 1 = 9. Needs at least two points.
  std::size_t k = 0;
  while (k + 2 < p.size() && v > p[k + 1].first) ++k;
  const auto [x0, y0] = p[k];
  const auto [x1, y1] = p[k + 1];
  return y0 + (y1 - y0) * (v - x0) / (x1 - x0);
}

TEST(JoinedCurveLookup, MatchesANaiveJoinedCurveForAnyThreadCount) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int trial = 0; trial < 10; ++trial) {
    // A negative-velocity branch and a positive one, in shuffled order.
    std::vector<double> xa, ya, xb, yb, q1, q2;
    // Abscissae keep at least 0.01 away from zero, so no branch point coincides with the origin
    // and leaves a zero-width segment there.
    for (int k = 0; k < 5 + trial * 7; ++k) {
      xa.push_back(-0.01 - 5.0 * unit(rng));
      ya.push_back(-3.0 * unit(rng));
    }
    for (int k = 0; k < 3 + trial * 5; ++k) {
      xb.push_back(0.01 + 5.0 * unit(rng));
      yb.push_back(3.0 * unit(rng));
    }
    for (int k = 0; k < 200; ++k) {
      // Queries span -7 to 7 while the abscissae stay within about 5.01 of zero, so extrapolation
      // is exercised at both ends.
      q1.push_back(14.0 * unit(rng) - 7.0);
      q2.push_back(14.0 * unit(rng) - 7.0);
    }
    std::vector<std::pair<double, double>> points = {{0.0, 0.0}};
    for (std::size_t k = 0; k < xa.size(); ++k) points.emplace_back(xa[k], ya[k]);
    for (std::size_t k = 0; k < xb.size(); ++k) points.emplace_back(xb[k], yb[k]);
    std::sort(points.begin(), points.end());

    omp_set_num_threads(1);
    const LookupResult one = lookup(xa, xb, ya, yb, q1, q2);
    omp_set_num_threads(4);
    const LookupResult four = lookup(xa, xb, ya, yb, q1, q2);
    ASSERT_EQ(one.r1.size(), q1.size());
    ASSERT_EQ(one.r2.size(), q2.size());
    for (std::size_t k = 0; k < q1.size(); ++k) {
      EXPECT_NEAR(one.r1[k], naive_curve(points, -q1[k]), 1e-9) << "trial " << trial << " r1[" << k << "]";
      EXPECT_NEAR(one.r2[k], naive_curve(points, q2[k]), 1e-9) << "trial " << trial << " r2[" << k << "]";
      // No tolerance here: the team size must not change even the last bit.
      EXPECT_EQ(bits(one.r1[k]), bits(four.r1[k]));
      EXPECT_EQ(bits(one.r2[k]), bits(four.r2[k]));
    }
  }
}

}  // namespace
}  // namespace rig::crank
