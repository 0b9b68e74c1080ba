// What stage A did with every segment of a recording: kept (and how much of
// it was missing, glitched or cut at a re-home) or skipped, and why. The
// programs print a line for every segment worth a notice on standard error;
// the report shows all of them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace rig::profiles {

enum class SegmentOutcome : std::uint8_t {
  kept,
  setting_zero,          // the setting mean is exactly 0 (the rig idles)
  setting_missing,       // no known setting in the segment
  rate_missing,          // no known rate: nothing to settle on
  never_settled,         // no sample within 5 % of the last known rate
  angle_missing,         // no known angle in the active range
  no_revolution,         // less than one turn, or fewer than two phase wraps
  stroke_missing,        // no known stroke in the recording
  stroke_out_of_range,   // stroke outside 10 .. 110
  displacement_missing,  // no known displacement in the active range
  peak_not_measured,     // a half's velocity peak falls on a phase no revolution reached
};

// Input columns, 0-based, as the recording holds them.
inline constexpr int recording_columns = 8;

struct SegmentFate {
  // Input line numbers (the first data line is 1) of the segment's rows.
  std::int32_t first_line = 0;
  std::int32_t last_line = 0;
  // Mean of the segment's known settings (input column 2); NaN when none.
  double setting = 0.0;
  SegmentOutcome outcome = SegmentOutcome::kept;
  // The active range, when the segment got as far as having one (0 otherwise).
  std::int32_t active_first_line = 0;
  std::int32_t active_last_line = 0;
  // Missing samples of each input column within the active range.
  std::array<std::int32_t, recording_columns> missing{};
  // Setting samples inside the segment that were taken as a glitch.
  std::int32_t glitch_rows = 0;
  // The active range was cut at a backward angle jump (an encoder re-home).
  bool rehomed = false;
  // Complete revolutions of a kept segment.
  std::int32_t revolutions = 0;
  // 0-based block of the cycle-profile table for a kept segment, else -1.
  std::int32_t block = -1;
  // The stroke the segment was tested with and the input line it was read
  // from (0 when no stroke is known); a stroke out of range names both.
  double stroke = 0.0;
  std::int32_t stroke_line = 0;
  // The phase search found no phase on the displacement as read (it is
  // below zero throughout) and found one on it shifted to start at 0.
  bool displacement_shifted = false;
};

// "kept", or "skipped: " and the reason ("skipped: setting 0", ...).
std::string_view outcome_text(SegmentOutcome outcome);

// Name of an input column (0-based): "time", "setting", "rate", "angle",
// "displacement", "force", "temperature", "stroke".
std::string_view column_name(int column);

// outcome_text, and for a stroke out of range the stroke and where it was
// read: "skipped: stroke out of range (stroke 150 on input line 2)".
std::string fate_text(const SegmentFate& fate);

// True for a skipped segment and for a kept one with missing samples (the
// time column aside: the analysis does not read it), a glitch, a re-home or
// a shifted displacement in it.
bool worth_a_notice(const SegmentFate& fate);

// "segment 4 (input lines 1203-2456, setting 750)": how notes and warnings
// name a segment (`number` is 1-based).
std::string segment_label(std::int32_t number, std::int32_t first_line, std::int32_t last_line, double setting);

// One line (without a line end) that says what happened to segment `number`
// (1-based), e.g. "Note: segment 4 (input lines 1203-2456, setting 750):
// skipped: no complete revolution". A skipped segment's reason is followed
// by " (see NAME)" when `see` names a check that explains the skip.
std::string describe_segment(std::int32_t number, const SegmentFate& fate, std::string_view see = {});

// describe_segment of every segment worth a notice, in segment order.
std::vector<std::string> segment_notes(const std::vector<SegmentFate>& fates);

}  // namespace rig::profiles
