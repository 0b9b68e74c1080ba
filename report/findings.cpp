#include "report/findings.h"

#include <algorithm>
#include <iterator>

#include "plausibility/check_recording.h"

namespace rig::report {

namespace {

template <typename Keep>
FindingList select(const std::vector<plausibility::Finding>& findings, Keep keep) {
  FindingList list;
  for (const plausibility::Finding& f : findings) {
    if (keep(f)) list.push_back(&f);
  }
  return list;
}

}  // namespace

FindingList recording_findings(const RecordingAnalysis& r) {
  return select(r.findings, [](const plausibility::Finding& f) { return f.segment == 0; });
}

FindingList segment_findings(const RecordingAnalysis& r, std::int32_t segment) {
  return select(r.findings, [segment](const plausibility::Finding& f) { return segment > 0 && f.segment == segment; });
}

FindingList speed_findings(const RecordingAnalysis& r, std::size_t block) {
  return select(r.findings, [&r, block](const plausibility::Finding& f) {
    const std::int32_t b = plausibility::finding_block(f, r.fates);
    return b >= 0 && static_cast<std::size_t>(b) == block;
  });
}

FindingList with_recording_findings(const RecordingAnalysis& r, const FindingList& own) {
  FindingList list = recording_findings(r);
  list.insert(list.end(), own.begin(), own.end());
  return list;
}

FindingList untrustworthy(const FindingList& findings) {
  FindingList list;
  std::copy_if(findings.begin(), findings.end(), std::back_inserter(list),
               [](const plausibility::Finding* f) { return f->force_untrustworthy; });
  return list;
}

std::string finding_names(const FindingList& findings, std::string_view separator) {
  std::vector<std::string_view> names;
  std::string text;
  for (const plausibility::Finding* f : findings) {
    if (std::find(names.begin(), names.end(), f->name) != names.end()) continue;
    text += (names.empty() ? std::string_view() : separator);
    text += f->name;
    names.emplace_back(f->name);
  }
  return text;
}

std::vector<std::string> finding_summaries(const RecordingAnalysis& r) {
  // Per name, in the order the names first come: whether the whole
  // recording has it, and the segments it was found in.
  struct Named {
    std::string_view name;
    bool whole = false;
    std::vector<std::int32_t> segments;
  };
  std::vector<Named> named;
  for (const plausibility::Finding& f : r.findings) {
    auto it = std::find_if(named.begin(), named.end(), [&f](const Named& n) { return n.name == f.name; });
    if (it == named.end()) it = named.insert(named.end(), Named{f.name, false, {}});
    if (f.segment == 0) {
      it->whole = true;
    } else {
      it->segments.push_back(f.segment);
    }
  }
  std::vector<std::string> summaries;
  for (const Named& n : named) {
    std::string text(n.name);
    if (!n.segments.empty()) {
      text += n.whole ? " in the recording and " : " in ";
      text += n.segments.size() == 1 ? "segment " : "segments ";
      for (std::size_t k = 0; k < n.segments.size(); ++k) text += (k > 0 ? ", " : "") + std::to_string(n.segments[k]);
    }
    summaries.push_back(std::move(text));
  }
  return summaries;
}

}  // namespace rig::report
