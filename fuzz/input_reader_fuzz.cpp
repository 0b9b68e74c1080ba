// libFuzzer target: arbitrary bytes as an input recording (see
// input_reader_findings in fuzz_checks.h for what is checked).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string finding = rig::fuzz::input_reader_findings({data, size}, "/tmp");
  if (!finding.empty()) {
    std::fprintf(stderr, "input reader finding: %s\n", finding.c_str());
    std::abort();
  }
  return 0;
}
