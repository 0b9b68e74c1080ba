// The crank angle of an encoder: absolute (wrapping every turn) or
// cumulative, counting up or down. The analysers need it cumulative and
// rising, in degrees.
#pragma once

#include <span>

namespace rig::import {

// Steps between consecutive known angles larger than this (in degrees) are
// wraps or re-homes, not motion: the analysers treat a backward step of more
// than 100 degrees the same way.
inline constexpr double largest_motion_step = 100.0;

// True when the angle is an absolute one: all known values lie within one
// turn (a range of at most 370 degrees, allowing for a little overshoot)
// and it falls back or jumps ahead by more than half a turn at least twice.
bool angle_wraps(std::span<const double> angle);

// Unwraps an absolute angle in place: every step between known samples is
// taken as the shortest way round (so the crank may turn less than half a
// turn between two samples). Missing samples stay missing.
void unwrap_angle(std::span<double> angle);

// True when the crank angle mostly decreases (an encoder counting down):
// the steps of at most `largest_motion_step` between known samples add up
// to less than 0. Wraps and re-homes do not count.
bool angle_runs_backwards(std::span<const double> angle);

// Both of the above from one pass over the angle (on the thread team).
struct AngleTraits {
  bool wraps = false;
  bool runs_backwards = false;
};
AngleTraits angle_traits(std::span<const double> angle);

// Shifts one piece's angle by whole turns so that its first known value
// lies in [previous, previous + 360): the angle goes on from the piece
// before without changing its phase within a turn.
void continue_by_turns(std::span<double> angle, double previous);

}  // namespace rig::import
