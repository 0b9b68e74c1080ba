// model-floor: the time the bare model curves of a whole run take, and the
// time the phase search itself takes on the same samples.
//
//   model-floor recording.txt [repetitions]
//
// Reads the recording like the programs do, finds the samples stage A hands
// to the crank phase search, and evaluates the same 172 model curves per
// sample (sine, cosine and square root only) on the OpenMP thread team: the
// floor of the literal search. Then runs fit_crank_phase on every segment as
// stage A does. Prints the smallest time of the repetitions of each (the
// first pass also starts the threads). run-benchmarks compares whole runs
// with the median of the floor over several processes.
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "array/num_array.h"
#include "bench/active_segments.h"
#include "crank/crank_phase.h"
#include "driver/matrix_reader.h"
#include "driver/runtime.h"

namespace {

rig::array::DoubleArray vector_of(const std::vector<double>& v) {
  rig::array::DoubleArray a(1);
  a.resize({static_cast<std::int32_t>(v.size())});
  std::copy(v.begin(), v.end(), a.vec().begin());
  return a;
}

}  // namespace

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

  using Clock = std::chrono::steady_clock;
  double floor = 0.0;
  double search = 0.0;
  double checksum = 0.0;
  for (int r = 0; r < repetitions; ++r) {
    const auto start = Clock::now();
    for (const auto& seg : segments) checksum += rig::bench::model_curves_floor(seg.rel, seg.stroke);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    floor = r == 0 ? seconds : std::min(floor, seconds);
  }
  for (int r = 0; r < repetitions; ++r) {
    double seconds = 0.0;
    for (const auto& seg : segments) {
      rig::array::DoubleArray d = vector_of(seg.sig);
      rig::array::DoubleArray a = vector_of(seg.rel);
      rig::array::DoubleArray out(1);
      const auto start = Clock::now();
      rig::crank::fit_crank_phase(d, a, seg.stroke, out);
      seconds += std::chrono::duration<double>(Clock::now() - start).count();
      checksum += out[0];
    }
    search = r == 0 ? seconds : std::min(search, seconds);
  }
  std::printf("segments %zu samples %zu threads %d floor_seconds %.4f search_seconds %.5f checksum %.6g\n",
              segments.size(), samples, omp_get_max_threads(), floor, search, checksum);
  rig::runtime::analysis_terminate();
  return 0;
}
