#include "report/batch.h"

#include <omp.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <fstream>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

namespace rig::report {

std::uint64_t estimated_memory(std::uint64_t file_bytes) {
  // 1.25 times the file leaves room above the measured 1.0 to 1.1; the
  // mebibyte covers the small buffers and the result tables.
  constexpr std::uint64_t fixed = std::uint64_t{2} << 20;
  const std::uint64_t cap = (UINT64_MAX - fixed) / 5 * 4;
  return std::min(file_bytes, cap) / 4 * 5 + fixed;
}

std::uint64_t memory_budget(std::span<const std::uint64_t> file_bytes, std::uint64_t available) {
  std::uint64_t largest = 0;
  for (std::uint64_t b : file_bytes) largest = std::max(largest, estimated_memory(b));
  std::uint64_t budget = largest;
  if (available > 0) budget = std::min(budget, available);
  return budget;
}

std::uint64_t available_memory() {
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  std::uint64_t kib = 0;
  std::string unit;
  while (meminfo >> key >> kib >> unit) {
    if (key == "MemAvailable:") return kib * 1024;
  }
  return 0;
}

namespace {

class Batch {
 public:
  Batch(std::span<const std::uint64_t> memory, const BatchLimits& limits,
        const std::function<bool(std::size_t, int)>& work, const std::function<void(const BatchEvent&)>& observe)
      : memory_(memory),
        budget_(limits.memory_budget),
        work_(work),
        observe_(observe),
        order_(memory.size()),
        bytes_per_thread_(limits.bytes_per_thread),
        free_cores_(std::max(limits.cores, 1)) {
    // Largest first: a large recording then never waits for the cores to
    // drain in the middle of the batch, and the small ones fill the end.
    std::iota(order_.begin(), order_.end(), std::size_t{0});
    std::stable_sort(order_.begin(), order_.end(), [&](std::size_t a, std::size_t b) { return memory[a] > memory[b]; });
  }

  void run() {
    const auto workers = std::min<std::size_t>(static_cast<std::size_t>(free_cores_), memory_.size());
    {
      std::vector<std::jthread> threads;
      threads.reserve(workers);
      for (std::size_t w = 0; w < workers; ++w) threads.emplace_back([this] { worker(); });
    }
    if (error_) std::rethrow_exception(error_);
  }

 private:
  bool allowed(std::size_t job) const { return !aborted_ && job <= last_allowed_; }

  // The position in order_ of the next job that may still start, from `p`
  // on; order_.size() when there is none.
  std::size_t next_from(std::size_t p) const {
    while (p < order_.size() && !allowed(order_[p])) ++p;
    return p;
  }

  bool fits(std::size_t job) const {
    return in_flight_ == 0 || (memory_in_flight_ <= budget_ && memory_[job] <= budget_ - memory_in_flight_);
  }

  // An even share of the free cores among the jobs that could start now,
  // one after another: the next one and those after it that fit beside it.
  int share() const {
    std::uint64_t memory = memory_in_flight_;
    std::size_t in_flight = in_flight_;
    int starters = 0;
    for (std::size_t p = next_from(pos_); p < order_.size() && starters < free_cores_; p = next_from(p + 1)) {
      const std::uint64_t m = memory_[order_[p]];
      if (in_flight > 0 && (memory > budget_ || m > budget_ - memory)) break;
      memory += m;
      ++in_flight;
      ++starters;
    }
    return std::max(free_cores_ / std::max(starters, 1), 1);
  }

  // A job's share within bytes_per_thread_ (one thread at least).
  int capped(int threads, std::size_t job) const {
    if (bytes_per_thread_ == 0) return threads;
    const std::uint64_t most = std::max<std::uint64_t>(memory_[job] / bytes_per_thread_, 1);
    return static_cast<int>(std::min<std::uint64_t>(static_cast<std::uint64_t>(threads), most));
  }

  void worker() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] {
        pos_ = next_from(pos_);
        return pos_ >= order_.size() || (free_cores_ > 0 && fits(order_[pos_]));
      });
      if (pos_ >= order_.size()) return;
      const std::size_t job = order_[pos_];
      const int threads = capped(share(), job);
      ++pos_;
      free_cores_ -= threads;
      memory_in_flight_ += memory_[job];
      ++in_flight_;
      ++started_;
      observe_(BatchEvent{BatchEvent::Kind::started, job, threads, started_, finished_});
      lock.unlock();

      bool go_on = false;
      std::exception_ptr error;
      try {
        omp_set_num_threads(threads);
        go_on = work_(job, threads);
      } catch (...) {
        error = std::current_exception();
      }

      lock.lock();
      free_cores_ += threads;
      memory_in_flight_ -= memory_[job];
      --in_flight_;
      ++finished_;
      if (error) {
        if (!error_) error_ = error;
        aborted_ = true;
      } else if (!go_on) {
        last_allowed_ = std::min(last_allowed_, job);
      }
      observe_(BatchEvent{BatchEvent::Kind::finished, job, threads, started_, finished_});
      changed_.notify_all();
    }
  }

  std::span<const std::uint64_t> memory_;
  const std::uint64_t budget_;
  const std::function<bool(std::size_t, int)>& work_;
  const std::function<void(const BatchEvent&)>& observe_;
  std::vector<std::size_t> order_;  // the jobs in the order they start
  const std::uint64_t bytes_per_thread_;

  std::mutex mutex_;
  std::condition_variable changed_;
  int free_cores_;
  std::uint64_t memory_in_flight_ = 0;
  std::size_t in_flight_ = 0;
  std::size_t pos_ = 0;  // in order_
  std::size_t started_ = 0;
  std::size_t finished_ = 0;
  // A job that said stop lets no job after it start; an exception, none.
  std::size_t last_allowed_ = SIZE_MAX;
  bool aborted_ = false;
  std::exception_ptr error_;
};

}  // namespace

void run_batch(std::span<const std::uint64_t> memory, const BatchLimits& limits,
               const std::function<bool(std::size_t job, int threads)>& work,
               const std::function<void(const BatchEvent&)>& observe) {
  Batch batch(memory, limits, work, observe);
  batch.run();
}

}  // namespace rig::report
