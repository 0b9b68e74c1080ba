// Production limits: a band of force (and optionally of work) for every test
// speed and half, read from a limits table or made from a reference
// recording. Judging a recording against them is in verdicts.h.
//
// Every band is kept in the numbers as the page and the summary show them
// (four decimals, as block-analyser's output file): a verdict can be
// checked by hand from the table, and a value printed equal to a limit is
// within it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "report/recording_analysis.h"

namespace rig::report {

// The test speeds of a recording and the rows of a limits table are matched
// when their settings differ by at most this share of the limit's setting.
inline constexpr double setting_match_share = 0.02;

// Which force of a half a band judges: the force the unit made at its peak
// velocity (the measured force, as the rig's load cell gave it), or the
// characteristic curve at the setting (block-analyser column 3, which the
// baseline fitted on the first speed has been taken off).
enum class JudgedQuantity { force_at_peak_velocity, curve };
// "force_at_peak_velocity" or "curve": the names of a limits file and the summary.
std::string_view quantity_name(JudgedQuantity q);
// "force at peak velocity" or "curve at the speed": how notes and the page say it.
std::string_view quantity_words(JudgedQuantity q);

// The band of one test speed and half.
struct Band {
  int half = 1;          // 1: first half (rebound, velocity positive); 2: second half (compression)
  double setting = 0.0;  // magnitude of the setting value (block-analyser column 2), > 0
  JudgedQuantity quantity = JudgedQuantity::force_at_peak_velocity;
  double lower = 0.0;  // the judged force, signed as block-analyser column 3 (compression negative)
  double upper = 0.0;
  bool has_work = false;  // a band of the work (block-analyser column 6) too
  double work_lower = 0.0;
  double work_upper = 0.0;
  std::int32_t line = 0;  // line of the limits file; 0 for a band made from a reference

  // The setting as block-analyser writes it: negative on the second half.
  double signed_setting() const { return half == 2 ? -setting : setting; }
};

// One point of a reference unit's force-velocity curve: a half of one of its
// kept speeds.
struct ReferencePoint {
  double setting = 0.0;   // signed, as block-analyser column 2
  double velocity = 0.0;  // its peak velocity (the model's, as the loops are drawn)
  double force = 0.0;     // its force at peak velocity
};

struct Limits {
  std::string source;           // the limits file or the reference recording, as given
  bool from_reference = false;  // the bands are the reference's force at peak velocity +/- tolerance %
  double tolerance = 0.0;       // percent; with a reference only
  std::vector<Band> bands;      // ordered by half, then by setting
  // With a reference: its points in order of velocity, for the plots.
  std::vector<ReferencePoint> reference_points;

  bool has_work() const;
  // "the limits in limits.csv" or "the reference golden.txt +/- 10 %".
  std::string description() const;
};

// The numbers of a limits file (CSV with a header naming its columns; see
// the README). On a refusal returns false with `message` set to one
// "Error! limits file NAME, line L: ..." line (no line end).
bool parse_limits(std::string_view text, const std::string& name, Limits& limits, std::string& message);
bool read_limits(const std::string& path, Limits& limits, std::string& message);

// The bands of a reference recording: its own force at peak velocity at every
// kept speed and half, +/- `tolerance` percent of its magnitude. A reference
// that cannot make a band at each of its speeds (none kept, a speed twice, a
// missing setting or force, a plausibility warning that makes a kept speed's
// force untrustworthy) is refused with one "Error! reference NAME: ..."
// line in `message`.
bool reference_limits(const RecordingAnalysis& reference, double tolerance, Limits& limits, std::string& message);

// A tolerance as the command line gives it: a number from 0 to 100, with an
// optional '%' after it. False for anything else.
bool parse_tolerance(std::string_view text, double& percent);

// "half 1, rebound" or "half 2, compression", as messages name a half.
std::string half_text(int half);

}  // namespace rig::report
