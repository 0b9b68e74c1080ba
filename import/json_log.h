// JSON logs in any of these shapes:
//   channels as named arrays: {"time": [...], "force": [...], "units": {"force": "kip"}}
//     (the time channel may be an array of timestamp strings, see time_stamp.h)
//     (also one level down, {"data": {"force": [...]}}, and a channel as an
//     object {"force": {"unit": "kip", "values": [...]}});
//   rows as arrays of numbers: [[0.0, 1.2, 3.4], ...], or under a key, with
//     the columns optionally named by a sibling array of strings
//     ({"columns": ["time", "force"], "units": ["s", "kN"], "data": [[...], ...]}).
//   channels as a list of objects: {"channels": [{"name": "force", "unit": "kN",
//     "values": [...]}, ...]} or the list alone (the name also as "label" or
//     "channel", the unit as "units", the samples as "data" or "samples");
//   rows as objects: [{"time": 0.0, "force": 1.5}, ...], or under a key, or
//     one object per line (JSON Lines); every key is a column, a key a row
//     lacks a missing sample.
// Units come from a "units" object or array, from keys such as
// "force units": "kip" or "force_unit": "kip", or from a key "force [kip]".
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "import/json_value.h"
#include "import/log_bytes.h"
#include "import/log_source.h"

namespace rig::import {

class JsonLog final : public LogSource {
 public:
  static std::unique_ptr<JsonLog> open(std::string file, const LogBytes& bytes, std::string& error);

  // Channels asked for together must be of one length. A row of a table
  // with more or fewer numbers than the table's width is kept with all its
  // samples missing.
 protected:
  bool read_columns(std::span<const std::size_t> wanted, std::optional<std::size_t> time, ColumnData& out,
                    std::vector<std::string>& notes, std::string& error) const override;

 private:
  JsonLog() = default;

  // Where a column's samples are: a `numbers` array, an array of timestamp
  // strings, column `column` of a `rows` array, or key `column` of a
  // `records` array.
  struct Source {
    const JsonValue* array = nullptr;
    std::size_t column = 0;
  };
  // One sample of a channel that may hold timestamps: text, a number, or
  // missing (neither).
  struct StampSample {
    std::int64_t line = 0;
    const std::string* text = nullptr;
    bool is_number = false;
    double number = 0.0;
  };
  // The timestamps of column `column`, whose `n` samples `sample` gives,
  // into `out` (`values` all NaN); refused unless `time`.
  bool read_stamps(std::size_t column, std::size_t n, const std::function<StampSample(std::size_t)>& sample, bool time,
                   ColumnData& out, Samples& values, std::string& error) const;
  // The columns `wanted` of rows as objects (see read()).
  bool read_records(const JsonValue& records, std::span<const std::size_t> wanted, std::optional<std::size_t> time,
                    ColumnData& out, std::string& error) const;

  JsonValue root_;
  std::vector<Source> sources_;
};

}  // namespace rig::import
