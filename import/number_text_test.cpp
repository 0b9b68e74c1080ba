#include "import/number_text.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <string_view>

namespace rig::import {
namespace {

// Compares put_shortest with std::to_chars, the oracle, value by value;
// counts the values and keeps the first few that differ.
class ShortestOracle {
 public:
  void check(double v) {
    char want[number_room];
    char got[number_room];
    const std::string_view expected(want,
                                    static_cast<std::size_t>(std::to_chars(want, want + sizeof want, v).ptr - want));
    const std::string_view written(got, static_cast<std::size_t>(put_shortest(got, v) - got));
    ++checked_;
    if (written != expected && ++mismatched_ <= 10) {
      mismatches_ += std::string(expected) + " written as " + std::string(written) + "\n";
    }
  }
  // The value, its negative and both neighbours of each.
  void check_around(double v) {
    for (double s : {v, -v}) {
      check(s);
      check(std::nextafter(s, std::numeric_limits<double>::infinity()));
      check(std::nextafter(s, -std::numeric_limits<double>::infinity()));
    }
  }
  std::size_t checked() const { return checked_; }
  const std::string& mismatches() const { return mismatches_; }

 private:
  std::size_t checked_ = 0;
  std::size_t mismatched_ = 0;
  std::string mismatches_;  // the first ten
};

// The value a short decimal reads as: `digits` significant digits (the
// first not zero) times 10^exponent.
double read_decimal(std::mt19937_64& random, int digits, int exponent) {
  std::string text;
  text += static_cast<char>('1' + random() % 9);
  for (int i = 1; i < digits; ++i) text += static_cast<char>('0' + random() % 10);
  text += "e" + std::to_string(exponent);
  double v = 0.0;
  std::from_chars(text.data(), text.data() + text.size(), v);
  return v;
}

TEST(NumberText, ShortestDoubleIsWhatToCharsWrites) {
  ShortestOracle oracle;
  std::mt19937_64 random(20261218);

  // Special values and the edges of the fast path: zero, the extremes, the
  // powers of ten from 1e-30 to 1e30 (1e-8 and 1e15 bound the fast path;
  // 1e4, 1e5, 1e-3 and 1e-4 are where fixed turns scientific) with their
  // neighbours, and sums of halves.
  for (double v : {0.0, std::numeric_limits<double>::min(), std::numeric_limits<double>::denorm_min(),
                   std::numeric_limits<double>::max(), std::numeric_limits<double>::infinity(),
                   std::numeric_limits<double>::quiet_NaN(), 0.1, 0.3, 1.0 / 3.0, 123456.5, 999999999999999.0,
                   99999999999999.95, 0.00012, 0.000123, 1.2e-5, 123456789012345.0}) {
    oracle.check_around(v);
  }
  for (int e = -30; e <= 30; ++e) {
    double power = 0.0;
    const std::string text = "1e" + std::to_string(e);
    std::from_chars(text.data(), text.data() + text.size(), power);
    for (double m : {1.0, 2.0, 5.0, 9.0, 9.5, 9.99, 9.999999999999999}) oracle.check_around(m * power);
  }
  for (std::int64_t h = -2'000'000; h <= 2'000'000; h += 3) oracle.check(static_cast<double>(h) / 2.0);

  // Integers: every one up to a million, and random ones of every length up
  // to 2^53 and beyond.
  for (int i = 0; i <= 1'000'000; ++i) oracle.check(i);
  for (int i = 0; i < 500'000; ++i) {
    const int bits = static_cast<int>(random() % 62) + 1;
    oracle.check_around(static_cast<double>(random() >> (64 - bits)));
  }

  // Decimals of 1 to 17 significant digits, 1e-25 to 1e25, and the
  // neighbours of each: the values a log holds, and those just beside them
  // that need 16 or 17 digits.
  for (int i = 0; i < 1'000'000; ++i) {
    const int digits = static_cast<int>(random() % 17) + 1;
    const int exponent = static_cast<int>(random() % 51) - 25 - (digits - 1);
    oracle.check_around(read_decimal(random, digits, exponent));
  }

  // Random doubles: any bit pattern, and every magnitude from 1e-25 to 1e25
  // with a random mantissa.
  for (int i = 0; i < 1'000'000; ++i) oracle.check(std::bit_cast<double>(random()));
  const std::uint64_t lowest = std::bit_cast<std::uint64_t>(1e-25);
  const std::uint64_t highest = std::bit_cast<std::uint64_t>(1e25);
  for (int i = 0; i < 2'000'000; ++i) {
    const double v = std::bit_cast<double>(lowest + random() % (highest - lowest));
    oracle.check(i % 2 == 0 ? v : -v);
  }

  EXPECT_GT(oracle.checked(), 14'000'000u);
  EXPECT_EQ(oracle.mismatches(), "");
}

TEST(NumberText, CountIsWhatToCharsWrites) {
  std::mt19937_64 random(7);
  std::string mismatches;  // the first ten
  std::size_t mismatched = 0;
  const auto check = [&](std::uint64_t n) {
    char want[number_room];
    char got[number_room];
    const std::string_view expected(want,
                                    static_cast<std::size_t>(std::to_chars(want, want + sizeof want, n).ptr - want));
    const std::string_view written(got, static_cast<std::size_t>(put_count(got, n) - got));
    if (written != expected && ++mismatched <= 10)
      mismatches += std::string(expected) + " written as " + std::string(written) + "\n";
  };
  for (std::uint64_t n = 0; n <= 2'000'000; ++n) check(n);
  std::uint64_t power = 1;
  for (int e = 0; e < 20; ++e, power *= 10) {
    for (std::uint64_t n : {power - 1, power, power + 1, 2 * power - 1}) check(n);
  }
  check(std::numeric_limits<std::uint64_t>::max());
  for (int i = 0; i < 1'000'000; ++i) check(random() >> (random() % 64));
  EXPECT_EQ(mismatches, "");
}

}  // namespace
}  // namespace rig::import
