#include "report/exit_status.h"

#include "report/findings.h"
#include "report/recording_analysis.h"

namespace rig::report {

std::vector<std::string> recording_warnings(const RecordingAnalysis& recording) {
  std::vector<std::string> warnings;
  if (recording.refused()) return warnings;
  if (recording.kept == 0) warnings.emplace_back("no speed kept");
  // The plausibility findings, one text per check name with its segments.
  const std::vector<std::string> findings = finding_summaries(recording);
  warnings.insert(warnings.end(), findings.begin(), findings.end());
  return warnings;
}

ExitStatus exit_status(const RunTally& tally) {
  // A refusal says more than a fail, and a fail more than a warning: the
  // refused recording was not judged at all, and a failing one is out of
  // its limits whatever else a person might find in it.
  if (tally.refused > 0) return ExitStatus::refused;
  if (tally.failed > 0) return ExitStatus::limits_failed;
  if (tally.with_warnings > 0) return ExitStatus::attention;
  return ExitStatus::ok;
}

}  // namespace rig::report
