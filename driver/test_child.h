// A program run as a child process by the driver tests, so that exit codes
// and output are seen as a user sees them.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/test_files.h"

extern char** environ;

namespace rig::driver::testing {

struct ChildRun {
  int exit_code = -1;
  std::string out;  // everything written to standard output
  std::string err;  // and to standard error
};

// Runs argv[0] with `argv` and the environment `env` (the test's own when
// null), standard output and standard error captured in files.
inline ChildRun run_child(std::vector<std::string> argv_storage, std::vector<std::string>* env = nullptr) {
  TempDir capture_dir;
  const std::string out = capture_dir.file("stdout");
  const std::string err = capture_dir.file("stderr");
  std::vector<char*> argv;
  for (std::string& a : argv_storage) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  if (env != nullptr) {
    for (std::string& e : *env) envp.push_back(e.data());
    envp.push_back(nullptr);
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  ChildRun r;
  const int spawned =
      posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env != nullptr ? envp.data() : environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << argv[0];
    return r;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = read_file(out);
  r.err = read_file(err);
  return r;
}

}  // namespace rig::driver::testing
