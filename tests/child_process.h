// Runs a program as a child process with its standard output and error
// captured, for the tests that drive the real executables.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace rig::testing {

struct ChildRun {
  bool exited = false; // false: killed by a signal
  int code = -1;
  std::string out;     // standard output
  std::string err;     // standard error (sanitizer reports end up here)
  long peak_rss_kib = 0;
};

// Runs argv[0] with the arguments argv[1..], standard input from /dev/null,
// standard output and error captured in files under `capture_dir` (one
// directory per concurrent call), and measures the child's peak resident set.
// Safe to call from several threads at once.
[[nodiscard]] ChildRun run_child(const std::vector<std::string>& argv, const std::filesystem::path& capture_dir);

[[nodiscard]] std::string slurp(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, const std::string& bytes);

} // namespace rig::testing
