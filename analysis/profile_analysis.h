// The profile-analyser program's analysis: the cycle-profile table thinned to
// every second row, with the profile-velocity curve, the baseline and the
// residual as extra columns (11 columns).
#pragma once

#include <span>
#include <string>
#include <vector>

#include "analysis/block_quantities.h"
#include "array/num_array.h"
#include "driver/matrix_reader.h"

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

// The curve through the known peak points of all halves and the origin,
// sorted by velocity, read off at every velocity with linear extrapolation;
// NaN values are then filled from their neighbours (profiles::fill_gaps,
// blocks of q.block_bounds: a block without any curve value stays missing).
void profile_velocity_curve(const BlockQuantities& q, std::span<const double> velocity,
                            array::DoubleArray& curve_value);

// Writes ceil(R / 2) x 11: table rows 1, 3, 5, ... with curve, baseline and
// residual inserted before the summary column.
void assemble_profile_result(const array::DoubleArray& h, std::span<const double> curve_value,
                             double baseline_slope, double baseline_offset, array::DoubleArray& result);

// Everything after stage A, for a given cycle-profile table.
void analyse_profile_table(const array::DoubleArray& h, double stroke, double processed_count,
                           array::DoubleArray& result);

// Entry of the profile-analyser program.
void analyse_matrix(const array::DoubleArray& input, array::DoubleArray& result);
// The same on an input the caller gives up (it becomes the working
// recording; see analysis::compute_profile_table), with what the reader saw
// in its text: notes receives a line for every segment worth a notice
// (skipped, or kept with missing samples, a glitch or a re-home), then the
// plausibility warnings. The programs' entry (driver::AnalyseFn).
void analyse_matrix(array::DoubleArray&& input, const driver::TextTally& text, array::DoubleArray& result,
                    std::vector<std::string>& notes);

}  // namespace rig::analysis
