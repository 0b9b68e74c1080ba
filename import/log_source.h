// One log file as its reader sees it: the columns it names (or numbers), and
// the samples of the columns the column map asks for. Text and JSON logs are
// read behind this one face.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "import/imported_log.h"
#include "import/log_bytes.h"
#include "import/time_stamp.h"

namespace rig::import {

struct ColumnInfo {
  std::string label;  // as the log writes it: "Force [N]"; empty in a log without names
  std::string name;   // the label without its unit: "Force"
  std::string unit;   // from the label, a units line or a units object: "N"; empty when none
  bool operator==(const ColumnInfo&) const = default;
};

// The samples of the columns asked for: values[k] belongs to the k-th column
// asked for and holds one value per row, NaN where a sample is missing;
// lines[i] is the 1-based line on which row i starts.
struct ColumnData {
  std::vector<Samples> values;
  RowVector<std::int64_t> lines;
  // When the time column held timestamps: one per row (kind missing where
  // the sample is), and that column's values are all NaN; else empty.
  std::vector<TimeStamp> stamps;
  // What the time column's first sample is (missing when it has none, or
  // the reader does not say), its line and its text, for messages.
  TimeKind time_kind = TimeKind::missing;
  std::int64_t time_line = 0;
  std::string time_text;
};

// From this many rows on, a pass over a log's samples runs on the thread
// team; below it the team costs more than it saves.
inline constexpr std::ptrdiff_t large_log_rows = std::ptrdiff_t{1} << 16;

// Room for `rows` samples of `columns` columns and their line numbers in
// `out`, not yet written: the caller writes every one. The first touch of
// fresh memory costs more than sizing it, so it is left to the threads that
// fill the rows.
void make_columns(ColumnData& out, std::size_t columns, std::size_t rows);

class LogSource {
 public:
  virtual ~LogSource() = default;
  LogSource() = default;
  LogSource(const LogSource&) = delete;
  LogSource& operator=(const LogSource&) = delete;

  [[nodiscard]] const std::vector<ColumnInfo>& columns() const { return columns_; }
  // Whether the columns have names (a header, JSON keys) or only numbers.
  [[nodiscard]] bool named() const { return named_; }
  [[nodiscard]] const std::string& file() const { return file_; }
  // What reading the head skipped, one line each (a text log's preamble):
  // for the user before the columns are mapped, so a refusal shows it too.
  [[nodiscard]] const std::vector<std::string>& head_notes() const { return head_notes_; }

  // Reads the columns `wanted` (0-based positions in columns()). The one
  // at `time` in `wanted`, if any, is the time channel: it may hold
  // timestamps instead of numbers (a reader that reads none refuses them as
  // it refuses any text). What the reader had to take as missing goes to
  // `notes`, one line each. Returns false with one line in `error`,
  // "FILE:LINE: cause", when the log is malformed. Text quoted from the log
  // in them is made one line (see one_line).
  bool read(std::span<const std::size_t> wanted, std::optional<std::size_t> time, ColumnData& out,
            std::vector<std::string>& notes, std::string& error) const;

 protected:
  // What read() does, its messages as the reader writes them.
  virtual bool read_columns(std::span<const std::size_t> wanted, std::optional<std::size_t> time, ColumnData& out,
                            std::vector<std::string>& notes, std::string& error) const = 0;

  std::string file_;
  std::vector<ColumnInfo> columns_;
  bool named_ = false;
  std::vector<std::string> head_notes_;
};

// Recognises the kind of log from its first bytes (a JSON document starts
// with '{' or '['; anything else is delimited text) and reads its head.
// `file` names it in messages. Returns nullptr with `error` set when the
// head is malformed.
std::unique_ptr<LogSource> open_log(std::string file, LogBytes bytes, std::string& error);

// "column 3 (Force [N])", or "column 3" in a log without names: how a
// refusal of one of its samples names the column.
std::string column_text(const std::vector<ColumnInfo>& columns, std::size_t c);

// "Force [N]" and "force (kN)" give the name and the unit; a label without
// brackets is all name.
void split_label(std::string_view label, std::string& name, std::string& unit);

// "[N]" and "(N)" give "N"; text without brackets is kept (without blanks around it).
std::string strip_brackets(std::string_view text);

// ASCII letters in lower case; other bytes (UTF-8 included) unchanged.
std::string lower_case(std::string_view text);

// A message that quotes a log's text, on one line: the control characters a
// field or a name can hold (a lone CR in a log whose lines end in LF, a
// newline escaped in a JSON key) written as \r, \n or \xNN. A message
// split over lines would read as two, the second without the file's name.
std::string one_line(std::string_view text);

// Leading and trailing blanks (spaces, tabs) removed.
std::string_view trim(std::string_view text);

}  // namespace rig::import
