// Helpers shared by the numeric tests: exact (bitwise) comparison of doubles,
// so that signed zeros and NaN payloads are checked too.
#pragma once

#include <bit>
#include <cstdint>
#include <limits>

namespace rig::numeric::testing {

inline std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

inline constexpr double inf = std::numeric_limits<double>::infinity();
inline constexpr double qnan = std::numeric_limits<double>::quiet_NaN();

}  // namespace rig::numeric::testing

// Equal bit patterns; prints both values on failure.
#define EXPECT_BITS_EQ(expected, actual)                                                   \
  EXPECT_EQ(::rig::numeric::testing::bits(expected), ::rig::numeric::testing::bits(actual)) \
      << "expected " << (expected) << ", got " << (actual)
