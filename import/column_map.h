// Which column of a log holds which channel, and in which unit: named by
// the user (on the command line or in a map file), or guessed from the
// log's column names when the guess is unambiguous.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "import/imported_log.h"
#include "import/log_source.h"
#include "import/units.h"

namespace rig::import {

// ROLE=COLUMN[:UNIT]: COLUMN is a column name or a 1-based column number
// (for a JSON log with named channels, the channel's key).
struct ChannelChoice {
  Role role = Role::time;
  std::string column;
  std::string unit;    // empty: the unit the log gives, else the analysers' own
  std::string origin;  // where it was written, for messages: "--channel force=3:kN", "rig.map:4"
};

bool parse_channel_choice(std::string_view text, ChannelChoice& choice, std::string& error);

// A map file: one ROLE=COLUMN[:UNIT] per line; blank lines and lines that
// start with '#' are skipped. `name` is the file's name for messages.
bool parse_map_file(std::string_view name, std::string_view text, std::vector<ChannelChoice>& choices,
                    std::string& error);

struct MappedColumn {
  std::size_t column = 0;  // 0-based
  Unit unit;
  bool guessed = false;    // from the column's name, not from a choice
  bool set_point = false;  // the name says the rate is a set point ("speed setpoint")
};

using ColumnMap = std::array<std::optional<MappedColumn>, role_count>;

// Maps the columns of `log`: each choice's role to its column (later choices of a
// role replace earlier ones), then every role left over to the one column
// whose name says it is that role. An angle without a unit is in counts when
// the counts per turn are given. False with one line in `error` when a choice's
// column is not in the log, a guess is ambiguous or a unit is unknown.
bool map_columns(const LogSource& log, std::span<const ChannelChoice> choices, std::optional<double> counts_per_turn,
                 ColumnMap& map, std::string& error);

// One line per role, for the user to see what was taken:
//   "  force         column 6 "Force [kip]", kip -> N (guessed from its name)".
// `time_stamps`, when not empty, says what the time column's timestamps
// became, in place of its unit ("dates and times -> s since ...").
std::vector<std::string> describe_map(const LogSource& log, const ColumnMap& map, std::string_view time_stamps = {});

// The log's own columns, for a user who must name one:
//   "1 "Zeit [s]", 2 "Weg [mm]", 3 "Kraft [kN]"", or "1, 2, 3 (no names)".
std::string describe_columns(const LogSource& log);

}  // namespace rig::import
