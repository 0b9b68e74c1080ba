// rig-report's exit status: one number a script can act on. When several
// outcomes apply, the most serious wins, in the order 1, 4, 3, 2.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace rig::report {

struct RecordingAnalysis;

enum class ExitStatus : int {
  ok = 0,            // everything analysed and written, all pass (or no limits), nothing to look at
  error = 1,         // command line, a file that cannot be read or written, memory; a refusal without -k
  attention = 2,     // written, but a recording needs a look (it kept no speed or carries a warning)
  limits_failed = 3,  // a recording fails its limits
  refused = 4,       // with --keep-going: a recording was refused, the others are written
};

// What an analysed recording leaves for a person to look at although it
// was written, one short text each: "no speed kept" when nothing of it can
// be compared, then its plausibility warnings, one per check name with the
// segments it was found in ("force-saturated in segments 2, 5"). None for a
// refused recording, which counts as refused.
std::vector<std::string> recording_warnings(const RecordingAnalysis& recording);

struct RunTally {
  std::size_t refused = 0;        // recordings refused under --keep-going
  std::size_t failed = 0;         // recordings that fail their limits
  std::size_t with_warnings = 0;  // written recordings with a warning
};

// The status of a run that got as far as writing its outputs (an error ends
// the run earlier, with ExitStatus::error).
ExitStatus exit_status(const RunTally& tally);

}  // namespace rig::report
