// Test support for the phase search: the plain sequential search, the
// oracle every faster path is compared with bit for bit, and segments to
// search.
#pragma once

#include <omp.h>

#include <cmath>
#include <cstddef>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "crank/crank_phase.h"
#include "numeric/reductions.h"

namespace rig::crank::testing {

// The plain sequential search, written step by step from the algorithm with
// whole vectors, the library's nan_min and skipping blocked sum, and one trial
// after the other. The search itself shares its trials out to the thread team
// and screens them (phase_screen.h); it must give the same bits with any team
// size.

struct Fit {
  std::vector<double> d;
  std::vector<double> a;
  std::vector<double> out;
  // Every trial's score and the divisors, to check the scans on their own
  // (a wrong score rarely changes the winner).
  std::vector<double> coarse_scores;
  std::vector<double> fine_scores;
  double sumsq = 0.0;
  std::vector<double> dev;
  double norm3 = 0.0;
};

inline std::vector<double> reference_curve(const std::vector<double>& phi, double e) {
  const double pi = 3.141592653589793;
  std::vector<double> C(phi.size());
  for (std::size_t k = 0; k < C.size(); ++k) C[k] = (phi[k] * pi) / 180.0 + pi;
  std::vector<double> S = C;
  for (std::size_t k = 0; k < C.size(); ++k) {
    S[k] = std::sin(S[k]);
    C[k] = std::cos(C[k]);
  }
  for (double& v : S) {
    v = (e * v) * (e * v);
    v = 36100.0 - v;
    v = std::sqrt(v);
  }
  for (std::size_t k = 0; k < C.size(); ++k) C[k] = e * C[k] + S[k];
  const double m = numeric::nan_min(C);
  for (double& v : C) v = v - m;
  return C;
}

inline Fit reference_fit(std::vector<double> d, std::vector<double> a, double s) {
  Fit fit;
  std::vector<double> out = {0.0};
  std::vector<double> sq(d.size());
  for (std::size_t k = 0; k < d.size(); ++k) sq[k] = d[k] * d[k];
  const double sumsq = numeric::known_blocked_sum(sq).sum;
  const double e = s * 0.5;

  double best = 0.0;
  for (int i = 0; i <= 90; ++i) {
    const double M = 4 * i - 180;
    std::vector<double> phi(a.size());
    for (std::size_t k = 0; k < a.size(); ++k) phi[k] = a[k] + M;
    const std::vector<double> C = reference_curve(phi, e);
    std::vector<double> P(C.size());
    for (std::size_t k = 0; k < C.size(); ++k) P[k] = d[k] * C[k];
    const double score = numeric::known_blocked_sum(P).sum / sumsq;
    fit.coarse_scores.push_back(score);
    if (score > best) {
      best = score;
      for (std::size_t k = 0; k < a.size(); ++k) phi[k] = M + a[k];
      out = phi;
    }
  }
  a = out;

  std::vector<double> dev(d.size());
  std::vector<double> cube(d.size());
  for (std::size_t k = 0; k < d.size(); ++k) {
    dev[k] = d[k] - e;
    cube[k] = std::abs(dev[k] * dev[k] * dev[k]);
  }
  const double norm3 = numeric::known_blocked_sum(cube).sum;
  best = 0.0;
  for (const double offset : fine_offsets()) {
    std::vector<double> trial(a.size());
    for (std::size_t k = 0; k < a.size(); ++k) trial[k] = offset + a[k];
    const std::vector<double> C = reference_curve(trial, e);
    std::vector<double> W(dev.size());
    for (std::size_t k = 0; k < dev.size(); ++k) {
      const double c = C.size() == dev.size() ? C[k] : C[0];
      W[k] = ((c - e) * dev[k]) * dev[k];
    }
    for (double& v : W) v = std::abs(v);
    const double score = numeric::known_blocked_sum(W).sum / norm3;
    fit.fine_scores.push_back(score);
    if (score > best) {
      best = score;
      out = trial;
      d = C;
    }
  }
  for (double& v : out) {
    const double q = std::floor(v / 360.0);
    v = v - q * 360.0;
  }
  fit.d = d;
  fit.a = a;
  fit.out = out;
  fit.sumsq = sumsq;
  fit.dev = dev;
  fit.norm3 = norm3;
  return fit;
}

struct Segment {
  std::string name;
  std::vector<double> d;
  std::vector<double> a;
  double s;
};

// A steadily turning crank (rate wobbling by 2 %) measured with noise; the
// crank leads the recorded angle by `lead` degrees.
inline Segment noisy_segment(std::string name, std::size_t n, double s, double lead, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, 0.05);
  std::vector<double> a(n);
  double angle = 12.25;
  for (std::size_t k = 0; k < n; ++k) {
    a[k] = angle;
    angle += 0.7 * (1.0 + 0.02 * std::sin(static_cast<double>(k) / 50.0));
  }
  std::vector<double> d = reference_curve([&] {
    std::vector<double> phi = a;
    for (double& v : phi) v += lead;
    return phi;
  }(), s * 0.5);
  for (double& v : d) v += noise(rng);
  return {std::move(name), std::move(d), std::move(a), s};
}

