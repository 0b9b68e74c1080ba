// Running the analyses of many recordings at once: as many at a time as the
// memory budget allows, on the cores of the machine, each recording on an
// OpenMP team of its own. The results never depend on how the recordings
// were spread over the cores: every analysis gives the same bytes on any
// number of threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace rig::report {

// Memory that the analysis of a recording file of `file_bytes` bytes needs,
// beyond what the process holds anyway: the input matrix (a large file is
// read in pieces through small windows, never whole), which stage A then
// works in, and its segment vectors on top (measured: 1.0 to 1.1 times the
// file size).
std::uint64_t estimated_memory(std::uint64_t file_bytes);

// How much estimated memory may be in flight at once for recordings of these
// sizes: the largest recording's estimate, and at most `available` (the
// memory the system can give; 0 for no limit). The estimate is above what an
// analysis needs, but the process holds more than its analyses (its code,
// every worker's thread team, the result tables of every recording, freed
// memory that the heap keeps for reuse), so the budget leaves nothing beyond
// the largest estimate. A recording whose estimate alone exceeds the budget
// still runs, alone.
std::uint64_t memory_budget(std::span<const std::uint64_t> file_bytes, std::uint64_t available);

// What the system can still give (MemAvailable of /proc/meminfo), 0 when it
// does not say.
std::uint64_t available_memory();

struct BatchLimits {
  int cores = 1;                      // threads of all analyses together
  std::uint64_t memory_budget = 0;    // estimated bytes in flight at once
  // When > 0, a job gets at most one thread per this many bytes of its
  // estimate (and at least one): on a machine whose cores other programs
  // hold, every parallel region of an analysis waits for the last of its
  // threads to be given a core, which costs a small recording more than its
  // whole analysis on one thread. 0: no such cap (an idle machine).
  std::uint64_t bytes_per_thread = 0;
};

// The bytes_per_thread of a busy machine: a recording of about 125,000 rows
// (10 MiB of text) per thread. Measured under a busy loop on every core of 8:
// 30,000-row recordings ran 2.7 times as long on teams of 8 as on one
// thread, while a million-row recording still ran faster on 8 threads.
inline constexpr std::uint64_t busy_bytes_per_thread = std::uint64_t{10} << 20;

struct BatchEvent {
  enum class Kind { started, finished } kind = Kind::started;
  std::size_t job = 0;
  int threads = 0;          // the OpenMP team of the job
  std::size_t started = 0;  // jobs started so far (this one included)
  std::size_t finished = 0;  // jobs finished so far (this one included)
};

// Runs work(job, threads) once for every job, the jobs of the largest
// memory first (ties in job order): a job starts when a core is free and its
// estimated memory fits in the budget beside the jobs in flight (or nothing
// is in flight). It gets an even share of the free cores among the jobs that
// could start with it, and every core when it runs alone (both within
// limits.bytes_per_thread, when set). work runs with the
// calling thread's OpenMP team set to `threads`. When work returns false for
// a job, the jobs after it (in job order) that have not started never do;
// every job before it still runs, as in a run of one job after the other.
// `observe` sees every start and finish, one at a time (never two at once).
// An exception thrown by work stops all further starts and is rethrown here
// once the jobs in flight have finished.
void run_batch(std::span<const std::uint64_t> memory, const BatchLimits& limits,
               const std::function<bool(std::size_t job, int threads)>& work,
               const std::function<void(const BatchEvent&)>& observe);

}  // namespace rig::report
