/*
 * Checks the vector helpers on small tables with worked-out results, and the bisection also
 * against a linear scan over many grid sizes. Where a routine fills an array record, the record is
 * copied out through contents and compared as a whole, so a wrong length fails like a wrong value.
 * Expected positions count from 1, while the records are indexed from 0.
 */
#include "numeric/index_tools.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace rig::numeric {
namespace {

using V = std::vector<double>;
using I = std::vector<std::int32_t>;

template <typename T>
std::vector<T> contents(const array::NumArray<T>& a) {
  return {a.vec().begin(), a.vec().end()};
}

TEST(DiffVector, Table) {
  const struct {
    V x, expected;
  } cases[] = {{{}, {}}, {{5}, {}}, {{1, 4, 9}, {3, 5}}, {{2, 2, -1.5}, {0, -3.5}}};
  for (const auto& c : cases) {
    array::DoubleArray y;  // a fresh two-dimensional record
    diff_vector(c.x, y);
    EXPECT_EQ(static_cast<std::int32_t>(c.expected.size()), y.length());
    EXPECT_EQ(c.expected, contents(y));
  }
}

TEST(DiffVector, InPlaceOverItsOwnInput) {
  array::DoubleArray a(1);
  a.resize_length(4);
  const V x{1, 2, 4, 8};
  for (int k = 0; k < 4; ++k) a[k] = x[static_cast<std::size_t>(k)];
  // The input span views the record being shrunk. Slot 0 receives 2 - 1 = 1 before the second
  // difference is formed, which still needs the old 2 from the local copy.
  diff_vector(a.vec(), a);
  EXPECT_EQ((V{1, 2, 4}), contents(a));
}

TEST(FindTrue, Table) {
  const struct {
    std::vector<std::uint8_t> mask;
    I expected;
  } cases[] = {
      {{}, {}}, {{0, 0, 0}, {}}, {{1, 0, 1}, {1, 3}}, {{1, 1, 1, 1}, {1, 2, 3, 4}}, {{0, 7, 0, 255}, {2, 4}},
  };
  for (const auto& c : cases) {
    array::IntArray idx(1);
    idx.resize_length(9);  // stale contents must not leak into the result
    for (int k = 0; k < 9; ++k) idx[k] = -1;
    find_true(c.mask, idx);
    EXPECT_EQ(c.expected, contents(idx));
  }
}

// Grids of one or no points skip the loop and give 1 without reading an element. NaN fails each >=
// test, so only the upper end moves. {0, 1, 2} starts with both ends odd: 1 + 0 is raised to
// midpoint 2.
TEST(BinSearch, Table) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const V g{0, 1, 2, 3};
  const struct {
    V grid;
    double v;
    std::int32_t expected;
  } cases[] = {
      {g, -5, 1},  {g, 0, 1},   {g, 0.5, 1}, {g, 1.0, 2}, {g, 1.5, 2}, {g, 2.0, 3},
      {g, 3.0, 3}, {g, 10, 3},  {g, nan, 1}, {{7}, 9, 1}, {{}, 9, 1},  {{0, 1}, 5, 1},
      {{0, 1, 2}, 1.0, 2},      {{0, 1, 2}, 2.0, 2},      {{0, 1, 2}, -1, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(c.expected, bin_search(c.grid, c.v)) << "v=" << c.v << " n=" << c.grid.size();
}

TEST(BinSearch, AgreesWithLinearScanOnEveryBracket) {
  // Oracle: the last i (1-based, at most n-1) with grid(i) <= v.
  for (int n = 2; n <= 70; ++n) {
    V grid(static_cast<std::size_t>(n));
    // Grid values and the 0.25 query steps are exact in binary, so queries hit grid points exactly
    // as well as falling between and beyond them.
    for (int k = 0; k < n; ++k) grid[static_cast<std::size_t>(k)] = k * 1.5 - 7.0;
    for (double v = -9.0; v <= n * 1.5 - 4.0; v += 0.25) {
      std::int32_t expected = 1;
      for (int i = 1; i <= n - 1; ++i)
        if (grid[static_cast<std::size_t>(i) - 1] <= v) expected = i;
      EXPECT_EQ(expected, bin_search(grid, v)) << "n=" << n << " v=" << v;
    }
  }
}

TEST(DeleteIndices, Table) {
  const struct {
    V x;
    I positions;
    V expected;
  } cases[] = {
      {{10, 20, 30, 40}, {4, 2, 4}, {10, 30}},
      {{10, 20, 30, 40}, {}, {10, 20, 30, 40}},
      {{10, 20, 30}, {1, 2, 3}, {}},
      {{10, 20, 30}, {1}, {20, 30}},
      {{}, {}, {}},
      {{10, 20, 30}, {0, 4, -1, 2}, {10, 30}},  // positions naming no element are skipped
  };
  for (const auto& c : cases) {
    array::DoubleArray x(1);
    x.resize_length(static_cast<std::int32_t>(c.x.size()));
    for (std::size_t k = 0; k < c.x.size(); ++k) x[static_cast<std::ptrdiff_t>(k)] = c.x[k];
    delete_indices(x, c.positions);
    EXPECT_EQ(c.expected, contents(x));
  }
}

}  // namespace
}  // namespace rig::numeric
