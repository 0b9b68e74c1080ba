#include "report/batch.h"

#include <omp.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace rig::report {

std::uint64_t estimated_memory(std::uint64_t file_bytes) {
  // 2.5 times the file leaves room above the measured 2.2 to 2.3; the
  // mebibyte covers the small buffers and the result tables.
  constexpr std::uint64_t fixed = std::uint64_t{1} << 20;
  const std::uint64_t cap = (UINT64_MAX - fixed) / 5 * 2;
  return std::min(file_bytes, cap) / 2 * 5 + fixed;
}

std::uint64_t memory_budget(std::span<const std::uint64_t> file_bytes, std::uint64_t available) {
  std::uint64_t largest = 0;
  for (std::uint64_t b : file_bytes) largest = std::max(largest, estimated_memory(b));
  std::uint64_t budget = largest + largest / 10;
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
        free_cores_(std::max(limits.cores, 1)) {}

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
  bool fits(std::size_t job) const {
    return in_flight_ == 0 || (memory_in_flight_ <= budget_ && memory_[job] <= budget_ - memory_in_flight_);
  }

  bool can_start() const { return next_ < memory_.size() && free_cores_ > 0 && fits(next_); }

  // An even share of the free cores among the jobs that could start now,
  // one after another: the next one and those after it that fit beside it.
  int share() const {
    std::uint64_t memory = memory_in_flight_;
    std::size_t in_flight = in_flight_;
    int starters = 0;
    for (std::size_t j = next_; j < memory_.size() && starters < free_cores_; ++j) {
      if (in_flight > 0 && (memory > budget_ || memory_[j] > budget_ - memory)) break;
      memory += memory_[j];
      ++in_flight;
      ++starters;
    }
    return std::max(free_cores_ / std::max(starters, 1), 1);
  }

  void worker() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return stop_ || next_ >= memory_.size() || can_start(); });
      if (stop_ || next_ >= memory_.size()) return;
      const int threads = share();
      const std::size_t job = next_++;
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
      if (error && !error_) error_ = error;
      if (!go_on) stop_ = true;
      observe_(BatchEvent{BatchEvent::Kind::finished, job, threads, started_, finished_});
      changed_.notify_all();
    }
  }

  std::span<const std::uint64_t> memory_;
  const std::uint64_t budget_;
  const std::function<bool(std::size_t, int)>& work_;
  const std::function<void(const BatchEvent&)>& observe_;

  std::mutex mutex_;
  std::condition_variable changed_;
  int free_cores_;
  std::uint64_t memory_in_flight_ = 0;
  std::size_t in_flight_ = 0;
  std::size_t next_ = 0;
  std::size_t started_ = 0;
  std::size_t finished_ = 0;
  bool stop_ = false;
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
