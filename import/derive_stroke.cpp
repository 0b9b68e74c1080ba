#include "import/derive_stroke.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "import/derive_blocks.h"
#include "import/derive_stats.h"

namespace rig::import {
namespace {

// The extreme value at sample i of rows [first, end), moved to the vertex of
// the parabola through i and its neighbours. `sign` is +1 for a peak, -1 for
// a trough.
double vertex_value(std::span<const double> x, std::size_t first, std::size_t end, std::size_t i, double sign) {
  if (i == first || i + 1 >= end) return x[i];
  const double a = sign * x[i - 1];
  const double b = sign * x[i];
  const double c = sign * x[i + 1];
  const double bend = a - 2.0 * b + c;
  if (!(bend < 0.0) || a > b || c > b) return x[i];  // NaN neighbours end here too
  return sign * (b - (c - a) * (c - a) / (8.0 * bend));
}

}  // namespace

double turn_travel(std::span<const double> displacement, const Piece& piece, const Cycle& turn) {
  const std::size_t none = displacement.size();
  std::size_t top = none;
  std::size_t bottom = none;
  double highest = 0.0;
  double lowest = 0.0;
  for (std::size_t i = piece.first + turn.first; i < piece.first + turn.end; ++i) {
    const double x = displacement[i];
    if (std::isnan(x)) continue;
    if (top == none || x > highest) {
      top = i;
      highest = x;
    }
    if (bottom == none || x < lowest) {
      bottom = i;
      lowest = x;
    }
  }
  if (top == none) return std::numeric_limits<double>::quiet_NaN();
  return vertex_value(displacement, piece.first, piece.end, top, 1.0) -
         vertex_value(displacement, piece.first, piece.end, bottom, -1.0);
}

std::vector<double> turn_travels(std::span<const PieceCycles> pieces, std::span<const double> displacement) {
  struct Turn {
    const PieceCycles* piece;
    const Cycle* cycle;
  };
  std::vector<Turn> turns;
  for (const PieceCycles& pc : pieces) {
    for (const Cycle& c : pc.cycles) turns.push_back({&pc, &c});
  }
  // A few dozen turns to an item: a turn alone is too little work to hand out.
  constexpr std::size_t turns_per_item = 32;
  std::vector<double> travels(turns.size());
  for_each_item((turns.size() + turns_per_item - 1) / turns_per_item, [&](std::size_t k) {
    for (std::size_t j = k * turns_per_item; j < std::min(turns.size(), (k + 1) * turns_per_item); ++j) {
      travels[j] = turn_travel(displacement, turns[j].piece->piece, *turns[j].cycle);
    }
  });
  return travels;
}

MeasuredTravel measured_travel(std::span<const double> travels) {
  std::vector<double> known;
  for (const double travel : travels) {
    if (!std::isnan(travel)) known.push_back(travel);
  }
  std::vector<double> scratch;
  return {known_median(known, scratch), known.size()};
}

}  // namespace rig::import
