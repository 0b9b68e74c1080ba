#include "report/report.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string_view>
#include <utility>

#include "analysis/profile_analysis.h"
#include "blocktable/block_table.h"
#include "driver/matrix_reader.h"
#include "driver/matrix_writer.h"
#include "driver/runtime.h"
#include "profiles/cycle_profiles.h"
#include "report/limits.h"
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

// The file name as the page and the summary show it: UTF-8 whatever bytes
// the file system gave.
std::string display_name(const RecordingAnalysis& r) { return valid_utf8(r.name); }

// One half of one kept segment (block), and where its numbers are.
struct HalfView {
  const RecordingAnalysis& r;
  std::size_t block;
  int half;  // 1: the slider rises (velocity positive), 2: it falls

  std::int32_t row() const {
    const auto& rows = half == 1 ? r.first_half_row : r.second_half_row;
    return block < rows.size() ? rows[block] : -1;
  }
  double table(int column) const { return cell(r.block_table, row(), column); }
  double peak_velocity() const {
    const auto& v = half == 1 ? r.blocks.peak_velocity_1 : r.blocks.peak_velocity_2;
    return block < v.size() ? v[block] : runtime::nan_value;
  }
};

// Which check of a judged half a quantity's cell shows.
enum class LimitedBy { none, force, work };

// The quantities of each half that the page's speed table and the summary
// both show, in this order. A further column of both is one more entry here.
struct HalfQuantity {
  std::string_view summary_name;  // header of the summary column
  std::string_view page_label;    // header of the page's column, with its unit
  double (*value)(const HalfView&);
  LimitedBy limited = LimitedBy::none;
};

constexpr std::array half_quantities{
    HalfQuantity{"peak_velocity", "Peak velocity [L/T]", [](const HalfView& h) { return h.peak_velocity(); }},
    HalfQuantity{"peak_force", "Peak force [F]", [](const HalfView& h) { return h.table(bt_curve); },
                 LimitedBy::force},
    HalfQuantity{"work", "Work [F&#183;L/1000]", [](const HalfView& h) { return h.table(bt_work); },
                 LimitedBy::work},
    HalfQuantity{"work_ratio", "Work ratio", [](const HalfView& h) { return h.table(bt_work_ratio); }},
    HalfQuantity{"damping_exponent", "Damping exponent", [](const HalfView& h) { return h.table(bt_log_increment); }},
};

// Settings as the programs' notes print them: up to 10 significant digits,
// "missing" for NaN.
std::string setting_text(double v) {
  if (std::isnan(v)) return "missing";
  std::array<char, 64> buf{};
  const int n = std::snprintf(buf.data(), buf.size(), "%.10g", v == 0.0 ? 0.0 : v);
  return std::string(buf.data(), static_cast<std::size_t>(std::max(n, 0)));
}

std::string line_range(std::int32_t first, std::int32_t last) {
  return first > 0 ? std::to_string(first) + "-" + std::to_string(last) : std::string();
}

// The programs' note on a segment without its "Note: " lead, or nothing for
// a kept segment that is worth no note.
std::string segment_note(std::int32_t number, const profiles::SegmentFate& fate) {
  if (!profiles::worth_a_notice(fate)) return {};
  std::string note = profiles::describe_segment(number, fate);
  constexpr std::string_view lead = "Note: ";
  if (note.starts_with(lead)) note.erase(0, lead.size());
  return note;
}

// After the palette's last colour the colours repeat: the repeats are
// dotted so that the legend still tells every line apart.
std::string cycle_dash(std::size_t k) { return (k / svg::palette_size) % 2 == 1 ? "2 3" : ""; }

std::string td(std::string_view text, std::string_view extra_class = {}) {
  return "<td class=\"num" + (extra_class.empty() ? std::string() : " " + std::string(extra_class)) + "\">" +
         esc(text) + "</td>";
}

// The class that colours a cell by its verdict: a missing band is a fail.
std::string_view verdict_class(Verdict v) {
  return v == Verdict::pass ? "pass" : v == Verdict::no_limit ? "nolimit" : "fail";
}

std::string verdict_cell(Verdict v, std::string_view text) {
  return "<td class=\"verdict " + std::string(verdict_class(v)) + "\">" + esc(text) + "</td>";
}

// The colour of a limited quantity's cell: its check's, or none where the
// band does not limit it. Without a band the cell is grey, where the limits
// limit that quantity anywhere (`limitable`).
std::string_view check_class(const HalfJudgement& judged, const Check& c, bool limitable) {
  if (judged.verdict == Verdict::no_limit) return limitable ? "nolimit" : "";
  return !c.limited ? "" : c.passed ? "pass" : "fail";
}

// "pass", or "fail (2 halves fail, 1 missing)".
std::string verdict_words(const RecordingJudgement& v) { return v.pass() ? "pass" : "fail (" + v.account() + ")"; }

