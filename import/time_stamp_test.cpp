#include "import/time_stamp.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace rig::import {
namespace {

// 2026-12-01 00:00:00 UTC, in seconds since 1970-01-01.
constexpr std::int64_t december_first = 1'796'083'200;

TEST(TimeStamp, ReadsIsoDatesAndTimesAndTimesOfDay) {
  const struct {
    const char* text;
    std::int64_t seconds;
    std::int32_t nanos;
    TimeKind kind;
  } cases[] = {
      {"2026-12-01 10:00:00", december_first + 36'000, 0, TimeKind::local},
      {"2026-12-01T10:00:00.5", december_first + 36'000, 500'000'000, TimeKind::local},
      {"2026-12-01t10:00:00.05", december_first + 36'000, 50'000'000, TimeKind::local},
      {"2026-12-01 10:00:00.123456789", december_first + 36'000, 123'456'789, TimeKind::local},
      {"2026-12-01 10:00:00,005", december_first + 36'000, 5'000'000, TimeKind::local},
      {"2026-12-01T10:00:00Z", december_first + 36'000, 0, TimeKind::offset},
      {"2026-12-01T10:00:00.25z", december_first + 36'000, 250'000'000, TimeKind::offset},
      {"2026-12-01T11:30:00+01:30", december_first + 36'000, 0, TimeKind::offset},
      {"2026-12-01T05:00:00-05:00", december_first + 36'000, 0, TimeKind::offset},
      {"2026-12-01T00:30:00+01:00", december_first - 1'800, 0, TimeKind::offset},
      {"1970-01-01 00:00:00", 0, 0, TimeKind::local},
      {"1969-12-31 23:59:59.9", -1, 900'000'000, TimeKind::local},
      {"2028-02-29 00:00:00", 1'835'395'200, 0, TimeKind::local},
      {"10:00:00.005", 36'000, 5'000'000, TimeKind::time_of_day},
      {"23:59:59.999999999", 86'399, 999'999'999, TimeKind::time_of_day},
      {"00:00:00", 0, 0, TimeKind::time_of_day},
  };
  for (const auto& c : cases) {
    TimeStamp t{0, 0, TimeKind::missing};
    ASSERT_TRUE(parse_time_stamp(c.text, t)) << c.text;
    EXPECT_EQ(t.seconds, c.seconds) << c.text;
    EXPECT_EQ(t.nanos, c.nanos) << c.text;
    EXPECT_EQ(t.kind, c.kind) << c.text;
  }
  // A fraction of 1 to 9 digits scales to nanoseconds.
  std::string fraction;
  for (int digits = 1; digits <= 9; ++digits) {
    fraction += std::to_string(digits);
    TimeStamp t{0, 0, TimeKind::missing};
    ASSERT_TRUE(parse_time_stamp("12:00:00." + fraction, t)) << fraction;
    std::int32_t want = std::stoi(fraction);
    for (int k = digits; k < 9; ++k) want *= 10;
    EXPECT_EQ(t.nanos, want) << fraction;
  }
}

TEST(TimeStamp, RefusesOtherText) {
  for (const char* text : {
           "2026-13-01 10:00:00",          // month 13
           "2026-02-29 10:00:00",          // no leap year
           "2026-04-31 10:00:00",          // April has 30 days
           "2026-12-00 10:00:00",          // day 0
           "2026-12-01 25:00:00",          // hour 25
           "2026-12-01 24:00:00",          // hour 24
           "2026-12-01 10:60:00",          // minute 60
           "2026-12-01 10:00:60",          // no leap seconds
           "2026-12-01 10:00",             // no seconds
           "10:00",                        // no seconds
           "2026-12-01",                   // no time
           "2026-12-01 10:00:00.",         // a mark without digits
           "2026-12-01 10:00:00.1234567890",  // finer than a nanosecond
           "2026-12-01 10:00:00x",         // garbage after
           "2026-12-01 10:00:00 ",         // a blank after
           "2026-12-01 10:00:00Z+01:00",   // two zones
           "2026-12-01 10:00:00+0100",     // offset without its colon
           "2026-12-01 10:00:00+01",       // offset without minutes
           "2026-12-01 10:00:00+24:00",    // offset hour 24
           "2026-12-01_10:00:00",          // another separator
           "2026-12-1 10:00:00",           // one-digit day
           "26-12-01 10:00:00",            // two-digit year
           "01.12.2026 10:00:00",          // day first
           "12/01/2026 10:00:00",          // month first
           "10:00:00 AM",                  // AM/PM
           "10:00:00Z",                    // a time of day has no zone
           "1:00:00",                      // one-digit hour
           "+10:00:00",
           "",
           "1.5",
           "-0:00:00",
       }) {
    TimeStamp t{0, 0, TimeKind::missing};
    EXPECT_FALSE(parse_time_stamp(text, t)) << text;
  }
}

// The seconds from `a` to `b` the slow way: the decimal text of the exact
// difference in nanoseconds, read by from_chars.
double decimal_oracle(const TimeStamp& a, const TimeStamp& b) {
  const bool negative = b.seconds < a.seconds || (b.seconds == a.seconds && b.nanos < a.nanos);
  const TimeStamp& from = negative ? b : a;
  const TimeStamp& to = negative ? a : b;
  std::int64_t whole = to.seconds - from.seconds;
  std::int64_t nanos = to.nanos - from.nanos;
  if (nanos < 0) {
    nanos += 1'000'000'000;
    --whole;
  }
  char text[64];
  const int n = std::snprintf(text, sizeof text, "%s%lld.%09lld", negative ? "-" : "", static_cast<long long>(whole),
                              static_cast<long long>(nanos));
  double v = 0.0;
  std::from_chars(text, text + n, v);
  return v;
}

TEST(TimeStamp, DifferencesAreCorrectlyRounded) {
  TimeStamp a{0, 0, TimeKind::missing};
  TimeStamp b{0, 0, TimeKind::missing};
  ASSERT_TRUE(parse_time_stamp("10:00:00.000", a));
  ASSERT_TRUE(parse_time_stamp("10:00:00.005", b));
  EXPECT_EQ(seconds_between(a, b), 0.005);
  EXPECT_EQ(seconds_between(b, a), -0.005);
  ASSERT_TRUE(parse_time_stamp("2026-12-01 10:00:00.1", a));
  ASSERT_TRUE(parse_time_stamp("2026-12-01 10:00:00.3", b));
  EXPECT_EQ(seconds_between(a, b), 0.2);  // not 0.3 - 0.1
  // Against the decimal text of the exact difference, within the exact
  // shortcut's range (up to 2^53 ns) and beyond it (years apart, centuries
  // apart), either way round.
  std::mt19937_64 random(21);
  for (const std::int64_t span : {std::int64_t{1000}, std::int64_t{86'400} * 200, std::int64_t{86'400} * 365 * 400}) {
    std::uniform_int_distribution<std::int64_t> seconds(-span, span);
    std::uniform_int_distribution<std::int32_t> nanos(0, 999'999'999);
    for (int i = 0; i < 20'000; ++i) {
      a = {december_first + seconds(random), nanos(random), TimeKind::local};
      b = {december_first + seconds(random), nanos(random), TimeKind::local};
      ASSERT_EQ(seconds_between(a, b), decimal_oracle(a, b)) << a.seconds << "." << a.nanos << " " << b.seconds
                                                             << "." << b.nanos;
    }
  }
  // From year 0 to year 9999: beyond what nanoseconds in 64 bits hold.
  ASSERT_TRUE(parse_time_stamp("0000-01-01 00:00:00.000000001", a));
  ASSERT_TRUE(parse_time_stamp("9999-12-31 23:59:59.999999999", b));
  EXPECT_EQ(seconds_between(a, b), decimal_oracle(a, b));
  EXPECT_EQ(seconds_between(b, a), decimal_oracle(b, a));
}

std::vector<TimeStamp> stamps(std::initializer_list<const char*> texts) {
  std::vector<TimeStamp> out;
  for (const char* t : texts) {
    TimeStamp s{0, 0, TimeKind::missing};
    if (*t != '\0') {
      EXPECT_TRUE(parse_time_stamp(t, s)) << t;
    }
    out.push_back(s);
  }
  return out;
}

std::vector<double> on_clock(StampClock& clock, const std::vector<TimeStamp>& in, const std::string& first) {
  std::vector<double> out(in.size());
  clock.to_seconds(in, out, first);
  return out;
}

TEST(StampClock, TimesOfDayGoOnPastMidnightAndAcrossFiles) {
  StampClock clock;
  // A missing first sample takes no part; the first stamp is the reference.
  const std::vector<double> first = on_clock(clock, stamps({"", "23:59:59.995", "00:00:00.000", "", "00:00:00.005"}),
                                             "23:59:59.995 (a.csv:3)");
  ASSERT_TRUE(std::isnan(first[0]));
  EXPECT_EQ(first[1], 0.0);
  EXPECT_EQ(first[2], 0.005);
  EXPECT_TRUE(std::isnan(first[3]));
  EXPECT_EQ(first[4], 0.01);
  EXPECT_EQ(clock.reference(), "23:59:59.995 (a.csv:3)");
  EXPECT_EQ(clock.kind(), TimeKind::time_of_day);
  // A later file goes on from the day the last one ended in, its gap kept;
  // a step back of 12 hours or less is a clock reset and stays one, one of
  // more passes midnight again.
  const std::vector<double> second =
      on_clock(clock,
               stamps({"00:01:00.000", "00:00:30", "12:00:30", "00:00:30", "12:00:30", "00:00:29.999999999", "11:59:00"}),
               "00:01:00.000 (b.csv:2)");
  EXPECT_EQ(second,
            (std::vector<double>{60.005, 30.005, 43'230.005, 30.005, 43'230.005, 86'430.004999999, 129'540.005}));
  EXPECT_EQ(clock.reference(), "23:59:59.995 (a.csv:3)");
}

TEST(StampClock, DatesAndTimesNeverRollOver) {
  StampClock clock;
  const std::vector<double> s =
      on_clock(clock, stamps({"2026-12-01T10:00:00Z", "2026-12-01T11:00:00.5+01:00", "2026-11-30T09:00:00Z"}), "x");
  EXPECT_EQ(s, (std::vector<double>{0.0, 0.5, -90'000.0}));
}

}  // namespace
}  // namespace rig::import
