#include "report/report.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <utility>

#include "analysis/profile_analysis.h"
#include "blocktable/block_table.h"
#include "driver/matrix_writer.h"
#include "driver/runtime.h"
#include "profiles/cycle_profiles.h"
#include "report/svg_plot.h"

namespace rig::report {

using array::DoubleArray;

namespace {

// Columns (0-based) of block-analyser's table.
enum BlockTableColumn : int {
  bt_setting = 1,
  bt_curve = 2,
  bt_log_increment = 3,
  bt_work = 5,
  bt_work_ratio = 6,
  bt_baseline_offset = 9,
  bt_baseline_slope = 10,
  bt_summary = 12,
};

std::string esc(std::string_view s) { return svg::escape_markup(s); }

// Legend text of a setting: whole numbers without decimals (stage A rounds
// the settings to whole numbers), anything else as in the tables.
std::string compact_number(double v) {
  if (std::isfinite(v) && std::fabs(v) < 1e15 && v == std::floor(v)) {
    std::array<char, 32> buf{};
    const int n = std::snprintf(buf.data(), buf.size(), "%.0f", v == 0.0 ? 0.0 : v);
    return std::string(buf.data(), static_cast<std::size_t>(std::max(n, 0)));
  }
  return table_number(v);
}

std::string last_path_component(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos || slash + 1 == path.size()) return path;
  return path.substr(slash + 1);
}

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

double cell(const DoubleArray& table, std::int32_t row, int column) {
  return row >= 0 && row < table.extent(0) ? table(row, column) : runtime::nan_value;
}

// After the palette's last colour the colours repeat: the repeats are
// dotted so that the legend still tells every line apart.
std::string cycle_dash(std::size_t k) { return (k / svg::palette_size) % 2 == 1 ? "2 3" : ""; }

std::string td(std::string_view text) { return "<td class=\"num\">" + esc(text) + "</td>"; }

std::string swatch(std::string_view colour) {
  return "<span class=\"swatch\" style=\"background:" + esc(colour) + "\"></span>";
}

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

std::string force_displacement_plot(const RecordingAnalysis& r, std::size_t index) {
  svg::Plot p;
  p.id = "rec" + std::to_string(index + 1) + "-fd";
  p.title = "Force against displacement";
  p.x_title = "Displacement [L]";
  p.y_title = "Force [F]";
  p.legend_title = "Setting [L/T]";
  p.width = 580.0;
  p.height = 420.0;
  p.series = loop_series(r, profiles::displacement);
  return svg::render_plot(p);
}

std::string force_velocity_plot(const RecordingAnalysis& r, std::size_t index) {
  svg::Plot p;
  p.id = "rec" + std::to_string(index + 1) + "-fv";
  p.title = "Force against velocity";
  p.x_title = "Velocity [L/T]";
  p.y_title = "Force [F]";
  p.legend_title = "Setting [L/T]";
  p.width = 580.0;
  p.height = 420.0;
  p.series = loop_series(r, profiles::velocity);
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
  return svg::render_plot(p);
}

std::string overview_plot(std::span<const RecordingAnalysis> recordings) {
  svg::Plot p;
  p.id = "overview";
  p.title = "Peak force against setting";
  p.x_title = "Setting [L/T] (second half negative)";
  p.y_title = "Peak force [F]";
  p.legend_title = "Recording";
  p.width = 860.0;
  p.height = 440.0;
  for (std::size_t k = 0; k < recordings.size(); ++k) {
    const RecordingAnalysis& r = recordings[k];
    if (r.blocks.m == 0) continue;
    svg::Series s;
    s.label = std::to_string(k + 1) + ": " + last_path_component(r.name);
    s.colour = std::string(svg::palette_colour(k));
    s.dash = cycle_dash(k);
    s.markers = true;
    s.line_width = 2.0;
    // The rows are ordered by setting (largest first) with the zero row
    // between the halves: one line through both halves and the origin.
    for (std::int32_t i = 0; i < r.block_table.extent(0); ++i) {
      s.x.push_back(r.block_table(i, bt_setting));
      s.y.push_back(r.block_table(i, bt_curve));
    }
    p.series.push_back(std::move(s));
  }
  return svg::render_plot(p);
}

std::string summary_table(const RecordingAnalysis& r) {
  const bool has_blocks = r.blocks.m > 0 && !r.first_half_row.empty();
  const double offset = has_blocks ? cell(r.block_table, r.first_half_row[0], bt_baseline_offset) : r.blocks.baseline_offset;
  const double slope = has_blocks ? cell(r.block_table, r.first_half_row[0], bt_baseline_slope) : r.blocks.baseline_slope;
  std::string o = "<table class=\"summary\">\n<tbody>\n";
  const auto row = [&](std::string_view key, const std::string& value) {
    o += "<tr><th scope=\"row\">" + esc(key) + "</th><td>" + esc(value) + "</td></tr>\n";
  };
  row("Input file", r.name);
  row("Rows", std::to_string(r.rows));
  row("Columns", std::to_string(r.columns));
  row("Segments kept", std::to_string(r.kept));
  row("Segments skipped", std::to_string(r.skipped()));
  row("Stroke [L]", table_number(r.stroke));
  row("Baseline offset [F]", table_number(offset));
  row("Baseline slope [F/L]", table_number(slope));
  o += "</tbody>\n</table>\n";
  return o;
}

std::string block_table_html(const RecordingAnalysis& r) {
  std::string o = "<table class=\"blocks\">\n<thead>\n";
  o += "<tr><th rowspan=\"2\">Speed</th><th rowspan=\"2\">Setting [L/T]</th>"
       "<th colspan=\"5\">First half</th><th colspan=\"5\">Second half</th>"
       "<th rowspan=\"2\">Temperature</th></tr>\n<tr>";
  for (int half = 0; half < 2; ++half) {
    o += "<th>Peak velocity [L/T]</th><th>Peak force [F]</th><th>Work [F&#183;L/1000]</th>"
         "<th>Work ratio</th><th>Damping exponent</th>";
  }
  o += "</tr>\n</thead>\n<tbody>\n";
  for (std::int32_t j = 0; j < r.blocks.m; ++j) {
    const auto jj = static_cast<std::size_t>(j);
    const std::int32_t r1 = r.first_half_row[jj];
    const std::int32_t r2 = r.second_half_row[jj];
    o += "<tr><td>" + swatch(svg::palette_colour(jj)) + std::to_string(j + 1) + "</td>";
    o += td(table_number(cell(r.block_table, r1, bt_setting)));
    const std::array<std::pair<std::int32_t, double>, 2> halves{
        std::pair{r1, r.blocks.peak_velocity_1[jj]}, std::pair{r2, r.blocks.peak_velocity_2[jj]}};
    for (const auto& [row, peak_velocity] : halves) {
      o += td(table_number(peak_velocity));
      o += td(table_number(cell(r.block_table, row, bt_curve)));
      o += td(table_number(cell(r.block_table, row, bt_work)));
      o += td(table_number(cell(r.block_table, row, bt_work_ratio)));
      o += td(table_number(cell(r.block_table, row, bt_log_increment)));
    }
    o += td(table_number(cell(r.block_table, r1, bt_summary)));
    o += "</tr>\n";
  }
  o += "</tbody>\n</table>\n";
  return o;
}

constexpr std::string_view page_style = R"css(
body { font-family: "DejaVu Sans", Arial, Helvetica, sans-serif; color: #222; margin: 24px; max-width: 1240px; }
h1 { font-size: 24px; margin: 0 0 4px 0; }
h2 { font-size: 19px; margin: 28px 0 8px 0; padding-bottom: 4px; border-bottom: 1px solid #c8ccd0; }
p { margin: 6px 0; line-height: 1.4; }
.meta { color: #555; }
.units { color: #444; font-size: 13px; }
.note { color: #444; font-style: italic; }
.empty { font-weight: bold; color: #8a4b00; background: #fff6e5; border: 1px solid #f0d8a8; padding: 10px 14px; }
.plots { display: flex; flex-wrap: wrap; gap: 16px; margin: 10px 0; }
svg.plot { border: 1px solid #dde1e5; background: #fff; }
table { border-collapse: collapse; font-size: 13px; margin: 10px 0 4px 0; }
th, td { border: 1px solid #c8ccd0; padding: 4px 8px; }
thead th { background: #eef2f6; font-weight: 600; }
table.summary th { text-align: left; background: #f5f7f9; font-weight: 600; }
td.num { text-align: right; font-variant-numeric: tabular-nums; white-space: nowrap; }
tbody tr:nth-child(even) td { background: #fafbfc; }
.swatch { display: inline-block; width: 12px; height: 12px; border-radius: 2px; margin-right: 6px; vertical-align: -1px; }
)css";

}  // namespace

std::string table_number(double v) {
  std::string s = driver::format_value(v, driver::ValueFormat::file);
  s.erase(0, s.find_first_not_of(' '));
  return s;
}

std::int32_t count_segments(const DoubleArray& input) {
  // Stage A's own cutting rule on its own working copy of the recording.
  DoubleArray m(2);
  analysis::copy_trimmed_recording(input, m);
  return profiles::select_segments(m, runtime::nan_value).segment_count;
}

RecordingAnalysis analyse_recording(std::string name, const DoubleArray& input) {
  RecordingAnalysis r;
  r.name = std::move(name);
  r.rows = input.ndims() >= 1 ? input.extent(0) : 0;
  r.columns = input.ndims() >= 2 ? input.extent(1) : 1;
  r.segments = count_segments(input);

  analysis::CycleProfileTable table;
  analysis::compute_profile_table(input, table);
  r.stroke = table.stroke;
  r.kept = static_cast<std::int32_t>(table.processed_count);
  analysis::measure_blocks(table.h, table.stroke, table.processed_count, r.blocks);
  analysis::analyse_profile_table(table.h, table.stroke, table.processed_count, r.profile_result);
  blocktable::analyse_block_table(table.h, table.stroke, table.processed_count, r.block_table);

  // Where block-analyser's ordering put each block's two rows: order a copy
  // of the unordered table whose first column carries the row numbers. The
  // ordering only looks at the setting column, so the tags travel exactly as
  // the real rows do.
  const std::int32_t m = r.blocks.m;
  const std::vector<double> no_curve(static_cast<std::size_t>(m), 0.0);
  DoubleArray tagged(2);
  blocktable::build_block_table(r.blocks, no_curve, no_curve, tagged);
  for (std::int32_t k = 0; k < tagged.extent(0); ++k) tagged(k, 0) = k;
  blocktable::order_rows_by_setting(tagged);
  r.first_half_row.assign(static_cast<std::size_t>(m), -1);
  r.second_half_row.assign(static_cast<std::size_t>(m), -1);
  for (std::int32_t k = 0; k < tagged.extent(0); ++k) {
    const auto source = static_cast<std::int32_t>(tagged(k, 0));
    if (source < m) {
      r.first_half_row[static_cast<std::size_t>(source)] = k;
    } else if (source > m) {
      r.second_half_row[static_cast<std::size_t>(source - m - 1)] = k;
    }
  }
  return r;
}

std::string render_report(std::span<const RecordingAnalysis> recordings, std::string_view version) {
  std::string o;
  o += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  o += "<meta name=\"generator\" content=\"rig-report " + esc(version) + "\">\n";
  o += "<title>Crank rig report</title>\n<style>" + std::string(page_style) + "</style>\n</head>\n<body>\n";
  o += "<h1>Crank rig report</h1>\n";
  o += "<p class=\"meta\">Made by rig-report " + esc(version) + " from " + std::to_string(recordings.size()) +
       (recordings.size() == 1 ? " recording" : " recordings") +
       " with the analysis of profile-analyser and block-analyser; every number reads as in their output files.</p>\n";
  o += "<p class=\"units\">Units: L is the length unit of the stroke, T the time unit of the rotation rate, F the "
       "unit of the force channel. Work integrates the force over the displacement divided by 1000 "
       "(with a stroke in mm, a rate in rev/s and a force in N: mm, mm/s, N and J).</p>\n";

  o += "<h2>All recordings</h2>\n";
  bool any_blocks = false;
  for (const RecordingAnalysis& r : recordings) any_blocks = any_blocks || r.blocks.m > 0;
  if (any_blocks) {
    o += "<div class=\"plots\">\n" + overview_plot(recordings) + "</div>\n";
    o += "<p class=\"note\">The characteristic curve read off at each speed's setting, first halves at positive and "
         "second halves at negative settings.</p>\n";
  } else {
    o += "<p class=\"empty\">No recording kept a segment: there is no peak force to plot.</p>\n";
  }
  for (std::size_t k = 0; k < recordings.size(); ++k) {
    const RecordingAnalysis& r = recordings[k];
    if (r.blocks.m == 0 && any_blocks) {
      o += "<p class=\"note\">Recording " + std::to_string(k + 1) + " (" + esc(r.name) +
           ") kept no segment and is not in this plot.</p>\n";
    }
  }

  for (std::size_t k = 0; k < recordings.size(); ++k) {
    const RecordingAnalysis& r = recordings[k];
    o += "<section class=\"recording\" id=\"recording-" + std::to_string(k + 1) + "\">\n";
    o += "<h2>Recording " + std::to_string(k + 1) + ": " + esc(r.name) + "</h2>\n";
    o += summary_table(r);
    if (r.blocks.m == 0) {
      o += "<p class=\"empty\">No segment of this recording passed the segment tests (a non-zero setting, at "
           "least one full revolution, a stroke from 10 to 110): there is nothing to plot.</p>\n";
    } else {
      o += "<div class=\"plots\">\n" + force_displacement_plot(r, k) + force_velocity_plot(r, k) + "</div>\n";
      o += "<p class=\"note\">Dashed: the characteristic curve through the peak points of all speeds. It is "
           "measured on the force with the baseline (offset + slope &#215; displacement) removed, so it lies off "
           "the loops by the baseline.</p>\n";
      o += block_table_html(r);
      o += "<p class=\"note\">Peak force: the characteristic curve read off at the setting. Damping exponent: the "
           "change of ln|force at the velocity peak| over the change of ln|peak velocity| since the previous "
           "speed in the recording (since standstill for the first).</p>\n";
    }
    o += "</section>\n";
  }
  o += "</body>\n</html>\n";
  return o;
}

}  // namespace rig::report
