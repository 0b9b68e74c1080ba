/*
 * Brings a log into memory whole, or keeps its descriptor open for reading later, depending on its
 * size. Opening checks the path first, then either stores descriptor, file status, path and
 * reading options, or fills the bulk buffer. The later calls work on the kept descriptor, so they
 * need an open that took the first way.
 */
#include "import/log_bytes.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "driver/whole_file.h"

namespace rig::import {

namespace {

bool cannot_read(const std::string& path, int err, std::string& error) {
  error = path + ": cannot be read (" + std::strerror(err != 0 ? err : EIO) + ")";
  return false;
}

// The whole content behind `fd` (of size `st`) into `bulk`/`size`.
bool read_all(int fd, const struct stat& st, array::BulkBuffer& bulk, std::size_t& size) {
  // A regular file is read in pieces on the thread team; a pipe in order as it comes.
  const std::size_t known = S_ISREG(st.st_mode) ? static_cast<std::size_t>(st.st_size) : 0;
  // A failure that sets no errno then reaches cannot_read as 0 and is told as EIO, not as some
  // earlier call's error.
  errno = 0;
  const auto no_memory = [](std::size_t) { throw std::bad_alloc(); };
  return driver::read_whole(fd, known, bulk, size, no_memory);
}

}  // namespace

bool LogBytes::read(const std::string& path, LogBytes& out, std::string& error) {
  WindowReading whole;
  // The largest size_t, which no file size reaches, so open() always takes the whole-reading
  // branch.
  whole.min_file_bytes = static_cast<std::size_t>(-1);
  return open(path, out, error, std::move(whole));
}

bool LogBytes::open(const std::string& path, LogBytes& out, std::string& error, WindowReading how) {
  out = LogBytes();
  driver::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return cannot_read(path, errno, error);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return cannot_read(path, errno, error);
  if (S_ISDIR(st.st_mode)) return cannot_read(path, EISDIR, error);
  // With a minimum of 4096, a file of 4096 bytes stays open and one of 4095 is read now; pipes and
  // empty files are read now whatever the minimum.
  if (S_ISREG(st.st_mode) && st.st_size > 0 && static_cast<std::uintmax_t>(st.st_size) >= how.min_file_bytes) {
    out.file_ = std::move(fd);
    out.version_ = st;
    out.path_ = path;
    out.how_ = std::move(how);
    return true;
  }
  if (!read_all(fd.get(), st, out.bulk_, out.size_)) return cannot_read(path, errno, error);
  return true;
}

bool LogBytes::first_bytes(std::size_t bytes, std::string& out) const {
  out.resize(std::min(bytes, file_size()));
  return driver::read_at(descriptor(), out.data(), out.size(), 0) == static_cast<std::ptrdiff_t>(out.size());
}

// A failing fstat counts as changed.
bool LogBytes::unchanged() const {
  struct stat now {};
  return ::fstat(descriptor(), &now) == 0 && driver::same_version(version_, now);
}

// `out` must be another object, as it is reset before this one's descriptor is used.
bool LogBytes::read_whole(LogBytes& out, std::string& error) const {
  out = LogBytes();
  struct stat st {};
  if (::fstat(descriptor(), &st) != 0) return cannot_read(path_, errno, error);
  if (!read_all(descriptor(), st, out.bulk_, out.size_)) return cannot_read(path_, errno, error);
  return true;
}

}  // namespace rig::import
