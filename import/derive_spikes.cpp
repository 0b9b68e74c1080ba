#include "import/derive_spikes.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "import/derive_blocks.h"
#include "import/derive_stats.h"

namespace rig::import {
namespace {

// How far past the local, noise and resolution scales a spike must reach.
constexpr double spike_factor = 10.0;
// Rows judged at once by the quick test that almost every row fails.
constexpr std::size_t quick_rows = 64;

// Second difference at row j, NaN at the ends or next to a missing sample.
double second_difference(std::span<const double> x, std::ptrdiff_t j) {
  const auto n = static_cast<std::ptrdiff_t>(x.size());
  if (j < 1 || j + 1 >= n) return std::numeric_limits<double>::quiet_NaN();
  const auto u = static_cast<std::size_t>(j);
  return x[u - 1] - 2.0 * x[u] + x[u + 1];
}

// The noise: the median size of the second differences, from at most
// about 65536 of them spread over the piece; 0 when none is known.
double noise(std::span<const double> x) {
  std::vector<double> curvature;
  const std::size_t stride = x.size() / 65536 + 1;
  curvature.reserve((x.size() - 2) / stride + 1);
  for (std::size_t j = 1; j + 1 < x.size(); j += stride) {
    curvature.push_back(std::fabs(second_difference(x, static_cast<std::ptrdiff_t>(j))));
  }
  const double median = known_quantile_in_place(curvature, 0.5);
  return std::isnan(median) ? 0.0 : median;
}

// The smallest step between two different known consecutive samples of
// rows [first - 1, end), infinity when there is none. Four minima side by
// side, as the order does not matter to a minimum.
double smallest_step(std::span<const double> x, std::size_t first, std::size_t end) {
  constexpr double none = std::numeric_limits<double>::infinity();
  double best[4] = {none, none, none, none};
  const auto take = [&](std::size_t i, double& b) {
    const double d = std::fabs(x[i] - x[i - 1]);
    const double step = d > 0.0 ? d : none;  // NaN too
    b = step < b ? step : b;
  };
  std::size_t i = first;
  for (; i + 4 <= end; i += 4) {
    for (std::size_t k = 0; k < 4; ++k) take(i + k, best[k]);
  }
  for (; i < end; ++i) take(i, best[0]);
  return std::min(std::min(best[0], best[1]), std::min(best[2], best[3]));
}

// The rows of [rows.first, rows.end) that are spikes by every scale but the
// resolution, with their deviation. A spike's deviation exceeds ten times
// the largest of the local, noise and resolution scales exactly when it
// exceeds ten times each of them (the product rounds monotonically), so the
// scales are checked one by one: the noise first, by a quick test of every
// row that almost all fail, then the local scale of the few rows left; the
// resolution (of the whole piece) is only needed once a row got this far.
struct Candidate {
  std::size_t row;
  double deviation;
};

std::vector<Candidate> judge_block(std::span<const double> x, Piece rows, double noise_floor) {
  std::vector<Candidate> found;
  const double noise_limit = spike_factor * noise_floor;
  // A missing sample among rows i-2 .. i+2 makes a product or a difference
  // below NaN, and every test false.
  const std::size_t first = std::max<std::size_t>(rows.first, 2);
  const std::size_t end = std::min(rows.end, x.size() - 2);
  double flags[quick_rows];
  for (std::size_t from = first; from < end; from += quick_rows) {
    const std::size_t count = std::min(end - from, quick_rows);
    const double* y = x.data() + (from - 2);  // y[k + 2] is row from + k
    // Flags as 0 and 1 in doubles, so the loop runs on vector registers.
#pragma omp simd
    for (std::size_t k = 0; k < count; ++k) {
      const double from_left = 2.0 * y[k + 1] - y[k];
      const double from_right = 2.0 * y[k + 3] - y[k + 4];
      const double off_left = y[k + 2] - from_left;
      const double off_right = y[k + 2] - from_right;
      const double left = std::fabs(off_left);
      const double right = std::fabs(off_right);
      const double deviation = right < left ? right : left;
      const double opposite = off_left * off_right > 0.0 ? 1.0 : 0.0;
      const double agreeing = std::fabs(from_left - from_right) < 0.5 * deviation ? opposite : 0.0;
      flags[k] = deviation > noise_limit ? agreeing : 0.0;
    }
    double any = 0.0;
    for (std::size_t k = 0; k < count; ++k) any += flags[k];
    if (any == 0.0) continue;
    for (std::size_t i = from; i < from + count; ++i) {
      const double from_left = 2.0 * x[i - 1] - x[i - 2];
      const double from_right = 2.0 * x[i + 1] - x[i + 2];
      const double off_left = x[i] - from_left;
      const double off_right = x[i] - from_right;
      if (!(off_left * off_right > 0.0)) continue;
      const double deviation = std::min(std::fabs(off_left), std::fabs(off_right));
      if (!(std::fabs(from_left - from_right) < 0.5 * deviation)) continue;
      double local = noise_floor;
      for (const std::ptrdiff_t k : {-3, -2, 2, 3}) {
        const double c = std::fabs(second_difference(x, static_cast<std::ptrdiff_t>(i) + k));
        if (c > local) local = c;  // NaN (past the ends, or a missing sample) is false
      }
      if (deviation > spike_factor * local) found.push_back({i, deviation});
    }
  }
  return found;
}

}  // namespace

std::vector<std::size_t> mark_spikes(std::span<const std::span<double>> pieces) {
  // The noise of each piece, then every block of every piece, all on the
  // thread team; the decisions are made on the samples as given.
  std::vector<double> floors(pieces.size(), 0.0);
  for_each_item(pieces.size(), [&](std::size_t p) {
    if (pieces[p].size() >= 5) floors[p] = noise(pieces[p]);
  });
  struct Item {
    std::size_t piece;
    Piece rows;
  };
  std::vector<Item> items;
  for (std::size_t p = 0; p < pieces.size(); ++p) {
    if (pieces[p].size() < 5) continue;
    for (const Piece& rows : row_blocks(0, pieces[p].size())) items.push_back({p, rows});
  }
  std::vector<std::vector<Candidate>> found(items.size());
  for_each_item(items.size(), [&](std::size_t k) {
    found[k] = judge_block(pieces[items[k].piece], items[k].rows, floors[items[k].piece]);
  });
  // The resolution of the pieces with candidates left.
  std::vector<double> resolution(items.size(), std::numeric_limits<double>::infinity());
  std::vector<char> wanted(pieces.size(), 0);
  for (std::size_t k = 0; k < items.size(); ++k) wanted[items[k].piece] |= static_cast<char>(!found[k].empty());
  for_each_item(items.size(), [&](std::size_t k) {
    if (wanted[items[k].piece] == 0) return;
    resolution[k] = smallest_step(pieces[items[k].piece], std::max<std::size_t>(items[k].rows.first, 1), items[k].rows.end);
  });

  std::vector<std::size_t> counts(pieces.size(), 0);
  for (std::size_t k = 0; k < items.size();) {
    const std::size_t p = items[k].piece;
    std::size_t end = k;
    double best = std::numeric_limits<double>::infinity();
    for (; end < items.size() && items[end].piece == p; ++end) best = std::min(best, resolution[end]);
    const double resolution_limit = spike_factor * (std::isinf(best) ? 0.0 : best);
    for (; k < end; ++k) {
      for (const Candidate& c : found[k]) {
        if (!(c.deviation > resolution_limit)) continue;
        pieces[p][c.row] = std::numeric_limits<double>::quiet_NaN();
        ++counts[p];
      }
    }
  }
  return counts;
}

std::size_t mark_spikes(std::span<double> samples) {
  const std::span<double> pieces[] = {samples};
  return mark_spikes(pieces).front();
}

}  // namespace rig::import
