#include "import/units.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <numbers>

#include "import/log_source.h"

namespace rig::import {

namespace {

enum class Quantity : std::uint8_t { time, length, force, angle, rate, temperature };

// One unit of the table. `names` holds its spellings, compared without
// regard to case; the first is the one the messages show. Factors are
// written as the exact definitions (25.4 mm per inch, 1 lbf =
// 4.4482216152605 N), and an inverse factor divides rather than multiplies
// by a rounded reciprocal.
struct TableEntry {
  Quantity quantity;
  std::array<std::string_view, 5> names;
  double before = 0.0;
  double multiply = 1.0;
  double divide = 1.0;
  double after = 0.0;
};

constexpr double pi = std::numbers::pi;

constexpr std::array<TableEntry, 24> table{{
    {Quantity::time, {"s", "sec", "second", "seconds"}},
    {Quantity::time, {"ms", "msec"}, 0.0, 1.0, 1000.0},
    {Quantity::time, {"us", "\xC2\xB5s", "usec"}, 0.0, 1.0, 1e6},
    {Quantity::time, {"min"}, 0.0, 60.0},
    {Quantity::length, {"mm"}},
    {Quantity::length, {"cm"}, 0.0, 10.0},
    {Quantity::length, {"m"}, 0.0, 1000.0},
    {Quantity::length, {"in", "inch", "inches", "\""}, 0.0, 25.4},
    {Quantity::force, {"N"}},
    {Quantity::force, {"kN"}, 0.0, 1000.0},
    {Quantity::force, {"lbf"}, 0.0, 4.4482216152605},
    {Quantity::force, {"kip", "kips"}, 0.0, 4448.2216152605},
    {Quantity::angle, {"deg", "\xC2\xB0", "\xB0", "degree", "degrees"}},
    {Quantity::angle, {"rad", "radian", "radians"}, 0.0, 180.0, pi},
    {Quantity::angle, {"rev", "turn", "turns", "revolutions"}, 0.0, 360.0},
    {Quantity::rate, {"rev/s", "rps", "r/s", "revolutions/s"}},
    {Quantity::rate, {"rpm", "rev/min", "1/min", "r/min"}, 0.0, 1.0, 60.0},
    {Quantity::rate, {"Hz"}},
    {Quantity::rate, {"rad/s"}, 0.0, 1.0, 2.0 * pi},
    {Quantity::temperature, {"C", "\xC2\xB0" "C", "\xB0" "C", "degC", "celsius"}},
    {Quantity::temperature, {"F", "\xC2\xB0" "F", "\xB0" "F", "degF", "fahrenheit"}, -32.0, 5.0, 9.0},
    {Quantity::temperature, {"K", "kelvin"}, 0.0, 1.0, 1.0, -273.15},
    // Encoder counts: 360 degrees per turn, divided by the counts per turn
    // when the unit is read.
    {Quantity::angle, {"counts", "count", "cts"}, 0.0, 360.0},
    {Quantity::force, {"daN"}, 0.0, 10.0},
}};

constexpr std::string_view counts_name = "counts";

// The quantity of a role; the setting takes rate units.
Quantity quantity_of(Role role) {
  switch (role) {
    case Role::time: return Quantity::time;
    case Role::setting:
    case Role::rate: return Quantity::rate;
    case Role::angle: return Quantity::angle;
    case Role::displacement:
    case Role::stroke: return Quantity::length;
    case Role::force: return Quantity::force;
    case Role::temperature: return Quantity::temperature;
  }
  return Quantity::time;
}

std::string_view base_name(Role role) {
  switch (quantity_of(role)) {
    case Quantity::time: return "s";
    case Quantity::length: return "mm";
    case Quantity::force: return "N";
    case Quantity::angle: return "deg";
    case Quantity::rate: return role == Role::setting ? std::string_view{} : "rev/s";
    case Quantity::temperature: return "C";
  }
  return {};
}

bool same_letters(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

bool read_number(std::string_view text, double& value) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  const auto res = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && res.ec == std::errc() && res.ptr == text.data() + text.size() && std::isfinite(value);
}

// "V*GAIN+OFFSET", "V*GAIN-OFFSET" or "V*GAIN": false when `text` is no voltage.
bool parse_voltage(std::string_view text, Unit& unit, std::string& error) {
  if (text.empty() || (text.front() != 'V' && text.front() != 'v')) return false;
  if (text.size() == 1) {
    error = "a voltage needs its gain: V*GAIN+OFFSET (e.g. V*12.5+0.3)";
    return true;
  }
  if (text[1] != '*') return false;
  std::string_view rest = text.substr(2);
  // The offset starts at the first sign that follows a digit or a point, so
  // "V*-2.5e-3+1" reads the gain -2.5e-3.
  std::size_t split = rest.size();
  for (std::size_t i = 1; i < rest.size(); ++i) {
    const char prev = rest[i - 1];
    if ((rest[i] == '+' || rest[i] == '-') && prev != 'e' && prev != 'E') {
      split = i;
      break;
    }
  }
  double gain = 0.0;
  double offset = 0.0;
  if (!read_number(rest.substr(0, split), gain) ||
      (split < rest.size() && !read_number(rest.substr(split), offset))) {
    error = "cannot read the voltage unit '" + std::string(text) + "': write V*GAIN+OFFSET (e.g. V*12.5+0.3)";
    return true;
  }
  unit.multiply = gain;
  unit.after = offset;
  return true;
}

}  // namespace

double Unit::convert(double v) const {
  if (before != 0.0) v = v + before;
  if (multiply != 1.0) v = v * multiply;
  if (divide != 1.0) v = v / divide;
  if (after != 0.0) v = v + after;
  return v;
}

Unit base_unit(Role role) {
  Unit u;
  u.base = base_name(role);
  return u;
}

std::string known_units(Role role) {
  const Quantity q = quantity_of(role);
  std::string list;
  for (const TableEntry& e : table) {
    if (e.quantity != q) continue;
    if (!list.empty()) list += ", ";
    list += e.names[0];
  }
  return list + ", V*GAIN+OFFSET";
}

bool parse_unit(Role role, std::string_view text, std::optional<double> counts_per_turn, Unit& unit,
                std::string& error) {
  unit = base_unit(role);
  unit.text = text;
  error.clear();
  if (text.empty()) return true;
  // The setting is a plain number unless a rate unit says what it measures.
  if (role == Role::setting && (text == "-" || text == "1")) return true;
  // A voltage gives the analysers' unit (for the setting, the setting) directly.
  if (parse_voltage(text, unit, error)) return error.empty();
  const Quantity q = quantity_of(role);
  const auto entry = std::ranges::find_if(table, [&](const TableEntry& e) {
    return e.quantity == q &&
           std::ranges::any_of(e.names, [&](std::string_view n) { return !n.empty() && same_letters(n, text); });
  });
  if (entry == table.end()) {
    error = "unknown unit '" + std::string(text) + "' for " + std::string(role_name(role)) +
            "; known: " + known_units(role);
    return false;
  }
  unit.before = entry->before;
  unit.multiply = entry->multiply;
  unit.divide = entry->divide;
  unit.after = entry->after;
  if (entry->names[0] == counts_name) {
    if (!counts_per_turn) {
      error = std::string(role_name(role)) + " in encoder counts needs --counts-per-turn N";
      return false;
    }
    unit.divide = *counts_per_turn;
  }
  // The setting is 1500 x the rate in revolutions per second.
  if (role == Role::setting) unit.multiply = unit.multiply * 1500.0;
  return true;
}

void convert_in_place(std::span<double> values, const Unit& unit) {
  if (unit.identity()) return;
  const auto count = static_cast<std::ptrdiff_t>(values.size());
#pragma omp parallel for schedule(static) if (count >= large_log_rows)
  for (std::ptrdiff_t i = 0; i < count; ++i) {
    values[static_cast<std::size_t>(i)] = unit.convert(values[static_cast<std::size_t>(i)]);
  }
}

}  // namespace rig::import
