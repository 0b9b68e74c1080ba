// The crank phase search on realistic segments, next to the floor of the
// literal search: the same 172 model curves with nothing but the sine, cosine
// and square root per sample, which the literal search could never beat and
// the screened search does not have to evaluate.
// Arguments: the segment (0: about 170k active samples, as a setting of a
// million-row recording of five settings; 1: about a million, one long
// setting) and the number of OpenMP threads.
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

// The largest kept segment of one steady setting of 1500 sampled at the
// given rate for the given time.
rig::bench::ActiveSegment simulated_segment(double sample_rate, double seconds) {
  rig::sim::SimConfig c;
  c.seed = 3;
  c.settings = {1500.0};
  c.seconds_per_speed = seconds;
  c.sample_rate = sample_rate;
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
}

const rig::bench::ActiveSegment& segment(std::int64_t which) {
  static const rig::bench::ActiveSegment medium = simulated_segment(1.0e6 / 56.0, 10.0);
  static const rig::bench::ActiveSegment large = simulated_segment(1.0e5, 10.5);
  return which == 0 ? medium : large;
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

void run_search(benchmark::State& state, rig::crank::WinningCurve curve) {
  const auto& seg = segment(state.range(0));
  omp_set_num_threads(static_cast<int>(state.range(1)));
  for (auto _ : state) {
    state.PauseTiming();
    DoubleArray d = vector_of(seg.sig);
    DoubleArray a = vector_of(seg.rel);
    DoubleArray out(1);
    state.ResumeTiming();
    rig::crank::fit_crank_phase(d, a, seg.stroke, out, curve);
    benchmark::DoNotOptimize(out.data());
  }
  set_counters(state, seg.rel.size());
}

// The search as stage A calls it (with the winning curve) ...
void BM_fit_crank_phase(benchmark::State& state) { run_search(state, rig::crank::WinningCurve::keep); }
// ... and for a caller that does not read the curve.
void BM_fit_crank_phase_angles_only(benchmark::State& state) { run_search(state, rig::crank::WinningCurve::skip); }

void BM_model_curves_floor(benchmark::State& state) {
  const auto& seg = segment(state.range(0));
  omp_set_num_threads(static_cast<int>(state.range(1)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(rig::bench::model_curves_floor(seg.rel, seg.stroke));
  }
  set_counters(state, seg.rel.size());
}

void segments_and_threads(benchmark::internal::Benchmark* b) {
  const int most = omp_get_num_procs();
  for (std::int64_t which : {0, 1}) {
    for (int t = 1; t < most; t *= 2) b->Args({which, t});
    b->Args({which, most});
  }
}

BENCHMARK(BM_fit_crank_phase)->Apply(segments_and_threads)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_fit_crank_phase_angles_only)->Apply(segments_and_threads)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_model_curves_floor)->Apply(segments_and_threads)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
