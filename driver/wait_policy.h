// How the idle threads of a program's OpenMP team wait for work.
//
// Between the parallel regions of an analysis (a run has a few dozen) the
// team's threads have nothing to do. The runtime lets them spin for a few
// milliseconds before they sleep, so that the next region starts at once.
// On an idle machine that is what makes small runs fast. On a machine whose
// cores other programs hold, the spinning threads take turns on the cores
// from the thread with work and from the other programs: a million-row run
// took two to three times as long as with threads that sleep at once (the
// passive policy), and longer than on one thread.
//
// The runtime reads its policy from the environment once, when the program
// is loaded. So a program that finds the machine busy at its start, while
// the user chose no policy and the team has more than one thread, starts
// itself once more with OMP_WAIT_POLICY=passive. The policy changes how
// threads wait, never what they compute: every output byte is the same.
#pragma once

#include <string_view>

namespace rig::driver {

// True when, by the text of /proc/loadavg ("0.52 0.58 0.59 9/1190 4711"),
// the threads ready to run besides the caller (9 - 1 here) would hold at
// least half of a team of `team` threads' cores. False for text it cannot
// read.
bool machine_busy(std::string_view loadavg, int team);

// machine_busy on the system's /proc/loadavg now; false when it cannot be read.
bool machine_busy_now(int team);

// Restarts the running program (the same arguments, descriptors and
// environment, plus OMP_WAIT_POLICY=passive) when the machine is busy,
// neither OMP_WAIT_POLICY nor GOMP_SPINCOUNT is set and the OpenMP team
// has more than one thread. Returns when it does not restart, or when the
// restart fails (the run then goes on as it is).
void wait_passively_when_busy(char** argv);

}  // namespace rig::driver
