// The derivations on a simulated million-row log: a logger without angle,
// rate or setting (the most work: bottom dead centres, turns, speeds,
// stroke, spikes), and one with an absolute encoder. The copy of the log
// each iteration makes is timed apart and is small beside the work.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "import/derive_test_support.h"
#include "import/imported_log.h"
#include "tools/simulator.h"

namespace {

using rig::import::ImportedLog;
using rig::import::Role;

const rig::sim::Recording& million_rows() {
  static const rig::sim::Recording rec = [] {
    rig::sim::SimConfig c;
    c.seed = 5;
    c.settings = {375.0, 750.0, 1500.0, 2250.0, 3000.0};
    c.revolutions_per_speed = 40.0;
    c.target_rows = 1000000;
    return rig::sim::simulate(c);
  }();
  return rec;
}

void derive(benchmark::State& state, const ImportedLog& log) {
  for (auto _ : state) {
    state.PauseTiming();
    ImportedLog copy = log;
    std::vector<std::string> messages;
    std::string error;
    state.ResumeTiming();
    if (!rig::import::derive_channels(copy, {}, messages, error)) state.SkipWithError(error.c_str());
    benchmark::DoNotOptimize(copy.channel[0].data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(log.rows()));
}

void BM_derive_without_angle_rate_or_setting(benchmark::State& state) {
  ImportedLog log = rig::import::testing::log_from(million_rows());
  for (const Role r : {Role::angle, Role::rate, Role::setting, Role::stroke}) log[r].clear();
  derive(state, log);
}
BENCHMARK(BM_derive_without_angle_rate_or_setting)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_derive_absolute_encoder(benchmark::State& state) {
  ImportedLog log = rig::import::testing::log_from(million_rows());
  for (const Role r : {Role::rate, Role::setting}) log[r].clear();
  for (double& a : log[Role::angle]) a = rig::import::testing::wrapped(a);
  derive(state, log);
}
BENCHMARK(BM_derive_absolute_encoder)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
