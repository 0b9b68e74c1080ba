// Synthetic recordings of a slider-crank rig for the stage A tests and
// benchmark: a crank turning at a piecewise constant rate (optionally ramping
// up at the start of a segment) with a known phase offset, the slider
// displacement measured from its innermost position, and a viscous force
// c * slider velocity + F0 with optional uniform noise.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <span>
#include <vector>

#include "array/num_array.h"

namespace rig::profiles::testing {

inline constexpr double rod = 190.0;
inline constexpr double pi = 3.141592653589793;

// Slider position from the crank centre at crank phase phi (degrees). Phase 0
// is the innermost position (rod - r), phase 180 the outermost (rod + r).
inline double slider_position(double phi_deg, double r) {
  const double theta = phi_deg * pi / 180.0 + pi;
  const double sn = std::sin(theta);
  return r * std::cos(theta) + std::sqrt(rod * rod - r * r * sn * sn);
}

// dX/dphi per radian, differentiated by hand from slider_position.
inline double slider_slope(double phi_deg, double r) {
  const double theta = phi_deg * pi / 180.0 + pi;
  const double sn = std::sin(theta);
  const double cs = std::cos(theta);
  return -r * sn - r * r * sn * cs / std::sqrt(rod * rod - r * r * sn * sn);
}

struct SegmentPlan {
  double setting = 0.0;  // column 2
  double rate = 0.0;     // revolutions per time unit once settled
  int rows = 0;
  int ramp_rows = 0;     // the rate rises linearly from 0 over these rows
  double summary = 0.0;  // column 7, constant over the segment
};

struct RigConfig {
  double stroke = 100.0;
  double dt = 0.001;           // time per sample
  double phase_offset = 37.0;  // crank phase = cumulative angle + offset, degrees
  double damping = 2.0;        // force per unit slider velocity
  double preload = 50.0;       // constant force F0
  double noise = 0.0;          // uniform noise amplitude on the force
  std::uint32_t seed = 7;
};

// The rate of row i of a segment.
inline double planned_rate(const SegmentPlan& seg, int i) {
  if (i < seg.ramp_rows) return seg.rate * static_cast<double>(i) / static_cast<double>(seg.ramp_rows);
  return seg.rate;
}

// n x 8 recording; the cumulative angle runs on across segment boundaries.
inline array::DoubleArray make_recording(const RigConfig& cfg, std::span<const SegmentPlan> plan) {
  std::int32_t n = 0;
  for (const SegmentPlan& seg : plan) n += seg.rows;
  array::DoubleArray m(2);
  m.assign({n, 8}, 0.0);
  std::mt19937 gen(cfg.seed);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  const double r = cfg.stroke * 0.5;
  double angle = 0.0;
  std::int32_t row = 0;
  for (const SegmentPlan& seg : plan) {
    for (int i = 0; i < seg.rows; ++i, ++row) {
      const double rate = planned_rate(seg, i);
      const double phi = angle + cfg.phase_offset;
      const double v = slider_slope(phi, r) * (2.0 * pi * rate);
      m(row, 0) = row * cfg.dt;
      m(row, 1) = seg.setting;
      m(row, 2) = rate;
      m(row, 3) = angle;
      m(row, 4) = slider_position(phi, r) - (rod - r);
      m(row, 5) = cfg.damping * v + cfg.preload + cfg.noise * unit(gen);
      m(row, 6) = seg.summary;
      m(row, 7) = cfg.stroke;
      angle += 360.0 * rate * cfg.dt;
    }
  }
  return m;
}

}  // namespace rig::profiles::testing
