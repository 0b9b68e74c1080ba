// A crank angle made from the displacement when the log has no encoder:
// locked to every bottom dead centre and linear in time between them.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace rig::import {

// The times of the bottom dead centres of one piece: one per complete dip of
// the displacement. A dip starts when the displacement falls below the
// middle of its range by a quarter of the range, after it was above the
// middle by as much, and ends when it is above again (the range: the 1 %
// and 99 % quantiles of the piece, so a few wild samples do not set it).
// Its bottom is the vertex of a parabola fitted (least squares, against
// time) to the samples around the dip's smallest one that lie within 10 %
// of the range above it (at least that sample and its two neighbours),
// which places it between samples. Dips cut by the piece's ends are not
// counted. Ascending.
std::vector<double> bottom_dead_centres(std::span<const double> time, std::span<const double> displacement);

// The angle of every row of one piece: 360 k at the k-th bottom dead centre
// (k from 0) and linear in time between two of them. A turn that lasts more
// than 10 % longer than the shorter of its neighbours holds a change of
// speed, perhaps a stop, where time says little about the angle: there the
// angle follows the displacement instead, as the slider-crank (a rod of 190
// and a crank of half `stroke`, in mm; NaN: half the displacement's range)
// places the slider: 180 at the turn's highest sample, and between the
// dwells the angle that puts the slider where it was. So the last rows of a
// speed keep their angle (and rate) when the crank stops before the next
// bottom. Before the first and after the last bottom the angle goes on at
// the first or last turn's rate for less than one turn (no complete turn is
// made up); earlier and later rows, and rows without a known time, are NaN.
// Needs two bottom dead centres; with fewer (returned as the count) every
// angle is NaN.
std::size_t angle_from_displacement(std::span<const double> time, std::span<const double> displacement,
                                    double stroke, std::span<double> angle);

}  // namespace rig::import
