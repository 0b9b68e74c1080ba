// A log read from text in memory, or from a file, for the readers' tests.
#pragma once

#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "import/log_bytes.h"
#include "import/log_source.h"

namespace rig::import::testing {

struct ReadLog {
  std::unique_ptr<LogSource> log;  // null when the log was refused
  ColumnData data;
  std::vector<std::string> notes;
  std::string error;
};

// Opens `bytes` as the file `name` and reads the columns `wanted` (all when
// empty), the one at `time` in them as the time channel; the notes on its
// head come first, as rig-import says them.
inline ReadLog read_log(const std::string& name, LogBytes bytes, std::vector<std::size_t> wanted = {},
                        std::optional<std::size_t> time = std::nullopt) {
  ReadLog r;
  r.log = open_log(name, std::move(bytes), r.error);
  if (!r.log) return r;
  r.notes = r.log->head_notes();
  if (wanted.empty()) {
    wanted.resize(r.log->columns().size());
    std::iota(wanted.begin(), wanted.end(), 0);
  }
  if (!r.log->read(wanted, time, r.data, r.notes, r.error)) r.log.reset();
  return r;
}

inline ReadLog read_log(const std::string& name, const std::string& text, std::vector<std::size_t> wanted = {},
                        std::optional<std::size_t> time = std::nullopt) {
  return read_log(name, LogBytes(text), std::move(wanted), time);
}

}  // namespace rig::import::testing
