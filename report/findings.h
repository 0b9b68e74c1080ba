// The plausibility findings of an analysed recording as the report files
// them: about the whole recording, about one segment, or about a kept speed
// (the recording's own and its segment's), and the names scripts look for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "plausibility/finding.h"
#include "report/recording_analysis.h"

namespace rig::report {

using FindingList = std::vector<const plausibility::Finding*>;

// The findings about the whole recording, in the analysis' order.
FindingList recording_findings(const RecordingAnalysis& r);

// The findings that bear on kept speed `block` (block order): its segment's.
FindingList speed_findings(const RecordingAnalysis& r, std::size_t block);

// The recording's findings, then `own` (a speed's or a segment's): all that
// bears on it.
FindingList with_recording_findings(const RecordingAnalysis& r, const FindingList& own);

// The findings, the recording's and its own, that make kept speed `block`'s
// force untrustworthy: no verdict may pass it, no band be made of it.
FindingList untrustworthy_force(const RecordingAnalysis& r, std::size_t block);

// The names of `findings`, each once, in their order, joined by `separator`.
std::string finding_names(const FindingList& findings, std::string_view separator);

// The names (finding_names) that bear on every segment at once: entry 0
// the whole recording's, entry k the recording's and segment k's. One pass
// over the findings, however many segments the recording has.
std::vector<std::string> names_by_segment(const RecordingAnalysis& r, std::string_view separator);

// One short text per check name of the recording, in the order the names
// first come: "not-numbers" for the whole recording, "force-saturated
// in segments 2, 5" for segments.
std::vector<std::string> finding_summaries(const RecordingAnalysis& r);

}  // namespace rig::report
