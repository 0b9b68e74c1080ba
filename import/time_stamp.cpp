/*
 * Turns the text of timestamps into seconds as doubles, in two stages. parse_time_stamp folds the
 * date, the time and the offset into integer seconds plus nanoseconds, and StampClock::to_seconds
 * later measures each stamp from its reference through seconds_between. The arithmetic stays in
 * integers up to that last step, so a result is rounded once. The clock keeps its reference, last
 * stamp and added days between calls, so the order of the calls changes the results.
 */
#include "import/time_stamp.h"

#include <chrono>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace rig::import {

namespace {

constexpr std::int64_t nanos_per_second = 1'000'000'000;
constexpr std::int64_t seconds_per_day = 86'400;
// A time of day that steps back by more than this has passed midnight.
constexpr std::int64_t midnight_step_nanos = seconds_per_day / 2 * nanos_per_second;
// Up to 2^53 nanoseconds (some 104 days) the difference is an exact double,
// and one division by the exact 1e9 rounds it correctly.
constexpr std::uint64_t max_exact_nanos = std::uint64_t{1} << 53;

bool digit(char c) { return c >= '0' && c <= '9'; }

// `count` digits at `at` of `s` as a number, or -1 when they are not all digits.
int digits(std::string_view s, std::size_t at, std::size_t count) {
  // A result other than -1 also proves that `s` reaches to at + count; the callers rely on this
  // before they index the separators.
  if (at + count > s.size()) return -1;
  int v = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (!digit(s[i])) return -1;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

// "hh:mm:ss[.f]" at the start of `s`: the seconds since midnight and the
// nanoseconds, and where it stopped.
bool read_time_of_day(std::string_view s, std::int64_t& seconds, std::int32_t& nanos, std::size_t& stop) {
  const int h = digits(s, 0, 2);
  const int m = digits(s, 3, 2);
  const int sec = digits(s, 6, 2);
  // The digit checks come first: sec >= 0 means at least 8 characters, so s[2] and s[5] exist.
  if (h < 0 || m < 0 || sec < 0 || s[2] != ':' || s[5] != ':' || h > 23 || m > 59 || sec > 59) return false;
  seconds = (h * std::int64_t{60} + m) * 60 + sec;
  nanos = 0;
  std::size_t i = 8;
  if (i < s.size() && (s[i] == '.' || s[i] == ',')) {
    const std::size_t first = ++i;
    // The value of the first fraction digit in nanoseconds, a tenth of it for each next one: ".05"
    // gives 0 * 100'000'000 + 5 * 10'000'000 = 50'000'000.
    std::int32_t scale = 100'000'000;
    for (; i < s.size() && digit(s[i]); ++i) {
      if (i - first == 9) return false;  // finer than a nanosecond
      nanos += static_cast<std::int32_t>(s[i] - '0') * scale;
      scale /= 10;
    }
    if (i == first) return false;
  }
  stop = i;
  return true;
}

// The decimal `whole`.`fraction` (9 digits) as a double, correctly rounded,
// negated when `negative`.
double decimal_seconds(std::uint64_t whole, std::uint32_t fraction, bool negative) {
  char text[40];
  // The zero padding keeps the place value: 5'000'000 ns must become "0.005000000", not
  // "0.5000000".
  const int n = std::snprintf(text, sizeof text, "%llu.%09u", static_cast<unsigned long long>(whole), fraction);
  double v = 0.0;
  std::from_chars(text, text + n, v);
  return negative ? -v : v;
}

}  // namespace

std::string_view time_kind_text(TimeKind kind) {
  switch (kind) {
    case TimeKind::missing: return "a missing sample";
    case TimeKind::number: return "a number";
    case TimeKind::time_of_day: return "a time of day";
    case TimeKind::local: return "a date and time";
    case TimeKind::offset: return "a date and time with a UTC offset";
  }
  return {};
}

std::string kind_clash(std::string_view text, TimeKind kind, std::string_view first, TimeKind first_kind) {
  return "'" + std::string(text) + "' is " + std::string(time_kind_text(kind)) + ", but " + std::string(first) +
         " holds " + std::string(time_kind_text(first_kind));
}

bool parse_time_stamp(std::string_view field, TimeStamp& stamp) {
  std::int64_t seconds = 0;
  std::int32_t nanos = 0;
  std::size_t stop = 0;
  if (field.size() >= 8 && field[2] == ':') {
    if (!read_time_of_day(field, seconds, nanos, stop) || stop != field.size()) return false;
    stamp = {seconds, nanos, TimeKind::time_of_day};
    return true;
  }
  const int year = digits(field, 0, 4);
  const int month = digits(field, 5, 2);
  const int day = digits(field, 8, 2);
  // day >= 0 proves 10 characters for field[4] and field[7]; the size check covers field[10]
  // below.
  if (year < 0 || month < 0 || day < 0 || field[4] != '-' || field[7] != '-' || field.size() < 19) return false;
  const char between = field[10];
  if (between != 'T' && between != 't' && between != ' ') return false;
  const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                         std::chrono::day(static_cast<unsigned>(day))};
  if (!date.ok()) return false;
  const std::string_view time = field.substr(11);
  if (!read_time_of_day(time, seconds, nanos, stop)) return false;
  // Days before 1970 count negative while nanos still runs forward: 1969-12-31 23:59:59.9 is
  // -86'400 + 86'399 = -1 s and 900'000'000 ns.
  seconds += std::chrono::sys_days(date).time_since_epoch().count() * seconds_per_day;
  TimeKind kind = TimeKind::local;
  const std::string_view zone = time.substr(stop);
  if (zone == "Z" || zone == "z") {
    kind = TimeKind::offset;
  } else if (!zone.empty()) {
    const int h = digits(zone, 1, 2);
    const int m = digits(zone, 4, 2);
    // The size is tested first, so a shorter zone such as "+01" is refused before zone[3] is read.
    if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':' || h < 0 || m < 0 || h > 23 ||
        m > 59) {
      return false;
    }
    // 11:00+01:00 is 10:00 UTC.
    const std::int64_t offset = (h * std::int64_t{60} + m) * 60;
    seconds += zone[0] == '+' ? -offset : offset;
    kind = TimeKind::offset;
  }
  stamp = {seconds, nanos, kind};
  return true;
}

