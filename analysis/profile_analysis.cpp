#include "analysis/profile_analysis.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "crank/curve_tools.h"
#include "driver/runtime.h"
#include "numeric/reductions.h"
#include "plausibility/check_recording.h"
#include "profiles/cycle_profiles.h"

namespace rig::analysis {

using array::DoubleArray;

void profile_velocity_curve(const BlockQuantities& q, std::span<const double> velocity, DoubleArray& curve_value) {
  // Second-half points, the origin, then first-half points: the same joined
  // curve as the block table's lookup, queried at every row's velocity.
  DoubleArray unused(1);
  crank::joined_curve_lookup(q.peak_velocity_2, q.peak_velocity_1, q.peak_profile_2, q.peak_profile_1, {}, velocity,
                             unused, curve_value);
  // Blocks whose curve values are all missing (no speed's peak points make a
  // curve) stay missing rather than being made up from their neighbours.
  std::vector<std::int64_t> block_starts;
  for (std::size_t j = 0; j + 1 < q.block_bounds.size(); ++j) {
    block_starts.push_back(static_cast<std::int64_t>(q.block_bounds[j]) - 1);
  }
  profiles::fill_gaps(curve_value.vec(), block_starts);
}

void assemble_profile_result(const DoubleArray& h, std::span<const double> curve_value, double baseline_slope,
                             double baseline_offset, DoubleArray& result) {
  const std::int32_t R = h.extent(0);
  const std::int32_t rows = (R + 1) / 2;
  const auto displacement = h.column(profiles::displacement);
  const auto profile = h.column(profiles::profile_median);

  result.resize({rows, result_columns});
  for (std::int32_t k = 0; k < rows; ++k) {
    const auto i = static_cast<std::size_t>(2 * k);
    const double baseline_value = baseline_slope * displacement[i] + baseline_offset;
    const double residual_value = (profile[i] - curve_value[i]) - baseline_value;
    for (int c = 0; c < 7; ++c) result(k, c) = h.column(c)[i];
    result(k, result_curve_value) = curve_value[i];
    result(k, result_baseline_value) = baseline_value;
    result(k, result_residual_value) = residual_value;
    result(k, result_summary_median) = h.column(profiles::summary_median)[i];
  }
}

void analyse_profile_table(const DoubleArray& h, double stroke, double processed_count, DoubleArray& result) {
  BlockQuantities q;
  measure_blocks(h, stroke, processed_count, q);
  DoubleArray curve_value(1);
  profile_velocity_curve(q, h.column(profiles::velocity), curve_value);
  assemble_profile_result(h, curve_value.vec(), q.baseline_slope, q.baseline_offset, result);
}

void analyse_matrix(DoubleArray&& input, const driver::TextTally& text, DoubleArray& result,
                    std::vector<std::string>& notes) {
  CycleProfileTable table;
  compute_profile_table(std::move(input), table);
  // The checks read the working recording and free it before the rest runs.
  notes = plausibility::check_table(table, text);
  analyse_profile_table(table.h, table.stroke, table.processed_count, result);
}

void analyse_matrix(const DoubleArray& input, DoubleArray& result) {
  CycleProfileTable table;
  compute_profile_table(input, table);
  analyse_profile_table(table.h, table.stroke, table.processed_count, result);
}

}  // namespace rig::analysis
