// Both programs must write the same bytes, to the output file and to standard
// output, whatever the number of OpenMP threads: the runs with one thread are
// the reference for the runs with more.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/simulator.h"

namespace {

namespace fs = std::filesystem;

struct Output {
  std::string file;
  std::string echo;
  std::string notes;  // standard error
};

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class ThreadIdentity : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("thread_identity_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path simulate(const std::string& name, const rig::sim::SimConfig& config,
                    const rig::sim::FormatOptions& format) const {
    const fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << rig::sim::format_recording(rig::sim::simulate(config), format);
    return p;
  }

  Output run(const std::string& exe, const fs::path& input, int threads) const {
    const fs::path out = dir_ / "out.txt";
    const fs::path echo = dir_ / "stdout.txt";
    const fs::path notes = dir_ / "stderr.txt";
    fs::remove(out);
    const std::string cmd = "OMP_NUM_THREADS=" + std::to_string(threads) + " '" + exe + "' '" + input.string() +
                            "' '" + out.string() + "' > '" + echo.string() + "' 2> '" + notes.string() + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return {slurp(out), slurp(echo), slurp(notes)};
  }

  // One thread first, then each larger team against it.
  void expect_same_bytes(const fs::path& input) const {
    for (const std::string exe : {PROFILE_ANALYSER_EXE, BLOCK_ANALYSER_EXE}) {
      const Output one = run(exe, input, 1);
      ASSERT_FALSE(one.file.empty()) << exe << " on " << input;
      for (int threads : {2, 3, 8}) {
        const Output many = run(exe, input, threads);
        EXPECT_TRUE(many.file == one.file) << exe << " on " << input << ": file differs with " << threads << " threads";
        EXPECT_TRUE(many.echo == one.echo) << exe << " on " << input << ": echo differs with " << threads
                                           << " threads";
        EXPECT_TRUE(many.notes == one.notes) << exe << " on " << input << ": notes differ with " << threads
                                             << " threads";
      }
    }
  }

  fs::path dir_;
};

TEST_F(ThreadIdentity, BundledExample) { expect_same_bytes(fs::path(RIG_SOURCE_DIR) / "examples" / "example.txt"); }

TEST_F(ThreadIdentity, SimulatedRecordings) {
  // Long segments (tens of thousands of samples, so every step of the phase
  // search is shared out), three speeds, NaN force samples, CR LF line ends.
  rig::sim::SimConfig fast;
  fast.seed = 41;
  fast.settings = {375.0, 1500.0, 3000.0};
  fast.target_rows = 150000;
  fast.dropout_probability = 0.01;
  rig::sim::FormatOptions crlf;
  crlf.crlf = true;
  expect_same_bytes(simulate("speeds-crlf.txt", fast, crlf));

  // A shorter stroke, a digressive damper, many dropouts, spaces after the
  // commas and four decimals.
  rig::sim::SimConfig mixed;
  mixed.seed = 42;
  mixed.stroke = 60.0;
  mixed.settings = {750.0, 2250.0, 1125.0};
  mixed.target_rows = 40000;
  mixed.law.kind = rig::sim::LawKind::digressive;
  mixed.dropout_probability = 0.05;
  rig::sim::FormatOptions spaced;
  spaced.spaces = true;
  spaced.decimals = 4;
  expect_same_bytes(simulate("mixed-spaces.txt", mixed, spaced));

  // Dropouts in every channel, a glitch, re-homes before and after settling
  // and the angle lost throughout one speed, in a file large enough to be
  // read in pieces.
  rig::sim::SimConfig defects;
  defects.seed = 43;
  defects.settings = {375.0, 750.0, 1500.0, 3000.0};
  defects.target_rows = 200000;
  defects.missing_rates = {rig::sim::parse_missing_rate("all:0.0003"), rig::sim::parse_missing_rate("angle:0.001:1-3")};
  defects.glitches = {rig::sim::parse_glitch("mid:2:0:2")};
  defects.rehomes = {rig::sim::parse_rehome("ramp::3"), rig::sim::parse_rehome("1.5rev::1")};
  defects.missing = {rig::sim::parse_missing("angle:throughout:4")};
  expect_same_bytes(simulate("defects.txt", defects, {}));
}

}  // namespace
