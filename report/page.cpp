/*
 * Builds the whole HTML report as one string, from the style sheet down to the closing tags.
 * Judging against limits and grouping by speed are worked out once at the top. The headline
 * counts, the overview plot, the statistics, the index and the recording sections then all draw on
 * those same results. The index k of a recording in the input span ties everything together: it
 * picks the recording's verdict and, as k + 1, gives the number shown in headings, notes and plot
 * ids. Plots, tables and verdict wording come from helpers that return finished HTML, so the code
 * here decides which parts appear, in what order and with which explanatory notes.
 */
#include "report/page.h"

#include <algorithm>
#include <optional>

#include "report/plots.h"
#include "report/print_style.h"
#include "report/statistics_table.h"
#include "report/tables.h"
#include "report/text_format.h"
#include "report/verdicts.h"
#include "report/warning_html.h"

namespace rig::report {

namespace {

// Order matters in this sheet. The even-row stripe and the pass, fail and nolimit cell rules have
// equal specificity (one class or pseudo-class, three elements), so the verdict colours win only
// because they come later and carry the tbody tr prefix. As a plain td.pass the rule would lose
// its background to the stripe on every even row. The raw string passes \2013 on unchanged, and
// CSS reads it as an en dash. content-visibility lets a browser skip laying out recording sections
// that are off screen, with 1500px as their assumed height until they are first rendered.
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
td.na::after { content: "\2013"; color: #8a94a0; }
td.names { font-size: 12px; }
section.recording { content-visibility: auto; contain-intrinsic-size: auto 1500px; }
td.missing { background: #f3f3f3; }
td.missing::after { content: "\2013"; color: #999; }
.verdict-line { font-weight: bold; padding: 6px 12px; display: inline-block; }
.verdict-line.pass { background: #e3f3e6; color: #17552a; border: 1px solid #a9d8b3; }
.verdict-line.fail { background: #fbe2df; color: #8a1f00; border: 1px solid #f0b5ac; }
.swatch { display: inline-block; width: 12px; height: 12px; border-radius: 2px; margin-right: 6px; vertical-align: -1px; }
)css";

}  // namespace

// Appends to one string from top to bottom, so the order of statements is the order on the page.
// Null limits switch off every judged part: headline, bands, verdict lines and verdict tables. An
// empty span still gives a complete document, with "0 recordings" and the message that there is no
// force to plot.
std::string render_report(std::span<const RecordingAnalysis> recordings, std::string_view version,
                          const Limits* limits, const Units& units) {
  // Constructed directly inside the optional, so Judging is neither copied nor moved on the way.
  const std::optional<Judging> judged = limits != nullptr ? std::optional<Judging>(std::in_place, *limits, recordings)
                                                          : std::nullopt;
  // Points into the local optional, and is null exactly when limits is null. The code below relies
  // on this: it tests one of the two and then dereferences the other.
  const Judging* judging = judged ? &*judged : nullptr;
  std::string o;
  o += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  o += "<meta name=\"generator\" content=\"rig-report " + esc(version) + "\">\n";
  // The three sheets share one style element. Between rules of equal specificity the later one
  // wins, so the warning and print styles can override the page style, and swapping them would
  // change that.
  o += "<title>Crank rig report</title>\n<style>" + std::string(page_style) + std::string(warning_style) +
       std::string(print_style) + "</style>\n</head>\n<body>\n";
  o += "<h1>Crank rig report</h1>\n";
  // Refused recordings stay in the total: five inputs of which one was refused read "5 recordings
  // (1 refused)".
  const auto refused = std::count_if(recordings.begin(), recordings.end(),
                                     [](const RecordingAnalysis& r) { return r.refused(); });
  o += "<p class=\"meta\">Made by rig-report " + esc(version) + " from " + std::to_string(recordings.size()) +
       (recordings.size() == 1 ? " recording" : " recordings") +
       (refused > 0 ? " (" + std::to_string(refused) + " refused)" : std::string()) +
       " with the analysis of profile-analyser and block-analyser: the numbers are theirs, rounded for reading.</p>\n";
  // With units given, their names are written out. Otherwise the text explains the symbols L, T
  // and F. The division by 1000 is what turns N times mm into J: 200 N over 50 mm is 10000 N mm,
  // or 10 J. The temperature unit can be empty by itself, and its clause is then dropped.
  if (units.given) {
    o += "<p class=\"units\">Units: lengths in " + esc(units.of(Dimension::length)) + ", velocities and speeds in " +
         esc(units.of(Dimension::velocity)) + ", forces in " + esc(units.of(Dimension::force)) + ", work in " +
         esc(units.of(Dimension::work)) +
         (units.temperature.empty() ? std::string() : ", temperatures in " + esc(units.temperature)) + ".</p>\n";
  } else {
    o += "<p class=\"units\">Units: L is the length unit of the stroke, T the time unit of the rotation rate, F the "
         "unit of the force channel. Work integrates the force over the displacement divided by 1000 "
         "(with a stroke in mm, a rate in rev/s and a force in N: mm, mm/s, N and J; rig-report --units mm,N,s,C "
         "writes them so).</p>\n";
  }
  o += "<p class=\"units\">Rebound is the first half of the crank cycle (the slider rises, velocity positive), "
       "compression the second (it falls, velocity and forces negative). A speed is a test speed as the programs "
       "write it: the setting (the rig's dial value) turned into the slider's crank-pin speed. Numbers are rounded "
       "for reading; the summary table and the verdict tables keep the programs' four decimals.</p>\n";

  o += "<h2>All recordings</h2>\n";
  if (judging != nullptr) {
    // A refused recording counts as neither pass nor fail, so the two counts can add up to less
    // than the number of recordings: five with one refused and three passing gives "3 pass, 1
    // fail".
    std::size_t pass = 0, fail = 0;
    for (std::size_t k = 0; k < recordings.size(); ++k) {
      if (recordings[k].refused()) continue;
      ++(judging->verdicts[k].pass() ? pass : fail);
    }
    o += "<p class=\"verdict-line " + std::string(fail == 0 ? "pass" : "fail") + "\">Judged against " +
         esc(valid_utf8(limits->description())) + ": " + std::to_string(pass) + " pass, " + std::to_string(fail) +
         " fail</p>\n";
    // Only the match share (a fraction, shown in percent) and the work clause follow the settings.
    // The rest is fixed prose about the judging rules, so a change to those rules has to be
    // repeated here by hand.
    o += "<p class=\"note\">Every speed is matched to the band of the same half with the nearest speed within " +
         compact_number(100.0 * setting_match_share) + " %. A half passes when the force its band judges" +
         std::string(limits->has_work() ? " (and work, where limited)" : "") +
         " lies in the band: the force at peak velocity, unless the limits choose the curve at the speed; the "
         "verdict tables name it. It fails with the signed excess over the limit it passes (in % of that limit) or "
         "when the value is missing, and has no limit when no band matches. A recording passes when no half fails "
         "and no band is missing. Numbers are compared as the verdict tables show them (four decimals).</p>\n";
  }
  // The same test, blocks.m > 0, by which overview_plot picks its units. The note under the plot
  // compares this count with overlay_every_unit just as the plot does, so text and drawing switch
  // to median and envelope at the same number of units. Change both together.
  const auto with_speeds = static_cast<std::size_t>(std::count_if(
      recordings.begin(), recordings.end(), [](const RecordingAnalysis& r) { return r.blocks.m > 0; }));
  const bool any_blocks = with_speeds > 0;
  // Grouped once and shared by the overview plot and the statistics table, so both describe the
  // same groups.
  const std::vector<SpeedGroup> groups = speed_groups(recordings, judging);
  if (any_blocks) {
    o += "<div class=\"plots\">\n" + overview_plot(recordings, groups, judging, units) + "</div>\n";
    // The wording follows the branches of overview_plot: bands and red markers only when judged,
    // and failing units named only when there are verdicts to fail. These literals go into the
    // page as HTML.
    o += "<p class=\"note\">The force each unit made at its peak velocity, rebound at positive and compression at "
         "negative speeds." +
         std::string(judging != nullptr ? " The bars are the bands from lower to upper limit; red marks the judged "
                                          "value of a failing half."
                                        : "") +
         (with_speeds > overlay_every_unit
              ? " With more than " + std::to_string(overlay_every_unit) +
                    " recordings the plot shows the median of every speed and the area from the lowest to the "
                    "highest unit, and draws by name the units that " +
                    std::string(judging != nullptr ? "fail or " : "") + "lie far out at any speed (see the "
                    "statistics), the first " + std::to_string(overlay_named_units) + " in colour, the rest in grey."
              : std::string()) +
         "</p>\n";
  } else {
    o += "<p class=\"empty\">No recording kept a segment: there is no force to plot.</p>\n";
  }
  for (std::size_t k = 0; k < recordings.size(); ++k) {
    const RecordingAnalysis& r = recordings[k];
    // Accounts for numbers absent from the plot's legend, which labels units by the same k + 1.
    // When nothing was plotted, the message above already covers every recording.
    if (r.blocks.m == 0 && any_blocks) {
      o += "<p class=\"note\">Recording " + std::to_string(k + 1) + " (" + esc(display_name(r)) + ") " +
           (r.refused() ? "was refused" : "kept no segment") + " and is not in this plot.</p>\n";
    }
  }

  // Statistics need two recordings with speeds, since one unit has no spread. Refused or empty
  // recordings don't count here, though they do for the index below.
  if (with_speeds > 1) {
    o += "<section class=\"statistics-section\">\n<h2>Statistics across units</h2>\n" +
         statistics_table_html(recordings, groups, judging) + statistics_note(judging) + "</section>\n";
  }
  // The index last of the overview: a long batch's index would push the
  // plot and the statistics pages down.
  if (recordings.size() > 1) o += "<h2>Index of recordings</h2>\n" + recording_index_html(recordings, judging);

  for (std::size_t k = 0; k < recordings.size(); ++k) {
    const RecordingAnalysis& r = recordings[k];
    o += "<section class=\"recording\" id=\"recording-" + std::to_string(k + 1) + "\">\n";
    o += "<h2>Recording " + std::to_string(k + 1) + ": " + esc(display_name(r)) + "</h2>\n";
    if (r.refused()) {
      // Closes the section itself, because the continue skips the closing tag at the end of the
      // loop body.
      o += "<p class=\"empty refused\">Refused: " + esc(valid_utf8(r.refusal)) + "</p>\n</section>\n";
      continue;
    }
    o += warning_banner(r);
    // Null without limits, otherwise the entry at the same index k. The verdict line, the summary
    // and both tables below take this one judgement.
    const RecordingJudgement* verdict = judging != nullptr ? &judging->verdicts[k] : nullptr;
    if (verdict != nullptr) {
      o += "<p class=\"verdict-line " + std::string(verdict->pass() ? "pass" : "fail") + "\">Verdict: " +
           esc(verdict_words(*verdict)) + "</p>\n";
    }
    o += summary_table(r, verdict, units);
    // A recording can be accepted and still keep no segment. Only the plots and the speed table
    // are left out then; the verdict and segment tables further down don't depend on this branch.
    if (r.blocks.m == 0) {
      o += "<p class=\"empty\">No segment of this recording passed the segment tests (a non-zero setting, at "
           "least one full revolution, a stroke from 10 to 110): there is nothing to plot.</p>\n";
    } else {
      // Each plot gets k to form an id of its own, such as rec1-fd, rec1-fv and rec1-temperature
      // for the first recording. Only the force-velocity plot takes the limits, as it alone draws
      // the bands.
      o += "<div class=\"plots\">\n" + force_displacement_plot(r, k, units) +
           force_velocity_plot(r, k, units, limits) +
           (has_temperature(r) ? temperature_plot(r, k, units) : std::string()) + "</div>\n";
      // Dots and Dashed name the marker and dash styles set in force_velocity_plot, so restyling
      // those series means rewording this note.
      o += "<p class=\"note\">Dots: the force at every peak velocity. Dashed: the characteristic curve through the "
           "peak points of all speeds. It is measured on the force with the baseline (offset + slope &#215; "
           "displacement, fitted on the first speed) removed, so it lies off the loops by the baseline." +
           std::string(limits != nullptr ? " The bars are the bands at their speeds." : "") + "</p>\n";
      o += block_table_html(r, limits, verdict, units);
      o += "<p class=\"note\">Force at peak velocity: the force the unit made, the median over the revolutions of "
           "the force channel at the velocity peak (the mean of the peak row and its two neighbours, as the "
           "characteristic curve takes its points), without the baseline removed. Peak velocity (model): the "
           "slider-crank model's at the median rate; (measured): from the measured displacement, its median over "
           "the revolutions at every phase, differentiated along the phase and times the median angular velocity. "
           "Curve at the speed: the characteristic curve (baseline removed) read off at the speed, as "
           "block-analyser's column 3. Damping exponent: the change of ln|force at the velocity peak| over the "
           "change of ln|peak velocity| since the previous speed in the recording (since standstill for the first). "
           "Hysteresis: the RMS of profile-analyser's residual over the speed's rows, what neither the velocity nor "
           "the position explains. Friction (block-analyser's column 12): from the first speed, near both dead "
           "centres, the force just after the slider turns upward minus that just after it turns downward, and "
           "likewise just before the turns, a quarter of the sum of the two mean differences; a constant friction "
           "force F reads as about F.</p>\n";
    }
    // A non-null verdict implies non-null limits, which makes the dereference of limits valid.
    // Placed outside the branch above, so a judged recording without a kept segment still gets its
    // verdict table.
    if (verdict != nullptr) {
      o += "<h3>Verdicts</h3>\n" + verdict_table_html(r, *limits, *verdict, units);
      o += "<p class=\"note\">Excess: how far the value lies beyond the limit it passes, signed as the value "
           "(above the upper limit positive, below the lower negative), and in % of that limit. A band that no kept "
           "speed matched is missing, a fail; a skipped segment is no speed of the recording. A half whose speed "
           "or recording carries a warning that makes its force untrustworthy is invalid whatever its numbers, a "
           "fail.</p>\n";
    }
    // Depends on fates alone, not on blocks.m, so the segment table can also appear for a
    // recording that kept none.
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

}  // namespace rig::report
