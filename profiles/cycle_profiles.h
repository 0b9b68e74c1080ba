// Stage A: segments of constant setting, the segment tests, and the
// cycle-profile table of 200-row blocks (one per kept segment).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "array/num_array.h"

namespace rig::profiles {

inline constexpr int block_rows = 200;

// Columns of the cycle-profile table (0-based storage columns).
enum ProfileColumn : int {
  block_start = 0,
  phase_deg = 1,
  setting_value = 2,
  displacement = 3,
  velocity = 4,
  acceleration = 5,
  profile_median = 6,
  summary_median = 7,
};

// m: n x 8 recording (modified: trimmed, column 5 rescaled); h: R x 8 table
// (R = 200 * processed_count); stroke and processed_count written.
void compute_cycle_profiles(array::DoubleArray& m, array::DoubleArray& h, double& stroke, double& processed_count);

// The same on a recording that trim_recording (or an equivalent copy) has
// already trimmed.
void compute_trimmed_cycle_profiles(array::DoubleArray& m, array::DoubleArray& h, double& stroke,
                                    double& processed_count);

// Removes the first and the last row of an n x 8 recording in place (rows at
// the ends of a recording are often cut mid-sample).
void trim_recording(array::DoubleArray& m);

// A segment's active range that passed every test: 0-based first row in the
// trimmed recording and its length.
struct ActiveRange {
  std::int32_t a0;
  std::int32_t La;
};

// The segments of a trimmed recording (runs of rows whose setting changes by
// at most 0.001 from row to row) and, in order, the active ranges of those
// that pass the setting, active-range, revolution and stroke tests for the
// stroke s. Reads columns 2, 3 and 4 only.
struct SegmentSelection {
  std::int32_t segment_count = 0;
  std::vector<ActiveRange> kept;
};
SegmentSelection select_segments(const array::DoubleArray& m, double s);

// Median of the ranges of column 5 over the three thirds of m (NaN if any
// third's range is NaN), and the stroke m(1, 8).
void reference_range(const array::DoubleArray& m, double& A, double& s);

// First settled sample (rate within 5 % of the segment's last rate) and the
// last sample before the final backward angle jump (< -100 deg), 1-based,
// each defaulting to n.
void find_active_range(std::span<const double> rate, std::span<const double> angle, double& first, double& last);

// Fills every NaN of col (positions found before any filling, ascending) with
// the NaN-skipping mean of the window of two neighbours on each side; values
// filled earlier take part in later windows.
void fill_gaps(std::span<double> col);

}  // namespace rig::profiles
