// Replays the committed fuzz inputs (fuzz/corpus/<target>/ and the inputs of
// past findings in fuzz/regressions/<target>/) through the same checks the
// fuzz targets make, so that the regular and the sanitizer builds keep
// every input that ever mattered passing. Inputs run in chunks of 64 per
// test: one process per input would repeat the start-up (and the simulated
// recordings the decoder builds) hundreds of times.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/fuzz_checks.h"
#include "fuzz/import_log_checks.h"
#include "fuzz/matrix_decoder.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t chunk_size = 64;

std::vector<std::string> inputs_of(const std::string& target) {
  std::vector<std::string> files;
  for (const char* folder : {"regressions", "corpus"}) {
    const fs::path dir = fs::path(RIG_SOURCE_DIR) / "fuzz" / folder / target;
    std::error_code ec;
    std::vector<std::string> here;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
      if (e.is_regular_file()) here.push_back(e.path().string());
    }
    std::sort(here.begin(), here.end());
    files.insert(files.end(), here.begin(), here.end());
  }
  return files;
}

std::vector<std::uint8_t> bytes_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<std::size_t> chunks_of(const std::string& target) {
  std::vector<std::size_t> chunks;
  for (std::size_t k = 0; k * chunk_size < inputs_of(target).size(); ++k) chunks.push_back(k);
  return chunks;
}

std::vector<std::string> chunk(const std::string& target, std::size_t k) {
  const std::vector<std::string> all = inputs_of(target);
  const auto first = all.begin() + static_cast<std::ptrdiff_t>(std::min(all.size(), k * chunk_size));
  const auto last = all.begin() + static_cast<std::ptrdiff_t>(std::min(all.size(), (k + 1) * chunk_size));
  return {first, last};
}

// An upper estimate of the segments the analysis keeps: a segment (a run of
// rows whose setting changes by at most 0.001 from row to row, after the
// first and last row are trimmed) can be kept only when its setting is not
// all zero and its angle turns through 360 degrees or is not finite.
[[maybe_unused]] std::int64_t possibly_kept_segments(const std::vector<std::uint8_t>& bytes) {
  const rig::fuzz::DecodedInput in = rig::fuzz::decode_matrix(bytes);
  const std::int32_t n = in.matrix.extent(0);
  if (in.matrix.extent(1) < 4 || n < 3) return 0;
  const auto setting = in.matrix.column(1);
  const auto angle = in.matrix.column(3);
  std::int64_t count = 0;
  std::size_t first = 1;
  for (std::size_t i = 1; i + 1 < static_cast<std::size_t>(n); ++i) {
    const bool last_row = i + 2 == static_cast<std::size_t>(n);
    if (!last_row && !(std::fabs(setting[i + 1] - setting[i]) > 0.001)) continue;
    bool any_setting = false;
    bool turns = false;
    double lo = angle[first];
    double hi = angle[first];
    for (std::size_t k = first; k <= i; ++k) {
      any_setting = any_setting || setting[k] != 0.0;
      turns = turns || !std::isfinite(angle[k]);
      lo = std::min(lo, angle[k]);
      hi = std::max(hi, angle[k]);
    }
    if (any_setting && (turns || hi - lo >= 360.0)) ++count;
    first = i + 1;
  }
  return count;
}

std::string chunk_name(const ::testing::TestParamInfo<std::size_t>& info) {
  return "chunk_" + std::to_string(info.param);
}

class InputReaderCorpus : public ::testing::TestWithParam<std::size_t> {};
class AnalyseMatrixCorpus : public ::testing::TestWithParam<std::size_t> {};
class ImportLogCorpus : public ::testing::TestWithParam<std::size_t> {};

TEST_P(InputReaderCorpus, Passes) {
  for (const std::string& file : chunk("input_reader", GetParam())) {
    EXPECT_EQ(rig::fuzz::input_reader_findings(bytes_of(file), fs::temp_directory_path().string()), "") << file;
  }
}

TEST_P(AnalyseMatrixCorpus, Passes) {
  // One thread, as the fuzz script runs the target (inputs with the thread
  // bit are checked again with a team of 3): CTest runs many of these
  // processes at once, and a full team in each, meeting for every small
  // parallel region of the analysis, would oversubscribe the machine.
  omp_set_num_threads(1);
  std::size_t skipped = 0;
  for (const std::string& file : chunk("analyse_matrix", GetParam())) {
    const std::vector<std::uint8_t> bytes = bytes_of(file);
#ifndef __OPTIMIZE__
    // Every kept segment becomes a 200-row block. Without optimisation (the
    // sanitizer build) an input of thousands of kept one-row segments takes
    // minutes; the optimised builds and the fuzz targets run them all.
    if (possibly_kept_segments(bytes) > 50) {
      ++skipped;
      continue;
    }
#endif
    EXPECT_EQ(rig::fuzz::analyse_matrix_findings(bytes), "") << file;
  }
  if (skipped > 0) RecordProperty("skipped_slow_inputs", static_cast<int>(skipped));
}

TEST_P(ImportLogCorpus, Passes) {
  // A team of 3 is the other thread count the checks compare with.
  omp_set_num_threads(1);
  for (const std::string& file : chunk("import_log", GetParam())) {
    EXPECT_EQ(rig::fuzz::import_log_findings(bytes_of(file)), "") << file;
  }
}

INSTANTIATE_TEST_SUITE_P(Fuzz, InputReaderCorpus, ::testing::ValuesIn(chunks_of("input_reader")), chunk_name);
INSTANTIATE_TEST_SUITE_P(Fuzz, AnalyseMatrixCorpus, ::testing::ValuesIn(chunks_of("analyse_matrix")), chunk_name);
INSTANTIATE_TEST_SUITE_P(Fuzz, ImportLogCorpus, ::testing::ValuesIn(chunks_of("import_log")), chunk_name);

}  // namespace
