// Replays the committed fuzz inputs (fuzz/corpus/<target>/ and the inputs of
// past findings in fuzz/regressions/<target>/) through the same checks the
// fuzz targets make, so that the regular and the sanitizer builds keep
// every input that ever mattered passing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/fuzz_checks.h"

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

TEST_P(AnalyseMatrixCorpus, Passes) { EXPECT_EQ(rig::fuzz::analyse_matrix_findings(bytes_of(GetParam())), ""); }

INSTANTIATE_TEST_SUITE_P(Fuzz, InputReaderCorpus, ::testing::ValuesIn(inputs_of("input_reader")), test_name);
INSTANTIATE_TEST_SUITE_P(Fuzz, AnalyseMatrixCorpus, ::testing::ValuesIn(inputs_of("analyse_matrix")), test_name);

}  // namespace
