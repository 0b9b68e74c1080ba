// The block-analyser program's analysis: one row per half-cycle of every
// block (13 columns of peak, work and curve quantities) and a separating row
// of zeros, ordered by setting, largest first.
#pragma once

#include <span>

#include "analysis/block_quantities.h"
#include "array/num_array.h"

namespace rig::blocktable {

inline constexpr int table_columns = 13;

// Value k is ln|v(k) + c| - ln|v(k-1) + c|, with ln|c| in place of the
// predecessor of the first value.
void log_increment(std::span<const double> v, double c, array::DoubleArray& out);

// The unordered table: rows 1 .. m the first halves, row m + 1 zeros, rows
// m + 2 .. 2m + 1 the second halves (column 2 negated there).
void build_block_table(const analysis::BlockQuantities& q, std::span<const double> curve_at_setting_1,
                       std::span<const double> curve_at_setting_2, array::DoubleArray& table);

// Reorders the rows by column 2, descending, NaN first, ties in table order.
void order_rows_by_setting(array::DoubleArray& table);

// The peak curve read off at the block settings, the table and its ordering,
// for given per-block quantities.
void block_table_from_quantities(const analysis::BlockQuantities& q, array::DoubleArray& result);

// Everything after stage A, for a given cycle-profile table.
void analyse_block_table(const array::DoubleArray& h, double stroke, double processed_count,
                         array::DoubleArray& result);

// Entry of the block-analyser program.
void analyse_matrix(const array::DoubleArray& input, array::DoubleArray& result);

}  // namespace rig::blocktable
