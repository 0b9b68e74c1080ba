/*
 * Judges analysed recordings against limit bands and words the result. For each half of each
 * block, judge() finds the nearest band by setting, runs check_band() on the force and, where
 * limited, the work, and counts the outcome. Listing the unmatched bands and invalidating halves
 * with a doubtful force come last, because both need the finished matching. Values are rounded
 * with shown_value() before they are compared, so a verdict agrees with the printed figures. The
 * text functions read the stored checks and counters and judge nothing again.
 */
#include "report/verdicts.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "driver/runtime.h"
#include "report/findings.h"
#include "report/text_format.h"

namespace rig::report {

namespace {

// Both limits are inclusive: a value equal to one passes, with excess and percentage left at 0.
// Only the value is rounded here; the limits are compared as given.
Check check_band(double value, double lower, double upper) {
  Check c;
  c.limited = true;
  c.value = shown_value(value);
  c.lower = lower;
  c.upper = upper;
  // NaN compares false with both limits, so without this branch a missing value would fall through
  // to the passing return.
  if (std::isnan(c.value)) {
    c.passed = false;
    c.excess = runtime::nan_value;
    c.excess_percent = runtime::nan_value;
    return c;
  }
  double limit = 0.0;
  if (c.value > upper) {
    limit = upper;
  } else if (c.value < lower) {
    limit = lower;
  } else {
    return c;
  }
  c.passed = false;
  c.excess = c.value - limit;
  // Dividing by the limit's magnitude keeps the sign of the excess when limits are negative: -1250
  // against a lower limit of -1200 gives an excess of -50 and about -4.1667 %.
  c.excess_percent = limit != 0.0 ? 100.0 * c.excess / std::fabs(limit) : runtime::nan_value;
  return c;
}

// "force at peak velocity 1234.5678 is above the upper limit 1200.0000 by 34.5678 (2.8807 %)"
std::string failure_note(std::string_view quantity, const Check& c) {
  std::string note(quantity);
  if (std::isnan(c.value)) return note + " is missing: it cannot be shown to pass";
  // For a failed check with a value, the sign of the excess alone tells which limit was passed;
  // the magnitudes are then printed without it.
  const bool above = c.excess > 0.0;
  note += " " + table_number(c.value) + " is " + (above ? "above the upper" : "below the lower") + " limit " +
          table_number(above ? c.upper : c.lower) + " by " + table_number(std::fabs(c.excess));
  if (!std::isnan(c.excess_percent)) note += " (" + table_number(std::fabs(c.excess_percent)) + " %)";
  return note;
}

// "within 2 % of setting 157.0000 (half 1, rebound)"; `whose` names the
// setting's owner when it is not the recording's.
std::string within_text(double setting, int half, std::string_view whose = "") {
  return "within " + plain_number(100.0 * setting_match_share) + " % of " + std::string(whose) + "setting " +
         table_number(setting) + " (" + half_text(half) + ")";
}

// A judged half (one with a band) of a speed whose force a warning makes
// untrustworthy cannot pass, nor fail by its numbers alone: it is invalid,
// and its note says why before what its numbers would say.
void invalidate_untrustworthy(const RecordingAnalysis& r, RecordingJudgement& j) {
  for (std::size_t block = 0; block < j.first.size(); ++block) {
    const FindingList doubts = untrustworthy_force(r, block);
    if (doubts.empty()) continue;
    const std::string why = finding_names(doubts, ", ") + ": the force of this speed cannot be trusted";
    for (HalfJudgement* h : {&j.first[block], &j.second[block]}) {
      if (h->verdict != Verdict::pass && h->verdict != Verdict::fail) continue;
      // The invalid halves are a subset of the failed ones. A pass therefore moves from passed to
      // failed, while a fail is already counted there and only raises invalid.
      if (h->verdict == Verdict::pass) {
        --j.passed;
        ++j.failed;
      }
      ++j.invalid;
      h->verdict = Verdict::invalid;
      h->note = why + (h->note.empty() ? std::string() : "; " + h->note);
    }
  }
}

}  // namespace

std::string_view verdict_text(Verdict v) {
  switch (v) {
    case Verdict::pass:
      return "pass";
    case Verdict::fail:
      return "fail";
    case Verdict::no_limit:
      return "no limit";
    case Verdict::missing:
      return "missing";
    case Verdict::invalid:
      return "invalid";
  }
  return "";
}

std::string RecordingJudgement::account() const {
  if (pass()) return "pass";
  std::string text;
  // Invalid halves are taken out so that none is named twice: failed 3 with invalid 1 reads "2
  // halves fail, 1 half invalid".
  const std::int32_t plain = failed - invalid;
  if (plain > 0) text = std::to_string(plain) + (plain == 1 ? " half fails" : " halves fail");
  if (invalid > 0) {
    text += (text.empty() ? "" : ", ") + std::to_string(invalid) + (invalid == 1 ? " half invalid" : " halves invalid");
  }
  if (!missing.empty()) text += (text.empty() ? "" : ", ") + std::to_string(missing.size()) + " missing";
  return text;
}

std::string missing_note(const Band& band, const Limits& limits) {
  if (limits.from_reference) return "no speed of the recording " + within_text(band.setting, band.half, "the reference's ");
  return "no speed of the recording " + within_text(band.setting, band.half) + ", the limit of line " +
         std::to_string(band.line);
}

// The member pointer selects excess or excess_percent. Against a limit of 0 a failing check still
// has an excess, but its percentage is NaN and gives an empty text.
std::string excess_text(const Check& c, double Check::*member) {
  return c.limited && !c.passed && !std::isnan(c.*member) ? table_number(c.*member) : std::string();
}

RecordingJudgement judge(const RecordingAnalysis& r, const Limits& limits) {
  RecordingJudgement j;
  // A negative block count is raised to 0 before the cast, which would otherwise turn it into a
  // huge size for the resizes.
  const auto m = static_cast<std::size_t>(std::max(r.blocks.m, 0));
  j.first.resize(m);
  j.second.resize(m);
  std::vector<char> matched(limits.bands.size(), 0);
  for (std::size_t block = 0; block < m; ++block) {
    for (int half : {1, 2}) {
      HalfJudgement& h = half == 1 ? j.first[block] : j.second[block];
      const SpeedHalf s = speed_half(r, block, half);
      // The sign of the setting plays no part in matching; the half is compared separately.
      const double setting = std::fabs(shown_value(s.setting));
      // The nearest band of the half within the share; on a tie the lower
      // setting, which comes first.
      double nearest = 0.0;
      for (std::size_t k = 0; k < limits.bands.size(); ++k) {
        const Band& b = limits.bands[k];
        const double distance = std::fabs(setting - b.setting);
        // The tolerance is a share of the band's setting, not the recording's: at 2 %, a band at
        // 157 reaches 3.14 either way, so 160 matches and 160.2 does not. The negated comparison
        // also rejects a NaN distance, which leaves a missing setting without a band.
        if (b.half != half || !(distance <= setting_match_share * b.setting)) continue;
        // The first match is taken through h.band < 0, since nearest starts at 0 and no distance
        // is smaller.
        if (h.band < 0 || distance < nearest) {
          h.band = static_cast<std::int32_t>(k);
          nearest = distance;
        }
      }
      if (h.band < 0) {
        h.verdict = Verdict::no_limit;
        h.note = std::isnan(setting) ? "the setting is missing"
                                     : std::string(limits.from_reference ? "no speed of the reference "
                                                                         : "no limit row ") +
                                           within_text(setting, half);
        ++j.unlimited;
        continue;
      }
      const Band& b = limits.bands[static_cast<std::size_t>(h.band)];
      // Marked before the checks, so a band whose half fails still counts as matched. Several
      // halves may share one band.
      matched[static_cast<std::size_t>(h.band)] = 1;
      h.force = check_band(b.quantity == JudgedQuantity::curve ? s.peak_force : s.force_at_peak_velocity, b.lower,
                           b.upper);
      if (b.has_work) h.work = check_band(s.work, b.work_lower, b.work_upper);
      // Without a work limit h.work keeps its default, which is passed, so the force alone
      // decides.
      if (h.force.passed && h.work.passed) {
        h.verdict = Verdict::pass;
        ++j.passed;
        continue;
      }
      h.verdict = Verdict::fail;
      ++j.failed;
      for (const auto& [quantity, c] : {std::pair<std::string_view, const Check&>{quantity_words(b.quantity), h.force},
                                        std::pair<std::string_view, const Check&>{"work", h.work}}) {
        if (!c.passed) h.note += (h.note.empty() ? "" : "; ") + failure_note(quantity, c);
      }
    }
  }
  for (std::size_t k = 0; k < limits.bands.size(); ++k) {
    // Only the nearest band of a half is marked, so a band within tolerance that was never the
    // nearest is listed as missing too.
    if (matched[k] == 0) j.missing.push_back(static_cast<std::int32_t>(k));
  }
  // Must follow the loop above the list of missing bands: it rewrites verdicts, counters and notes
  // that are already set.
  invalidate_untrustworthy(r, j);
  return j;
}

std::string verdict_words(const RecordingJudgement& v) { return v.pass() ? "pass" : "fail (" + v.account() + ")"; }

// The limits are held by reference, so the Limits object must outlive this one.
Judging::Judging(const Limits& l, std::span<const RecordingAnalysis> recordings) : limits(l) {
  // A refused recording still gets an entry, which keeps verdicts at the same indices as
  // recordings. That empty judgement has no failures and no missing bands, so its pass() is true;
  // refusal has to be read from the recording.
  for (const RecordingAnalysis& r : recordings) verdicts.push_back(r.refused() ? RecordingJudgement{} : judge(r, l));
}

}  // namespace rig::report
