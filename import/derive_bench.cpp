// The derivations on a simulated million-row log, with one thread and with
// eight: a complete log (all eight channels, the benchmark's export), a
// logger without angle, rate or setting (the most work: bottom dead
// centres, turns, speeds, stroke, spikes), an absolute encoder, an encoder
// counting down, and a log without a time channel. The copy of the log each
// iteration makes is not timed.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>
#include <string>
#include <vector>

#include "import/derive_test_support.h"
#include "import/imported_log.h"
#include "tools/simulator.h"

namespace {

using rig::import::ImportedLog;
using rig::import::Role;

// The benchmark's recording: five speeds, a few missing force samples.
const rig::sim::Recording& million_rows() {
  static const rig::sim::Recording rec = [] {
    rig::sim::SimConfig c;
    c.seed = 11;
    c.settings = {375.0, 750.0, 1500.0, 2250.0, 3000.0};
    c.dropout_probability = 0.003;
    c.target_rows = 1000000;
    return rig::sim::simulate(c);
  }();
  return rec;
}

void derive(benchmark::State& state, const ImportedLog& log) {
  const int threads_before = omp_get_max_threads();
  omp_set_num_threads(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    ImportedLog copy = log;
    std::vector<std::string> messages;
    std::string error;
    state.ResumeTiming();
    if (!rig::import::derive_channels(copy, {}, messages, error)) state.SkipWithError(error.c_str());
    benchmark::DoNotOptimize(copy.channel[0].data());
  }
  omp_set_num_threads(threads_before);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(log.rows()));
}

ImportedLog without(std::initializer_list<Role> roles) {
  ImportedLog log = rig::import::testing::log_from(million_rows());
  for (const Role r : roles) log[r].clear();
  return log;
}

void BM_derive_complete(benchmark::State& state) { derive(state, without({})); }

void BM_derive_without_angle_rate_or_setting(benchmark::State& state) {
  derive(state, without({Role::angle, Role::rate, Role::setting, Role::stroke}));
}

void BM_derive_absolute_encoder(benchmark::State& state) {
  ImportedLog log = without({Role::rate, Role::setting});
  for (double& a : log[Role::angle]) a = rig::import::testing::wrapped(a);
  derive(state, log);
}

void BM_derive_counting_down(benchmark::State& state) {
  ImportedLog log = without({Role::rate, Role::setting});
  for (double& a : log[Role::angle]) a = -a;
  derive(state, log);
}

void BM_derive_without_time(benchmark::State& state) { derive(state, without({Role::time})); }

}  // namespace

BENCHMARK(BM_derive_complete)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_derive_without_angle_rate_or_setting)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_derive_absolute_encoder)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_derive_counting_down)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_derive_without_time)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
