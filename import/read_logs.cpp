/*
 * Joins several log files into one table. read_logs opens each path and hands its bytes to
 * append_log, which maps the columns, has the source read the mapped ones, converts their units
 * and adds them below the rows already there; finish_log then checks and inverts the joined
 * channels once. TimeColumns passes from file to file, so the order of the paths decides which
 * file sets the kind of time. Between files a channel is either empty, when no file so far gave
 * it, or as long as the rows, with NaN where a file lacked it. Failures return false with the
 * cause in `error`.
 */
#include "import/read_logs.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <span>

#include "array/bulk_memory.h"
#include "import/log_source.h"

namespace rig::import {

namespace {

std::string list_of(const std::vector<std::string>& names) {
  std::string s;
  for (std::size_t i = 0; i < names.size(); ++i) s += (i == 0 ? "" : ", ") + names[i];
  return s;
}

// join_time asks for this only once the column is known to hold stamps, so plain numbers do not
// end up in the default.
std::string_view plural_text(TimeKind kind) {
  switch (kind) {
    case TimeKind::time_of_day: return "times of day";
    case TimeKind::local: return "dates and times";
    default: return "dates and times with UTC offsets";
  }
}

// The time column's samples `values` of `file` (column `mapped`) joined to
// the time columns before: numbers as they are, timestamps made seconds on
// the log's clock. `described` says what the timestamps became, for the
// column map. False with `error` set when the column holds another kind than
// the files' before it, or timestamps with a unit other than seconds.
bool join_time(const std::string& file, const LogSource& source, const MappedColumn& mapped, ColumnData& data,
               Samples& values, TimeColumns& time, std::string& described, std::string& error) {
  const std::string where = file + ":";
  const std::string column = column_text(source.columns(), mapped.column);
  if (data.time_kind == TimeKind::missing) {
    // A reader that does not say: the first sample, if any, is a number.
    const auto first = std::ranges::find_if(values, [](double v) { return !std::isnan(v); });
    // With nothing but missing times the column has no kind: `time` stays as it was, and a later
    // file can still settle it.
    if (first == values.end()) return true;
    data.time_kind = TimeKind::number;
    // `values` and data.lines run in parallel, so the sample's index gives the line an error has
    // to name.
    data.time_line = data.lines[static_cast<std::size_t>(first - values.begin())];
    char text[32];
    data.time_text.assign(text, std::to_chars(text, text + sizeof text, *first).ptr);
  }
  // Compared before time.kind is set below, so the first file with a kind is accepted and each
  // later one is held to it.
  if (time.kind != TimeKind::missing && data.time_kind != time.kind) {
    error = where + std::to_string(data.time_line) + ": " + column + ": " +
            kind_clash(data.time_text, data.time_kind, "the time column of " + time.first_file, time.kind);
    return false;
  }
  if (time.kind == TimeKind::missing) {
    time.kind = data.time_kind;
    time.first_file = file;
  }
  // Plain numbers are done here; append_log applies their unit with the other channels.
  if (data.stamps.empty()) return true;
  // append_log still runs convert_in_place on this column after the stamps have become seconds, so
  // another unit would scale them again: with ms, 60 s would turn into 0.06.
  if (!mapped.unit.identity()) {
    error = where + std::to_string(data.time_line) + ": " + column + ": timestamps ('" + data.time_text +
            "'), but the column's unit is " + mapped.unit.text + ", not s";
    return false;
  }
  // The text names this file's first stamp and where it stands. The clock keeps the first file's
  // as its reference, so later files are measured from that one.
  time.clock.to_seconds(data.stamps, values,
                        data.time_text + " (" + file + ":" + std::to_string(data.time_line) + ")");
  described = std::string(plural_text(data.time_kind)) + " -> s since " + time.clock.reference();
  return true;
}

}  // namespace

bool append_log(const std::string& file, LogBytes text, const ReadOptions& options, ImportedLog& log,
                TimeColumns& time, std::vector<std::string>& map_lines, std::string& own_columns,
                std::vector<std::string>& messages,
                std::string& error) {
  const std::unique_ptr<LogSource> source = open_log(file, std::move(text), error);
  if (!source) return false;
  own_columns = describe_columns(*source);
  // Added before the columns are mapped, so that a refused mapping still tells the user which
  // lines were skipped.
  messages.insert(messages.end(), source->head_notes().begin(), source->head_notes().end());
  ColumnMap map;
  if (!map_columns(*source, options.channels, options.counts_per_turn, map, error)) return false;
  // Filled as soon as the map is known: if reading the samples fails below, read_logs can still
  // show how the columns were taken.
  map_lines = describe_map(*source, map);

  // `wanted`, `roles` and later data.values share one index: slot k holds the samples of roles[k].
  // Both lists are filled in the order of the roles, whatever the order in the file.
  std::vector<std::size_t> wanted;
  std::vector<Role> roles;
  for (std::size_t r = 0; r < role_count; ++r) {
    if (map[r]) {
      wanted.push_back(map[r]->column);
      roles.push_back(static_cast<Role>(r));
    }
  }
  const auto time_at = std::ranges::find(roles, Role::time) - roles.begin();
  const std::optional<std::size_t> time_slot =
      time_at < std::ssize(roles) ? std::optional<std::size_t>(static_cast<std::size_t>(time_at)) : std::nullopt;
  ColumnData data;
  if (!source->read(wanted, time_slot, data, messages, error)) return false;
  if (time_slot) {
    std::string described;
    if (!join_time(file, *source, *map[static_cast<std::size_t>(Role::time)], data, data.values[*time_slot], time,
                   described, error)) {
      return false;
    }
    // Only now is the clock's reference known, so the map is described again with it in the time
    // column's line.
    if (!described.empty()) map_lines = describe_map(*source, map, described);
  }

  // Taken before anything is appended: it is this file's first row and the number of rows a newly
  // found channel has to be padded with. Up to here `log` is untouched, so a file refused above
  // leaves no rows behind.
  const std::size_t before = log.rows();
  const std::size_t n = data.lines.size();
  const auto file_index = static_cast<std::int32_t>(log.files.size());
  log.files.push_back(file);
  log.file_first_row.push_back(before);
  log.source.resize(before + n);
  const std::span<SourceLine> added = std::span(log.source).subspan(before);
  const auto count = static_cast<std::ptrdiff_t>(n);
#pragma omp parallel for schedule(static) if (count >= large_log_rows)
  for (std::ptrdiff_t i = 0; i < count; ++i) {
    added[static_cast<std::size_t>(i)] = {file_index, data.lines[static_cast<std::size_t>(i)]};
  }

  const double missing = std::numeric_limits<double>::quiet_NaN();
  // Goes through all roles, not just the mapped ones, since a channel from an earlier file must
  // grow by n rows even when this file lacks it.
  for (std::size_t r = 0; r < role_count; ++r) {
    const Role role = static_cast<Role>(r);
    Samples& channel = log[role];
    const auto k = std::ranges::find(roles, role) - roles.begin();
    if (static_cast<std::size_t>(k) == roles.size()) {
      if (!channel.empty()) {
        messages.push_back(std::string(role_name(role)) + ": not in " + file + ": its samples there are missing");
        channel.resize(before + n, missing);
      }
      continue;
    }
    // The channel appears for the first time after other rows. With 2 rows before, it starts as
    // two NaN and this file's samples follow from row 2 on.
    if (channel.empty() && before > 0) {
      messages.push_back(std::string(role_name(role)) + ": not in the files before " + file +
                         ": its samples there are missing");
      channel.assign(before, missing);
    }
    Samples& values = data.values[static_cast<std::size_t>(k)];
    // Converted before joining, because each file may give the same channel in another unit.
    convert_in_place(values, map[r]->unit);
    // The first samples of a channel are taken over whole instead of copied.
    if (channel.empty()) {
      channel = std::move(values);
    } else {
      channel.insert(channel.end(), values.begin(), values.end());
    }
    // Swapping with an empty vector gives up the storage at once, where clear() would keep the
    // capacity; the columns are thus not all held twice until the end.
    Samples().swap(values);
  }
  // Never set back to false here: one file whose rate is a set point marks the whole joined log.
  if (map[static_cast<std::size_t>(Role::rate)] &&
      (options.rate_is_setpoint || map[static_cast<std::size_t>(Role::rate)]->set_point)) {
    log.rate_is_setpoint = true;
  }
  return true;
}

bool finish_log(const ReadOptions& options, ImportedLog& log, std::vector<std::string>& messages, std::string& error) {
  // Displacement comes first, so logs that lack both are refused for the displacement.
  for (Role role : {Role::displacement, Role::force}) {
    if (!log.has(role)) {
      error = list_of(log.files) + ": no " + std::string(role_name(role)) + " column; name it with --channel " +
              std::string(role_name(role)) + "=COLUMN[:UNIT]";
      return false;
    }
  }
  if (options.rate_is_setpoint && !log.has(Role::rate)) {
    error = "--rate-setpoint: " + list_of(log.files) + ": no rate column";
    return false;
  }
  // A role listed twice is inverted once; a second pass would undo the first.
  std::vector<Role> done;
  for (Role role : options.invert) {
    if (std::ranges::find(done, role) != done.end()) continue;
    done.push_back(role);
    if (!log.has(role)) {
      error = "--invert " + std::string(role_name(role)) + ": " + list_of(log.files) + ": no " +
              std::string(role_name(role)) + " column";
      return false;
    }
    const std::span<double> values = log[role];
    const auto count = static_cast<std::ptrdiff_t>(values.size());
#pragma omp parallel for schedule(static) if (count >= large_log_rows)
    for (std::ptrdiff_t i = 0; i < count; ++i) {
      const auto k = static_cast<std::size_t>(i);
      // Each pass touches its own element only, so the threads need no order. A missing sample
      // stays NaN.
      values[k] = -values[k];
    }
    messages.push_back(std::string(role_name(role)) + ": sign inverted (--invert " + std::string(role_name(role)) +
                       ")");
  }
  return true;
}

bool read_logs(std::span<const std::string> paths, const ReadOptions& options, ImportedLog& log,
               std::vector<std::string>& messages, std::string& error) {
  // `log` starts afresh, but `messages` is only added to: a caller that reuses it keeps the
  // earlier ones.
  log = ImportedLog{};
  // Consecutive files with the same column map are described together.
  std::vector<std::string> group_files;
  std::vector<std::string> group_lines;
  // Writes the waiting group as one heading and its map lines, then empties it. With no group
  // waiting it does nothing, so an extra call is harmless.
  const auto flush = [&] {
    if (group_files.empty()) return;
    messages.push_back("columns of " + list_of(group_files) + ":");
    messages.insert(messages.end(), group_lines.begin(), group_lines.end());
    group_files.clear();
    group_lines.clear();
  };
  // Held back until the maps are written, so that notes do not land between the maps.
  std::vector<std::string> notes;
  // Each file's own columns, said only when a channel every log must give
  // is in none: consecutive files with the same columns together.
  std::vector<std::vector<std::string>> column_files;
  std::vector<std::string> column_lists;
  TimeColumns time;
  for (const std::string& path : paths) {
    LogBytes bytes;
    if (!LogBytes::open(path, bytes, error)) return false;
    std::vector<std::string> lines;
    std::string columns;
    const bool read = append_log(path, std::move(bytes), options, log, time, lines, columns, notes, error);
    // Compared with the last group only: files a, b, a with two layouts give three groups, in the
    // order read.
    if (read && !column_lists.empty() && column_lists.back() == columns) {
      column_files.back().push_back(path);
    } else if (read) {
      column_files.push_back({path});
      column_lists.push_back(std::move(columns));
    }
    // A different map closes the group before this file opens its own. A file refused before it
    // was mapped has no lines, so it closes the group and joins none.
    if (lines != group_lines) flush();
    if (!lines.empty()) {
      group_files.push_back(path);
      group_lines = std::move(lines);
    }
    if (!read) {
      // The maps so far, the failing file's too, help to see why.
      flush();
      messages.insert(messages.end(), notes.begin(), notes.end());
      return false;
    }
  }
  flush();
  messages.insert(messages.end(), notes.begin(), notes.end());
  // The storage the readers gave up (a file's line numbers, its columns
  // once appended) goes back to the system rather than wait in the bulk
  // cache for vectors of its size that the rest of the run does not make.
  array::bulk_release_cached();
  // Said before finish_log refuses the log, so the user sees which names --channel can take.
  if (!log.has(Role::displacement) || !log.has(Role::force)) {
    for (std::size_t g = 0; g < column_lists.size(); ++g) {
      messages.push_back(list_of(column_files[g]) + "'s columns: " + column_lists[g]);
    }
  }
  return finish_log(options, log, messages, error);
}

}  // namespace rig::import
