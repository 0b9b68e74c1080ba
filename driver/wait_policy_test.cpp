#include "driver/wait_policy.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "driver/test_files.h"

namespace rig::driver {
namespace {

TEST(WaitPolicy, BusyWhenOtherRunnableThreadsHoldHalfTheTeamsCores) {
  struct Case {
    std::string loadavg;
    int team;
    bool busy;
  };
  const Case cases[] = {
      {"0.10 0.20 0.30 1/300 4711\n", 8, false},  // only the caller runs
      {"0.10 0.20 0.30 4/300 4711\n", 8, false},  // 3 others, 8 threads
      {"7.90 7.95 8.00 5/300 4711\n", 8, true},   // 4 others
      {"8.02 8.00 7.99 9/1190 4711\n", 8, true},  // a load on every core
      {"1.00 1.00 1.00 2/100 4711\n", 2, true},
      {"9.00 9.00 9.00 90/100 4711\n", 1, false},  // one thread has no team to wait
      {"80.00 80.00 80.00 81/900 4711\n", 0, false},
      // Text that is not /proc/loadavg's
      {"", 8, false},
      {"garbage", 8, false},
      {"1 2 3", 8, false},
      {"1 2 3 9", 8, false},
      {"1 2 3 x/9 1", 8, false},
      {"1 2 3 /9 1", 8, false},
      {"1 2 3 99999999999999999999/9 1", 8, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(machine_busy(c.loadavg, c.team), c.busy) << "\"" << c.loadavg << "\", team " << c.team;
  }
}

struct Child {
  int exit_code = -1;
  std::string err;
};

// The driver (with a copying analysis) as a child process with exactly the
// environment `env`, its standard error captured.
Child run_identity(const std::vector<std::string>& args, std::vector<std::string> env) {
  testing::TempDir capture_dir;
  const std::string capture = capture_dir.file("stderr");
  std::vector<std::string> argv_storage = {DRIVER_IDENTITY_EXE};
  argv_storage.insert(argv_storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_storage) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, capture.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  Child r;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << argv[0];
    return r;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.err = testing::read_file(capture);
  return r;
}

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
  return n;
}

// The runtime lists its settings on standard error at every start when
// OMP_DISPLAY_ENV asks for it, so the starts of a run can be counted: a
// policy the user chose, or a team of one thread, is never overridden; a
// run starts at most twice (once more when the machine was busy, and then
// with passive waiting), and the result is the same.
TEST(WaitPolicy, ARunRestartsAtMostOnceAndOnlyToWaitPassively) {
  testing::TempDir dir;
  const std::string in = dir.file("in.txt");
  const std::string out = dir.file("out.txt");
  const std::string text = "1,2\n3,4\n5,6\n7,8\n9,10\n";
  testing::write_file(in, text);
  const std::string begin = "OPENMP DISPLAY ENVIRONMENT BEGIN";
  struct Case {
    std::vector<std::string> env;
    bool may_restart;
  };
  const Case cases[] = {
      {{"OMP_NUM_THREADS=4"}, true},
      {{"OMP_NUM_THREADS=4", "OMP_WAIT_POLICY=active"}, false},
      {{"OMP_NUM_THREADS=4", "GOMP_SPINCOUNT=1000"}, false},
      {{"OMP_NUM_THREADS=1"}, false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> env = c.env;
    env.push_back("OMP_DISPLAY_ENV=verbose");
    const Child r = run_identity({in, out}, env);
    const std::string what = c.env.back();
    EXPECT_EQ(r.exit_code, 0) << what;
    EXPECT_EQ(testing::read_file(out), "1.0000,2.0000\n3.0000,4.0000\n5.0000,6.0000\n7.0000,8.0000\n9.0000,10.0000\n")
        << what;
    const std::size_t starts = count(r.err, begin);
    EXPECT_GE(starts, 1u) << what << "\n" << r.err;
    EXPECT_LE(starts, c.may_restart ? 2u : 1u) << what << "\n" << r.err;
    if (starts == 2) {
      const std::string second = r.err.substr(r.err.rfind(begin));
      EXPECT_NE(second.find("GOMP_SPINCOUNT = '0'"), std::string::npos) << second;
    }
  }
}

}  // namespace
}  // namespace rig::driver