// What the page and the summary show of the limits: the limits and the
// verdict of every recording (an empty one for a refused recording).
struct Judging {
  const Limits& limits;
  std::vector<RecordingJudgement> verdicts;

  Judging(const Limits& l, std::span<const RecordingAnalysis> recordings) : limits(l) {
    for (const RecordingAnalysis& r : recordings) verdicts.push_back(r.refused() ? RecordingJudgement{} : judge(r, l));
  }
};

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

// The bands as error bars on the peak-force plot: a vertical line from the
// lower to the upper limit at every band's setting, with short caps.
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

std::string overview_plot(std::span<const RecordingAnalysis> recordings, const Judging* judging) {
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
    s.label = std::to_string(k + 1) + ": " + last_path_component(display_name(r));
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
  if (judging != nullptr) {
    // Caps a hundredth of the settings' span wide, so they read the same on
    // any plot.
    svg::Extent settings;
    for (const svg::Series& s : p.series) {
      for (double x : s.x) settings.add(x);
    }
    for (const Band& b : judging->limits.bands) settings.add(b.signed_setting());
    const double span = settings.empty() ? 0.0 : settings.hi - settings.lo;
    p.series.push_back(band_series(judging->limits, span > 0.0 ? 0.01 * span : 1.0));
    // The failing halves over everything else.
    svg::Series failed;
    failed.label = "fail";
    failed.colour = "#e41a1c";
    failed.line = false;
    failed.markers = true;
    failed.draw_rank = 1.0;
    for (std::size_t k = 0; k < recordings.size(); ++k) {
      const RecordingJudgement& j = judging->verdicts[k];
      for (std::size_t block = 0; block < j.first.size(); ++block) {
        for (int half : {1, 2}) {
          if (j.half(block, half).verdict != Verdict::fail) continue;
          const SpeedHalf h = speed_half(recordings[k], block, half);
          failed.x.push_back(h.setting);
          failed.y.push_back(h.peak_force);
        }
      }
    }
    if (!failed.x.empty()) p.series.push_back(std::move(failed));
  }
  // One legend row per recording: a long batch makes the plot taller
  // rather than lose names off its bottom edge.
  p.height = std::max(p.height, 80.0 + 18.0 * static_cast<double>(p.series.size() + 1));
  return svg::render_plot(p);
}

std::string summary_table(const RecordingAnalysis& r, const RecordingJudgement* verdict) {
  const bool has_blocks = r.blocks.m > 0 && !r.first_half_row.empty();
  const double offset = has_blocks ? cell(r.block_table, r.first_half_row[0], bt_baseline_offset) : r.blocks.baseline_offset;
  const double slope = has_blocks ? cell(r.block_table, r.first_half_row[0], bt_baseline_slope) : r.blocks.baseline_slope;
  std::string o = "<table class=\"summary\">\n<tbody>\n";
  const auto row = [&](std::string_view key, const std::string& value) {
    o += "<tr><th scope=\"row\">" + esc(key) + "</th><td>" + esc(value) + "</td></tr>\n";
  };
  row("Input file", display_name(r));
  row("Rows", std::to_string(r.rows));
  row("Columns", std::to_string(r.columns));
  row("Segments kept", std::to_string(r.kept));
  row("Segments skipped", std::to_string(r.skipped()));
  row("Stroke [L]", table_number(r.stroke));
  row("Baseline offset [F]", table_number(offset));
  row("Baseline slope [F/L]", table_number(slope));
  if (verdict != nullptr) {
    o += "<tr><th scope=\"row\">Verdict</th>" +
         verdict_cell(verdict->pass() ? Verdict::pass : Verdict::fail, verdict_words(*verdict)) + "</tr>\n";
  }
  o += "</tbody>\n</table>\n";
  return o;
}

std::string block_table_html(const RecordingAnalysis& r, const Limits* limits, const RecordingJudgement* verdict) {
  const std::string per_half = std::to_string(half_quantities.size());
  std::string o = "<table class=\"blocks\">\n<thead>\n";
  o += "<tr><th rowspan=\"2\">Speed</th><th rowspan=\"2\">Setting [L/T]</th>"
       "<th colspan=\"" + per_half + "\">First half</th><th colspan=\"" + per_half + "\">Second half</th>"
       "<th rowspan=\"2\">Temperature</th></tr>\n<tr>";
  for (int half = 0; half < 2; ++half) {
    for (const HalfQuantity& q : half_quantities) o += "<th>" + std::string(q.page_label) + "</th>";
  }
  o += "</tr>\n</thead>\n<tbody>\n";
  for (std::size_t j = 0; j < static_cast<std::size_t>(r.blocks.m); ++j) {
    const HalfView first{r, j, 1};
    o += "<tr><td>" + swatch(svg::palette_colour(j)) + std::to_string(j + 1) + "</td>";
    o += td(table_number(first.table(bt_setting)));
    for (const HalfView half : {first, HalfView{r, j, 2}}) {
      // With limits, a limited quantity's cell takes the colour of its check.
      const HalfJudgement* judged = verdict != nullptr ? &verdict->half(j, half.half) : nullptr;
      for (const HalfQuantity& q : half_quantities) {
        std::string_view colour;
        if (judged != nullptr && q.limited != LimitedBy::none) {
          const bool force = q.limited == LimitedBy::force;
          colour = check_class(*judged, force ? judged->force : judged->work, force || limits->has_work());
        }
        o += td(table_number(q.value(half)), colour);
      }
    }
    o += td(table_number(first.table(bt_summary)));
    o += "</tr>\n";
  }
  o += "</tbody>\n</table>\n";
  return o;
}

