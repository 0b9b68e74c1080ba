#include "import/log_bytes.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace rig::import {

bool LogBytes::read(const std::string& path, LogBytes& out, std::string& error) {
  const auto fail = [&](int err) {
    error = path + ": cannot be read (" + std::strerror(err) + ")";
    return false;
  };
  out = LogBytes();
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) return fail(errno);
  struct stat st {};
  if (::fstat(::fileno(file.get()), &st) != 0) return fail(errno);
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
    const std::size_t n = std::fread(buffer.data() + used, 1, buffer.size() - used, file.get());
    used += n;
    if (n == 0) {
      if (std::ferror(file.get())) return fail(errno);
      break;
    }
  }
  out.bulk_ = std::move(buffer);
  out.size_ = used;
  return true;
}

}  // namespace rig::import
