/*
 * Decides which log column feeds which channel and in what unit. Choices are parsed from text of
 * the form channel=column:unit, singly or from a map file; map_columns() then places these first,
 * guesses the remaining channels from column names and finally settles the units. Ambiguity is
 * refused with a message and not resolved by order. The describe functions turn the outcome into
 * text for the user, with columns counted from 1 while the code counts from 0.
 */
#include "import/column_map.h"

#include <algorithm>
#include <charconv>

namespace rig::import {

namespace {

// A column name as the guess compares it: lower case, '_', '-' and '.' as
// blanks, one blank between words.
std::string normalised(std::string_view name) {
  // "Crank__Angle." becomes "crank angle": separators turn into blanks, a blank at the start or
  // after another is skipped, and one at the end is removed.
  std::string out;
  for (char c : lower_case(name)) {
    if (c == '_' || c == '-' || c == '.' || c == '\t') c = ' ';
    if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
    out += c;
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// The names must be written in normalised form, lower case with single blanks, since they are
// compared with normalised() output; a name with an underscore would never match.
struct Synonyms {
  Role role;
  std::vector<std::string_view> names;
};

// The names loggers and spreadsheets commonly give each channel; none that
// often means something else ("speed" may be the slider's, "step" a sample
// counter, "f" a frequency).
const std::vector<Synonyms>& synonyms() {
  static const std::vector<Synonyms> table{
      {Role::time, {"time", "t", "timestamp", "time stamp", "elapsed", "elapsed time", "seconds"}},
      {Role::setting, {"setting", "speed setting"}},
      {Role::rate, {"rate", "crank rate", "crank speed", "rotation rate", "rotational speed", "frequency", "freq",
                    "rpm"}},
      {Role::angle, {"angle", "crank angle", "encoder", "encoder angle", "theta", "phi"}},
      {Role::displacement, {"displacement", "disp", "position", "pos", "travel", "x", "lvdt", "extension"}},
      {Role::force, {"force", "load", "load cell", "loadcell"}},
      {Role::temperature, {"temperature", "temp", "oil temperature", "damper temperature"}},
      {Role::stroke, {"stroke"}},
  };
  return table;
}

// Words that make a rate's name a set point: "speed setpoint", "target rpm".
constexpr std::array<std::string_view, 6> set_point_words{"setpoint", "set point", "target", "command", "demand",
                                                          "set"};
// Rate words that name a set point together with one of the above.
constexpr std::array<std::string_view, 6> set_point_rates{"rate", "speed", "frequency", "freq", "rpm", "motor speed"};

// The role a column's name says, if any, and whether it names a set point.
std::optional<Role> role_of_name(const std::string& name, bool& set_point) {
  // Written on every path, so callers need not clear it.
  set_point = false;
  const std::string n = normalised(name);
  // The whole name has to match, not a part of it: "force 2" says nothing, and the column must
  // then be chosen explicitly.
  for (const Synonyms& s : synonyms()) {
    if (std::ranges::find(s.names, n) != s.names.end()) return s.role;
  }
  // A rate word with a set-point word before or after it.
  for (std::string_view word : set_point_words) {
    for (std::string_view rate : set_point_rates) {
      // "Target_RPM" and "rpm target" both end up here. Plain "speed" is no synonym above, so it
      // counts only together with a set-point word.
      const std::string a = std::string(word) + " " + std::string(rate);
      const std::string b = std::string(rate) + " " + std::string(word);
      if (n == a || n == b) {
        set_point = true;
        return Role::rate;
      }
    }
  }
  return std::nullopt;
}

// The label comes from the log and may hold anything, so it passes through one_line() before
// entering a message.
std::string column_text(const LogSource& log, std::size_t c) {
  std::string s = "column " + std::to_string(c + 1);
  if (!log.columns()[c].label.empty()) s += " \"" + one_line(log.columns()[c].label) + "\"";
  return s;
}

// An empty string is not a number, although all_of alone would accept it.
bool all_digits(std::string_view s) {
  return !s.empty() && std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
}

// The column a choice names; false with `error` set when it names none or several.
bool find_column(const LogSource& log, const ChannelChoice& choice, std::size_t& column, std::string& error) {
  const auto& cols = log.columns();
  // Digits are taken as a number before any label is compared, so the choice "2" means the second
  // column even if another is labelled 2.
  if (all_digits(choice.column)) {
    std::size_t n = 0;
    // A number too large for size_t leaves n at 0, so it is refused below like any other column
    // that does not exist.
    std::from_chars(choice.column.data(), choice.column.data() + choice.column.size(), n);
    if (n < 1 || n > cols.size()) {
      error = log.file() + ": no column " + choice.column + " (the log has " + std::to_string(cols.size()) +
              "), asked for by " + choice.origin;
      return false;
    }
    column = n - 1;
    return true;
  }
  if (!log.named()) {
    error = log.file() + ": the log has no column names; give the " + std::string(role_name(choice.role)) +
            " column by its number (" + choice.origin + ")";
    return false;
  }
  // The label as written, else the name without its unit in any case.
  std::vector<std::size_t> hits;
  // The exact label goes first so that columns differing only in case can be told apart: with
  // "Force" and "force", the choice "force" finds one, whereas "FORCE" falls through to the second
  // pass, finds both and is refused.
  for (std::size_t c = 0; c < cols.size(); ++c) {
    if (cols[c].label == choice.column) hits.push_back(c);
  }
  if (hits.empty()) {
    for (std::size_t c = 0; c < cols.size(); ++c) {
      const std::string wanted = lower_case(choice.column);
      if (lower_case(cols[c].name) == wanted || lower_case(cols[c].label) == wanted) hits.push_back(c);
    }
  }
  if (hits.size() == 1) {
    column = hits.front();
    return true;
  }
  if (hits.empty()) {
    std::string names;
    for (const ColumnInfo& c : cols) names += (names.empty() ? "" : ", ") + ("\"" + one_line(c.label) + "\"");
    error = log.file() + ": no column called \"" + choice.column + "\" (" + choice.origin + "); the columns: " + names;
  } else {
    error = log.file() + ": " + std::to_string(hits.size()) + " columns are called \"" + choice.column +
            "\"; give the " + std::string(role_name(choice.role)) + " column by its number (" + choice.origin + ")";
  }
  return false;
}

}  // namespace

bool parse_channel_choice(std::string_view text, ChannelChoice& choice, std::string& error) {
  // Starts clean so that nothing of an earlier choice survives. The origin is left for the caller
  // to fill in.
  choice = ChannelChoice{};
  // Splits at the first equals sign, so a column name may contain further ones.
  const std::size_t eq = text.find('=');
  const std::string_view role = eq == std::string_view::npos ? text : text.substr(0, eq);
  const std::optional<Role> r = role_from_name(trim(role));
  if (!r) {
    error = "unknown channel '" + std::string(trim(role)) +
            "'; the channels: time, setting, rate, angle, displacement, force, temperature, stroke";
    return false;
  }
  if (eq == std::string_view::npos || trim(text.substr(eq + 1)).empty()) {
    error = "'" + std::string(text) + "' names no column: write " + std::string(role_name(*r)) + "=COLUMN[:UNIT]";
    return false;
  }
  std::string_view column = trim(text.substr(eq + 1));
  choice.role = *r;
  // Splits at the last colon: "force=Load cell:kN" gives "Load cell" and "kN". A name with a colon
  // of its own needs one more at the end, as in "force=F:a:", which gives "F:a" with no unit.
  if (const std::size_t colon = column.rfind(':'); colon != std::string_view::npos) {
    choice.unit = trim(column.substr(colon + 1));
    column = trim(column.substr(0, colon));
  }
  choice.column = column;
  // Catches "force=:kN", which passed the earlier test because text follows the equals sign, but
  // leaves no column once the unit is cut off.
  if (choice.column.empty()) {
    error = "'" + std::string(text) + "' names no column: write " + std::string(role_name(*r)) + "=COLUMN[:UNIT]";
    return false;
  }
  return true;
}

// Choices are appended to what the caller already has. On a bad line the ones read before it stay
// in the vector.
bool parse_map_file(std::string_view name, std::string_view text, std::vector<ChannelChoice>& choices,
                    std::string& error) {
  std::size_t pos = 0;
  // Blank and comment lines are counted too, so the number matches what an editor shows.
  for (std::int64_t number = 1; pos < text.size() || pos == 0; ++number) {
    // find() gives npos on a last line without a line feed; the minimum turns that into the end of
    // the text.
    const std::size_t end = std::min(text.find('\n', pos), text.size());
    std::string_view line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // A byte order mark is dropped from the first line, as it would otherwise become part of the
    // channel name or hide a leading '#'.
    if (number == 1 && line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
    pos = end + 1;
    line = trim(line);
    if (line.empty() || line.front() == '#') {
      if (end >= text.size()) break;
      continue;
    }
    ChannelChoice choice;
    std::string cause;
    if (!parse_channel_choice(line, choice, cause)) {
      error = std::string(name) + ":" + std::to_string(number) + ": " + cause;
      return false;
    }
    // The place in the map file travels with the choice, so that find_column() and map_columns()
    // can still name it in their errors.
    choice.origin = std::string(name) + ":" + std::to_string(number);
    choices.push_back(std::move(choice));
    if (end >= text.size()) break;
  }
  return true;
}

// Works in three passes whose order matters: explicit choices reserve their columns, guesses use
// what is left, and units are settled once every column is known. On false the map may be partly
// filled and should not be used.
bool map_columns(const LogSource& log, std::span<const ChannelChoice> choices, std::optional<double> counts_per_turn,
                 ColumnMap& map, std::string& error) {
  map = ColumnMap{};
  std::array<const ChannelChoice*, role_count> given{};
  // A later choice for the same role replaces an earlier one. The pointers refer into `choices`,
  // which only has to live for this call.
  for (const ChannelChoice& s : choices) given[static_cast<std::size_t>(s.role)] = &s;
  std::vector<bool> taken(log.columns().size(), false);
  for (std::size_t r = 0; r < role_count; ++r) {
    if (given[r] == nullptr) continue;
    MappedColumn m;
    if (!find_column(log, *given[r], m.column, error)) return false;
    // This only keeps guesses away from the column; two explicit choices may name the same one.
    taken[m.column] = true;
    map[r] = m;
  }
  // Guesses for the roles left, each from exactly one column not taken.
  if (log.named()) {
    std::array<std::vector<std::size_t>, role_count> candidates;
    std::vector<bool> set_point(log.columns().size(), false);
    for (std::size_t c = 0; c < log.columns().size(); ++c) {
      if (taken[c]) continue;
      bool sp = false;
      const std::optional<Role> r = role_of_name(log.columns()[c].name, sp);
      // A column whose unit is not one of the role's is something else ("speed [mm/s]").
      Unit unit;
      std::string cause;
      // A unit that does not fit is no error here: the column merely stops being a candidate, and
      // its cause is dropped.
      if (r && parse_unit(*r, log.columns()[c].unit, counts_per_turn, unit, cause)) {
        candidates[static_cast<std::size_t>(*r)].push_back(c);
        set_point[c] = sp;
      }
    }
    for (std::size_t r = 0; r < role_count; ++r) {
      // Roles already chosen are skipped before the count below, so several likely columns cause
      // no refusal once the user has picked one.
      if (map[r] || candidates[r].empty()) continue;
      // A measured rate beats a set point of it.
      std::vector<std::size_t> cs = candidates[r];
      // With "rpm" and "target rpm" only the first stays. The any_of guard keeps the list from
      // being emptied when there are nothing but set points; two of those remain ambiguous.
      if (static_cast<Role>(r) == Role::rate && std::ranges::any_of(cs, [&](std::size_t c) { return !set_point[c]; })) {
        std::erase_if(cs, [&](std::size_t c) { return set_point[c]; });
      }
      if (cs.size() > 1) {
        error = log.file() + ": " + column_text(log, cs[0]) + " and " + column_text(log, cs[1]) +
                " could both be the " + std::string(role_name(static_cast<Role>(r))) + "; choose with --channel " +
                std::string(role_name(static_cast<Role>(r))) + "=COLUMN";
        return false;
      }
      MappedColumn m;
      m.column = cs.front();
      m.guessed = true;
      m.set_point = set_point[cs.front()];
      map[r] = m;
    }
  }
  // Units: the --channel option's, else the log's, else what the name or the options imply.
  for (std::size_t r = 0; r < role_count; ++r) {
    if (!map[r]) continue;
    MappedColumn& m = *map[r];
    const Role role = static_cast<Role>(r);
    const ColumnInfo& col = log.columns()[m.column];
    // The first source that is not empty wins, so a unit given by the user overrides the one in
    // the log.
    std::string unit = given[r] != nullptr ? given[r]->unit : std::string();
    if (unit.empty()) unit = col.unit;
    // Reached for a name such as "motor rpm", which no synonym covers but which an explicit choice
    // can map.
    if (unit.empty() && role == Role::rate && normalised(col.name).ends_with("rpm")) unit = "rpm";
    // A known count per turn suggests encoder counts, but only where neither the choice nor the
    // log says otherwise.
    if (unit.empty() && role == Role::angle && counts_per_turn) unit = "counts";
    std::string cause;
    // Guessed columns are parsed a second time, since the unit may have been filled in just above.
    if (!parse_unit(role, unit, counts_per_turn, m.unit, cause)) {
      // The cause quotes the unit as the log writes it.
      error = log.file() + ": " + column_text(log, m.column) + ": " + one_line(cause);
      // The origin is added only when the rejected unit came from the choice; otherwise the log's
      // own unit is at fault and the column named is enough.
      if (given[r] != nullptr && !given[r]->unit.empty()) error += " (" + given[r]->origin + ")";
      return false;
    }
  }
  return true;
}

std::vector<std::string> describe_map(const LogSource& log, const ColumnMap& map, std::string_view time_stamps) {
  std::vector<std::string> lines;
  for (std::size_t r = 0; r < role_count; ++r) {
    std::string line = "  " + std::string(role_name(static_cast<Role>(r)));
    // Pads to a fixed width so that the columns line up; "displacement" with its two leading
    // blanks takes 14 of the 16.
    line.resize(16, ' ');
    if (!map[r]) {
      lines.push_back(line + "not in the log");
      continue;
    }
    const MappedColumn& m = *map[r];
    line += column_text(log, m.column) + ", ";
    const Unit& u = m.unit;
    // Timestamps replace the unit text, because the time then does not come from a number in that
    // unit.
    if (static_cast<Role>(r) == Role::time && !time_stamps.empty()) {
      line += time_stamps;
    } else if (static_cast<Role>(r) == Role::setting) {
      if (u.identity()) {
        line += "as it is";
      } else {
        // The first letter decides the wording: a unit starting with V leads to the setting
        // directly, any other is described as a crank rate, where 0.5 rev/s stands for a setting
        // of 750.
        line += u.text + (u.text.front() == 'V' || u.text.front() == 'v' ? " -> setting" : " -> 1500 x rev/s");
      }
    } else if (u.text.empty()) {
      line += "no unit: taken as " + std::string(u.base);
    } else if (u.identity()) {
      line += u.text;
    } else {
      line += u.text + " -> " + std::string(u.base);
    }
    // Only guessing sets this flag in map_columns(), so a column chosen explicitly is not marked
    // even if its name says set point.
    if (m.set_point) line += ", a set point";
    line += m.guessed ? " (guessed from its name)" : " (as given)";
    lines.push_back(std::move(line));
  }
  return lines;
}

// Gives, for example, 1 "t", 2 "F" for a log with names and 1, 2 (no names) for one without, using
// the numbers that a channel choice accepts.
std::string describe_columns(const LogSource& log) {
  std::string text;
  for (std::size_t c = 0; c < log.columns().size(); ++c) {
    text += (c == 0 ? "" : ", ") + std::to_string(c + 1);
    if (log.named()) text += " \"" + one_line(log.columns()[c].label) + "\"";
  }
  return log.named() ? text : text + " (no names)";
}

}  // namespace rig::import
