#include "import/number_text.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

namespace rig::import {

namespace {

static_assert(std::endian::native == std::endian::little, "digits are stored as the bytes of little-endian words");

constexpr std::uint64_t ascii_zeros = 0x3030303030303030;  // eight '0'

void store(char* out, std::uint64_t word) { std::memcpy(out, &word, sizeof word); }

// The eight decimal digits of x < 10^8, leading zeros included, as the bytes
// of a word (values 0 to 9, the most significant digit in the lowest byte,
// which comes first in memory): x is split into two halves of four digits,
// each half into two pairs, each pair into two digits, all lanes of the word
// at once. Multiplying by 10486 / 2^20 divides by 100 exactly for lanes
// below 10^4, and 103 / 2^10 by 10 for lanes below 10^2; the masks drop the
// fraction bits that spill into the next lane.
std::uint64_t eight_digits(std::uint64_t x) {
  const std::uint64_t halves = x / 10000 | (x % 10000) << 32;
  const std::uint64_t hundreds = (halves * 10486 >> 20) & 0x0000007F0000007F;
  const std::uint64_t pairs = (halves - 100 * hundreds) << 16 | hundreds;
  const std::uint64_t tens = (pairs * 103 >> 10) & 0x000F000F000F000F;
  return (pairs - 10 * tens) << 8 | tens;
}

// 10^k for k up to 23; up to 10^22 every one is a double exactly.
constexpr double powers_of_ten[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22, 1e23};
constexpr int exact_powers = 22;

char* put_by_library(char* out, double v) { return std::to_chars(out, out + number_room, v).ptr; }

}  // namespace

char* put_count(char* out, std::uint64_t n) {
  if (n >= 10'000'000'000'000'000) return std::to_chars(out, out + number_room, n).ptr;
  if (n >= 100'000'000) {
    out = put_count(out, n / 100'000'000);
    store(out, eight_digits(n % 100'000'000) | ascii_zeros);
    return out + 8;
  }
  // The leading zeros are the low zero bytes of the digits; the bit set in
  // the last byte keeps one digit for n = 0.
  const std::uint64_t digits = eight_digits(n);
  const int leading = std::countr_zero(digits | std::uint64_t{1} << 56) / 8;
  store(out, (digits | ascii_zeros) >> (8 * leading));
  return out + 8 - leading;
}

// The values a recording holds mostly have few significant digits (a
// logger's readings, the analysers' units). When v has at most 15, they are
// found with one multiplication and checked with one division:
//  - k is chosen so that |v| x 10^k lies in [10^14, 10^15), and n is that
//    product rounded to an integer: 15 digits;
//  - if n / 10^k, both exact doubles (n < 2^53, k <= 22), divides to |v|,
//    then n x 10^-k is a decimal of at most 15 significant digits that reads
//    back as |v| (the division rounds correctly, as reading a decimal does);
//  - no two decimals of at most 15 significant digits read back as the same
//    double (15 = floor(52 log10 2), for values in the normal range), so it
//    is the only one, and the shortest decimal that reads back as |v| is it
//    with its trailing zeros dropped: the digits std::to_chars chooses.
// Then the notation: std::to_chars takes fixed when it is no longer than
// scientific. Anything else (zero, infinities, NaN, values outside
// [1e-8, 1e15), more than 15 digits, scientific notation) is left to it.
char* put_shortest(char* out, double v) {
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(v);
  // |v| lies in [2^e, 2^(e+1)), so floor(e log10 2) (78913 / 2^18 is log10 2
  // closely enough for every exponent a double has) is floor(log10 |v|) or
  // one less. Zero, subnormals, infinities and NaN give a k out of range.
  const int e = static_cast<int>(bits >> 52 & 0x7FF) - 1023;
  int k = 14 - ((e * 78913) >> 18);
  if (k < 0 || k > exact_powers + 1) return put_by_library(out, v);
  const double magnitude = std::fabs(v);
  double scaled = magnitude * powers_of_ten[k];
  if (scaled >= 1e15) {
    --k;
    if (k < 0) return put_by_library(out, v);
    scaled = magnitude * powers_of_ten[k];
  }
  if (k > exact_powers) return put_by_library(out, v);
  // Rounded to an integer by adding 2^52 (scaled is below 2^52, so the sum's
  // last bit is worth 1); the integer is then the difference of the bits.
  constexpr double two_52 = 0x1p52;
  const std::uint64_t n = std::bit_cast<std::uint64_t>(scaled + two_52) - std::bit_cast<std::uint64_t>(two_52);
  if (n < 100'000'000'000'000 || n >= 1'000'000'000'000'000 || static_cast<double>(n) / powers_of_ten[k] != magnitude) {
    return put_by_library(out, v);
  }

  // The 15 digits (after a leading zero) and how many of them are trailing
  // zeros (the high zero bytes of a word).
  const std::uint64_t high = eight_digits(n / 100'000'000);
  const std::uint64_t low = eight_digits(n % 100'000'000);
  char text[32];
  store(text, high | ascii_zeros);
  store(text + 8, low | ascii_zeros);
  store(text + 16, ascii_zeros);
  store(text + 24, ascii_zeros);
  const char* digits = text + 1;
  const int trailing = low != 0 ? std::countl_zero(low) / 8 : 8 + std::countl_zero(high) / 8;
  const int significant = 15 - trailing;
  const int integer_digits = 15 - k;  // digits before the point; 0 or less below 1

  // Scientific notation: the digits, a point after the first when there are
  // more, and "e+XX" or "e-XX" (the exponent here has two digits).
  const int scientific_length = significant + (significant > 1 ? 1 : 0) + 4;
  char* p = out;
  *p = '-';
  p += bits >> 63;
  if (integer_digits >= significant) {
    if (integer_digits > scientific_length) return put_by_library(out, v);
    std::memcpy(p, digits, 16);
    return p + integer_digits;
  }
  if (integer_digits > 0) {
    std::memcpy(p, digits, 16);
    p[integer_digits] = '.';
    std::memcpy(p + integer_digits + 1, digits + integer_digits, 16);
    return p + significant + 1;
  }
  // "0." and the zeros after the point, then the digits.
  const int fixed_length = 2 - integer_digits + significant;
  if (fixed_length > scientific_length) return put_by_library(out, v);
  std::memcpy(p, "0.000000", 8);
  std::memcpy(p + 2 - integer_digits, digits, 16);
  return p + fixed_length;
}

}  // namespace rig::import
