#include "import/derive_pieces.h"

#include <cmath>

#include "import/derive_stats.h"

namespace rig::import {
namespace {

// The median positive step between consecutive known times: the log's
// sample interval, robust to gaps and resets (from at most about 65536
// steps spread over the log).
double typical_step(std::span<const double> time) {
  std::vector<double> steps;
  const std::size_t stride = time.size() / 65536 + 1;
  for (std::size_t i = 1; i < time.size(); i += stride) {
    if (time[i] > time[i - 1]) steps.push_back(time[i] - time[i - 1]);  // false for NaN
  }
  std::vector<double> scratch;
  return known_median(steps, scratch);
}

}  // namespace

PieceSplit split_into_pieces(std::span<const double> time, std::span<const std::size_t> file_first_row,
                             std::size_t rows, bool split_at_resets) {
  PieceSplit split;
  if (rows == 0) return split;
  const bool timed = !time.empty();
  const double step = timed ? typical_step(time) : 0.0;

  std::vector<char> starts(rows, 0);
  starts[0] = 1;
  double last = std::nan("");  // the last known time before the current row
  std::size_t next_file = 0;
  for (std::size_t i = 0; i < rows; ++i) {
    while (next_file < file_first_row.size() && file_first_row[next_file] < i) ++next_file;
    const bool file_start = next_file < file_first_row.size() && file_first_row[next_file] == i;
    const double t = timed ? time[i] : std::nan("");
    if (file_start && i > 0) {
      // A file whose first time is not known cannot be shown to run on.
      const bool runs_on = !std::isnan(t) && !std::isnan(last) && t > last && t - last <= 2.0 * step;
      if (!runs_on) starts[i] = 1;
    }
    if (!std::isnan(t)) {
      if (!std::isnan(last) && t < last && !(file_start && starts[i] != 0)) {
        if (split.clock_resets == 0) split.first_reset = i;
        ++split.clock_resets;
        if (split_at_resets) starts[i] = 1;
      }
      last = t;
    }
  }
  for (std::size_t i = 0; i < rows; ++i) {
    if (starts[i] == 0) continue;
    if (!split.pieces.empty()) split.pieces.back().end = i;
    split.pieces.push_back({i, rows});
  }
  return split;
}

}  // namespace rig::import
