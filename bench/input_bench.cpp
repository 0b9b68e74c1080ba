// Input conversion: the reader on a simulated 100k-row recording (about
// 8 MB of text), from memory and from a file. One thread; bytes per second.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "driver/matrix_reader.h"
#include "tools/simulator.h"

namespace {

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

void BM_parse_input_matrix(benchmark::State& state) {
  const std::string& text = recording_text();
  for (auto _ : state) {
    rig::driver::ReadOutcome r = rig::driver::parse_input_matrix(text);
    if (!r.ok) state.SkipWithError(r.message.c_str());
    benchmark::DoNotOptimize(r.matrix.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_parse_input_matrix)->Unit(benchmark::kMillisecond);

void BM_read_input_matrix(benchmark::State& state) {
  const std::string& text = recording_text();
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("rig_input_bench_" + std::to_string(::getpid()) + ".txt");
  std::ofstream(path, std::ios::binary) << text;
  for (auto _ : state) {
    rig::driver::ReadOutcome r = rig::driver::read_input_matrix(path.string());
    if (!r.ok) state.SkipWithError(r.message.c_str());
    benchmark::DoNotOptimize(r.matrix.data());
  }
  std::filesystem::remove(path);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_read_input_matrix)->Unit(benchmark::kMillisecond);

void BM_convert_field(benchmark::State& state) {
  const std::string fields[] = {"0.000056", "-0.016964", "24.966980", "100.000000", "1500.000000", "nan"};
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
