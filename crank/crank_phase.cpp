#include "crank/crank_phase.h"

#include <cassert>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "numeric/reductions.h"

namespace rig::crank {
namespace {

// The double nearest to pi; the angle conversion multiplies by it first and
// divides by 180 second, and the half-turn shift adds it again.
constexpr double kPi = 3.141592653589793;
// Square of the connecting-rod length 190, in the units of the stroke.
constexpr double kRodSquared = 36100.0;
// Coarse scan: offsets 4 * i - 180 degrees for i = 0 .. 90 (both ends of the
// circle included, so -180 and +180 are separate trials).
constexpr int kCoarseTrials = 91;

// The fine offsets come from the loop, not from decimal literals: k * 0.1 is
// rounded before the addition, which makes e.g. entry 39 differ from -0.1 in
// the last bits while the table stays exactly antisymmetric.
constexpr std::array<double, 81> make_fine_offsets() {
  std::array<double, 81> t{};
  for (int k = 0; k < 40; ++k) {
    t[static_cast<std::size_t>(k)] = -4.0 + k * 0.1;
    t[static_cast<std::size_t>(80 - k)] = 4.0 - k * 0.1;
  }
  t[40] = 0.0;
  return t;
}

constexpr std::array<double, 81> kFineOffsets = make_fine_offsets();

// Sets a vector's length to n. A one-dimensional record keeps one dimension;
// anything else becomes an n x 1 column, so that the element count follows
// the length even for a fresh record whose other extents are still 0.
void set_length(array::DoubleArray& v, std::int32_t n) {
  if (v.ndims() == 1) {
    v.resize({n});
  } else {
    v.resize({n, 1});
  }
}

std::int32_t to_i32(std::size_t n) { return static_cast<std::int32_t>(n); }

}  // namespace

const std::array<double, 81>& fine_offsets() { return kFineOffsets; }

void crank_slider_curve(std::span<const double> angles, double offset, double e, std::span<double> C) {
  const std::size_t n = angles.size();
  assert(C.size() >= n);
  // Each element goes through the same operations in the same order as the
  // vector form (angle, sine and cosine of one theta, squared sine term, root,
  // sum); fusing them per element changes no bit.
  for (std::size_t k = 0; k < n; ++k) {
    const double theta = ((angles[k] + offset) * kPi) / 180.0 + kPi;
    const double es = e * std::sin(theta);
    const double root = std::sqrt(kRodSquared - es * es);
    C[k] = e * std::cos(theta) + root;
  }
  if (n == 0) return;  // nothing to shift (the minimum needs one element)
  const std::span<double> c = C.first(n);
  const double m = numeric::nan_min(c);
  for (double& v : c) v = v - m;
}

void crank_slider_curve(std::span<const double> angles, double offset, double e, array::DoubleArray& C) {
  set_length(C, to_i32(angles.size()));
  crank_slider_curve(angles, offset, e, C.vec());
}

double coarse_trial_score(std::span<const double> d, std::span<const double> angles, double M, double e,
                          double sumsq, std::span<double> C, std::span<double> P) {
  const std::size_t n = angles.size();
  assert(d.size() >= n && C.size() >= n && P.size() >= n);
  crank_slider_curve(angles, M, e, C);
  for (std::size_t k = 0; k < n; ++k) P[k] = d[k] * C[k];
  return numeric::blocked_sum(P.first(n)) / sumsq;
}

double fine_trial_score(std::span<const double> dev, std::span<const double> angles, double offset, double e,
                        double norm3, std::span<double> C, std::span<double> W) {
  const std::size_t n = dev.size();
  assert(!angles.empty() && C.size() >= angles.size() && W.size() >= n);
  crank_slider_curve(angles, offset, e, C);
  if (angles.size() == n) {
    for (std::size_t k = 0; k < n; ++k) W[k] = std::abs(((C[k] - e) * dev[k]) * dev[k]);
  } else {
    // A single coarse angle: its one model value stands for every sample.
    for (std::size_t k = 0; k < n; ++k) W[k] = std::abs(((C[0] - e) * dev[k]) * dev[k]);
  }
  return numeric::blocked_sum(W.first(n)) / norm3;
}

void fit_crank_phase(array::DoubleArray& d, array::DoubleArray& a, double s, array::DoubleArray& out) {
  set_length(out, 1);
  out[0] = 0.0;

  const std::size_t n1 = d.vec().size();
  const std::size_t n2 = a.vec().size();
  // The coarse products pair sample k with angle k.
  assert(n1 == n2);

  // Working vectors, allocated once per call; every trial writes into them.
  std::vector<double> mag(n1);                      // squares, then cube magnitudes
  std::vector<double> dev(n1);                      // d - e
  std::vector<double> model(n2 > 0 ? n2 : 1);       // C of the current trial
  std::vector<double> terms(n1 > n2 ? n1 : n2);     // P (coarse) or W (fine)

  {
    const std::span<const double> dv = d.vec();
    for (std::size_t k = 0; k < n1; ++k) mag[k] = dv[k] * dv[k];
  }
  const double sumsq = numeric::blocked_sum(mag);
  const double e = s * 0.5;

  // Coarse scan. Only a strictly higher score wins: NaN never does and a tie
  // keeps the earlier offset.
  double best = 0.0;
  for (int i = 0; i < kCoarseTrials; ++i) {
    const double M = static_cast<double>(4 * i - 180);
    const std::span<const double> av = a.vec();
    const double score =
        coarse_trial_score(d.vec(), av, M, e, sumsq, std::span<double>(model).first(n2), terms);
    if (score > best) {
      best = score;
      set_length(out, to_i32(n2));
      for (std::size_t k = 0; k < n2; ++k) out[static_cast<std::ptrdiff_t>(k)] = M + av[k];
    }
  }

  // The fine scan works around the coarse winner (or the single 0.0).
  const std::int32_t na = out.length();
  set_length(a, na);
  for (std::int32_t k = 0; k < na; ++k) a[k] = out[k];

  {
    const std::span<const double> dv = d.vec();
    for (std::size_t k = 0; k < n1; ++k) {
      dev[k] = dv[k] - e;
      mag[k] = std::abs(dev[k] * dev[k] * dev[k]);
    }
  }
  const double norm3 = numeric::blocked_sum(mag);

  const std::span<double> C = std::span<double>(model).first(static_cast<std::size_t>(na));
  best = 0.0;
  for (const double offset : kFineOffsets) {
    const std::span<const double> av = a.vec();
    const double score = fine_trial_score(dev, av, offset, e, norm3, C, terms);
    if (score > best) {
      best = score;
      set_length(out, na);
      for (std::int32_t k = 0; k < na; ++k) out[k] = offset + a[k];
      set_length(d, na);
      for (std::int32_t k = 0; k < na; ++k) d[k] = C[static_cast<std::size_t>(k)];
    }
  }

  // Wrap into [0, 360]: the product q * 360 is formed before the subtraction,
  // so a tiny negative angle rounds to 360 itself rather than to below it.
  for (double& v : out.vec()) {
    const double q = std::floor(v / 360.0);
    v = v - q * 360.0;
  }
}

}  // namespace rig::crank
