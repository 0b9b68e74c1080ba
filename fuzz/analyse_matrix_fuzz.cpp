// libFuzzer target: decoded recordings (see matrix_decoder.h) through both
// programs' analyses (see analyse_matrix_findings in fuzz_checks.h for what
// is checked besides the sanitizers).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_checks.h"
#include "fuzz/matrix_decoder.h"

// Builds the decoder's simulated recordings before the first input, so that
// their cost is not charged to (and timed as part of) whichever input comes
// first.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  for (std::uint8_t k = 0; k < 5; ++k) {
    const std::uint8_t simulated[] = {1, k, 0, 0, 1, 0};
    (void)rig::fuzz::decode_matrix(simulated);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string finding = rig::fuzz::analyse_matrix_findings({data, size});
  if (!finding.empty()) {
    std::fprintf(stderr, "analysis finding: %s\n", finding.c_str());
    std::abort();
  }
  return 0;
}
