// Curve tools of the top-level analysis: the trapezoid integral and the
// joined two-branch curve lookup.
#pragma once

#include <span>

#include "array/num_array.h"

namespace rig::crank {

// Trapezoidal integral of y over x through the weight vector, summed in index
// order. x of one element is a uniform spacing.
double trapezoid_integral(std::span<const double> x, std::span<const double> y);

// Joins (xa, ya), the origin and (xb, yb) into one curve sorted by abscissa;
// r1[k] = curve(-q1[k]), r2[k] = curve(q2[k]) with linear extrapolation.
// Points with a missing abscissa or ordinate stay out of the curve; with no
// point besides the origin every value is NaN.
void joined_curve_lookup(std::span<const double> xa, std::span<const double> xb, std::span<const double> ya,
                         std::span<const double> yb, std::span<const double> q1, std::span<const double> q2,
                         array::DoubleArray& r1, array::DoubleArray& r2);

}  // namespace rig::crank
