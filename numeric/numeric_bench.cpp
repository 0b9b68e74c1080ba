// Throughput of the stable sorts and of the parallel interpolation loop.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "numeric/interp.h"
#include "numeric/sort.h"

namespace {

// A fixed seed gives the same values on each run, so timings compare like with like.
std::vector<double> random_values(std::size_t n, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> d(-1e3, 1e3);
  std::vector<double> v(n);
  for (auto& e : v) e = d(rng);
  return v;
}

template <void (*Sort)(std::span<double>, rig::array::IntArray&)>
void bm_sort(benchmark::State& state) {
  const auto input = random_values(static_cast<std::size_t>(state.range(0)), 1);
  std::vector<double> x;
  rig::array::IntArray idx(1);
  for (auto _ : state) {
    state.PauseTiming();
    // Sorting overwrites x, so the unsorted input is restored before each pass; otherwise later
    // passes would time already sorted data. The copy is kept out of the measured time.
    x = input;
    state.ResumeTiming();
    Sort(x, idx);
    benchmark::DoNotOptimize(x.data());
    benchmark::DoNotOptimize(idx.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void bm_interp_linear(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  // A 2000-point grid, as large as the curves the analysis builds.
  std::vector<double> x(2000), y = random_values(2000, 2);
  // The grid runs from -1000 to 999 in unit steps and queries are drawn from -1000 to 1000, so
  // nearly all of them take the bisection path rather than extrapolation.
  for (std::size_t k = 0; k < x.size(); ++k) x[k] = static_cast<double>(k) - 1000.0;
  const auto q = random_values(n, 3);
  rig::array::DoubleArray out(1);
  for (auto _ : state) {
    rig::numeric::interp_linear(x, y, q, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK(bm_sort<rig::numeric::sort_ascend_idx>)->Name("sort_ascend_idx")->Arg(1000)->Arg(100000)->Arg(1000000);
BENCHMARK(bm_sort<rig::numeric::sort_descend_idx>)->Name("sort_descend_idx")->Arg(1000)->Arg(100000)->Arg(1000000);
// Wall-clock time is used because the queries are shared among OpenMP threads, and the default CPU
// time covers only the main thread.
BENCHMARK(bm_interp_linear)->Name("interp_linear")->Arg(1000)->Arg(100000)->Arg(1000000)->UseRealTime();

BENCHMARK_MAIN();
