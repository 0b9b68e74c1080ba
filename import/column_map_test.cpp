// The column map: choices from the command line and map files, columns by
// name or number, guesses from the names, and the units each column gets.
#include <gtest/gtest.h>

#include "import/column_map.h"

namespace rig::import {
namespace {

// The text is read from memory under the name log.csv, which is why the messages expected below
// begin with "log.csv:". The check is an EXPECT because an ASSERT can only stand in a function
// that returns void.
std::unique_ptr<LogSource> log_of(const std::string& text) {
  std::string error;
  auto log = open_log("log.csv", LogBytes(text), error);
  EXPECT_TRUE(log) << error;
  return log;
}

// The origin is written here as the command line would show it, since refusals quote it back:
// "force=5" must end up as "--channel force=5" in the message.
ChannelChoice choice(const std::string& text) {
  ChannelChoice s;
  std::string error;
  EXPECT_TRUE(parse_channel_choice(text, s, error)) << error;
  s.origin = "--channel " + text;
  return s;
}

TEST(ColumnMap, ChannelChoices) {
  ChannelChoice s;
  std::string error;
  // Only the colon ends the column, so the space and brackets stay in the name, and its [kN] is
  // not taken for the unit asked for.
  ASSERT_TRUE(parse_channel_choice("force=Force [kN]:lbf", s, error));
  EXPECT_EQ(s.role, Role::force);
  EXPECT_EQ(s.column, "Force [kN]");
  EXPECT_EQ(s.unit, "lbf");
  // The spaces around '=' are dropped. As s is reused, the empty unit also shows that "lbf" from
  // the parse before does not linger.
  ASSERT_TRUE(parse_channel_choice("angle = 4", s, error));
  EXPECT_EQ(s.column, "4");
  EXPECT_EQ(s.unit, "");
  // A gain and offset stay as written text at this stage; units are only judged in map_columns,
  // which knows the role and the log.
  ASSERT_TRUE(parse_channel_choice("displacement=3:V*2.5+1", s, error));
  EXPECT_EQ(s.unit, "V*2.5+1");
  EXPECT_FALSE(parse_channel_choice("speed=3", s, error));
  EXPECT_EQ(error, "unknown channel 'speed'; the channels: time, setting, rate, angle, displacement, force, "
                   "temperature, stroke");
  EXPECT_FALSE(parse_channel_choice("force", s, error));
  EXPECT_EQ(error, "'force' names no column: write force=COLUMN[:UNIT]");
  // A unit does not make up for an empty column.
  EXPECT_FALSE(parse_channel_choice("force=:kN", s, error));
}

TEST(ColumnMap, MapFiles) {
  std::vector<ChannelChoice> choices;
  std::string error;
  // The text opens with a byte order mark, which must be gone before the '#' is looked for, and
  // mixes CRLF with LF line ends and an indented line.
  ASSERT_TRUE(parse_map_file("rig.map", "\xEF\xBB\xBF# hydraulic rig 2\r\n\r\nforce=2:kip\r\n  displacement = Disp\n",
                             choices, error))
      << error;
  ASSERT_EQ(choices.size(), 2u);
  EXPECT_EQ(choices[0].origin, "rig.map:3");
  EXPECT_EQ(choices[1].column, "Disp");
  EXPECT_EQ(choices[1].origin, "rig.map:4");
  EXPECT_FALSE(parse_map_file("rig.map", "force=2\nload=3\n", choices, error));
  EXPECT_EQ(error, "rig.map:2: unknown channel 'load'; the channels: time, setting, rate, angle, displacement, "
                   "force, temperature, stroke");
}

TEST(ColumnMap, GuessesFromNamesAndTakesWhatIsGiven) {
  // The temperature has no unit in its name, so the choice below supplies it, and "status"
  // resembles no role and goes unused.
  const auto log = log_of("Time [ms],Load (kN),LVDT [in],Speed Setpoint [rpm],Oil Temperature,status\n0,1,2,3,4,5\n");
  const ChannelChoice choices[] = {choice("temperature=5:F")};
  ColumnMap map;
  std::string error;
  ASSERT_TRUE(map_columns(*log, choices, std::nullopt, map, error)) << error;
  // The map is indexed by the role's number, and an empty entry means that the log lacks the role.
  const auto at = [&](Role r) { return map[static_cast<std::size_t>(r)]; };
  ASSERT_TRUE(at(Role::time));
  EXPECT_EQ(at(Role::time)->column, 0u);
  EXPECT_TRUE(at(Role::time)->guessed);
  // 1500 ms / 1000 = 1.5 s.
  EXPECT_EQ(at(Role::time)->unit.convert(1500.0), 1.5);
  EXPECT_EQ(at(Role::force)->column, 1u);
  EXPECT_EQ(at(Role::force)->unit.convert(2.0), 2000.0);
  EXPECT_EQ(at(Role::displacement)->column, 2u);
  EXPECT_EQ(at(Role::rate)->column, 3u);
  // With no measured rate in the log a set point is still taken, but marked as one.
  EXPECT_TRUE(at(Role::rate)->set_point);
  EXPECT_EQ(at(Role::temperature)->column, 4u);
  EXPECT_FALSE(at(Role::temperature)->guessed);
  // Fahrenheit needs an offset as well as a factor: (212 - 32) x 5 / 9 = 100 C.
  EXPECT_EQ(at(Role::temperature)->unit.convert(212.0), 100.0);
  EXPECT_FALSE(at(Role::angle));
  EXPECT_FALSE(at(Role::setting));
  // The lines follow the order of the roles, not of the columns, and a role without a column keeps
  // its line.
  EXPECT_EQ(describe_map(*log, map), (std::vector<std::string>{
                                         "  time          column 1 \"Time [ms]\", ms -> s (guessed from its name)",
                                         "  setting       not in the log",
                                         "  rate          column 4 \"Speed Setpoint [rpm]\", rpm -> rev/s, a set "
                                         "point (guessed from its name)",
                                         "  angle         not in the log",
                                         "  displacement  column 3 \"LVDT [in]\", in -> mm (guessed from its name)",
                                         "  force         column 2 \"Load (kN)\", kN -> N (guessed from its name)",
                                         "  temperature   column 5 \"Oil Temperature\", F -> C (as given)",
                                         "  stroke        not in the log",
                                     }));
}

TEST(ColumnMap, AGuessMustBeUnambiguousAndFitTheUnit) {
  ColumnMap map;
  std::string error;
  // Two forces: the user must choose.
  auto log = log_of("time,force A,force,Force\n0,1,2,3\n");
  // Names that differ only in case are equal candidates, while "force A" is not one: the message
  // names columns 3 and 4 only.
  EXPECT_FALSE(map_columns(*log, {}, std::nullopt, map, error));
  EXPECT_EQ(error, "log.csv: column 3 \"force\" and column 4 \"Force\" could both be the force; choose with "
                   "--channel force=COLUMN");
  const ChannelChoice pick[] = {choice("force=3")};
  // A chosen role is not guessed at all, so the same log now passes.
  EXPECT_TRUE(map_columns(*log, pick, std::nullopt, map, error)) << error;
  // A speed in mm/s is the slider's, not the crank's: no rate.
  log = log_of("t,speed [mm/s],rpm,x,f\n0,1,2,3,4\n");
  // Both "speed" and "rpm" could name the rate; the unit mm/s rules the first out, which leaves a
  // single candidate and no ambiguity.
  ASSERT_TRUE(map_columns(*log, {}, std::nullopt, map, error)) << error;
  ASSERT_TRUE(map[static_cast<std::size_t>(Role::rate)]);
  EXPECT_EQ(map[static_cast<std::size_t>(Role::rate)]->column, 2u);
  EXPECT_EQ(map[static_cast<std::size_t>(Role::rate)]->unit.convert(60.0), 1.0);  // "rpm" by its name
  // A measured rate wins over a set point of it.
  log = log_of("rate setpoint,rate [Hz]\n0,1\n");
  ASSERT_TRUE(map_columns(*log, {}, std::nullopt, map, error)) << error;
  // The set point stands first in the log, so it is not the column order that decides.
  EXPECT_EQ(map[static_cast<std::size_t>(Role::rate)]->column, 1u);
  EXPECT_FALSE(map[static_cast<std::size_t>(Role::rate)]->set_point);
}

TEST(ColumnMap, ColumnsByNumberAndCountsPerTurn) {
  // A first row of plain numbers is data, not names, so these columns can only be chosen by
  // number.
  const auto log = log_of("0,1,2,3\n1,2,3,4\n");
  const ChannelChoice choices[] = {choice("force=2:kN"), choice("angle=4"), choice("force=1")};
  ColumnMap map;
  std::string error;
  ASSERT_TRUE(map_columns(*log, choices, 1000.0, map, error)) << error;
  // The later choice of a role wins; an angle without a unit is in counts.
  EXPECT_EQ(map[static_cast<std::size_t>(Role::force)]->column, 0u);
  // 250 counts of 1000 per turn are a quarter turn: 250 / 1000 x 360 = 90 degrees.
  EXPECT_EQ(map[static_cast<std::size_t>(Role::angle)]->unit.convert(250.0), 90.0);
  // Index 3 is the angle's line, after time, setting and rate; a column without a name is shown by
  // its number alone.
  EXPECT_EQ(describe_map(*log, map)[3], "  angle         column 4, counts -> deg (as given)");
}

TEST(ColumnMap, ChoicesThatFitNoColumnAreRefused) {
  const auto named = log_of("Time [s],Force [N],force2\n0,1,2\n");
  const auto bare = log_of("0,1,2\n");
  const struct {
    // A plain pointer: the logs above own the data and must outlive the table.
    const LogSource* log;
    const char* choice;
    const char* error;
  } cases[] = {
      {named.get(), "force=5", "log.csv: no column 5 (the log has 3), asked for by --channel force=5"},
      {named.get(), "force=0", "log.csv: no column 0 (the log has 3), asked for by --channel force=0"},
      {named.get(), "force=Load",
       "log.csv: no column called \"Load\" (--channel force=Load); the columns: \"Time [s]\", \"Force [N]\", "
       "\"force2\""},
      {bare.get(), "force=Force",
       "log.csv: the log has no column names; give the force column by its number (--channel force=Force)"},
      {named.get(), "force=2:kg",
       "log.csv: column 2 \"Force [N]\": unknown unit 'kg' for force; known: N, kN, lbf, kip, daN, V*GAIN+OFFSET "
       "(--channel force=2:kg)"},
      {named.get(), "angle=3:counts", "log.csv: column 3 \"force2\": angle in encoder counts needs --counts-per-turn N "
                                      "(--channel angle=3:counts)"},
  };
  // Each case starts with a fresh map and error, so no message can carry over from the one before.
  for (const auto& c : cases) {
    const ChannelChoice choices[] = {choice(c.choice)};
    ColumnMap map;
    std::string error;
    // No counts per turn are passed, which is what makes the explicit "counts" unit of the last
    // case fail.
    EXPECT_FALSE(map_columns(*c.log, choices, std::nullopt, map, error)) << c.choice;
    EXPECT_EQ(error, c.error);
  }
  // Names match without their unit and in any case.
  const ChannelChoice by_name[] = {choice("force=FORCE"), choice("time=Time [s]")};
  ColumnMap map;
  std::string error;
  ASSERT_TRUE(map_columns(*named, by_name, std::nullopt, map, error)) << error;
  // "FORCE" finds "Force [N]" and not "force2", so the whole name must match once the unit is set
  // aside.
  EXPECT_EQ(map[static_cast<std::size_t>(Role::force)]->column, 1u);
}

}  // namespace
}  // namespace rig::import
