// Index utilities. Positions handed between routines are 1-based int32.
#pragma once

#include <cstdint>
#include <span>

#include "array/num_array.h"

namespace rig::numeric {

// y[k] = x[k+1] - x[k]; y gets length n - 1 (0 when n <= 1) by the resize protocol.
void diff_vector(std::span<const double> x, array::DoubleArray& y);

// 1-based positions of the true (non-zero) entries of mask, ascending.
void find_true(std::span<const std::uint8_t> mask, array::IntArray& idx);

// Position i (1-based) in 1 .. max(1, n-1) with grid(i) <= v < grid(i+1) on an
// ascending grid; v below grid(1) or NaN gives 1, v at or above grid(n) gives n-1.
std::int32_t bin_search(std::span<const double> grid, double v);

// Removes the entries at the listed 1-based positions (duplicates count once),
// keeping the order of the others; x's first extent shrinks accordingly.
void delete_indices(array::DoubleArray& x, std::span<const std::int32_t> positions);

}  // namespace rig::numeric
