#include <map>
#include <string>

#include "plausibility/segment_rows.h"

namespace rig::plausibility {

namespace {

// Notes (and warnings) of one kind beyond this many are counted in one line:
// a few show the pattern, thousands bury everything else.
constexpr int max_lines_per_kind = 10;
// When the setting is analog its warning stands in for the notes of the
// skipped pieces of at most this many rows.
constexpr std::int32_t analog_piece_rows = 5;

// Adds `line` unless `kind` already had max_lines_per_kind lines; counts it.
class Capped {
 public:
  void add(const std::string& kind, std::string line, std::vector<std::string>& out) {
    auto& n = counts_[kind];
    if (n++ < max_lines_per_kind) {
      out.push_back(std::move(line));
    } else if (n == max_lines_per_kind + 1) {
      order_.push_back(kind);
    }
  }
  // One line per kind that went over the cap: "<prefix> N more <what>: kind".
  void summarise(const std::string& prefix, std::vector<std::string>& out) const {
    for (const std::string& kind : order_) {
      const int more = counts_.at(kind) - max_lines_per_kind;
      out.push_back(prefix + std::to_string(more) + " more segment" + (more == 1 ? "" : "s") + ": " + kind);
    }
  }

 private:
  std::map<std::string, int> counts_;
  std::vector<std::string> order_;
};

}  // namespace

std::vector<std::string> report_lines(const std::vector<profiles::SegmentFate>& fates,
                                      const std::vector<Finding>& findings) {
  bool analog = false;
  std::vector<std::string_view> see(fates.size());
  for (const Finding& f : findings) {
    if (f.name == check::setting_analog) analog = true;
    if (f.segment <= 0 || static_cast<std::size_t>(f.segment) > fates.size()) continue;
    const auto k = static_cast<std::size_t>(f.segment) - 1;
    // A speed the checks find wrong loses its revolutions or never settles;
    // the other skips (setting, stroke, a channel missing) say their own cause.
    const profiles::SegmentOutcome o = fates[k].outcome;
    if (see[k].empty() &&
        (o == profiles::SegmentOutcome::no_revolution || o == profiles::SegmentOutcome::never_settled)) {
      see[k] = f.name;
    }
  }
  std::vector<std::string> lines;
  Capped notes;
  for (std::size_t k = 0; k < fates.size(); ++k) {
    const profiles::SegmentFate& f = fates[k];
    if (!profiles::worth_a_notice(f)) continue;
    const bool skipped = f.outcome != profiles::SegmentOutcome::kept;
    if (analog && skipped && f.last_line - f.first_line + 1 <= analog_piece_rows) continue;
    const auto number = static_cast<std::int32_t>(k + 1);
    // Every kept speed's note says something of its own; skips repeat.
    if (skipped) {
      notes.add(profiles::fate_text(f), profiles::describe_segment(number, f, see[k]), lines);
    } else {
      lines.push_back(profiles::describe_segment(number, f));
    }
  }
  notes.summarise("Note: ", lines);
  Capped warnings;
  for (const Finding& f : findings) {
    // Recording-level findings are one of a kind each.
    if (f.segment == 0) {
      lines.push_back(describe_finding(f));
    } else {
      warnings.add(f.name, describe_finding(f), lines);
    }
  }
  warnings.summarise("Warning: ", lines);
  return lines;
}

}  // namespace rig::plausibility
