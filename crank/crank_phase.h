// Alignment of a measured slider displacement with the slider-crank model
// (crank radius stroke / 2, rod 190): a coarse scan of 91 offsets 4 degrees
// apart, then a fine scan of 81 offsets 0.1 degree apart around the winner.
#pragma once

#include <array>
#include <span>

#include "array/num_array.h"

namespace rig::crank {

// The 81 fine offsets, built by the loop -4.0 + k * 0.1 / 4.0 - k * 0.1 (not
// from decimal literals): exactly antisymmetric, entry 40 = 0.0.
const std::array<double, 81>& fine_offsets();

// C[k] = e cos(theta) + sqrt(36100 - (e sin(theta))^2), theta = (phi*pi)/180 + pi,
// with phi[k] = angles[k] + offset, then shifted so its smallest non-NaN value is 0.
void crank_slider_curve(std::span<const double> angles, double offset, double e, array::DoubleArray& C);

// d: measured samples (in/out), a: angles in degrees (in/out), s: stroke,
// out: best angles modulo 360 (a single 0.0 when no coarse trial scores above 0).
void fit_crank_phase(array::DoubleArray& d, array::DoubleArray& a, double s, array::DoubleArray& out);

}  // namespace rig::crank