double seconds_between(const TimeStamp& from, const TimeStamp& to) {
  std::int64_t s = to.seconds - from.seconds;
  // May be negative while s is positive: from 0.9 to 1.1 gives s = 1 and n = -800'000'000, in
  // total 200'000'000 ns.
  std::int64_t n = to.nanos - from.nanos;
  // Beyond some 290 years the nanoseconds do not fit an integer: the
  // decimal text is converted instead.
  constexpr std::int64_t max_whole = std::numeric_limits<std::int64_t>::max() / nanos_per_second - 1;
  if (s > -max_whole && s < max_whole) {
    const std::int64_t total = s * nanos_per_second + n;
    const std::uint64_t magnitude = total < 0 ? static_cast<std::uint64_t>(-total) : static_cast<std::uint64_t>(total);
    if (magnitude <= max_exact_nanos) {
      const double v = static_cast<double>(magnitude) / 1e9;
      return total < 0 ? -v : v;
    }
    return decimal_seconds(magnitude / nanos_per_second, static_cast<std::uint32_t>(magnitude % nanos_per_second),
                           total < 0);
  }
  // |s| is in the billions here and |n| below one second, so s alone decides the sign.
  const bool negative = s < 0;
  if (negative) {
    s = -s;
    n = -n;
  }
  // Borrows a second so that the fraction is 0 .. 999'999'999, as the nine-digit text needs.
  if (n < 0) {
    n += nanos_per_second;
    --s;
  }
  return decimal_seconds(static_cast<std::uint64_t>(s), static_cast<std::uint32_t>(n), negative);
}

void StampClock::to_seconds(std::span<const TimeStamp> stamps, std::span<double> seconds,
                            const std::string& first_text) {
  const double missing = std::numeric_limits<double>::quiet_NaN();
  for (std::size_t i = 0; i < stamps.size(); ++i) {
    TimeStamp t = stamps[i];
    // A missing stamp leaves the clock as it was, so it neither becomes the reference nor hides a
    // midnight between its neighbours.
    if (t.kind == TimeKind::missing) {
      seconds[i] = missing;
      continue;
    }
    // last_ already includes the added days, so they go on before the two are compared.
    t.seconds += days_added_;
    if (!started_) {
      started_ = true;
      reference_ = t;
      last_ = t;
      reference_text_ = first_text;
    }
    if (t.kind == TimeKind::time_of_day) {
      // From 23:59:59.995 to 00:00:00 this is 86'399.995 s, past the 12-hour limit; a step of
      // exactly 12 hours is not. The first stamp is its own last_ and gives 0.
      const std::int64_t back = (last_.seconds - t.seconds) * nanos_per_second + (last_.nanos - t.nanos);
      if (back > midnight_step_nanos) {
        // The sum serves the stamps to come; this one took the old sum above and needs the new day
        // itself.
        days_added_ += seconds_per_day;
        t.seconds += seconds_per_day;
      }
    }
    // Also set after a small step back, so the next stamp is compared with its direct predecessor,
    // not with the latest time seen.
    last_ = t;
    seconds[i] = seconds_between(reference_, t);
  }
}

}  // namespace rig::import