// Restores the team size the test runner started with.
class TeamSize {
 public:
  explicit TeamSize(int threads) : saved_(omp_get_max_threads()) { omp_set_num_threads(threads); }
  ~TeamSize() { omp_set_num_threads(saved_); }
  TeamSize(const TeamSize&) = delete;
  TeamSize& operator=(const TeamSize&) = delete;

 private:
  int saved_;
};

// A segment as a rig records it, with every parameter drawn from the seed:
// stroke 10 to 110, any phase lead (sometimes exactly on the coarse or fine
// grid), dense to sparse sampling (0.03 to 8 degrees per sample, the rate
// wobbling), any start angle (sometimes far from 0), noise from none to
// large, a gain and offset of the displacement, partial revolutions, and
// missing displacements and angles (up to 5 %).
inline Segment simulated_segment(unsigned seed, std::size_t min_n = 512, std::size_t max_n = 6000) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const auto pick = [&](double lo, double hi) { return lo + (hi - lo) * unit(rng); };
  const auto chance = [&](double p) { return unit(rng) < p; };

  const auto n = static_cast<std::size_t>(pick(static_cast<double>(min_n), static_cast<double>(max_n)));
  const double s = chance(0.1) ? (chance(0.5) ? 10.0 : 110.0) : pick(10.0, 110.0);
  double lead = pick(-180.0, 180.0);
  if (chance(0.15)) lead = 4.0 * std::round(lead / 4.0);                  // on the coarse grid
  if (chance(0.15)) lead = 4.0 * std::round(lead / 4.0) + 0.05 + 0.1 * std::round(pick(-20, 20));  // between fine steps
  const double step = std::exp(pick(std::log(0.03), std::log(8.0)));
  const double wobble = chance(0.3) ? 0.0 : pick(0.0, 0.1);
  double angle = chance(0.2) ? pick(-2.0e6, 2.0e6) : pick(-720.0, 720.0);
  if (chance(0.1)) angle = std::round(angle);
  std::vector<double> a(n);
  for (std::size_t k = 0; k < n; ++k) {
    a[k] = angle;
    angle += step * (1.0 + wobble * std::sin(static_cast<double>(k) / 37.0));
  }
  std::vector<double> phi = a;
  for (double& v : phi) v += lead;
  std::vector<double> d = reference_curve(phi, s * 0.5);
  const double sd = chance(0.2) ? 0.0 : std::exp(pick(std::log(1e-4), std::log(5.0)));
  std::normal_distribution<double> noise(0.0, sd > 0.0 ? sd : 1.0);
  const double gain = chance(0.8) ? 1.0 : pick(0.5, 2.0);
  const double offset = chance(0.7) ? 0.0 : pick(-s, s);
  for (double& v : d) v = gain * v + offset + (sd > 0.0 ? noise(rng) : 0.0);
  const double missing_d = chance(0.5) ? 0.0 : pick(0.0, 0.05);
  const double missing_a = chance(0.7) ? 0.0 : pick(0.0, 0.02);
  for (std::size_t k = 0; k < n; ++k) {
    if (chance(missing_d)) d[k] = std::nan("");
    if (chance(missing_a)) a[k] = std::nan("");
  }
  return {"simulated segment " + std::to_string(seed), std::move(d), std::move(a), s};
}

}  // namespace rig::crank::testing
