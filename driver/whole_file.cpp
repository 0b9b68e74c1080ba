#include "driver/whole_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <omp.h>
#include <unistd.h>

namespace rig::driver {

std::ptrdiff_t read_at(int fd, char* dst, std::size_t length, std::size_t offset) {
  std::size_t done = 0;
  while (done < length) {
    const ssize_t got = ::pread(fd, dst + done, length - done, static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return static_cast<std::ptrdiff_t>(done);
}

namespace {

// Fills out[0, size) from a regular file of known size, in pieces on the
// thread team: the first touch of fresh memory is what costs here, and the
// team shares it. False when a read fails; `complete` is false when the file
// was shorter than its size said (it changed while being read; the caller
// then reads it again in order).
bool read_known_size(int fd, char* out, std::size_t size, bool& complete) {
  // One piece per thread, in whole huge pages, none below 4 MiB.
  constexpr std::size_t unit = std::size_t{2} << 20;
  const auto threads = static_cast<std::size_t>(std::max(omp_get_max_threads(), 1));
  const std::size_t piece = std::max((size / threads + unit - 1) / unit * unit, 2 * unit);
  const auto pieces = static_cast<std::ptrdiff_t>((size + piece - 1) / piece);
  bool failed = false;
  complete = true;
#pragma omp parallel for schedule(static) reduction(|| : failed) reduction(&& : complete) if (pieces > 1)
  for (std::ptrdiff_t k = 0; k < pieces; ++k) {
    const std::size_t offset = static_cast<std::size_t>(k) * piece;
    const std::size_t length = std::min(piece, size - offset);
    const std::ptrdiff_t got = read_at(fd, out + offset, length, offset);
    if (got < 0) failed = true;
    if (got != static_cast<std::ptrdiff_t>(length)) complete = false;
  }
  return !failed;
}

}  // namespace

bool read_whole(int fd, std::size_t size, array::BulkBuffer& out, std::size_t& used,
                void (*no_memory)(std::size_t bytes)) {
  // One byte more than the size of a regular file, so that the read after
  // its end sees end of file without growing the buffer.
  const std::size_t capacity = size > 0 ? size + 1 : std::size_t{1} << 16;
  out = array::BulkBuffer(capacity);
  if (out.size() != capacity) {
    no_memory(capacity);
    return false;
  }
  used = 0;
  if (size > 0) {
    bool complete = false;
    if (!read_known_size(fd, out.data(), size, complete)) return false;
    if (complete) used = size;
  }
  // The rest in order (pipes included): a file of unknown size, one that
  // grew, or one that came up short and is read again from its start.
  // Regular files are read at explicit offsets, so an earlier pass that
  // moved the file offset does not matter.
  for (;;) {
    if (used == out.size()) {
      array::BulkBuffer bigger(out.size() * 2);
      if (bigger.size() != out.size() * 2) {
        no_memory(out.size() * 2);
        return false;
      }
      std::memcpy(bigger.data(), out.data(), used);
      out = std::move(bigger);
    }
    const ssize_t got = size > 0 ? ::pread(fd, out.data() + used, out.size() - used, static_cast<off_t>(used))
                                 : ::read(fd, out.data() + used, out.size() - used);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) return true;
    used += static_cast<std::size_t>(got);
  }
}

}  // namespace rig::driver
