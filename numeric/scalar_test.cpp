/*
 * Checks the power, rounding and hypotenuse functions against tables of special values and against
 * direct formulas. Finite and infinite results are compared by bits, which tells -0.0 from 0.0,
 * while NaN is tested with isnan because its bit pattern is not fixed.
 */
#include "numeric/scalar.h"

#include <gtest/gtest.h>

#include <cmath>

#include "numeric/test_bits.h"

namespace rig::numeric {
namespace {

using testing::inf;
using testing::qnan;

struct Case2 {
  double a, b, expected;
};

TEST(PowerSafe, SpecialCasesInOrder) {
  // Some rows differ from plain pow: NaN to the 0 is NaN rather than 1, -0.0 to the 0.5 keeps its
  // sign through sqrt, and -inf to the 0.5 is NaN rather than inf.
  const Case2 cases[] = {
      {qnan, 0.0, qnan},         {2.0, qnan, qnan},        {1.0, inf, 1.0},    {-1.0, -inf, 1.0},
      {2.0, inf, inf},           {-2.0, -inf, 0.0},        {0.5, inf, 0.0},    {0.5, -inf, inf},
      {0.0, -inf, inf},          {inf, 0.0, 1.0},          {-inf, -0.0, 1.0},  {0.0, 0.0, 1.0},
      {-3.0, 1.0, -3.0},         {0.0, -1.0, inf},         {-0.0, -1.0, -inf}, {4.0, -1.0, 0.25},
      {-3.0, 2.0, 9.0},          {16.0, 0.5, 4.0},         {-0.0, 0.5, -0.0},  {-8.0, 1.0 / 3.0, qnan},
      {-2.0, 3.0, -8.0},         {-inf, 0.5, qnan},        {2.0, 10.0, 1024.0}, {-4.0, -0.5, qnan},
      {-2.0, -2.0, 0.25},
  };
  for (const auto& c : cases) {
    const double got = power_safe(c.a, c.b);
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(got)) << c.a << " ^ " << c.b;
    } else {
      EXPECT_BITS_EQ(c.expected, got) << " for " << c.a << " ^ " << c.b;
    }
  }
}

TEST(PowerSafe, GeneralCaseIsPlatformPow) {
  for (double a : {0.3, 1.7, 12.5, 1e10}) {
    // No exponent here is 0, 1, -1, 2 or 0.5 and the bases are positive, so each pair reaches the
    // final pow call.
    for (double b : {-2.5, -0.5, 0.25, 3.0, 4.0, 7.3}) {
      EXPECT_BITS_EQ(std::pow(a, b), power_safe(a, b));
    }
  }
}

TEST(RoundHalfAway, Table) {
  // 0.49999999999999994 + 0.5 rounds to 1.0, so a bare floor(x + 0.5) would give 1. Likewise
  // 4503599627370497 + 0.5 would round to the even neighbour ending in 498.
  const struct {
    double x, expected;
  } cases[] = {
      {2.5, 3.0},   {-2.5, -3.0}, {0.5, 1.0},     {-0.5, -1.0}, {0.49999999999999994, 0.0},
      {-0.3, -0.0}, {0.3, 0.0},   {-0.0, -0.0},   {1e300, 1e300}, {-1e300, -1e300},
      {1.4999999999999998, 1.0},  {-1.5, -2.0},   {2.4, 2.0},   {-2.6, -3.0},
      {4503599627370495.5, 4503599627370496.0},  {4503599627370497.0, 4503599627370497.0},
      {inf, inf},   {-inf, -inf},
  };
  for (const auto& c : cases) EXPECT_BITS_EQ(c.expected, round_half_away(c.x)) << " for " << c.x;
  EXPECT_TRUE(std::isnan(round_half_away(qnan)));
}

TEST(HypotSafe, Table) {
  // Equal magnitudes skip the division, which would be NaN for 0 / 0 and inf / inf.
  const Case2 cases[] = {
      {3.0, 4.0, 5.0},       {4.0, -3.0, 5.0},   {2.0, -2.0, 2.0 * 1.4142135623730951},
      {0.0, 0.0, 0.0},       {-0.0, 0.0, 0.0},   {inf, inf, inf},
      {inf, 3.0, inf},       {-2.0, -inf, inf},  {1e300, 1e300, 1e300 * 1.4142135623730951},
      {qnan, 1.0, qnan},     {1.0, qnan, qnan},  {qnan, qnan, qnan},
  };
  for (const auto& c : cases) {
    const double got = hypot_safe(c.a, c.b);
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(got)) << c.a << ", " << c.b;
    } else {
      EXPECT_BITS_EQ(c.expected, got) << " for " << c.a << ", " << c.b;
    }
  }
}

TEST(HypotSafe, NoOverflowAndMatchesDirectFormula) {
  // Direct formula in the order written: larger magnitude times the root.
  for (double a : {1e-300, 0.1, 3.0, 7e150, 1e200, 1e308}) {
    for (double b : {2e-300, 0.7, 11.0, 1e200, 8e307}) {
      const double p = std::fabs(a), q = std::fabs(b);
      const double big = p > q ? p : q, small = p > q ? q : p;
      // Only the pair 1e200, 1e200 is equal and uses the constant; squaring it directly would
      // overflow.
      const double expected = big == small ? p * 1.4142135623730951 : big * std::sqrt((small / big) * (small / big) + 1.0);
      EXPECT_BITS_EQ(expected, hypot_safe(a, b));
      EXPECT_TRUE(std::isfinite(hypot_safe(a, b)));
    }
  }
}

}  // namespace
}  // namespace rig::numeric
