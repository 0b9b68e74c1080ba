/*
 * Turns a finding into its one-line warning, where segment 0 selects the recording form, and
 * prints numbers to a limited count of significant digits for such texts.
 */
#include "plausibility/finding.h"

#include <array>
#include <cmath>
#include <cstdio>

#include "profiles/segment_fate.h"

namespace rig::plausibility {

std::string describe_finding(const Finding& finding) {
  std::string line = "Warning: ";
  line += finding.segment == 0 ? std::string("recording")
                               : profiles::segment_label(finding.segment, finding.first_line, finding.last_line,
                                                         finding.setting);
  line += ": " + finding.name + ": " + finding.text;
  return line;
}

std::string number_text(double value, int digits) {
  if (std::isnan(value)) return "missing";
  std::array<char, 64> buf{};
  // Negative zero compares equal to 0.0, so it prints as 0 and not as -0.
  const int n = std::snprintf(buf.data(), buf.size(), "%.*g", digits, value == 0.0 ? 0.0 : value);
  return std::string(buf.data(), static_cast<std::size_t>(n > 0 ? n : 0));
}

}  // namespace rig::plausibility
