// The units table against the definitions of the units, written out here
// independently (25.4 mm per inch, 4.4482216152605 N per lbf, ...).
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "import/units.h"

namespace rig::import {
namespace {

// One row of the conversion table. The role matters as much as the unit: 90 rpm becomes 1.5 as a
// rate, while 30 rpm becomes 750 as a setting.
struct Case {
  Role role;
  const char* unit;
  double in;
  double out;
};

TEST(Units, ConvertToTheAnalysersUnits) {
  const double pi = std::numbers::pi;
  // For a setting, speeds go to rev/s and then times 1500: 30 rpm is 0.5 rev/s, hence 750. The V*
  // rows apply gain, then offset, and land directly in the role's own unit: 2 * 12.5 + 0.3 = 25.3.
  // The degree literal before C is split in two because C is a hex digit and would otherwise be
  // read as part of the escape.
  const Case cases[] = {
      {Role::displacement, "mm", 12.5, 12.5},
      {Role::displacement, "cm", 1.5, 15.0},
      {Role::displacement, "m", 0.1, 100.0},
      {Role::displacement, "in", 2.0, 50.8},
      {Role::displacement, "IN", 2.0, 50.8},
      {Role::stroke, "in", 4.0, 101.6},
      {Role::force, "N", -3.0, -3.0},
      {Role::force, "kN", 1.5, 1500.0},
      {Role::force, "lbf", 10.0, 44.482216152605},
      {Role::force, "kip", 0.5, 2224.11080763025},
      {Role::force, "kips", 2.0, 8896.443230521},
      {Role::force, "daN", 7.0, 70.0},
      {Role::angle, "deg", 370.0, 370.0},
      {Role::angle, "\xC2\xB0", 10.0, 10.0},
      {Role::angle, "rad", pi, 180.0},
      {Role::angle, "rev", 2.5, 900.0},
      {Role::rate, "rev/s", 2.0, 2.0},
      {Role::rate, "Hz", 2.0, 2.0},
      {Role::rate, "rpm", 90.0, 1.5},
      {Role::rate, "RPM", 90.0, 1.5},
      {Role::rate, "rad/s", 4.0 * pi, 2.0},
      {Role::setting, "", 750.0, 750.0},
      {Role::setting, "rev/s", 0.5, 750.0},
      {Role::setting, "rpm", 30.0, 750.0},
      {Role::setting, "Hz", 1.0, 1500.0},
      {Role::temperature, "C", 21.5, 21.5},
      {Role::temperature, "\xC2\xB0" "C", 21.5, 21.5},
      {Role::temperature, "F", 212.0, 100.0},
      {Role::temperature, "K", 300.0, 300.0 - 273.15},
      {Role::time, "s", 1.25, 1.25},
      {Role::time, "ms", 1250.0, 1.25},
      {Role::time, "us", 5.0, 5e-6},
      {Role::time, "min", 2.0, 120.0},
      {Role::force, "V*12.5+0.3", 2.0, 25.3},
      {Role::force, "V*12.5-0.3", 2.0, 24.7},
      {Role::displacement, "v*-2.5e-1", 4.0, -1.0},
      {Role::setting, "V*300", 2.5, 750.0},
  };
  for (const Case& c : cases) {
    Unit u;
    std::string error;
    ASSERT_TRUE(parse_unit(c.role, c.unit, std::nullopt, u, error)) << c.unit << ": " << error;
    // The tolerance is relative above 1 and absolute below it, so 8896.44 may be off by about 9e-9
    // and 5e-6 by 1e-12.
    EXPECT_NEAR(u.convert(c.in), c.out, 1e-12 * std::max(1.0, std::abs(c.out))) << role_name(c.role) << " " << c.unit;
  }
}

TEST(Units, ValuesInTheAnalysersUnitsKeepEveryBit) {
  for (Role role : {Role::time, Role::setting, Role::rate, Role::angle, Role::displacement, Role::force,
                    Role::temperature, Role::stroke}) {
    Unit u;
    std::string error;
    ASSERT_TRUE(parse_unit(role, "", std::nullopt, u, error));
    EXPECT_TRUE(u.identity());
    // Compared exactly, since 0.1 has no exact binary form and a needless scaling step could
    // change its last bits.
    EXPECT_EQ(u.convert(0.1), 0.1);
  }
  Unit u;
  std::string error;
  // Spelling out the role's own unit must also yield the identity.
  ASSERT_TRUE(parse_unit(Role::displacement, "mm", std::nullopt, u, error));
  EXPECT_TRUE(u.identity());
}

TEST(Units, EncoderCountsNeedTheCountsPerTurn) {
  Unit u;
  std::string error;
  ASSERT_TRUE(parse_unit(Role::angle, "counts", 4096.0, u, error)) << error;
  // 1024 of 4096 counts is a quarter turn. Three turns backwards give -1080, so angles keep their
  // sign and are not wrapped to one turn.
  EXPECT_DOUBLE_EQ(u.convert(1024.0), 90.0);
  EXPECT_DOUBLE_EQ(u.convert(-4096.0 * 3), -1080.0);
  // The same unit must fail once the count per turn is absent, and the message has to name the
  // option that supplies it.
  EXPECT_FALSE(parse_unit(Role::angle, "counts", std::nullopt, u, error));
  EXPECT_EQ(error, "angle in encoder counts needs --counts-per-turn N");
}

TEST(Units, UnknownUnitsAreRefusedWithTheKnownOnes) {
  Unit u;
  std::string error;
  EXPECT_FALSE(parse_unit(Role::force, "furlong", std::nullopt, u, error));
  // The whole message is compared, so changing the order of the known units, or adding one, means
  // updating this text.
  EXPECT_EQ(error, "unknown unit 'furlong' for force; known: N, kN, lbf, kip, daN, V*GAIN+OFFSET");
  // A unit of another quantity is no unit of this one.
  EXPECT_FALSE(parse_unit(Role::displacement, "N", std::nullopt, u, error));
  EXPECT_EQ(error, "unknown unit 'N' for displacement; known: mm, cm, m, in, V*GAIN+OFFSET");
  EXPECT_FALSE(parse_unit(Role::rate, "mm/s", std::nullopt, u, error));
  EXPECT_NE(error.find("rev/s, rpm, Hz, rad/s"), std::string::npos) << error;
  // In turn: no gain, an empty gain, a gain that is no number, a sign without an offset,
  // characters left after the offset, and a gain that is not finite.
  for (const char* bad : {"V", "V*", "V*x", "V*2+", "V*2+1x", "V*inf"}) {
    EXPECT_FALSE(parse_unit(Role::force, bad, std::nullopt, u, error)) << bad;
    EXPECT_NE(error.find("V*GAIN+OFFSET"), std::string::npos) << bad << ": " << error;
  }
}

}  // namespace
}  // namespace rig::import
