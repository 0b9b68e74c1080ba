// Cycles of the crank (one turn each) and the rate measured over them.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "import/derive_pieces.h"

namespace rig::import {

// One turn of the crank: rows [first, end) of a piece (indices within the
// piece), from the time the angle reached a whole number of turns to the
// time it reached the next.
struct Cycle {
  std::size_t first = 0;
  std::size_t end = 0;
  double start = 0.0;  // s, interpolated between the samples around the crossing
  double stop = 0.0;
  [[nodiscard]] double rate() const { return 1.0 / (stop - start); }  // rev/s
};

// The turns of one piece, as found by find_cycles.
struct PieceCycles {
  Piece piece;
  std::vector<Cycle> cycles;
};

// The complete turns of one piece of a cumulative angle. A turn ends where
// the angle first reaches the next multiple of 360 degrees above the last
// one reached (so jitter back and forth across a multiple counts once). A
// backward step of more than `largest_motion_step` (a re-home) ends the
// count: the turn in progress is not counted and counting starts afresh, so
// turns never span a re-home and need not follow each other without a gap.
std::vector<Cycle> find_cycles(std::span<const double> time, std::span<const double> angle);

// The rate of every row of one piece: the slope of the angle over the last
// turn, one turn divided by the time since the angle was a turn lower. It
// looks back, so the last rows of a speed carry that speed's rate even when
// the crank stops right after them (the analysers settle on a segment's last
// rate), and a stopped crank's rate falls off as the time since its last
// turn grows. Rows within the first turn of a stretch (the piece's start, or
// after a re-home) take the rate of that first turn; a stretch without a
// complete turn its mean rate (NaN when it takes no time). Rows whose time
// or angle is missing get NaN: the rate there is not known.
void rate_over_last_turn(std::span<const double> time, std::span<const double> angle, std::span<double> rate);

}  // namespace rig::import
