// Pieces of a log: stretches of rows whose clock runs on, between which the
// derivations must not interpolate or count turns.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace rig::import {

// Rows [first, end) of the log.
struct Piece {
  std::size_t first = 0;
  std::size_t end = 0;
  [[nodiscard]] std::size_t rows() const { return end - first; }
};

struct PieceSplit {
  std::vector<Piece> pieces;
  std::size_t clock_resets = 0;  // rows whose time is below the last known time before them
  std::size_t first_reset = 0;   // the first of them (when clock_resets > 0)
};

// Cuts the log at the start of every file whose clock does not run on from
// the file before it, and (when `split_at_resets`) at every clock reset.
// A file runs on when its first known time follows the last known time
// before it by more than 0 and at most two typical sample intervals (the
// median positive step of the whole log). Without a time channel (`time`
// empty) only the files cut. Clock resets are counted either way.
PieceSplit split_into_pieces(std::span<const double> time, std::span<const std::size_t> file_first_row,
                             std::size_t rows, bool split_at_resets);

}  // namespace rig::import
