// The verdict of a recording against production limits: every kept speed
// and half matched to a band and checked against it, in the numbers as the
// page and the summary show them. The page, the summary and the program's
// exit status all judge through judge().
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "report/limits.h"
#include "report/recording_analysis.h"

namespace rig::report {

// invalid: the half has a band, but a plausibility warning says its force
// cannot be trusted (a clipping load cell, a reversed loop, other units), so
// its numbers must not pass whatever they are; it counts as a fail.
enum class Verdict { pass, fail, no_limit, missing, invalid };
std::string_view verdict_text(Verdict v);  // "pass", "fail", "no limit", "missing", "invalid"
// A fail, or a half that counts as one (invalid).
inline bool counts_as_fail(Verdict v) { return v == Verdict::fail || v == Verdict::invalid; }

// One quantity of a half against its band, in shown numbers.
struct Check {
  bool limited = false;  // the band limits this quantity
  bool passed = true;
  double value = 0.0;
  double lower = 0.0;
  double upper = 0.0;
  // Signed: value - upper above the band, value - lower below it (so in the
  // signs of the quantity's column); 0 within the band; NaN when the value
  // is missing.
  double excess = 0.0;
  // 100 x excess / |the limit it passes|; NaN when that limit is 0 or the
  // value is missing.
  double excess_percent = 0.0;
};

// The verdict of one half of one kept speed.
struct HalfJudgement {
  Verdict verdict = Verdict::no_limit;
  std::int32_t band = -1;  // index into Limits::bands; -1 without a limit
  Check force;
  Check work;
  std::string note;  // why it fails or has no limit; empty for a pass
};

struct RecordingJudgement {
  // Per block (block order), its first and its second half.
  std::vector<HalfJudgement> first;
  std::vector<HalfJudgement> second;
  std::vector<std::int32_t> missing;  // bands that no kept speed matched, in band order
  std::int32_t passed = 0;            // halves that pass
  std::int32_t failed = 0;            // halves that fail, the invalid ones among them
  std::int32_t invalid = 0;           // halves that are invalid
  std::int32_t unlimited = 0;         // halves without a limit

  // Every limited half passes and no band is missing.
  bool pass() const { return failed == 0 && missing.empty(); }
  const HalfJudgement& half(std::size_t block, int half) const { return half == 1 ? first[block] : second[block]; }
  // What fails: "2 halves fail, 1 half invalid, 1 missing"; "pass" when it passes.
  std::string account() const;
};

// Judges every kept speed of an analysed recording (not a refused one). A
// half with a band whose speed (or whole recording) carries a warning that
// makes its force untrustworthy is invalid, its note naming the warnings.
RecordingJudgement judge(const RecordingAnalysis& r, const Limits& limits);

// Why a band counts as missing: "no speed of the recording within 2 % of
// setting 157.0000 (half 1)".
std::string missing_note(const Band& band, const Limits& limits);

// The excess or its percentage of a failing check as the page and the
// summary show it; empty where the check passes or there is no number.
std::string excess_text(const Check& c, double Check::*member);

// "pass", or "fail (2 halves fail, 1 missing)".
std::string verdict_words(const RecordingJudgement& v);

// What the page and the summary show of the limits: the limits and the
// verdict of every recording (an empty one for a refused recording).
struct Judging {
  const Limits& limits;
  std::vector<RecordingJudgement> verdicts;

  Judging(const Limits& l, std::span<const RecordingAnalysis> recordings);
};

}  // namespace rig::report
