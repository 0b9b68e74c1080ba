/*
 * Tests the driver from its command line to its output file: argument errors, accepted and refused
 * texts, both number formats and the exit codes. Most cases run the identity program as a child
 * process, which lets them compare exit code, standard output and standard error separately. The
 * last test calls run() in this process instead, because it must look at the runtime's state from
 * inside the analysis.
 */
#include "driver/driver.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "driver/runtime.h"
#include "driver/test_child.h"
#include "driver/test_files.h"

namespace rig::driver {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

using testing::ChildRun;

// Runs the driver with a copying analysis as a child process.
ChildRun run_identity(const std::vector<std::string>& args) {
  // The program comes first, so `args` holds only what the user would type after it; an empty list
  // reaches run() as argc 1.
  std::vector<std::string> argv = {DRIVER_IDENTITY_EXE};
  argv.insert(argv.end(), args.begin(), args.end());
  return testing::run_child(argv);
}

// Spelled out instead of taken from usage_text, so that a changed text in the driver fails here.
const std::string usage = "\nSyntax: analize inputFileName.txt outputFileName.txt\n";

TEST(CommandLine, SyntaxErrorsPrintTheUsage) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  // The number of parameters is checked before any file is opened, so names such as "a" need not
  // exist. Asking for help with "-h" also ends with exit code 1.
  const Case cases[] = {
      {{}, usage},
      {{"-h"}, usage},
      {{"-hx"}, "\nError in syntax: missing one or more parameters\n" + usage},
      {{"-"}, "\nError in syntax: missing one or more parameters\n" + usage},
      {{"input.txt"}, "\nError in syntax: missing one or more parameters\n" + usage},
      {{"a", "b", "c"}, "\nError in syntax: too many parameters were provided\n" + usage},
      {{"a", "b", "c", "d"}, "\nError in syntax: too many parameters were provided\n" + usage},
  };
  for (const Case& c : cases) {
    const ChildRun r = run_identity(c.args);
    EXPECT_EQ(r.exit_code, 1) << c.args.size();
    EXPECT_EQ(r.out, c.out) << c.args.size();
  }
}

// Five rows, so that the input is long enough to be accepted.
TEST(Program, WritesFileAndEchoInTheirFormats) {
  TempDir dir;
  // The odd fields follow strtod: 1e999 overflows to inf, -1e-400 underflows to -0, "7abc" stops
  // after the 7, "abc" holds no number and gives 0, and 0x1p3 is 1 * 2^3 = 8.
  write_file(dir.file("in.txt"),
             "0.123456,1234.5,-0.5\n"
             "0.5,inf,-inf\n"
             "nan,-nan,-nan(0x5)\n"
             "-0,1e999,-1e-400\n"
             "7abc,abc,0x1p3\n");
  const ChildRun r = run_identity({dir.file("in.txt"), dir.file("out.txt")});
  EXPECT_EQ(r.exit_code, 0);
  // The file has four decimals and a least width of six characters: inf gets three spaces in
  // front, while 1234.5000 and -nan(ind) are longer and stay whole.
  EXPECT_EQ(read_file(dir.file("out.txt")),
            "0.1235,1234.5000,-0.5000\n"
            "0.5000,   inf,  -inf\n"
            "   nan,-nan(ind),  -nan\n"
            "-0.0000,   inf,-0.0000\n"
            "7.0000,0.0000,8.0000\n");
  // The echo has six decimals and no padding.
  EXPECT_EQ(r.out,
            "0.123456,1234.500000,-0.500000\n"
            "0.500000,inf,-inf\n"
            "nan,-nan(ind),-nan\n"
            "-0.000000,inf,-0.000000\n"
            "7.000000,0.000000,8.000000\n");
}

