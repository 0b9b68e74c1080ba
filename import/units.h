// The units a log's channels may come in, and how each becomes the unit the
// analysers read: time in s, lengths in mm, force in N, angle in degrees,
// rate in revolutions per second, temperature in C. The setting has no unit
// of its own; given a rate unit it becomes 1500 x the rate in revolutions per
// second, the scale the rig's settings have.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "import/imported_log.h"

namespace rig::import {

// A value v of the unit becomes ((v + before) * multiply) / divide + after
// in the analysers' unit; each step is left out when it changes nothing, so
// a value already in that unit keeps every bit.
struct Unit {
  std::string text;       // as the log or the user wrote it; empty when none was given
  std::string_view base;  // the analysers' unit of the role ("mm"); empty for the setting
  double before = 0.0;
  double multiply = 1.0;
  double divide = 1.0;
  double after = 0.0;

  [[nodiscard]] bool identity() const { return before == 0.0 && multiply == 1.0 && divide == 1.0 && after == 0.0; }
  [[nodiscard]] double convert(double v) const;
};

// What a role's values are without a unit: the analysers' own unit.
[[nodiscard]] Unit base_unit(Role role);

// Reads a unit for `role`. Besides the table's names, a voltage with a gain
// and an offset, "V*GAIN+OFFSET" (or "V*GAIN-OFFSET", "V*GAIN"), gives
// GAIN x volts + OFFSET in the analysers' unit. Encoder counts need the
// counts per turn. Returns false with `error` saying why, listing the
// known units when the name is not one of them.
bool parse_unit(Role role, std::string_view text, std::optional<double> counts_per_turn, Unit& unit,
                std::string& error);

// The units `role` accepts, for messages and the help text: "mm, cm, m, in, V*GAIN+OFFSET".
[[nodiscard]] std::string known_units(Role role);

// Every value through unit.convert, each on its own (on the thread team for
// a large log): the same values for any thread count.
void convert_in_place(std::span<double> values, const Unit& unit);

}  // namespace rig::import
