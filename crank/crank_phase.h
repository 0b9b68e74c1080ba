// Alignment of a measured slider displacement with the slider-crank model
// (crank radius stroke / 2, rod 190): a coarse scan of 91 offsets 4 degrees
// apart, then a fine scan of 81 offsets 0.1 degree apart around the winner.
//
// Every score is a ratio of blocked sums (blocks of 1024 samples, each summed
// left to right, then the block sums in order) that skip missing terms: a
// sample whose displacement or angle is NaN takes no part in a score, so one
// dropout cannot make every score NaN. Without missing samples the sums are
// the plain blocked sums, bit for bit.
//
// The scans run on the OpenMP thread team. Every trial is evaluated with the
// same operations in the same order whatever the number of threads, and the
// winner is picked afterwards in trial order, so the results do not depend on
// the thread count.
#pragma once

#include <array>
#include <span>

#include "array/num_array.h"

namespace rig::crank {

// Coarse trial i (0 .. 90) is at offset 4 i - 180 degrees (both ends of the
// circle, so -180 and +180 are separate trials).
inline constexpr int coarse_trials = 91;
constexpr double coarse_offset(int i) { return static_cast<double>(4 * i - 180); }

// The 81 fine offsets, built by the loop -4.0 + k * 0.1 / 4.0 - k * 0.1 (not
// from decimal literals): exactly antisymmetric, entry 40 = 0.0.
const std::array<double, 81>& fine_offsets();

// C[k] = e cos(theta) + sqrt(36100 - (e sin(theta))^2), theta = (phi*pi)/180 + pi,
// with phi[k] = angles[k] + offset, then shifted so its smallest non-NaN value is 0.
void crank_slider_curve(std::span<const double> angles, double offset, double e, array::DoubleArray& C);
// The same into a caller-provided buffer of at least angles.size() elements.
void crank_slider_curve(std::span<const double> angles, double offset, double e, std::span<double> C);

// All scores of the coarse scan, trial i at offset M = 4 * i - 180: C = the
// model at angles + M, P[k] = d[k] * C[k], score = blocked_sum(P) / sumsq.
// d must have at least angles.size() elements.
std::array<double, 91> coarse_scores(std::span<const double> d, std::span<const double> angles, double e,
                                     double sumsq);

// All scores of the fine scan, trial j at fine_offsets()[j]: C = the model at
// angles + offset; W[k] = |((C[k] - e) * dev[k]) * dev[k]| over dev.size()
// elements, with C[0] for every k when angles holds a single value;
// score = blocked_sum(W) / norm3. Otherwise angles.size() must equal dev.size().
std::array<double, 81> fine_scores(std::span<const double> dev, std::span<const double> angles, double e,
                                   double norm3);

// Whether fit_crank_phase leaves the winning fine-stage curve in d.
enum class WinningCurve { keep, skip };

// d: measured samples (in/out), a: angles in degrees (in/out), s: stroke,
// out: best angles modulo 360, in [0, 360] (a tiny negative angle gives 360).
// When no coarse trial scores above 0, a and out become the single value 0.0
// and the fine scan runs on that one angle, so out ends as one value. On
// return a holds the coarse winner (unwrapped) and d the best fine-stage
// curve, if any fine trial scored above 0 (with WinningCurve::skip, d is left
// as it was: a caller that does not read the curve saves its evaluation).
//
// The winners are those of the literal scans above, bit for bit; how they are
// found: the screen (phase_screen.h) ranks every trial approximately with a
// rigorous error bound, and only the trials it cannot rule out are scored
// literally. Outside the screen's domain every trial is scored literally.
void fit_crank_phase(array::DoubleArray& d, array::DoubleArray& a, double s, array::DoubleArray& out,
                     WinningCurve curve = WinningCurve::keep);

}  // namespace rig::crank
