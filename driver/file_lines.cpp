/*
 * Reads parts of a file by offset through a caller's window, which is reused between reads.
 * FileLines::next() calls fill() when the window holds no whole line, and line_aligned_pieces()
 * places its cuts with after_line_end().
 */
#include "driver/file_lines.h"

#include <algorithm>
#include <cstring>

#include "driver/whole_file.h"

namespace rig::driver {

void FileLines::fill() {
  if (lo_ > 0) {
    std::memmove(buf_.data(), buf_.data() + lo_, hi_ - lo_);
    hi_ -= lo_;
    lo_ = 0;
  }
  // Still full after the move means one line fills the window, so it doubles; the minimum of 1
  // lets an empty window grow.
  if (hi_ == buf_.size()) buf_.resize(std::max<std::size_t>(buf_.size() * 2, 1));
  const std::size_t want = std::min(buf_.size() - hi_, end_ - next_);
  if (read_at(fd_, buf_.data() + hi_, want, next_) != static_cast<std::ptrdiff_t>(want)) {
    failed_ = true;
    return;
  }
  hi_ += want;
  next_ += want;
}

bool after_line_end(int fd, std::size_t pos, std::size_t end, std::vector<char>& window, std::size_t& at, bool& found,
                    char line_end) {
  if (window.empty()) window.resize(1);
  found = false;
  while (pos < end) {
    const std::size_t length = std::min(window.size(), end - pos);
    if (read_at(fd, window.data(), length, pos) != static_cast<std::ptrdiff_t>(length)) return false;
    if (const void* hit = std::memchr(window.data(), line_end, length)) {
      at = pos + static_cast<std::size_t>(static_cast<const char*>(hit) - window.data()) + 1;
      found = true;
      return true;
    }
    pos += length;
  }
  at = end;
  return true;
}

bool line_aligned_pieces(int fd, std::size_t begin, std::size_t end, std::size_t pieces, std::vector<char>& window,
                         std::vector<std::size_t>& bound, char line_end) {
  bound.assign(1, begin);
  const std::size_t step = (end - begin) / std::max<std::size_t>(pieces, 1);
  for (std::size_t k = 1; k < pieces; ++k) {
    // A piece starts after the first line end at or after its share's start.
    const std::size_t target = std::max(bound.back(), begin + k * step);
    std::size_t at = end;
    bool found = false;
    // Searching from target - 1 keeps a line that starts exactly at the target: in "ab\ncd\n",
    // target 3 finds the line end at 2 and cuts at 3.
    if (target > begin && !after_line_end(fd, target - 1, end, window, at, found, line_end)) return false;
    // A line spanning several shares yields no new cut, hence fewer pieces.
    if (at > bound.back() && at < end) bound.push_back(at);
  }
  bound.push_back(end);
  return true;
}

}  // namespace rig::driver
