#include "driver/wait_policy.h"

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include <omp.h>
#include <unistd.h>

namespace rig::driver {

bool machine_busy(std::string_view loadavg, int team) {
  // The fourth field: threads ready to run, a slash, threads in all. It is
  // a count at this instant (the averages before it lag by a minute).
  std::size_t pos = 0;
  for (int field = 0; field < 3; ++field) {
    pos = loadavg.find(' ', pos);
    if (pos == std::string_view::npos) return false;
    ++pos;
  }
  int running = 0;
  const char* const end = loadavg.data() + loadavg.size();
  const auto [next, ec] = std::from_chars(loadavg.data() + pos, end, running);
  if (ec != std::errc{} || next == end || *next != '/') return false;
  const int others = running - 1;  // the caller is one of them
  return team > 1 && others > 0 && 2 * others >= team;
}

bool machine_busy_now(int team) {
  std::ifstream in("/proc/loadavg");
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  return machine_busy(text, team);
}

void wait_passively_when_busy(char** argv) {
  if (std::getenv("OMP_WAIT_POLICY") != nullptr || std::getenv("GOMP_SPINCOUNT") != nullptr) return;
  const int team = omp_get_max_threads();
  if (team < 2 || !machine_busy_now(team)) return;
  // The new image sees the policy set and does not restart again.
  if (::setenv("OMP_WAIT_POLICY", "passive", 0) != 0) return;
  ::execv("/proc/self/exe", argv);
  // Not restarted (no /proc, say): spinning threads are slower, not wrong.
  ::unsetenv("OMP_WAIT_POLICY");
}

}  // namespace rig::driver
