/*
 * Checks interpolation on hand-computed cases, against a separate formula on random grids, across
 * thread counts, and for resizing of a used output record. The first three go through interp,
 * which supplies a fresh record and checks its length. Results other than NaN are compared bit for
 * bit there, so direct must evaluate its expressions in the same order as the routine; an
 * algebraically equal rewrite could round differently.
 */
#include "numeric/interp.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "numeric/test_bits.h"

namespace rig::numeric {
namespace {

using testing::inf;
using testing::qnan;
using V = std::vector<double>;

V interp(const V& x, const V& y, const V& q) {
  array::DoubleArray out;
  interp_linear(x, y, q, out);
  EXPECT_EQ(static_cast<std::int32_t>(q.size()), out.length());
  return {out.vec().begin(), out.vec().end()};
}

void expect_same(const V& expected, const V& got) {
  ASSERT_EQ(expected.size(), got.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    // NaN equals nothing, itself included, and its bit pattern may vary, so only NaN-ness is
    // compared. Other values must match in bits, which also tells -0.0 from 0.0.
    if (std::isnan(expected[i])) {
      EXPECT_TRUE(std::isnan(got[i])) << "at " << i;
    } else {
      EXPECT_BITS_EQ(expected[i], got[i]) << " at " << i;
    }
  }
}

// Query 2 on {0, 1} with values {0, 10} extrapolates to (2 - 1) / 1 * 10 + 10 = 20. With values
// {0, 1, -1}, both infinities give -inf: the last segment falls by 2, the first rises by 1.
TEST(InterpLinear, Examples) {
  const struct {
    V x, y, q, expected;
  } cases[] = {
      {{0, 1}, {0, 10}, {2, -1, 0.5, 0, 1}, {20, -10, 5, 0, 10}},
      {{1, 2, 3}, {10, 20, 30}, {1, 3, 2.5, qnan, 0}, {10, 30, 25, qnan, 0}},
      {{3, 2, 1}, {30, 20, 10}, {1, 3, 2.5, qnan, 0}, {10, 30, 25, qnan, 0}},
      {{0, 1, 2}, {0, 1, -1}, {inf, -inf}, {-inf, -inf}},
      {{0, 1, 2}, {0, 4, 4}, {inf, 1.5}, {qnan, 4}},  // flat last segment: inf * 0
      {{0, 1}, {0, 10}, {}, {}},
      {{0, qnan, 2}, {1, 2, 3}, {0, 1, qnan}, {0, 0, 0}},  // NaN grid: zeros
      {{5}, {1}, {5, 6}, {qnan, qnan}},                   // no segment
      {{}, {}, {1}, {qnan}},
  };
  for (const auto& c : cases) {
    const V x = c.x, y = c.y;
    expect_same(c.expected, interp(x, y, c.q));
    EXPECT_EQ(c.x.size(), x.size());
    for (std::size_t k = 0; k < x.size(); ++k) EXPECT_BITS_EQ(c.x[k], x[k]);  // caller's grid untouched
  }
}

// Oracle on an ascending grid: a linear scan for the bracket and each case's
// formula evaluated in the written order.
V direct(V x, V y, const V& q) {
  // Needs at least two points, as the direction comes from the first pair.
  if (x[0] > x[1]) {
    std::reverse(x.begin(), x.end());
    std::reverse(y.begin(), y.end());
  }
  const std::size_t n = x.size();
  V out;
  for (double v : q) {
    if (std::isnan(v)) {
      out.push_back(qnan);
    } else if (v > x[n - 1]) {
      out.push_back(((v - x[n - 1]) / (x[n - 1] - x[n - 2])) * (y[n - 1] - y[n - 2]) + y[n - 1]);
    } else if (v < x[0]) {
      out.push_back(((v - x[0]) / (x[1] - x[0])) * (y[1] - y[0]) + y[0]);
    } else {
      // The scan stops at the last segment, so a query equal to the last grid point gets t == 1
      // and returns the stored end value.
      std::size_t k = 0;
      while (k + 2 < n && x[k + 1] <= v) ++k;
      const double t = (v - x[k]) / (x[k + 1] - x[k]);
      if (t == 0.0) out.push_back(y[k]);
      else if (t == 1.0) out.push_back(y[k + 1]);
      else if (y[k] == y[k + 1]) out.push_back(y[k]);
      else out.push_back((1.0 - t) * y[k] + y[k + 1] * t);
    }
  }
  return out;
}

TEST(InterpLinear, MatchesDirectFormulaOnRandomGrids) {
  std::mt19937_64 rng(3);
  std::uniform_real_distribution<double> step(0.01, 3.0), val(-50.0, 50.0);
  for (int trial = 0; trial < 60; ++trial) {
    // Sizes run from 2 to 2 + 59 * 7 = 415 points, below the 500 queries, so each grid point gets
    // its own query slot.
    const std::size_t n = 2 + static_cast<std::size_t>(trial) * 7;
    V x(n), y(n);
    double at = val(rng);
    for (std::size_t k = 0; k < n; ++k) {
      x[k] = at;
      at += step(rng);
      y[k] = (k % 5 == 3 && k > 0) ? y[k - 1] : val(rng);  // some flat segments
    }
    // Odd trials use a descending grid, which covers the reversal of both vectors.
    if (trial % 2 == 1) {
      std::reverse(x.begin(), x.end());
      std::reverse(y.begin(), y.end());
    }
    const double lo = std::min(x.front(), x.back()), hi = std::max(x.front(), x.back());
    std::uniform_real_distribution<double> query(lo - 10.0, hi + 10.0);
    V q(500);
    for (auto& v : q) v = query(rng);
    for (std::size_t k = 0; k < n; ++k) q[k % q.size()] = x[k];  // exact grid hits
    // Replaces the exact hit on x[1], so each trial has a NaN query too.
    q[1] = qnan;
    expect_same(direct(x, y, q), interp(x, y, q));
  }
}

TEST(InterpLinear, ThreadCountDoesNotChangeBits) {
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> val(-1.0, 1.0);
  const std::size_t n = 3000;
  // 100003 is not divisible by 2, 3 or 8, so the static split has to hand out uneven shares.
  V x(n), y(n), q(100003);
  for (std::size_t k = 0; k < n; ++k) {
    x[k] = static_cast<double>(n - k) * 0.37;  // descending
    y[k] = val(rng);
  }
  // The grid spans 0.37 to 1110 and queries span -1200 to 1200, so both extrapolation branches and
  // the interior are reached.
  for (auto& v : q) v = val(rng) * 1200.0;
  const int saved = omp_get_max_threads();
  // The routine reads the thread limit on each call, so a new setting applies from the next call
  // on.
  omp_set_num_threads(1);
  const V one = interp(x, y, q);
  for (int threads : {2, 3, 8}) {
    omp_set_num_threads(threads);
    const V many = interp(x, y, q);
    ASSERT_EQ(one.size(), many.size());
    for (std::size_t i = 0; i < one.size(); ++i) ASSERT_EQ(testing::bits(one[i]), testing::bits(many[i])) << i;
  }
  omp_set_num_threads(saved);
}

TEST(InterpLinear, OutputRecordIsResized) {
  array::DoubleArray out(1);
  out.resize_length(10);
  for (int k = 0; k < 10; ++k) out[k] = 99.0;
  interp_linear(V{0, 1}, V{0, 1}, V{0.25, 0.75}, out);
  EXPECT_EQ(2, out.length());
  EXPECT_EQ(0.25, out[0]);
  EXPECT_EQ(0.75, out[1]);
  // An empty query still resizes the record, because the length is set before the early return.
  interp_linear(V{0, 1}, V{0, 1}, V{}, out);
  EXPECT_EQ(0, out.length());
}

}  // namespace
}  // namespace rig::numeric
