#include "report/file_sink.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace rig::report {

namespace {

// Write-back is started, and a flush asked for, every this many bytes:
// large enough that a flush covers much, small enough that the last one
// left for the end is short.
constexpr off_t flush_step = off_t{8} << 20;

int errno_or_eio() { return errno != 0 ? errno : EIO; }

}  // namespace

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = EIO;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

FileSink::~FileSink() { stop_flushing(); }

bool FileSink::write(std::string_view piece) {
  errno = 0;
  if (!write_all(fd_, piece)) {
    error_ = errno_or_eio();  // errno is the calling thread's
    return false;
  }
  written_ += static_cast<off_t>(piece.size());
  if (written_ - writing_back_ >= flush_step) {
    // Only a request: the flushes report what went wrong.
    ::sync_file_range(fd_, writing_back_, written_ - writing_back_, SYNC_FILE_RANGE_WRITE);
    writing_back_ = written_;
    ask_for_flush();
  }
  return true;
}

bool FileSink::flush() {
  // A flush under way is waited for (the one here would wait for it too);
  // a failure of one is this flush's failure: the file reports an error
  // once only, to the first flush after it.
  const int early = stop_flushing();
  errno = 0;
  if (::fsync(fd_) != 0) {
    error_ = errno_or_eio();
    return false;
  }
  if (early != 0) {
    error_ = early;
    return false;
  }
  return true;
}

void FileSink::ask_for_flush() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    flush_asked_ = true;
  }
  if (flushing_.joinable()) {
    asked_.notify_one();
    return;
  }
  try {
    flushing_ = std::jthread([this] { flush_while_asked(); });
  } catch (const std::system_error&) {
    // No thread to be had: the flush at the end does all.
  }
}

void FileSink::flush_while_asked() {
  std::unique_lock lock(mutex_);
  for (;;) {
    asked_.wait(lock, [this] { return flush_asked_ || stopping_; });
    if (stopping_) return;
    flush_asked_ = false;
    lock.unlock();
    // What the data needs (its blocks, the file's size); the times follow
    // with the fsync at the end.
    errno = 0;
    const int failed = ::fdatasync(fd_) != 0 ? errno_or_eio() : 0;
    lock.lock();
    if (failed != 0 && flush_error_ == 0) flush_error_ = failed;
  }
}

int FileSink::stop_flushing() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  asked_.notify_one();
  if (flushing_.joinable()) flushing_.join();
  std::lock_guard lock(mutex_);
  return flush_error_;
}

}  // namespace rig::report
