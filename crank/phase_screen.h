// Screening of the phase search: for every trial of a scan, a cheap
// approximate score A and a rigorous bound E with |A - S| <= E, where S is the
// score the literal scan computes (crank_phase.cpp). Only the trials that can
// still hold the literal winner are then scored literally; what reaches an
// output (the winner's index, angles and curve) never comes from A.
//
// The screen declines (std::nullopt) outside the domain its bounds were
// derived for; the caller then runs the literal scan. Samples whose
// displacement or angle is NaN are absent from A exactly as from S.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace rig::crank {

template <std::size_t N>
struct ScreenedScan {
  std::array<double, N> approx{};  // A of every trial, in trial order
  std::array<double, N> bound{};   // E of every trial: |A - S| <= E
};

// The coarse scan of d over angles (the same sizes), crank radius e, sum of
// squares sumsq (the literal divisor).
std::optional<ScreenedScan<91>> screen_coarse(std::span<const double> d, std::span<const double> angles, double e,
                                              double sumsq);

// The fine scan of d (centred as d[k] - e, as the literal scan does) over
// the coarse winner's angles (the same size as d), divisor norm3.
std::optional<ScreenedScan<81>> screen_fine(std::span<const double> d, std::span<const double> angles, double e,
                                            double norm3);

// The trials that may hold the literal winner: A + E > 0 and A + E at least
// the largest A - E of the scan. Every trial with the largest literal score
// above 0 is among them, so scoring just these literally, in trial order with
// the strict rule, finds the literal winner, ties included.
struct Candidates {
  std::vector<int> trials;  // in trial order
  // A single candidate whose A - E is above 0: it is the winner and needs no
  // literal score.
  bool certain = false;
};
Candidates candidates(std::span<const double> approx, std::span<const double> bound);

namespace detail {

// The rod term of the model, h(x) = sqrt(190^2 - e^2 sin^2 x), as a cosine
// series in 2x: |h(x) - sum_j coef[j] cos(2 j x)| <= bound for every x.
inline constexpr int rod_harmonics = 8;
struct RodSeries {
  std::array<double, rod_harmonics + 1> coef{};
  double bound = 0.0;
};
RodSeries rod_series(double e);

}  // namespace detail
}  // namespace rig::crank
