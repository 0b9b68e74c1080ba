// A large regular file read through reused windows instead of whole: cut
// into line-aligned pieces, one per thread, each read twice (once to count
// its lines, once to read them into place). Reading a file twice from the
// page cache costs less than keeping it whole in fresh memory, whose every
// page the system must clear first. Shared by the readers of recordings and
// of data-logger logs.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>
#include <vector>

namespace rig::driver {

// Bytes [begin, end) of a file cut into lines, each with its `line_end`
// byte (the last one perhaps without), read through a window that is reused
// and grows only for a line longer than it. A read that fails or comes up
// short (the file changed) ends the lines and sets failed().
class FileLines {
 public:
  FileLines(int fd, std::size_t begin, std::size_t end, std::vector<char>& window, char line_end = '\n')
      : fd_(fd), next_(begin), end_(end), buf_(window), line_end_(line_end) {}
  // The next line, valid until the next call. Inline: it runs once a line.
  bool next(std::string_view& line) {
    for (;;) {
      const char* start = buf_.data() + lo_;
      if (const void* hit = std::memchr(start, line_end_, hi_ - lo_)) {
        const auto length = static_cast<std::size_t>(static_cast<const char*>(hit) - start) + 1;
        line = std::string_view(start, length);
        lo_ += length;
        return true;
      }
      if (next_ >= end_ || failed_) {
        if (lo_ == hi_ || failed_) return false;
        line = std::string_view(start, hi_ - lo_);
        lo_ = hi_;
        return true;
      }
      fill();
    }
  }
  [[nodiscard]] bool failed() const noexcept { return failed_; }

 private:
  void fill();

  int fd_;
  std::size_t next_;  // file offset of the next byte to read
  std::size_t end_;
  std::vector<char>& buf_;
  char line_end_;
  std::size_t lo_ = 0;  // unread bytes are buf_[lo_, hi_)
  std::size_t hi_ = 0;
  bool failed_ = false;
};

// Offset just after the first `line_end` byte at or after `pos` and before
// `end` (found), or `end` (not found); false when a read fails or comes up
// short.
bool after_line_end(int fd, std::size_t pos, std::size_t end, std::vector<char>& window, std::size_t& at, bool& found,
                    char line_end = '\n');

// Cuts [begin, end) of a file (`begin` a line start) into at most `pieces`
// pieces of about equal size, each ending just after a line end (the last
// one at `end`): `bound` receives begin, the starts of the later pieces, and
// end. False when a read fails or comes up short.
bool line_aligned_pieces(int fd, std::size_t begin, std::size_t end, std::size_t pieces, std::vector<char>& window,
                         std::vector<std::size_t>& bound, char line_end = '\n');

}  // namespace rig::driver
