/*
 * Turns the recorded fate of each segment into text for notes and reports. The outcome gives a
 * fixed phrase, to which the stroke details are added where they explain the skip; a label with
 * number, input lines and setting goes in front. A kept segment then gets one clause for each
 * thing that was out of the ordinary in its active range. The list of notes is made by filtering
 * the fates first and describing those that remain.
 */
#include "profiles/segment_fate.h"

#include <array>
#include <cmath>
#include <cstdio>

namespace rig::profiles {

namespace {

// Settings are whole numbers on most rigs; anything else keeps its digits.
std::string setting_text(double v) {
  if (std::isnan(v)) return "missing";
  std::array<char, 64> buf{};
  // Negative zero is replaced so that it prints as "0" and not "-0". Ten significant digits hide
  // rounding residue: 0.1 + 0.2 prints as "0.3".
  const int n = std::snprintf(buf.data(), buf.size(), "%.10g", v == 0.0 ? 0.0 : v);
  // A negative result from snprintf signals an error and becomes an empty text instead of a huge
  // length.
  return std::string(buf.data(), static_cast<std::size_t>(n > 0 ? n : 0));
}

}  // namespace

// The views point at string literals, so they stay valid for the whole run. The switch has no
// default; a value outside the enumeration falls through to the bare "skipped".
std::string_view outcome_text(SegmentOutcome outcome) {
  switch (outcome) {
    case SegmentOutcome::kept: return "kept";
    case SegmentOutcome::setting_zero: return "skipped: setting 0";
    case SegmentOutcome::setting_missing: return "skipped: setting missing";
    case SegmentOutcome::rate_missing: return "skipped: rate missing";
    case SegmentOutcome::never_settled: return "skipped: never settled";
    case SegmentOutcome::angle_missing: return "skipped: angle missing";
    case SegmentOutcome::no_revolution: return "skipped: no complete revolution";
    case SegmentOutcome::stroke_missing: return "skipped: stroke missing";
    case SegmentOutcome::stroke_out_of_range: return "skipped: stroke out of range";
    case SegmentOutcome::displacement_missing: return "skipped: displacement missing";
    case SegmentOutcome::peak_not_measured: return "skipped: velocity peak at an unmeasured phase";
  }
  return "skipped";
}

std::string_view column_name(int column) {
  static constexpr std::array<std::string_view, recording_columns> names = {
      "time", "setting", "rate", "angle", "displacement", "force", "temperature", "stroke"};
  // The range is tested before the cast, since a negative index would become a huge one.
  return column >= 0 && column < recording_columns ? names[static_cast<std::size_t>(column)] : "column";
}

std::string fate_text(const SegmentFate& fate) {
  std::string text(outcome_text(fate.outcome));
  if (fate.outcome == SegmentOutcome::stroke_out_of_range) {
    text += " (stroke " + setting_text(fate.stroke) + " on input line " + std::to_string(fate.stroke_line) + ")";
  }
  return text;
}

bool worth_a_notice(const SegmentFate& fate) {
  if (fate.outcome != SegmentOutcome::kept) return true;
  if (fate.glitch_rows > 0 || fate.rehomed || fate.displacement_shifted) return true;
  // The time column is not read by the analysis: its gaps are no news.
  for (int c = 1; c < recording_columns; ++c) {
    if (fate.missing[static_cast<std::size_t>(c)] > 0) return true;
  }
  return false;
}

std::string segment_label(std::int32_t number, std::int32_t first_line, std::int32_t last_line, double setting) {
  // A NaN setting reads naturally here, as "setting missing".
  return "segment " + std::to_string(number) + " (input lines " + std::to_string(first_line) + "-" +
         std::to_string(last_line) + ", setting " + setting_text(setting) + ")";
}

std::string describe_segment(std::int32_t number, const SegmentFate& fate, std::string_view see) {
  std::string line = "Note: " + segment_label(number, fate.first_line, fate.last_line, fate.setting) + ": ";
  line += fate_text(fate);
  // A skipped segment ends here, because its active range may never have been set. For a kept
  // segment `see` is ignored.
  if (fate.outcome != SegmentOutcome::kept) {
    if (!see.empty()) line += " (see " + std::string(see) + ")";
    return line;
  }

  const std::int32_t active = fate.active_last_line - fate.active_first_line + 1;
  std::string missing;
  // The time column is not read by the analysis.
  for (int c = 1; c < recording_columns; ++c) {
    const std::int32_t m = fate.missing[static_cast<std::size_t>(c)];
    if (m == 0) continue;
    if (!missing.empty()) missing += ", ";
    // With 200 active samples, 200 missing forces and 3 missing strokes read "force throughout,
    // stroke 3".
    missing += std::string(column_name(c)) + (m >= active ? " throughout" : " " + std::to_string(m));
  }
  if (!missing.empty()) line += "; missing in the active range: " + missing;
  if (fate.glitch_rows > 0) {
    line += "; " + std::to_string(fate.glitch_rows) + " setting sample" + (fate.glitch_rows == 1 ? "" : "s") +
            " taken as a glitch";
  }
  if (fate.rehomed) {
    line += "; cut at an angle jump, lines " + std::to_string(fate.active_first_line) + "-" +
            std::to_string(fate.active_last_line) + " used";
  }
  if (fate.displacement_shifted) {
    line += "; no phase on the displacement as read (below zero): phase found with it shifted to start at 0";
  }
  return line;
}

std::vector<std::string> segment_notes(const std::vector<SegmentFate>& fates) {
  std::vector<std::string> notes;
  for (std::size_t k = 0; k < fates.size(); ++k) {
    // The number comes from the position among all fates, so segments without a notice leave gaps
    // in the numbering. The vector must therefore hold every segment in order.
    if (worth_a_notice(fates[k])) notes.push_back(describe_segment(static_cast<std::int32_t>(k + 1), fates[k]));
  }
  return notes;
}

}  // namespace rig::profiles
