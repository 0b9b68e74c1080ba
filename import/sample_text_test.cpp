/*
 * Checks that read_sample gives the same answer as a slower reference reading built directly on
 * from_chars. Both readings go through one comparison, which takes in the kind, the decimal mark
 * and the bits of the value and names the field when they differ. Three sources feed it: a fixed
 * list of edge cases, generated fields shaped like logged numbers, and short random strings. The
 * generators need no expected values, since the reference supplies them.
 */
#include "import/sample_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

namespace rig::import {
namespace {

// The reading of a sample before its one-pass shortcut: from_chars on the
// field, and on a copy with a point in place of the decimal comma where the
// first reading stopped at one. What read_sample gives must be this, bit for
// bit, refusals and decimal marks included.
SampleKind oracle(std::string_view field, double& value, DecimalMark& mark) {
  // Set before any return, so a refused or missing field reports no mark; the mark changes only
  // once a reading has succeeded.
  mark = DecimalMark::none;
  const auto is_null = [](std::string_view f) {
    std::string lower(f);
    std::ranges::transform(lower, lower.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; });
    return lower == "null";
  };
  if (field.empty() || is_null(field)) {
    value = std::numeric_limits<double>::quiet_NaN();
    return SampleKind::missing;
  }
  // Comes after the null check, so "+null" is stripped to "null" too late to count as missing and
  // is refused. "+-1" and "++1" keep their plus, which from_chars then rejects.
  if (field.front() == '+' && field.size() > 1 && field[1] != '-' && field[1] != '+') field.remove_prefix(1);
  const char* const end = field.data() + field.size();
  double v = 0.0;
  auto res = std::from_chars(field.data(), end, v);
  // Where nothing matches, from_chars leaves ptr at the start of the field. So ",5" still reaches
  // the comma branch, while "-,5" has ptr on the '-' and is refused.
  if (res.ec == std::errc() && res.ptr == end) {
    if (field.find('.') != std::string_view::npos) mark = DecimalMark::point;
  } else if (res.ptr != end && *res.ptr == ',') {
    std::string copy(field);
    if (copy.size() > 64 || copy.find('.') != std::string::npos) return SampleKind::not_a_number;
    // Only the comma where the first reading stopped is replaced: "1,5,3" becomes "1.5,3", and the
    // comma left over fails the character check below.
    copy[static_cast<std::size_t>(res.ptr - field.data())] = '.';
    if (copy.find_first_not_of("0123456789.-+eE") != std::string::npos) return SampleKind::not_a_number;
    res = std::from_chars(copy.data(), copy.data() + copy.size(), v);
    if (res.ec != std::errc() || res.ptr != copy.data() + copy.size()) return SampleKind::not_a_number;
    mark = DecimalMark::comma;
  } else {
    return SampleKind::not_a_number;
  }
  // Any NaN is replaced by one fixed quiet NaN, so the sign of "-nan" cannot upset the comparison
  // of bits.
  if (std::isnan(v)) {
    value = std::numeric_limits<double>::quiet_NaN();
    return SampleKind::missing;
  }
  value = v;
  return SampleKind::number;
}

// read_sample and the oracle agree on `field`; a message naming it otherwise.
::testing::AssertionResult same_reading(const std::string& field) {
  // Both values start from the same number, so a refused field passes only if read_sample leaves
  // its output alone as the oracle does.
  constexpr double untouched = 12345.678;
  double want = untouched;
  double got = untouched;
  DecimalMark want_mark{};
  DecimalMark got_mark{};
  const SampleKind want_kind = oracle(field, want, want_mark);
  const SampleKind got_kind = read_sample(field, got, got_mark);
  // Comparing bits tells -0 from 0 and lets NaN equal NaN; == on doubles would do neither.
  if (want_kind == got_kind && want_mark == got_mark &&
      std::bit_cast<std::uint64_t>(want) == std::bit_cast<std::uint64_t>(got)) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "field \"" << field << "\": kind " << static_cast<int>(got_kind) << " mark "
                                       << static_cast<int>(got_mark) << " value " << got << ", expected kind "
                                       << static_cast<int>(want_kind) << " mark " << static_cast<int>(want_mark)
                                       << " value " << want;
}

TEST(ReadSample, EdgeCasesReadAsBefore) {
  const char* const cases[] = {
      "", "null", "NULL", "Null", "nul", "nulls", "+null", "-null", "nan", "NaN", "-nan", "+nan", "nan(1)",
      "inf", "-Inf", "+INFINITY", "infinit", "0", "-0", "+0", "-0,0", "-0.0", "+-1", "-+1", "++1", "--1", "+",
      "-", ".", ",", "+.", "+,", "-.", "-,", ".5", ",5", "-.5", "-,5", "+.5", "+,5", "5.", "5,", "-5.", "-5,",
      "+5,", "1.5", "1,5", "1,5,3", "1.5.3", "1,5.3", "1.5,3", "1,,5", "1..5", "1e5", "1E+5", "1e-5", "1,5e3",
      "1.5e3", "1e5,3", "1e,5", "1,5e", "1e", "1e+", ",e5", ".e5", "1 5", " 1", "1 ", "0x10", "0x1p3", "1f",
      "9007199254740992", "9007199254740993", "9007199254740992,5", "-9007199254740993,0", "1234567890123456789",
      "12345678901234567890", "0,1234567890123456789", "0,12345678901234567890", "1e999", "-1e999", "1e-400",
      "4,9e-324", "2,2250738585072011e-308", "1,7976931348623159e308", "00000000000000000000000001,5",
      "0000000000000000000000000000000000000000000000000000000000000001,5",
      "00000000000000000000000000000000000000000000000000000000000000001,5",
      "0,00000000000000000000000000000000000000000000000000000000000001", "1,5;", "1,5\"", "\xC2\xB0",
  };
  // EXPECT goes on after a mismatch, so one run lists every failing case; the random tests stop at
  // their first.
  for (const char* c : cases) EXPECT_TRUE(same_reading(c));
}

// Fields as loggers write them, and near misses of that shape: signs and
// '+', leading zeros, short and long mantissas around the exact limits (19
// digits, 2^53), either mark or none, exponents, and stray characters.
std::string random_field(std::mt19937_64& rng) {
  const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  std::string s;
  switch (pick(0, 5)) {
    case 0: s += '-'; break;
    case 1: s += '+'; break;
    default: break;
  }
  if (pick(0, 5) == 0) s.append(static_cast<std::size_t>(pick(1, 4)), '0');
  // One field in four is long. With a sign, 4 zeros, 24 and 30 digits, a mark and an exponent such
  // as "e-308", it reaches 65 characters, just past the 64 allowed with a decimal comma.
  const int long_mantissa = pick(0, 3) == 0;
  const int int_digits = long_mantissa ? pick(0, 24) : pick(0, 6);
  for (int k = 0; k < int_digits; ++k) s += static_cast<char>('0' + pick(0, 9));
  if (pick(0, 4) != 0) {
    s += pick(0, 1) == 0 ? '.' : ',';
    const int frac_digits = long_mantissa ? pick(0, 30) : pick(0, 8);
    for (int k = 0; k < frac_digits; ++k) s += static_cast<char>('0' + pick(0, 9));
  }
  if (pick(0, 7) == 0) {
    s += pick(0, 1) == 0 ? 'e' : 'E';
    const int sign = pick(0, 2);
    if (sign == 1) s += '+';
    if (sign == 2) s += '-';
    // One exponent in six gets no digits ("1e", "1e+"). A quarter of the rest lie in 280 to 345,
    // around the ends of double's range near 1e308 and 1e-324.
    if (pick(0, 5) != 0) s += std::to_string(pick(0, 3) == 0 ? pick(280, 345) : pick(0, 30));
  }
  if (pick(0, 15) == 0) {
    // A stray character anywhere.
    constexpr std::string_view stray = ".,+-eExnaif 0\"";
    // The position runs up to s.size() itself, so the character may also land after the last one,
    // or in an empty field.
    s.insert(static_cast<std::size_t>(pick(0, static_cast<int>(s.size()))), 1,
             stray[static_cast<std::size_t>(pick(0, static_cast<int>(stray.size()) - 1))]);
  }
  return s;
}

TEST(ReadSample, RandomFieldsReadAsBefore) {
  // The fixed seed makes a failing field come up again on the next run with the same standard
  // library.
  std::mt19937_64 rng(20261218);
  for (int n = 0; n < 3'000'000; ++n) {
    const std::string field = random_field(rng);
    ASSERT_TRUE(same_reading(field));
  }
}

TEST(ReadSample, GarbageReadsAsBefore) {
  // Short strings over the characters a number is made of and a few others.
  std::mt19937_64 rng(7);
  constexpr std::string_view alphabet = "0123456789.,+-eEnaiflNu x";
  for (int n = 0; n < 1'000'000; ++n) {
    // Lengths run from 0 to 6, so the empty field is included and "nan", "inf" and "null" can all
    // turn up.
    std::string field(static_cast<std::size_t>(rng() % 7), ' ');
    for (char& c : field) c = alphabet[rng() % alphabet.size()];
    ASSERT_TRUE(same_reading(field));
  }
}

}  // namespace
}  // namespace rig::import
