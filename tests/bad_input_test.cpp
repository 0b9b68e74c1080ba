// The bad-input contract, through both real programs run as child processes.
//
// Every case is either refused or analysed:
//   refused   exit code 1, standard output is one "Error! " line (the two
//             open failures print their message without a line end), and
//             the output file is neither created nor changed;
//   analysed  exit code 0, and a second run gives the same output file and
//             the same standard output byte for byte.
// No case may crash, and the child's peak resident memory must stay below a
// small multiple of the input size.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/child_process.h"
#include "tools/simulator.h"

namespace {

namespace fs = std::filesystem;

const std::string profile_exe = PROFILE_ANALYSER_EXE;
const std::string block_exe = BLOCK_ANALYSER_EXE;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif
#else
constexpr bool sanitized = false;
#endif

using RunResult = rig::testing::ChildRun;
using rig::testing::slurp;
using rig::testing::write_file;

RunResult run_program(const std::string& exe, const std::string& in, const std::string& out, const fs::path& dir) {
  return rig::testing::run_child({exe, in, out}, dir);
}

// A small recording of the simulated rig with kept segments, so that odd
// fields travel through the whole analysis.
std::string rig_recording() {
  rig::sim::SimConfig c;
  c.seed = 7;
  c.settings = {750.0, 1500.0};
  c.revolutions_per_speed = 4.0;
  c.idle_seconds = 0.3;
  c.sample_rate = 100.0;
  return rig::sim::format_recording(rig::sim::simulate(c), rig::sim::FormatOptions{});
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\n";
  return s;
}

// The recording with field `column` (0-based) of line `row` replaced.
std::string with_field(const std::string& text, std::size_t row, std::size_t column, const std::string& field) {
  std::vector<std::string> lines = split_lines(text);
  std::vector<std::string> fields;
  std::istringstream in(lines.at(row));
  for (std::string f; std::getline(in, f, ',');) fields.push_back(f);
  fields.at(column) = field;
  std::string line;
  for (std::size_t k = 0; k < fields.size(); ++k) line += (k ? "," : "") + fields[k];
  lines[row] = line;
  return join_lines(lines);
}

// A recording of `rows` rows whose setting changes on every row: every
// segment is one row long.
std::string alternating_setting(std::size_t rows) {
  std::string s;
  s.reserve(rows * 48);
  char buf[128];
  for (std::size_t i = 0; i < rows; ++i) {
    const double t = static_cast<double>(i) * 0.01;
    std::snprintf(buf, sizeof buf, "%.2f,%d,0.5,%.1f,%.3f,%.1f,25.0,100\n", t, i % 2 == 0 ? 750 : 760,
                  static_cast<double>(i) * 1.8, 50.0 + 40.0 * ((i / 100) % 2 == 0 ? 1.0 : -1.0), 3.0);
    s += buf;
  }
  return s;
}

enum class Expect {
  refused,   // exit 1, one "Error! " line, output file untouched
  analysed,  // exit 0, deterministic
  either,    // whichever of the two the input format leads to
};

struct Case {
  std::string name;
  Expect expect;
  // Prepares the inputs inside `dir`; returns the input path, and the output
  // path through `out` (a default one is set before the call).
  std::function<std::string(const fs::path& dir, std::string& out)> prepare;
  // When set, the exact standard output of a refusal.
  std::string exact_message;
  bool needs_non_root = false;
  // A second input that the format reads as the same numbers: the outputs
  // must then be equal byte for byte.
  std::function<std::string(const fs::path& dir)> equivalent;
};

std::string in_file(const fs::path& dir, const std::string& bytes) {
  const fs::path p = dir / "input.txt";
  write_file(p, bytes);
  return p.string();
}

std::string same_numbers(const fs::path& dir, const std::string& bytes) {
  const fs::path p = dir / "equivalent.txt";
  write_file(p, bytes);
  return p.string();
}

const std::string& recording() {
  static const std::string r = rig_recording();
  return r;
}

// A field of the recording replaced by `odd`, and the same with `plain`,
// which atof reads as the same number. Row 200 lies in the steady part of
// the first kept segment; row 1 holds the stroke that the analysis reads.
Case odd_field(const std::string& name, std::size_t row, std::size_t column, const std::string& odd,
               const std::string& plain) {
  Case c{name, Expect::analysed, nullptr, "", false, nullptr};
  c.prepare = [=](const fs::path& dir, std::string&) {
    return in_file(dir, with_field(recording(), row, column, odd));
  };
  c.equivalent = [=](const fs::path& dir) { return same_numbers(dir, with_field(recording(), row, column, plain)); };
  return c;
}

std::vector<Case> cases() {
  std::vector<Case> t;
  const std::string five_good = "1,2,3\n4,5,6\n7,8,9\n1,2,3\n4,5,6\n";

  t.push_back({"missing input", Expect::refused,
               [](const fs::path& dir, std::string&) { return (dir / "no-such-file.txt").string(); },
               "Error! opening file", false, nullptr});
  t.push_back({"unreadable input (mode 000)", Expect::refused,
               [five_good](const fs::path& dir, std::string&) {
                 const std::string p = in_file(dir, five_good);
                 ::chmod(p.c_str(), 0);
                 return p;
               },
               "Error! opening file", true, nullptr});
  // Opens, but every read fails (EIO), also for root.
  t.push_back({"input that fails to read", Expect::refused,
               [](const fs::path&, std::string&) { return std::string("/proc/self/mem"); }, "Error! opening file",
               false, nullptr});
  t.push_back({"directory as input", Expect::refused, [](const fs::path& dir, std::string&) { return dir.string(); },
               "Error! opening file", false, nullptr});
  t.push_back({"empty file", Expect::refused, [](const fs::path& dir, std::string&) { return in_file(dir, ""); }, "",
               false, nullptr});
  t.push_back({"four lines", Expect::refused,
               [](const fs::path& dir, std::string&) { return in_file(dir, "1,2\n3,4\n5,6\n7,8\n"); }, "", false,
               nullptr});
  t.push_back({"short line in the middle", Expect::refused,
               [](const fs::path& dir, std::string&) {
                 return in_file(dir, "1,2,3\n4,5,6\n7,8\n1,2,3\n4,5,6\n7,8,9\n");
               },
               "", false, nullptr});
  t.push_back({"blank line in the middle", Expect::refused,
               [](const fs::path& dir, std::string&) {
                 return in_file(dir, "1,2,3\n4,5,6\n\n1,2,3\n4,5,6\n7,8,9\n");
               },
               "", false, nullptr});
  t.push_back({"nine columns", Expect::refused,
               [](const fs::path& dir, std::string&) {
                 std::string s;
                 for (int i = 0; i < 6; ++i) s += "1,2,3,4,5,6,7,8,9\n";
                 return in_file(dir, s);
               },
               "", false, nullptr});
  t.push_back({"blank lines at the end are ignored", Expect::analysed,
               [](const fs::path& dir, std::string&) { return in_file(dir, recording() + "\n\n  \r\n\n"); }, "",
               false, [](const fs::path& dir) { return same_numbers(dir, recording()); }});
  t.push_back({"binary junk", Expect::either,
               [](const fs::path& dir, std::string&) {
                 std::mt19937 gen(20240611);
                 std::string s(8192, '\0');
                 for (char& ch : s) ch = static_cast<char>(gen() & 0xFF);
                 return in_file(dir, s);
               },
               "", false, nullptr});
  t.push_back({"binary junk after five good lines", Expect::either,
               [five_good](const fs::path& dir, std::string&) {
                 std::mt19937 gen(7);
                 std::string s = five_good;
                 for (int i = 0; i < 4096; ++i) s.push_back(static_cast<char>(gen() & 0xFF));
                 return in_file(dir, s);
               },
               "", false, nullptr});
  t.push_back({"100,000-character line", Expect::analysed,
               [](const fs::path& dir, std::string&) {
                 // The unread first column of row 20 padded with zeros:
                 // the line is read whole and the value stays the same.
                 std::string field = "0.";
                 field.append(100000, '0');
                 return in_file(dir, with_field(recording(), 20, 0, field + "1"));
               },
               "", false, [](const fs::path& dir) { return same_numbers(dir, with_field(recording(), 20, 0, "0.0")); }});
  t.push_back({"300-character paths", Expect::analysed,
               [](const fs::path& dir, std::string& out) {
                 fs::path deep = dir;
                 while (deep.string().size() < 260) deep /= std::string(40, 'd');
                 fs::create_directories(deep);
                 const std::size_t used = deep.string().size() + 1;
                 const fs::path in = deep / std::string(used < 290 ? 300 - used : 10, 'i');
                 write_file(in, recording());
                 out = (deep / "out.txt").string();
                 EXPECT_GE(in.string().size(), 300u);
                 return in.string();
               },
               "", false, [](const fs::path& dir) { return same_numbers(dir, recording()); }});
  t.push_back({"output in a missing folder", Expect::refused,
               [](const fs::path& dir, std::string& out) {
                 out = (dir / "missing" / "out.txt").string();
                 return in_file(dir, recording());
               },
               "Error! Opening file out file", false, nullptr});
  t.push_back({"output that is a directory", Expect::refused,
               [](const fs::path& dir, std::string& out) {
                 fs::create_directories(dir / "out-dir");
                 out = (dir / "out-dir").string();
                 return in_file(dir, recording());
               },
               "Error! Opening file out file", false, nullptr});
  t.push_back({"unwritable output (mode 444)", Expect::refused,
               [](const fs::path& dir, std::string& out) {
                 write_file(out, "keep me\n");
                 ::chmod(out.c_str(), 0444);
                 return in_file(dir, recording());
               },
               "Error! Opening file out file", true, nullptr});
  t.push_back({"/dev/full as output", Expect::refused,
               [](const fs::path& dir, std::string& out) {
                 out = "/dev/full";
                 return in_file(dir, recording());
               },
               "", false, nullptr});
  t.push_back(odd_field("field 1e999 (overflow)", 200, 5, "1e999", "inf"));
  t.push_back(odd_field("field -nan", 200, 5, "-nan", "-NAN"));
  t.push_back(odd_field("field 0x1p3 (hexadecimal)", 200, 4, "0x1p3", "8"));
  t.push_back(odd_field("field inf", 200, 6, "inf", "INFINITY"));
  t.push_back(odd_field("field with a leading space", 200, 5, " 7", "7"));
  t.push_back(odd_field("field with trailing junk", 200, 5, "7abc", "7"));
  t.push_back(odd_field("hexadecimal stroke", 1, 7, "0x1.9p6", "100"));
  t.push_back({"200,000 rows, the setting changing on every row", Expect::analysed,
               [](const fs::path& dir, std::string&) { return in_file(dir, alternating_setting(200000)); }, "",
               false, nullptr});
  return t;
}

class BadInput : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("bad_input_" + std::to_string(::getpid()) + "_" +
                                          std::to_string(counter_++));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
    for (const auto& e : fs::recursive_directory_iterator(dir_, ec)) {
      fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
  static inline int counter_ = 0;
};

// Peak memory must stay within a small multiple of the input. Sanitized
// builds keep shadow memory and quarantines on top.
long rss_limit_kib(std::uintmax_t input_bytes) {
  const std::uintmax_t base = sanitized ? 20 * input_bytes + (512u << 20) : 20 * input_bytes + (64u << 20);
  return static_cast<long>(base / 1024);
}

void check_refused(const Case& c, const RunResult& r) {
  ASSERT_TRUE(r.exited) << "killed by a signal\n" << r.err;
  EXPECT_EQ(r.code, 1) << r.out << r.err;
  if (!c.exact_message.empty()) {
    EXPECT_EQ(r.out, c.exact_message);
  } else {
    EXPECT_EQ(r.out.rfind("Error! ", 0), 0u) << r.out;
    ASSERT_FALSE(r.out.empty());
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << "one line: " << r.out;
  }
}

TEST_P(BadInput, RefusedOrAnalysedWithoutHarm) {
  const auto all = cases();
  const auto it = std::find_if(all.begin(), all.end(), [&](const Case& c) { return c.name == GetParam(); });
  ASSERT_NE(it, all.end());
  const Case& c = *it;
  if (c.needs_non_root && ::geteuid() == 0) GTEST_SKIP() << "file modes do not restrict root";

  for (const std::string& exe : {profile_exe, block_exe}) {
    SCOPED_TRACE(exe);
    std::string out = (dir_ / "out.txt").string();
    const std::string in = c.prepare(dir_, out);
    std::error_code ec;
    const std::uintmax_t in_size = fs::is_regular_file(in, ec) ? fs::file_size(in, ec) : 0;
    const bool plain_output = out.rfind("/dev/", 0) != 0 && !fs::is_directory(out, ec);

    // First run: no output file exists (unless the case made one).
    const bool had_output = fs::exists(out, ec);
    const std::string before = had_output && plain_output ? slurp(out) : "";
    const RunResult first = run_program(exe, in, out, dir_);
    ASSERT_TRUE(first.exited) << "killed by a signal\n" << first.err;
    EXPECT_LT(first.peak_rss_kib, rss_limit_kib(in_size)) << "input of " << in_size << " bytes";

    const bool refused = first.code != 0;
    if (c.expect == Expect::refused) {
      EXPECT_TRUE(refused) << first.out.substr(0, 200);
    }
    if (c.expect == Expect::analysed) {
      EXPECT_FALSE(refused) << first.out.substr(0, 200) << first.err;
    }

    if (refused) {
      check_refused(c, first);
      if (plain_output) {
        EXPECT_EQ(fs::exists(out, ec), had_output) << "a refusal creates no output file";
        if (had_output) {
          EXPECT_EQ(slurp(out), before) << "a refusal leaves the output file as it was";
        }
        if (!had_output && fs::is_directory(fs::path(out).parent_path(), ec)) {
          // Again over an existing file, whose bytes must survive.
          write_file(out, "previous result\n");
          const RunResult again = run_program(exe, in, out, dir_);
          check_refused(c, again);
          EXPECT_EQ(slurp(out), "previous result\n") << "a refusal must not truncate the output file";
          fs::remove(out, ec);
        }
      }
      continue;
    }

    ASSERT_EQ(first.code, 0) << first.out.substr(0, 200) << first.err;
    const std::string result = slurp(out);
    const RunResult second = run_program(exe, in, out, dir_);
    ASSERT_TRUE(second.exited) << second.err;
    EXPECT_EQ(second.code, 0);
    EXPECT_EQ(second.out, first.out) << "standard output differs between two runs";
    EXPECT_EQ(slurp(out), result) << "output file differs between two runs";

    if (c.equivalent) {
      const std::string other_in = c.equivalent(dir_);
      const fs::path other_out = dir_ / "equivalent-out.txt";
      const RunResult other = run_program(exe, other_in, other_out.string(), dir_);
      ASSERT_EQ(other.code, 0) << other.out.substr(0, 200);
      EXPECT_EQ(slurp(other_out), result) << "the same numbers written differently give another result";
      EXPECT_EQ(other.out, first.out);
    }
    fs::remove(out, ec);
  }
}

std::vector<std::string> case_names() {
  std::vector<std::string> names;
  for (const Case& c : cases()) names.push_back(c.name);
  return names;
}

std::string test_name(const ::testing::TestParamInfo<std::string>& info) {
  std::string s;
  for (char ch : info.param) s.push_back(std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_');
  return s;
}

INSTANTIATE_TEST_SUITE_P(Table, BadInput, ::testing::ValuesIn(case_names()), test_name);

// The 200,000-row case keeps no segment (each is one row long and turns
// through no revolution): the profile result is empty and the block table
// is its single row of zeros.
TEST(BadInputResults, OneRowSegmentsKeepNothing) {
  const fs::path dir = fs::temp_directory_path() / ("bad_input_rows_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path in = dir / "in.txt";
  write_file(in, alternating_setting(20000));
  const fs::path out = dir / "out.txt";

  RunResult r = run_program(profile_exe, in.string(), out.string(), dir);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(slurp(out), "");
  r = run_program(block_exe, in.string(), out.string(), dir);
  EXPECT_EQ(r.code, 0);
  std::string zero_row;
  for (int c = 0; c < 13; ++c) zero_row += c < 12 ? "0.0000," : "0.0000\n";
  EXPECT_EQ(slurp(out), zero_row);
  fs::remove_all(dir);
}

}  // namespace
