#include "numeric/index_tools.h"

#include <cstddef>
#include <vector>


namespace rig::numeric {

void diff_vector(std::span<const double> x, array::DoubleArray& y) {
  const auto n = static_cast<std::int32_t>(x.size());
  if (n <= 1) {
    y.resize_length(0);
    return;
  }
  // The earlier element is carried in a local, so the differences can also be
  // written over x itself (x viewing y's storage: shrinking never reallocates).
  y.resize_length(n - 1);
  const std::span<double> out = y.vec();
  double prev = x[0];
  for (std::int32_t k = 0; k < n - 1; ++k) {
    const double next = x[static_cast<std::size_t>(k) + 1];
    out[static_cast<std::size_t>(k)] = next - prev;
    prev = next;
  }
}

void find_true(std::span<const std::uint8_t> mask, array::IntArray& idx) {
  const auto n = static_cast<std::int32_t>(mask.size());
  idx.resize_length(n);
  const std::span<std::int32_t> out = idx.vec();
  std::int32_t found = 0;
  for (std::int32_t j = 0; j < n && found < n; ++j) {
    if (mask[static_cast<std::size_t>(j)] != 0) out[static_cast<std::size_t>(found++)] = j + 1;
  }
  idx.resize_length(found);
}

std::int32_t bin_search(std::span<const double> grid, double v) {
  // 1-based bisection; the midpoint is formed from halves so that low + high
  // cannot overflow int32.
  std::int32_t low = 1;
  std::int32_t high = static_cast<std::int32_t>(grid.size());
  std::int32_t bound = 2;
  while (high > bound) {
    std::int32_t mid = (high >> 1) + (low >> 1);
    if ((low & 1) == 1 && (high & 1) == 1) ++mid;
    if (v >= grid[static_cast<std::size_t>(mid) - 1]) {
      low = mid;
      bound = mid + 1;
    } else {
      high = mid;
    }
  }
  return low;
}

void delete_indices(array::DoubleArray& x, std::span<const std::int32_t> positions) {
  const std::int32_t n = x.length();
  if (n <= 0) return;
  std::vector<std::uint8_t> mask(static_cast<std::size_t>(n), 0);
  // Positions outside 1..n name no element; they are skipped rather than
  // written past the mask.
  for (std::int32_t p : positions) {
    if (p >= 1 && p <= n) mask[static_cast<std::size_t>(p) - 1] = 1;
  }
  std::int32_t kept = 0;
  for (std::int32_t k = 0; k < n; ++k) {
    if (mask[static_cast<std::size_t>(k)] == 0) x[kept++] = x[k];
  }
  x.resize_length(kept);
}

}  // namespace rig::numeric
