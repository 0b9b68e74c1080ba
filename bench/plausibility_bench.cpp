// The plausibility checks of a million-row recording (five speeds, as
// run-benchmarks simulates it) next to the analysis they follow: stage A
// with the per-block quantities. The checks must stay well below 5 % of it.
// Argument: the number of OpenMP threads.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <cstdint>

#include "analysis/block_quantities.h"
#include "array/num_array.h"
#include "plausibility/check_recording.h"
#include "tools/simulator.h"

namespace {

using rig::array::DoubleArray;

// Simulated once and handed out as a const reference, so both benchmarks work on the same data and
// neither can alter it for the other.
const DoubleArray& recording() {
  static const DoubleArray m = [] {
    rig::sim::SimConfig c;
    c.seed = 11;
    c.target_rows = 1000000;
    c.settings = {375.0, 750.0, 1500.0, 2250.0, 3000.0};
    c.dropout_probability = 0.003;
    const rig::sim::Recording rec = rig::sim::simulate(c);
    DoubleArray out(2);
    // Sizes the matrix before the copies, since column(col) hands out storage that must already
    // exist.
    out.assign({static_cast<std::int32_t>(rec.rows()), 8}, 0.0);
    for (std::int32_t col = 0; col < 8; ++col) {
      const auto& src = rec.columns[static_cast<std::size_t>(col)];
      std::copy(src.begin(), src.end(), out.column(col).begin());
    }
    return out;
  }();
  return m;
}

void BM_Analysis(benchmark::State& state) {
  omp_set_num_threads(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // Table and quantities start empty in each pass, so their allocation counts as part of the
    // analysis.
    rig::analysis::CycleProfileTable table;
    rig::analysis::compute_profile_table(recording(), table);
    rig::analysis::BlockQuantities q;
    // Reads the profiles, stroke and count that compute_profile_table has just filled, so the
    // order is fixed.
    rig::analysis::measure_blocks(table.h, table.stroke, table.processed_count, q);
    benchmark::DoNotOptimize(q.work_1.data());
  }
}

void BM_Checks(benchmark::State& state) {
  omp_set_num_threads(static_cast<int>(state.range(0)));
  // The analysis runs once ahead of the loop, leaving only the checks and the building of their
  // view in the measured time.
  rig::analysis::CycleProfileTable table;
  rig::analysis::compute_profile_table(recording(), table);
  rig::analysis::BlockQuantities q;
  rig::analysis::measure_blocks(table.h, table.stroke, table.processed_count, q);
  // Lives outside the loop because view_of takes its address.
  const rig::driver::TextTally text;
  for (auto _ : state) {
    auto findings = rig::plausibility::check_recording(rig::plausibility::view_of(table, q, &text));
    benchmark::DoNotOptimize(findings.data());
  }
}

}  // namespace

// Wall time makes the 1 and 8 thread runs comparable; 8 is requested whatever the number of
// processors.
BENCHMARK(BM_Analysis)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Checks)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