TEST(Program, TokenisingOfTheInputLines) {
  const std::string plain = "1.0000,2.0000,3.0000\n4.0000,5.0000,6.0000\n7.0000,8.0000,9.0000\n"
                            "1.0000,2.0000,3.0000\n4.0000,5.0000,6.0000\n";
  struct Case {
    const char* name;
    std::string input;
    std::string file;
  };
  // The first line fixes the column count, so fields beyond it are never converted. After a
  // trailing comma the line end itself is the last field: "1,2,\n" has three columns, and the
  // blank third one reads as 0.
  const Case cases[] = {
      {"spaces after commas", "1, 2, 3\n4, 5, 6\n7, 8, 9\n1, 2, 3\n4, 5, 6\n", plain},
      {"CRLF line ends", "1,2,3\r\n4,5,6\r\n7,8,9\r\n1,2,3\r\n4,5,6\r\n", plain},
      {"extra fields ignored", "1,2,3\n4,5,6,7,8\n7,8,9,10\n1,2,3,x\n4,5,6,,,,\n", plain},
      {"last line without line end", "1,2,3\n4,5,6\n7,8,9\n1,2,3\n4,5,6", plain},
      {"trailing blank lines", "1,2,3\n4,5,6\n7,8,9\n1,2,3\n4,5,6\n\n  \n\t\r\n\n", plain},
      {"trailing comma adds a zero column", "1,2,\n3,4,\n5,6,\n7,8,\n9,1,\n",
       "1.0000,2.0000,0.0000\n3.0000,4.0000,0.0000\n5.0000,6.0000,0.0000\n7.0000,8.0000,0.0000\n"
       "9.0000,1.0000,0.0000\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    write_file(dir.file("in.txt"), c.input);
    const ChildRun r = run_identity({dir.file("in.txt"), dir.file("out.txt")});
    EXPECT_EQ(r.exit_code, 0) << c.name;
    EXPECT_EQ(read_file(dir.file("out.txt")), c.file) << c.name;
  }
}

TEST(Program, RefusedInputLeavesTheOutputAlone) {
  const std::string five = "1,2,3\n4,5,6\n7,8,9\n1,2,3\n4,5,6\n";
  struct Case {
    const char* name;
    std::string input;  // written to in.txt unless `path` is set
    std::string path;   // "dir" for the folder itself, "missing" for a missing file
    std::string expected;  // the exact message, or its start when it ends with '*'
    std::string reason;    // on standard error, after the path: which file and why
  };
  // In "1 2 3" the column count ends its first token at a space and later ones only at commas,
  // giving "1" and "2 3", so 2 columns; the conversion splits at commas alone and finds 1 field,
  // hence "1 of 2". Nine columns are refused before any line is converted, so the shorter lines
  // after it do not matter.
  const Case cases[] = {
      {"missing input", "", "missing", "Error! opening file", "cannot open *: No such file or directory\n"},
      {"folder as input", "", "dir", "Error! opening file", "cannot read *: Is a directory\n"},
      {"empty file", "", "", "Error! the input holds 0 data lines*", ""},
      {"four lines", "1,2\n3,4\n5,6\n7,8\n", "", "Error! the input holds 4 data lines*", ""},
      {"short line in the middle", "1,2,3\n4,5,6\n7,8\n1,2,3\n4,5,6\n", "", "Error! line 3 has too few fields*", ""},
      {"blank line in the middle", "1,2,3\n4,5,6\n\n7,8,9\n1,2,3\n4,5,6\n", "", "Error! line 3 is blank*", ""},
      {"blank first line", "\n" + five, "", "Error! line 1 is blank*", ""},
      {"nine columns", "1,2,3,4,5,6,7,8,9\n" + five, "", "Error! line 1 has 9 columns*", ""},
      {"spaces only in the first line", "1 2 3\n" + five, "", "Error! line 1 has too few fields: 1 of 2*", ""},
  };
  for (const Case& c : cases) {
    // Run once without and once with an earlier output file: a refusal must neither create the
    // file nor truncate it.
    for (const bool existing_output : {false, true}) {
      TempDir dir;
      std::string in = dir.file("in.txt");
      if (c.path == "dir") {
        in = dir.path().string();
      } else if (c.path == "missing") {
        in = dir.file("missing.txt");
      } else {
        write_file(in, c.input);
      }
      const std::string out = dir.file("out.txt");
      if (existing_output) write_file(out, "keep me\n");

      const ChildRun r = run_identity({in, out});
      EXPECT_EQ(r.exit_code, 1) << c.name;
      if (c.expected.back() == '*') {
        // rfind with position 0 can match only at the start, so this is a prefix test; the '*' is
        // cut off first.
        EXPECT_EQ(r.out.rfind(c.expected.substr(0, c.expected.size() - 1), 0), 0u) << c.name << ": " << r.out;
        EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << c.name << ": one line";
      } else {
        EXPECT_EQ(r.out, c.expected) << c.name;
      }
      // The notes' stream says which file could not be opened or read, and
      // why; a refusal of the content needs no more than its message.
      std::string reason = c.reason;
      // Here '*' stands for the input path, unlike in `expected`, where it ends a prefix.
      if (const std::size_t at = reason.find('*'); at != std::string::npos) reason.replace(at, 1, in);
      EXPECT_EQ(r.err, reason) << c.name;
      if (existing_output) {
        EXPECT_EQ(read_file(out), "keep me\n") << c.name;
      } else {
        EXPECT_FALSE(std::filesystem::exists(out)) << c.name;
      }
    }
  }
}

TEST(Program, OutputThatCannotBeWritten) {
  TempDir dir;
  write_file(dir.file("in.txt"), "1,2\n3,4\n5,6\n7,8\n9,0\n");

  // The parent folder does not exist, so opening the output fails, and the driver must not create
  // the folder.
  const std::string in_missing_folder = dir.file("missing/out.txt");
  ChildRun r = run_identity({dir.file("in.txt"), in_missing_folder});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "Error! Opening file out file");
  EXPECT_FALSE(std::filesystem::exists(in_missing_folder));

  // On Linux /dev/full opens normally but refuses every write for lack of space, which reaches the
  // failure after a successful open. The skip leaves the test here, with the checks above already
  // done.
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  r = run_identity({dir.file("in.txt"), "/dev/full"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out.rfind("Error! ", 0), 0u) << r.out;
}

TEST(Program, LongPathsAndLongLines) {
  TempDir dir;
  // A path of 300 characters (folders of 50-character names).
  std::filesystem::path folder = dir.path();
  while (folder.string().size() < 240) folder /= std::string(50, 'd');
  // The loop stops at 240 to 290 characters if the temporary folder's own path is shorter than
  // 240. At 290, the name gets 300 - 291 - 4 = 5 letters: 290 + 1 + 5 + 4 = 300.
  std::filesystem::create_directories(folder);
  std::string in = (folder / "in.txt").string();
  in = (folder / (std::string(300 - (folder.string().size() + 1) - 4, 'i') + ".txt")).string();
  ASSERT_EQ(in.size(), 300u);
  const std::string out = (folder / "out-of-a-long-path.txt").string();

  // The second line holds 100,000 characters; only its first three fields count.
  std::string long_line = "4,5,6";
  while (long_line.size() < 100000) long_line += ",12345";
  write_file(in, "1,2,3\n" + long_line + "\n7,8,9\n1,2,3\n4,5,6\n");

  const ChildRun r = run_identity({in, out});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(read_file(out),
            "1.0000,2.0000,3.0000\n4.0000,5.0000,6.0000\n7.0000,8.0000,9.0000\n"
            "1.0000,2.0000,3.0000\n4.0000,5.0000,6.0000\n");
}

// The runtime is started before the analysis runs and shut down after the
// result is written; the analysis' notes go to standard error only.
bool started_during_analysis = false;
void record_runtime_state(array::DoubleArray&& input, const TextTally& /*text*/, array::DoubleArray& result,
                          std::vector<std::string>& notes) {
  // AnalyseFn is a plain function pointer and cannot carry captured state, so the finding goes
  // through a global.
  started_during_analysis = runtime::runtime_initialized();
  // No element is assigned; the test expects the resized matrix to hold zeros, one per input row.
  result.resize({input.extent(0), 1});
  notes = {"Note: first", "Note: second"};
}

TEST(Program, StartsAndStopsTheRuntimeAroundTheAnalysisAndPrintsNotesOnStandardError) {
  TempDir dir;
  write_file(dir.file("in.txt"), "1\n2\n3\n4\n5\n");
  std::string in = dir.file("in.txt");
  std::string out = dir.file("out.txt");
  std::string name = "analize";
  char* argv[] = {name.data(), in.data(), out.data(), nullptr};

  // Keep the echo and the notes out of the test log, in files of their own.
  std::string echo = dir.file("stdout.txt");
  std::string notes = dir.file("stderr.txt");
  // Text still buffered here would otherwise land in the sink files.
  std::fflush(stdout);
  std::fflush(stderr);
  // These copies keep the original streams reachable. Nothing up to their restoration may leave
  // the test early, or later output would stay redirected.
  const int saved_out = dup(1);
  const int saved_err = dup(2);
  const int out_sink = open(echo.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int err_sink = open(notes.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(out_sink, 1);
  dup2(err_sink, 2);
  const int code = run(3, argv, &record_runtime_state);
  // Flushed before the descriptors are switched back, so that buffered text still goes to the
  // files.
  std::fflush(stdout);
  std::fflush(stderr);
  dup2(saved_out, 1);
  dup2(saved_err, 2);
  close(out_sink);
  close(err_sink);
  close(saved_out);
  close(saved_err);

  // Checked only now, with the streams restored, so that failure messages reach the test log.
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(started_during_analysis);
  EXPECT_FALSE(runtime::runtime_initialized());
  EXPECT_EQ(read_file(out), "0.0000\n0.0000\n0.0000\n0.0000\n0.0000\n");
  EXPECT_EQ(read_file(echo), "0.000000\n0.000000\n0.000000\n0.000000\n0.000000\n");
  // The analysis gives notes without line ends; run() adds them.
  EXPECT_EQ(read_file(notes), "Note: first\nNote: second\n");
}

}  // namespace
}  // namespace rig::driver
