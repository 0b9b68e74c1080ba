// End-to-end tests: the real executables run as child processes on simulated
// recordings of a damper with a known law, and on the bundled example.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "driver/test_files.h"
#include "tools/simulator.h"

namespace {

namespace fs = std::filesystem;
using Matrix = std::vector<std::vector<double>>;

const std::string profile_exe = PROFILE_ANALYSER_EXE;
const std::string block_exe = BLOCK_ANALYSER_EXE;

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// Values of a result file; "-nan(ind)" and "inf" read back as NaN and inf.
Matrix parse(const std::string& text) { return rig::driver::testing::parse_number_rows(text); }

class Programs : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("programs_tests_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path path(const std::string& name) const { return dir_ / name; }

  // Runs one program; returns its output file (and its echo through `echo`).
  std::string run(const std::string& exe, const fs::path& input, int threads = 0, std::string* echo = nullptr) {
    const fs::path out = path("out.txt");
    const fs::path stdout_path = path("stdout.txt");
    std::string cmd;
    if (threads > 0) cmd = "OMP_NUM_THREADS=" + std::to_string(threads) + " ";
    cmd += "'" + exe + "' '" + input.string() + "' '" + out.string() + "' > '" + stdout_path.string() + "'";
    const int status = std::system(cmd.c_str());
    EXPECT_EQ(status, 0) << cmd;
    if (echo != nullptr) *echo = slurp(stdout_path);
    return slurp(out);
  }

  fs::path record(const rig::sim::Recording& rec, const std::string& name) {
    const fs::path p = path(name);
    write_file(p, rig::sim::format_recording(rec, rig::sim::FormatOptions{}));
    return p;
  }

  fs::path dir_;
};

// Enough revolutions per speed for the phase search: with only two or three
// turns in a segment the alignment of the slowest block is biased by several
// degrees, and the baseline fitted on that block carries the error into
// every block.
rig::sim::SimConfig rig_config() {
  rig::sim::SimConfig c;
  c.seed = 11;
  c.settings = {375.0, 750.0, 1125.0, 1500.0, 2250.0, 3000.0};
  c.revolutions_per_speed = 20.0;
  return c;
}

// Row of the block table whose column 2 is `key` (a setting, negated for
// second halves).
const std::vector<double>& row_with_setting(const Matrix& t, double key) {
  for (const auto& row : t) {
    if (row[1] == key) return row;
  }
  ADD_FAILURE() << "no row with setting " << key;
  static const std::vector<double> none(13, NAN);
  return none;
}

// Empty when equal, else the first differing line of both texts.
std::string first_difference(const std::string& got, const std::string& want) {
  if (got == want) return "";
  std::istringstream a(got), b(want);
  std::string la, lb;
  for (int line = 1;; ++line) {
    const bool more_a = static_cast<bool>(std::getline(a, la));
    const bool more_b = static_cast<bool>(std::getline(b, lb));
    if (!more_a && !more_b) return "texts differ in their line ends";
    if (la != lb || more_a != more_b) {
      return "line " + std::to_string(line) + ": got '" + (more_a ? la : "<end>") + "', want '" +
             (more_b ? lb : "<end>") + "'";
    }
  }
}

double relative(double got, double want) { return std::fabs(got - want) / std::fabs(want); }

// --- shapes and files -------------------------------------------------------------

TEST_F(Programs, ShapesFollowTheKeptSegments) {
  rig::sim::SimConfig c;  // four speeds, each kept
  const rig::sim::Recording rec = rig::sim::simulate(c);
  const fs::path input = record(rec, "rec.txt");
  const std::size_t blocks = rec.truth.size();

  const Matrix profile = parse(run(profile_exe, input));
  ASSERT_EQ(profile.size(), (200 * blocks + 1) / 2);
  for (std::size_t k = 0; k < profile.size(); ++k) {
    ASSERT_EQ(profile[k].size(), 11u) << k;
    // Block p's 100 result rows open with its block_start of 1.0.
    EXPECT_EQ(profile[k][0], k % 100 == 0 ? 1.0 : 0.0) << k;
  }

  const Matrix table = parse(run(block_exe, input));
  ASSERT_EQ(table.size(), 2 * blocks + 1);
  for (const auto& row : table) ASSERT_EQ(row.size(), 13u);
}

TEST_F(Programs, NoKeptSegmentGivesAnEmptyFileOrOneZeroRow) {
  // Without the stroke column the stroke reads as 0, which no segment passes.
  rig::sim::SimConfig c;
  c.settings = {750.0};
  const std::string text = rig::sim::format_recording(rig::sim::simulate(c), rig::sim::FormatOptions{});
  std::string seven_columns;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) seven_columns += line.substr(0, line.rfind(',')) + "\n";
  const fs::path input = path("seven.txt");
  write_file(input, seven_columns);