// The verdict of every half of every kept speed, then the bands that no kept
// speed matched: one row each, with the band and the excess.
std::string verdict_table_html(const RecordingAnalysis& r, const Limits& limits, const RecordingJudgement& verdict) {
  const bool work = limits.has_work();
  std::string o = "<table class=\"verdicts\">\n<thead>\n<tr><th>Speed</th><th>Setting [L/T]</th><th>Half</th>"
                  "<th>Peak force [F]</th><th>Lower [F]</th><th>Upper [F]</th><th>Excess [F]</th><th>Excess [%]</th>";
  if (work) {
    o += "<th>Work [F&#183;L/1000]</th><th>Work lower</th><th>Work upper</th><th>Work excess</th>"
         "<th>Work excess [%]</th>";
  }
  o += "<th>Verdict</th><th>Why</th></tr>\n</thead>\n<tbody>\n";
  // One row: the speed's swatch and numbers, or nothing of them for a
  // missing band.
  const auto row = [&](std::string speed, double setting, int half, const SpeedHalf* values,
                       const HalfJudgement* judged, const Band* band, Verdict v, std::string_view note) {
    o += "<tr><td>" + speed + "</td>" + td(table_number(setting)) + td(std::to_string(half));
    const auto quantity = [&](double value, const Check* c, bool has_band, double lower, double upper) {
      o += td(values != nullptr ? table_number(value) : "", judged != nullptr ? check_class(*judged, *c, true) : "");
      o += td(has_band ? table_number(lower) : "") + td(has_band ? table_number(upper) : "");
      o += td(c != nullptr ? excess_text(*c, &Check::excess) : "") +
           td(c != nullptr ? excess_text(*c, &Check::excess_percent) : "");
    };
    quantity(values != nullptr ? values->peak_force : 0.0, judged != nullptr ? &judged->force : nullptr,
             band != nullptr, band != nullptr ? band->lower : 0.0, band != nullptr ? band->upper : 0.0);
    if (work) {
      const bool has = band != nullptr && band->has_work;
      quantity(values != nullptr ? values->work : 0.0, judged != nullptr ? &judged->work : nullptr, has,
               has ? band->work_lower : 0.0, has ? band->work_upper : 0.0);
    }
    o += verdict_cell(v, verdict_text(v)) + "<td>" + esc(note) + "</td></tr>\n";
  };
  for (std::size_t j = 0; j < verdict.first.size(); ++j) {
    for (int half : {1, 2}) {
      const HalfJudgement& h = verdict.half(j, half);
      const SpeedHalf values = speed_half(r, j, half);
      const Band* band = h.band >= 0 ? &limits.bands[static_cast<std::size_t>(h.band)] : nullptr;
      row(swatch(svg::palette_colour(j)) + std::to_string(j + 1), values.setting, half, &values, &h, band, h.verdict,
          h.note);
    }
  }
  for (const std::int32_t k : verdict.missing) {
    const Band& b = limits.bands[static_cast<std::size_t>(k)];
    row("", b.signed_setting(), b.half, nullptr, nullptr, &b, Verdict::missing, missing_note(b, limits));
  }
  o += "</tbody>\n</table>\n";
  return o;
}

