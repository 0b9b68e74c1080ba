#include "report/batch.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace rig::report {
namespace {

constexpr std::uint64_t MiB = std::uint64_t{1} << 20;

// What a batch did, recorded by its jobs and its observer.
struct Trace {
  int threads_in_use = 0;
  int most_threads = 0;
  std::uint64_t memory_in_flight = 0;
  std::size_t in_flight = 0;
  std::vector<int> runs;                   // per job: how often it ran
  std::vector<int> team;                   // per job: its threads
  std::vector<std::size_t> started_order;  // from the observer
  bool over_budget_beside_others = false;
  std::vector<BatchEvent> events;
};

// With `overlap`, every job but the first to start stays in flight until
// `overlap` jobs have started (for at most a few seconds), so that jobs the
// batch may run together do run together however slowly their threads are
// scheduled; a sleep alone cannot promise that on a loaded machine.
Trace run_traced(std::span<const std::uint64_t> memory, const BatchLimits& limits, std::size_t refuse = SIZE_MAX,
                 std::size_t overlap = 0) {
  Trace t;
  std::mutex lock;
  std::condition_variable started;
  std::size_t starts = 0;
  t.runs.assign(memory.size(), 0);
  t.team.assign(memory.size(), 0);
  const auto work = [&](std::size_t job, int threads) {
    {
      std::unique_lock guard(lock);
      const std::size_t start = ++starts;
      started.notify_all();
      if (overlap > 0 && start > 1) {
        EXPECT_TRUE(started.wait_for(guard, std::chrono::seconds(5), [&] { return starts >= overlap; })) << job;
      }
      ++t.runs[job];
      t.team[job] = threads;
      EXPECT_EQ(omp_get_max_threads(), threads);
      t.threads_in_use += threads;
      t.most_threads = std::max(t.most_threads, t.threads_in_use);
      t.memory_in_flight += memory[job];
      ++t.in_flight;
      if (t.in_flight > 1 && t.memory_in_flight > limits.memory_budget) t.over_budget_beside_others = true;
    }
    // Long enough for the jobs to overlap.
    std::this_thread::sleep_for(std::chrono::milliseconds(2 + static_cast<int>(job % 3)));
    const std::lock_guard guard(lock);
    t.threads_in_use -= threads;
    t.memory_in_flight -= memory[job];
    --t.in_flight;
    return job != refuse;
  };
  const auto observe = [&](const BatchEvent& e) {
    t.events.push_back(e);
    if (e.kind == BatchEvent::Kind::started) t.started_order.push_back(e.job);
  };
  run_batch(memory, limits, work, observe);
  return t;
}

TEST(Batch, EveryJobOnceInOrderWithinTheCoresAndTheBudget) {
  struct Case {
    const char* name;
    int cores;
    std::uint64_t budget;
    std::vector<std::uint64_t> memory;
  };
  const std::vector<Case> cases = {
      {"many small ones", 8, 100 * MiB, std::vector<std::uint64_t>(40, 10 * MiB)},
      {"two fit at a time", 8, 25 * MiB, std::vector<std::uint64_t>(12, 10 * MiB)},
      {"one core", 1, 100 * MiB, std::vector<std::uint64_t>(6, 10 * MiB)},
      {"mixed, one above the budget", 4, 30 * MiB, {5 * MiB, 40 * MiB, 5 * MiB, 5 * MiB, 20 * MiB, 5 * MiB, 31 * MiB}},
      {"fewer jobs than cores", 8, 100 * MiB, {10 * MiB, 10 * MiB, 10 * MiB}},
      {"no jobs", 8, 100 * MiB, {}},
  };
  for (const Case& c : cases) {
    const Trace t = run_traced(c.memory, BatchLimits{c.cores, c.budget});
    EXPECT_EQ(t.runs, std::vector<int>(c.memory.size(), 1)) << c.name;
    // Largest first, ties in job order.
    std::vector<std::size_t> largest_first(c.memory.size());
    for (std::size_t k = 0; k < largest_first.size(); ++k) largest_first[k] = k;
    std::stable_sort(largest_first.begin(), largest_first.end(),
                     [&](std::size_t a, std::size_t b) { return c.memory[a] > c.memory[b]; });
    EXPECT_EQ(t.started_order, largest_first) << c.name;
    EXPECT_LE(t.most_threads, c.cores) << c.name;
    EXPECT_FALSE(t.over_budget_beside_others) << c.name;
    for (std::size_t k = 0; k < c.memory.size(); ++k) {
      EXPECT_GE(t.team[k], 1) << c.name;
      // What does not fit in the budget runs alone, on every core.
      if (c.memory[k] > c.budget) {
        EXPECT_EQ(t.team[k], c.cores) << c.name << " job " << k;
      }
    }
    ASSERT_EQ(t.events.size(), 2 * c.memory.size()) << c.name;
    if (!t.events.empty()) {
      EXPECT_EQ(t.events.back().finished, c.memory.size()) << c.name;
      EXPECT_EQ(t.events.back().started, c.memory.size()) << c.name;
    }
  }
  // One job alone gets the whole machine; so do three equal ones only
  // their share of it.
  EXPECT_EQ(run_traced(std::vector<std::uint64_t>{10 * MiB}, BatchLimits{8, 100 * MiB}).team[0], 8);
  EXPECT_EQ(run_traced(std::vector<std::uint64_t>(3, 10 * MiB), BatchLimits{8, 100 * MiB}).team[0], 2);
  // Two fit at a time: the first gets half the cores.
  EXPECT_EQ(run_traced(std::vector<std::uint64_t>(6, 10 * MiB), BatchLimits{8, 25 * MiB}).team[0], 4);
}

TEST(Batch, OnABusyMachineASmallJobGetsTheThreadsItsSizeWarrants) {
  // One thread per 10 MiB of estimate, at least one, never more than the share.
  const std::vector<std::uint64_t> memory = {80 * MiB, 25 * MiB, 3 * MiB};
  const Trace alone = run_traced(memory, BatchLimits{8, 80 * MiB, 10 * MiB});
  EXPECT_EQ(alone.team, (std::vector<int>{8, 2, 1}));
  const Trace big = run_traced(std::vector<std::uint64_t>{200 * MiB}, BatchLimits{4, 200 * MiB, 10 * MiB});
  EXPECT_EQ(big.team, std::vector<int>{4});
  // Without the cap the two small ones share the cores as they run together.
  EXPECT_EQ(run_traced(memory, BatchLimits{8, 80 * MiB}, SIZE_MAX, 3).team, (std::vector<int>{8, 4, 4}));
}

// A job that says stop lets no later job start, and every earlier one
// still runs, whatever order they start in: a run of one job after the
// other would have run exactly those before it.
TEST(Batch, AJobThatSaysStopEndsTheJobsAfterIt) {
  std::vector<std::uint64_t> growing(30);
  for (std::size_t k = 0; k < growing.size(); ++k) growing[k] = (k + 1) * MiB;  // the last ones start first
  for (const auto& memory : {std::vector<std::uint64_t>(30, MiB), growing}) {
    const Trace t = run_traced(memory, BatchLimits{4, 100 * MiB}, 5);
    for (std::size_t k = 0; k <= 5; ++k) EXPECT_EQ(t.runs[k], 1) << k;
    bool stopped = false;
    for (const BatchEvent& e : t.events) {
      if (e.kind == BatchEvent::Kind::finished && e.job == 5) stopped = true;
      if (stopped && e.kind == BatchEvent::Kind::started) {
        EXPECT_LT(e.job, 5u);
      }
    }
    // In job order the jobs after the stop were still waiting; largest
    // first, they had all started before it.
    if (memory != growing) {
      EXPECT_LT(t.started_order.size(), memory.size());
    }
  }
}

TEST(Batch, AnExceptionStopsTheBatchAndComesBack) {
  const std::vector<std::uint64_t> memory(20, MiB);
  std::mutex lock;
  std::set<std::size_t> ran;
  const auto work = [&](std::size_t job, int) -> bool {
    {
      const std::lock_guard guard(lock);
      ran.insert(job);
    }
    if (job == 2) throw std::runtime_error("job 2 failed");
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return true;
  };
  EXPECT_THROW(run_batch(memory, BatchLimits{2, 100 * MiB}, work, [](const BatchEvent&) {}), std::runtime_error);
  EXPECT_LT(ran.size(), memory.size());
}

TEST(Batch, MemoryEstimateAndBudget) {
  EXPECT_EQ(estimated_memory(0), 2 * MiB);
  EXPECT_EQ(estimated_memory(100 * MiB), 127 * MiB);
  EXPECT_GE(estimated_memory(UINT64_MAX), UINT64_MAX / 2);  // no overflow
  const std::vector<std::uint64_t> sizes = {4 * MiB, 40 * MiB, 8 * MiB};
  const std::uint64_t largest = estimated_memory(40 * MiB);
  EXPECT_EQ(memory_budget(sizes, 0), largest);
  EXPECT_EQ(memory_budget(sizes, 32 * MiB), 32 * MiB);  // the system has less
  EXPECT_EQ(memory_budget({}, 0), 0u);
}

}  // namespace
}  // namespace rig::report
