#include "import/log_bytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "driver/whole_file.h"

namespace rig::import {

bool LogBytes::read(const std::string& path, LogBytes& out, std::string& error) {
  const auto fail = [&](int err) {
    error = path + ": cannot be read (" + std::strerror(err != 0 ? err : EIO) + ")";
    return false;
  };
  out = LogBytes();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(errno);
  // Closed on every way out.
  struct Closer {
    int fd;
    explicit Closer(int f) : fd(f) {}
    Closer(const Closer&) = delete;
    Closer& operator=(const Closer&) = delete;
    ~Closer() { ::close(fd); }
  } const closer(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(errno);
  if (S_ISDIR(st.st_mode)) return fail(EISDIR);
  // A regular file is read in pieces on the thread team; a pipe in order as it comes.
  const std::size_t size = S_ISREG(st.st_mode) ? static_cast<std::size_t>(st.st_size) : 0;
  errno = 0;
  const auto no_memory = [](std::size_t) { throw std::bad_alloc(); };
  if (!driver::read_whole(fd, size, out.bulk_, out.size_, no_memory)) return fail(errno);
  return true;
}

}  // namespace rig::import
