#include "profiles/cycle_profiles.h"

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

// Removes the first and last row in place, column by column. Every
// destination lies at or before its source, so a forward copy is safe.
void trim_rows_in_place(array::DoubleArray& m) {
  const std::int32_t n = m.extent(0);
  const std::int32_t N = n >= 3 ? n - 2 : 0;
  for (std::int32_t c = 0; c < recording_columns; ++c) {
    for (std::int32_t i = 0; i < N; ++i) {
      m[i + static_cast<std::ptrdiff_t>(N) * c] = m[(i + 1) + static_cast<std::ptrdiff_t>(n) * c];
    }
  }
  m.set_extent(0, N);
}

// 0-based first rows of the segments of constant setting, followed by N. A
// segment starts at row 0 and after every neighbour difference of the setting
// larger than the step (the magnitude of the difference does not depend on
// the order of subtraction).
std::vector<std::int32_t> segment_bounds(const array::DoubleArray& m) {
  const std::int32_t N = m.extent(0);
  std::vector<std::int32_t> b;
  b.push_back(0);
  if (N == 0) return b;
  const std::span<const double> setting = m.column(setting_col);
  for (std::int32_t i = 0; i + 1 < N; ++i) {
    const auto k = static_cast<std::size_t>(i);
    if (std::fabs(setting[k + 1] - setting[k]) > setting_step) b.push_back(i + 1);
  }
  b.push_back(N);
  return b;
}

// The setting, active-range, revolution and stroke tests of one segment
// (rows b0 .. b1 - 1, 0-based). On success the active range is returned.
bool segment_passes(const array::DoubleArray& m, std::int32_t b0, std::int32_t b1, double s, ActiveRange& kept) {
  const std::int32_t L = b1 - b0;
  const double M2 = (numeric::blocked_sum(rows(m, setting_col, b0, L)) / static_cast<double>(L)) * setting_to_rate;
  if (M2 == 0.0) return false;

  double first = 0.0;
  double last = 0.0;
  find_active_range(rows(m, rate_col, b0, L), rows(m, angle_col, b0, L), first, last);
  // An empty active range holds no revolution.
  if (first > last) return false;
  const auto La = static_cast<std::int32_t>(last - first + 1.0);
  const std::int32_t a0 = b0 + static_cast<std::int32_t>(first) - 1;

  const std::span<const double> angle = rows(m, angle_col, a0, La);
  // Array storage rather than a vector: a segment's worth is large, and large
  // array storage is reused from segment to segment.
  array::DoubleArray turns(1);
  turns.resize_length(La);
  for (std::int32_t i = 0; i < La; ++i) {
    turns[i] = std::floor((angle[static_cast<std::size_t>(i)] - angle[0]) / 360.0);
  }
  if (1.0 > numeric::nan_max(turns.vec())) return false;

  if (s < min_stroke || s > max_stroke) return false;
  kept = {a0, La};
  return true;
}

void build_segment_block(array::DoubleArray& m, const ActiveRange& seg, double s,
                         std::span<double, block_size> profile_block) {
  const std::span<const double> col5 = rows(m, displacement_col, seg.a0, seg.La);
  const std::span<const double> col4 = rows(m, angle_col, seg.a0, seg.La);
  array::DoubleArray sig(1);
  array::DoubleArray rel(1);
  sig.resize_length(seg.La);
  rel.resize_length(seg.La);
  for (std::int32_t i = 0; i < seg.La; ++i) {
    sig[i] = col5[static_cast<std::size_t>(i)];
    rel[i] = col4[static_cast<std::size_t>(i)] - col4[0];
  }
  const double med7 = numeric::nan_median(rows(m, summarised_col, seg.a0, seg.La));
  build_profile_block(sig, rel, rows(m, rate_col, seg.a0, seg.La), rows(m, setting_col, seg.a0, seg.La),
                      rows(m, profiled_col, seg.a0, seg.La), med7, s, profile_block);
}

}  // namespace

void reference_range(const array::DoubleArray& m, double& A, double& s) {
  const std::int32_t N = m.extent(0);
  const auto c = static_cast<std::int32_t>(std::floor(static_cast<double>(N) / 3.0));
  s = N >= 1 ? m(0, stroke_col) : runtime::nan_value;
  // Fewer than three rows leave the thirds empty: no range can be measured.
  if (c == 0) {
    A = runtime::nan_value;
    return;
  }
  std::array<double, 3> R{};
  for (std::int32_t third = 0; third < 3; ++third) {
    const std::span<const double> part = rows(m, displacement_col, third * c, c);
    R[static_cast<std::size_t>(third)] = numeric::nan_max(part) - numeric::nan_min(part);
  }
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
}

