#include "report/summary_csv.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "profiles/cycle_profiles.h"
#include "report/findings.h"
#include "report/half_quantities.h"
#include "report/text_format.h"
#include "report/verdicts.h"

namespace rig::report {

namespace {

// The programs' note on a segment without its "Note: " lead, or nothing for
// a kept segment that is worth no note.
std::string segment_note(std::int32_t number, const profiles::SegmentFate& fate) {
  if (!profiles::worth_a_notice(fate)) return {};
  std::string note = profiles::describe_segment(number, fate);
  constexpr std::string_view lead = "Note: ";
  if (note.starts_with(lead)) note.erase(0, lead.size());
  return note;
}

// What one summary row is about: a half of a kept segment, a skipped
// segment, or a refused recording.
struct RowSubject {
  explicit RowSubject(const RecordingAnalysis& recording) : r(recording) {}

  const RecordingAnalysis& r;
  std::int32_t segment = 0;                    // 1-based; 0 when not known
  const profiles::SegmentFate* fate = nullptr;  // null when stage A gave no fates
  std::optional<HalfView> half;                // the half of a kept segment
  std::string fate_text;
  std::string notes;
  std::string warnings;  // the names of the warnings that bear on the row
  // With limits: the verdicts of the recording, the limits, and either the
  // judgement of the half or a band that no speed matched.
  const Limits* limits = nullptr;
  const RecordingJudgement* verdict = nullptr;
  const HalfJudgement* judged = nullptr;
  const Band* missing = nullptr;

  std::string number(int column) const { return half ? table_number(half->table(column)) : std::string(); }
  // The band of the row: the one its half was judged against, or the
  // missing one.
  const Band* band() const {
    if (missing != nullptr) return missing;
    return judged != nullptr && judged->band >= 0 ? &limits->bands[static_cast<std::size_t>(judged->band)] : nullptr;
  }
  std::string band_number(double Band::*member, bool work = false) const {
    const Band* b = band();
    return b != nullptr && (!work || b->has_work) ? table_number(b->*member) : std::string();
  }
  std::string excess(const Check HalfJudgement::*check, double Check::*member) const {
    return judged != nullptr ? excess_text(judged->*check, member) : std::string();
  }
};

// A column of the summary: its header and how a row fills it. A quantity of
// the half is a number of the half's row, empty on the other rows. A column
// of words is made safe for spreadsheets; numbers stay as they are.
struct SummaryColumn {
  std::string_view name;
  std::string (*text)(const RowSubject&) = nullptr;
  const HalfQuantity* quantity = nullptr;
  bool words = false;

  std::string value(const RowSubject& s) const {
    if (quantity != nullptr) return s.half ? table_number(quantity->value(*s.half)) : std::string();
    return words ? spreadsheet_text(text(s)) : text(s);
  }
};

// A column of words: file names, fates, notes and verdicts.
SummaryColumn words(std::string_view name, std::string (*text)(const RowSubject&)) {
  return {name, text, nullptr, true};
}

// The summary's columns in order: a column added here is in the header and
// in every row.
std::vector<SummaryColumn> summary_columns() {
  std::vector<SummaryColumn> c = {
      words("recording", [](const RowSubject& s) { return display_name(s.r); }),
      {"segment", [](const RowSubject& s) { return s.segment > 0 ? std::to_string(s.segment) : std::string(); }},
      {"input_lines",
       [](const RowSubject& s) { return s.fate ? line_range(s.fate->first_line, s.fate->last_line) : std::string(); }},
      {"setting_value",
       [](const RowSubject& s) {
         return s.missing != nullptr ? table_number(s.missing->signed_setting()) : s.number(bt_setting);
       }},
      {"half",
       [](const RowSubject& s) {
         return s.missing != nullptr ? std::to_string(s.missing->half)
                : s.half             ? std::to_string(s.half->half)
                                     : std::string();
       }},
  };
  for (const HalfQuantity& q : half_quantities) {
    if (q.place == SummaryPlace::with_half) c.push_back({q.summary_name, nullptr, &q});
  }
  const std::vector<SummaryColumn> trailing = {
      {"temperature", [](const RowSubject& s) { return s.number(bt_summary); }},
      {"baseline_offset", [](const RowSubject& s) { return s.number(bt_baseline_offset); }},
      {"baseline_slope", [](const RowSubject& s) { return s.number(bt_baseline_slope); }},
      words("fate", [](const RowSubject& s) { return s.fate_text; }),
      words("notes", [](const RowSubject& s) { return s.notes; }),
  };
  c.insert(c.end(), trailing.begin(), trailing.end());
  return c;
}

// The columns that follow with limits, after all the others so that a
// column keeps its place with and without them.
std::vector<SummaryColumn> limit_columns() {
  return {
      {"force_lower", [](const RowSubject& s) { return s.band_number(&Band::lower); }},
      {"force_upper", [](const RowSubject& s) { return s.band_number(&Band::upper); }},
      {"force_excess", [](const RowSubject& s) { return s.excess(&HalfJudgement::force, &Check::excess); }},
      {"force_excess_percent",
       [](const RowSubject& s) { return s.excess(&HalfJudgement::force, &Check::excess_percent); }},
      {"work_lower", [](const RowSubject& s) { return s.band_number(&Band::work_lower, true); }},
      {"work_upper", [](const RowSubject& s) { return s.band_number(&Band::work_upper, true); }},
      {"work_excess", [](const RowSubject& s) { return s.excess(&HalfJudgement::work, &Check::excess); }},
      {"work_excess_percent",
       [](const RowSubject& s) { return s.excess(&HalfJudgement::work, &Check::excess_percent); }},
      words("verdict",
            [](const RowSubject& s) {
              return std::string(s.missing != nullptr ? verdict_text(Verdict::missing)
                                 : s.judged != nullptr ? verdict_text(s.judged->verdict)
                                                       : "");
            }),
      words("verdict_note",
            [](const RowSubject& s) {
              return s.missing != nullptr ? missing_note(*s.missing, *s.limits)
                     : s.judged != nullptr ? s.judged->note
                                           : std::string();
            }),
      words("recording_verdict",
            [](const RowSubject& s) {
              return std::string(s.verdict == nullptr ? "refused" : s.verdict->pass() ? "pass" : "fail");
            }),
  };
}

// The columns added after all the others (and after the limit columns):
// the measured quantities of the half, then, with limits, the quantity each
// verdict judged.
std::vector<SummaryColumn> appended_columns(bool limits) {
  std::vector<SummaryColumn> c;
  for (const HalfQuantity& q : half_quantities) {
    if (q.place == SummaryPlace::appended) c.push_back({q.summary_name, nullptr, &q});
  }
  if (limits) {
    c.push_back({"judged_quantity", [](const RowSubject& s) {
                   const Band* b = s.band();
                   return b != nullptr ? std::string(quantity_name(b->quantity)) : std::string();
                 }});
  }
  return c;
}

// The names of the warnings that bear on a row, separated by ";": the
// recording's and its segment's (a kept segment's are its speed's). The
// column comes after every other, with limits or without, and whatever
// columns are added before it.
SummaryColumn warnings_column() {
  return words("warnings", [](const RowSubject& s) { return s.warnings; });
}

void append_csv_line(std::string& out, std::span<const std::string> fields) {
  for (std::size_t k = 0; k < fields.size(); ++k) {
    if (k > 0) out += ',';
    out += csv_field(fields[k]);
  }
  out += "\r\n";
}

class SummaryWriter {
 public:
  SummaryWriter(std::string& out, const Limits* limits) : out_(out), columns_(summary_columns()), limits_(limits) {
    if (limits_ != nullptr) {
      const auto more = limit_columns();
      columns_.insert(columns_.end(), more.begin(), more.end());
    }
    const auto appended = appended_columns(limits_ != nullptr);
    columns_.insert(columns_.end(), appended.begin(), appended.end());
    columns_.push_back(warnings_column());
    std::vector<std::string> header;
    for (const SummaryColumn& c : columns_) header.emplace_back(c.name);
    append_csv_line(out_, header);
  }

