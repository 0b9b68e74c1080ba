// Delimited text logs: comma, semicolon, tab or blank separated; a decimal
// point or a decimal comma; quoted fields; a UTF-8 byte-order mark; comment
// lines starting with '#'; an optional header of column names (units in
// brackets, "Force [N]", "force (kN)") and an optional line of units under it.
#pragma once

#include <memory>
#include <string>

#include "import/log_bytes.h"
#include "import/log_source.h"

namespace rig::import {

class TextLog final : public LogSource {
 public:
  // Reads the head of `bytes` (the whole file): the delimiter, the header,
  // the units line. nullptr with `error` set when it cannot be read.
  static std::unique_ptr<TextLog> open(std::string file, LogBytes bytes, std::string& error);

  // Lines whose field count differs from the columns' (a line cut short or
  // two lines run together) are kept as rows whose samples are all missing:
  // no value on them can be trusted to be whole or in its column. A field of
  // a wanted column that is no number refuses the log.
  bool read(std::span<const std::size_t> wanted, ColumnData& out, std::vector<std::string>& notes,
            std::string& error) const override;

  // ',' ';' '\t', or ' ' for runs of blanks.
  [[nodiscard]] char delimiter() const { return delimiter_; }

 private:
  TextLog() = default;

  LogBytes bytes_;
  char line_end_ = '\n';
  std::size_t data_begin_ = 0;       // offset of the line after the head
  std::int64_t data_first_line_ = 1; // its line number
  char delimiter_ = ',';
};

}  // namespace rig::import
