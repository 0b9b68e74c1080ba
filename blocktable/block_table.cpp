/*
 * Turns per-block measurements into a 13-column table with one row per half-cycle, sorted by
 * setting. The full path measures the blocks, reads the peak curve at each block setting, blanks
 * the readings of halves whose own peak is missing, fills the rows and finally reorders them. The
 * steps pass data on through a BlockQuantities record and the caller's result table, which is
 * filled first and then sorted in place. The entry points differ only in whether they consume
 * their input and report plausibility notes.
 */
#include "blocktable/block_table.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "crank/curve_tools.h"
#include "driver/runtime.h"
#include "numeric/index_tools.h"
#include "plausibility/check_recording.h"
#include "numeric/sort.h"

namespace rig::blocktable {

using array::DoubleArray;

std::vector<double> velocity_exponents(std::span<const double> peak_profile, std::span<const double> peak_velocity) {
  // The offsets keep the logarithms defined for a zero peak: 0.1 for the
  // profile, 0.001 for the velocity.
  constexpr double profile_offset = 0.1;
  constexpr double velocity_offset = 0.001;
  // The starting reference is what a zero peak would give. With p = 0.9 and v = 0.999 in the first
  // block, the exponent is (ln 1 - ln 0.1) / (ln 1 - ln 0.001), about 2.303 / 6.908 = 1/3.
  double previous_profile = std::log(std::fabs(profile_offset));
  double previous_velocity = std::log(std::fabs(velocity_offset));
  std::vector<double> out(peak_profile.size());
  // The profile's length sets the count, so the velocity span must hold at least as many values.
  for (std::size_t j = 0; j < out.size(); ++j) {
    const double up = std::log(std::fabs(peak_profile[j] + profile_offset));
    const double uv = std::log(std::fabs(peak_velocity[j] + velocity_offset));
    // The division is unguarded: equal successive velocities give an infinity, or NaN when the
    // profile did not change either.
    out[j] = (up - previous_profile) / (uv - previous_velocity);
    // Both references move together or not at all, so the two increments of a quotient span the
    // same pair of blocks.
    if (!runtime::is_nan(peak_profile[j]) && !runtime::is_nan(peak_velocity[j])) {
      previous_profile = up;
      previous_velocity = uv;
    }
  }
  return out;
}

void build_block_table(const analysis::BlockQuantities& q, std::span<const double> curve_at_setting_1,
                       std::span<const double> curve_at_setting_2, DoubleArray& table) {
  const double entries = static_cast<double>(q.block_bounds.size());
  // Relies on block_bounds holding m + 1 entries: 3 blocks have 4 bounds and give (4 - 1) * 2 + 1
  // = 7 rows, while no blocks leave just the zero row.
  const auto rows = static_cast<std::int32_t>((entries - 1.0) * 2.0 + 1.0);
  const auto m = static_cast<std::size_t>(q.m);
  // Row m, counted from 0, is never filled below, so this zero fill is what creates the separating
  // row.
  table.assign({rows, table_columns}, 0.0);

  const std::vector<double> exponent_1 = velocity_exponents(q.peak_profile_1, q.peak_velocity_1);
  const std::vector<double> exponent_2 = velocity_exponents(q.peak_profile_2, q.peak_velocity_2);

  const auto fill = [&](std::int32_t row, std::size_t j, double displacement, double setting, double curve,
                        double increment, double setting_mean, double work, double work_ratio, double accel_peak,
                        double accel_peak_profile) {
    // The baseline offset, slope and half difference repeat in every filled row; the summary
    // median belongs to the block, so both its halves carry the same value.
    const double values[table_columns] = {displacement, setting,         curve,
                                          increment,    setting_mean,    work,
                                          work_ratio,   accel_peak,      accel_peak_profile,
                                          q.baseline_offset, q.baseline_slope, q.half_difference,
                                          q.block_summary_median[j]};
    for (int c = 0; c < table_columns; ++c) table(row, c) = values[c];
  };
  for (std::size_t j = 0; j < m; ++j) {
    fill(static_cast<std::int32_t>(j), j, q.peak_displacement_1[j], q.block_setting_1[j], curve_at_setting_1[j],
         exponent_1[j],
         q.setting_mean_1[j], q.work_1[j], q.work_ratio_1[j], q.accel_peak_1[j], q.accel_peak_profile_1[j]);
  }
  // Only the setting changes sign here; the curve values were already read at the negated setting.
  for (std::size_t j = 0; j < m; ++j) {
    // Negation flips the sign bit only: 0.0 becomes -0.0 and NaN stays NaN.
    fill(static_cast<std::int32_t>(m + 1 + j), j, q.peak_displacement_2[j], -q.block_setting_2[j],
         curve_at_setting_2[j],
         exponent_2[j],
         q.setting_mean_2[j], q.work_2[j], q.work_ratio_2[j], q.accel_peak_2[j], q.accel_peak_profile_2[j]);
  }
}

// With positive settings the zero row ends up between the halves: 2, 5, 3 come out as 5, 3, 2, 0,
// -2, -3, -5.
void order_rows_by_setting(DoubleArray& table) {
  const std::int32_t rows = table.extent(0);
  const auto key_column = table.column(1);
  std::vector<double> key(key_column.begin(), key_column.end());
  array::IntArray perm(1);
  numeric::sort_descend_idx(key, perm);

  // Rows are gathered into a second array because writing them straight into the table would
  // overwrite rows still to be read.
  DoubleArray ordered(2);
  ordered.resize({rows, table_columns});
  for (int c = 0; c < table_columns; ++c) {
    // The permutation counts rows from 1, hence the - 1.
    for (std::int32_t k = 0; k < rows; ++k) ordered(k, c) = table(perm[k] - 1, c);
  }
  table.resize({rows, table_columns});
  const auto src = ordered.all();
  const auto dst = table.all();
  for (std::size_t i = 0; i < src.size(); ++i) dst[i] = src[i];
}

void block_table_from_quantities(const analysis::BlockQuantities& q, DoubleArray& result) {
  // The curve joins the second-half points, the origin and the first-half
  // points; the second halves are read at minus their setting.
  DoubleArray curve_at_setting_2(1), curve_at_setting_1(1);
  // Second-half arguments come before first-half ones, in the outputs as well; swapping a pair
  // would still compile.
  crank::joined_curve_lookup(q.peak_velocity_2, q.peak_velocity_1, q.peak_profile_2, q.peak_profile_1,
                             q.block_setting_2, q.block_setting_1, curve_at_setting_2, curve_at_setting_1);
  // A half whose own peak point is missing has no measurement at its speed:
  // the curve would answer there with its neighbours' values, so it stays
  // missing instead.
  const auto own_point_only = [](std::span<const double> velocity, std::span<const double> profile,
                                 DoubleArray& curve) {
    for (std::size_t j = 0; j < velocity.size(); ++j) {
      if (runtime::is_nan(velocity[j]) || runtime::is_nan(profile[j])) curve[static_cast<std::ptrdiff_t>(j)] = runtime::nan_value;
    }
  };
  // Must run after the lookup, which fills the curves, and before the table copies them.
  own_point_only(q.peak_velocity_1, q.peak_profile_1, curve_at_setting_1);
  own_point_only(q.peak_velocity_2, q.peak_profile_2, curve_at_setting_2);
  build_block_table(q, curve_at_setting_1.vec(), curve_at_setting_2.vec(), result);
  order_rows_by_setting(result);
}

void analyse_block_table(const DoubleArray& h, double stroke, double processed_count, DoubleArray& result) {
  analysis::BlockQuantities q;
  analysis::measure_blocks(h, stroke, processed_count, q);
  block_table_from_quantities(q, result);
}

void analyse_matrix(DoubleArray&& input, const driver::TextTally& text, DoubleArray& result,
                    std::vector<std::string>& notes) {
  analysis::CycleProfileTable table;
  analysis::compute_profile_table(std::move(input), table);
  // The checks read the working recording and free it before the rest runs.
  notes = plausibility::check_table(table, text);
  // Uses only the profile table, stroke and processed count, which outlast the recording freed by
  // the checks.
  analyse_block_table(table.h, table.stroke, table.processed_count, result);
}

// Leaves the caller's input intact and skips the plausibility checks, so it produces no notes.
void analyse_matrix(const DoubleArray& input, DoubleArray& result) {
  analysis::CycleProfileTable table;
  analysis::compute_profile_table(input, table);
  analyse_block_table(table.h, table.stroke, table.processed_count, result);
}

}  // namespace rig::blocktable
