#include "linalg/fit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "linalg/qr.h"

namespace rig::linalg {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

using Coefs = std::array<double, 6>;

// Horner evaluation of c0 x^5 + ... + c5.
double eval_poly(const Coefs& c, double x) {
  double s = 0.0;
  for (double v : c) s = s * x + v;
  return s;
}

Coefs fit(const std::vector<double>& x, const std::vector<double>& y) {
  Coefs c;
  c.fill(-1.0);  // the fit must overwrite every entry
  poly_fit5(x, y, c);
  return c;
}

TEST(PolyFit5, Examples) {
  struct Case {
    std::string name;
    std::vector<double> x, y;
    Coefs expected;
    double tol;        // for the non-zero coefficients; 0: bit-exact
    bool exact_zeros;  // coefficients expected to be 0 must be exactly 0.0
  };
  const Case cases[] = {
      {"line 2x + 1", {0, 1, 2, 3, 4, 5, 6}, {1, 3, 5, 7, 9, 11, 13}, {0, 0, 0, 0, 2, 1}, 1e-11, false},
      {"no points", {}, {}, {0, 0, 0, 0, 0, 0}, 0.0, true},
      // Only the constant column is non-zero: the exact-zero rule gives rank 1,
      // so every other coefficient is exactly 0.0.
      {"all abscissae zero", {0, 0, 0, 0, 0}, {1, 2, 3, 4, 5}, {0, 0, 0, 0, 0, 3}, 1e-15, true},
      {"one point", {0}, {-4.5}, {0, 0, 0, 0, 0, -4.5}, 0.0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Coefs got = fit(c.x, c.y);
    for (std::size_t k = 0; k < 6; ++k) {
      if (c.expected[k] == 0.0 && c.exact_zeros) {
        EXPECT_EQ(got[k], 0.0) << k;
      } else {
        EXPECT_NEAR(got[k], c.expected[k], c.tol) << k;
      }
    }
  }
}

// With fewer points than coefficients the basic solution keeps at most m
// non-zero coefficients and still interpolates the points.
TEST(PolyFit5, FewPointsGiveABasicInterpolant) {
  const std::vector<std::vector<double>> xs = {{-1.0, 0.5, 2.0}, {1.0, 2.0}, {-0.3, 0.1, 0.7, 1.9, 2.5}};
  for (const auto& x : xs) {
    std::vector<double> y;
    for (double v : x) y.push_back(std::sin(3.0 * v) + 2.0);
    const Coefs c = fit(x, y);
    int non_zero = 0;
    for (double v : c) non_zero += v != 0.0;
    EXPECT_LE(non_zero, static_cast<int>(x.size()));
    for (std::size_t k = 0; k < x.size(); ++k) EXPECT_NEAR(eval_poly(c, x[k]), y[k], 1e-10) << k;
  }
}

// Only exactly zero diagonal elements of R lower the rank, and every one of
// the min(m, 6) elements is counted: rounding noise left on the diagonal (all
// abscissae equal) is divided by, and a zero followed by a non-zero element
// (here after x^5 overflows) does not end the count.
TEST(PolyFit5, OnlyExactZerosLowerTheRank) {
  struct Case {
    std::string name;
    std::vector<double> x, y;
    bool interior_zero;  // the fixture has a zero diagonal element before a non-zero one
  };
  const Case cases[] = {
      {"all abscissae equal", {3, 3, 3, 3, 3, 3, 3}, {1, 2, 3, 4, 5, 6, 7}, false},
      {"zero inside the diagonal", {1e200, 1e-200, 1e-200, 1, 2, 0}, {1, 2, 3, 4, 5, 6}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto m = static_cast<std::int32_t>(c.x.size());
    array::DoubleArray v;
    v.resize({m, 6});
    for (std::int32_t r = 0; r < m; ++r) {
      double p = 1.0;
      for (std::int32_t col = 5; col >= 0; --col) {
        v(r, col) = p;
        p = p * c.x[static_cast<std::size_t>(r)];
      }
    }
    array::DoubleArray tau;
    array::IntArray jpvt;
    qr_pivoted(v, tau, jpvt);
    std::int32_t rank = 0, last_nonzero = -1, first_zero = -1;
    for (std::int32_t k = 0; k < std::min(m, 6); ++k) {
      if (v(k, k) != 0.0) {
        ++rank;
        last_nonzero = k;
      } else if (first_zero < 0) {
        first_zero = k;
      }
    }
    ASSERT_GT(rank, 1) << "the fixture should leave more than one non-zero diagonal element";
    if (c.interior_zero) {
      ASSERT_GE(first_zero, 0);
      ASSERT_LT(first_zero, last_nonzero);
    }

    const Coefs got = fit(c.x, c.y);
    for (std::int32_t k = 0; k < 6; ++k) {
      const double coef = got[static_cast<std::size_t>(jpvt[k] - 1)];
      if (k < rank) {
        EXPECT_NE(coef, 0.0) << "position " << k << " was solved for";  // NaN also passes
      } else {
        EXPECT_EQ(coef, 0.0) << "position " << k << " lies beyond the rank";
      }
    }
  }
}

TEST(PolyFit5, NaNPropagates) {
  const std::vector<double> x = {0, 1, 2, 3, 4, 5, 6, 7};
  std::vector<double> y = {1, 2, 1, 2, 1, 2, 1, 2};
  y[3] = kNaN;
  EXPECT_TRUE(std::isnan(fit(x, y)[5]));
  std::vector<double> xn = x;
  xn[0] = kNaN;
  y[3] = 2.0;
  EXPECT_TRUE(std::isnan(fit(xn, y)[5]));
}

TEST(PolyFit5, RecoversExactPolynomials) {
  std::mt19937_64 rng(77);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int m = 6; m <= 50; ++m) {
    Coefs truth;
    for (double& v : truth) v = u(rng);
    std::vector<double> x, y;
    for (int k = 0; k < m; ++k) {
      x.push_back(-2.0 + 4.0 * k / (m - 1) + 0.1 * u(rng) / m);
      y.push_back(eval_poly(truth, x.back()));
    }
    const Coefs got = fit(x, y);
    for (std::size_t k = 0; k < 6; ++k) EXPECT_NEAR(got[k], truth[k], 1e-9) << "m " << m << " coefficient " << k;
  }
}

// On noisy data the least-squares residual is orthogonal to every column of
// the Vandermonde matrix (normal equations).
TEST(PolyFit5, ResidualIsOrthogonalToTheColumns) {
  std::mt19937_64 rng(78);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int m = 7; m <= 50; m += 3) {
    std::vector<double> x, y;
    for (int k = 0; k < m; ++k) {
      x.push_back(1.5 * u(rng));
      y.push_back(std::exp(x.back()) + 0.3 * u(rng));
    }
    const Coefs c = fit(x, y);
    for (int power = 0; power <= 5; ++power) {
      double dot = 0.0, scale = 0.0;
      for (int k = 0; k < m; ++k) {
        const double xp = std::pow(x[static_cast<std::size_t>(k)], power);
        const double r = y[static_cast<std::size_t>(k)] - eval_poly(c, x[static_cast<std::size_t>(k)]);
        dot += xp * r;
        scale += std::abs(xp) * std::abs(y[static_cast<std::size_t>(k)]);
      }
      EXPECT_LE(std::abs(dot), 1e-11 * scale) << "m " << m << " power " << power;
    }
  }
}

TEST(FitSlopeOffset, Examples) {
  struct Case {
    std::string name;
    std::vector<double> x, t, y;
    double slope, slope_tol;
    std::vector<double> detrended;
    double detrended_tol;
    double offset, offset_tol;  // tolerance 0: bit-exact (NaN matches NaN)
  };
  const Case cases[] = {
      {"line through the origin", {1, 2, 3}, {0, 1, 2}, {2, 4, 6}, 2.0, 1e-14, {0, 0, 0}, 1e-13, 0.0, 0.0},
      // Row 1 is the pivot (|3| > |1|).
      {"two samples", {1, 3}, {0, 1}, {5, 9}, 2.0, 1e-15, {3, 3}, 1e-14, 0.0, 0.0},
      // Pivoting on row 0 would divide by zero.
      {"two samples, zero first abscissa", {0, 2}, {0, 1}, {1, 5}, 2.0, 0.0, {1, 1}, 0.0, 0.0, 0.0},
      // Rank 1: the constant column falls below the tolerance and gets 0.0,
      // the slope is x'y / x'x = 24 / 48.
      {"equal abscissae", {4, 4, 4}, {0, 1, 2}, {1, 2, 3}, 0.5, 1e-15, {-1, 0, 1}, 1e-14, 0.0, 0.0},
      // R(1, 1) is rounding noise here, not 0.0, but still below the tolerance.
      {"equal abscissae, noisy diagonal", {4, 4, 4, 4, 4}, {0, 1, 2, 3, 4}, {1, 2, 3, 4, 5}, 0.75, 1e-15,
       {-2, -1, 0, 1, 2}, 1e-14, 0.0, 0.0},
      // With |x| < 1 the constant column is pivoted first and takes the whole fit.
      {"equal abscissae below one", {0.3, 0.3, 0.3, 0.3, 0.3}, {0, 1, 2, 3, 4}, {1, 2, 3, 4, 5}, 0.0, 0.0,
       {1, 2, 3, 4, 5}, 0.0, 0.0, 0.0},
      {"no samples", {}, {}, {}, 0.0, 0.0, {}, 0.0, 0.0, 0.0},
      {"offset kept", {0, 1, 2, 3, 4, 5, 6, 7, 8}, {8, 7, 6, 5, 4, 3, 2, 1, 0},
       {30, 31.5, 33, 34.5, 36, 37.5, 39, 40.5, 42}, 1.5, 1e-13, {30, 30, 30, 30, 30, 30, 30, 30, 30}, 1e-12,
       30.0, 1e-10},
      {"offset suppressed", {0, 1, 2, 3, 4, 5, 6, 7, 8}, {8, 7, 6, 5, 4, 3, 2, 1, 0},
       {19.99, 21.49, 22.99, 24.49, 25.99, 27.49, 28.99, 30.49, 31.99}, 1.5, 1e-13,
       {19.99, 19.99, 19.99, 19.99, 19.99, 19.99, 19.99, 19.99, 19.99}, 1e-12, 0.0, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> y = c.y;
    double slope = kNaN, offset = kNaN;
    fit_slope_offset(c.x, c.t, y, slope, offset);
    EXPECT_NEAR(slope, c.slope, c.slope_tol);
    ASSERT_EQ(y.size(), c.detrended.size());
    for (std::size_t k = 0; k < y.size(); ++k) EXPECT_NEAR(y[k], c.detrended[k], c.detrended_tol) << k;
    if (c.offset_tol == 0.0) {
      EXPECT_EQ(offset, c.offset);
    } else {
      EXPECT_NEAR(offset, c.offset, c.offset_tol);
    }
  }
}

// A single sample at x = 0 passes its value through both fits unrounded, so
// the threshold on the offset can be probed exactly.
TEST(FitSlopeOffset, OffsetsBelowTwentyInMagnitudeAreDropped) {
  struct Case {
    double value, offset;
  };
  const Case cases[] = {{19.99, 0.0}, {20.0, 20.0}, {-25.0, -25.0}, {-20.0, -20.0}, {-19.99, 0.0}, {0.0, 0.0}};
  for (const Case& c : cases) {
    std::vector<double> y = {c.value};
    double slope = kNaN, offset = kNaN;
    fit_slope_offset(std::vector<double>{0.0}, std::vector<double>{0.0}, y, slope, offset);
    EXPECT_EQ(slope, 0.0);
    EXPECT_EQ(offset, c.offset) << c.value;
  }
  std::vector<double> y = {kNaN};
  double slope = 0.0, offset = 0.0;
  fit_slope_offset(std::vector<double>{0.0}, std::vector<double>{0.0}, y, slope, offset);
  EXPECT_TRUE(std::isnan(offset));
}

TEST(FitSlopeOffset, TwoEqualAbscissaeGiveNonFiniteResults) {
  struct Case {
    std::vector<double> x;
  };
  for (const Case& c : {Case{{1.0, 1.0}}, Case{{0.0, 0.0}}}) {
    std::vector<double> y = {1.0, 2.0};
    double slope = 0.0, offset = 0.0;
    fit_slope_offset(c.x, std::vector<double>{0.0, 1.0}, y, slope, offset);
    EXPECT_FALSE(std::isfinite(slope)) << c.x[0];
    EXPECT_FALSE(std::isfinite(y[0])) << c.x[0];
  }
}

// The slope agrees with the closed-form regression slope, and y is detrended
// with exactly that slope.
TEST(FitSlopeOffset, SlopeMatchesClosedFormRegression) {
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int m = 1; m <= 50; ++m) {
    std::vector<double> x, t, y;
    for (int k = 0; k < m; ++k) {
      x.push_back(10.0 * u(rng) + 3.0);
      t.push_back(u(rng));
      y.push_back(-0.7 * x.back() + 4.0 + u(rng));
    }
    double expected = 0.0;
    if (m >= 2) {
      double xm = 0.0, ym = 0.0;
      for (int k = 0; k < m; ++k) {
        xm += x[static_cast<std::size_t>(k)];
        ym += y[static_cast<std::size_t>(k)];
      }
      xm /= m;
      ym /= m;
      double sxy = 0.0, sxx = 0.0;
      for (int k = 0; k < m; ++k) {
        const double dx = x[static_cast<std::size_t>(k)] - xm;
        sxy += dx * (y[static_cast<std::size_t>(k)] - ym);
        sxx += dx * dx;
      }
      expected = sxy / sxx;
    } else {
      expected = y[0] / x[0];  // one sample: x alone has the larger norm unless |x| < 1
      if (std::abs(x[0]) < 1.0) expected = 0.0;
    }
    const std::vector<double> y0 = y;
    double slope = kNaN, offset = kNaN;
    fit_slope_offset(x, t, y, slope, offset);
    EXPECT_NEAR(slope, expected, 1e-12 * (1.0 + std::abs(expected))) << "m " << m;
    for (int k = 0; k < m; ++k) {
      const auto i = static_cast<std::size_t>(k);
      EXPECT_EQ(y[i], y0[i] - slope * x[i]) << "m " << m << " k " << k;
    }
  }
}

}  // namespace
}  // namespace rig::linalg
