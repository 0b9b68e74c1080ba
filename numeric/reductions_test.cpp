#include "numeric/reductions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "array/num_array.h"
#include "numeric/test_bits.h"

namespace rig::numeric {
namespace {

using testing::inf;
using testing::qnan;
using V = std::vector<double>;

bool same(double expected, double got) {
  return std::isnan(expected) ? std::isnan(got) : testing::bits(expected) == testing::bits(got);
}

TEST(NanMaxMin, Table) {
  const struct {
    V x;
    double max, min;
  } cases[] = {
      {{qnan, qnan, 3, qnan, 7, qnan}, 7, 3},
      {{qnan, qnan}, qnan, qnan},
      {{qnan}, qnan, qnan},
      {{qnan, 2}, 2, 2},
      {{2, qnan}, 2, 2},
      {{3, 1}, 3, 1},
      {{-inf, qnan, inf}, inf, -inf},
      {{0.0, -0.0}, 0.0, 0.0},  // equal values: the first one met stays
      {{-0.0, 0.0}, -0.0, -0.0},
      {{qnan, -0.0, 0.0, -1.0}, -0.0, -1.0},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(same(c.max, nan_max(c.x))) << "max got " << nan_max(c.x);
    EXPECT_TRUE(same(c.min, nan_min(c.x))) << "min got " << nan_min(c.x);
  }
}

TEST(NanMaxMin, OnlyFirstExtentCounts) {
  array::DoubleArray a(2);
  a.resize({1, 3});
  a[0] = 5;
  a[1] = 9;
  a[2] = 9;
  EXPECT_EQ(5.0, nan_max(a.vec()));
  EXPECT_EQ(5.0, nan_min(a.vec()));
}

// Oracle: each 1024-block summed on its own, left to right, then the block
// sums folded in block order.
double blockwise_oracle(const V& x) {
  V sums;
  for (std::size_t b = 0; b < x.size(); b += 1024) {
    double s = x[b];
    for (std::size_t k = b + 1; k < std::min(x.size(), b + 1024); ++k) s += x[k];
    sums.push_back(s);
  }
  if (sums.empty()) return 0.0;
  double t = sums[0];
  for (std::size_t k = 1; k < sums.size(); ++k) t += sums[k];
  return t;
}

TEST(BlockedSum, MatchesBlockwiseOracle) {
  std::mt19937_64 rng(7);
  // Magnitudes over many decades so that any change in grouping shows up.
  std::uniform_real_distribution<double> mant(-1.0, 1.0);
  std::uniform_int_distribution<int> expo(-20, 20);
  for (std::size_t n : {0u, 1u, 2u, 1023u, 1024u, 1025u, 2047u, 2048u, 2049u, 5000u, 100000u}) {
    V x(n);
    for (auto& e : x) e = std::ldexp(mant(rng), expo(rng));
    EXPECT_BITS_EQ(blockwise_oracle(x), blocked_sum(x)) << " n=" << n;
  }
}

TEST(BlockedSum, GroupingIsVisible) {
  // 2^53 followed by ones: every one added to 2^53 is lost, but the second
  // block's ones are summed on their own first and survive.
  V x(2048, 1.0);
  x[0] = 9007199254740992.0;  // 2^53
  EXPECT_EQ(9007199254740992.0 + 1024.0, blocked_sum(x));
  // With one more element the third block holds a lone 1.0, which is lost.
  x.push_back(1.0);
  EXPECT_EQ(9007199254740992.0 + 1024.0, blocked_sum(x));
  x.push_back(1.0);  // ... but two of them (1 + 1 = 2) are not
  EXPECT_EQ(9007199254740992.0 + 1026.0, blocked_sum(x));
  EXPECT_EQ(0.0, blocked_sum(V{}));
  EXPECT_TRUE(std::isnan(blocked_sum(V{1.0, qnan, 2.0})));
  EXPECT_TRUE(std::isnan(blocked_sum(V{inf, -inf})));
}

// The skipping sum's oracle: each block's known values gathered first, then
// summed left to right; empty blocks dropped before the blocks are added.
double known_blockwise_oracle(const V& x) {
  V sums;
  for (std::size_t b = 0; b < x.size(); b += 1024) {
    V known;
    for (std::size_t k = b; k < std::min(x.size(), b + 1024); ++k) {
      if (!std::isnan(x[k])) known.push_back(x[k]);
    }
    if (known.empty()) continue;
    double s = known[0];
    for (std::size_t k = 1; k < known.size(); ++k) s += known[k];
    sums.push_back(s);
  }
  if (sums.empty()) return 0.0;
  double t = sums[0];
  for (std::size_t k = 1; k < sums.size(); ++k) t += sums[k];
  return t;
}

TEST(KnownBlockedSum, EqualsBlockedSumWithoutNaNAndSkipsNaNByPosition) {
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> mant(-1.0, 1.0);
  std::uniform_int_distribution<int> expo(-20, 20);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  for (std::size_t n : {0u, 1u, 1023u, 1024u, 1025u, 3000u, 70000u}) {
    V x(n);
    for (auto& e : x) e = std::ldexp(mant(rng), expo(rng));
    EXPECT_BITS_EQ(blocked_sum(x), known_blocked_sum(x).sum) << " n=" << n;
    EXPECT_EQ(static_cast<std::int64_t>(n), known_blocked_sum(x).count);
    // Dropouts, a wholly missing second block and a missing first element.
    std::int64_t known = 0;
    for (std::size_t k = 0; k < n; ++k) {
      if (u(rng) < 0.1 || (k >= 1024 && k < 2048) || k == 0) x[k] = qnan;
      if (!std::isnan(x[k])) ++known;
    }
    EXPECT_BITS_EQ(known_blockwise_oracle(x), known_blocked_sum(x).sum) << " n=" << n;
    EXPECT_EQ(known, known_blocked_sum(x).count);
  }
}

TEST(KnownBlockedSum, EdgeCases) {
  EXPECT_BITS_EQ(0.0, known_blocked_sum(V{qnan, qnan}).sum);
  EXPECT_EQ(0, known_blocked_sum(V{qnan, qnan}).count);
  EXPECT_BITS_EQ(-0.0, known_blocked_sum(V{qnan, -0.0}).sum);  // not 0.0 + -0.0
  EXPECT_TRUE(std::isnan(known_blocked_sum(V{inf, qnan, -inf}).sum));  // known terms still meet
  EXPECT_BITS_EQ(2.0, known_mean(V{1.0, qnan, 3.0}));
  EXPECT_TRUE(std::isnan(known_mean(V{qnan})));
  EXPECT_TRUE(std::isnan(known_mean(V{})));
}

TEST(NanMean, Table) {
  const struct {
    V x;
    double expected;
  } cases[] = {
      {{}, qnan},       {{qnan, qnan}, qnan}, {{1, qnan, 3}, 2},
      {{-0.0}, 0.0},  // the accumulator starts at +0.0
      {{1e308, 1e308}, inf}, {{inf, -inf}, qnan},
  };
  for (const auto& c : cases) EXPECT_TRUE(same(c.expected, nan_mean(c.x))) << "got " << nan_mean(c.x);
}

TEST(NanMean, FixedLengthForms) {
  EXPECT_EQ(2.5, nan_mean5({1, qnan, 2, 3, 4}));
  EXPECT_TRUE(std::isnan(nan_mean5({qnan, qnan, qnan, qnan, qnan})));
  EXPECT_EQ(3.5, nan_mean6({1, 2, 3, 4, 5, 6}));
  EXPECT_TRUE(std::isnan(nan_mean6({qnan, qnan, qnan, qnan, qnan, qnan})));
  EXPECT_EQ(7.0, nan_mean6({qnan, qnan, qnan, qnan, qnan, 7}));
  EXPECT_EQ(2.0, nan_mean3(1, qnan, 3));
  EXPECT_EQ(5.0, nan_mean3(qnan, qnan, 5));
  EXPECT_TRUE(std::isnan(nan_mean3(qnan, qnan, qnan)));
  // The three-value form starts from x itself, so a lone -0.0 stays negative.
  EXPECT_BITS_EQ(-0.0, nan_mean3(-0.0, qnan, qnan));
  EXPECT_BITS_EQ(0.0, nan_mean3(qnan, -0.0, qnan));
  // Order of addition: (1e16 + 1) + 1 loses both ones.
  EXPECT_EQ(1e16 / 3.0, nan_mean3(1e16, 1.0, 1.0));
}

TEST(NanMedian, Table) {
  const struct {
    V x;
    double expected;
  } cases[] = {
      {{}, qnan},
      {{qnan}, qnan},
      {{qnan, qnan, qnan}, qnan},
      {{7}, 7},
      {{qnan, 7, qnan}, 7},
      {{3, qnan, 1, 2}, 2},
      {{4, 1, qnan, 3, 2}, 2.5},
      {{1, 2}, 1.5},
      {{5, 1, 3, 2, 4}, 3},
      {{1, 1, 2, 2}, 1.5},
      {{-inf, 1, inf}, 1},
      {{1, inf}, inf},
      {{-inf, inf}, qnan},  // even count: 0.5 * -inf + 0.5 * inf
      {{-inf, -inf, -inf}, -inf},
  };
  for (const auto& c : cases) EXPECT_TRUE(same(c.expected, nan_median(c.x))) << "got " << nan_median(c.x);
}

TEST(NanMedian, OddCountWithInfiniteNextValueKeepsMiddle) {
  // The upper neighbour of the middle value has weight zero; an infinity there
  // must not turn the result into NaN.
  EXPECT_EQ(2.0, nan_median(V{inf, 2, 1}));
  EXPECT_EQ(inf, nan_median(V{inf, inf, 1}));
  EXPECT_EQ(-5.0, nan_median(V{qnan, inf, -5, -inf, qnan}));
  EXPECT_BITS_EQ(0.0, nan_median(V{-0.0, inf, -1}));  // -0.0 + 0.0
}

TEST(NanMedian, SignedZerosFollowStableOrder) {
  // -0.0 and +0.0 compare equal, so only a stable order fixes which one is the
  // middle value and which its neighbour; the sign of the result shows it.
  EXPECT_BITS_EQ(-0.0, nan_median(V{0.0, -0.0, -0.0}));  // -0.0 + 0.0 * -0.0
  EXPECT_BITS_EQ(0.0, nan_median(V{-0.0, -0.0, 0.0}));   // -0.0 + 0.0 * +0.0
  EXPECT_BITS_EQ(0.0, nan_median(V{-0.0, 0.0, -0.0}));   // +0.0 + 0.0 * -0.0
  EXPECT_BITS_EQ(-0.0, nan_median(V{-0.0, qnan, -0.0}));
}

// Oracle: sort the non-NaN values with a naive insertion sort and take the
// middle value (odd) or the average of the two middle values (even).
double median_oracle(V x) {
  V v;
  for (double e : x)
    if (!std::isnan(e)) v.push_back(e);
  for (std::size_t i = 1; i < v.size(); ++i)
    for (std::size_t j = i; j > 0 && v[j - 1] > v[j]; --j) std::swap(v[j - 1], v[j]);
  if (v.empty()) return qnan;
  const std::size_t m = v.size();
  if (m % 2 == 1) return v[m / 2];
  return 0.5 * v[m / 2 - 1] + 0.5 * v[m / 2];
}

TEST(NanMedian, MatchesNaiveOracleOnRandomInputs) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> len(0, 40), val(-6, 6), nan_pick(0, 4);
  for (int trial = 0; trial < 3000; ++trial) {
    V x(static_cast<std::size_t>(len(rng)));
    for (auto& e : x) e = nan_pick(rng) == 0 ? qnan : val(rng) * 0.25;
    // Signed zeros are covered above; here only the value matters.
    const double expected = median_oracle(x), got = nan_median(x);
    EXPECT_TRUE(std::isnan(expected) ? std::isnan(got) : expected == got) << "trial " << trial;
  }
}

// Oracle with the written weights: a naive stable insertion sort of the
// non-NaN values, then the two middle values weighted by the rounding of m/2.
double weighted_median_oracle(const V& x) {
  V v;
  for (double e : x)
    if (!std::isnan(e)) v.push_back(e);
  for (std::size_t i = 1; i < v.size(); ++i)
    for (std::size_t j = i; j > 0 && v[j - 1] > v[j]; --j) std::swap(v[j - 1], v[j]);
  const std::size_t m = v.size();
  if (m == 0) return qnan;
  if (m == 1) return v[0];
  const double f = static_cast<double>(m) * 0.5;
  const double r = std::round(f);
  const double d = f - r;
  const auto ri = static_cast<std::size_t>(r);
  const double lower = v[ri - 1], upper = v[ri];
  const double w_upper = d + 0.5;
  const double upper_term = (w_upper == 0.0 && std::isinf(upper)) ? 0.0 : w_upper * upper;
  return (0.5 - d) * lower + upper_term;
}

TEST(NanMedian, BitsMatchStableSortOracleWithSignedZerosAndInfinities) {
  // Mostly zeros of both signs, so the middle values are often zeros whose
  // sign only the stable order fixes, with NaNs, infinities and ties around.
  std::mt19937 rng(23);
  std::uniform_int_distribution<int> pick(0, 9);
  const double values[] = {0.0, -0.0, 0.0, -0.0, 1.0, -1.0, inf, -inf, qnan, 0.5};
  for (int trial = 0; trial < 4000; ++trial) {
    const std::size_t n = static_cast<std::size_t>(trial < 3000 ? trial % 60 : 200 + trial % 300);
    V x(n);
    for (auto& e : x) e = values[pick(rng)];
    EXPECT_TRUE(same(weighted_median_oracle(x), nan_median(x))) << "trial " << trial;
  }
}

TEST(Reductions, InputIsNotModified) {
  const V x{3, qnan, 1, 2, -inf};
  V y = x;
  nan_median(y);
  nan_max(y);
  blocked_sum(y);
  for (std::size_t k = 0; k < x.size(); ++k) EXPECT_BITS_EQ(x[k], y[k]);
}

}  // namespace
}  // namespace rig::numeric