  void add(const RecordingAnalysis& r) {
    RowSubject base(r);
    base.limits = limits_;
    const std::vector<std::string> warnings = names_by_segment(r, ";");
    base.warnings = warnings[0];
    std::optional<RecordingJudgement> verdict;
    if (limits_ != nullptr && !r.refused()) {
      verdict.emplace(judge(r, *limits_));
      base.verdict = &*verdict;
    }
    add_segments(base, warnings);
    if (!verdict) return;
    // The bands no speed matched, after the recording's segments.
    for (const std::int32_t k : verdict->missing) {
      RowSubject s(r);
      s.limits = limits_;
      s.verdict = &*verdict;
      s.missing = &limits_->bands[static_cast<std::size_t>(k)];
      s.warnings = base.warnings;
      row(s);
    }
  }

 private:
  void add_segments(RowSubject& base, const std::vector<std::string>& warnings) {
    const RecordingAnalysis& r = base.r;
    if (r.refused()) {
      base.fate_text = "refused";
      base.notes = valid_utf8(r.refusal);
      row(base);
      return;
    }
    if (r.fates.empty()) {
      // Stage A did not say what it did with each segment: the kept ones
      // are the blocks, in recording order.
      base.fate_text = "kept";
      for (std::size_t j = 0; j < blocks(r); ++j) kept(base, j);
      if (blocks(r) == 0) {
        base.fate_text = "skipped";
        base.notes = "no segment of the recording was kept";
        row(base);
      }
      return;
    }
    for (std::size_t k = 0; k < r.fates.size(); ++k) {
      const profiles::SegmentFate& f = r.fates[k];
      RowSubject s = base;
      s.segment = static_cast<std::int32_t>(k + 1);
      s.fate = &f;
      s.fate_text = profiles::fate_text(f);
      s.notes = segment_note(s.segment, f);
      s.warnings = warnings[k + 1];
      if (f.outcome == profiles::SegmentOutcome::kept && f.block >= 0 &&
          static_cast<std::size_t>(f.block) < blocks(r)) {
        kept(s, static_cast<std::size_t>(f.block));
      } else {
        row(s);
      }
    }
  }

  static std::size_t blocks(const RecordingAnalysis& r) { return static_cast<std::size_t>(std::max(r.blocks.m, 0)); }

  // The two rows of a kept segment, first half first.
  void kept(RowSubject s, std::size_t block) {
    for (int half : {1, 2}) {
      s.half.emplace(HalfView{s.r, block, half});
      if (s.verdict != nullptr) s.judged = &s.verdict->half(block, half);
      row(s);
    }
  }

  void row(const RowSubject& s) {
    fields_.clear();
    for (const SummaryColumn& c : columns_) fields_.push_back(c.value(s));
    append_csv_line(out_, fields_);
  }

  std::string& out_;
  std::vector<SummaryColumn> columns_;
  const Limits* limits_;
  std::vector<std::string> fields_;
};

}  // namespace

std::string render_summary(std::span<const RecordingAnalysis> recordings, const Limits* limits) {
  std::string out;
  SummaryWriter writer(out, limits);
  for (const RecordingAnalysis& r : recordings) writer.add(r);
  return out;
}

}  // namespace rig::report
