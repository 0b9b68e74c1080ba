// Delimited text logs: comma, semicolon, tab or blank separated; a decimal
// point or a decimal comma; quoted fields; a UTF-8 byte-order mark; comment
// lines starting with '#'; an optional header of column names (units in
// brackets, "Force [N]", "force (kN)") and an optional line of units under it;
// lines of metadata before the table (a preamble), skipped and said.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "import/log_bytes.h"
#include "import/log_source.h"

namespace rig::import {

class TextLog final : public LogSource {
 public:
  // Reads the head of `bytes`: the delimiter, the header, the units line,
  // and where the table starts after a preamble.
  // nullptr with `error` set when it cannot be read. A windowed file is read
  // through windows: its head from its first bytes, its data lines in two
  // passes of line-aligned pieces, one per thread. Should the file change
  // before its last line is read, it is read again whole, as it is then;
  // when its head then names other columns, it is refused.
  static std::unique_ptr<TextLog> open(std::string file, LogBytes bytes, std::string& error);

  // Lines whose field count differs from the columns' (a line cut short or
  // two lines run together) are kept as rows whose samples are all missing:
  // no value on them can be trusted to be whole or in its column. A field of
  // a wanted column that is no number refuses the log; the time column's
  // fields may all be timestamps of one kind instead (see time_stamp.h).
 protected:
  bool read_columns(std::span<const std::size_t> wanted, std::optional<std::size_t> time, ColumnData& out,
                    std::vector<std::string>& notes, std::string& error) const override;

 public:
  // ',' ';' '\t', or ' ' for runs of blanks.
  [[nodiscard]] char delimiter() const { return delimiter_; }

 private:
  TextLog() = default;

  enum class Head : std::uint8_t { read, refused, cut_short };
  // The head from `text`: the whole text, or (`whole` false) the first
  // bytes of a file, which are cut_short when the head goes on after them.
  Head read_head(std::string_view text, bool whole, std::string& error);
  // The head of a windowed file from growing runs of its first bytes;
  // cut_short when a read fails or the file changed.
  Head read_file_head(std::string& error);

  enum class Outcome : std::uint8_t { read, refused, changed };
  // The data lines of the pieces `source` gives (see text_log.cpp).
  template <class Pieces>
  Outcome read_pieces(const Pieces& source, std::span<const std::ptrdiff_t> slot, std::size_t time_column,
                      std::size_t columns, ColumnData& out, std::vector<std::string>& notes,
                      std::string& error) const;
  // A windowed file that changed while it was read, read again whole.
  bool read_again(std::span<const std::size_t> wanted, std::optional<std::size_t> time, ColumnData& out,
                  std::vector<std::string>& notes, std::string& error) const;

  LogBytes bytes_;
  char line_end_ = '\n';
  std::size_t data_begin_ = 0;       // offset of the line after the head
  std::int64_t data_first_line_ = 1; // its line number
  char delimiter_ = ',';
  // The header and units line as written: a logger that restarts within a
  // file writes them again among the data.
  std::vector<std::string> head_lines_;
};

}  // namespace rig::import
