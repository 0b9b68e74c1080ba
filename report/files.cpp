#include "report/files.h"

#include "report/file_sink.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>
#include <thread>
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
                     [&](const std::string& e) { return !e.empty() && fs::equivalent(p, e, ec) && !ec; });
}

bool matches(const fs::path& p, std::span<const std::string> patterns) {
  const std::string name = p.filename().string();
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const std::string& glob) { return ::fnmatch(glob.c_str(), name.c_str(), 0) == 0; });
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
// be listed; the files that match no pattern go to `left_out`.
void expand_folder(const std::string& folder, const FolderSelection& how, ExpandedInputs& out) {
  std::vector<fs::path> files;
  std::vector<fs::path> others;
  std::error_code ec;
  const auto take = [&](const fs::directory_entry& e) {
    std::error_code type_ec;
    if (hidden(e.path()) || !e.is_regular_file(type_ec) || excluded(e.path(), how.exclude)) return;
    (matches(e.path(), how.patterns) ? files : others).push_back(e.path());
  };
  if (how.recursive) {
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
    out.files.push_back(InputFile{folder, 0, folder_refusal(ec)});
    return;
  }
  // Path order compares component by component, so a folder's files come
  // together and in name order at every level.
  std::sort(files.begin(), files.end());
  for (const fs::path& p : files) out.files.push_back(InputFile{p.string(), file_bytes(p), {}});
  if (others.empty()) return;
  std::sort(others.begin(), others.end());
  LeftOut& left = out.left_out.emplace_back();
  left.folder = folder;
  for (const fs::path& p : others) left.names.push_back(p.lexically_relative(folder).string());
}

}  // namespace

ExpandedInputs expand_inputs(std::span<const std::string> arguments, const FolderSelection& how) {
  ExpandedInputs out;
  for (const std::string& a : arguments) {
    std::error_code ec;
    if (fs::is_directory(a, ec)) {
      expand_folder(a, how, out);
    } else {
      out.files.push_back(InputFile{a, file_bytes(a), {}});
    }
  }
  return out;
}

std::string left_out_note(const LeftOut& left, std::span<const std::string> patterns) {
  // A few names show what kind of files they are; the count says the rest.
  constexpr std::size_t shown = 3;
  const std::size_t n = left.names.size();
  std::string note = "Note: left out " + std::to_string(n) + (n == 1 ? " file" : " files") + " of " + left.folder +
                     " that match" + (n == 1 ? "es" : "") + " no --pattern (";
  for (std::size_t k = 0; k < patterns.size(); ++k) note += (k > 0 ? " " : "") + patterns[k];
  note += "): ";
  for (std::size_t k = 0; k < std::min(n, shown); ++k) note += (k > 0 ? ", " : "") + left.names[k];
  if (n > shown) note += " and " + std::to_string(n - shown) + " more";
  return note;
}

namespace {

std::string cannot_write(const OutputFile& f, std::string_view reason) {
  return "Error! cannot write " + f.role + " " + f.path + ": " + std::string(reason) + "\n";
}

std::string cannot_write(const OutputFile& f, int error) {
  return cannot_write(f, std::strerror(error != 0 ? error : EIO));
}

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now and says whether the close went well.
  bool close() { return ::close(std::exchange(fd_, -1)) == 0; }
  // Closes the descriptor held, if any, and holds `fd` instead.
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// The file an output goes to: a link is followed, so the file it names is
// replaced and the link stays.
fs::path resolved_target(const std::string& path) {
  fs::path target = path;
  std::error_code ec;
  if (fs::is_symlink(target, ec)) {
    const fs::path resolved = fs::canonical(target, ec);
    if (!ec) target = resolved;
  }
  return target;
}

// A new, empty hidden file beside `target` (mode 0600), named in `name`:
// where an output is staged, or the proof that one can be. -1 with errno set
// when the folder does not take it.
int create_beside(const fs::path& target, std::string& name) {
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  name = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
  return ::mkstemp(name.data());
}

// Why nothing could be written to `target`: an errno value, 0 when it can be.
int output_fault(const fs::path& target) {
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return EISDIR;
    // A device or a pipe is written in place: opening it here could block
    // (a pipe without a reader) or have effects of its own.
    if (!S_ISREG(st.st_mode)) return ::access(target.c_str(), W_OK) == 0 ? 0 : errno;
  }
  std::string probe;
  const int fd = create_beside(target, probe);
  if (fd < 0) return errno != 0 ? errno : EIO;
  ::close(fd);
  ::unlink(probe.c_str());
  return 0;
}

