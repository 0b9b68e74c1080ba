#include "import/derive_pieces.h"

#include <algorithm>
#include <cmath>

#include "import/derive_blocks.h"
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

// What one block of rows found: where pieces start, and the clock resets.
struct BlockSplit {
  std::vector<std::size_t> starts;
  std::size_t clock_resets = 0;
  std::size_t first_reset = 0;
};

// Rows [first, end) of the log, `last` the last known time before them and
// `next_file` the first file whose first row is not before `first`.
BlockSplit split_block(std::span<const double> time, std::span<const std::size_t> file_first_row, std::size_t first,
                       std::size_t end, double last, std::size_t next_file, double step, bool split_at_resets) {
  BlockSplit split;
  const bool timed = !time.empty();
  for (std::size_t i = first; i < end; ++i) {
    while (next_file < file_first_row.size() && file_first_row[next_file] < i) ++next_file;
    const bool file_start = next_file < file_first_row.size() && file_first_row[next_file] == i;
    const double t = timed ? time[i] : std::nan("");
    bool starts = i == 0;
    if (file_start && i > 0) {
      // A file whose first time is not known cannot be shown to run on.
      const bool runs_on = !std::isnan(t) && !std::isnan(last) && t > last && t - last <= 2.0 * step;
      if (!runs_on) starts = true;
    }
    if (!std::isnan(t)) {
      if (!std::isnan(last) && t < last && !(file_start && starts)) {
        if (split.clock_resets == 0) split.first_reset = i;
        ++split.clock_resets;
        if (split_at_resets) starts = true;
      }
      last = t;
    }
    if (starts) split.starts.push_back(i);
  }
  return split;
}

}  // namespace

PieceSplit split_into_pieces(std::span<const double> time, std::span<const std::size_t> file_first_row,
                             std::size_t rows, bool split_at_resets) {
  PieceSplit split;
  if (rows == 0) return split;
  const bool timed = !time.empty();
  // The sample interval only matters where a file starts after the first row.
  const bool joins_files = std::any_of(file_first_row.begin(), file_first_row.end(),
                                       [&](std::size_t f) { return f > 0 && f < rows; });
  const double step = timed && joins_files ? typical_step(time) : 0.0;

  // The blocks run on the thread team, each from the last known time before
  // it; files listed out of order are followed in one pass from the first.
  const bool in_order = std::is_sorted(file_first_row.begin(), file_first_row.end());
  const std::vector<Piece> blocks = in_order ? row_blocks(0, rows) : std::vector<Piece>{{0, rows}};
  std::vector<double> last_in(blocks.size(), std::nan(""));
  if (timed) {
    for_each_item(blocks.size(), [&](std::size_t b) {
      for (std::size_t i = blocks[b].end; i > blocks[b].first; --i) {
        if (!std::isnan(time[i - 1])) {
          last_in[b] = time[i - 1];
          break;
        }
      }
    });
  }
  std::vector<double> last_before(blocks.size(), std::nan(""));
  for (std::size_t b = 1; b < blocks.size(); ++b) {
    last_before[b] = std::isnan(last_in[b - 1]) ? last_before[b - 1] : last_in[b - 1];
  }
  std::vector<BlockSplit> found(blocks.size());
  for_each_item(blocks.size(), [&](std::size_t b) {
    const auto next_file = static_cast<std::size_t>(
        std::lower_bound(file_first_row.begin(), file_first_row.end(), blocks[b].first) - file_first_row.begin());
    found[b] = split_block(time, file_first_row, blocks[b].first, blocks[b].end, last_before[b],
                           in_order ? next_file : 0, step, split_at_resets);
  });

  for (const BlockSplit& f : found) {
    if (split.clock_resets == 0 && f.clock_resets > 0) split.first_reset = f.first_reset;
    split.clock_resets += f.clock_resets;
    for (const std::size_t i : f.starts) {
      if (!split.pieces.empty()) split.pieces.back().end = i;
      split.pieces.push_back({i, rows});
    }
  }
  return split;
}

}  // namespace rig::import
