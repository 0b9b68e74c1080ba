#include "profiles/cycle_profiles.h"

#include <omp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "driver/runtime.h"
#include "numeric/index_tools.h"
#include "numeric/reductions.h"
#include "profiles/profile_block.h"

namespace rig::profiles {

namespace {

constexpr int recording_columns = 8;
// 0-based storage columns of the recording.
constexpr int setting_col = 1;
constexpr int rate_col = 2;
constexpr int angle_col = 3;
constexpr int displacement_col = 4;
constexpr int profiled_col = 5;
constexpr int summarised_col = 6;
constexpr int stroke_col = 7;

// A backward jump of the angle by more than this many degrees is a re-home
// of the encoder.
constexpr double jump_threshold = -100.0;
// A setting change larger than this starts a new segment.
constexpr double setting_step = 0.001;
// The double nearest to 1/1500.
constexpr double setting_to_rate = 0.0006666666666666666;
// Strokes outside [10, 110] are outside the model's range.
constexpr double min_stroke = 10.0;
constexpr double max_stroke = 110.0;

std::span<const double> rows(const array::DoubleArray& m, int col, std::int32_t first, std::int32_t count) {
  return m.column(col).subspan(static_cast<std::size_t>(first), static_cast<std::size_t>(count));
}

// Storage for an element count that 32-bit extents cannot describe is
// unobtainable; stop like any other failed allocation instead of wrapping.
void require_int32_elements(std::int64_t count) {
  if (count > std::numeric_limits<std::int32_t>::max()) {
    array::allocation_failed(static_cast<std::size_t>(count) * sizeof(double));
  }
}

// Removes the first and last row in place. Element d of the trimmed matrix
// (row i of column c, d = i + N c) comes from element d + 1 + 2c of the
// untrimmed one: every destination lies before its source, at most 15
// elements (2 x 8 - 1) before it, so a forward copy is safe. On the thread
// team each thread copies one range of destinations; the last 15 of a range
// may read sources in the next thread's range, so each thread reads those
// few values first and the team meets once before anyone writes.
void trim_rows_in_place(array::DoubleArray& m) {
  const std::int32_t n = m.extent(0);
  const std::int32_t N = n >= 3 ? n - 2 : 0;
  const std::int64_t total = static_cast<std::int64_t>(N) * recording_columns;
  double* const data = m.data();
  const auto source = [N](std::int64_t d) { return d + 1 + 2 * (d / N); };
  constexpr std::int64_t reach = 2 * recording_columns - 1;
  // A plain copy below this size: the team costs more than it saves.
  constexpr std::int64_t parallel_min = std::int64_t{1} << 20;
  if (total < parallel_min) {
    for (std::int64_t d = 0; d < total; ++d) data[d] = data[source(d)];
  } else {
#pragma omp parallel
    {
      const auto T = static_cast<std::int64_t>(omp_get_num_threads());
      const auto t = static_cast<std::int64_t>(omp_get_thread_num());
      const std::int64_t lo = total * t / T;
      const std::int64_t hi = total * (t + 1) / T;
      const std::int64_t tail = std::max(lo, hi - reach);
      std::array<double, reach> saved{};
      for (std::int64_t d = tail; d < hi; ++d) saved[static_cast<std::size_t>(d - tail)] = data[source(d)];
#pragma omp barrier
      for (std::int64_t d = lo; d < tail; ++d) data[d] = data[source(d)];
      for (std::int64_t d = tail; d < hi; ++d) data[d] = saved[static_cast<std::size_t>(d - tail)];
    }
  }
  m.set_extent(0, N);
}

// Segments of a trimmed recording: 0-based first rows followed by N, and the
// glitch runs whose settings count as missing.
struct SegmentCut {
  std::vector<std::int32_t> bounds;
  std::vector<RowRun> glitches;
};

// Raw segments start at row 0 and at every row whose setting is known and
// differs by more than the step from the last known setting before it (the
// magnitude of the difference does not depend on the order of subtraction).
// A missing setting is no change: the row continues the running segment.
//
// Then short glitches are merged away: from the start of the recording on,
// the segment being built, once longer than glitch_max_rows rows, looks for
// the fewest following raw segments, together at most glitch_max_rows rows,
// after which a raw segment longer than glitch_max_rows rows starts with a
// setting within the step of its last known setting. Such a stretch is a
// glitch of the setting channel (a real change of setting lasts far longer
// than a few samples): the three become one segment. A setting that flips
// on every row has no run longer than a glitch and is left as it is.
SegmentCut cut_segments(const array::DoubleArray& m) {
  const std::int32_t N = m.extent(0);
  SegmentCut cut;
  if (N == 0) {
    cut.bounds = {0};
    return cut;
  }
  const std::span<const double> setting = m.column(setting_col);

  std::vector<std::int32_t> raw{0};
  // First and last known setting of every raw segment (NaN when it has none,
  // which only the first segment of a recording can be).
  std::vector<double> first_known{runtime::nan_value};
  std::vector<double> last_known{runtime::nan_value};
  for (std::int32_t i = 0; i < N; ++i) {
    const double x = setting[static_cast<std::size_t>(i)];
    if (runtime::is_nan(x)) continue;
    if (!runtime::is_nan(last_known.back()) && std::fabs(x - last_known.back()) > setting_step) {
      raw.push_back(i);
      first_known.push_back(x);
      last_known.push_back(x);
    } else {
      if (runtime::is_nan(first_known.back())) first_known.back() = x;
      last_known.back() = x;
    }
  }
  raw.push_back(N);
  const auto K = static_cast<std::int32_t>(raw.size()) - 1;

  const auto raw_rows = [&](std::int32_t k) {
    return raw[static_cast<std::size_t>(k) + 1] - raw[static_cast<std::size_t>(k)];
  };
  cut.bounds.push_back(0);
  double running = last_known[0];  // last known setting of the segment being built
  std::int32_t i = 0;              // raw segment that ends the segment being built
  while (i + 1 < K) {
    std::int32_t rows = 0;
    std::int32_t glitch_end = -1;  // last raw segment of the glitch
    const bool long_enough = raw[static_cast<std::size_t>(i) + 1] - cut.bounds.back() > glitch_max_rows;
    for (std::int32_t b = i + 1; long_enough && b + 1 < K; ++b) {
      rows += raw_rows(b);
      if (rows > glitch_max_rows) break;
      if (raw_rows(b + 1) > glitch_max_rows &&
          std::fabs(first_known[static_cast<std::size_t>(b) + 1] - running) <= setting_step) {
        glitch_end = b;
        break;
      }
    }
    if (glitch_end >= 0) {
      const std::int32_t g0 = raw[static_cast<std::size_t>(i) + 1];
      cut.glitches.push_back({g0, raw[static_cast<std::size_t>(glitch_end) + 1] - g0});
      i = glitch_end + 1;
    } else {
      ++i;
      cut.bounds.push_back(raw[static_cast<std::size_t>(i)]);
    }
    running = last_known[static_cast<std::size_t>(i)];
  }
  cut.bounds.push_back(N);
  return cut;
}

// The first and the last known (non-NaN) value of v; NaN when it has none.
double first_known(std::span<const double> v) {
  const auto it = std::find_if(v.begin(), v.end(), [](double x) { return !runtime::is_nan(x); });
  return it == v.end() ? runtime::nan_value : *it;
}
double last_known(std::span<const double> v) {
  const auto it = std::find_if(v.rbegin(), v.rend(), [](double x) { return !runtime::is_nan(x); });
  return it == v.rend() ? runtime::nan_value : *it;
}
bool has_known(std::span<const double> v) { return !runtime::is_nan(first_known(v)); }

// Makes the settings of the glitch rows missing, for the rows b0 ..
// b0 + setting.size() - 1 that `setting` holds.
void blank_glitches(std::span<double> setting, std::int32_t b0, std::span<const RowRun> glitches) {
  const auto b1 = b0 + static_cast<std::int32_t>(setting.size());
  for (const RowRun& g : glitches) {
    for (std::int32_t r = std::max(g.first, b0); r < std::min(g.first + g.count, b1); ++r) {
      setting[static_cast<std::size_t>(r - b0)] = runtime::nan_value;
    }
  }
}

// Rows of the glitch runs that fall into [b0, b1).
std::int32_t glitch_rows_in(std::span<const RowRun> glitches, std::int32_t b0, std::int32_t b1) {
  std::int32_t rows = 0;
  for (const RowRun& g : glitches) {
    const std::int32_t lo = std::max(g.first, b0);
    const std::int32_t hi = std::min(g.first + g.count, b1);
    if (hi > lo) rows += hi - lo;
  }
  return rows;
}

// Mean of the known settings of rows [b0, b1), the glitch rows counted as
// missing; NaN when none is known.
double segment_setting_mean(const array::DoubleArray& m, std::int32_t b0, std::int32_t b1,
                            std::span<const RowRun> glitches) {
  const std::span<const double> setting = rows(m, setting_col, b0, b1 - b0);
  if (glitch_rows_in(glitches, b0, b1) == 0) return numeric::known_mean(setting);
  std::vector<double> masked(setting.begin(), setting.end());
  blank_glitches(masked, b0, glitches);
  return numeric::known_mean(masked);
}

// Input line of a 0-based row of the trimmed recording: the trimmed first
// row was line 1.
std::int32_t input_line(std::int32_t row) { return row + 2; }

// The tests of one segment (rows b0 .. b1 - 1, 0-based) before the phase
// search. Fills the fate; on success the active range is returned.
bool segment_passes(const array::DoubleArray& m, std::int32_t b0, std::int32_t b1, double s,
                    std::span<const RowRun> glitches, ActiveRange& kept, SegmentFate& fate) {
  const std::int32_t L = b1 - b0;
  fate.first_line = input_line(b0);
  fate.last_line = input_line(b1 - 1);
  fate.glitch_rows = glitch_rows_in(glitches, b0, b1);
  fate.setting = segment_setting_mean(m, b0, b1, glitches);
  if (runtime::is_nan(fate.setting)) {
    fate.outcome = SegmentOutcome::setting_missing;
    return false;
  }
  const double M2 = fate.setting * setting_to_rate;
  if (M2 == 0.0) {
    fate.outcome = SegmentOutcome::setting_zero;
    return false;
  }

  const ActiveRangeResult range = active_range(rows(m, rate_col, b0, L), rows(m, angle_col, b0, L));
  if (!range.rate_known) {
    fate.outcome = SegmentOutcome::rate_missing;
    return false;
  }
  if (!range.settled) {
    fate.outcome = SegmentOutcome::never_settled;
    return false;
  }
  const auto La = static_cast<std::int32_t>(range.last - range.first_used + 1.0);
  const std::int32_t a0 = b0 + static_cast<std::int32_t>(range.first_used) - 1;
  fate.active_first_line = input_line(a0);
  fate.active_last_line = input_line(a0 + La - 1);
  fate.rehomed = range.rehomed;
  for (int c = 0; c < recording_columns; ++c) {
    const std::span<const double> v = rows(m, c, a0, La);
    fate.missing[static_cast<std::size_t>(c)] =
        static_cast<std::int32_t>(std::count_if(v.begin(), v.end(), [](double x) { return runtime::is_nan(x); }));
  }

  // Turns from the first known angle of the range.
  const std::span<const double> angle = rows(m, angle_col, a0, La);
  const double angle0 = first_known(angle);
  if (runtime::is_nan(angle0)) {
    fate.outcome = SegmentOutcome::angle_missing;
    return false;
  }
  // The largest known turn count floor(rel / 360), without a vector of them:
  // only its comparison with 1 matters, so equal values in another order
  // (or zeros of either sign) change nothing.
  double most_turns = runtime::nan_value;
  for (const double a : angle) {
    const double turns = std::floor((a - angle0) / 360.0);
    if (turns > most_turns || (runtime::is_nan(most_turns) && !runtime::is_nan(turns))) most_turns = turns;
  }
  if (1.0 > most_turns) {
    fate.outcome = SegmentOutcome::no_revolution;
    return false;
  }

  if (runtime::is_nan(s)) {
    fate.outcome = SegmentOutcome::stroke_missing;
    return false;
  }
  if (s < min_stroke || s > max_stroke) {
    fate.outcome = SegmentOutcome::stroke_out_of_range;
    return false;
  }
  if (!has_known(rows(m, displacement_col, a0, La))) {
    fate.outcome = SegmentOutcome::displacement_missing;
    return false;
  }
  fate.outcome = SegmentOutcome::kept;
  kept.a0 = a0;
  kept.La = La;
  return true;
}

// What building a kept segment's block gave.
struct BuiltSegment {
  std::int32_t revolutions = 0;
  bool displacement_shifted = false;
};

// Builds the block of a kept segment. The phase search scores the
// displacement by its projection on the model curve, which never goes below
// zero: a sensor that reads below zero throughout (an offset, common with
// bipolar sensors) scores negative at every trial phase and would lose the
// speed. Only then is the search repeated on the displacement shifted so
// that its smallest known value is 0, as the model's is; a segment whose
// displacement gives any phase is never shifted.
// With `measured`, the block's measured medians too (a shift moves the
// displacement, not its slope: they come from the displacement as it is).
BuiltSegment build_segment_block(array::DoubleArray& m, const ActiveRange& seg, double s,
                                 std::span<double, block_size> profile_block, MeasuredMedians* measured) {
  const std::span<const double> col5 = rows(m, displacement_col, seg.a0, seg.La);
  const std::span<const double> col4 = rows(m, angle_col, seg.a0, seg.La);
  // rel starts from the first known angle (the segment tests found one).
  const double angle0 = first_known(col4);
  array::DoubleArray sig(1);
  array::DoubleArray rel(1);
  const auto fill = [&](double shift) {
    sig.resize_length(seg.La);
    rel.resize_length(seg.La);
    for (std::int32_t i = 0; i < seg.La; ++i) {
      const double x = col5[static_cast<std::size_t>(i)];
      sig[i] = shift == 0.0 ? x : x - shift;
      rel[i] = col4[static_cast<std::size_t>(i)] - angle0;
    }
  };
  const double med7 = numeric::nan_median(rows(m, summarised_col, seg.a0, seg.La));
  const auto build = [&](bool& phase_found) {
    return build_profile_block(sig, rel, rows(m, rate_col, seg.a0, seg.La), rows(m, setting_col, seg.a0, seg.La),
                               rows(m, profiled_col, seg.a0, seg.La), med7, s, profile_block, &phase_found, measured,
                               col5);
  };
  fill(0.0);
  BuiltSegment built;
  bool phase_found = true;
  built.revolutions = build(phase_found);
  if (phase_found) return built;
  const double lowest = numeric::nan_min(col5);
  if (!(lowest < 0.0) || !std::isfinite(lowest)) return built;
  fill(lowest);
  built.revolutions = build(phase_found);
  built.displacement_shifted = phase_found;
  return built;
}

// The table of the built blocks `in_table` (in that order), its gaps filled;
// the fill windows cross block edges, a block with no known value in a
// column excepted.
void stack_blocks(const std::vector<std::array<double, block_size>>& built, const std::vector<std::size_t>& in_table,
                  array::DoubleArray& h) {
  const auto P = static_cast<std::int64_t>(in_table.size());
  require_int32_elements(P * block_rows * block_columns);
  const auto R = static_cast<std::int32_t>(P * block_rows);
  h.assign({R, block_columns}, 0.0);
  for (std::int64_t p = 0; p < P; ++p) {
    const auto& block = built[in_table[static_cast<std::size_t>(p)]];
    for (std::int32_t c = 0; c < block_columns; ++c) {
      const std::span<double> dst = h.column(c).subspan(static_cast<std::size_t>(p * block_rows), block_rows);
      std::copy_n(block.begin() + static_cast<std::ptrdiff_t>(c) * block_rows, block_rows, dst.begin());
    }
  }
  std::vector<std::int64_t> block_starts(static_cast<std::size_t>(P));
  for (std::int64_t p = 0; p < P; ++p) block_starts[static_cast<std::size_t>(p)] = p * block_rows;
  for (std::int32_t c = 0; c < block_columns; ++c) fill_gaps(h.column(c), block_starts);
}

// True when the velocity peak of either half of a block (the first row of
// the largest magnitude, as the per-half quantities find it) lies on a row
// whose velocity was unknown before gap filling: no revolution reached that
// phase (a grid end beyond every revolution's samples, which a coarse
// sampling leaves far from the dead centres), and the value there came from
// the neighbouring blocks. `unfilled` and `filled` are the block's velocity
// before and after filling.
bool peak_made_up(std::span<const double> unfilled, std::span<const double> filled) {
  constexpr std::size_t half = block_rows / 2;
  for (std::size_t start = 0; start < filled.size(); start += half) {
    std::size_t peak = filled.size();
    double largest = 0.0;
    for (std::size_t i = start; i < std::min(start + half, filled.size()); ++i) {
      const double speed = std::fabs(filled[i]);
      if (runtime::is_nan(speed)) continue;
      if (peak == filled.size() || speed > largest) {
        peak = i;
        largest = speed;
      }
    }
    if (peak < filled.size() && runtime::is_nan(unfilled[peak])) return true;
  }
  return false;
}

}  // namespace

void reference_range(const array::DoubleArray& m, double& A, double& s) {
  const std::int32_t N = m.extent(0);
  const auto c = static_cast<std::int32_t>(std::floor(static_cast<double>(N) / 3.0));
  // The stroke is written on every row; a row whose stroke is missing does
  // not make it unknown.
  s = first_known(m.column(stroke_col));
  // Fewer than three rows leave the thirds empty: no range can be measured.
  if (c == 0) {
    A = runtime::nan_value;
    return;
  }
  // A third without any known displacement has no range; the median of the
  // ranges there are is still a typical one (the mean of two is their median).
  std::array<double, 3> R{};
  std::size_t count = 0;
  for (std::int32_t third = 0; third < 3; ++third) {
    const std::span<const double> part = rows(m, displacement_col, third * c, c);
    const double top = numeric::nan_max(part);
    if (runtime::is_nan(top)) continue;  // nothing known in this third
    R[count++] = top - numeric::nan_min(part);
  }
  if (count == 3) {
    const double R1 = R[0];
    const double R2 = R[1];
    const double R3 = R[2];
    if (runtime::is_nan(R1) || runtime::is_nan(R2) || runtime::is_nan(R3)) {
      A = runtime::nan_value;
    } else if (R2 > R1) {
      A = R3 > R2 ? R2 : (R3 > R1 ? R3 : R1);
    } else {
      A = R3 > R1 ? R1 : (R3 > R2 ? R3 : R2);
    }
  } else if (count == 2) {
    A = 0.5 * R[0] + 0.5 * R[1];
  } else if (count == 1) {
    A = R[0];
  } else {
    A = runtime::nan_value;
  }
}

ActiveRangeResult active_range(std::span<const double> rate, std::span<const double> angle) {
  const auto n = static_cast<std::int32_t>(std::min(rate.size(), angle.size()));
  ActiveRangeResult r;
  r.first = r.first_used = r.last = static_cast<double>(n);
  if (n == 0) {  // nothing to settle: an empty range
    r.first = r.first_used = 1.0;
    r.last = 0.0;
    return r;
  }
  // The settle reference is the last known rate: a dropout on the last
  // sample says nothing about the rate the segment reached.
  const double e = last_known(rate.first(static_cast<std::size_t>(n)));
  r.rate_known = !runtime::is_nan(e);
  std::int32_t first = n;  // 1-based
  for (std::int32_t k = 0; k < n; ++k) {
    // Divided by e itself, not its magnitude; a NaN quotient is not settled.
    if (0.05 >= std::fabs(rate[static_cast<std::size_t>(k)] - e) / e) {
      first = k + 1;
      r.settled = true;
      break;
    }
  }
  r.first = static_cast<double>(first);

  // Pieces of first .. n between backward jumps of the known angles; the
  // longest one (the earliest of equally long ones) is the active range.
  std::int32_t best_first = first;
  std::int32_t best_last = n;
  std::int32_t piece_first = first;
  std::int32_t best_length = -1;
  std::int32_t previous = 0;  // 1-based position of the last known angle, 0 for none
  const auto close_piece = [&](std::int32_t piece_last) {
    if (piece_last - piece_first + 1 > best_length) {
      best_length = piece_last - piece_first + 1;
      best_first = piece_first;
      best_last = piece_last;
    }
  };
  for (std::int32_t k = first; k <= n; ++k) {
    const double a = angle[static_cast<std::size_t>(k - 1)];
    if (runtime::is_nan(a)) continue;
    if (previous > 0 && a - angle[static_cast<std::size_t>(previous - 1)] < jump_threshold) {
      close_piece(previous);
      piece_first = previous + 1;
      r.rehomed = true;
    }
    previous = k;
  }
  close_piece(n);
  r.first_used = static_cast<double>(best_first);
  r.last = static_cast<double>(best_last);
  return r;
}

void find_active_range(std::span<const double> rate, std::span<const double> angle, double& first, double& last) {
  const ActiveRangeResult r = active_range(rate, angle);
  first = r.first_used;
  last = r.last;
}

void fill_gaps(std::span<double> col, std::span<const std::int64_t> block_starts) {
  const auto R = static_cast<std::int64_t>(col.size());
  // Every NaN position of a block that holds at least one known value.
  std::vector<std::int64_t> gaps;
  std::int64_t lo = 0;
  std::size_t next = 0;
  while (lo < R) {
    while (next < block_starts.size() && block_starts[next] <= lo) ++next;
    const std::int64_t hi = next < block_starts.size() ? std::min(block_starts[next], R) : R;
    const std::span<const double> block = col.subspan(static_cast<std::size_t>(lo), static_cast<std::size_t>(hi - lo));
    if (has_known(block)) {
      for (std::int64_t p = lo; p < hi; ++p) {
        if (runtime::is_nan(col[static_cast<std::size_t>(p)])) gaps.push_back(p + 1);
      }
    }
    lo = hi;
  }
  for (std::int64_t p : gaps) {
    const std::int64_t wlo = std::max<std::int64_t>(p - 2, 1);
    const std::int64_t whi = std::min<std::int64_t>(p + 2, R);
    col[static_cast<std::size_t>(p - 1)] =
        numeric::nan_mean(col.subspan(static_cast<std::size_t>(wlo - 1), static_cast<std::size_t>(whi - wlo + 1)));
  }
}

void fill_gaps(std::span<double> col) { fill_gaps(col, {}); }

void trim_recording(array::DoubleArray& m) { trim_rows_in_place(m); }

SegmentSelection select_segments(const array::DoubleArray& m, double s) {
  const SegmentCut cut = cut_segments(m);
  const std::vector<std::int32_t>& b = cut.bounds;
  SegmentSelection selection;
  selection.segment_count = static_cast<std::int32_t>(b.size()) - 1;
  selection.glitches = cut.glitches;
  // Every segment is tested on its own rows; the kept ones are collected in
  // segment order afterwards.
  std::vector<ActiveRange> range(b.size() - 1);
  std::vector<std::uint8_t> passed(b.size() - 1, 0);
  selection.fates.resize(b.size() - 1);
  const auto count = static_cast<std::ptrdiff_t>(range.size());
  // A recording has a few long segments or very many short ones: hand them
  // out one at a time in the first case (a chunk of 16 would give every
  // long segment to one thread), in chunks in the second.
  const auto threads = static_cast<std::ptrdiff_t>(std::max(omp_get_max_threads(), 1));
  const int chunk = static_cast<int>(std::clamp<std::ptrdiff_t>(count / (threads * 8), 1, 16));
#pragma omp parallel for schedule(dynamic, chunk) if (count > 1)
  for (std::ptrdiff_t j = 0; j < count; ++j) {
    const auto k = static_cast<std::size_t>(j);
    passed[k] = segment_passes(m, b[k], b[k + 1], s, cut.glitches, range[k], selection.fates[k]) ? 1 : 0;
    range[k].segment = static_cast<std::int32_t>(j);
  }
  for (std::size_t k = 0; k < range.size(); ++k) {
    if (passed[k] != 0) selection.kept.push_back(range[k]);
  }
  return selection;
}

void compute_cycle_profiles(array::DoubleArray& m, array::DoubleArray& h, double& stroke, double& processed_count,
                            std::vector<SegmentFate>* fates) {
  trim_recording(m);
  compute_trimmed_cycle_profiles(m, h, stroke, processed_count, fates);
}

void compute_trimmed_cycle_profiles(array::DoubleArray& m, array::DoubleArray& h, double& stroke,
                                    double& processed_count, std::vector<SegmentFate>* fates,
                                    PhaseMedians* medians) {
  double A = 0.0;
  double s = 0.0;
  reference_range(m, A, s);
  stroke = s;

  // The segment tests read the recording as it came (the fates count its
  // missing values); only kept segments get rows, so the table is sized
  // after the tests: a setting that changes on almost every row must not
  // reserve a block for each of its one-row segments.
  SegmentSelection selection = select_segments(m, s);
  // Where the stroke was read, for the notes on a stroke out of range.
  const std::span<const double> stroke_column = m.column(stroke_col);
  const auto stroke_row = std::find_if(stroke_column.begin(), stroke_column.end(),
                                       [](double x) { return !runtime::is_nan(x); });
  const std::int32_t stroke_line =
      stroke_row == stroke_column.end() ? 0 : input_line(static_cast<std::int32_t>(stroke_row - stroke_column.begin()));
  for (SegmentFate& fate : selection.fates) {
    fate.stroke = s;
    fate.stroke_line = stroke_line;
  }

  // A glitch's setting is not the segment's: it counts as missing from here on.
  blank_glitches(m.column(setting_col), 0, selection.glitches);
  // Scale the measured displacement so that its typical range is the stroke.
  for (double& x : m.column(displacement_col)) x = (x * s) / A;

  const std::vector<ActiveRange>& kept = selection.kept;
  std::vector<std::array<double, block_size>> built(kept.size());
  std::vector<BuiltSegment> revolutions(kept.size());
  std::vector<MeasuredMedians> measured(medians != nullptr ? kept.size() : 0);
  const auto measured_of = [&](std::size_t k) { return medians != nullptr ? &measured[k] : nullptr; };
  // Every segment's block depends on its own rows only. With at least half
  // as many kept segments as threads, the segments are built side by side,
  // each on one thread (and the longest first); with fewer, one after the
  // other, each with the whole team inside it. The blocks are the same bits
  // either way.
  const int team = std::max(omp_get_max_threads(), 1);
  const auto count = static_cast<std::ptrdiff_t>(kept.size());
  if (team > 1 && count >= 2 && 2 * count >= team) {
    std::vector<std::size_t> order(kept.size());
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return kept[a].La > kept[b].La; });
#pragma omp parallel for schedule(dynamic, 1) num_threads(static_cast<int>(std::min<std::ptrdiff_t>(count, team)))
    for (std::ptrdiff_t j = 0; j < count; ++j) {
      omp_set_num_threads(1);  // for the regions inside this segment's work
      const std::size_t k = order[static_cast<std::size_t>(j)];
      revolutions[k] = build_segment_block(m, kept[k], s, built[k], measured_of(k));
    }
  } else {
    for (std::size_t k = 0; k < kept.size(); ++k) {
      revolutions[k] = build_segment_block(m, kept[k], s, built[k], measured_of(k));
    }
  }

  // A segment whose phase never wraps twice has no complete revolution to
  // take a profile from: it is skipped, not turned into a block of NaN.
  std::vector<std::size_t> in_table;  // the built blocks that go into the table, in order
  for (std::size_t k = 0; k < kept.size(); ++k) {
    SegmentFate& fate = selection.fates[static_cast<std::size_t>(kept[k].segment)];
    fate.revolutions = revolutions[k].revolutions;
    fate.displacement_shifted = revolutions[k].displacement_shifted;
    if (fate.revolutions < 1) {
      fate.outcome = SegmentOutcome::no_revolution;
      continue;
    }
    in_table.push_back(k);
  }

  // A block whose velocity peak would sit on a row that no revolution
  // measured takes a peak that gap filling made up from its neighbours. Its
  // segment is skipped; without it the neighbours' rows fill differently, so
  // the table is made again until every peak it holds was measured.
  for (;;) {
    stack_blocks(built, in_table, h);
    std::vector<std::size_t> measured;
    for (std::size_t p = 0; p < in_table.size(); ++p) {
      const auto& block = built[in_table[p]];
      const std::span<const double> unfilled(block.data() + static_cast<std::size_t>(velocity) * block_rows,
                                             block_rows);
      const std::span<const double> filled =
          h.column(velocity).subspan(p * static_cast<std::size_t>(block_rows), block_rows);
      SegmentFate& fate = selection.fates[static_cast<std::size_t>(kept[in_table[p]].segment)];
      if (peak_made_up(unfilled, filled)) {
        fate.outcome = SegmentOutcome::peak_not_measured;
        fate.block = -1;
        continue;
      }
      fate.block = static_cast<std::int32_t>(measured.size());
      measured.push_back(in_table[p]);
    }
    if (measured.size() == in_table.size()) break;
    in_table = std::move(measured);
  }
  built.clear();
  if (medians != nullptr) {
    medians->displacement.clear();
    medians->angular_velocity.clear();
    for (const std::size_t k : in_table) {
      const MeasuredMedians& b = measured[k];
      medians->displacement.insert(medians->displacement.end(), b.displacement.begin(), b.displacement.end());
      medians->angular_velocity.insert(medians->angular_velocity.end(), b.angular_velocity.begin(),
                                       b.angular_velocity.end());
    }
  }

  const auto P = static_cast<std::int64_t>(in_table.size());
  processed_count = static_cast<double>(P);
  if (fates != nullptr) *fates = std::move(selection.fates);
}

}  // namespace rig::profiles