// The whole text of an output, handed to `sink`: `text`, then what
// make_text makes. False when the sink refused a piece.
bool make_whole_text(const OutputFile& f, const TextSink& sink) {
  if (!sink(f.text)) return false;
  bool taken = true;
  if (f.make_text) {
    f.make_text([&](std::string_view piece) { return taken = taken && sink(piece); });
  }
  return taken;
}

// A hidden file beside the target that takes the text; removed again unless
// it has been renamed over the target.
class StagedFile {
 public:
  StagedFile() = default;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  ~StagedFile() {
    if (staged_) ::unlink(temp_.c_str());
  }

  // Writes the text of `f` beside `target` and flushes it to the disk;
  // false with `error` set (an errno value) on failure. `umask` is the
  // process's (read once: reading it means setting it).
  bool stage(const OutputFile& f, const fs::path& target, mode_t umask, int& error) {
    target_ = target;
    errno = 0;
    Descriptor file(create_beside(target, temp_));
    if (file.get() < 0) return failed(error);
    staged_ = true;
    // The mode fopen would give: the existing file's, else 0666 less the
    // umask (mkstemp makes 0600).
    struct stat existing {};
    const mode_t mode = ::stat(target.c_str(), &existing) == 0 ? existing.st_mode & 07777 : 0666 & ~umask;
    errno = 0;
    if (::fchmod(file.get(), mode) != 0) return failed(error);
    FileSink sink(file.get());
    if (!make_whole_text(f, [&](std::string_view piece) { return sink.write(piece); }) || !sink.flush()) {
      error = sink.error();
      return false;
    }
    errno = 0;
    return file.close() || failed(error);
  }

  // Renames the staged file over the target; false with errno set.
  bool commit() {
    if (::rename(temp_.c_str(), target_.c_str()) != 0) return false;
    staged_ = false;
    return true;
  }

 private:
  static bool failed(int& error) {
    error = errno != 0 ? errno : EIO;
    return false;
  }

  std::string temp_;
  fs::path target_;
  bool staged_ = false;
};

// Writes straight into a target that is not a regular file; false with
// errno set.
bool write_in_place(const fs::path& target, std::string_view text) {
  errno = 0;
  Descriptor file(::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
  return file.get() >= 0 && write_all(file.get(), text) && file.close();
}

// One output on its way: its staged file or, for a target that is not a
// regular file, its text, to be written once every other file is staged.
struct Output {
  const OutputFile* file = nullptr;
  fs::path target;
  bool in_place = false;
  std::string in_place_text;
  StagedFile staged;
  int error = 0;              // errno of a failure; 0 when all went well
  std::exception_ptr thrown;  // from make_text
  Descriptor replaced;        // the target the staged file replaces, held open

  void prepare(mode_t umask) noexcept {
    try {
      if (!in_place) {
        staged.stage(*file, target, umask, error);
      } else if (file->make_text) {
        make_whole_text(*file, [&](std::string_view piece) {
          in_place_text += piece;
          return true;
        });
      }
    } catch (...) {
      thrown = std::current_exception();
    }
  }
  std::string_view text_in_place() const { return file->make_text ? in_place_text : file->text; }
};

// Does `work` for every output at once: the first on the calling thread,
// the others on threads of their own (one after the other when no thread
// can be had).
template <class Work>
void at_once(std::vector<Output>& outputs, const Work& work) {
  std::vector<std::jthread> threads;
  for (std::size_t k = 1; k < outputs.size(); ++k) {
    try {
      threads.emplace_back([&work, &o = outputs[k]] { work(o); });
    } catch (const std::system_error&) {
      work(outputs[k]);
    }
  }
  if (!outputs.empty()) work(outputs.front());
}

// Flushes the renames (the folders' entries) to the disk; a folder that
// cannot be opened or flushed is left as it is: the files are in place.
void flush_folders(const std::vector<Output>& outputs) {
  std::vector<fs::path> folders;
  for (const Output& o : outputs) {
    if (o.in_place) continue;
    const fs::path folder = o.target.has_parent_path() ? o.target.parent_path() : fs::path(".");
    if (std::find(folders.begin(), folders.end(), folder) != folders.end()) continue;
    folders.push_back(folder);
    Descriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) ::fsync(dir.get());
  }
}

}  // namespace

