// The block-analyser program's analysis: one row per half-cycle of every
// block (13 columns of peak, work and curve quantities) and a separating row
// of zeros, ordered by setting, largest first.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "analysis/block_quantities.h"
#include "array/num_array.h"
#include "driver/matrix_reader.h"

namespace rig::blocktable {

inline constexpr int table_columns = 13;

// The velocity exponent of one half of every block: (ln|p(j) + 0.1| -
// ln|p(i) + 0.1|) / (ln|v(j) + 0.001| - ln|v(i) + 0.001|) for the peak
// profiles p and peak velocities v, where i is the last earlier block whose
// p and v are both known; ln 0.1 and ln 0.001 stand in when there is none
// (the first block). A block whose peak was lost therefore leaves the next
// block's exponent alone instead of making it NaN.
std::vector<double> velocity_exponents(std::span<const double> peak_profile, std::span<const double> peak_velocity);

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
// The same on an input the caller gives up (it becomes the working
// recording; see analysis::compute_profile_table), with what the reader saw
// in its text: notes receives a line for every segment worth a notice
// (skipped, or kept with missing samples, a glitch or a re-home), then the
// plausibility warnings. The programs' entry (driver::AnalyseFn).
void analyse_matrix(array::DoubleArray&& input, const driver::TextTally& text, array::DoubleArray& result,
                    std::vector<std::string>& notes);

}  // namespace rig::blocktable
