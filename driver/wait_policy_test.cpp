#include "driver/wait_policy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/test_child.h"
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

// The driver (with a copying analysis) as a child process with exactly the
// environment `env`.
testing::ChildRun run_identity(const std::vector<std::string>& args, std::vector<std::string> env) {
  std::vector<std::string> argv = {DRIVER_IDENTITY_EXE};
  argv.insert(argv.end(), args.begin(), args.end());
  return testing::run_child(argv, &env);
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
    const testing::ChildRun r = run_identity({in, out}, env);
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
