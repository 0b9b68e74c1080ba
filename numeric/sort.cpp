#include "numeric/sort.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>
#include <vector>

#include "driver/runtime.h"

namespace rig::numeric {

using runtime::is_nan;

namespace {

using Index = std::int32_t;

constexpr Index block_len = 256;

// "a may stay before b" for the two orders. Ties answer true, which is what
// keeps every step stable. NaN never reaches these comparisons: it is split
// off before any ordering takes place.
struct Ascending {
  static bool keep(double a, double b) { return a <= b; }
};
struct Descending {
  static bool keep(double a, double b) { return a >= b; }
};

std::size_t at(Index i) { return static_cast<std::size_t>(i); }

// Merges the adjacent runs [offset, offset+np) and [offset+np, offset+np+nq)
// through the scratch vectors; ties take the left run.
template <typename Order>
void merge_runs(std::span<Index> iv, std::span<double> xv, Index offset, Index np, Index nq,
                std::span<Index> iwork, std::span<double> xwork) {
  if (np == 0 || nq == 0) return;
  const Index t = np + nq;
  for (Index k = 0; k < t; ++k) {
    iwork[at(k)] = iv[at(offset + k)];
    xwork[at(k)] = xv[at(offset + k)];
  }
  Index p = 0;
  Index q = np;
  Index out = offset;
  for (;;) {
    if (Order::keep(xwork[at(p)], xwork[at(q)])) {
      iv[at(out)] = iwork[at(p)];
      xv[at(out)] = xwork[at(p)];
      if (p + 1 < np) {
        ++p;
      } else {
        return;  // the rest of the right run already sits in its place
      }
    } else {
      iv[at(out)] = iwork[at(q)];
      xv[at(out)] = xwork[at(q)];
      if (q + 1 < t) {
        ++q;
      } else {
        for (; p < np; ++p) {
          ++out;
          iv[at(out)] = iwork[at(p)];
          xv[at(out)] = xwork[at(p)];
        }
        return;
      }
    }
    ++out;
  }
}

// Merges a segment of sorted runs of 2^level elements (the last may be
// shorter) into one run, bottom-up.
template <typename Order>
void merge_run_pairs(std::span<Index> iv, std::span<double> xv, Index offset, Index len, Index level,
                     std::span<Index> iwork, std::span<double> xwork) {
  Index run = Index{1} << level;
  Index pairs = len >> level;
  while (pairs > 1) {
    if ((pairs & 1) != 0) {
      --pairs;
      // An odd run out: fold the trailing partial run into it now, so the
      // next level again sees whole runs plus one shorter tail.
      const Index rest = len - run * pairs;
      if (rest > run) merge_runs<Order>(iv, xv, offset + run * pairs, run, rest - run, iwork, xwork);
    }
    pairs >>= 1;
    for (Index j = 0; j < pairs; ++j) merge_runs<Order>(iv, xv, offset + 2 * run * j, run, run, iwork, xwork);
    run *= 2;
  }
  if (len > run) merge_runs<Order>(iv, xv, offset, run, len - run, iwork, xwork);
}

struct Entry {
  double value;
  Index index;
};

// Orders four entries by a branching network of at most five comparisons;
// of two equal values the one appended first comes first.
template <typename Order>
std::array<Entry, 4> order_four(const std::array<Entry, 4>& g) {
  const auto keep = [](const Entry& a, const Entry& b) { return Order::keep(a.value, b.value); };
  const bool a_first = keep(g[0], g[1]);
  const Entry& i1 = a_first ? g[0] : g[1];
  const Entry& i2 = a_first ? g[1] : g[0];
  const bool c_first = keep(g[2], g[3]);
  const Entry& i3 = c_first ? g[2] : g[3];
  const Entry& i4 = c_first ? g[3] : g[2];
  if (keep(i1, i3)) {
    if (keep(i2, i3)) return {i1, i2, i3, i4};
    if (keep(i2, i4)) return {i1, i3, i2, i4};
    return {i1, i3, i4, i2};
  }
  if (keep(i1, i4)) {
    if (keep(i2, i4)) return {i3, i1, i2, i4};
    return {i3, i1, i4, i2};
  }
  return {i3, i4, i1, i2};
}

// Stable order of the one to three entries left over after the groups of four.
template <typename Order>
void order_tail(std::array<Entry, 4>& g, int count) {
  const auto keep = [](const Entry& a, const Entry& b) { return Order::keep(a.value, b.value); };
  if (count == 2) {
    if (!keep(g[0], g[1])) std::swap(g[0], g[1]);
  } else if (count == 3) {
    const Entry a = g[0], b = g[1], c = g[2];
    if (keep(a, b)) {
      if (keep(b, c)) {
        g = {a, b, c, g[3]};
      } else if (keep(a, c)) {
        g = {a, c, b, g[3]};
      } else {
        g = {c, a, b, g[3]};
      }
    } else if (keep(a, c)) {
      g = {b, a, c, g[3]};
    } else if (keep(b, c)) {
      g = {b, c, a, g[3]};
    } else {
      g = {c, b, a, g[3]};
    }
  }
}

// Sorts every whole block of 256 positions from runs of four up to one run,
// staying inside a fixed scratch of 256 values and indices (owned by this
// call frame, so the sort is reentrant).
template <typename Order>
void sort_blocks(std::span<Index> w, std::span<double> v, Index m) {
  std::array<double, block_len> xs{};
  std::array<Index, block_len> is{};
  const Index nb = m / block_len;
  for (Index b = 0; b < nb; ++b) {
    const Index start = block_len * b;
    for (Index len = 4; len < block_len; len *= 2) {
      for (Index p = start; p < start + block_len; p += 2 * len) {
        merge_runs<Order>(w, v, p, len, len, is, xs);
      }
    }
  }
}

// Sorts x in place when it holds no NaN and forms at most two runs that are
// already in order, writing the permutation; false (nothing touched) for any
// other input. A stable sort of such input is the identity or one stable
// merge of the two runs, so this is the general sort's result exactly. The
// phases of one crank revolution arrive in this form: the boundary sample
// before the wrap, then one rising run.
template <typename Order>
bool sort_two_runs(std::span<double> x, array::IntArray& idx) {
  const std::size_t n = x.size();
  std::size_t split = n;  // start of the second run
  for (std::size_t k = 0; k < n; ++k) {
    if (is_nan(x[k])) return false;
    if (k > 0 && !Order::keep(x[k - 1], x[k])) {
      if (split != n) return false;
      split = k;
    }
  }
  idx.resize_length(static_cast<Index>(n));
  const std::span<Index> out = idx.vec();
  if (split == n) {
    for (std::size_t k = 0; k < n; ++k) out[k] = static_cast<Index>(k + 1);
    return true;
  }
  // Only the first run needs a copy: the merge writes position k only after
  // it has read every second-run entry before it (k <= b throughout).
  const std::vector<double> first(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(split));
  std::size_t a = 0;
  std::size_t b = split;
  for (std::size_t k = 0; k < n; ++k) {
    // Ties take the first run, which keeps the merge stable.
    if (b == n || (a < split && Order::keep(first[a], x[b]))) {
      x[k] = first[a];
      out[k] = static_cast<Index>(a + 1);
      ++a;
    } else {
      x[k] = x[b];
      out[k] = static_cast<Index>(b + 1);
      ++b;
    }
  }
  return true;
}

template <typename Order, bool nan_first>
void sort_idx(std::span<double> x, array::IntArray& idx) {
  const auto n = static_cast<Index>(x.size());
  if (sort_two_runs<Order>(x, idx)) return;
  std::vector<double> v(x.begin(), x.end());
  std::vector<Index> w(at(n), 0);
  idx.resize_length(n);
  const std::span<Index> out_idx = idx.vec();
  if (n > 0) {
    std::vector<Index> iwork(at(n), 0);
    std::vector<double> xwork(at(n), 0.0);

    // One pass: NaN entries are stacked from the back (in reverse order of
    // appearance) while the others are gathered in fours, ordered and written
    // behind the read position, which only ever trails it.
    std::array<Entry, 4> group{};
    int filled = 0;
    Index z = 0;
    for (Index k = 1; k <= n; ++k) {
      const double e = v[at(k - 1)];
      if (is_nan(e)) {
        w[at(n - z - 1)] = k;
        xwork[at(n - z - 1)] = e;
        ++z;
      } else {
        group[static_cast<std::size_t>(filled++)] = {e, k};
        if (filled == 4) {
          const std::array<Entry, 4> sorted = order_four<Order>(group);
          const Index first = k - z - 4;  // 0-based start of the four slots
          for (Index j = 0; j < 4; ++j) {
            v[at(first + j)] = sorted[at(j)].value;
            w[at(first + j)] = sorted[at(j)].index;
          }
          filled = 0;
        }
      }
    }
    const Index m = n - z;
    if (filled > 0) {
      order_tail<Order>(group, filled);
      for (int j = 0; j < filled; ++j) {
        v[at(m - filled + j)] = group[static_cast<std::size_t>(j)].value;
        w[at(m - filled + j)] = group[static_cast<std::size_t>(j)].index;
      }
    }

    // Restore the NaN entries' order of appearance (they were stacked from the
    // back), taking the values from where they were parked.
    for (Index j = 0; j < z / 2; ++j) {
      std::swap(w[at(m + j)], w[at(n - 1 - j)]);
      v[at(m + j)] = xwork[at(n - 1 - j)];
      v[at(n - 1 - j)] = xwork[at(m + j)];
    }
    if (z % 2 == 1) v[at(m + z / 2)] = xwork[at(m + z / 2)];

    if (m > 1) {
      Index level = 2;  // runs of four
      if (n >= block_len && m >= block_len) {
        sort_blocks<Order>(w, v, m);
        const Index nb = m / block_len;
        const Index tail = m - block_len * nb;
        if (tail > 0) merge_run_pairs<Order>(w, v, block_len * nb, tail, 2, iwork, xwork);
        level = 8;  // runs of 256
      }
      merge_run_pairs<Order>(w, v, 0, m, level, iwork, xwork);
    }

    if constexpr (nan_first) {
      if (z > 0 && m > 0) {
        for (Index j = 0; j < z; ++j) {
          xwork[at(j)] = v[at(m + j)];
          iwork[at(j)] = w[at(m + j)];
        }
        for (Index k = m - 1; k >= 0; --k) {
          v[at(k + z)] = v[at(k)];
          w[at(k + z)] = w[at(k)];
        }
        for (Index j = 0; j < z; ++j) {
          v[at(j)] = xwork[at(j)];
          w[at(j)] = iwork[at(j)];
        }
      }
    }
  }
  std::copy(v.begin(), v.end(), x.begin());
  std::copy(w.begin(), w.end(), out_idx.begin());
}

}  // namespace

void sort_ascend_idx(std::span<double> x, array::IntArray& idx) { sort_idx<Ascending, false>(x, idx); }

void sort_descend_idx(std::span<double> x, array::IntArray& idx) { sort_idx<Descending, true>(x, idx); }

void merge_runs_ascend(std::span<std::int32_t> iv, std::span<double> xv, std::int32_t offset, std::int32_t np,
                       std::int32_t nq, std::span<std::int32_t> iwork, std::span<double> xwork) {
  merge_runs<Ascending>(iv, xv, offset, np, nq, iwork, xwork);
}

void merge_runs_descend(std::span<std::int32_t> iv, std::span<double> xv, std::int32_t offset, std::int32_t np,
                        std::int32_t nq, std::span<std::int32_t> iwork, std::span<double> xwork) {
  merge_runs<Descending>(iv, xv, offset, np, nq, iwork, xwork);
}

void merge_run_pairs_ascend(std::span<std::int32_t> iv, std::span<double> xv, std::int32_t offset, std::int32_t len,
                            std::int32_t level, std::span<std::int32_t> iwork, std::span<double> xwork) {
  merge_run_pairs<Ascending>(iv, xv, offset, len, level, iwork, xwork);
}

void merge_run_pairs_descend(std::span<std::int32_t> iv, std::span<double> xv, std::int32_t offset,
                             std::int32_t len, std::int32_t level, std::span<std::int32_t> iwork,
                             std::span<double> xwork) {
  merge_run_pairs<Descending>(iv, xv, offset, len, level, iwork, xwork);
}

}  // namespace rig::numeric