// Every segment of the recording: what stage A did with it, and what was
// missing in the part it used.
std::string segment_table_html(const RecordingAnalysis& r) {
  std::string o = "<table class=\"segments\">\n<thead>\n";
  o += "<tr><th rowspan=\"2\">Segment</th><th rowspan=\"2\">Input lines</th><th rowspan=\"2\">Setting</th>"
       "<th rowspan=\"2\">Fate</th><th rowspan=\"2\">Active lines</th><th rowspan=\"2\">Revolutions</th>"
       "<th colspan=\"" + std::to_string(profiles::recording_columns - 1) + "\">Missing samples in the active range</th>"
       "<th rowspan=\"2\">Glitch samples</th><th rowspan=\"2\">Speed</th></tr>\n<tr>";
  // The time column is not read by the analysis.
  for (int c = 1; c < profiles::recording_columns; ++c) o += "<th>" + esc(profiles::column_name(c)) + "</th>";
  o += "</tr>\n</thead>\n<tbody>\n";
  for (std::size_t k = 0; k < r.fates.size(); ++k) {
    const profiles::SegmentFate& f = r.fates[k];
    const bool kept = f.outcome == profiles::SegmentOutcome::kept;
    o += "<tr" + std::string(kept ? "" : " class=\"skipped\"") + "><td class=\"num\">" + std::to_string(k + 1) +
         "</td>";
    o += td(line_range(f.first_line, f.last_line));
    o += td(setting_text(f.setting));
    std::string fate(profiles::outcome_text(f.outcome));
    if (f.rehomed) fate += "; cut at an angle jump";
    o += "<td>" + esc(fate) + "</td>";
    o += td(line_range(f.active_first_line, f.active_last_line));
    o += td(kept ? std::to_string(f.revolutions) : "");
    for (int c = 1; c < profiles::recording_columns; ++c) {
      const std::int32_t missing = f.missing[static_cast<std::size_t>(c)];
      o += td(f.active_first_line > 0 ? std::to_string(missing) : "");
    }
    o += td(std::to_string(f.glitch_rows));
    o += "<td>";
    if (kept && f.block >= 0) {
      const auto block = static_cast<std::size_t>(f.block);
      o += swatch(svg::palette_colour(block)) + std::to_string(block + 1);
    }
    o += "</td></tr>\n";
  }
  o += "</tbody>\n</table>\n";
  return o;
}

// One line per recording with a link to its section: where a long batch
// is read first.
std::string recording_index_html(std::span<const RecordingAnalysis> recordings, const Judging* judging) {
  std::string o = "<table class=\"index\">\n<thead>\n<tr><th>Recording</th><th>Input file</th>"
                  "<th>Segments kept</th><th>Segments skipped</th><th>Status</th>" +
                  std::string(judging != nullptr ? "<th>Verdict</th>" : "") + "</tr>\n</thead>\n<tbody>\n";
  for (std::size_t k = 0; k < recordings.size(); ++k) {
    const RecordingAnalysis& r = recordings[k];
    const std::string number = std::to_string(k + 1);
    o += "<tr" + std::string(r.refused() ? " class=\"refused\"" : "") + "><td class=\"num\"><a href=\"#recording-" +
         number + "\">" + number + "</a></td><td>" + esc(display_name(r)) + "</td>";
    if (r.refused()) {
      o += "<td></td><td></td><td>" + esc("refused: " + valid_utf8(r.refusal)) + "</td>" +
           (judging != nullptr ? "<td></td>" : "") + "</tr>\n";
      continue;
    }
    o += td(std::to_string(r.kept)) + td(std::to_string(r.skipped()));
    o += "<td>" + std::string(r.kept > 0 ? "analysed" : "no segment kept") + "</td>";
    if (judging != nullptr) {
      const RecordingJudgement& v = judging->verdicts[k];
      o += verdict_cell(v.pass() ? Verdict::pass : Verdict::fail, verdict_words(v));
    }
    o += "</tr>\n";
  }
  o += "</tbody>\n</table>\n";
  return o;
}

