// One 200-row block of the cycle-profile table: the crank phase of every
// sample of a segment's active range, its revolutions resampled onto a common
// phase grid, per-phase medians across revolutions, and the slider-crank
// kinematics (crank radius stroke / 2, rod 190) at every grid phase.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "array/num_array.h"
#include "profiles/cycle_profiles.h"

namespace rig::profiles {

inline constexpr int block_columns = 8;
inline constexpr std::size_t block_size = static_cast<std::size_t>(block_rows) * block_columns;

// Slider-crank state at one grid phase (degrees). The phase is shifted by half
// a turn, so phase 0 is the innermost slider position.
struct SliderState {
  double sn;            // sin(theta)
  double cs;            // cos(theta)
  double q;             // sqrt(190^2 - (r sin(theta))^2)
  double X;             // slider position from the crank centre
  double velocity;      // dX/dt for the angular velocity wm
  double acceleration;  // d2X/dt2 for a constant angular velocity wm
};

// Per-phase medians across the revolutions that the block itself does not
// hold: the measured motion, for a reader who wants it beside the model's.
struct MeasuredMedians {
  std::array<double, block_rows> displacement;      // the measured displacement
  std::array<double, block_rows> angular_velocity;  // rad per time unit (what the velocity column scales with)
};

// r = stroke * 0.5, r2 = r * r, r4 = power_safe(r, 4.0); wm in rad per time unit.
SliderState slider_kinematics(double phase, double r, double r2, double r4, double wm);

// Builds the block of one kept segment into profile_block (200 x 8,
// column-major, columns as in ProfileColumn). All vectors cover the active
// range, one entry per sample:
//   sig      rescaled measured displacement (overwritten by the phase search)
//   rel      cumulative angle minus its first value, degrees (overwritten)
//   rate     rotation rate, revolutions per time unit
//   setting  the setting column
//   profiled the profiled quantity
// med7 is the median of the summarised quantity, s the stroke. Returns the
// number of complete revolutions (wraps - 1, at least 0); with none the
// block's profile and kinematics are NaN. phase_found (when given) tells
// whether the phase search found a phase at all (a positive coarse score).
// With `measured`, also fills it from `measured_displacement`, the samples
// sig held before the phase search; the block is the same either way.
std::int32_t build_profile_block(array::DoubleArray& sig, array::DoubleArray& rel, std::span<const double> rate,
                                 std::span<const double> setting, std::span<const double> profiled, double med7,
                                 double s, std::span<double, block_size> profile_block, bool* phase_found = nullptr,
                                 MeasuredMedians* measured = nullptr,
                                 std::span<const double> measured_displacement = {});

}  // namespace rig::profiles
