// One plausibility finding: something about a recording (or one of its
// speeds) that makes its numbers doubtful, with a fixed name scripts can
// grep for. Findings never change a number of the analysis; the programs
// print them on standard error after the notes, rig-report shows them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace rig::plausibility {

// The fixed names of the checks.
namespace check {
inline constexpr std::string_view not_numbers = "not-numbers";
inline constexpr std::string_view one_column = "one-column";
inline constexpr std::string_view rate_vs_setting = "rate-vs-setting";
inline constexpr std::string_view rate_scatter = "rate-scatter";
inline constexpr std::string_view settle_reference = "settle-reference";
inline constexpr std::string_view angle_units = "angle-units";
inline constexpr std::string_view angle_wraps = "angle-wraps";
inline constexpr std::string_view angle_decreasing = "angle-decreasing";
inline constexpr std::string_view displacement_fit = "displacement-fit";
inline constexpr std::string_view displacement_flat = "displacement-flat";
inline constexpr std::string_view force_saturated = "force-saturated";
inline constexpr std::string_view force_zero_drift = "force-zero-drift";
inline constexpr std::string_view loop_reversed = "loop-reversed";
inline constexpr std::string_view setting_analog = "setting-analog";
inline constexpr std::string_view geometry = "geometry";
}  // namespace check

struct Finding {
  std::int32_t segment = 0;          // 1-based segment number as in the notes; 0 = the whole recording
  std::int32_t first_line = 0;       // input lines of the segment (0 for the recording)
  std::int32_t last_line = 0;
  double setting = 0.0;              // the segment's setting as the notes print it (NaN when none)
  std::string name;                  // fixed check name, e.g. "force-saturated"
  std::string text;                  // what was measured, the likely cause, the effect on the numbers
  bool force_untrustworthy = false;  // the speed's force must not pass a verdict (saturation, loop
                                     // reversed, unit mismatches, displacement fit, ...)
};

// "Warning: segment N (input lines a-b, setting S): NAME: text" or
// "Warning: recording: NAME: text" (no line end).
std::string describe_finding(const Finding& finding);

// A number as the warnings print it: up to `digits` significant digits.
std::string number_text(double value, int digits = 4);

}  // namespace rig::plausibility
