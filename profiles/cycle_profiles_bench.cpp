// Stage A on a 200k-row recording with idle gaps and several crank speeds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "profiles/cycle_profiles.h"
#include "profiles/synthetic_rig.h"

namespace {

using rig::array::DoubleArray;
using rig::profiles::testing::SegmentPlan;

// Each of the eight rates adds 1000 idle rows and 24000 turning rows, so the recording has 8 *
// 25000 = 200000 rows.
DoubleArray recording_200k() {
  rig::profiles::testing::RigConfig cfg;
  cfg.noise = 2.0;
  std::vector<SegmentPlan> plan;
  const double rates[] = {0.25, 0.5, 1.0, 1.5, 2.0, 3.0, 4.0, 5.0};
  double summary = 1.0;
  for (double rate : rates) {
    // The running summary value gives the 16 segments distinct values, 1 to 16.
    plan.push_back({0.0, 0.0, 1000, 0, summary++});                   // idle
    plan.push_back({1500.0 * rate, rate, 24000, 1000, summary++});   // ramp, then steady
  }
  return rig::profiles::testing::make_recording(cfg, plan);
}

void BM_compute_cycle_profiles(benchmark::State& state) {
  const DoubleArray source = recording_200k();
  DoubleArray m(2);
  for (auto _ : state) {
    state.PauseTiming();
    // The call takes m by mutable reference, so each iteration restores it from source, with the
    // timer paused to keep the copy out of the measurement.
    m.assign({source.extent(0), source.extent(1)}, 0.0);
    std::copy(source.all().begin(), source.all().end(), m.all().begin());
    DoubleArray h(2);
    double stroke = 0.0;
    double processed = 0.0;
    state.ResumeTiming();
    rig::profiles::compute_cycle_profiles(m, h, stroke, processed);
    benchmark::DoNotOptimize(h.data());
    // Assigned rather than added up, so the counter reports the last iteration's block count.
    state.counters["blocks"] = processed;
  }
  state.counters["rows"] = static_cast<double>(source.extent(0));
}
BENCHMARK(BM_compute_cycle_profiles)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
