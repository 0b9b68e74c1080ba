#include "report/plots.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/profile_analysis.h"
#include "driver/runtime.h"
#include "profiles/cycle_profiles.h"
#include "report/judged_value.h"
#include "report/svg_plot.h"
#include "report/text_format.h"

namespace rig::report {

using array::DoubleArray;

namespace {

// Row ranges [first, end) of profile-analyser's result, one per block: a row
// whose block_start column is exactly 1.0 opens a block.
std::vector<std::pair<std::int32_t, std::int32_t>> profile_blocks(const DoubleArray& result) {
  std::vector<std::pair<std::int32_t, std::int32_t>> blocks;
  const std::int32_t rows = result.extent(0);
  for (std::int32_t i = 0; i < rows; ++i) {
    if (result(i, profiles::block_start) == 1.0) {
      if (!blocks.empty()) blocks.back().second = i;
      blocks.emplace_back(i, rows);
    }
  }
  return blocks;
}

// After the palette's last colour the colours repeat: the repeats are
// dotted so that the legend still tells every line apart.
std::string cycle_dash(std::size_t k) { return (k / svg::palette_size) % 2 == 1 ? "2 3" : ""; }

// The loops of every block against one column of profile-analyser's result,
// each closed from its last phase back to its first.
std::vector<svg::Series> loop_series(const RecordingAnalysis& r, int x_column) {
  std::vector<svg::Series> series;
  const auto blocks = profile_blocks(r.profile_result);
  for (std::size_t j = 0; j < blocks.size(); ++j) {
    svg::Series s;
    const double setting = j < r.first_half_row.size() ? cell(r.block_table, r.first_half_row[j], bt_setting)
                                                       : runtime::nan_value;
    s.label = compact_number(setting);
    s.colour = std::string(svg::palette_colour(j));
    s.dash = cycle_dash(j);
    for (std::int32_t i = blocks[j].first; i < blocks[j].second; ++i) {
      s.x.push_back(r.profile_result(i, x_column));
      s.y.push_back(r.profile_result(i, profiles::profile_median));
    }
    if (s.x.size() > 2) {
      s.x.push_back(s.x.front());
      s.y.push_back(s.y.front());
    }
    series.push_back(std::move(s));
  }
  return series;
}

// A plot of a recording's loops against one column of profile-analyser's
// result; `id_suffix` tells the recording's plots apart on the page.
svg::Plot loop_plot(const RecordingAnalysis& r, std::size_t index, std::string_view id_suffix, std::string_view title,
                    std::string x_title, int x_column, const Units& units) {
  svg::Plot p;
  p.id = "rec" + std::to_string(index + 1) + "-" + std::string(id_suffix);
  p.title = title;
  p.x_title = std::move(x_title);
  p.y_title = units.label("Force", Dimension::force);
  p.legend_title = units.label("Speed", Dimension::setting);
  p.width = 580.0;
  p.height = 420.0;
  p.series = loop_series(r, x_column);
  return p;
}

}  // namespace

std::string force_displacement_plot(const RecordingAnalysis& r, std::size_t index, const Units& units) {
  return svg::render_plot(loop_plot(r, index, "fd", "Force against displacement",
                                    units.label("Displacement", Dimension::length), profiles::displacement, units));
}

namespace {

// The bands as error bars: a vertical line from the lower to the upper limit
// at every band's signed setting, with short caps `cap` wide.
svg::Series band_series(const Limits& limits, double cap) {
  svg::Series s;
  s.label = limits.from_reference ? "reference \u00B1 " + compact_number(limits.tolerance) + " %" : "limits";
  s.colour = "#333333";
  s.line_width = 2.0;
  s.draw_rank = -1.0;  // under the recordings' markers
  const double gap = runtime::nan_value;
  for (const Band& b : limits.bands) {
    const double x = b.signed_setting();
    for (const auto& [xs, ys] : {std::pair{std::array{x - cap, x + cap}, std::array{b.lower, b.lower}},
                                 std::pair{std::array{x, x}, std::array{b.lower, b.upper}},
                                 std::pair{std::array{x - cap, x + cap}, std::array{b.upper, b.upper}}}) {
      s.x.insert(s.x.end(), {xs[0], xs[1], gap});
      s.y.insert(s.y.end(), {ys[0], ys[1], gap});
    }
  }
  return s;
}

// Markers without a line, drawn over every other series.
svg::Series markers_on_top(std::string label, std::string colour) {
  svg::Series s;
  s.label = std::move(label);
  s.colour = std::move(colour);
  s.line = false;
  s.markers = true;
  s.draw_rank = 1.0;
  return s;
}

// Caps a hundredth of the span of the plot's x values and the bands'
// settings wide, so they read the same on any plot.
double band_cap(const svg::Plot& p, const Limits& limits) {
  svg::Extent xs;
  for (const svg::Series& s : p.series) {
    for (double x : s.x) xs.add(x);
  }
  for (const Band& b : limits.bands) xs.add(b.signed_setting());
  const double span = xs.empty() ? 0.0 : xs.hi - xs.lo;
  return span > 0.0 ? 0.01 * span : 1.0;
}

// The reference unit's force at peak velocity against its peak velocity
// (x_setting: against its setting), joined in order.
svg::Series reference_series(const Limits& limits, bool x_setting) {
  svg::Series s;
  s.label = "reference unit";
  s.colour = "#555555";
  s.dash = "4 3";
  s.markers = true;
  s.line_width = 1.5;
  s.draw_rank = -0.5;
  for (const ReferencePoint& p : limits.reference_points) {
    s.x.push_back(x_setting ? p.setting : p.velocity);
    s.y.push_back(p.force);
  }
  return s;
}

}  // namespace

std::string force_velocity_plot(const RecordingAnalysis& r, std::size_t index, const Units& units,
                                const Limits* limits) {
  svg::Plot p = loop_plot(r, index, "fv", "Force against velocity", units.label("Velocity", Dimension::velocity),
                          profiles::velocity, units);
  // The loops of a damper lie on top of each other in this plane: draw the
  // fastest first so every slower loop stays visible over it.
  for (svg::Series& s : p.series) {
    double reach = 0.0;
    for (double v : s.x) {
      if (std::isfinite(v)) reach = std::max(reach, std::fabs(v));
    }
    s.draw_rank = -reach;
  }
  // The curve is piecewise linear in velocity: drawn through all rows in
  // velocity order it is one line over the loops.
  std::vector<std::int32_t> order;
  for (std::int32_t i = 0; i < r.profile_result.extent(0); ++i) {
    if (std::isfinite(r.profile_result(i, profiles::velocity))) order.push_back(i);
  }
  std::stable_sort(order.begin(), order.end(), [&](std::int32_t a, std::int32_t b) {
    return r.profile_result(a, profiles::velocity) < r.profile_result(b, profiles::velocity);
  });
  svg::Series curve;
  curve.label = "curve";
  curve.colour = "#000000";
  curve.line_width = 2.0;
  curve.dash = "7 4";
  for (std::int32_t i : order) {
    curve.x.push_back(r.profile_result(i, profiles::velocity));
    curve.y.push_back(r.profile_result(i, analysis::result_curve_value));
  }
  p.series.push_back(std::move(curve));
  // The force the unit made at each peak velocity, the number its verdict
  // judges by default.
  svg::Series peaks = markers_on_top("force at peak velocity", "#000000");
  for (std::size_t j = 0; j < static_cast<std::size_t>(std::max(r.blocks.m, 0)); ++j) {
    for (int half : {1, 2}) {
      const HalfView h{r, j, half};
      peaks.x.push_back(h.peak_velocity());
      peaks.y.push_back(h.measured().force_at_peak_velocity);
    }
  }
  p.series.push_back(std::move(peaks));
  if (limits != nullptr) {
    // A band is set at a speed, which is close to the peak velocity.
    const double cap = band_cap(p, *limits);
    p.series.push_back(band_series(*limits, cap));
    if (!limits->reference_points.empty()) p.series.push_back(reference_series(*limits, false));
  }
  return svg::render_plot(p);
}

std::string temperature_plot(const RecordingAnalysis& r, std::size_t index, const Units& units) {
  svg::Plot p;
  p.id = "rec" + std::to_string(index + 1) + "-temperature";
  p.title = "Temperature per speed";
  p.x_title = "Speed #";
  p.y_title = units.label("Temperature", Dimension::temperature);
  p.width = 300.0;
  p.height = 220.0;
  svg::Series s;
  s.colour = "#b2182b";
  s.markers = true;
  for (std::size_t j = 0; j < static_cast<std::size_t>(std::max(r.blocks.m, 0)); ++j) {
    s.x.push_back(static_cast<double>(j + 1));
    s.y.push_back(HalfView{r, j, 1}.table(bt_summary));
  }
  p.series.push_back(std::move(s));
  return svg::render_plot(p);
}

namespace {

// How a unit's line on the overlay differs from its neighbours' beyond its
// colour: the marker shape and the dash, so that eight units stay apart in
// print and for the colour blind (colours repeat after ten, shapes after
// four, dashes after sixteen).
void unit_style(svg::Series& s, std::size_t k) {
  static constexpr std::array<std::string_view, 4> dashes{"", "6 3", "2 3", "8 3 2 3"};
  s.colour = std::string(svg::palette_colour(k));
  s.marker = static_cast<svg::MarkerShape>(k % svg::marker_shape_count);
  s.dash = std::string(dashes[(k / svg::marker_shape_count) % dashes.size()]);
}

// A legend text of at most `limit` bytes: a long file name keeps its start
// and its end (where the names of a series of units differ), cut between
// UTF-8 sequences.
std::string legend_text(const std::string& text, std::size_t limit) {
  if (text.size() <= limit) return text;
  const auto boundary = [&](std::size_t at) {
    while (at > 0 && at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
    return at;
  };
  const std::size_t head = boundary(limit / 3);
  const std::size_t tail = boundary(text.size() - (limit - head - 3));
  return text.substr(0, head) + "\u2026" + text.substr(tail);
}

// One unit's judged value against setting, in the order of block-analyser's
// rows (by setting, largest first, the zero row between the halves), so one
// line runs through both halves and the origin; without `origin` the zero
// row is left out (a gap).
svg::Series unit_series(const RecordingAnalysis& r, std::size_t k, bool origin = true) {
  svg::Series s;
  s.label = legend_text(std::to_string(k + 1) + ": " + last_path_component(display_name(r)), 32);
  s.markers = true;
  s.line_width = 2.0;
  const std::int32_t rows = r.block_table.extent(0);
  // The zero row's 0, or a gap.
  std::vector<double> value(static_cast<std::size_t>(std::max(rows, 0)), origin ? 0.0 : runtime::nan_value);
  for (std::size_t block = 0; block < r.first_half_row.size() && block < r.second_half_row.size(); ++block) {
    for (const auto& [row, half] : {std::pair{r.first_half_row[block], 1}, std::pair{r.second_half_row[block], 2}}) {
      if (row >= 0 && row < rows) value[static_cast<std::size_t>(row)] = judged_value(r, block, half);
    }
  }
  for (std::int32_t i = 0; i < rows; ++i) {
    s.x.push_back(r.block_table(i, bt_setting));
    s.y.push_back(value[static_cast<std::size_t>(i)]);
  }
  return s;
}

// The median of every speed group and the area from its lowest to its
// highest value, each half a line or area of its own.
std::pair<svg::Series, svg::Series> median_and_envelope(std::span<const SpeedGroup> groups) {
  svg::Series median;
  median.label = "median of all units";
  median.colour = "#222222";
  median.markers = true;
  median.line_width = 2.5;
  median.draw_rank = 0.5;  // over the units, under the failing halves
  svg::Series envelope;
  envelope.label = "all units, lowest to highest";
  envelope.colour = "#7aa6c8";
  envelope.fill = "#7aa6c8";
  envelope.fill_opacity = 0.3;
  envelope.line_width = 1.0;
  envelope.draw_rank = -2.0;
  const double gap = runtime::nan_value;
  for (int half : {2, 1}) {
    std::vector<const SpeedGroup*> row;  // the half's groups by rising signed setting
    for (const SpeedGroup& g : groups) {
      if (g.half == half && g.spread.n > 0) row.push_back(&g);
    }
    if (half == 2) std::reverse(row.begin(), row.end());
    if (row.empty()) continue;
    for (const SpeedGroup* g : row) {
      median.x.push_back(g->setting);
      median.y.push_back(g->spread.median);
    }
    median.x.push_back(gap);
    median.y.push_back(gap);
    // Lowest values left to right, highest right to left, back to the start.
    for (const SpeedGroup* g : row) {
      envelope.x.push_back(g->setting);
      envelope.y.push_back(g->spread.min);
    }
    for (auto g = row.rbegin(); g != row.rend(); ++g) {
      envelope.x.push_back((*g)->setting);
      envelope.y.push_back((*g)->spread.max);
    }
    envelope.x.insert(envelope.x.end(), {row.front()->setting, gap});
    envelope.y.insert(envelope.y.end(), {row.front()->spread.min, gap});
  }
  return {std::move(median), std::move(envelope)};
}

}  // namespace

std::string overview_plot(std::span<const RecordingAnalysis> recordings, std::span<const SpeedGroup> groups,
                          const Judging* judging, const Units& units) {
  svg::Plot p;
  p.id = "overview";
  p.title = std::string(judged_quantity_title) + " against speed";
  p.x_title = units.label("Speed", Dimension::setting) + " (compression negative)";
  p.y_title = units.label(judged_quantity_title, Dimension::force);
  p.legend_title = "Recording";
  p.width = 860.0;
  p.height = 440.0;
  std::vector<std::size_t> with_speeds;
  for (std::size_t k = 0; k < recordings.size(); ++k) {
    if (recordings[k].blocks.m > 0) with_speeds.push_back(k);
  }
  if (with_speeds.size() <= overlay_every_unit) {
    for (std::size_t n = 0; n < with_speeds.size(); ++n) {
      svg::Series s = unit_series(recordings[with_speeds[n]], with_speeds[n]);
      unit_style(s, n);
      p.series.push_back(std::move(s));
    }
  } else {
    // Many units: their median and envelope, and by name only the units
    // that fail or lie far out, as many as the legend holds.
    auto [median, envelope] = median_and_envelope(groups);
    p.series.push_back(std::move(median));
    p.series.push_back(std::move(envelope));
    const std::vector<std::size_t> outlying = outlying_recordings(groups, recordings.size());
    std::vector<std::size_t> named;
    for (std::size_t k : with_speeds) {
      const bool fails = judging != nullptr && !judging->verdicts[k].pass();
      if (fails || std::binary_search(outlying.begin(), outlying.end(), k)) named.push_back(k);
    }
    // Markers only: their lines would lie over the median's.
    for (std::size_t n = 0; n < named.size(); ++n) {
      svg::Series s = unit_series(recordings[named[n]], named[n], false);
      s.line = false;
      if (n < overlay_named_units) {
        unit_style(s, n);
      } else {
        s.label.clear();
        s.colour = "#9a9a9a";
        s.draw_rank = -1.5;
      }
      p.series.push_back(std::move(s));
    }
    if (named.size() > overlay_named_units) {
      svg::Series more;  // a legend entry only
      more.label = "and " + std::to_string(named.size() - overlay_named_units) + " more (see the tables)";
      more.colour = "#9a9a9a";
      more.line = false;
      more.markers = true;
      p.series.push_back(std::move(more));
    }
    p.legend_title = named.empty() ? "All units" : "Units that fail or lie far out";
  }
  if (judging != nullptr) {
    const double cap = band_cap(p, judging->limits);
    p.series.push_back(band_series(judging->limits, cap));
    if (!judging->limits.reference_points.empty()) p.series.push_back(reference_series(judging->limits, true));
    // The failing halves over everything else.
    svg::Series failed = markers_on_top("fail", "#e41a1c");
    for (std::size_t k = 0; k < recordings.size(); ++k) {
      const RecordingJudgement& j = judging->verdicts[k];
      for (std::size_t block = 0; block < j.first.size(); ++block) {
        for (int half : {1, 2}) {
          const HalfJudgement& judged = j.half(block, half);
          if (!counts_as_fail(judged.verdict)) continue;
          failed.x.push_back(speed_half(recordings[k], block, half).setting);
          failed.y.push_back(judged.force.value);
        }
      }
    }
    if (!failed.x.empty()) p.series.push_back(std::move(failed));
  }
  return svg::render_plot(p);
}

}  // namespace rig::report
