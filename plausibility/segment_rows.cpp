/*
 * Turns segment fates into half-open row ranges, reads a channel over such a range as a bounded
 * sample without NaN, and gathers what the checks find. A check takes a SegmentRows, gets its rows
 * through column_rows, thins them with known_sample and reduces them with quantile. Its findings
 * go through Findings::add and leave in print order through take.
 */
#include "plausibility/segment_rows.h"

#include <algorithm>
#include <cmath>

namespace rig::plausibility::detail {

namespace {
// Input line of a 0-based row of the trimmed recording (its first row was
// input line 2).
std::int32_t trimmed_row(std::int32_t input_line) { return input_line - 2; }
}  // namespace

std::vector<SegmentRows> test_segments(const std::vector<profiles::SegmentFate>& fates, std::int32_t rows) {
  std::vector<SegmentRows> out;
  for (std::size_t k = 0; k < fates.size(); ++k) {
    const profiles::SegmentFate& f = fates[k];
    if (!std::isfinite(f.setting) || f.setting == 0.0) continue;
    SegmentRows s;
    // Skipped segments still count: with settings 0 and 600, the second segment keeps number 2.
    s.number = static_cast<std::int32_t>(k + 1);
    // Points into the caller's vector, so fates must outlive the result and must not be resized
    // meanwhile.
    s.fate = &f;
    s.b0 = std::clamp(trimmed_row(f.first_line), 0, rows);
    s.b1 = std::clamp(trimmed_row(f.last_line) + 1, s.b0, rows);
    if (f.active_first_line > 0) {
      s.a0 = std::clamp(trimmed_row(f.active_first_line), 0, rows);
      s.a1 = std::clamp(trimmed_row(f.active_last_line) + 1, s.a0, rows);
    }
    out.push_back(s);
  }
  return out;
}

std::span<const double> column_rows(const array::DoubleArray& m, int col, std::int32_t r0, std::int32_t r1) {
  const std::span<const double> c = m.column(col);
  const auto n = static_cast<std::int32_t>(c.size());
  r0 = std::clamp(r0, 0, n);
  // Clamped after r0, so the length can't be negative: of 10 rows, [8, 15) gives two and [12, 15)
  // none.
  r1 = std::clamp(r1, r0, n);
  return c.subspan(static_cast<std::size_t>(r0), static_cast<std::size_t>(r1 - r0));
}

std::vector<double> known_sample(std::span<const double> v, std::size_t max_count) {
  std::vector<double> out;
  const std::size_t n = v.size();
  // Rounded up to hold the cap: 10000 values with a cap of 4096 give stride 3 and 3334 positions,
  // where stride 2 would give 5000.
  const std::size_t stride = n > max_count && max_count > 0 ? (n + max_count - 1) / max_count : 1;
  out.reserve(n / stride + 1);
  for (std::size_t i = 0; i < n; i += stride) {
    if (!std::isnan(v[i])) out.push_back(v[i]);
  }
  return out;
}

double quantile(std::vector<double>& v, double q) {
  if (v.empty()) return std::nan("");
  const auto k = static_cast<std::size_t>(std::floor(q * static_cast<double>(v.size() - 1)));
  // Needs values without NaN, which would break the ordering; known_sample has dropped them.
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
  return v[k];
}

void Findings::add(Finding f) {
  // A number outside the segments is filed with the recording, so the finding isn't lost.
  if (f.segment <= 0 || static_cast<std::size_t>(f.segment) > by_segment_.size()) {
    recording_.push_back(std::move(f));
  } else {
    by_segment_[static_cast<std::size_t>(f.segment) - 1].push_back(std::move(f));
  }
}

bool Findings::has(std::int32_t number) const {
  if (number == 0) {
    return std::any_of(recording_.begin(), recording_.end(), [](const Finding& f) { return f.force_untrustworthy; });
  }
  return number > 0 && static_cast<std::size_t>(number) <= by_segment_.size() &&
         !by_segment_[static_cast<std::size_t>(number) - 1].empty();
}

bool Findings::has(std::int32_t number, std::string_view name) const {
  if (!has(number)) return false;
  const auto& v = by_segment_[static_cast<std::size_t>(number) - 1];
  return std::any_of(v.begin(), v.end(), [&](const Finding& f) { return f.name == name; });
}

std::vector<Finding> Findings::take() {
  // Call this last: the per-segment lists keep their moved-from elements, so has() would still
  // count them.
  std::vector<Finding> all = std::move(recording_);
  for (auto& v : by_segment_) {
    for (auto& f : v) all.push_back(std::move(f));
  }
  return all;
}

Finding segment_finding(const SegmentRows& seg, std::string_view name, std::string text, bool force_untrustworthy) {
  Finding f;
  f.segment = seg.number;
  f.first_line = seg.fate->first_line;
  f.last_line = seg.fate->last_line;
  f.setting = seg.fate->setting;
  f.name = std::string(name);
  f.text = std::move(text);
  f.force_untrustworthy = force_untrustworthy;
  return f;
}

Finding recording_finding(std::string_view name, std::string text, bool force_untrustworthy) {
  Finding f;
  f.setting = std::nan("");
  f.name = std::string(name);
  f.text = std::move(text);
  f.force_untrustworthy = force_untrustworthy;
  return f;
}

}  // namespace rig::plausibility::detail
