#include "numeric/sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <numeric>
#include <random>
#include <vector>

#include "numeric/test_bits.h"

namespace rig::numeric {
namespace {

using testing::bits;
using testing::inf;
using testing::qnan;
using V = std::vector<double>;
using I = std::vector<std::int32_t>;

enum class Dir { ascend, descend };

// Oracle: order the 1-based positions by (NaN class, value, input position)
// with a plain comparison sort. The position tie-break makes it the stable
// order; NaN entries go last ascending and first descending, in input order.
I oracle(const V& x, Dir dir) {
  I p(x.size());
  std::iota(p.begin(), p.end(), 1);
  std::sort(p.begin(), p.end(), [&](std::int32_t a, std::int32_t b) {
    const double va = x[static_cast<std::size_t>(a) - 1], vb = x[static_cast<std::size_t>(b) - 1];
    const bool na = std::isnan(va), nb = std::isnan(vb);
    if (na != nb) return dir == Dir::ascend ? nb : na;
    if (!na && va != vb) return dir == Dir::ascend ? va < vb : va > vb;
    return a < b;
  });
  return p;
}

struct Result {
  V x;
  I idx;
};

Result run(V x, Dir dir) {
  array::IntArray idx;  // a fresh two-dimensional record
  if (dir == Dir::ascend) sort_ascend_idx(x, idx);
  else sort_descend_idx(x, idx);
  return {std::move(x), {idx.vec().begin(), idx.vec().end()}};
}

// The permutation must equal the stable order, and every sorted value must be
// the bit-exact input value at that position (NaN payloads and zero signs too).
void check_sort(const V& input, const char* what) {
  for (Dir dir : {Dir::ascend, Dir::descend}) {
    const Result r = run(input, dir);
    const I expected = oracle(input, dir);
    ASSERT_EQ(expected, r.idx) << what << " n=" << input.size() << (dir == Dir::ascend ? " ascend" : " descend");
    ASSERT_EQ(input.size(), r.x.size());
    for (std::size_t k = 0; k < input.size(); ++k) {
      ASSERT_EQ(bits(input[static_cast<std::size_t>(r.idx[k]) - 1]), bits(r.x[k])) << what << " k=" << k;
    }
  }
}

// NaNs with distinct bit patterns, so their order shows in the values as well.
double nan_with_payload(std::uint64_t tag) { return std::bit_cast<double>(0x7FF8000000000000ULL | (tag & 0xFFFFF)); }

// Inputs of one length: heavy ties with signed zeros and infinities, the same
// with NaN mixed in, and distinct random values.
std::vector<V> inputs_of_length(std::size_t n, std::mt19937_64& rng) {
  const double pool[] = {-inf, -2.0, -1.0, -0.0, 0.0, 1.0, 2.0, inf};
  std::uniform_int_distribution<int> pick(0, 7), nan_pick(0, 4);
  std::normal_distribution<double> normal(0.0, 1e3);
  V ties(n), with_nan(n), random(n);
  for (std::size_t k = 0; k < n; ++k) {
    ties[k] = pool[pick(rng)];
    with_nan[k] = nan_pick(rng) == 0 ? nan_with_payload(k) : pool[pick(rng)];
    random[k] = normal(rng);
  }
  return {ties, with_nan, random};
}

TEST(SortIdx, Examples) {
  const Result a = run({3, qnan, 1, 3}, Dir::ascend);
  EXPECT_EQ((I{3, 1, 4, 2}), a.idx);
  EXPECT_EQ((V{1, 3, 3}), V(a.x.begin(), a.x.begin() + 3));
  EXPECT_TRUE(std::isnan(a.x[3]));
  const Result d = run({3, qnan, 1, 3}, Dir::descend);
  EXPECT_EQ((I{2, 1, 4, 3}), d.idx);
  EXPECT_TRUE(std::isnan(d.x[0]));
  EXPECT_EQ((V{3, 3, 1}), V(d.x.begin() + 1, d.x.end()));

  for (Dir dir : {Dir::ascend, Dir::descend}) {
    const Result empty = run({}, dir);
    EXPECT_TRUE(empty.x.empty());
    EXPECT_TRUE(empty.idx.empty());
    const Result one = run({qnan}, dir);
    EXPECT_EQ((I{1}), one.idx);
    EXPECT_TRUE(std::isnan(one.x[0]));
  }
}

TEST(SortIdx, AllNaNKeepsInputOrder) {
  for (std::size_t n : {1u, 2u, 3u, 4u, 5u, 255u, 256u, 257u, 600u}) {
    V x(n);
    for (std::size_t k = 0; k < n; ++k) x[k] = nan_with_payload(k + 1);
    check_sort(x, "all NaN");
  }
}

TEST(SortIdx, EqualsStableSortAtEveryLengthUpTo1100) {
  std::mt19937_64 rng(1);
  for (std::size_t n = 0; n <= 1100; ++n) {
    for (const V& x : inputs_of_length(n, rng)) check_sort(x, "mixed");
  }
}

TEST(SortIdx, EqualsStableSortAtLargeLengths) {
  std::mt19937_64 rng(2);
  for (std::size_t n : {4096u, 5000u, 65536u, 70000u}) {
    for (const V& x : inputs_of_length(n, rng)) check_sort(x, "large");
  }
}

TEST(SortIdx, FewerThanABlockOfNumbersAmongManyNaN) {
  // n >= 256 but fewer than 256 numbers: the blocked phase is skipped.
  std::mt19937_64 rng(4);
  std::uniform_int_distribution<int> val(-5, 5);
  for (auto [n, nans] : {std::pair{300u, 60u}, std::pair{300u, 44u}, std::pair{512u, 257u}, std::pair{700u, 699u}}) {
    V x(n);
    for (auto& e : x) e = val(rng);
    std::vector<std::size_t> pos(n);
    std::iota(pos.begin(), pos.end(), 0u);
    std::shuffle(pos.begin(), pos.end(), rng);
    for (std::size_t k = 0; k < nans; ++k) x[pos[k]] = nan_with_payload(k);
    check_sort(x, "many NaN");
  }
}

TEST(SortIdx, PresortedAndReversedInputs) {
  for (std::size_t n : {7u, 256u, 1000u, 3001u}) {
    V up(n);
    for (std::size_t k = 0; k < n; ++k) up[k] = static_cast<double>(k / 3);
    V down(up.rbegin(), up.rend());
    check_sort(up, "ascending input");
    check_sort(down, "descending input");
    // Nearly in order: one NaN, or one swapped pair, at the very end.
    V nan_last = up;
    nan_last.back() = nan_with_payload(9);
    check_sort(nan_last, "ascending input, NaN last");
    V swapped_last = up;
    swapped_last.push_back(-1.0);
    check_sort(swapped_last, "ascending input, smaller value last");
  }
  // Two runs in order, merged with ties between them (the first run's
  // entries come first), and the same with a third run or a NaN added.
  for (std::size_t n : {2u, 5u, 300u, 4000u}) {
    V two;
    for (std::size_t k = 0; k < n; ++k) two.push_back(static_cast<double>(k % 7));
    for (std::size_t k = 0; k < n; ++k) two.push_back(static_cast<double>(k % 5) - 1.0);
    std::sort(two.begin(), two.begin() + static_cast<std::ptrdiff_t>(n));
    std::sort(two.begin() + static_cast<std::ptrdiff_t>(n), two.end());
    check_sort(two, "two ascending runs");
    V reversed_two(two.rbegin(), two.rend());
    check_sort(reversed_two, "two descending runs");
    V three = two;
    three.push_back(-5.0);
    check_sort(three, "three runs");
    V two_nan = two;
    two_nan[n / 2] = nan_with_payload(3);
    check_sort(two_nan, "two runs with NaN");
  }
  // A revolution's phases: the sample before the wrap, then one rising run.
  check_sort({359.5, 0.25, 1.0, 180.0, 359.0, 359.5}, "revolution");
  // Zeros of both signs compare equal: in order either way round, so their
  // input order must survive (it shows in the sorted values' signs).
  check_sort({-1.0, -0.0, 0.0, -0.0, 0.0, 2.0}, "signed zeros in order");
  check_sort({2.0, 0.0, -0.0, 0.0, -1.0}, "signed zeros in reverse order");
}

// Sorted runs of 2^level elements (the last one shorter) merged into one run,
// including odd run counts at every level.
TEST(MergeRunPairs, MergesRunsOfAnyLevel) {
  std::mt19937_64 rng(9);
  std::uniform_int_distribution<int> val(-4, 4);
  for (std::int32_t level = 0; level <= 4; ++level) {
    for (std::int32_t len = 0; len <= 150; ++len) {
      const std::int32_t offset = 3;
      V x(static_cast<std::size_t>(offset + len + 2), 100.0);
      for (std::int32_t k = 0; k < len; ++k) x[static_cast<std::size_t>(offset + k)] = val(rng);
      const V input(x.begin() + offset, x.begin() + offset + len);
      for (Dir dir : {Dir::ascend, Dir::descend}) {
        V xv = x;
        I iv(xv.size(), 0);
        for (std::int32_t k = 0; k < len; ++k) iv[static_cast<std::size_t>(offset + k)] = k + 1;
        // Sort each run on its own with the oracle first.
        const std::int32_t run_len = std::int32_t{1} << level;
        for (std::int32_t s = 0; s < len; s += run_len) {
          const std::int32_t e = std::min(len, s + run_len);
          const V part(input.begin() + s, input.begin() + e);
          const I order = oracle(part, dir);
          for (std::int32_t k = 0; k < e - s; ++k) {
            iv[static_cast<std::size_t>(offset + s + k)] = s + order[static_cast<std::size_t>(k)];
            xv[static_cast<std::size_t>(offset + s + k)] = part[static_cast<std::size_t>(order[static_cast<std::size_t>(k)]) - 1];
          }
        }
        I iwork(static_cast<std::size_t>(len));
        V xwork(static_cast<std::size_t>(len));
        if (dir == Dir::ascend) merge_run_pairs_ascend(iv, xv, offset, len, level, iwork, xwork);
        else merge_run_pairs_descend(iv, xv, offset, len, level, iwork, xwork);
        const I expected = oracle(input, dir);
        ASSERT_EQ(expected, I(iv.begin() + offset, iv.begin() + offset + len)) << "level " << level << " len " << len;
        EXPECT_EQ(100.0, xv[static_cast<std::size_t>(offset - 1)]);  // neighbours untouched
        EXPECT_EQ(100.0, xv[static_cast<std::size_t>(offset + len)]);
      }
    }
  }
}

}  // namespace
}  // namespace rig::numeric
