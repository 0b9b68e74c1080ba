// The analysis steps both programs share: the working copy of the recording,
// stage A, the blocks of the cycle-profile table, the baseline fitted on the
// first block, and the peak, work and setting quantities of every half-cycle.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "array/num_array.h"
#include "profiles/cycle_profiles.h"
#include "profiles/segment_fate.h"

namespace rig::analysis {

// The cycle-profile table and the two scalars stage A returns with it.
struct CycleProfileTable {
  array::DoubleArray h{2};  // R x 8, one 200-row block per kept segment
  double stroke = 0.0;
  double processed_count = 0.0;
  // Every segment of the recording in order: kept or skipped, and why.
  std::vector<profiles::SegmentFate> segments;
  // Filled beside the table when with_medians is set before the call (the
  // table is the same either way).
  bool with_medians = false;
  profiles::PhaseMedians medians;
  // The working recording as stage A left it: trimmed (N - 2) x 8, column 5
  // scaled so that its typical range is the stroke, glitch settings missing
  // (0 x 8 for input too short for stage A). Nothing of the analysis reads
  // it after stage A: the plausibility checks do; free it when they are done.
  array::DoubleArray recording{2};
};

// The working recording of an N x C input (column-major): its first min(C, 8)
// columns, zeros in the columns after them (columns beyond the eighth are not
// part of the recording), without stage A's trimmed first and last row, in
// one parallel pass: (N - 2) x 8, or 0 x 8 for fewer than 3 rows.
void copy_trimmed_recording(const array::DoubleArray& input, array::DoubleArray& recording);

// Starts the runtime when it has not been started, copies the input and runs
// stage A on the copy. Input of fewer than 5 rows is too short for stage A's
// reference range; it keeps no segment (an empty table, stroke NaN).
void compute_profile_table(const array::DoubleArray& input, CycleProfileTable& out);
// The same on an input the caller gives up: an input of eight columns
// becomes the working recording itself (trimmed in place), which spares a
// copy of the whole recording in fresh memory. Same results.
void compute_profile_table(array::DoubleArray&& input, CycleProfileTable& out);

// Per-block results of the block loop. Vectors hold one entry per block;
// suffix _1 is the block's first half, _2 its second half.
struct BlockQuantities {
  std::vector<double> block_bounds;  // 1-based first rows of the blocks, then R + 1
  std::int32_t m = 0;                // number of blocks
  double half_length = 0.0;
  double baseline_slope = 0.0;
  double baseline_offset = 0.0;
  double half_difference = 0.0;  // set on the reference block only

  std::vector<double> peak_profile_1, peak_velocity_1, peak_displacement_1, setting_mean_1, work_1, work_ratio_1,
      accel_peak_profile_1, accel_peak_1, block_setting_1;
  std::vector<double> peak_profile_2, peak_velocity_2, peak_displacement_2, setting_mean_2, work_2, work_ratio_2,
      accel_peak_profile_2, accel_peak_2, block_setting_2;
  // summary_median on each block's first row
  std::vector<double> block_summary_median;
  // 0-based table row of each half's velocity peak (the middle of the rows
  // peak_profile averages); -1 where the half has no peak.
  std::vector<std::int64_t> peak_row_1, peak_row_2;
};

// Finds the blocks of h (rows whose block_start is exactly 1.0 open one),
// fits the baseline on the reference block (the first block with at least
// six rows whose displacement, velocity and profile are all known, on those
// rows; block 1 when none has them), takes the half difference from the
// same block and measures both halves of every block. Reads that a malformed table would send outside the table, outside
// a block's corrected profile or outside its normalised setting count as NaN.
void measure_blocks(const array::DoubleArray& h, double stroke, double processed_count, BlockQuantities& q);

// The block's corrected profile: profile_median minus the first block's
// baseline, over rows first .. first + count - 1 (0-based).
void corrected_profile(const array::DoubleArray& h, std::int64_t first, std::int64_t count, double baseline_slope,
                       double baseline_offset, std::vector<double>& out);

}  // namespace rig::analysis
