// Single-sample spikes: a sample that leaves the trend of both its
// neighbours for one row and comes straight back.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace rig::import {

// Marks the single-sample spikes of one piece of a channel as missing (NaN)
// and returns how many there were. Sample i is a spike when all of:
// - the two straight lines through samples (i-2, i-1) and (i+2, i+1), carried
//   to row i, agree: they differ by less than half the deviation below;
// - sample i lies on the same side of both, by a deviation (the smaller
//   distance) of more than 10 times each of: the largest second difference
//   near it that does not involve it (rows i-3 .. i+3), the median second
//   difference of the piece (its noise), and the channel's resolution (the
//   smallest step between two different samples, so a quantised channel
//   flickering by one step is no spike).
// A jump to a new level (a friction force reversing), a sharp but sampled
// peak and a spike wider than one row are therefore left alone. Samples
// within two rows of the piece's ends, or next to a missing sample, are not
// judged. The decisions are made on the samples as given, then applied.
std::size_t mark_spikes(std::span<double> samples);

// The same for several pieces (of one or more channels) at once, on the
// thread team; the count of each.
std::vector<std::size_t> mark_spikes(std::span<const std::span<double>> pieces);

}  // namespace rig::import
