/*
 * Tests the overflow-safe norm, the Householder reflector steps and the column-pivoted QR built
 * from them, in that order. Small hand-made inputs pin down exact outcomes such as pivot order,
 * signs, zero tau values and the handling of infinities and NaN. Random matrices are judged by
 * properties instead: the factorisation is run on a copy, Q is rebuilt from the stored reflectors,
 * and the product is compared with the permuted input. The matrix generator also returns the rank
 * it built in, which lets the last test bound the diagonal of R beyond that rank.
 */
#include "linalg/qr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace rig::linalg {
namespace {

using array::DoubleArray;
using array::IntArray;

constexpr double kEps = std::numeric_limits<double>::epsilon();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Copies by linear index, so the values are listed column by column and there should be m * n of
// them: {1, 0, 1, 2, 2, 1} with m = 3 gives the columns (1, 0, 1) and (2, 2, 1).
DoubleArray make_matrix(std::int32_t m, std::int32_t n, const std::vector<double>& colmajor) {
  DoubleArray a;
  a.resize({m, n});
  for (std::size_t k = 0; k < colmajor.size(); ++k) a[static_cast<std::ptrdiff_t>(k)] = colmajor[k];
  return a;
}

TEST(ScaledNorm2, MatchesTheEuclideanNormWithoutOverflowOrUnderflow) {
  struct Case {
    std::string name;
    std::vector<double> x;
    // k elements are read from the 1-based position s: with s = 2 and k = 2 the "start index" row
    // sees only -3 and 4, not the nines around them.
    std::int32_t k, s;
    double expected;
  };
  // Its square, 1e400, is beyond the range of a double, so a plain sum of squares would give
  // infinity.
  const double big = 1e200;
  const Case cases[] = {
      {"3-4-5", {3.0, 4.0}, 2, 1, 5.0},
      {"start index", {9.0, -3.0, 4.0, 9.0}, 2, 2, 5.0},
      {"huge", {big, big}, 2, 1, std::sqrt(2.0) * big},
      {"tiny", {3e-300, -4e-300}, 2, 1, 5e-300},
      {"subnormal", {3 * 0x1p-1060, 4 * 0x1p-1060}, 2, 1, 5 * 0x1p-1060},
      {"single negative", {-7.5}, 1, 1, 7.5},
      {"empty", {1.0}, 0, 1, 0.0},
      {"mixed scales", {1e-200, 1.0, 1e-200}, 3, 1, 1.0},
  };
  for (const Case& c : cases) {
    const double got = scaled_norm2(c.k, c.x, c.s);
    // The bound is relative. For the empty and the subnormal row it comes out as 0, which demands
    // an exact result.
    EXPECT_NEAR(got, c.expected, 4 * kEps * c.expected) << c.name;
  }
  // The infinity becomes the scale: the earlier sum is multiplied by 0, the later ratio 2 / inf is
  // 0, and sqrt(1) * inf remains.
  EXPECT_EQ(scaled_norm2(3, std::vector<double>{1.0, -kInf, 2.0}, 1), kInf);
  EXPECT_TRUE(std::isnan(scaled_norm2(3, std::vector<double>{1.0, kNaN, 2.0}, 1)));
  // The NaN comes first here, so the larger element after it must not reset the sum when it takes
  // over as the scale.
  EXPECT_TRUE(std::isnan(scaled_norm2(2, std::vector<double>{kNaN, 1e300}, 1)));
}

// Scaling the input of a reflector by a power of two must scale beta by the
// same power and leave tau and v bit-identical. Far below 2^-970 this holds
// only thanks to the rescaling loop: without it 1 / (alpha - beta) overflows.
TEST(MakeReflector, IsExactlyScaleInvariantDownToSubnormals) {
  struct Base {
    double alpha;
    std::vector<double> x;
  };
  // For alpha 3 and tail 4 the norm is 5, so beta = -5, tau = (-5 - 3) / -5 = 1.6 and the tail
  // becomes 4 / (3 + 5) = 0.5. The inputs have few significant bits, so they stay exact even when
  // scaled by 2^-1050.
  const Base bases[] = {{3.0, {4.0}}, {-1.0, {2.0, 2.0}}, {0.0, {1.0, -2.0, 2.0}}, {0.75, {0.5, 0.25, -1.0}}};
  for (const Base& b : bases) {
    double alpha0 = b.alpha;
    std::vector<double> x0 = b.x;
    const std::int32_t k = static_cast<std::int32_t>(b.x.size()) + 1;
    const double tau0 = make_reflector(k, alpha0, x0);
    ASSERT_NE(tau0, 0.0);
    // The product may be 0 because one base has alpha 0, for which beta is negative.
    ASSERT_LE(alpha0 * b.alpha, 0.0) << "beta takes the opposite sign of alpha";
    // The first two exponents stay above the 2^-970 limit. The last two fall below it and take one
    // round of rescaling, after which beta is scaled back; at -1050 it ends up subnormal.
    for (int e : {300, -900, -1000, -1050}) {
      double alpha = std::ldexp(b.alpha, e);
      std::vector<double> x = b.x;
      for (double& v : x) v = std::ldexp(v, e);
      const double tau = make_reflector(k, alpha, x);
      EXPECT_EQ(tau, tau0) << "exponent " << e;
      EXPECT_EQ(alpha, std::ldexp(alpha0, e)) << "exponent " << e;
      EXPECT_EQ(x, x0) << "exponent " << e;
    }
  }
}

TEST(MakeReflector, ZeroTailIsTheIdentity) {
  double alpha = -2.5;
  // Negative zero counts as zero too: the norm is 0 and the function returns before it touches
  // alpha.
  std::vector<double> x = {0.0, -0.0};
  EXPECT_EQ(make_reflector(3, alpha, x), 0.0);
  EXPECT_EQ(alpha, -2.5);
  alpha = 4.0;
  // With k = 1 there is nothing below alpha to eliminate, so an empty tail is valid.
  EXPECT_EQ(make_reflector(1, alpha, std::span<double>{}), 0.0);
  EXPECT_EQ(alpha, 4.0);
}

// Rows where v is zero at the end, and columns that are zero in v's rows, are
// left alone: an infinity there must not turn into NaN.
TEST(ApplyReflector, SkipsTrailingZerosSoInfinitiesStayPut) {
  // The two trailing zeros limit the update to rows 0 and 1. The last column of c is zero in those
  // rows, so it is skipped whole although it holds infinities further down.
  const std::vector<double> v = {1.0, 0.5, 0.0, 0.0};
  const double tau = 1.2;
  // 4 x 3, leading dimension 5 (one row of padding that must stay untouched).
  std::vector<double> c = {1.0,  2.0, 0.0, kInf, 7.0,   //
                           -3.0, 1.0, kInf, 0.0, 7.0,   //
                           0.0,  0.0, kInf, -kInf, 7.0};
  const std::vector<double> before = c;
  // Filled with -1 to show that the function clears its workspace and does not depend on what the
  // caller left there.
  std::vector<double> work(3, -1.0);
  apply_reflector(v, tau, c, 5, 3, work);
  for (int col = 0; col < 3; ++col) {
    // Column 0 gives s = 1 + 0.5 * 2 = 2, so its first two entries become 1 - 1.2 * 2 = -1.4 and 2
    // - 1.2 * 0.5 * 2 = 0.8.
    const double s = before[5 * col] + 0.5 * before[5 * col + 1];
    EXPECT_NEAR(c[5 * col], before[5 * col] - tau * s, 1e-15) << col;
    EXPECT_NEAR(c[5 * col + 1], before[5 * col + 1] - tau * 0.5 * s, 1e-15) << col;
    // Rows 2 and 3 and the padding row must be unchanged, infinities included.
    for (int r = 2; r < 5; ++r) EXPECT_EQ(c[5 * col + r], before[5 * col + r]) << r << "," << col;
  }

  std::vector<double> unchanged = before;
  apply_reflector(v, 0.0, unchanged, 5, 3, work);
  EXPECT_EQ(unchanged, before);
}

TEST(QrPivoted, Examples) {
  struct Case {
    std::string name;
    std::int32_t m, n;
    std::vector<double> a;
    std::vector<std::int32_t> jpvt;
    std::int32_t zero_tau;  // index whose tau must be exactly 0.0, or -1
    double r00;             // expected |R(0, 0)|
  };
  // In the 2 x 3 case column 3 has the largest norm, sqrt(61), and goes first. What is left of
  // columns 1 and 2 then measures 4 / sqrt(61) and 2 / sqrt(61), so column 1 follows and the order
  // is 3, 1, 2. The last row of a matrix has nothing below it, so its tau is 0.
  const Case cases[] = {
      {"larger second column", 3, 2, {1, 0, 1, 2, 2, 1}, {2, 1}, -1, 3.0},
      {"equal norms keep the lower index", 3, 2, {0, 3, 4, 4, 0, 3}, {1, 2}, -1, 5.0},
      {"equal columns", 3, 2, {1, 2, 2, 1, 2, 2}, {1, 2}, -1, 3.0},
      {"wide: last step has no reflector", 2, 3, {1, 2, 3, 4, 5, 6}, {3, 1, 2}, 1, std::sqrt(61.0)},
      {"column already triangular", 3, 2, {2, 0, 0, 1, 1, 1}, {1, 2}, 0, 2.0},
      {"single row", 1, 3, {1, -5, 2}, {2, 1, 3}, 0, 5.0},
      {"no rows", 0, 3, {}, {1, 2, 3}, -1, kNaN},
      {"no columns", 4, 0, {}, {}, -1, kNaN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DoubleArray a = make_matrix(c.m, c.n, c.a);
    DoubleArray tau;
    IntArray jpvt;
    qr_pivoted(a, tau, jpvt);
    const std::int32_t mn = std::min(c.m, c.n);
    ASSERT_EQ(tau.ndims(), 1);
    ASSERT_EQ(tau.length(), mn);
    ASSERT_EQ(jpvt.ndims(), 2);
    ASSERT_EQ(jpvt.extent(0), 1);
    ASSERT_EQ(jpvt.extent(1), c.n);
    EXPECT_EQ(std::vector<std::int32_t>(jpvt.all().begin(), jpvt.all().end()), c.jpvt);
    if (c.zero_tau >= 0) {
      EXPECT_EQ(tau[c.zero_tau], 0.0);
    }
    // With no rows or no columns there is no element 0 to read, and the NaN in r00 is never used.
    if (mn > 0) {
      EXPECT_NEAR(std::abs(a[0]), c.r00, 4 * kEps * c.r00);
    }
  }
}

TEST(QrPivoted, TriangularColumnKeepsItsSign) {
  DoubleArray a = make_matrix(3, 2, {2, 0, 0, 1, 1, 1});
  DoubleArray tau;
  IntArray jpvt;
  qr_pivoted(a, tau, jpvt);
  // The first column has a zero tail, so no reflection happens. A real reflector would have turned
  // the 2 into -2.
  EXPECT_EQ(a(0, 0), 2.0);
  EXPECT_EQ(a(1, 0), 0.0);
  EXPECT_EQ(a(2, 0), 0.0);
  EXPECT_EQ(a(0, 1), 1.0);  // the identity step leaves the second column alone
}

// --- properties on random matrices ------------------------------------------

struct Dense {
  std::int32_t m = 0, n = 0;
  std::vector<double> v;
  // Starts as all zeros; form_q relies on this and sets only the diagonal to get the identity.
  Dense(std::int32_t rows, std::int32_t cols) : m(rows), n(cols), v(static_cast<std::size_t>(rows * cols), 0.0) {}
  double& operator()(std::int32_t r, std::int32_t c) { return v[static_cast<std::size_t>(r + m * c)]; }
  double operator()(std::int32_t r, std::int32_t c) const { return v[static_cast<std::size_t>(r + m * c)]; }
};

double norm1(const Dense& a) {
  double best = 0.0;
  for (std::int32_t c = 0; c < a.n; ++c) {
    double s = 0.0;
    for (std::int32_t r = 0; r < a.m; ++r) s += std::abs(a(r, c));
    best = std::max(best, s);
  }
  return best;
}

// Q = H(0) H(1) ... H(mn-1), accumulated onto the identity from the right end.
Dense form_q(const DoubleArray& f, const DoubleArray& tau) {
  const std::int32_t m = f.extent(0);
  Dense q(m, m);
  for (std::int32_t r = 0; r < m; ++r) q(r, r) = 1.0;
  // Going from the last reflector to the first multiplies each new one on from the left, which
  // yields the product in the order H(0) H(1) and so on.
  for (std::int32_t i = tau.length() - 1; i >= 0; --i) {
    std::vector<double> v(static_cast<std::size_t>(m), 0.0);
    // The leading 1 of v is not stored, because that place in f holds the diagonal of R.
    v[static_cast<std::size_t>(i)] = 1.0;
    for (std::int32_t r = i + 1; r < m; ++r) v[static_cast<std::size_t>(r)] = f(r, i);
    for (std::int32_t c = 0; c < m; ++c) {
      double s = 0.0;
      // v is zero above row i, so both loops can start there. The sum must be complete before the
      // column is changed, as it uses the old values.
      for (std::int32_t r = i; r < m; ++r) s += v[static_cast<std::size_t>(r)] * q(r, c);
      for (std::int32_t r = i; r < m; ++r) q(r, c) -= tau[i] * v[static_cast<std::size_t>(r)] * s;
    }
  }
  return q;
}

struct Checked {
  std::vector<double> diag;  // |R(k, k)|
  double norm_a = 0.0;
};

// Factors a copy of `a` and checks A P = Q R, Q'Q = I, the permutation and the
// ordering of R's diagonal.
Checked check_factorization(const Dense& a) {
  const std::int32_t m = a.m, n = a.n, mn = std::min(m, n);
  // Factoring overwrites its input, so it works on a copy and `a` stays available for the
  // residual.
  DoubleArray f = make_matrix(m, n, a.v);
  DoubleArray tau;
  IntArray jpvt;
  qr_pivoted(f, tau, jpvt);

  std::vector<std::int32_t> perm(jpvt.all().begin(), jpvt.all().end());
  std::vector<std::int32_t> sorted = perm;
  std::sort(sorted.begin(), sorted.end());
  std::vector<std::int32_t> identity(static_cast<std::size_t>(n));
  std::iota(identity.begin(), identity.end(), 1);
  EXPECT_EQ(sorted, identity) << "jpvt is not a permutation";
  // The entries index columns of `a` below, so a bad one could read outside it. The empty result
  // leaves the caller no diagonal to check.
  if (sorted != identity) return {};

  const Dense q = form_q(f, tau);
  Dense resid(m, n);
  for (std::int32_t c = 0; c < n; ++c) {
    for (std::int32_t r = 0; r < m; ++r) {
      double qr = 0.0;
      // Below the diagonal f holds reflector vectors, not R, so the sum stops at row c, or at the
      // last row of R when the matrix is wide.
      for (std::int32_t k = 0; k <= std::min(c, mn - 1); ++k) qr += q(r, k) * f(k, c);
      resid(r, c) = a(r, perm[static_cast<std::size_t>(c)] - 1) - qr;
    }
  }
  Dense orth(m, m);
  for (std::int32_t c = 0; c < m; ++c) {
    for (std::int32_t r = 0; r < m; ++r) {
      // Starting at -1 on the diagonal subtracts the identity.
      double s = r == c ? -1.0 : 0.0;
      for (std::int32_t k = 0; k < m; ++k) s += q(k, r) * q(k, c);
      orth(r, c) = s;
    }
  }
  Checked out;
  out.norm_a = norm1(a);
  const double dm = static_cast<double>(m);
  // Dividing by the norm of the input, the row count and epsilon makes one limit of 30 serve
  // entries near 1e-300 and near 1e200 alike.
  EXPECT_LT(norm1(resid) / (out.norm_a * dm * kEps), 30.0) << "A P - Q R";
  EXPECT_LT(norm1(orth) / (dm * kEps), 30.0) << "Q'Q - I";
  for (std::int32_t k = 0; k < mn; ++k) out.diag.push_back(std::abs(f(k, k)));
  // Pivoting takes the largest remaining column each time, so the magnitudes must not grow; no
  // slack is given for rounding.
  for (std::size_t k = 1; k < out.diag.size(); ++k) {
    EXPECT_LE(out.diag[k], out.diag[k - 1]) << "diagonal grows at " << k;
  }
  return out;
}

enum class Kind { uniform, tiny, huge, rank_deficient, equal_columns };

// Random m x n matrix of the given kind; returns it with its rank.
std::pair<Dense, std::int32_t> random_matrix(Kind kind, std::int32_t m, std::int32_t n, std::mt19937_64& rng) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Dense a(m, n);
  for (double& e : a.v) e = u(rng);
  std::int32_t rank = std::min(m, n);
  switch (kind) {
    case Kind::uniform:
      break;
    case Kind::tiny:
      // Lies below 2^-970, about 1e-292, so the reflectors go through their rescaling loop.
      for (double& e : a.v) e *= 1e-300;
      break;
    case Kind::huge:
      for (double& e : a.v) e *= 1e200;
      break;
    case Kind::rank_deficient: {
      // A = B C with B m x k and C k x n.
      const std::int32_t k = n / 2;
      Dense b(m, k), c(k, n);
      for (double& e : b.v) e = u(rng);
      for (double& e : c.v) e = u(rng);
      for (std::int32_t j = 0; j < n; ++j) {
        for (std::int32_t r = 0; r < m; ++r) {
          double s = 0.0;
          for (std::int32_t l = 0; l < k; ++l) s += b(r, l) * c(l, j);
          a(r, j) = s;
        }
      }
      // The inner size k is 1 for n = 2 and 3 for n = 6, and the rank of the product cannot exceed
      // it.
      rank = std::min(m, k);
      break;
    }
    case Kind::equal_columns:
      // Columns 1, 4 and 5 repeat earlier ones (with n = 2: both equal).
      for (std::int32_t r = 0; r < m; ++r) {
        a(r, 1) = a(r, 0);
        if (n == 6) {
          a(r, 4) = a(r, 2);
          a(r, 5) = a(r, 0);
        }
      }
      // With six columns only 0, 2 and 3 are independent, hence 3; with two columns just one is.
      // Fewer rows lower the rank further.
      rank = std::min(m, n == 6 ? 3 : 1);
      break;
  }
  return {std::move(a), rank};
}

TEST(QrPivoted, FactorsRandomMatricesAccurately) {
  struct KindCase {
    Kind kind;
    const char* name;
  };
  const KindCase kinds[] = {{Kind::uniform, "uniform"},
                            {Kind::tiny, "near 1e-300"},
                            {Kind::huge, "near 1e200"},
                            {Kind::rank_deficient, "rank deficient"},
                            {Kind::equal_columns, "equal columns"}};
  // One generator with a fixed seed feeds all cases in turn, so adding or reordering cases changes
  // the matrices that come after.
  std::mt19937_64 rng(20240611);
  for (const KindCase& kc : kinds) {
    for (std::int32_t n : {2, 6}) {
      // Running m from 1 to 50 covers wide, square and tall shapes for both column counts.
      for (std::int32_t m = 1; m <= 50; ++m) {
        SCOPED_TRACE(std::string(kc.name) + " " + std::to_string(m) + "x" + std::to_string(n));
        auto [a, rank] = random_matrix(kc.kind, m, n, rng);
        const Checked got = check_factorization(a);
        // The helper reports through EXPECT, which does not stop the caller; leaving here keeps
        // one bad matrix from flooding the output.
        if (::testing::Test::HasFailure()) return;
        // Beyond the rank only rounding noise may remain on the diagonal.
        for (std::size_t k = static_cast<std::size_t>(rank); k < got.diag.size(); ++k) {
          // For the full-rank kinds the rank equals the diagonal's length and this loop does
          // nothing.
          EXPECT_LE(got.diag[k], 30.0 * m * kEps * got.norm_a) << "diagonal " << k;
        }
      }
    }
  }
}

}  // namespace
}  // namespace rig::linalg