constexpr std::string_view page_style = R"css(
body { font-family: "DejaVu Sans", Arial, Helvetica, sans-serif; color: #222; margin: 24px; max-width: 1240px; }
h1 { font-size: 24px; margin: 0 0 4px 0; }
h3 { font-size: 16px; margin: 18px 0 4px 0; }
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
tr.skipped td, tr.refused td { color: #8a4b00; }
table.segments td { white-space: nowrap; }
.refused { color: #8a1f00; }
tbody tr td.pass { background: #e3f3e6; color: #17552a; }
tbody tr td.fail { background: #fbe2df; color: #8a1f00; font-weight: 600; }
tbody tr td.nolimit { background: #eeeff1; color: #5a5f66; }
td.verdict { white-space: nowrap; }
.verdict-line { font-weight: bold; padding: 6px 12px; display: inline-block; }
.verdict-line.pass { background: #e3f3e6; color: #17552a; border: 1px solid #a9d8b3; }
.verdict-line.fail { background: #fbe2df; color: #8a1f00; border: 1px solid #f0b5ac; }
.swatch { display: inline-block; width: 12px; height: 12px; border-radius: 2px; margin-right: 6px; vertical-align: -1px; }
)css";

}  // namespace

std::string csv_field(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string o = "\"";
  for (char c : text) {
    if (c == '"') o += '"';
    o += c;
  }
  return o + "\"";
}

std::string valid_utf8(std::string_view text) {
  constexpr std::string_view replacement = "\xEF\xBF\xBD";
  std::string o;
  o.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    // Length of the sequence a lead byte announces, and the range its
    // second byte must lie in (which rules out overlong forms, surrogates
    // and code points above U+10FFFF).
    std::size_t length = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b < 0x80) {
      length = 1;
    } else if (b >= 0xC2 && b <= 0xDF) {
      length = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      length = 3;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      length = 4;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    }
    std::size_t good = length == 0 ? 0 : 1;
    while (good > 0 && good < length && i + good < text.size()) {
      const auto c = static_cast<unsigned char>(text[i + good]);
      if (c < (good == 1 ? lo : 0x80) || c > (good == 1 ? hi : 0xBF)) break;
      ++good;
    }
    if (good == length && length > 0) {
      o.append(text.substr(i, length));
      i += length;
    } else {
      // One replacement for the longest start of a valid sequence, as
      // decoders commonly do.
      o.append(replacement);
      i += std::max<std::size_t>(good, 1);
    }
  }
  return o;
}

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

namespace {

// A copy of `a` in storage of exactly its size (the growth rule of a
// resized array leaves up to half of it spare).
DoubleArray exact_copy(const DoubleArray& a) {
  DoubleArray c(a.ndims());
  for (std::int32_t k = 0; k < a.ndims(); ++k) c.set_extent(k, a.extent(k));
  c.allocate_exact();
  std::copy(a.all().begin(), a.all().end(), c.all().begin());
  return c;
}

}  // namespace

void keep_for_outputs(RecordingAnalysis& r, bool page) {
  r.profile_result = page ? exact_copy(r.profile_result) : DoubleArray(2);
  r.block_table = exact_copy(r.block_table);
}

RecordingAnalysis refused_recording(std::string name, std::string_view message) {
  RecordingAnalysis r;
  r.name = std::move(name);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.remove_suffix(1);
  r.refusal = message.empty() ? "Error!" : std::string(message);
  return r;
}

namespace {

// What analyse_recording knows of a recording before stage A runs.
RecordingAnalysis start_analysis(std::string name, const DoubleArray& input) {
  RecordingAnalysis r;
  r.name = std::move(name);
  r.rows = input.ndims() >= 1 ? input.extent(0) : 0;
  r.columns = input.ndims() >= 2 ? input.extent(1) : 1;
  // Stage A's fates count the segments; without them (a recording too short
  // for stage A), cut the recording again by stage A's rule.
  r.segments = r.rows < driver::min_input_rows ? count_segments(input) : 0;
  return r;
}

// The rest of analyse_recording once stage A has run.
RecordingAnalysis finish_analysis(RecordingAnalysis r, analysis::CycleProfileTable& table);

}  // namespace

RecordingAnalysis analyse_recording(std::string name, const DoubleArray& input) {
  RecordingAnalysis r = start_analysis(std::move(name), input);
  analysis::CycleProfileTable table;
  analysis::compute_profile_table(input, table);
  return finish_analysis(std::move(r), table);
}

RecordingAnalysis analyse_recording(std::string name, DoubleArray&& input) {
  RecordingAnalysis r = start_analysis(std::move(name), input);
  analysis::CycleProfileTable table;
  analysis::compute_profile_table(std::move(input), table);
  return finish_analysis(std::move(r), table);
}

namespace {

RecordingAnalysis finish_analysis(RecordingAnalysis r, analysis::CycleProfileTable& table) {
  r.fates = std::move(table.segments);
  if (!r.fates.empty()) r.segments = static_cast<std::int32_t>(r.fates.size());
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

}  // namespace

SpeedHalf speed_half(const RecordingAnalysis& r, std::size_t block, int half) {
  const HalfView h{r, block, half};
  return SpeedHalf{h.table(bt_setting), h.table(bt_curve), h.table(bt_work)};
}

std::string render_report(std::span<const RecordingAnalysis> recordings, std::string_view version,
                          const Limits* limits) {
  const std::optional<Judging> judged = limits != nullptr ? std::optional<Judging>(std::in_place, *limits, recordings)
                                                          : std::nullopt;
  const Judging* judging = judged ? &*judged : nullptr;
  std::string o;
  o += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  o += "<meta name=\"generator\" content=\"rig-report " + esc(version) + "\">\n";
  o += "<title>Crank rig report</title>\n<style>" + std::string(page_style) + "</style>\n</head>\n<body>\n";
  o += "<h1>Crank rig report</h1>\n";
  const auto refused = std::count_if(recordings.begin(), recordings.end(),
                                     [](const RecordingAnalysis& r) { return r.refused(); });
  o += "<p class=\"meta\">Made by rig-report " + esc(version) + " from " + std::to_string(recordings.size()) +
       (recordings.size() == 1 ? " recording" : " recordings") +
       (refused > 0 ? " (" + std::to_string(refused) + " refused)" : std::string()) +
       " with the analysis of profile-analyser and block-analyser; every number reads as in their output files.</p>\n";
  o += "<p class=\"units\">Units: L is the length unit of the stroke, T the time unit of the rotation rate, F the "
       "unit of the force channel. Work integrates the force over the displacement divided by 1000 "
       "(with a stroke in mm, a rate in rev/s and a force in N: mm, mm/s, N and J).</p>\n";

  o += "<h2>All recordings</h2>\n";
  if (judging != nullptr) {
    std::size_t pass = 0, fail = 0;
    for (std::size_t k = 0; k < recordings.size(); ++k) {
      if (recordings[k].refused()) continue;
      ++(judging->verdicts[k].pass() ? pass : fail);
    }
    o += "<p class=\"verdict-line " + std::string(fail == 0 ? "pass" : "fail") + "\">Judged against " +
         esc(valid_utf8(limits->description())) + ": " + std::to_string(pass) + " pass, " + std::to_string(fail) +
         " fail</p>\n";
    o += "<p class=\"note\">Every speed is matched to the band of the same half with the nearest setting within " +
         compact_number(100.0 * setting_match_share) +
         " %. A half passes when its peak force" + std::string(limits->has_work() ? " (and work, where limited)" : "") +
         " lies in the band, fails with the signed excess over the limit it passes (in % of that limit) or when "
         "the value is missing, and has no limit when no band matches. A recording passes when no half fails and "
         "no band is missing. Numbers are compared as shown.</p>\n";
  }
  if (recordings.size() > 1) o += recording_index_html(recordings, judging);
  bool any_blocks = false;
  for (const RecordingAnalysis& r : recordings) any_blocks = any_blocks || r.blocks.m > 0;
  if (any_blocks) {
    o += "<div class=\"plots\">\n" + overview_plot(recordings, judging) + "</div>\n";
    o += "<p class=\"note\">The characteristic curve read off at each speed's setting, first halves at positive and "
         "second halves at negative settings." +
         std::string(judging != nullptr ? " The bars are the bands from lower to upper limit; red marks a failing "
                                          "half."
                                        : "") +
         "</p>\n";
  } else {
    o += "<p class=\"empty\">No recording kept a segment: there is no peak force to plot.</p>\n";
  }
  for (std::size_t k = 0; k < recordings.size(); ++k) {
    const RecordingAnalysis& r = recordings[k];
    if (r.blocks.m == 0 && any_blocks) {
      o += "<p class=\"note\">Recording " + std::to_string(k + 1) + " (" + esc(display_name(r)) + ") " +
           (r.refused() ? "was refused" : "kept no segment") + " and is not in this plot.</p>\n";
    }
  }

  for (std::size_t k = 0; k < recordings.size(); ++k) {
    const RecordingAnalysis& r = recordings[k];
    o += "<section class=\"recording\" id=\"recording-" + std::to_string(k + 1) + "\">\n";
    o += "<h2>Recording " + std::to_string(k + 1) + ": " + esc(display_name(r)) + "</h2>\n";
    if (r.refused()) {
      o += "<p class=\"empty refused\">Refused: " + esc(valid_utf8(r.refusal)) + "</p>\n</section>\n";
      continue;
    }
    const RecordingJudgement* verdict = judging != nullptr ? &judging->verdicts[k] : nullptr;
    if (verdict != nullptr) {
      o += "<p class=\"verdict-line " + std::string(verdict->pass() ? "pass" : "fail") + "\">Verdict: " +
           esc(verdict_words(*verdict)) + "</p>\n";
    }
    o += summary_table(r, verdict);
    if (r.blocks.m == 0) {
      o += "<p class=\"empty\">No segment of this recording passed the segment tests (a non-zero setting, at "
           "least one full revolution, a stroke from 10 to 110): there is nothing to plot.</p>\n";
    } else {
      o += "<div class=\"plots\">\n" + force_displacement_plot(r, k) + force_velocity_plot(r, k) + "</div>\n";
      o += "<p class=\"note\">Dashed: the characteristic curve through the peak points of all speeds. It is "
           "measured on the force with the baseline (offset + slope &#215; displacement) removed, so it lies off "
           "the loops by the baseline.</p>\n";
      o += block_table_html(r, limits, verdict);
      o += "<p class=\"note\">Peak force: the characteristic curve read off at the setting. Damping exponent: the "
           "change of ln|force at the velocity peak| over the change of ln|peak velocity| since the previous "
           "speed in the recording (since standstill for the first).</p>\n";
    }
    if (verdict != nullptr) {
      o += "<h3>Verdicts</h3>\n" + verdict_table_html(r, *limits, *verdict);
      o += "<p class=\"note\">Excess: how far the value lies beyond the limit it passes, signed as the value "
           "(above the upper limit positive, below the lower negative), and in % of that limit. A band that no kept "
           "speed matched is missing, a fail; a skipped segment is no speed of the recording.</p>\n";
    }
    if (!r.fates.empty()) {
      o += "<h3>Segments</h3>\n" + segment_table_html(r);
      o += "<p class=\"note\">Lines are input lines (the first data line is 1); the active range is the part of a "
           "segment after the rate settled that the analysis used. Setting: the mean of the segment's known "
           "settings.</p>\n";
    }
    o += "</section>\n";
  }
  o += "</body>\n</html>\n";
  return o;
}

namespace {

// What one summary row is about: a half of a kept segment, a skipped
// segment, or a refused recording.
struct RowSubject {
  explicit RowSubject(const RecordingAnalysis& recording) : r(recording) {}

  const RecordingAnalysis& r;
  std::int32_t segment = 0;                    // 1-based; 0 when not known
  const profiles::SegmentFate* fate = nullptr;  // null when stage A gave no fates
  std::optional<HalfView> half;                // the half of a kept segment
  std::string fate_text;
  std::string notes;
  // With limits: the verdicts of the recording, the limits, and either the
  // judgement of the half or a band that no speed matched.
  const Limits* limits = nullptr;
  const RecordingJudgement* verdict = nullptr;
  const HalfJudgement* judged = nullptr;
  const Band* missing = nullptr;

  std::string number(int column) const { return half ? table_number(half->table(column)) : std::string(); }
  // The band of the row: the one its half was judged against, or the
  // missing one.
  const Band* band() const {
    if (missing != nullptr) return missing;
    return judged != nullptr && judged->band >= 0 ? &limits->bands[static_cast<std::size_t>(judged->band)] : nullptr;
  }
  std::string band_number(double Band::*member, bool work = false) const {
    const Band* b = band();
    return b != nullptr && (!work || b->has_work) ? table_number(b->*member) : std::string();
  }
  std::string excess(const Check HalfJudgement::*check, double Check::*member) const {
    return judged != nullptr ? excess_text(judged->*check, member) : std::string();
  }
};

// A column of the summary: its header and how a row fills it. A quantity of
// the half is a number of the half's row, empty on the other rows.
struct SummaryColumn {
  std::string_view name;
  std::string (*text)(const RowSubject&) = nullptr;
  const HalfQuantity* quantity = nullptr;

  std::string value(const RowSubject& s) const {
    if (quantity != nullptr) return s.half ? table_number(quantity->value(*s.half)) : std::string();
    return text(s);
  }
};

// The summary's columns in order: a column added here is in the header and
// in every row.
std::vector<SummaryColumn> summary_columns() {
  std::vector<SummaryColumn> c = {
      {"recording", [](const RowSubject& s) { return display_name(s.r); }},
      {"segment", [](const RowSubject& s) { return s.segment > 0 ? std::to_string(s.segment) : std::string(); }},
      {"input_lines",
       [](const RowSubject& s) { return s.fate ? line_range(s.fate->first_line, s.fate->last_line) : std::string(); }},
      {"setting_value",
       [](const RowSubject& s) {
         return s.missing != nullptr ? table_number(s.missing->signed_setting()) : s.number(bt_setting);
       }},
      {"half",
       [](const RowSubject& s) {
         return s.missing != nullptr ? std::to_string(s.missing->half)
                : s.half             ? std::to_string(s.half->half)
                                     : std::string();
       }},
  };
  for (const HalfQuantity& q : half_quantities) c.push_back({q.summary_name, nullptr, &q});
  const std::vector<SummaryColumn> trailing = {
      {"temperature", [](const RowSubject& s) { return s.number(bt_summary); }},
      {"baseline_offset", [](const RowSubject& s) { return s.number(bt_baseline_offset); }},
      {"baseline_slope", [](const RowSubject& s) { return s.number(bt_baseline_slope); }},
      {"fate", [](const RowSubject& s) { return s.fate_text; }},
      {"notes", [](const RowSubject& s) { return s.notes; }},
  };
  c.insert(c.end(), trailing.begin(), trailing.end());
  return c;
}

// The columns that follow with limits, after all the others so that a
// column keeps its place with and without them.
std::vector<SummaryColumn> limit_columns() {
  return {
      {"force_lower", [](const RowSubject& s) { return s.band_number(&Band::lower); }},
      {"force_upper", [](const RowSubject& s) { return s.band_number(&Band::upper); }},
      {"force_excess", [](const RowSubject& s) { return s.excess(&HalfJudgement::force, &Check::excess); }},
      {"force_excess_percent",
       [](const RowSubject& s) { return s.excess(&HalfJudgement::force, &Check::excess_percent); }},
      {"work_lower", [](const RowSubject& s) { return s.band_number(&Band::work_lower, true); }},
      {"work_upper", [](const RowSubject& s) { return s.band_number(&Band::work_upper, true); }},
      {"work_excess", [](const RowSubject& s) { return s.excess(&HalfJudgement::work, &Check::excess); }},
      {"work_excess_percent",
       [](const RowSubject& s) { return s.excess(&HalfJudgement::work, &Check::excess_percent); }},
      {"verdict",
       [](const RowSubject& s) {
         return std::string(s.missing != nullptr ? verdict_text(Verdict::missing)
                            : s.judged != nullptr ? verdict_text(s.judged->verdict)
                                                  : "");
       }},
      {"verdict_note",
       [](const RowSubject& s) {
         return s.missing != nullptr ? missing_note(*s.missing, *s.limits)
                : s.judged != nullptr ? s.judged->note
                                      : std::string();
       }},
      {"recording_verdict",
       [](const RowSubject& s) {
         return std::string(s.verdict == nullptr ? "refused" : s.verdict->pass() ? "pass" : "fail");
       }},
  };
}

void append_csv_line(std::string& out, std::span<const std::string> fields) {
  for (std::size_t k = 0; k < fields.size(); ++k) {
    if (k > 0) out += ',';
    out += csv_field(fields[k]);
  }
  out += "\r\n";
}

class SummaryWriter {
 public:
  SummaryWriter(std::string& out, const Limits* limits) : out_(out), columns_(summary_columns()), limits_(limits) {
    if (limits_ != nullptr) {
      const auto more = limit_columns();
      columns_.insert(columns_.end(), more.begin(), more.end());
    }
    std::vector<std::string> header;
    for (const SummaryColumn& c : columns_) header.emplace_back(c.name);
    append_csv_line(out_, header);
  }

  void add(const RecordingAnalysis& r) {
    RowSubject base(r);
    base.limits = limits_;
    std::optional<RecordingJudgement> verdict;
    if (limits_ != nullptr && !r.refused()) {
      verdict.emplace(judge(r, *limits_));
      base.verdict = &*verdict;
    }
    add_segments(base);
    if (!verdict) return;
    // The bands no speed matched, after the recording's segments.
    for (const std::int32_t k : verdict->missing) {
      RowSubject s(r);
      s.limits = limits_;
      s.verdict = &*verdict;
      s.missing = &limits_->bands[static_cast<std::size_t>(k)];
      row(s);
    }
  }

 private:
  void add_segments(RowSubject& base) {
    const RecordingAnalysis& r = base.r;
    if (r.refused()) {
      base.fate_text = "refused";
      base.notes = valid_utf8(r.refusal);
      row(base);
      return;
    }
    if (r.fates.empty()) {
      // Stage A did not say what it did with each segment: the kept ones
      // are the blocks, in recording order.
      base.fate_text = "kept";
      for (std::size_t j = 0; j < blocks(r); ++j) kept(base, j);
      if (blocks(r) == 0) {
        base.fate_text = "skipped";
        base.notes = "no segment of the recording was kept";
        row(base);
      }
      return;
    }
    for (std::size_t k = 0; k < r.fates.size(); ++k) {
      const profiles::SegmentFate& f = r.fates[k];
      RowSubject s = base;
      s.segment = static_cast<std::int32_t>(k + 1);
      s.fate = &f;
      s.fate_text = std::string(profiles::outcome_text(f.outcome));
      s.notes = segment_note(s.segment, f);
      if (f.outcome == profiles::SegmentOutcome::kept && f.block >= 0 &&
          static_cast<std::size_t>(f.block) < blocks(r)) {
        kept(s, static_cast<std::size_t>(f.block));
      } else {
        row(s);
      }
    }
  }

  static std::size_t blocks(const RecordingAnalysis& r) { return static_cast<std::size_t>(std::max(r.blocks.m, 0)); }

  // The two rows of a kept segment, first half first.
  void kept(RowSubject s, std::size_t block) {
    for (int half : {1, 2}) {
      s.half.emplace(HalfView{s.r, block, half});
      if (s.verdict != nullptr) s.judged = &s.verdict->half(block, half);
      row(s);
    }
  }

  void row(const RowSubject& s) {
    fields_.clear();
    for (const SummaryColumn& c : columns_) fields_.push_back(c.value(s));
    append_csv_line(out_, fields_);
  }

  std::string& out_;
  std::vector<SummaryColumn> columns_;
  const Limits* limits_;
  std::vector<std::string> fields_;
};

}  // namespace

std::string render_summary(std::span<const RecordingAnalysis> recordings, const Limits* limits) {
  std::string out;
  SummaryWriter writer(out, limits);
  for (const RecordingAnalysis& r : recordings) writer.add(r);
  return out;
}

}  // namespace rig::report
