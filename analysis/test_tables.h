// Hand-made cycle-profile tables and per-block records for the analysis tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "analysis/block_quantities.h"
#include "array/num_array.h"
#include "profiles/cycle_profiles.h"

namespace rig::analysis::testing {

// One block of an ideal rig: over one crank turn the displacement rises from
// 0 to 2 * radius in the first half and falls back in the second, the
// velocity is amplitude * sin(theta), and the measured profile is
// c * velocity + k * displacement + f0.
struct BlockPlan {
  std::int32_t rows = 200;
  double amplitude = 300.0;  // peak velocity, also the block's setting
  double c = 2.0;
  double k = 0.0;
  double f0 = 0.0;
  double summary = 25.0;
  double radius = 50.0;
};

inline double block_theta(std::int32_t i, std::int32_t rows) {
  return 2.0 * 3.141592653589793 * static_cast<double>(i) / static_cast<double>(rows);
}

inline array::DoubleArray synthetic_table(const std::vector<BlockPlan>& blocks) {
  std::int32_t total = 0;
  for (const auto& b : blocks) total += b.rows;
  array::DoubleArray h(2);
  h.assign({total, 8}, 0.0);
  std::int32_t row = 0;
  for (const auto& b : blocks) {
    for (std::int32_t i = 0; i < b.rows; ++i, ++row) {
      const double theta = block_theta(i, b.rows);
      const double x = b.radius * (1.0 - std::cos(theta));
      const double v = b.amplitude * std::sin(theta);
      h(row, profiles::block_start) = i == 0 ? 1.0 : 0.0;
      h(row, profiles::phase_deg) = 360.0 * i / b.rows;
      h(row, profiles::setting_value) = b.amplitude;
      h(row, profiles::displacement) = x;
      h(row, profiles::velocity) = v;
      h(row, profiles::acceleration) = b.amplitude * std::cos(theta);
      h(row, profiles::profile_median) = b.c * v + b.k * x + b.f0;
      h(row, profiles::summary_median) = b.summary;
    }
  }
  return h;
}

// A record of m blocks whose per-block vectors are all zero.
inline BlockQuantities quantities_for(std::int32_t m) {
  BlockQuantities q;
  q.m = m;
  for (std::int32_t j = 0; j <= m; ++j) q.block_bounds.push_back(1.0 + 200.0 * j);
  for (auto* v : {&q.peak_profile_1, &q.peak_velocity_1, &q.peak_displacement_1, &q.setting_mean_1, &q.work_1,
                  &q.work_ratio_1, &q.accel_peak_profile_1, &q.accel_peak_1, &q.block_setting_1, &q.peak_profile_2,
                  &q.peak_velocity_2, &q.peak_displacement_2, &q.setting_mean_2, &q.work_2, &q.work_ratio_2,
                  &q.accel_peak_profile_2, &q.accel_peak_2, &q.block_setting_2, &q.block_summary_median}) {
    v->assign(static_cast<std::size_t>(m), 0.0);
  }
  return q;
}

}  // namespace rig::analysis::testing
