// The crank phase search on a realistic segment, next to its floor: the same
// 172 model curves with nothing but the sine, cosine and square root.
// Argument: the number of OpenMP threads.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "array/num_array.h"
#include "bench/active_segments.h"
#include "crank/crank_phase.h"
#include "tools/simulator.h"

namespace {

using rig::array::DoubleArray;

// One steady setting sampled as densely as a million-row recording of five
// settings: about 180k active samples.
const rig::bench::ActiveSegment& segment() {
  static const rig::bench::ActiveSegment seg = [] {
    rig::sim::SimConfig c;
    c.seed = 3;
    c.settings = {1500.0};
    c.seconds_per_speed = 10.0;
    c.sample_rate = 1.0e6 / 56.0;
    const rig::sim::Recording rec = rig::sim::simulate(c);
    DoubleArray m(2);
    m.assign({static_cast<std::int32_t>(rec.rows()), 8}, 0.0);
    for (std::int32_t col = 0; col < 8; ++col) {
      const auto& src = rec.columns[static_cast<std::size_t>(col)];
      std::copy(src.begin(), src.end(), m.column(col).begin());
    }
    const auto segs = rig::bench::active_segments(m);
    if (segs.empty()) throw std::runtime_error("the simulated recording has no kept segment");
    return *std::max_element(segs.begin(), segs.end(),
                             [](const auto& x, const auto& y) { return x.rel.size() < y.rel.size(); });
  }();
  return seg;
}

DoubleArray vector_of(const std::vector<double>& v) {
  DoubleArray a(1);
  a.resize({static_cast<std::int32_t>(v.size())});
  std::copy(v.begin(), v.end(), a.vec().begin());
  return a;
}

void set_counters(benchmark::State& state, std::size_t n) {
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(n * rig::bench::trials_per_search));
  state.counters["samples"] = static_cast<double>(n);
  state.counters["threads"] = static_cast<double>(omp_get_max_threads());
}

void BM_fit_crank_phase(benchmark::State& state) {
  const auto& seg = segment();
  omp_set_num_threads(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    DoubleArray d = vector_of(seg.sig);
    DoubleArray a = vector_of(seg.rel);
    DoubleArray out(1);
    state.ResumeTiming();
    rig::crank::fit_crank_phase(d, a, seg.stroke, out);
    benchmark::DoNotOptimize(out.data());
  }
  set_counters(state, seg.rel.size());
}

void BM_model_curves_floor(benchmark::State& state) {
  const auto& seg = segment();
  omp_set_num_threads(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(rig::bench::model_curves_floor(seg.rel, seg.stroke));
  }
  set_counters(state, seg.rel.size());
}

void thread_counts(benchmark::internal::Benchmark* b) {
  const int most = omp_get_num_procs();
  for (int t = 1; t < most; t *= 2) b->Arg(t);
  b->Arg(most);
}

BENCHMARK(BM_fit_crank_phase)->Apply(thread_counts)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_model_curves_floor)->Apply(thread_counts)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
