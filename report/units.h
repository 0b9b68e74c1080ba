// How the page names units and shows numbers: the units the user gave with
// --units (e.g. mm,N,s,C), or the letters L, F and T for the stroke's length
// unit, the force channel's unit and the rate's time unit; and every number
// at the precision its quantity needs on a page (the summary keeps the
// programs' four decimals).
#pragma once

#include <string>
#include <string_view>

namespace rig::report {

// What a number on the page is, for its unit and its precision.
enum class Dimension {
  none,              // a ratio, an exponent: no unit
  setting,           // the setting as a slider speed: a velocity shown whole
  length,            // the stroke's unit
  velocity,          // length per time unit
  force,             // the force channel's unit
  force_per_length,  // a spring rate
  work,              // force x length / 1000
  temperature,       // the summarised channel's unit
  percent,
};

struct Units {
  std::string length = "L";
  std::string force = "F";
  std::string time = "T";
  std::string temperature;  // none without --units
  bool given = false;       // from --units

  // The unit of a dimension ("mm/s", "L/T", "J"); empty when it has none.
  std::string of(Dimension d) const;
  // "Force [N]", or just the name when the dimension has no unit.
  std::string label(std::string_view name, Dimension d) const;
};

// Units from "LENGTH,FORCE,TIME[,TEMPERATURE]", e.g. "mm,N,s,C"; false (and
// `units` unchanged) for anything else. Each unit is one to eight printable
// characters other than a comma.
bool parse_units(std::string_view text, Units& units);

// A number as the page shows it: the precision of its dimension, "-0"
// shown as "0"; empty for a value that is not finite (the cell then says
// "missing" through missing_cell_class).
std::string page_number(double v, Dimension d);

}  // namespace rig::report
