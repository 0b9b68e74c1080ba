// Stage A: segments of constant setting, the segment tests, and the
// cycle-profile table of 200-row blocks (one per kept segment).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "array/num_array.h"
#include "profiles/segment_fate.h"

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

// Per-phase medians across the revolutions that stage A forms on the way to
// the table but does not put into it, row for row beside the table (R values
// each; NaN where no revolution covers a phase, nothing filled in). The
// table is the same whether they are asked for or not.
struct PhaseMedians {
  std::vector<double> displacement;      // the measured displacement, scaled so its typical range is the stroke
  std::vector<double> angular_velocity;  // rad per time unit: the velocity column's factor
};

// m: n x 8 recording (modified: trimmed, column 5 rescaled, glitch settings
// made missing); h: R x 8 table (R = 200 * processed_count); stroke and
// processed_count written; fates (when given) receives every segment's fate.
void compute_cycle_profiles(array::DoubleArray& m, array::DoubleArray& h, double& stroke, double& processed_count,
                            std::vector<SegmentFate>* fates = nullptr);

// The same on a recording that trim_recording (or an equivalent copy) has
// already trimmed; with `medians`, those of every block too.
void compute_trimmed_cycle_profiles(array::DoubleArray& m, array::DoubleArray& h, double& stroke,
                                    double& processed_count, std::vector<SegmentFate>* fates = nullptr,
                                    PhaseMedians* medians = nullptr);

// Removes the first and the last row of an n x 8 recording in place (rows at
// the ends of a recording are often cut mid-sample).
void trim_recording(array::DoubleArray& m);

// A segment's active range that passed every test before the phase search:
// 0-based first row in the trimmed recording, its length, and the segment's
// 0-based index among all segments.
struct ActiveRange {
  std::int32_t a0;
  std::int32_t La;
  std::int32_t segment = 0;
};

// Rows [first, first + count) of the trimmed recording whose setting is a
// glitch inside a segment (its value counts as missing).
struct RowRun {
  std::int32_t first;
  std::int32_t count;
};

// The segments of a trimmed recording and, in order, the active ranges of
// those that pass the setting, active-range, revolution, stroke and
// displacement tests for the stroke s (the phase search may still find no
// complete revolution in them). A segment starts where a known setting
// differs by more than 0.001 from the last known one; missing settings
// continue the running segment; a stretch of at most glitch_max_rows rows
// between two segments of the same setting is a glitch and joins them.
// fates holds every segment (kept ones as kept, their block still -1).
struct SegmentSelection {
  std::int32_t segment_count = 0;
  std::vector<ActiveRange> kept;
  std::vector<SegmentFate> fates;
  std::vector<RowRun> glitches;
};
inline constexpr std::int32_t glitch_max_rows = 5;
SegmentSelection select_segments(const array::DoubleArray& m, double s);

// Median of the known ranges of column 5 over the three thirds of m (a third
// without a known value has none; the median of two is their mean, NaN when
// no third has one), and the stroke: the first known value of column 8.
void reference_range(const array::DoubleArray& m, double& A, double& s);

// The active range of a segment, 1-based positions within it. first: the
// first sample whose rate is within 5 % of the last known rate e; last: the
// end of the longest piece (the earliest of equally long ones) of
// first .. n between backward angle jumps of more than 100 degrees (between
// consecutive known angles; the jump lies after the earlier one); the piece
// starts at first_used. Without a settled sample first = n.
struct ActiveRangeResult {
  double first = 0.0;       // first settled sample (n when none)
  double first_used = 0.0;  // first sample of the chosen piece
  double last = 0.0;        // last sample of the chosen piece
  bool rate_known = false;  // the segment has a known rate
  bool settled = false;     // some sample settled
  bool rehomed = false;     // a backward jump after settling cut the range
};
ActiveRangeResult active_range(std::span<const double> rate, std::span<const double> angle);

// first_used and last of active_range, each defaulting to n.
void find_active_range(std::span<const double> rate, std::span<const double> angle, double& first, double& last);

// Fills every NaN of col (positions found before any filling, ascending) with
// the NaN-skipping mean of the window of two neighbours on each side; values
// filled earlier take part in later windows. block_starts (0-based,
// ascending) cut col into blocks (rows before the first start form one of
// their own): a block that holds no known value at all stays missing and is
// not filled, so no block is made up from its neighbours.
void fill_gaps(std::span<double> col, std::span<const std::int64_t> block_starts);
// The whole column as one block.
void fill_gaps(std::span<double> col);

}  // namespace rig::profiles