void find_active_range(std::span<const double> rate, std::span<const double> angle, double& first, double& last) {
  const auto n = static_cast<std::int32_t>(rate.size());
  if (n == 0) {  // nothing to settle: an empty range
    first = 1.0;
    last = 0.0;
    return;
  }
  const double e = rate[static_cast<std::size_t>(n - 1)];
  first = static_cast<double>(n);
  for (std::int32_t k = 0; k < n; ++k) {
    // Divided by e itself, not its magnitude; a NaN quotient is not settled.
    if (0.05 >= std::fabs(rate[static_cast<std::size_t>(k)] - e) / e) {
      first = static_cast<double>(k + 1);
      break;
    }
  }
  array::DoubleArray d(1);
  numeric::diff_vector(angle.first(std::min(angle.size(), rate.size())), d);
  last = static_cast<double>(n);
  for (std::int32_t k = d.length(); k >= 1; --k) {
    if (d[k - 1] < -100.0) {
      last = static_cast<double>(k);
      break;
    }
  }
}

void fill_gaps(std::span<double> col) {
  const auto R = static_cast<std::int64_t>(col.size());
  std::vector<std::int64_t> gaps;
  for (std::int64_t p = 1; p <= R; ++p) {
    if (runtime::is_nan(col[static_cast<std::size_t>(p - 1)])) gaps.push_back(p);
  }
  for (std::int64_t p : gaps) {
    const std::int64_t lo = std::max<std::int64_t>(p - 2, 1);
    const std::int64_t hi = std::min<std::int64_t>(p + 2, R);
    col[static_cast<std::size_t>(p - 1)] =
        numeric::nan_mean(col.subspan(static_cast<std::size_t>(lo - 1), static_cast<std::size_t>(hi - lo + 1)));
  }
}

void trim_recording(array::DoubleArray& m) { trim_rows_in_place(m); }

SegmentSelection select_segments(const array::DoubleArray& m, double s) {
  const std::vector<std::int32_t> b = segment_bounds(m);
  SegmentSelection selection;
  selection.segment_count = static_cast<std::int32_t>(b.size()) - 1;
  // Every segment is tested on its own rows; the kept ones are collected in
  // segment order afterwards.
  std::vector<ActiveRange> range(b.size() - 1);
  std::vector<std::uint8_t> passed(b.size() - 1, 0);
  const auto count = static_cast<std::ptrdiff_t>(range.size());
#pragma omp parallel for schedule(dynamic, 16) if (count > 1)
  for (std::ptrdiff_t j = 0; j < count; ++j) {
    const auto k = static_cast<std::size_t>(j);
    passed[k] = segment_passes(m, b[k], b[k + 1], s, range[k]) ? 1 : 0;
  }
  for (std::size_t k = 0; k < range.size(); ++k) {
    if (passed[k] != 0) selection.kept.push_back(range[k]);
  }
  return selection;
}

void compute_cycle_profiles(array::DoubleArray& m, array::DoubleArray& h, double& stroke, double& processed_count) {
  trim_recording(m);
  compute_trimmed_cycle_profiles(m, h, stroke, processed_count);
}

void compute_trimmed_cycle_profiles(array::DoubleArray& m, array::DoubleArray& h, double& stroke,
                                    double& processed_count) {
  double A = 0.0;
  double s = 0.0;
  reference_range(m, A, s);
  stroke = s;

  // Scale the measured displacement so that its typical range is the stroke.
  for (double& x : m.column(displacement_col)) x = (x * s) / A;

  // Only kept segments get rows, so the table is sized after the tests; a
  // setting that changes on almost every row must not reserve a block for
  // each of its one-row segments.
  const std::vector<ActiveRange> kept = select_segments(m, s).kept;

  const auto P = static_cast<std::int64_t>(kept.size());
  require_int32_elements(P * block_rows * block_columns);
  const auto R = static_cast<std::int32_t>(P * block_rows);
  h.assign({R, block_columns}, 0.0);

  std::array<double, block_size> profile_block{};
  for (std::int64_t p = 0; p < P; ++p) {
    build_segment_block(m, kept[static_cast<std::size_t>(p)], s, profile_block);
    for (std::int32_t c = 0; c < block_columns; ++c) {
      const std::span<double> dst = h.column(c).subspan(static_cast<std::size_t>(p * block_rows), block_rows);
      std::copy_n(profile_block.begin() + static_cast<std::ptrdiff_t>(c) * block_rows, block_rows, dst.begin());
    }
  }

  for (std::int32_t c = 0; c < block_columns; ++c) fill_gaps(h.column(c));

  processed_count = static_cast<double>(P);
}

}  // namespace rig::profiles
