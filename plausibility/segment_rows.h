// What every check of a speed needs: the rows of each test segment in stage
// A's working recording, a bounded sample of a channel's known values, and
// the findings collected so far, in the order they are printed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "array/num_array.h"
#include "plausibility/check_recording.h"
#include "plausibility/finding.h"
#include "profiles/segment_fate.h"

namespace rig::plausibility::detail {

// 0-based columns of the recording.
enum Column : int { setting_col = 1, rate_col = 2, angle_col = 3, displacement_col = 4, force_col = 5 };

// A segment of the recording, rows 0-based in the trimmed recording.
struct SegmentRows {
  std::int32_t number = 0;  // 1-based, as in the notes
  const profiles::SegmentFate* fate = nullptr;
  std::int32_t b0 = 0, b1 = 0;  // the segment's rows [b0, b1)
  std::int32_t a0 = 0, a1 = 0;  // its active range [a0, a1); empty when it got none
  bool has_active() const noexcept { return a1 > a0; }
  std::int32_t active_rows() const noexcept { return a1 - a0; }
};

// Every segment with a known, non-zero setting (a test speed; idle segments
// have nothing to check), in order.
std::vector<SegmentRows> test_segments(const std::vector<profiles::SegmentFate>& fates, std::int32_t rows);

// Rows [r0, r1) of a column (clamped to the recording).
std::span<const double> column_rows(const array::DoubleArray& m, int col, std::int32_t r0, std::int32_t r1);

// The known values of v, at most max_count of them taken at evenly spaced
// positions (all of them when there are fewer): a bounded, deterministic
// sample for medians and quantiles on long speeds.
std::vector<double> known_sample(std::span<const double> v, std::size_t max_count);

// The q-quantile (0 <= q <= 1, the element at floor(q (n - 1)) in order) of
// v, which it reorders; NaN when v is empty.
double quantile(std::vector<double>& v, double q);

// Findings in the order they are printed: the recording's, then every
// segment's in segment order, each in the order the checks add them.
class Findings {
 public:
  explicit Findings(std::size_t segments) : by_segment_(segments) {}
  void add(Finding f);
  // Whether segment `number` already has a finding (of check `name`); for
  // number 0, whether the recording has one that makes its force untrustworthy.
  bool has(std::int32_t number) const;
  bool has(std::int32_t number, std::string_view name) const;
  std::vector<Finding> take();

 private:
  std::vector<Finding> recording_;
  std::vector<std::vector<Finding>> by_segment_;
};

Finding segment_finding(const SegmentRows& seg, std::string_view name, std::string text, bool force_untrustworthy);

// Runs check(segment) -> std::vector<Finding> for every segment, side by
// side on the thread team (each segment reads its own rows only), and adds
// the findings in segment order: they do not depend on the thread count.
template <class Check>
void each_segment(std::span<const SegmentRows> segments, Findings& out, Check&& check) {
  std::vector<std::vector<Finding>> found(segments.size());
  const auto count = static_cast<std::ptrdiff_t>(segments.size());
#pragma omp parallel for schedule(dynamic, 1) if (count > 1)
  for (std::ptrdiff_t k = 0; k < count; ++k) {
    found[static_cast<std::size_t>(k)] = check(segments[static_cast<std::size_t>(k)]);
  }
  for (auto& v : found) {
    for (auto& f : v) out.add(std::move(f));
  }
}
Finding recording_finding(std::string_view name, std::string text, bool force_untrustworthy = false);

// The checks, each in its own file; every one adds to `out`.
void check_text(const RecordingView& view, Findings& out);
void check_rates(const RecordingView& view, std::span<const SegmentRows> segments, Findings& out);
void check_angles(const RecordingView& view, std::span<const SegmentRows> segments, Findings& out);
void check_displacement(const RecordingView& view, std::span<const SegmentRows> segments, Findings& out);
void check_forces(const RecordingView& view, std::span<const SegmentRows> segments, Findings& out);

}  // namespace rig::plausibility::detail