  std::string echo;
  EXPECT_EQ(run(profile_exe, input, 0, &echo), "");
  EXPECT_EQ(echo, "");
  std::string zero_row;
  for (int c13 = 0; c13 < 13; ++c13) zero_row += c13 < 12 ? "0.0000," : "0.0000\n";
  EXPECT_EQ(run(block_exe, input), zero_row);
}

TEST_F(Programs, OutputDoesNotDependOnTheThreadCount) {
  rig::sim::SimConfig c;
  c.dropout_probability = 0.01;  // NaN samples exercise the gap filling
  const fs::path input = record(rig::sim::simulate(c), "rec.txt");
  for (const std::string& exe : {profile_exe, block_exe}) {
    std::string echo_1, echo_8;
    const std::string one = run(exe, input, 1, &echo_1);
    const std::string eight = run(exe, input, 8, &echo_8);
    EXPECT_FALSE(one.empty());
    EXPECT_EQ(one, eight) << exe;
    EXPECT_EQ(echo_1, echo_8) << exe;
  }
}

// --- physics: the analysis recovers a known damper ----------------------------------

TEST_F(Programs, LinearDamperWithGasForceAndStiffness) {
  rig::sim::SimConfig c = rig_config();
  c.law.kind = rig::sim::LawKind::linear;
  c.law.c = 1.5;
  c.gas_force = 150.0;
  c.stiffness = 0.2;
  const rig::sim::Recording rec = rig::sim::simulate(c);
  const Matrix t = parse(run(block_exe, record(rec, "linear.txt")));
  ASSERT_EQ(t.size(), 2 * rec.truth.size() + 1);

  std::vector<double> work_ratios;
  for (std::size_t s = 0; s < rec.truth.size(); ++s) {
    const rig::sim::SpeedTruth& truth = rec.truth[s];
    SCOPED_TRACE(truth.setting);
    // Column 2 is the setting value itself, so both rows are found by it.
    const auto& up = row_with_setting(t, truth.setting_value);
    const auto& down = row_with_setting(t, -truth.setting_value);
    if (s > 0) {
      EXPECT_LT(relative(up[2] / up[1], c.law.c), 0.015);
      EXPECT_LT(relative(down[2] / down[1], c.law.c), 0.015);
    }
    EXPECT_LT(relative(up[9], c.gas_force), 0.02);
    EXPECT_LT(relative(up[5], truth.energy_rebound), 0.01);
    // The falling half integrates the negated force: minus its energy.
    EXPECT_LT(relative(-down[5], truth.energy_compression), 0.01);
    EXPECT_NEAR(up[12], truth.temperature_median, 0.005);
    EXPECT_EQ(down[12], up[12]);
    work_ratios.push_back(up[6]);
  }
  // A linear damper's work grows with the speed exactly as the ratio's
  // denominator does.
  const auto [lo, hi] = std::minmax_element(work_ratios.begin(), work_ratios.end());
  EXPECT_LT((*hi - *lo) / *hi, 0.01);
}

TEST_F(Programs, PowerLawExponentFromTheLogIncrements) {
  for (const double n : {0.5, 1.5}) {
    SCOPED_TRACE(n);
    rig::sim::SimConfig c = rig_config();
    c.law.kind = rig::sim::LawKind::power;
    c.law.c = 20.0;
    c.law.n = n;
    const rig::sim::Recording rec = rig::sim::simulate(c);
    const Matrix t = parse(run(block_exe, record(rec, "power.txt")));
    ASSERT_EQ(t.size(), 2 * rec.truth.size() + 1);
    // The first block's increments start from the offsets alone.
    for (std::size_t s = 1; s < rec.truth.size(); ++s) {
      SCOPED_TRACE(rec.truth[s].setting);
      EXPECT_NEAR(row_with_setting(t, rec.truth[s].setting_value)[3], n, 0.06);
      EXPECT_NEAR(row_with_setting(t, -rec.truth[s].setting_value)[3], n, 0.06);
    }
  }
}

// --- the bundled example ----------------------------------------------------------------

TEST_F(Programs, BundledExampleOutputsAreUnchanged) {
  const fs::path example = fs::path(RIG_SOURCE_DIR) / "examples" / "example.txt";
  const fs::path expected = fs::path(RIG_SOURCE_DIR) / "programs" / "testdata";
  EXPECT_EQ(first_difference(run(profile_exe, example), slurp(expected / "example-profile-analyser.txt")), "");
  EXPECT_EQ(first_difference(run(block_exe, example), slurp(expected / "example-block-analyser.txt")), "");
}

}  // namespace
