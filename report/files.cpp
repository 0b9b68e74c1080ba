#include "report/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>
#include <utility>

namespace rig::report {

namespace fs = std::filesystem;

namespace {

bool hidden(const fs::path& p) {
  const std::string name = p.filename().string();
  return !name.empty() && name.front() == '.';
}

bool excluded(const fs::path& p, std::span<const std::string> exclude) {
  std::error_code ec;
  return std::any_of(exclude.begin(), exclude.end(),
                     [&](const std::string& e) { return fs::equivalent(p, e, ec) && !ec; });
}

std::uint64_t file_bytes(const fs::path& p) {
  std::error_code ec;
  const auto n = fs::file_size(p, ec);
  return ec ? 0 : static_cast<std::uint64_t>(n);
}

std::string folder_refusal(const std::error_code& ec) {
  return "Error! reading the folder failed: " + ec.message() + "\n";
}

// The recordings of one folder, or the folder with a refusal when it cannot
// be listed.
void expand_folder(const std::string& folder, bool recursive, std::span<const std::string> exclude,
                   std::vector<InputFile>& out) {
  std::vector<fs::path> files;
  std::error_code ec;
  const auto take = [&](const fs::directory_entry& e) {
    std::error_code type_ec;
    if (!hidden(e.path()) && e.is_regular_file(type_ec) && !excluded(e.path(), exclude)) files.push_back(e.path());
  };
  if (recursive) {
    fs::recursive_directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      if (hidden(it->path())) {
        it.disable_recursion_pending();
        continue;
      }
      take(*it);
    }
  } else {
    fs::directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) take(*it);
  }
  if (ec) {
    out.push_back(InputFile{folder, 0, folder_refusal(ec)});
    return;
  }
  // Path order compares component by component, so a folder's files come
  // together and in name order at every level.
  std::sort(files.begin(), files.end());
  for (const fs::path& p : files) out.push_back(InputFile{p.string(), file_bytes(p), {}});
}

}  // namespace

std::vector<InputFile> expand_inputs(std::span<const std::string> arguments, bool recursive,
                                     std::span<const std::string> exclude) {
  std::vector<InputFile> out;
  for (const std::string& a : arguments) {
    std::error_code ec;
    if (fs::is_directory(a, ec)) {
      expand_folder(a, recursive, exclude, out);
    } else {
      out.push_back(InputFile{a, file_bytes(a), {}});
    }
  }
  return out;
}

namespace {

std::string write_failed(int error) {
  std::string m = "Error! writing the output file failed";
  if (error != 0) {
    m += ": ";
    m += std::strerror(error);
  }
  return m + "\n";
}

constexpr std::string_view open_failed = "Error! Opening file out file";

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now and says whether the close went well.
  bool close() { return ::close(std::exchange(fd_, -1)) == 0; }

 private:
  int fd_;
};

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

// A hidden file beside the target that takes the text; removed again unless
// it has been renamed over the target.
class StagedFile {
 public:
  StagedFile() = default;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  StagedFile(StagedFile&& other) noexcept
      : temp_(std::move(other.temp_)), target_(std::move(other.target_)), staged_(std::exchange(other.staged_, false)) {}
  ~StagedFile() {
    if (staged_) ::unlink(temp_.c_str());
  }

  // Writes `text` beside `target`; false with `message` set on failure.
  bool stage(const fs::path& target, std::string_view text, std::string& message) {
    target_ = target;
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::string pattern = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) {
      message = open_failed;
      return false;
    }
    Descriptor file(fd);
    temp_ = pattern;
    staged_ = true;
    // The mode fopen would give: the existing file's, else 0666 less the
    // umask (mkstemp makes 0600).
    struct stat existing {};
    mode_t mode = 0;
    if (::stat(target.c_str(), &existing) == 0) {
      mode = existing.st_mode & 07777;
    } else {
      const mode_t mask = ::umask(0);
      ::umask(mask);
      mode = 0666 & ~mask;
    }
    errno = 0;
    if (::fchmod(file.get(), mode) != 0 || !write_all(file.get(), text) || ::fsync(file.get()) != 0 || !file.close()) {
      message = write_failed(errno);
      return false;
    }
    return true;
  }

  bool commit(std::string& message) {
    if (::rename(temp_.c_str(), target_.c_str()) != 0) {
      message = write_failed(errno);
      return false;
    }
    staged_ = false;
    return true;
  }

 private:
  std::string temp_;
  fs::path target_;
  bool staged_ = false;
};

// Writes straight into a target that is not a regular file.
bool write_in_place(const fs::path& target, std::string_view text, std::string& message) {
  const int fd = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) {
    message = open_failed;
    return false;
  }
  Descriptor file(fd);
  errno = 0;
  if (!write_all(file.get(), text) || !file.close()) {
    message = write_failed(errno);
    return false;
  }
  return true;
}

}  // namespace

bool write_outputs(std::span<const OutputFile> files, std::string& message) {
  std::vector<StagedFile> staged;
  staged.reserve(files.size());
  for (const OutputFile& f : files) {
    fs::path target = f.path;
    std::error_code ec;
    // A link is followed: the file it names is replaced, the link stays.
    if (fs::is_symlink(target, ec)) {
      const fs::path resolved = fs::canonical(target, ec);
      if (!ec) target = resolved;
    }
    const fs::file_status status = fs::status(target, ec);
    if (!ec && fs::exists(status) && !fs::is_regular_file(status)) {
      if (!write_in_place(target, f.text, message)) return false;
      continue;
    }
    if (!staged.emplace_back().stage(target, f.text, message)) return false;
  }
  for (StagedFile& s : staged) {
    if (!s.commit(message)) return false;
  }
  return true;
}

}  // namespace rig::report
