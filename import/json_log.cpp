/*
 * Parses a JSON document and presents whichever log shape it holds as a list of columns. Opening
 * walks the tree once and gathers candidate channels, tables and units, then settles on the named
 * channels or, failing those, on a single table. It fills `columns_` and `sources_` in step, so
 * one index serves both, and the sources point into `root_`, which must stay in place and
 * unchanged as long as the log is used. Reading then looks at the kind of the first wanted source
 * and takes the path for records, rows or separate arrays; timestamps from records and arrays meet
 * in one routine that holds them to a single kind.
 */
#include "import/json_log.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>

namespace rig::import {

namespace {

// "force units", "force unit", "force_units", "force_unit": the channel the
// key gives the unit of, or empty.
std::string unit_key_channel(std::string_view key) {
  // The suffix is matched in lower case but the channel is cut from the key as written:
  // "Force_Unit" gives "Force". A key that is nothing but a suffix gives empty.
  const std::string k = lower_case(key);
  for (std::string_view suffix : {" units", " unit", "_units", "_unit"}) {
    if (k.size() > suffix.size() && k.ends_with(suffix)) return std::string(key.substr(0, k.size() - suffix.size()));
  }
  return {};
}

// The order is a priority when a table's names are looked up: "columns" is tried before "names",
// wherever each stands in the object.
constexpr std::array<std::string_view, 6> name_keys{"columns", "names", "channels", "fields", "header", "labels"};
constexpr std::array<std::string_view, 3> value_keys{"values", "data", "samples"};

// The texts of an array of strings ("" where an element is not one).
std::vector<std::string> texts(const JsonValue& v) {
  // Elements that are no strings still take a place, so that entry c keeps belonging to column c.
  // Anything but an array gives an empty list, which callers read as "not given".
  std::vector<std::string> out;
  if (v.kind == JsonValue::Kind::array) {
    for (const JsonValue& e : v.items) out.push_back(e.kind == JsonValue::Kind::string ? e.text : std::string());
  } else if (v.kind == JsonValue::Kind::numbers) {
    out.assign(v.numbers.size(), std::string());  // ["", "", ...] reads as missing samples
  }
  return out;
}

// An array of strings (and missing samples) of which at least one is a
// timestamp: a time channel of timestamps, whatever else it holds (which
// its reading refuses).
bool holds_time_stamps(const JsonValue& v) {
  // The scan goes on after the first timestamp, because a later object, array or other unexpected
  // element still disqualifies the whole array; only the parsing of further texts is skipped.
  if (v.kind != JsonValue::Kind::array) return false;
  bool stamp = false;
  for (const JsonValue& e : v.items) {
    if (e.kind != JsonValue::Kind::string && e.kind != JsonValue::Kind::null && e.kind != JsonValue::Kind::number) {
      return false;
    }
    TimeStamp t{};
    stamp = stamp || (e.kind == JsonValue::Kind::string && parse_time_stamp(e.text, t));
  }
  return stamp;
}

// The values of a channel's array.
std::size_t length(const JsonValue& a) { return a.kind == JsonValue::Kind::array ? a.items.size() : a.numbers.size(); }

// A candidate channel. `array` points into the parsed tree and owns nothing.
struct Channel {
  std::string key;
  std::string unit;  // given with the channel itself
  const JsonValue* array = nullptr;
};

// A candidate table of rows or records; `parent` is null when the table is the document itself.
struct Table {
  std::string key;
  const JsonValue* rows = nullptr;
  const JsonValue* parent = nullptr;  // for the names and units beside it
};

// What the walk over the tree has found so far. An `error` refuses the log even when good channels
// were found as well; a `doubt` becomes the error only when there are neither channels nor tables.
struct Shapes {
  std::vector<Channel> channels;
  std::vector<Table> tables;
  std::map<std::string, std::string> units;  // channel key -> unit
  std::string error;                         // "LINE: cause" of the first malformed part, if any
  std::string doubt;                         // the same, of a part that may be no data: told when no data is found
};

// The first of `keys` that `object` has (case as written), or nullptr.
template <std::size_t N>
const JsonValue* member(const JsonValue& object, const std::array<std::string_view, N>& keys,
                        std::string_view* found = nullptr) {
  // Priority follows `keys`, not the order in the object, and the search ends at the first key
  // present whatever its value is: with "values" a text and "data" an array, the text is returned.
  // `found` is left untouched when there is no match.
  for (std::string_view k : keys) {
    if (const JsonValue* m = object.find(k); m != nullptr) {
      if (found != nullptr) *found = k;
      return m;
    }
  }
  return nullptr;
}

constexpr std::array<std::string_view, 3> channel_name_keys{"name", "label", "channel"};
constexpr std::array<std::string_view, 2> unit_keys{"unit", "units"};

// An array whose elements are all objects: a list of channel objects
// ({"name": "force", "unit": "kN", "values": [...]}) when the first is
// named; otherwise objects meant as rows, of which one (or an element that is
// no object) is not one, since an array of rows reads as records. `key` names
// the array in messages ("" for the document). A fault in such an array
// refuses the log when the array holds channels (one of its objects has an
// array of samples) or when the log holds nothing else: a list of objects
// beside the channels, a logger's notes of its sensors say, is no channel.
void collect_objects(const JsonValue& array, const std::string& key, Shapes& shapes) {
  // The emptiness test must come first, since front() needs an element.
  if (array.items.empty() || array.items.front().kind != JsonValue::Kind::object) return;
  const std::string where = key.empty() ? std::string("the document") : "\"" + key + "\"";
  // Only the first doubt is kept, so the message names the earliest cause met in the walk.
  const auto doubt = [&](std::string cause) {
    if (shapes.doubt.empty()) shapes.doubt = std::move(cause);
  };
  // The first element alone decides how the whole array is read: with a name that is a string it
  // is a list of channels, otherwise it is meant as rows.
  const JsonValue* first_name = member(array.items.front(), channel_name_keys);
  if (first_name == nullptr || first_name->kind != JsonValue::Kind::string) {
    // Nothing is collected on this path; the loop only looks for the element that keeps the array
    // from being rows, to have a cause to report.
    for (const JsonValue& e : array.items) {
      if (e.kind != JsonValue::Kind::object) {
        return doubt(std::to_string(e.line) + ": " + where + " holds rows as objects, and here a value that is none");
      }
      for (const auto& [k, m] : e.members) {
        if (m.kind == JsonValue::Kind::object || m.kind == JsonValue::Kind::array ||
            m.kind == JsonValue::Kind::numbers || m.kind == JsonValue::Kind::rows ||
            m.kind == JsonValue::Kind::records) {
          return doubt(std::to_string(e.line) + ": an object of " + where + " is no row of samples: \"" + k +
                       "\" holds " + (m.kind == JsonValue::Kind::object ? "an object" : "an array"));
        }
      }
    }
    return;
  }
  std::vector<Channel> channels;
  std::string fault;
  // Whether any object has an array of samples decides how grave a fault is, so the loop runs to
  // the end even after one. In [{"name": "a"}, {"name": "b", "values": [1]}] the first element
  // sets the fault and the second turns it into an error; without those values it would stay a
  // doubt.
  bool holds_samples = false;
  for (const JsonValue& e : array.items) {
    const JsonValue* name = e.kind == JsonValue::Kind::object ? member(e, channel_name_keys) : nullptr;
    std::string_view values_key;
    const JsonValue* values = e.kind == JsonValue::Kind::object ? member(e, value_keys, &values_key) : nullptr;
    const bool samples =
        values != nullptr && (values->kind == JsonValue::Kind::numbers || values->kind == JsonValue::Kind::array);
    holds_samples = holds_samples || samples;
    // After a fault no further channels are gathered, as the list is then discarded whole.
    if (!fault.empty()) continue;
    if (name == nullptr || name->kind != JsonValue::Kind::string) {
      fault = std::to_string(e.line) + ": " + where +
              " holds channels as objects, and here one without a \"name\" (\"label\", \"channel\")";
    } else if (!samples) {
      fault = std::to_string(values == nullptr ? e.line : values->line) + ": channel \"" + name->text + "\": " +
              (values == nullptr ? std::string("no \"values\" (\"data\", \"samples\")")
                                 : "\"" + std::string(values_key) + "\" is no array of samples");
    } else if (values->kind == JsonValue::Kind::numbers || holds_time_stamps(*values)) {  // else a channel of text
      const JsonValue* unit = member(e, unit_keys);
      channels.push_back(
          {name->text, unit != nullptr && unit->kind == JsonValue::Kind::string ? unit->text : std::string(), values});
    }
  }
  // All or nothing: the channels reach `shapes` only when every element passed, so a faulty list
  // never contributes half of its channels.
  if (fault.empty()) {
    shapes.channels.insert(shapes.channels.end(), channels.begin(), channels.end());
  } else if (holds_samples) {
    if (shapes.error.empty()) shapes.error = std::move(fault);
  } else {
    doubt(std::move(fault));
  }
}

// Sorts each member of an object into channels, tables and units. Objects are entered from depth 0
// only, so channels are found at the top and one level down. Both levels fill the same `units`
// map, in which a later entry for the same key replaces an earlier one.
void collect(const JsonValue& object, int depth, Shapes& shapes) {
  for (const auto& [key, v] : object.members) {
    const std::string k = lower_case(key);
    // Without this, a units array of empty strings, which has the kind `numbers`, would become a
    // channel called "units".
    if (k == "units" && v.kind != JsonValue::Kind::object) continue;  // a units array belongs to a table
    if (v.kind == JsonValue::Kind::numbers) {
      // ["", ...] naming a table's columns reads as missing samples: no channel.
      if (std::ranges::find(name_keys, k) == name_keys.end()) shapes.channels.push_back({key, {}, &v});
    } else if (holds_time_stamps(v)) {
      // Has to be tested before the plain array case below, which would hand the timestamps to
      // collect_objects() and lose them, as their first element is no object.
      shapes.channels.push_back({key, {}, &v});
    } else if (v.kind == JsonValue::Kind::rows || v.kind == JsonValue::Kind::records) {
      // The enclosing object goes along because the column names and units are looked up among the
      // table's siblings later, in open().
      shapes.tables.push_back({key, &v, &object});
    } else if (v.kind == JsonValue::Kind::array) {
      collect_objects(v, key, shapes);
    } else if (v.kind == JsonValue::Kind::string) {
      if (const std::string channel = unit_key_channel(key); !channel.empty()) shapes.units[channel] = v.text;
    } else if (v.kind == JsonValue::Kind::object && k == "units") {
      for (const auto& [k, u] : v.members) {
        if (u.kind == JsonValue::Kind::string) shapes.units[k] = u.text;
      }
    } else if (v.kind == JsonValue::Kind::object && depth == 0) {
      // The unit text is what marks an object as one channel. {"force": {"unit": "kip", "values":
      // [1, 2]}} becomes channel "force" in kip, while {"data": {"time": [...], "force": [...]}}
      // has no unit and is entered as a group of channels.
      const JsonValue* values = nullptr;
      for (std::string_view vk : value_keys) {
        if (const JsonValue* f = v.find(vk); f != nullptr && f->kind == JsonValue::Kind::numbers) values = f;
      }
      const JsonValue* unit = v.find("unit") != nullptr ? v.find("unit") : v.find("units");
      if (values != nullptr && unit != nullptr && unit->kind == JsonValue::Kind::string) {
        shapes.channels.push_back({key, unit->text, values});
      } else {
        collect(v, depth + 1, shapes);
      }
    }
  }
}

// Tries the key as written, then the name split from it, then the name without regard to case:
// units of {"Force": "kip"} serve a channel "force" through the last step. Empty means that no
// unit was given.
std::string find_unit(const std::map<std::string, std::string>& units, const std::string& key, const std::string& name) {
  for (const std::string& k : {key, name}) {
    if (const auto it = units.find(k); it != units.end()) return it->second;
  }
  for (const auto& [k, u] : units) {
    if (lower_case(k) == lower_case(name)) return u;
  }
  return {};
}

}  // namespace

// Returns null with one line in `error` when the document is malformed, holds no usable shape, or
// holds more than one table. A document that is a bare array of numbers fits none of the shapes
// and ends in the "no channels" message.
std::unique_ptr<JsonLog> JsonLog::open(std::string file, const LogBytes& bytes, std::string& error) {
  // The constructor is private, which std::make_unique cannot reach.
  std::unique_ptr<JsonLog> log(new JsonLog());
  log->file_ = std::move(file);
  std::string cause;
  // Parsed straight into the log's own `root_`, since the candidates and later `sources_` keep
  // pointers into this tree.
  if (!parse_json(bytes.view(), log->root_, cause)) {
    error = log->file_ + ":" + cause;
    return nullptr;
  }
  const JsonValue& root = log->root_;
  Shapes shapes;
  if (root.kind == JsonValue::Kind::rows || root.kind == JsonValue::Kind::records) {
    shapes.tables.push_back({{}, &root, nullptr});
  } else if (root.kind == JsonValue::Kind::array) {
    collect_objects(root, {}, shapes);
  } else if (root.kind == JsonValue::Kind::object) {
    collect(root, 0, shapes);
  }
  if (shapes.error.empty() && shapes.channels.empty() && shapes.tables.empty()) shapes.error = shapes.doubt;
  if (!shapes.error.empty()) {
    error = log->file_ + ":" + shapes.error;
    return nullptr;
  }
  // One named channel is enough for all tables to be ignored. A unit in the label goes before one
  // given with the channel, and that before one from the collected units.
  if (!shapes.channels.empty()) {
    log->named_ = true;
    for (const Channel& c : shapes.channels) {
      ColumnInfo col;
      col.label = c.key;
      split_label(c.key, col.name, col.unit);
      if (col.unit.empty()) col.unit = c.unit;
      if (col.unit.empty()) col.unit = find_unit(shapes.units, c.key, col.name);
      log->columns_.push_back(std::move(col));
      log->sources_.push_back({c.array, 0});
    }
    return log;
  }
  // Beside one table of arrays, arrays of objects (a logger's list of
  // events, say) are no table of the recording.
  if (std::ranges::count(shapes.tables, JsonValue::Kind::rows, [](const Table& t) { return t.rows->kind; }) == 1) {
    std::erase_if(shapes.tables, [](const Table& t) { return t.rows->kind != JsonValue::Kind::rows; });
  }
  // Two tables of arrays, or two of objects with no table of arrays, are refused rather than one
  // being picked.
  if (shapes.tables.size() > 1) {
    error = log->file_ + ":" + std::to_string(shapes.tables[1].rows->line) + ": a second table of rows (\"" +
            shapes.tables[0].key + "\" and \"" + shapes.tables[1].key + "\"); the log must hold one";
    return nullptr;
  }
  if (shapes.tables.empty()) {
    error = log->file_ + ": no channels ({\"force\": [...], ...}) and no rows ([[t, f, x], ...] or [{\"t\": t, ...}, ...]) of numbers";
    return nullptr;
  }
  const Table& t = shapes.tables.front();
  if (t.rows->kind == JsonValue::Kind::records) {
    // Rows as objects: a column for every key, in the order the keys first appear.
    if (t.rows->keys.empty()) {
      error = log->file_ + ":" + std::to_string(t.rows->line) + ": the rows hold no samples";
      return nullptr;
    }
    // All columns share the same array here; `column` is the index into its `keys`, which
    // read_records() maps back to the wanted channels.
    log->named_ = true;
    for (std::size_t c = 0; c < t.rows->keys.size(); ++c) {
      ColumnInfo col;
      col.label = t.rows->keys[c];
      split_label(col.label, col.name, col.unit);
      if (col.unit.empty()) col.unit = find_unit(shapes.units, col.label, col.name);
      log->columns_.push_back(std::move(col));
      log->sources_.push_back({t.rows, c});
    }
    return log;
  }
  std::vector<std::string> names;
  std::vector<std::string> units;
  if (t.parent != nullptr) {
    // The outer loop runs over the accepted keys, so their priority holds, and the first that
    // yields any texts wins. A "header" that is a plain string yields none, and the search goes on
    // to "labels".
    for (std::string_view nk : name_keys) {
      for (const auto& [k, v] : t.parent->members) {
        if (lower_case(k) == nk && names.empty()) names = texts(v);
      }
    }
    for (const auto& [k, v] : t.parent->members) {
      if (lower_case(k) == "units") units = texts(v);
    }
  }
  const JsonValue& rows = *t.rows;
  // Names, when given, fix the width; otherwise the first row does. With three names and rows of
  // four numbers, every row counts as damaged and read_columns() refuses the log.
  const std::size_t width = names.empty() ? rows.row_begin[1] - rows.row_begin[0] : names.size();
  log->named_ = !names.empty();
  for (std::size_t c = 0; c < width; ++c) {
    ColumnInfo col;
    if (!names.empty()) {
      col.label = names[c];
      split_label(names[c], col.name, col.unit);
      if (col.unit.empty()) col.unit = find_unit(shapes.units, names[c], col.name);
    }
    // Units by position come last, after the label and the units found by name, and are the only
    // ones a column without a name can get. The array may be shorter than the table.
    if (col.unit.empty() && c < units.size()) col.unit = strip_brackets(units[c]);
    log->columns_.push_back(std::move(col));
    log->sources_.push_back({&rows, c});
  }
  return log;
}

// The first sample present sets the kind of time, and each later one must be of that kind. This
// needs `out.time_kind` to be `missing` on entry. When `time` is false, a column passes only if
// all its samples are missing.
bool JsonLog::read_stamps(std::size_t column, std::size_t n, const std::function<StampSample(std::size_t)>& sample,
                          bool time, ColumnData& out, Samples& values, std::string& error) const {
  const std::string channel = "channel \"" + columns_[column].label + "\": ";
  // Both are filled beforehand, so a missing sample can simply be skipped below. The values stay
  // NaN throughout; what is read goes into the stamps.
  values.assign(n, std::numeric_limits<double>::quiet_NaN());
  out.stamps.assign(n, TimeStamp{0, 0, TimeKind::missing});
  for (std::size_t i = 0; i < n; ++i) {
    const StampSample e = sample(i);
    if (e.text == nullptr && !e.is_number) continue;
    const std::string at = file_ + ":" + std::to_string(e.line) + ": " + channel;
    TimeStamp t{0, 0, TimeKind::number};
    std::string text;
    if (e.is_number) {
      // The shortest form of a double needs at most 24 characters, so the buffer holds any value
      // and the error code need not be looked at. The text serves the messages; the number itself
      // is not stored.
      char buf[32];
      text.assign(buf, std::to_chars(buf, buf + sizeof buf, e.number).ptr);
    } else {
      text = *e.text;
    }
    if (!time) {
      error = at + "'" + text + "' is not a number (timestamps are read in the time channel only)";
      return false;
    }
    if (!e.is_number && !parse_time_stamp(text, t)) {
      error = at + "'" + text + "' is not a number, nor a timestamp (" + std::string(time_stamp_forms) + ")";
      return false;
    }
    // Line and text of the first sample are kept so that a clash can name both sides.
    if (out.time_kind == TimeKind::missing) {
      out.time_kind = t.kind;
      out.time_line = e.line;
      out.time_text = text;
    } else if (t.kind != out.time_kind) {
      error = at + kind_clash(text, t.kind, "line " + std::to_string(out.time_line), out.time_kind);
      return false;
    }
    out.stamps[i] = t;
  }
  return true;
}

// Reads in two passes: all numbers first, in parallel, then the texts. A text in a wanted channel
// other than time is refused; one in the time channel makes the whole channel be read again as
// timestamps.
bool JsonLog::read_records(const JsonValue& records, std::span<const std::size_t> wanted,
                           std::optional<std::size_t> time, ColumnData& out, std::string& error) const {
  constexpr std::size_t none = std::numeric_limits<std::size_t>::max();
  // slot[key]: where in `wanted` the key's column is, or none.
  std::vector<std::size_t> slot(records.keys.size(), none);
  // With keys time, force, temperature and wanted columns {2, 0}, `slot` becomes {1, none, 0}:
  // temperature goes to output 0, time to output 1, and force is passed over.
  for (std::size_t k = 0; k < wanted.size(); ++k) slot[sources_[wanted[k]].column] = k;
  const std::size_t n = records.row_count();
  const double missing = std::numeric_limits<double>::quiet_NaN();
  // Each row on its own, on the thread team for a large log: a key the row
  // lacks is a missing sample.
  const auto count = static_cast<std::ptrdiff_t>(n);
  // Sized before the loop, so that each thread writes only to its own rows and nothing is
  // reallocated meanwhile.
  make_columns(out, wanted.size(), n);
#pragma omp parallel for schedule(static) if (count >= large_log_rows)
  for (std::ptrdiff_t r = 0; r < count; ++r) {
    const auto row = static_cast<std::size_t>(r);
    // Every wanted sample starts as NaN, and the keys the row does have then overwrite it.
    for (std::size_t k = 0; k < wanted.size(); ++k) out.values[k][row] = missing;
    for (std::size_t i = records.row_begin[row]; i < records.row_begin[row + 1]; ++i) {
      if (const std::size_t k = slot[records.key_at(i, row)]; k != none) out.values[k][row] = records.numbers[i];
    }
    out.lines[row] = records.lines[row];
  }
  const auto row_of = [&](std::size_t at) {
    // The last row that begins at or before `at`. With row_begin {0, 3, 3, 5}, position 3 gives 3
    // - 1 = row 2, stepping over the empty row 1.
    return static_cast<std::size_t>(std::ranges::upper_bound(records.row_begin, at) - records.row_begin.begin()) - 1;
  };
  bool stamps = false;
  for (const JsonValue::Text& t : records.texts) {
    const std::size_t row = row_of(t.at);
    const std::size_t k = slot[records.key_at(t.at, row)];
    if (k == none) continue;
    // `time` is a position in `wanted`, as `k` is. An empty optional equals no number, so without
    // a time channel every wanted text is refused. After a timestamp the loop goes on, as another
    // channel may still hold a text.
    if (k == time) {
      stamps = true;
      continue;
    }
    error = file_ + ":" + std::to_string(records.lines[row]) + ": channel \"" + columns_[wanted[k]].label +
            "\": '" + t.text + "' is not a number";
    return false;
  }
  if (!stamps) return true;
  // The time channel holds text: timestamps, read row by row.
  const std::size_t key = sources_[wanted[*time]].column;
  const auto sample = [&](std::size_t row) {
    StampSample s;
    s.line = records.lines[row];
    for (std::size_t i = records.row_begin[row]; i < records.row_begin[row + 1]; ++i) {
      if (records.key_at(i, row) != key) continue;
      // A text stands where the number is NaN, so the texts are searched only then; the binary
      // search needs them ascending by `at`. A NaN without a text leaves the sample missing.
      if (!std::isnan(records.numbers[i])) {
        s.is_number = true;
        s.number = records.numbers[i];
      } else if (const auto t = std::ranges::lower_bound(records.texts, i, {}, &JsonValue::Text::at);
                 t != records.texts.end() && t->at == i) {
        s.text = &t->text;
      }
    }
    return s;
  };
  // Replaces the time values of the first pass with NaN; the other channels keep theirs.
  return read_stamps(wanted[*time], n, sample, true, out, out.values[*time], error);
}

// Gives one output per entry of `wanted`, in that order; `time` is a position in `wanted`, not a
// column number.
bool JsonLog::read_columns(std::span<const std::size_t> wanted, std::optional<std::size_t> time, ColumnData& out,
                   std::vector<std::string>& notes, std::string& error) const {
  out.values.assign(wanted.size(), {});
  out.lines.clear();
  if (wanted.empty()) return true;
  // One look at the first source is enough: the columns of a table all share one array, and a
  // table is never mixed with separate channels.
  const JsonValue* first = sources_[wanted.front()].array;
  if (first->kind == JsonValue::Kind::records) return read_records(*first, wanted, time, out, error);
  if (first->kind == JsonValue::Kind::rows) {
    const JsonValue& rows = *first;
    const std::size_t width = columns_.size();
    std::size_t damaged = 0;
    std::int64_t first_damaged = 0;
    const double missing = std::numeric_limits<double>::quiet_NaN();
    const std::size_t n = rows.row_count();
    // Guards the indexing below. With width 3 and row_begin {0, 3, 5}, row 1 has two numbers, and
    // its third would be read from beyond the row.
    const auto whole = [&](std::size_t r) { return rows.row_begin[r + 1] - rows.row_begin[r] == width; };
    for (std::size_t r = 0; r < n; ++r) {
      // The count goes up only for damaged rows, and the first of them leaves its line. Done in a
      // pass of its own, so the parallel loop shares no counter.
      if (!whole(r) && damaged++ == 0) first_damaged = rows.lines[r];
    }
    // Each sample on its own, on the thread team for a large log.
    const auto count = static_cast<std::ptrdiff_t>(n);
    make_columns(out, wanted.size(), n);
#pragma omp parallel for schedule(static) if (count >= large_log_rows)
    for (std::ptrdiff_t i = 0; i < count; ++i) {
      const auto r = static_cast<std::size_t>(i);
      const std::size_t begin = rows.row_begin[r];
      for (std::size_t k = 0; k < wanted.size(); ++k) {
        // `wanted[k]` serves directly as the offset in the row, because open() gave column c of
        // such a table the source column c.
        out.values[k][r] = whole(r) ? rows.numbers[begin + wanted[k]] : missing;
      }
      out.lines[r] = rows.lines[r];
    }
    if (damaged == rows.row_count()) {
      error = file_ + ":" + std::to_string(first_damaged) + ": no row has the " + std::to_string(width) +
              " numbers of the columns";
      return false;
    }
    // Some damaged rows are only worth a note; the log is refused just when no row fits.
    if (damaged > 0) {
      notes.push_back(file_ + ": " + std::to_string(damaged) + (damaged == 1 ? " row" : " rows") + " without the " +
                      std::to_string(width) + " numbers of the columns, first at line " +
                      std::to_string(first_damaged) + ": their samples are taken as missing");
    }
    return true;
  }
  for (std::size_t k = 0; k < wanted.size(); ++k) {
    const JsonValue& a = *sources_[wanted[k]].array;
    // Lengths must agree before anything is joined, as row i is made of value i of each channel.
    if (length(a) != length(*first)) {
      error = file_ + ":" + std::to_string(a.line) + ": channel \"" + columns_[wanted[k]].label + "\" has " +
              std::to_string(length(a)) + " values, \"" + columns_[wanted.front()].label + "\" has " +
              std::to_string(length(*first));
      return false;
    }
    if (a.kind == JsonValue::Kind::array) {
      const auto sample = [&](std::size_t i) {
        const JsonValue& e = a.items[i];
        StampSample s;
        s.line = e.line;
        // A text that json_missing_text() accepts leaves both `text` and `is_number` unset, so
        // read_stamps() skips it instead of refusing it.
        if (e.kind == JsonValue::Kind::string && !json_missing_text(e.text)) s.text = &e.text;
        s.is_number = e.kind == JsonValue::Kind::number && !std::isnan(e.number);
        s.number = e.number;
        return s;
      };
      if (!read_stamps(wanted[k], a.items.size(), sample, time == k, out, out.values[k], error)) return false;
    } else {
      out.values[k].assign(a.numbers.begin(), a.numbers.end());
    }
  }
  // The row lines come from the first wanted channel, so a later message about a row points into
  // that array even if the fault lies in another.
  if (first->kind == JsonValue::Kind::array) {
    out.lines.resize(first->items.size());
    for (std::size_t i = 0; i < first->items.size(); ++i) out.lines[i] = first->items[i].line;
  } else {
    out.lines.assign(first->lines.begin(), first->lines.end());
  }
  // The lengths are equal by now, so an empty first channel means that all are empty.
  if (out.lines.empty()) {
    error = file_ + ":" + std::to_string(first->line) + ": channel \"" + columns_[wanted.front()].label +
            "\" has no values";
    return false;
  }
  return true;
}

}  // namespace rig::import
