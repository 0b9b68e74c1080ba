// The bytes of one log file: read whole, or, for a large regular file, left
// open to be read through reused windows (a text log reads its data lines
// that way). A file read whole lands in bulk storage (mapped memory on huge
// pages where the system allows), whose first touch costs a fraction of the
// faults ordinary pages would, and is read in pieces on the thread team,
// which shares that first touch. The file is read, not mapped: a file cut
// short while mapped would end the program.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "array/bulk_memory.h"
#include "driver/open_file.h"

namespace rig::import {

// Below this many bytes per piece, a thread team costs more than it saves
// when a log's data lines are read.
inline constexpr std::size_t min_piece_bytes = std::size_t{1} << 21;

// How LogBytes::open reads a file. A regular file from min_file_bytes up
// stays open, to be read in line-aligned pieces (at least min_piece_bytes
// each, at most one per thread) through a window of window_bytes per
// thread, grown for a longer line. Keeping 80 MB of text whole costs more
// in fresh memory, whose every page the system must clear, than reading it
// twice from the page cache.
struct WindowReading {
  std::size_t min_file_bytes = std::size_t{4} << 20;
  std::size_t window_bytes = std::size_t{1} << 18;
  std::size_t piece_bytes = min_piece_bytes;
  // Called after each pass over the data lines (1: counting, 2: reading),
  // before the file's version is compared with that at opening: tests
  // change the file there.
  std::function<void(int pass)> after_pass;
};

class LogBytes {
 public:
  LogBytes() = default;
  // Text already in memory (tests, standard input).
  explicit LogBytes(std::string text) : text_(std::move(text)) {}

  // The whole file at `path`; false with `error` = "PATH: cannot be read (reason)".
  static bool read(const std::string& path, LogBytes& out, std::string& error);
  // The same, except that a regular file of how.min_file_bytes or more is
  // only opened (windowed()).
  static bool open(const std::string& path, LogBytes& out, std::string& error, WindowReading how = {});

  // The text read whole; empty when windowed().
  [[nodiscard]] std::string_view view() const {
    return bulk_.size() > 0 ? std::string_view(bulk_.data(), size_) : std::string_view(text_);
  }

  // A large regular file, open and read through windows.
  [[nodiscard]] bool windowed() const { return file_.get() >= 0; }
  [[nodiscard]] int descriptor() const { return file_.get(); }
  // Its size when it was opened.
  [[nodiscard]] std::size_t file_size() const { return static_cast<std::size_t>(version_.st_size); }
  [[nodiscard]] const WindowReading& reading() const { return how_; }
  // Its first `bytes` bytes (all, when it is shorter) into `out`; false when
  // a read fails or comes up short (the file changed).
  bool first_bytes(std::size_t bytes, std::string& out) const;
  // Whether its size and times are still those at opening.
  [[nodiscard]] bool unchanged() const;
  // The file as it is now, read whole into `out`; false with `error` as read() gives it.
  bool read_whole(LogBytes& out, std::string& error) const;

 private:
  std::string text_;
  array::BulkBuffer bulk_;
  std::size_t size_ = 0;  // bytes of bulk_ in use
  // A windowed file:
  driver::FileDescriptor file_;
  struct stat version_ {};
  std::string path_;
  WindowReading how_;
};

}  // namespace rig::import
