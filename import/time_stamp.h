// Timestamps in a log's time column, ISO 8601 style: a date and a time
// ("2026-12-01 10:00:00.005", "2026-12-01T10:00:00Z",
// "2026-12-01T11:00:00.5+01:00") or a time of day ("10:00:00.005"), read
// into whole seconds and nanoseconds so that differences between them are
// exact; and the clock that turns them into seconds since a log's first one.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace rig::import {

// What a time column's field holds. A column holds one kind all through:
// seconds cannot be compared with a time of day, nor local time with time
// of a stated UTC offset.
enum class TimeKind : std::uint8_t {
  missing,      // an empty or NaN field
  number,       // plain seconds
  time_of_day,  // hh:mm:ss[.f]
  local,        // a date and time without an offset
  offset,       // a date and time with Z or an offset, taken to UTC
};
inline constexpr std::size_t time_kind_count = 5;

// "a number", "a time of day", "a date and time", "a date and time with a UTC offset".
std::string_view time_kind_text(TimeKind kind);

// The forms parse_time_stamp reads, for messages.
inline constexpr std::string_view time_stamp_forms = "YYYY-MM-DD hh:mm:ss[.f][Z|+hh:mm] or hh:mm:ss[.f]";

// Why a time column's sample `text` of `kind` is refused where `first`
// holds `first_kind`: "'0.005' is a number, but line 2 holds a date and time".
std::string kind_clash(std::string_view text, TimeKind kind, std::string_view first, TimeKind first_kind);

// Without member initialisers: a million-row column of them is sized
// before its rows are filled in.
struct TimeStamp {
  std::int64_t seconds;  // since 1970-01-01 00:00 (UTC for `offset`), or since midnight
  std::int32_t nanos;    // 0 .. 999'999'999
  TimeKind kind;         // missing, time_of_day, local or offset
};

// Reads a whole field (blanks around it already removed) as a date and
// time, "YYYY-MM-DD hh:mm:ss[.f]" with 'T' or a blank between, an optional
// 'Z' or "+hh:mm"/"-hh:mm" after, or a time of day "hh:mm:ss[.f]"; the
// fraction has 1 to 9 digits after a point or comma. Dates must exist (no
// 2026-02-29), hours run to 23, minutes and seconds to 59. False for any
// other text.
bool parse_time_stamp(std::string_view field, TimeStamp& stamp);

// Seconds from `from` to `to` (kinds aside), exactly as the decimal of their
// difference in nanoseconds, correctly rounded to a double once.
double seconds_between(const TimeStamp& from, const TimeStamp& to);

// The clock of a log's time column of timestamps, over all its files in
// order: the first timestamp it is given is the reference, and every one
// becomes seconds since it, so that files joined in order keep their gaps.
// A time of day that steps back by more than 12 hours has passed midnight
// and goes on in the next day: a logger's clock reset steps back by less
// (to the start of a run), and no run logs a 12-hour gap in its time of
// day; whatever steps back less stays a step back, for the derivations to
// split at as a clock reset.
class StampClock {
 public:
  // Whether a reference was taken, its kind and how it was written with
  // where ("2026-12-01 10:00:00.000 (a.csv:2)").
  [[nodiscard]] bool started() const { return started_; }
  [[nodiscard]] TimeKind kind() const { return reference_.kind; }
  [[nodiscard]] const std::string& reference() const { return reference_text_; }

  // seconds[i] = the seconds of stamps[i] since the reference, NaN where it
  // is missing. `first_text` says where the first one of these stamps is
  // written, for reference() when it becomes the reference. The stamps are
  // of one kind, the clock's once started (the caller checks).
  void to_seconds(std::span<const TimeStamp> stamps, std::span<double> seconds, const std::string& first_text);

 private:
  bool started_ = false;
  TimeStamp reference_{0, 0, TimeKind::missing};
  TimeStamp last_{0, 0, TimeKind::missing};  // the last one given, days added
  std::int64_t days_added_ = 0;              // in seconds: 86400 per midnight passed
  std::string reference_text_;
};

}  // namespace rig::import
