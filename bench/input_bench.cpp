// Input conversion: the reader on a simulated 100k-row recording (about
// 8 MB of text), from memory and from a file, with one thread (the per-core
// rate) and with all threads; bytes per second.
#include <benchmark/benchmark.h>
#include <omp.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "driver/matrix_reader.h"
#include "tools/simulator.h"

namespace {

// Built once, on the first call, and shared by the benchmarks that parse it. They fetch it ahead
// of their timed loops, so the simulation is not measured, and the fixed seed keeps the input the
// same between runs.
const std::string& recording_text() {
  static const std::string text = [] {
    rig::sim::SimConfig c;
    c.seed = 5;
    c.settings = {375.0, 750.0, 1500.0, 2250.0, 3000.0};
    c.target_rows = 100000;
    c.dropout_probability = 0.003;
    return rig::sim::format_recording(rig::sim::simulate(c), rig::sim::FormatOptions{});
  }();
  return text;
}

// Runs the reader on the given number of threads for one benchmark.
class TeamSize {
 public:
  // The old team size is read before it is overwritten; the destructor puts it back, so one
  // benchmark's setting does not leak into the next.
  explicit TeamSize(const benchmark::State& state) : saved_(omp_get_max_threads()) {
    omp_set_num_threads(static_cast<int>(state.range(0)));
  }
  // A copy would restore the saved size a second time, at the wrong moment.
  TeamSize(const TeamSize&) = delete;
  TeamSize& operator=(const TeamSize&) = delete;
  ~TeamSize() { omp_set_num_threads(saved_); }

 private:
  int saved_;
};

// The full team is added only if it differs from one thread, which avoids a duplicate run. Wall
// time is used because the main thread's CPU time would miss the work of the other threads.
void team_sizes(benchmark::internal::Benchmark* b) {
  b->Arg(1);
  if (omp_get_max_threads() > 1) b->Arg(omp_get_max_threads());
  b->UseRealTime()->Unit(benchmark::kMillisecond);
}

void BM_parse_input_matrix(benchmark::State& state) {
  const std::string& text = recording_text();
  const TeamSize team(state);
  for (auto _ : state) {
    rig::driver::ReadOutcome r = rig::driver::parse_input_matrix(text);
    // SkipWithError does not leave the loop body: the rest of this pass still runs, then the loop
    // ends.
    if (!r.ok) state.SkipWithError(r.message.c_str());
    benchmark::DoNotOptimize(r.matrix.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_parse_input_matrix)->Apply(team_sizes);

void BM_read_input_matrix(benchmark::State& state) {
  const std::string& text = recording_text();
  // The process id keeps simultaneous runs from sharing a file.
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("rig_input_bench_" + std::to_string(::getpid()) + ".txt");
  // The temporary stream is destroyed at the end of this statement, so the file is flushed and
  // closed before the first read.
  std::ofstream(path, std::ios::binary) << text;
  const TeamSize team(state);
  for (auto _ : state) {
    rig::driver::ReadOutcome r = rig::driver::read_input_matrix(path.string());
    if (!r.ok) state.SkipWithError(r.message.c_str());
    benchmark::DoNotOptimize(r.matrix.data());
  }
  std::filesystem::remove(path);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_read_input_matrix)->Apply(team_sizes);

void BM_convert_field(benchmark::State& state) {
  const std::string fields[] = {"0.000056", "-0.016964", "24.966980", "100.000000", "1500.000000", "nan"};
  // Counts the characters of the fields alone, without separators: 8 + 9 + 9 + 10 + 11 + 3 = 50
  // bytes per pass.
  std::size_t bytes = 0;
  for (const auto& f : fields) bytes += f.size();
  for (auto _ : state) {
    for (const auto& f : fields) benchmark::DoNotOptimize(rig::driver::convert_field(f));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_convert_field);

}  // namespace

BENCHMARK_MAIN();
