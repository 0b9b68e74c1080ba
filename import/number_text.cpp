#include "import/number_text.h"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

namespace rig::import {

namespace {

static_assert(std::endian::native == std::endian::little, "digits are stored as the bytes of little-endian words");

constexpr std::uint64_t ascii_zeros = 0x3030303030303030;  // eight '0'

void store(char* out, std::uint64_t word) { std::memcpy(out, &word, sizeof word); }

// The four decimal digits of every number below 10^4, leading zeros
// included, as the bytes of a 32-bit word: values 0 to 9 (not yet
// characters), the most significant digit in the lowest byte, which comes
// first in memory. Looking digits up four at a time is quicker than working
// them out (40 KB, which stay in the cache while a text is made).
constexpr auto four_digits = [] {
  std::array<std::uint32_t, 10000> table{};
  for (std::uint32_t x = 0; x < 10000; ++x) {
    table[x] = x / 1000 | (x / 100 % 10) << 8 | (x / 10 % 10) << 16 | (x % 10) << 24;
  }
  return table;
}();

// The eight decimal digits of x < 10^8 in the same way.
std::uint64_t eight_digits(std::uint64_t x) {
  return four_digits[x / 10000] | std::uint64_t{four_digits[x % 10000]} << 32;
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
// scientific. Zero is written here too. Anything else (infinities, NaN,
// values outside [1e-8, 1e15), more than 15 digits, scientific notation) is
// left to std::to_chars.
char* put_shortest(char* out, double v) {
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(v);
  if (bits << 1 == 0) {  // zero: "0" or "-0"
    *out = '-';
    out += bits >> 63;
    *out = '0';
    return out + 1;
  }
  // |v| lies in [2^e, 2^(e+1)), so floor(e log10 2) (78913 / 2^18 is log10 2
  // closely enough for every exponent a double has) is floor(log10 |v|) or
  // one less. Subnormals, infinities and NaN give a k out of range.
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

  // The 15 digits in two words, the first digit in the lowest byte: eight in
  // `first`, seven in `rest`. They are stored straight from the words: bytes
  // stored one way and read back another would stall the read.
  const std::uint64_t high = eight_digits(n / 100'000'000);  // a zero, then seven digits
  const std::uint64_t low = eight_digits(n % 100'000'000);
  const std::uint64_t first = high >> 8 | low << 56;
  const std::uint64_t rest = low >> 8;
  // The trailing zeros are the high zero bytes (the last of `rest` is not a
  // digit).
  const int trailing = rest != 0 ? std::countl_zero(rest) / 8 - 1 : 7 + std::countl_zero(first) / 8;
  const int significant = 15 - trailing;
  const int integer_digits = 15 - k;  // digits before the point; 0 or less below 1
  const std::uint64_t head = first | ascii_zeros;
  const std::uint64_t tail = rest | ascii_zeros;

  // Scientific notation: the digits, a point after the first when there are
  // more, and "e+XX" or "e-XX" (the exponent here has two digits).
  const int scientific_length = significant + (significant > 1 ? 1 : 0) + 4;
  char* p = out;
  *p = '-';
  p += bits >> 63;
  if (integer_digits >= significant) {
    if (integer_digits > scientific_length) return put_by_library(out, v);
    store(p, head);
    store(p + 8, tail);
    return p + integer_digits;
  }
  if (integer_digits > 0) {
    // The digits after the point go one byte further on.
    const int point = integer_digits;
    store(p, head);
    if (point < 8) {
      store(p + point + 1, head >> (8 * point));
      store(p + 9, tail);
    } else {
      store(p + 8, tail);
      store(p + point + 1, tail >> (8 * (point - 8)));
    }
    p[point] = '.';
    return p + significant + 1;
  }
  // "0." and the zeros after the point, then the digits.
  const int fixed_length = 2 - integer_digits + significant;
  if (fixed_length > scientific_length) return put_by_library(out, v);
  std::memcpy(p, "0.000000", 8);
  store(p + 2 - integer_digits, head);
  store(p + 10 - integer_digits, tail);
  return p + fixed_length;
}

}  // namespace rig::import
