/*
 * Builds the tables of the HTML report as strings of markup: a summary, the speeds, the verdicts
 * and the segments of one recording, and an index over all recordings. Each function only reads
 * the finished analysis and judgement and appends row by row to a string it returns. The helpers
 * at the top write single cells and turn verdicts and checks into CSS classes. Where a judgement
 * is passed as a pointer, null leaves out the verdict parts. Speeds are numbered from 1 and take
 * their swatch from the palette by the same index, so a speed keeps its number and colour from
 * table to table.
 */
#include "report/tables.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string_view>

#include "driver/runtime.h"
#include "profiles/cycle_profiles.h"
#include "report/half_quantities.h"
#include "report/svg_plot.h"
#include "report/text_format.h"
#include "report/warning_html.h"

namespace rig::report {

namespace {

// Settings as the programs' notes print them: up to 10 significant digits,
// "missing" for NaN.
std::string setting_text(double v) {
  if (std::isnan(v)) return "missing";
  // Negative zero also equals 0.0, so this turns it into plain zero before printing and no "-0"
  // appears.
  return plain_number(v == 0.0 ? 0.0 : v);
}

// The text is escaped but the class is not, so callers may pass only fixed class names. Finished
// markup such as a swatch must not go through here, or its tags would show as text.
std::string td(std::string_view text, std::string_view extra_class = {}) {
  return "<td class=\"num" + (extra_class.empty() ? std::string() : " " + std::string(extra_class)) + "\">" +
         esc(text) + "</td>";
}

// A number at the page's precision; a missing one is an empty cell that
// says so (never "nan").
// `attributes` go into the cell's tag as they are (e.g. a rowspan).
std::string number_td(double v, Dimension d, std::string_view extra_class = {}, std::string_view attributes = {}) {
  // An empty text is the one sign of a missing value: it decides both the class and the tooltip.
  const std::string text = page_number(v, d);
  const std::string classes = std::string(text.empty() ? "num missing" : "num") +
                              (extra_class.empty() ? std::string() : " " + std::string(extra_class));
  // Nothing is put before the attributes, so they have to bring their own leading space, as "
  // rowspan=\"2\"" does.
  return "<td class=\"" + classes + "\"" + (text.empty() ? " title=\"missing\"" : "") + std::string(attributes) +
         ">" + esc(text) + "</td>";
}

std::string half_name(int half) { return half == 1 ? "rebound" : "compression"; }

// The class that colours a cell by its verdict: a missing band is a fail.
std::string_view verdict_class(Verdict v) {
  if (v == Verdict::invalid) return "invalid";
  // Whatever is not named here ends up as "fail", so a verdict added later would be shown in that
  // colour until it gets its own case.
  return v == Verdict::pass ? "pass" : v == Verdict::no_limit ? "nolimit" : "fail";
}

std::string verdict_cell(Verdict v, std::string_view text) {
  return "<td class=\"verdict " + std::string(verdict_class(v)) + "\">" + esc(text) + "</td>";
}

// The colour of a limited quantity's cell: its check's, or none where the
// band does not limit it. Without a band the cell is grey, where the limits
// limit that quantity anywhere (`limitable`).
std::string_view check_class(const HalfJudgement& judged, const Check& c, bool limitable) {
  // The half's verdict is looked at before the check, because without a band the check has nothing
  // to say. A check counts only once both special verdicts are ruled out.
  if (judged.verdict == Verdict::no_limit) return limitable ? "nolimit" : "";
  // Whatever its check says, an invalid half's number cannot be trusted.
  if (judged.verdict == Verdict::invalid) return c.limited ? "invalid" : "";
  return !c.limited ? "" : c.passed ? "pass" : "fail";
}

// The colour of a quantity's cell in a judged half: its check's colour where
// the half's band judges that quantity (or limits the work), grey without a
// band where the limits judge that quantity anywhere.
std::string_view check_colour(LimitedBy limited, const HalfJudgement& judged, const Limits& limits) {
  // Apart from work, a band judges either the curve or another force quantity, and the comparison
  // of the two booleans is true when both sides agree. LimitedBy::none must not get here, since it
  // would count as a match for every band that is not judged on the curve; the block table filters
  // it out first.
  const auto judges = [&](const Band& b) {
    return limited == LimitedBy::work ? b.has_work
                                      : (b.quantity == JudgedQuantity::curve) == (limited == LimitedBy::curve);
  };
  // There is no band of its own to ask in this case, so one band anywhere that judges the quantity
  // is enough to make the cell grey.
  if (judged.verdict == Verdict::no_limit) {
    for (const Band& b : limits.bands) {
      if (judges(b)) return "nolimit";
    }
    return "";
  }
  // Every verdict other than no_limit must come with a valid band index: a negative one would
  // become a huge subscript in the cast.
  const Band& b = limits.bands[static_cast<std::size_t>(judged.band)];
  if (!judges(b)) return "";
  // The last argument has no effect here, as it matters only for no_limit, which has already
  // returned.
  return check_class(judged, limited == LimitedBy::work ? judged.work : judged.force, true);
}

// Returns finished markup, which callers join in as it is.
std::string swatch(std::string_view colour) {
  return "<span class=\"swatch\" style=\"background:" + esc(colour) + "\"></span>";
}

}  // namespace

std::string summary_table(const RecordingAnalysis& r, const RecordingJudgement* verdict, const Units& units) {
  // Both conditions are needed, because the first entry of first_half_row is read below.
  const bool has_blocks = r.blocks.m > 0 && !r.first_half_row.empty();
  // With blocks, offset and slope come from the row of the first speed's first half; otherwise the
  // values kept in r.blocks stand in. The friction further down has no such substitute, so its row
  // appears only with blocks.
  const double offset = has_blocks ? cell(r.block_table, r.first_half_row[0], bt_baseline_offset) : r.blocks.baseline_offset;
  const double slope = has_blocks ? cell(r.block_table, r.first_half_row[0], bt_baseline_slope) : r.blocks.baseline_slope;
  std::string o = "<table class=\"summary\">\n<tbody>\n";
  const auto row = [&](std::string_view key, const std::string& value) {
    o += "<tr><th scope=\"row\">" + esc(key) + "</th><td>" + esc(value) + "</td></tr>\n";
  };
  // Separate from the row helper above because number_td returns a whole cell, which that helper
  // would escape and wrap in a second one.
  const auto number_row = [&](std::string_view name, Dimension d, double v) {
    o += "<tr><th scope=\"row\">" + esc(units.label(name, d)) + "</th>" + number_td(v, d) + "</tr>\n";
  };
  row("Input file", display_name(r));
  row("Rows", std::to_string(r.rows));
  row("Columns", std::to_string(r.columns));
  row("Segments kept", std::to_string(r.kept));
  row("Segments skipped", std::to_string(r.skipped()));
  number_row("Stroke", Dimension::length, r.stroke);
  number_row("Baseline offset (gas force)", Dimension::force, offset);
  number_row("Baseline slope (spring rate)", Dimension::force_per_length, slope);
  if (has_blocks) {
    number_row("Friction (half difference)", Dimension::force,
               cell(r.block_table, r.first_half_row[0], bt_half_difference));
  }
  if (verdict != nullptr) {
    o += "<tr><th scope=\"row\">Verdict</th>" +
         verdict_cell(verdict->pass() ? Verdict::pass : Verdict::fail, verdict_words(*verdict)) + "</tr>\n";
  }
  o += "</tbody>\n</table>\n";
  return o;
}

bool has_temperature(const RecordingAnalysis& r) {
  // The clamp keeps a negative count from turning into a huge unsigned one. Only half 1 is looked
  // at, the same half the block table prints the temperature from, and one finite value is enough
  // to get the column; speeds without one then show a missing cell.
  for (std::size_t j = 0; j < static_cast<std::size_t>(std::max(r.blocks.m, 0)); ++j) {
    if (std::isfinite(HalfView{r, j, 1}.table(bt_summary))) return true;
  }
  return false;
}

// Limits may be null only if the verdict is null too, since they are dereferenced for every judged
// half.
std::string block_table_html(const RecordingAnalysis& r, const Limits* limits, const RecordingJudgement* verdict,
                             const Units& units) {
  // A rig without a temperature channel shows no temperature.
  const bool temperature = has_temperature(r);
  // Two rows per speed, rebound above compression: the quantities of a half
  // side by side, narrow enough for a printed page.
  std::string o = "<table class=\"blocks\">\n<thead>\n<tr><th>#</th><th>" +
                  esc(units.label("Speed", Dimension::setting)) + "</th><th>Half</th>";
  for (const HalfQuantity& q : half_quantities) o += "<th>" + esc(units.label(q.page_name, q.dimension)) + "</th>";
  o += "<th>" + esc(units.label("Hysteresis (residual RMS)", Dimension::force)) + "</th>";
  if (temperature) o += "<th>" + esc(units.label("Temperature", Dimension::temperature)) + "</th>";
  o += "</tr>\n</thead>\n<tbody>\n";
  // Cells that belong to the speed as a whole are written in the row of half 1 and reach over both
  // rows. The row of half 2 must leave them out, or its cells would shift to the right.
  const std::string both = " rowspan=\"2\"";
  for (std::size_t j = 0; j < static_cast<std::size_t>(r.blocks.m); ++j) {
    const HalfView first{r, j, 1};
    for (const HalfView half : {first, HalfView{r, j, 2}}) {
      o += "<tr" + speed_row_marks(r, j) + ">";
      if (half.half == 1) {
        o += "<td" + both + ">" + swatch(svg::palette_colour(j)) + std::to_string(j + 1) + "</td>";
        o += number_td(first.table(bt_setting), Dimension::setting, {}, both);
      }
      o += "<td>" + half_name(half.half) + "</td>";
      // With limits, the quantity a half was judged on takes the colour of
      // its check.
      const HalfJudgement* judged = verdict != nullptr ? &verdict->half(j, half.half) : nullptr;
      for (const HalfQuantity& q : half_quantities) {
        std::string_view colour;
        // Quantities that no limit can apply to keep an empty class and stay uncoloured even in a
        // judged recording.
        if (judged != nullptr && q.limited != LimitedBy::none) colour = check_colour(q.limited, *judged, *limits);
        o += number_td(q.value(half), q.dimension, colour);
      }
      if (half.half == 1) {
        // The list of residuals may be shorter than the number of speeds; NaN then gives a cell
        // marked as missing.
        const double rms = j < r.residual_rms.size() ? r.residual_rms[j] : runtime::nan_value;
        o += number_td(rms, Dimension::force, {}, both);
        if (temperature) o += number_td(first.table(bt_summary), Dimension::temperature, {}, both);
      }
      o += "</tr>\n";
    }
  }
  o += "</tbody>\n</table>\n";
  return o;
}

std::string verdict_table_html(const RecordingAnalysis& r, const Limits& limits, const RecordingJudgement& verdict,
                               const Units& units) {
  // Header and rows both depend on this flag and must stay in step: 11 columns without work, 16
  // with it.
  const bool work = limits.has_work();
  const std::string force = units.of(Dimension::force);
  const std::string work_unit = units.of(Dimension::work);
  std::string o = "<table class=\"verdicts\">\n<thead>\n<tr><th>#</th><th>" +
                  esc(units.label("Speed", Dimension::setting)) + "</th><th>Half</th><th>Judged</th><th>Value [" +
                  esc(force) + "]</th><th>Lower [" + esc(force) + "]</th><th>Upper [" + esc(force) +
                  "]</th><th>Excess [" + esc(force) + "]</th><th>Excess [%]</th>";
  if (work) {
    o += "<th>" + esc(units.label("Work", Dimension::work)) + "</th><th>Work lower</th><th>Work upper</th>"
         "<th>Work excess</th><th>Work excess [%]</th>";
  }
  o += "<th>Verdict</th><th>Why</th></tr>\n</thead>\n<tbody>\n";
  // The numbers of a check as they are compared: four decimals, as the
  // summary has them, so a verdict can be checked by hand.
  const auto exact = [](double v) {
    // A NaN limit is marked as missing, unlike the plain empty cells of a row that has no band at
    // all.
    return std::isnan(v) ? std::string("<td class=\"num missing\" title=\"missing\"></td>") : td(table_number(v));
  };
  // One row: the speed's swatch and numbers, or nothing of them for a
  // missing band.
  const auto row = [&](std::string speed, double setting, int half, const SpeedHalf* values,
                       const HalfJudgement* judged, const Band* band, Verdict v, std::string_view note) {
    // The speed arrives as markup with its swatch and is not escaped; a missing band passes an
    // empty string.
    o += "<tr><td>" + speed + "</td>" + number_td(setting, Dimension::setting) + "<td>" + half_name(half) +
         "</td><td>" + (band != nullptr ? esc(quantity_words(band->quantity)) : std::string()) + "</td>";
    // Writes five cells in every case, so the columns line up whatever is absent. The judgement
    // and the check must be null together, because the colour is taken from the check whenever
    // there is a judgement.
    const auto quantity = [&](double value, const Check* c, bool has_band, double lower, double upper) {
      const std::string colour(judged != nullptr ? check_class(*judged, *c, true) : "");
      // Three cases: no measurement at all gives a blank cell, a measured NaN a cell marked
      // missing, and a number its comparison text with the colour of its check.
      o += values != nullptr ? (std::isnan(value) ? number_td(value, Dimension::force, colour)
                                                  : td(table_number(value), colour))
                             : td("");
      o += has_band ? exact(lower) + exact(upper) : td("") + td("");
      o += td(c != nullptr ? excess_text(*c, &Check::excess) : "") +
           td(c != nullptr ? excess_text(*c, &Check::excess_percent) : "");
    };
    // A half without a band shows the force at peak velocity, as do bands not judged on the curve.
    // The 0.0 is never printed, since without values the cell stays blank.
    const double judged_value = values == nullptr ? 0.0
                                : band != nullptr && band->quantity == JudgedQuantity::curve
                                    ? values->peak_force
                                    : values->force_at_peak_velocity;
    quantity(judged_value, judged != nullptr ? &judged->force : nullptr, band != nullptr,
             band != nullptr ? band->lower : 0.0, band != nullptr ? band->upper : 0.0);
    if (work) {
      // Work columns appear as soon as the limits have work anywhere, so a single band may lack
      // it. Its limit cells then stay empty while the measured work is still shown.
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
      // A negative index means that no band applies; the row then keeps its values but has empty
      // limits.
      const Band* band = h.band >= 0 ? &limits.bands[static_cast<std::size_t>(h.band)] : nullptr;
      row(swatch(svg::palette_colour(j)) + std::to_string(j + 1), values.setting, half, &values, &h, band, h.verdict,
          h.note);
    }
  }
  // Bands that no measured half answered to follow after all speeds. They show their setting and
  // limits but no value or excess, and their verdict cell is coloured as a fail.
  for (const std::int32_t k : verdict.missing) {
    const Band& b = limits.bands[static_cast<std::size_t>(k)];
    row("", b.signed_setting(), b.half, nullptr, nullptr, &b, Verdict::missing, missing_note(b, limits));
  }
  o += "</tbody>\n</table>\n";
  return o;
}

std::string segment_table_html(const RecordingAnalysis& r) {
  std::string o = "<table class=\"segments\">\n<thead>\n";
  // The header has two rows: the missing-sample heading spans one column per channel, and the
  // other headings reach down over both rows. Its colspan, the channel names below it and the
  // cells in each body row all leave out column 0 and must change together.
  o += "<tr><th rowspan=\"2\">Segment</th><th rowspan=\"2\">Input lines</th><th rowspan=\"2\">Setting</th>"
       "<th rowspan=\"2\">Fate</th><th rowspan=\"2\">Active lines</th><th rowspan=\"2\">Revolutions</th>"
       "<th colspan=\"" + std::to_string(profiles::recording_columns - 1) + "\">Missing samples in the active range</th>"
       "<th rowspan=\"2\">Glitch samples</th><th rowspan=\"2\">Speed #</th></tr>\n<tr>";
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
    std::string fate = profiles::fate_text(f);
    if (f.rehomed) fate += "; cut at an angle jump";
    o += "<td>" + esc(fate) + "</td>";
    o += td(line_range(f.active_first_line, f.active_last_line));
    // A skipped segment gets a blank here, so a leftover count is not read as a result.
    o += td(kept ? std::to_string(f.revolutions) : "");
    for (int c = 1; c < profiles::recording_columns; ++c) {
      const std::int32_t missing = f.missing[static_cast<std::size_t>(c)];
      // Without an active range nothing was counted, and a blank says so where a 0 would claim
      // that no sample was missing.
      o += td(f.active_first_line > 0 ? std::to_string(missing) : "");
    }
    o += td(std::to_string(f.glitch_rows));
    o += "<td>";
    // The index is tested before the cast, as a negative block would become a huge unsigned number
    // and a meaningless speed.
    if (kept && f.block >= 0) {
      const auto block = static_cast<std::size_t>(f.block);
      o += swatch(svg::palette_colour(block)) + std::to_string(block + 1);
    }
    o += "</td></tr>\n";
  }
  o += "</tbody>\n</table>\n";
  return o;
}

// Every recording gets one row, numbered by its position from 1. The same number forms the link
// target, so the third recording links to "#recording-3" and its section has to carry that id.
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
      // A refused recording has no counts to show, but the blanks keep the row as wide as the
      // others: five cells, or six with the verdict column.
      o += "<td></td><td></td><td>" + esc("refused: " + valid_utf8(r.refusal)) + "</td>" +
           (judging != nullptr ? "<td></td>" : "") + "</tr>\n";
      continue;
    }
    o += td(std::to_string(r.kept)) + td(std::to_string(r.skipped()));
    o += "<td>" + esc(recording_status(r)) + "</td>";
    if (judging != nullptr) {
      // The verdicts run parallel to the recordings. The index does not skip refused ones, so they
      // need an entry there too, even though it is never read here.
      const RecordingJudgement& v = judging->verdicts[k];
      o += verdict_cell(v.pass() ? Verdict::pass : Verdict::fail, verdict_words(v));
    }
    o += "</tr>\n";
  }
  o += "</tbody>\n</table>\n";
  return o;
}

}  // namespace rig::report
