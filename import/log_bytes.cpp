#include "import/log_bytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

namespace rig::import {

namespace {

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  [[nodiscard]] int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

bool LogBytes::read(const std::string& path, LogBytes& out, std::string& error) {
  const auto fail = [&](int err) {
    error = path + ": cannot be read (" + std::strerror(err) + ")";
    return false;
  };
  out = LogBytes();
  const Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return fail(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(errno);
  if (S_ISDIR(st.st_mode)) return fail(EISDIR);
  // One byte more than a regular file's size, so that the read after its
  // end sees the end without growing the buffer; pipes grow as they come.
  std::size_t capacity = S_ISREG(st.st_mode) ? static_cast<std::size_t>(st.st_size) + 1 : std::size_t{1} << 16;
  array::BulkBuffer buffer(capacity);
  if (buffer.size() != capacity) throw std::bad_alloc();
  std::size_t used = 0;
  while (true) {
    if (used == buffer.size()) {
      array::BulkBuffer bigger(buffer.size() * 2);
      if (bigger.size() != buffer.size() * 2) throw std::bad_alloc();
      std::memcpy(bigger.data(), buffer.data(), used);
      buffer = std::move(bigger);
    }
    const ssize_t n = ::read(fd.get(), buffer.data() + used, buffer.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  out.bulk_ = std::move(buffer);
  out.size_ = used;
  return true;
}

}  // namespace rig::import
