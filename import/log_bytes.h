// The bytes of one log file, read whole. A large file lands in bulk storage
// (mapped memory on huge pages where the system allows), whose first touch
// costs a fraction of the faults ordinary pages would, and is read in pieces
// on the thread team, which shares that first touch. The file is read, not
// mapped: a file cut short while mapped would end the program.
#pragma once

#include <string>
#include <string_view>

#include "array/bulk_memory.h"

namespace rig::import {

class LogBytes {
 public:
  LogBytes() = default;
  // Text already in memory (tests, standard input).
  explicit LogBytes(std::string text) : text_(std::move(text)) {}

  // The whole file at `path`; false with `error` = "PATH: cannot be read (reason)".
  static bool read(const std::string& path, LogBytes& out, std::string& error);

  [[nodiscard]] std::string_view view() const {
    return bulk_.size() > 0 ? std::string_view(bulk_.data(), size_) : std::string_view(text_);
  }

 private:
  std::string text_;
  array::BulkBuffer bulk_;
  std::size_t size_ = 0;  // bytes of bulk_ in use
};

}  // namespace rig::import
