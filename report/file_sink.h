// Writing an output's text into its file as it is made, on its way to the
// disk while it is written.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <mutex>
#include <string_view>
#include <thread>

namespace rig::report {

// Writes all of `text` into `fd` from where it stands; false with errno set.
bool write_all(int fd, std::string_view text);

// Writes a text into an open file piece by piece and keeps the disk busy
// with it meanwhile: it starts write-back of every few megabytes at once
// and, on a thread of its own, flushes what has been written to the disk
// (data and the disk's cache) while more is written. A disk's flush costs
// time for all it holds unflushed; so the flush at the end, the one that
// says the whole text is on the disk, waits only for the last of it.
class FileSink {
 public:
  explicit FileSink(int fd) : fd_(fd) {}
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;
  ~FileSink();  // waits for a flush under way; the file stays open

  // Writes `piece` after what was written; false with error() set.
  bool write(std::string_view piece);
  // Flushes the whole file to the disk (fsync); false with error() set,
  // also when a flush made while it was written failed.
  bool flush();
  // The errno value of the first failure; 0 when none.
  int error() const { return error_; }

 private:
  void ask_for_flush();
  void flush_while_asked();
  int stop_flushing();

  int fd_;
  off_t written_ = 0;
  off_t writing_back_ = 0;  // where write-back has been asked for up to
  int error_ = 0;
  std::mutex mutex_;
  std::condition_variable asked_;
  bool flush_asked_ = false;
  bool stopping_ = false;
  int flush_error_ = 0;      // of a flush on the flushing thread
  std::jthread flushing_;    // started with the first flush asked for
};

}  // namespace rig::report
