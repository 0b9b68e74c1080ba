/*
 * Renders the statistics over several recordings as two pieces of HTML: a table with a row per
 * speed group, and a note that explains its columns. The groups arrive with their spread, band
 * index and capability indices already computed, so the code here formats and does no statistics
 * of its own. Numbers pass through one cell helper, which turns a non-finite value into a marked
 * empty cell with a reason. A null Judging leaves out the band and capability columns, and their
 * sentence in the note; the groups' indices point into its bands and into the recordings, so all
 * three must belong together.
 */
#include "report/statistics_table.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <string_view>

#include "report/judged_value.h"
#include "report/text_format.h"

namespace rig::report {

namespace {

// A number cell; an undefined statistic is an empty cell that the page
// marks, with the reason as its tooltip.
std::string number_cell(double v, const std::string& text, std::string_view why_empty) {
  // NaN and infinity both end here. The callers format the number before this check, so a text
  // such as "nan" is built and then dropped, never shown.
  if (!std::isfinite(v)) return "<td class=\"num na\" title=\"" + esc(why_empty) + "\"></td>";
  return "<td class=\"num\">" + esc(text) + "</td>";
}

std::string value_cell(double v, std::string_view why_empty) { return number_cell(v, table_number(v), why_empty); }

// Capability indices with two decimals: they are read against 1.00, 1.33
// and 1.67, and more digits would only repeat the noise of sd.
std::string index_cell(double v, std::string_view why_empty) {
  std::array<char, 64> text{};
  // snprintf cuts a number too long for the array and still terminates it.
  std::snprintf(text.data(), text.size(), "%.2f", v);
  return number_cell(v, text.data(), why_empty);
}

// The sign comes from the half, not from the setting: a group of the second half from 100 to 102
// reads "-100 to -102". Equal ends collapse to a single number.
std::string setting_text(const SpeedGroup& g) {
  const std::string sign = g.half == 2 ? "-" : "";
  if (g.setting_lo == g.setting_hi) return sign + compact_number(g.setting_lo);
  return sign + compact_number(g.setting_lo) + " to " + sign + compact_number(g.setting_hi);
}

// The units far out, by number and file name with a link to their section.
std::string outlying_cell(std::span<const RecordingAnalysis> recordings, const SpeedGroup& g) {
  std::string o = "<td class=\"names\">";
  std::size_t named = 0;
  for (const GroupMember& m : g.members) {
    if (!m.outlying) continue;
    // Tested when a further outlying unit turns up, so exactly as many units as the limit get no
    // "more". With a limit of 5 and 8 units far out, the sixth ends the list with " and 3 more".
    if (named == statistics_named_units) {
      o += " and " + std::to_string(g.outlying() - named) + " more";
      break;
    }
    // Recordings are numbered from 1 here; the link works if the recording's section carries the
    // same number in its id.
    const std::string number = std::to_string(m.recording + 1);
    o += std::string(named == 0 ? "" : ", ") + "<a href=\"#recording-" + number + "\">" + number + ": " +
         esc(last_path_component(display_name(recordings[m.recording]))) + "</a> (" + esc(table_number(m.value)) + ")";
    ++named;
  }
  return o + "</td>";
}

std::string threshold_text(std::size_t n) {
  std::array<char, 32> text{};
  std::snprintf(text.data(), text.size(), "%.1f", far_out_threshold(n));
  return text.data();
}

}  // namespace

std::string statistics_table_html(std::span<const RecordingAnalysis> recordings, std::span<const SpeedGroup> groups,
                                  const Judging* judging) {
  // Takes the unit with its leading space, so a label "Force [F]" would give " [F]". The label
  // must contain " [", because substr throws when find returns npos.
  const std::string unit = std::string(judged_quantity_label.substr(judged_quantity_label.find(" [")));
  std::string o = "<table class=\"statistics\">\n<thead>\n<tr><th>Half</th><th>Speed: setting [L/T]</th>"
                  "<th>n</th><th>Missing</th><th>Mean" + unit + "</th><th>SD" + unit + "</th><th>Min" + unit +
                  "</th><th>Median" + unit + "</th><th>Max" + unit + "</th>";
  // These four headings pair with the four cells added under the same condition in the row loop:
  // 14 columns with judging, 10 without. Change both together.
  if (judging != nullptr) o += "<th>Lower" + unit + "</th><th>Upper" + unit + "</th><th>Cp</th><th>Cpk</th>";
  o += "<th>Far out</th></tr>\n</thead>\n<tbody>\n";
  for (const SpeedGroup& g : groups) {
    const Spread& s = g.spread;
    o += "<tr><td>" + std::string(g.half == 1 ? "rebound" : "compression") + "</td><td class=\"num\">" +
         esc(setting_text(g)) + "</td><td class=\"num\">" + std::to_string(s.n) + "</td><td class=\"num\">" +
         std::to_string(g.missing()) + "</td>";
    const std::string_view no_value = "no unit has a value at this speed";
    o += value_cell(s.mean, no_value) + value_cell(s.sd, "undefined for fewer than 2 values");
    o += value_cell(s.min, no_value) + value_cell(s.median, no_value) + value_cell(s.max, no_value);
    if (judging != nullptr) {
      // A negative index means that the group has no band; its limits then become NaN and so empty
      // cells.
      const Band* band = g.band >= 0 ? &judging->limits.bands[static_cast<std::size_t>(g.band)] : nullptr;
      const std::string_view no_band = "no band matched this speed, or its units matched different bands";
      const double nan = std::nan("");
      o += value_cell(band != nullptr ? band->lower : nan, no_band) +
           value_cell(band != nullptr ? band->upper : nan, no_band);
      // The order matters: a missing band explains the gap before a small n does, and SD 0 is what
      // remains. The reason shows only if the index is not finite.
      const std::string_view why = band == nullptr ? no_band
                                   : s.n < 2       ? "SD is undefined for fewer than 2 values"
                                                   : "SD is 0";
      o += index_cell(g.cp, why) + index_cell(g.cpk, why);
    }
    o += outlying_cell(recordings, g) + "</tr>\n";
  }
  o += "</tbody>\n</table>\n";
  return o;
}

// The thresholds and percentages are computed from the constants and far_out_threshold, so the
// text follows when those change; 1.4826 and the formulas are plain text and must be kept in step
// by hand. For 10, 11, 12, 13 and 20 the median is 12 and the median absolute deviation 1, so 20
// lies 8 / 1.4826, about 5.4, robust standard deviations out.
std::string statistics_note(const Judging* judging) {
  std::string o = "<p class=\"note\">Every speed of every recording, grouped with the same speed of the other "
                  "recordings (settings that follow each other within " + compact_number(100.0 * setting_match_share) +
                  " %), per half (rebound: the first half, velocity positive; compression: "
                  "the second). The statistics describe the " + std::string(judged_quantity_name) +
                  " as shown on the page and rest on the n units that have a value at that speed; missing: the "
                  "units at that speed without one. SD is the sample standard deviation (divided by n - 1), "
                  "undefined for n below 2. Far out: further from the median than k robust standard deviations "
                  "(1.4826 &#215; the median absolute deviation from the median), where k is " +
                  compact_number(far_out_least) + " or, for many units, as large as makes it unlikely (below " +
                  compact_number(100.0 * far_out_false_share) + " %) that any of n normally spread values lies "
                  "beyond it: " + threshold_text(30) + " for 30 units, " + threshold_text(1000) + " for 1000.";
  if (judging != nullptr) {
    // For example, a mean of 100 and an SD of 2 in a band from 90 to 112 give Cp = 22 / 12 = 1.83
    // and Cpk = min(12, 10) / 6 = 1.67.
    o += " Cp = (upper - lower) / (6 SD) and Cpk = min(upper - mean, mean - lower) / (3 SD) against the band that "
         "the speed's units matched, over the same n values.";
  }
  return o + " An empty marked cell has no value (its tooltip says why).</p>\n";
}

}  // namespace rig::report
