// The profile-analyser program's analysis: the cycle-profile table thinned to
// every second row, with the profile-velocity curve, the baseline and the
// residual as extra columns (11 columns).
#pragma once

#include <span>

#include "analysis/block_quantities.h"
#include "array/num_array.h"

namespace rig::analysis {

// Result columns (0-based) of the profile-analyser program.
inline constexpr int result_columns = 11;
// Columns (0-based) of the result after the first seven, which are the
// cycle-profile table's own (profiles::ProfileColumn).
enum ResultColumn : int {
  result_curve_value = 7,
  result_baseline_value = 8,
  result_residual_value = 9,
  result_summary_median = 10,
};

// The curve through the peak points of all halves and the origin, sorted by
// velocity, read off at every velocity with linear extrapolation; NaN values
// are then filled from their neighbours (fill_gaps).
void profile_velocity_curve(const BlockQuantities& q, std::span<const double> velocity,
                            array::DoubleArray& curve_value);

// Each NaN position p (found before any filling, ascending) becomes the
// NaN-aware mean of positions p-2 .. p+2 (clipped to the vector) as they
// stand at that moment, so earlier fills feed later windows.
void fill_gaps(std::span<double> values);

// Writes ceil(R / 2) x 11: table rows 1, 3, 5, ... with curve, baseline and
// residual inserted before the summary column.
void assemble_profile_result(const array::DoubleArray& h, std::span<const double> curve_value,
                             double baseline_slope, double baseline_offset, array::DoubleArray& result);

// Everything after stage A, for a given cycle-profile table.
void analyse_profile_table(const array::DoubleArray& h, double stroke, double processed_count,
                           array::DoubleArray& result);

// Entry of the profile-analyser program.
void analyse_matrix(const array::DoubleArray& input, array::DoubleArray& result);

}  // namespace rig::analysis
