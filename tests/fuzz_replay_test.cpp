// Replays the committed fuzz inputs (fuzz/corpus/<target>/ and the inputs of
// past findings in fuzz/regressions/<target>/) through the same checks the
// fuzz targets make, so that the regular and the sanitizer builds keep
// every input that ever mattered passing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/fuzz_checks.h"
#include "fuzz/matrix_decoder.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> inputs_of(const std::string& target) {
  std::vector<std::string> files;
  for (const char* folder : {"corpus", "regressions"}) {
    const fs::path dir = fs::path(RIG_SOURCE_DIR) / "fuzz" / folder / target;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
      if (e.is_regular_file()) files.push_back(e.path().string());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<std::uint8_t> bytes_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string test_name(const ::testing::TestParamInfo<std::string>& info) {
  const fs::path p(info.param);
  std::string s = p.parent_path().parent_path().filename().string() + "_" + p.filename().string();
  for (char& ch : s) {
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return s;
}

class InputReaderCorpus : public ::testing::TestWithParam<std::string> {};
class AnalyseMatrixCorpus : public ::testing::TestWithParam<std::string> {};

TEST_P(InputReaderCorpus, Passes) {
  EXPECT_EQ(rig::fuzz::input_reader_findings(bytes_of(GetParam()), fs::temp_directory_path().string()), "");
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

TEST_P(AnalyseMatrixCorpus, Passes) {
  const std::vector<std::uint8_t> bytes = bytes_of(GetParam());
#ifndef __OPTIMIZE__
  // Every kept segment becomes a 200-row block. Without optimisation (the
  // sanitizer build) an input of thousands of kept one-row segments takes
  // minutes; the optimised builds and the fuzz targets run them all.
  if (possibly_kept_segments(bytes) > 50) GTEST_SKIP() << "up to thousands of kept segments; replayed by optimised builds";
#endif
  EXPECT_EQ(rig::fuzz::analyse_matrix_findings(bytes), "");
}

INSTANTIATE_TEST_SUITE_P(Fuzz, InputReaderCorpus, ::testing::ValuesIn(inputs_of("input_reader")), test_name);
INSTANTIATE_TEST_SUITE_P(Fuzz, AnalyseMatrixCorpus, ::testing::ValuesIn(inputs_of("analyse_matrix")), test_name);

}  // namespace
