// The digits of a plain decimal and the exact shortcut to its value, shared
// by the readers of recordings and of data-logger logs: most samples have
// few digits, and for them one integer division by a power of ten gives the
// correctly rounded value that the general (and slower) conversion gives.
#pragma once

#include <array>
#include <cstdint>

namespace rig::driver {

// Integers up to 2^53 and the powers of ten up to 1e22 are exact doubles.
inline constexpr std::uint64_t max_exact_integer = std::uint64_t{1} << 53;
inline constexpr std::array<double, 23> exact_powers_of_ten = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                               1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                                               1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// What scan_decimal_digits read: digits, at most one decimal mark, digits.
struct DecimalDigits {
  std::uint64_t mantissa = 0;  // all digits as one integer; whole while digits() <= 19
  int integer_digits = 0;      // before the mark
  int fraction_digits = 0;     // after it
  char mark = '\0';            // the mark read, '\0' when none
  const char* stop = nullptr;  // the first character not read

  [[nodiscard]] int digits() const noexcept { return integer_digits + fraction_digits; }
};

// Reads digits from `p` (before `end`), then one decimal mark ('.', or ','
// too when `comma` is set) and the digits after it. A mark not followed by
// a digit is read as well; the caller decides what such text means.
inline DecimalDigits scan_decimal_digits(const char* p, const char* end, bool comma) noexcept {
  const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  // Locals, not the result's members, so that the loops keep them in registers.
  std::uint64_t mantissa = 0;  // wraps past 19 digits; digits() says when it is whole
  const char* q = p;
  for (; q < end && is_digit(*q); ++q) mantissa = mantissa * 10 + static_cast<unsigned>(*q - '0');
  const auto integer_digits = static_cast<int>(q - p);
  char mark = '\0';
  int fraction_digits = 0;
  if (q < end && (*q == '.' || (comma && *q == ','))) {
    mark = *q++;
    const char* const fraction = q;
    for (; q < end && is_digit(*q); ++q) mantissa = mantissa * 10 + static_cast<unsigned>(*q - '0');
    fraction_digits = static_cast<int>(q - fraction);
  }
  return {mantissa, integer_digits, fraction_digits, mark, q};
}

// The value of the digits `d` (negated when `negative`) when an exact
// shortcut gives it: an integer up to 2^53 and a power of ten up to 1e22 are
// both exact doubles, so their quotient is the correctly rounded value of
// the decimal. (Rounding is symmetric, so the sign can follow.) False when
// the digits need the general conversion.
inline bool exact_decimal_value(const DecimalDigits& d, bool negative, double& value) noexcept {
  // 19 digits cannot overflow the integer.
  if (d.digits() > 19 || d.mantissa > max_exact_integer ||
      d.fraction_digits >= static_cast<int>(exact_powers_of_ten.size())) {
    return false;
  }
  const double magnitude =
      static_cast<double>(d.mantissa) / exact_powers_of_ten[static_cast<std::size_t>(d.fraction_digits)];
  value = negative ? -magnitude : magnitude;
  return true;
}

}  // namespace rig::driver
