// Turns arbitrary fuzz bytes into an N x C recording matrix for the analysis
// entry points. Most byte strings become realistic recordings on purpose:
// purely random matrices almost never keep a segment, so the deep paths
// (phase search, revolutions, per-block quantities, the curve) would stay
// unreached. The first byte picks the construction:
//
//   mode 0  raw cells (up to half the row limit): a value selector per cell (special values such as NaN,
//           infinities, huge and tiny numbers, strokes at and beyond 10 and
//           110, raw 8-byte doubles, small integers, steps from the previous
//           row); when the bytes run out, every column continues its trend.
//   mode 1  a simulated rig recording (one of a few fixed configurations of
//           the recording simulator), a window of its rows, then edits.
//   mode 2  a synthetic crank recording whose segments (setting, samples per
//           revolution, revolutions, ramp, gain, noise, direction) come from
//           the bytes, then edits.
//
// Edits (modes 1 and 2) set cells to special values, fill ranges, make the
// setting change on every row, make the angle jump back and forth, set the
// stroke, scale columns, make columns constant and repeat rows.
//
// The same bytes always give the same matrix.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "array/num_array.h"

namespace rig::fuzz {

inline constexpr std::int32_t max_rows = 4096;

struct DecodedInput {
  array::DoubleArray matrix{2};  // N x C, column-major, as the input reader builds it
  // Ask the harness to run the analysis again with another thread count and
  // compare the bits.
  bool compare_thread_counts = false;
  // A simulated or synthetic recording as made, all eight columns, without
  // any edit: a sound recording that dropouts can be put into.
  bool sound_recording = false;
};

DecodedInput decode_matrix(std::span<const std::uint8_t> bytes);

}  // namespace rig::fuzz
