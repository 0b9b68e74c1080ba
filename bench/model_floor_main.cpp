// model-floor: the time the bare model curves of a whole run take.
//
//   model-floor recording.txt [repetitions]
//
// Reads the recording like the programs do, finds the samples stage A hands
// to the crank phase search, and evaluates the same 172 model curves per
// sample (sine, cosine and square root only) on the OpenMP thread team and
// prints the smallest time of the repetitions (the first pass also starts
// the threads). run-benchmarks compares whole runs with the median of this
// figure over several processes.
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/active_segments.h"
#include "driver/matrix_reader.h"
#include "driver/runtime.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: model-floor recording.txt [repetitions]\n");
    return 2;
  }
  const int repetitions = argc == 3 ? std::max(1, std::atoi(argv[2])) : 5;
  rig::runtime::analysis_initialize();
  const rig::driver::ReadOutcome input = rig::driver::read_input_matrix(argv[1]);
  if (!input.ok) {
    std::fprintf(stderr, "model-floor: %s\n", input.message.c_str());
    return 1;
  }
  const auto segments = rig::bench::active_segments(input.matrix);
  std::size_t samples = 0;
  for (const auto& seg : segments) samples += seg.rel.size();

  double best = 0.0;
  double checksum = 0.0;
  for (int r = 0; r < repetitions; ++r) {
    const auto start = std::chrono::steady_clock::now();
    for (const auto& seg : segments) checksum += rig::bench::model_curves_floor(seg.rel, seg.stroke);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    best = r == 0 ? seconds : std::min(best, seconds);
  }
  std::printf("segments %zu samples %zu threads %d floor_seconds %.4f checksum %.6g\n", segments.size(), samples,
              omp_get_max_threads(), best, checksum);
  rig::runtime::analysis_terminate();
  return 0;
}
