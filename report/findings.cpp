/*
 * Picks the findings of one analysis by what they are about, and turns their names into text. The
 * lists hold pointers into the analysis' own findings, so a list is good only while that vector
 * lives and stays unchanged. Segment 0 marks a finding about the whole recording; where lists are
 * joined, those come first, and the joined names follow that order.
 */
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

FindingList speed_findings(const RecordingAnalysis& r, std::size_t block) {
  return select(r.findings, [&r, block](const plausibility::Finding& f) {
    // A negative block matches no speed. It is tested before the cast, which would turn -1 into a
    // huge index.
    const std::int32_t b = plausibility::finding_block(f, r.fates);
    return b >= 0 && static_cast<std::size_t>(b) == block;
  });
}

FindingList with_recording_findings(const RecordingAnalysis& r, const FindingList& own) {
  FindingList list = recording_findings(r);
  list.insert(list.end(), own.begin(), own.end());
  return list;
}

FindingList untrustworthy_force(const RecordingAnalysis& r, std::size_t block) {
  const FindingList all = with_recording_findings(r, speed_findings(r, block));
  FindingList list;
  std::copy_if(all.begin(), all.end(), std::back_inserter(list),
               [](const plausibility::Finding* f) { return f->force_untrustworthy; });
  return list;
}

std::string finding_names(const FindingList& findings, std::string_view separator) {
  std::vector<std::string_view> names;
  std::string text;
  for (const plausibility::Finding* f : findings) {
    // The separator goes before every name but the first, so findings a, b, a joined by ", " give
    // "a, b".
    if (std::find(names.begin(), names.end(), f->name) != names.end()) continue;
    text += (names.empty() ? std::string_view() : separator);
    text += f->name;
    names.emplace_back(f->name);
  }
  return text;
}

std::vector<std::string> names_by_segment(const RecordingAnalysis& r, std::string_view separator) {
  std::size_t segments = r.fates.size();
  for (const plausibility::Finding& f : r.findings) {
    // A finding may name a segment beyond the fates, so the larger count wins: 3 fates and a
    // finding at segment 5 give entries 0 to 5. A negative segment counts as 0.
    segments = std::max(segments, static_cast<std::size_t>(std::max(f.segment, 0)));
  }
  std::vector<FindingList> own(segments + 1);
  for (const plausibility::Finding& f : r.findings) {
    if (f.segment > 0) own[static_cast<std::size_t>(f.segment)].push_back(&f);
  }
  std::vector<std::string> names(segments + 1);
  names[0] = finding_names(recording_findings(r), separator);
  for (std::size_t k = 1; k <= segments; ++k) {
    // Without a finding of its own a segment has exactly the recording's names, so that text is
    // copied.
    names[k] = own[k].empty() ? names[0] : finding_names(with_recording_findings(r, own[k]), separator);
  }
  return names;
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
      // With `whole` set and segments 2 and 5 the text ends "in the recording and segments 2, 5";
      // with no segments it is the name alone.
      text += n.whole ? " in the recording and " : " in ";
      text += n.segments.size() == 1 ? "segment " : "segments ";
      for (std::size_t k = 0; k < n.segments.size(); ++k) text += (k > 0 ? ", " : "") + std::to_string(n.segments[k]);
    }
    summaries.push_back(std::move(text));
  }
  return summaries;
}

}  // namespace rig::report
