/*
 * Forks and execs a program, waits for it, and hands back its exit state, peak memory and output,
 * which travels through two files read only once the child has ended.
 */
#include "tests/child_process.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

namespace rig::testing {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  // A file that cannot be opened reads as an empty string, not an error.
  return {std::istreambuf_iterator<char>(in), {}};
}

void write_file(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

ChildRun run_child(const std::vector<std::string>& argv, const fs::path& capture_dir) {
  const fs::path out_path = capture_dir / "child-stdout";
  const fs::path err_path = capture_dir / "child-stderr";
  // Everything the child needs is made before the fork: between fork and exec
  // a child of a threaded process may only make async-signal-safe calls.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const char* out_name = out_path.c_str();
  const char* err_name = err_path.c_str();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int o = ::open(out_name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = ::open(err_name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int n = ::open("/dev/null", O_RDONLY);
    // _exit skips the exit handlers and stream buffers copied from the parent; the caller sees
    // exit code 127.
    if (o < 0 || e < 0 || n < 0) ::_exit(127);
    ::dup2(n, 0);
    ::dup2(o, 1);
    ::dup2(e, 2);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ChildRun r;
  int status = 0;
  rusage usage{};
  // wait4 reports this child's usage alone, so concurrent runs do not mix.
  if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid) return r;
  r.exited = WIFEXITED(status);
  // Exit status 3 gives 3; death by SIGKILL (9) gives -9.
  r.code = r.exited ? WEXITSTATUS(status) : -WTERMSIG(status);
  r.peak_rss_kib = usage.ru_maxrss;
  r.out = slurp(out_path);
  r.err = slurp(err_path);
  return r;
}

} // namespace rig::testing
