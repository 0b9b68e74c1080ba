// Helpers shared by the benchmarks: the samples the crank phase search sees
// in a run, and the bare model-curve loop the whole run is compared with.
#pragma once

#include <cstddef>
#include <vector>

#include "array/num_array.h"

namespace rig::bench {

// One kept segment's active range as stage A passes it to fit_crank_phase:
// the rescaled displacement and the angle relative to the range's first one.
struct ActiveSegment {
  std::vector<double> sig;
  std::vector<double> rel;
  double stroke = 0.0;
};

// The kept segments of an input matrix (rows x columns, as the reader gives
// it; missing columns read as zeros). Follows stage A's selection: the first
// and last rows dropped, the displacement rescaled by the reference range,
// segments split at setting changes above 0.001, and the setting, active
// range, revolution and stroke tests.
std::vector<ActiveSegment> active_segments(const array::DoubleArray& input);

// Number of model values one search evaluates per sample (91 coarse and 81
// fine trials).
inline constexpr std::size_t trials_per_search = 172;

// The floor of the phase search: the same 172 model curves (one sine, one
// cosine and one square root per sample, nothing else) over the given
// angles, shared out evenly to the OpenMP thread team. Returns a checksum so
// that the work cannot be optimised away.
double model_curves_floor(const std::vector<double>& angles, double stroke);

}  // namespace rig::bench