bool same_file(const std::string& a, const std::string& b) {
  std::error_code ec;
  if (fs::equivalent(a, b, ec) && !ec) return true;
  // Files still to be made: the same place once links and dots are resolved.
  std::error_code ec_a;
  std::error_code ec_b;
  if (a.empty() || b.empty()) return false;
  const fs::path place_a = fs::weakly_canonical(fs::absolute(a, ec_a), ec_a);
  const fs::path place_b = fs::weakly_canonical(fs::absolute(b, ec_b), ec_b);
  return !ec_a && !ec_b && place_a == place_b;
}

bool check_outputs(std::span<const OutputFile> files, std::span<const InputFile> inputs, std::string& message) {
  for (const OutputFile& f : files) {
    // Writing over a recording would destroy what the run is about. Only an
    // existing output can be one; comparing the files themselves (device
    // and inode) costs two status calls a recording.
    std::error_code ec;
    const bool exists = fs::exists(f.path, ec);
    for (std::size_t k = 0; exists && k < inputs.size(); ++k) {
      if (inputs[k].refusal.empty() && fs::equivalent(f.path, inputs[k].path, ec) && !ec) {
        message = cannot_write(f, "it is one of the recordings");
        return false;
      }
    }
    if (const int error = output_fault(resolved_target(f.path)); error != 0) {
      message = cannot_write(f, error);
      return false;
    }
  }
  return true;
}

bool write_outputs(std::span<const OutputFile> files, std::string& message) {
  std::vector<Output> outputs(files.size());
  for (std::size_t k = 0; k < files.size(); ++k) {
    Output& o = outputs[k];
    o.file = &files[k];
    o.target = resolved_target(files[k].path);
    std::error_code ec;
    const fs::file_status status = fs::status(o.target, ec);
    o.in_place = !ec && fs::exists(status) && !fs::is_regular_file(status);
  }
  const mode_t umask = ::umask(0);
  ::umask(umask);
  // All files at once, each mostly waiting for the disk; the first is made
  // on the calling thread, whose thread team may make it.
  at_once(outputs, [umask](Output& o) { o.prepare(umask); });
  for (const Output& o : outputs) {
    if (o.thrown) std::rethrow_exception(o.thrown);
  }
  for (const Output& o : outputs) {
    if (o.error != 0) {
      message = cannot_write(*o.file, o.error);
      return false;
    }
  }
  for (const Output& o : outputs) {
    if (o.in_place && !write_in_place(o.target, o.text_in_place())) {
      message = cannot_write(*o.file, errno);
      return false;
    }
  }
  // A file that a rename replaces is freed there and then, its blocks and
  // its pages (some 15 ms for 60 MB): held open over the renames, the old
  // files are freed after them, all at once.
  for (Output& o : outputs) {
    if (!o.in_place) o.replaced.reset(::open(o.target.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  }
  for (Output& o : outputs) {
    if (!o.in_place && !o.staged.commit()) {
      message = cannot_write(*o.file, errno);
      return false;
    }
  }
  flush_folders(outputs);
  at_once(outputs, [](Output& o) { o.replaced.reset(-1); });
  return true;
}

}  // namespace rig::report
