// libFuzzer target: arbitrary bytes as one data-logger log for rig-import
// (see import_log_findings in import_log_checks.h for what is checked).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/import_log_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string finding = rig::fuzz::import_log_findings({data, size});
  if (!finding.empty()) {
    std::fprintf(stderr, "import log finding: %s\n", finding.c_str());
    std::abort();
  }
  return 0;
}
