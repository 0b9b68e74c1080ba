// The stroke measured from the displacement: its travel over each turn.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "import/derive_rate.h"

namespace rig::import {

// The travel of one turn of a piece: its largest minus its smallest known
// displacement, each taken at the vertex of the parabola through the extreme
// sample and its two neighbours (when they are known and the parabola opens
// the right way), so a turn of few samples does not come out short. NaN when
// the turn has no known displacement.
double turn_travel(std::span<const double> displacement, const Piece& piece, const Cycle& turn);

// turn_travel of every turn of every piece, in order (on the thread team).
std::vector<double> turn_travels(std::span<const PieceCycles> pieces, std::span<const double> displacement);

struct MeasuredTravel {
  double travel = 0.0;    // mm; NaN without a turn
  std::size_t turns = 0;  // turns it was measured on
};

// The median of the turns' travels (turn_travels), of those that are known.
MeasuredTravel measured_travel(std::span<const double> travels);

}  // namespace rig::import
