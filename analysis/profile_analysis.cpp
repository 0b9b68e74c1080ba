#include "analysis/profile_analysis.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "crank/curve_tools.h"
#include "driver/runtime.h"
#include "numeric/reductions.h"
#include "profiles/cycle_profiles.h"

namespace rig::analysis {

using array::DoubleArray;

void fill_gaps(std::span<double> values) {
  const auto n = static_cast<std::ptrdiff_t>(values.size());
  std::vector<std::ptrdiff_t> gaps;
  for (std::ptrdiff_t p = 0; p < n; ++p) {
    if (runtime::is_nan(values[static_cast<std::size_t>(p)])) gaps.push_back(p);
  }
  for (const std::ptrdiff_t p : gaps) {
    const std::ptrdiff_t lo = std::max<std::ptrdiff_t>(p - 2, 0);
    const std::ptrdiff_t hi = std::min<std::ptrdiff_t>(p + 2, n - 1);
    values[static_cast<std::size_t>(p)] =
        numeric::nan_mean(values.subspan(static_cast<std::size_t>(lo), static_cast<std::size_t>(hi - lo + 1)));
  }
}

void profile_velocity_curve(const BlockQuantities& q, std::span<const double> velocity, DoubleArray& curve_value) {
  // Second-half points, the origin, then first-half points: the same joined
  // curve as the block table's lookup, queried at every row's velocity.
  DoubleArray unused(1);
  crank::joined_curve_lookup(q.peak_velocity_2, q.peak_velocity_1, q.peak_profile_2, q.peak_profile_1, {}, velocity,
                             unused, curve_value);
  fill_gaps(curve_value.vec());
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

void analyse_matrix(const DoubleArray& input, DoubleArray& result) {
  CycleProfileTable table;
  compute_profile_table(input, table);
  analyse_profile_table(table.h, table.stroke, table.processed_count, result);
}

}  // namespace rig::analysis
