// The rig-report program as a user runs it: command line, refusals, output
// file, and the page rendered by a headless browser.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "report/print_style.h"
#include "report/test_support.h"

namespace rig::report {
namespace {

using namespace rig::report::testing;

const std::string report_exe = RIG_REPORT_EXE;
const std::string block_exe = BLOCK_ANALYSER_EXE;

ChildResult rig_report(const std::string& args) { return run_command(quote(report_exe) + " " + args); }

constexpr std::string_view usage =
    "\nSyntax: rig-report [-o report.html] [--csv summary.csv] [--limits limits.csv | --reference golden.txt\n"
    "                   --tolerance P] [--units L,F,T[,C]] [-k] [-r] [--pattern GLOB]\n"
    "                   recording.txt|folder ...\n";

TEST(RigReportCommandLine, HelpAndSyntaxErrors) {
  const ChildResult help = rig_report("--help");
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_EQ(help.out.rfind("Usage: rig-report [options] recording.txt|folder ...\n", 0), 0u);
  for (const char* option : {"-o, --output FILE", "--csv FILE", "-k, --keep-going", "-r, --recursive", "--limits FILE",
                             "--reference FILE", "--tolerance P", "--pattern GLOB", "in the order 1, 4, 3, 2",
                             "4  with --keep-going", "3  written, and a recording fails", "2  written, but"}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  }
  EXPECT_EQ(rig_report("-h").out, help.out);
  const ChildResult version = rig_report("--version");
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out.rfind("rig-report ", 0), 0u);

  struct Case {
    std::string args;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"", "\nError in syntax: missing one or more parameters\n"},
      {"-o out.html", "\nError in syntax: missing one or more parameters\n"},
      {"-x a.txt", "\nError in syntax: unknown option -x\n"},
      {"a.txt -o", "\nError in syntax: -o needs a file name\n"},
      {"-o a.html -o b.html c.txt", "\nError in syntax: the output file is given more than once\n"},
      {"a.txt --csv", "\nError in syntax: --csv needs a file name\n"},
      {"--csv a.csv --csv b.csv c.txt", "\nError in syntax: the summary file is given more than once\n"},
      {"-o same --csv same c.txt", "\nError in syntax: the report and the summary name the same file\n"},
      {"-o ./same --csv same c.txt", "\nError in syntax: the report and the summary name the same file\n"},
      {"c.txt --pattern", "\nError in syntax: --pattern needs a file name pattern\n"},
      {"c.txt --limits", "\nError in syntax: --limits needs a file name\n"},
      {"c.txt --tolerance", "\nError in syntax: --tolerance needs a percentage\n"},
      {"--limits a.csv --limits b.csv c.txt", "\nError in syntax: --limits is given more than once\n"},
      {"--limits a.csv --reference g.txt --tolerance 5 c.txt",
       "\nError in syntax: --limits and --reference cannot be combined\n"},
      {"--tolerance 5 c.txt", "\nError in syntax: --tolerance is given without --reference\n"},
      {"--reference g.txt c.txt", "\nError in syntax: --reference needs --tolerance\n"},
      {"--reference g.txt --tolerance 101 c.txt",
       "\nError in syntax: --tolerance takes a percentage from 0 to 100, not \"101\"\n"},
      {"--reference g.txt --tolerance -1 c.txt",
       "\nError in syntax: --tolerance takes a percentage from 0 to 100, not \"-1\"\n"},
      {"--reference g.txt --tolerance 5 -o g.txt c.txt", "\nError in syntax: an output file is the reference\n"},
      {"--limits s.csv --csv s.csv c.txt", "\nError in syntax: an output file is the limits file\n"},
  };
  for (const Case& c : cases) {
    const ChildResult r = rig_report(c.args);
    EXPECT_EQ(r.exit_code, 1) << c.args;
    EXPECT_EQ(r.out, c.out + std::string(usage)) << c.args;
  }
}

// Input the programs refuse is refused with their message, and no report
// file appears.
TEST(RigReportCommandLine, RefusesBadInputLikeThePrograms) {
  ScratchDir dir;
  std::string five_rows;
  for (int i = 0; i < 5; ++i) five_rows += "0,1,2,3,4,5,6,100\n";
  write_file(dir.file("four-lines.txt"), "1,2\n3,4\n5,6\n7,8\n");
  write_file(dir.file("nine-columns.txt"), "1,2,3,4,5,6,7,8,9\n" + five_rows);
  write_file(dir.file("blank-middle.txt"), "1,2\n3,4\n\n5,6\n7,8\n9,10\n");
  write_file(dir.file("short-line.txt"), "1,2,3\n3,4,5\n5,6\n7,8,9\n9,10,11\n");
  for (const std::string name : {"four-lines.txt", "nine-columns.txt", "blank-middle.txt", "short-line.txt"}) {
    const std::string input = quote(dir.file(name));
    const ChildResult program = run_command(quote(block_exe) + " " + input + " " + quote(dir.file("block.txt")));
    const ChildResult report = rig_report("-o " + quote(dir.file("report.html")) + " " + input);
    EXPECT_EQ(program.exit_code, 1) << name;
    EXPECT_EQ(report.exit_code, 1) << name;
    EXPECT_EQ(report.out, program.out) << name;
    EXPECT_EQ(report.out.rfind("Error! ", 0), 0u) << name;
    EXPECT_FALSE(std::filesystem::exists(dir.file("report.html"))) << name;
  }

  // A file that cannot be opened is named with the reason; the programs
  // keep their fixed message (and add the reason on standard error).
  const ChildResult program =
      run_command(quote(block_exe) + " " + quote(dir.file("missing.txt")) + " " + quote(dir.file("block.txt")));
  EXPECT_EQ(program.out, "Error! opening file");
  const ChildResult missing = rig_report("-o " + quote(dir.file("report.html")) + " " + quote(dir.file("missing.txt")));
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.out, "Error! cannot open recording " + dir.file("missing.txt") + ": No such file or directory\n");
  EXPECT_FALSE(std::filesystem::exists(dir.file("report.html")));

  // With several recordings the message says which one it is about.
  write_simulated(small_config(1), dir.file("good.txt"));
  const ChildResult several =
      rig_report("-o " + quote(dir.file("report.html")) + " " + quote(dir.file("good.txt")) + " " +
                 quote(dir.file("four-lines.txt")));
  EXPECT_EQ(several.exit_code, 1);
  EXPECT_EQ(several.out.rfind("In " + dir.file("four-lines.txt") + ":\nError! ", 0), 0u) << several.out;
  EXPECT_FALSE(std::filesystem::exists(dir.file("report.html")));
}

TEST(RigReportCommandLine, OutputFileErrorsAndSuccess) {
  ScratchDir dir;
  write_simulated(small_config(2), dir.file("rec.txt"));
  const std::string input = quote(dir.file("rec.txt"));

  // Every output is checked before any recording is read: the refusal of
  // the unreadable recording never comes, and the good output's folder keeps
  // no trace of the check.
  const std::string no_folder = dir.file("no/such/folder/s.csv");
  const std::string checked_first = "-o " + quote(dir.file("r.html")) + " --csv " + quote(no_folder) + " " + input +
                                    " " + quote(dir.file("missing.txt"));
  const ChildResult bad_folder = rig_report(checked_first);
  EXPECT_EQ(bad_folder.exit_code, 1);
  EXPECT_EQ(bad_folder.out, "Error! cannot write summary " + no_folder + ": No such file or directory\n");
  const ChildResult over_input = rig_report("--csv " + input + " " + input);
  EXPECT_EQ(over_input.exit_code, 1);
  EXPECT_EQ(over_input.out, "Error! cannot write summary " + dir.file("rec.txt") + ": it is one of the recordings\n");
  const ChildResult folder = rig_report("-o " + quote(dir.path().string()) + " " + input);
  EXPECT_EQ(folder.out, "Error! cannot write report " + dir.path().string() + ": Is a directory\n");
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1u);  // rec.txt

  if (std::filesystem::exists("/dev/full")) {
    const ChildResult full = rig_report("-o /dev/full " + input);
    EXPECT_EQ(full.exit_code, 1);
    EXPECT_EQ(full.out, "Error! cannot write report /dev/full: No space left on device\n");
  }

  const ChildResult ok = rig_report("--output " + quote(dir.file("r.html")) + " -- " + input);
  EXPECT_EQ(ok.exit_code, 0);
  EXPECT_EQ(ok.out, "Report of 1 recording written to " + dir.file("r.html") + "\n");
  const std::string page = read_file(dir.file("r.html"));
  EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
  EXPECT_NE(page.find("</html>"), std::string::npos);
  // Self-contained: nothing is fetched when the page opens.
  for (const char* fetch : {"<script", "<link", "src=", "@import", "url(http", "href=\"http"}) {
    EXPECT_EQ(page.find(fetch), std::string::npos) << fetch;
  }

  // The default output name, in the working folder.
  const ChildResult in_folder = run_command("cd " + quote(dir.path().string()) + " && " + quote(report_exe) + " " + input);
  EXPECT_EQ(in_folder.exit_code, 0);
  EXPECT_EQ(read_file(dir.file("report.html")), page);
}

// --- many recordings ---------------------------------------------------------

// The recording column of a summary written by rig-report, row by row.
std::vector<std::string> summary_recordings(const std::string& csv_path) {
  std::vector<std::string> names;
  for (const auto& row : split_csv(read_file(csv_path))) {
    if (!row.empty()) names.push_back(row[0]);
  }
  if (!names.empty()) names.erase(names.begin());  // the header
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

TEST(RigReportFolders, FilesOfAFolderInNameOrder) {
  ScratchDir dir;
  const std::string runs = dir.file("runs");
  std::filesystem::create_directories(runs + "/sub/deeper");
  std::filesystem::create_directories(runs + "/.hidden-folder");
  write_simulated(small_config(41), runs + "/b.txt");
  write_simulated(small_config(42), runs + "/a.txt");
  write_simulated(small_config(43), runs + "/B.txt");  // upper case sorts first in byte order
  write_simulated(small_config(44), runs + "/sub/c.txt");
  write_simulated(small_config(45), runs + "/sub/deeper/d.txt");
  write_simulated(small_config(46), runs + "/.hidden.txt");
  write_simulated(small_config(47), runs + "/.hidden-folder/e.txt");
  std::filesystem::create_symlink(runs + "/a.txt", runs + "/link-to-a.txt");
  std::filesystem::create_symlink(runs + "/sub", runs + "/link-to-sub");
  write_simulated(small_config(48), dir.file("single.txt"));
  // What else a lab keeps beside its recordings is no recording.
  write_file(runs + "/README.md", "# Bench A\n");
  write_file(runs + "/manual.pdf", "%PDF-1.4\n");

  // A summary kept in the folder itself is no recording of the next run.
  const std::string csv = runs + "/summary.csv";
  const std::string args = "--csv " + quote(csv) + " " + quote(runs) + " " + quote(dir.file("single.txt"));
  for (int run = 0; run < 2; ++run) {
    const ChildResult r = rig_report(args);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(r.out, "Summary of 5 recordings written to " + csv + "\n");
    EXPECT_FALSE(std::filesystem::exists(dir.file("report.html")));
  }
  EXPECT_EQ(summary_recordings(csv), (std::vector<std::string>{runs + "/B.txt", runs + "/a.txt", runs + "/b.txt",
                                                               runs + "/link-to-a.txt", dir.file("single.txt")}));
  // Standard error says what was left out.
  const std::string err = dir.file("err.txt");
  ASSERT_EQ(run_command("{ " + quote(report_exe) + " " + args + " 2>" + quote(err) + "; }").exit_code, 0);
  EXPECT_EQ(read_file(err),
            "Note: left out 2 files of " + runs + " that match no --pattern (*.txt): README.md, manual.pdf\n");
  // Another pattern takes other files.
  ASSERT_EQ(rig_report("-k --pattern '*.md' --pattern 'B*' --csv " + quote(csv) + " " + quote(runs)).exit_code, 4);
  EXPECT_EQ(summary_recordings(csv), (std::vector<std::string>{runs + "/B.txt", runs + "/README.md"}));

  // Recursive: the subfolders' files in path order, links to folders not
  // followed, hidden folders left out; a trailing slash gives the same paths.
  ASSERT_EQ(rig_report("-r --csv " + quote(csv) + " " + quote(runs + "/")).exit_code, 0);
  EXPECT_EQ(summary_recordings(csv), (std::vector<std::string>{runs + "/B.txt", runs + "/a.txt", runs + "/b.txt",
                                                               runs + "/link-to-a.txt", runs + "/sub/c.txt",
                                                               runs + "/sub/deeper/d.txt"}));

  std::filesystem::create_directories(dir.file("empty"));
  const ChildResult empty = rig_report("--csv " + quote(csv) + " " + quote(dir.file("empty")));
  EXPECT_EQ(empty.exit_code, 1);
  EXPECT_EQ(empty.out, "Error! no recording: no file in the folders given matches *.txt\n");
  const ChildResult none_match = rig_report("--pattern '*.dat' --pattern '*.TXT' " + quote(runs));
  EXPECT_EQ(none_match.exit_code, 1);
  EXPECT_EQ(none_match.out, "Error! no recording: no file in the folders given matches *.dat or *.TXT\n");
}

// A refused recording stops the run at the first refusal in input order
// and leaves the existing outputs as they were; with --keep-going it is
// listed, the others are analysed, and the exit status is 4. A recording
// that keeps no speed is written with a warning, and alone gives 2.
TEST(RigReportFolders, KeepGoingListsRefusedRecordings) {
  ScratchDir dir;
  const std::string runs = dir.file("runs");
  std::filesystem::create_directories(runs);
  write_simulated(small_config(51), runs + "/1-good.txt");
  write_file(runs + "/2-short.txt", "1,2\n3,4\n");
  sim::SimConfig long_stroke = small_config(52);
  long_stroke.stroke = 120.0;  // every segment is skipped
  write_simulated(long_stroke, runs + "/3-no-speed.txt");
  write_file(runs + "/4-blank.txt", "1,2\n3,4\n\n5,6\n7,8\n9,10\n");
  write_simulated(small_config(53), runs + "/5-good.txt");

  const std::string html = dir.file("report.html");
  const std::string csv = dir.file("summary.csv");
  write_file(html, "old report");
  write_file(csv, "old summary");
  const std::string outputs = "-o " + quote(html) + " --csv " + quote(csv) + " ";
  const std::string short_message = "Error! the input holds 2 data lines; at least 5 are needed\n";
  const std::string blank_message = "Error! line 3 is blank; only blank lines at the end of the file are ignored\n";

  const ChildResult stop = rig_report(outputs + quote(runs));
  EXPECT_EQ(stop.exit_code, 1);
  EXPECT_EQ(stop.out, "In " + runs + "/2-short.txt:\n" + short_message);
  EXPECT_EQ(read_file(html), "old report");
  EXPECT_EQ(read_file(csv), "old summary");

  const ChildResult keep_going = rig_report("-k " + outputs + quote(runs));
  EXPECT_EQ(keep_going.exit_code, 4);
  EXPECT_EQ(keep_going.out, "In " + runs + "/2-short.txt:\n" + short_message + "In " + runs + "/4-blank.txt:\n" +
                                blank_message + "Report of 5 recordings (2 refused) written to " + html +
                                "\nSummary of 5 recordings (2 refused) written to " + csv + "\nWarning: " + runs +
                                "/3-no-speed.txt (no speed kept)\n");
  const std::string page = read_file(html);
  EXPECT_NE(page.find("Refused: " + short_message.substr(0, short_message.size() - 1)), std::string::npos);
  EXPECT_EQ(count_of(page, "<table class=\"blocks\">"), 2u);
  const auto rows = split_csv(read_file(csv));
  std::size_t refused_rows = 0;
  for (const auto& row : rows) {
    if (row.size() > 13 && row[13] == "refused") ++refused_rows;
  }
  EXPECT_EQ(refused_rows, 2u);
  // Only the targets are left in the folder: no staged copies.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 3u);

  // A file that cannot be opened is refused, named with the reason.
  const ChildResult missing = rig_report("-k --csv " + quote(csv) + " " + quote(dir.file("missing.txt")));
  EXPECT_EQ(missing.exit_code, 4);
  EXPECT_EQ(missing.out, "Error! cannot open recording " + dir.file("missing.txt") +
                             ": No such file or directory\nSummary of 1 recording (1 refused) written to " + csv + "\n");

  // Written, but nothing of it can be compared: 2, with or without -k.
  for (const std::string keep : {"", "-k "}) {
    const ChildResult no_speed = rig_report(keep + "--csv " + quote(csv) + " " + quote(runs + "/3-no-speed.txt"));
    EXPECT_EQ(no_speed.exit_code, 2);
    EXPECT_EQ(no_speed.out, "Summary of 1 recording written to " + csv + "\nWarning: " + runs +
                                "/3-no-speed.txt (no speed kept)\n");
  }
}

// The progress line goes to a terminal and nowhere else.
TEST(RigReportFolders, ProgressLineOnlyOnATerminal) {
  ScratchDir dir;
  for (int k = 0; k < 3; ++k) {
    write_simulated(small_config(61 + static_cast<std::uint64_t>(k)), dir.file("rec" + std::to_string(k) + ".txt"));
  }
  const std::string args = "--csv " + quote(dir.file("s.csv")) + " " + quote(dir.file("rec0.txt")) + " " +
                           quote(dir.file("rec1.txt")) + " " + quote(dir.file("rec2.txt"));
  const ChildResult piped = run_command("{ " + quote(report_exe) + " " + args + " 2>" + quote(dir.file("err.txt")) + "; }");
  EXPECT_EQ(piped.exit_code, 0);
  EXPECT_EQ(read_file(dir.file("err.txt")), "");

  if (!std::filesystem::exists("/usr/bin/script")) GTEST_SKIP() << "/usr/bin/script is not installed";
  // script(1) runs the program on a terminal of its own and copies what it
  // shows; standard output goes to a file, so what remains is standard error.
  const ChildResult tty = run_command("script -qec " + quote(quote(report_exe) + " " + args + " >/dev/null") +
                                      " /dev/null </dev/null");
  EXPECT_EQ(tty.exit_code, 0);
  EXPECT_NE(tty.out.find("\r\x1b[K3/3 done"), std::string::npos) << tty.out;
  // Long paths lose their start to keep the line on one terminal line.
  EXPECT_NE(tty.out.find("0/3 done, analysing "), std::string::npos) << tty.out;
  EXPECT_NE(tty.out.find("rec0.txt\r"), std::string::npos) << tty.out;
  // It is cleared at the end, leaving the terminal as it was.
  EXPECT_TRUE(tty.out.ends_with("\r\x1b[K")) << tty.out;
}

// --- production limits -------------------------------------------------------

// The rows of a summary that judge a half or a missing band.
std::vector<std::map<std::string, std::string>> judged_rows(const std::string& csv_path) {
  std::vector<std::map<std::string, std::string>> rows;
  for (auto& row : read_summary(read_file(csv_path)).rows) {
    if (!row.at("verdict").empty()) rows.push_back(std::move(row));
  }
  return rows;
}

// Units judged against a reference damper of the same law: one of other
// noise, one 20 % stiffer, one without a speed and one whose speed was
// skipped; the exit status says whether all pass.
TEST(RigReportLimits, ReferenceDamperAndTolerance) {
  ScratchDir dir;
  // Dampers without gas force and spring, so that a unit 20 % stiffer makes
  // 20 % more force.
  const auto config = [](std::uint64_t seed, double c = 2.0) {
    sim::SimConfig cfg = small_config(seed, c);
    cfg.gas_force = 0.0;
    cfg.stiffness = 0.0;
    return cfg;
  };
  write_simulated(config(71), dir.file("golden.txt"));
  write_simulated(config(72), dir.file("same-law.txt"));  // other noise and dropouts
  write_simulated(config(73, 2.0 * 1.2), dir.file("stiffer.txt"));
  sim::SimConfig two_speeds = config(74);
  two_speeds.settings = {750.0, 1500.0};  // no 375
  write_simulated(two_speeds, dir.file("two-speeds.txt"));
  sim::SimConfig lost = config(75);
  sim::PlacedMissing displacement;  // lost throughout the third speed, 375: it is skipped
  displacement.column = sim::col_displacement;
  displacement.span = sim::PlacedMissing::Span::throughout;
  displacement.speed = 3;
  lost.missing = {displacement};
  write_simulated(lost, dir.file("skipped-speed.txt"));

  const std::string reference = "--reference " + quote(dir.file("golden.txt")) + " --tolerance 10 ";
  const std::string judged_line = "Judged against the reference " + dir.file("golden.txt") + " +/- 10 %: ";
  const auto run = [&](const std::string& unit) {
    return rig_report(reference + "--csv " + quote(dir.file(unit + ".csv")) + " " + quote(dir.file(unit + ".txt")));
  };

  const ChildResult same = run("same-law");
  EXPECT_EQ(same.exit_code, 0);
  EXPECT_EQ(same.out, "Summary of 1 recording written to " + dir.file("same-law.csv") + "\n" + judged_line +
                          "1 pass, 0 fail\n");
  const auto same_rows = judged_rows(dir.file("same-law.csv"));
  EXPECT_EQ(same_rows.size(), 6u);
  for (const auto& row : same_rows) EXPECT_EQ(row.at("verdict"), "pass") << row.at("setting_value");

  // 20 % stiffer: above the band in rebound, below it in compression, by
  // about 1.2 / 1.1 - 1 = 9.1 % of the limit.
  const ChildResult stiffer = run("stiffer");
  EXPECT_EQ(stiffer.exit_code, 3);
  EXPECT_NE(stiffer.out.find("Fail: " + dir.file("stiffer.txt") + " (6 halves fail)\n" + judged_line + "0 pass, 1 fail\n"),
            std::string::npos)
      << stiffer.out;
  const auto stiff_rows = judged_rows(dir.file("stiffer.csv"));
  ASSERT_EQ(stiff_rows.size(), 6u);
  for (const auto& row : stiff_rows) {
    const std::string& setting = row.at("setting_value");
    EXPECT_EQ(row.at("verdict"), "fail") << setting;
    EXPECT_EQ(row.at("recording_verdict"), "fail");
    const double excess = std::stod(row.at("force_excess"));
    const double percent = std::stod(row.at("force_excess_percent"));
    const double limit = std::stod(row.at(row.at("half") == "1" ? "force_upper" : "force_lower"));
    EXPECT_EQ(excess > 0.0, row.at("half") == "1") << setting;
    EXPECT_EQ(percent > 0.0, row.at("half") == "1") << setting;
    EXPECT_NEAR(std::fabs(percent), 100.0 * (1.2 / 1.1 - 1.0), 1.0) << setting;
    // The excess is the force at peak velocity beyond the limit, as shown.
    std::array<char, 64> excess_text{};
    std::snprintf(excess_text.data(), excess_text.size(), "%.4f",
                  std::stod(row.at("force_at_peak_velocity")) - limit);
    EXPECT_EQ(row.at("force_excess"), excess_text.data()) << setting;
  }

  // The reference's slowest speed is missing in both halves, whether the
  // unit never ran it or its segment was skipped.
  for (const std::string unit : {"two-speeds", "skipped-speed"}) {
    const ChildResult r = run(unit);
    EXPECT_EQ(r.exit_code, 3) << unit;
    EXPECT_NE(r.out.find("Fail: " + dir.file(unit + ".txt") + " (2 missing)\n"), std::string::npos) << r.out;
    std::map<std::string, std::string> verdicts;
    for (const auto& row : judged_rows(dir.file(unit + ".csv"))) verdicts[row.at("setting_value")] = row.at("verdict");
    EXPECT_EQ(verdicts, (std::map<std::string, std::string>{{"157.0000", "pass"},
                                                            {"-157.0000", "pass"},
                                                            {"314.0000", "pass"},
                                                            {"-314.0000", "pass"},
                                                            {"79.0000", "missing"},
                                                            {"-79.0000", "missing"}}))
        << unit;
  }
  EXPECT_NE(read_file(dir.file("skipped-speed.csv")).find(",skipped: displacement missing,"), std::string::npos);

  // All units in one run: 3 when any fails; with -k a refusal (4) wins over
  // a fail, and without -k it ends the run (1).
  write_file(dir.file("refused.txt"), "1,2\n3,4\n");
  const std::string units = quote(dir.file("same-law.txt")) + " " + quote(dir.file("stiffer.txt")) + " " +
                            quote(dir.file("two-speeds.txt"));
  const ChildResult all = rig_report(reference + "--csv " + quote(dir.file("all.csv")) + " " + units);
  EXPECT_EQ(all.exit_code, 3);
  EXPECT_TRUE(all.out.ends_with(judged_line + "1 pass, 2 fail\n")) << all.out;
  const std::string with_refused = units + " " + quote(dir.file("refused.txt"));
  EXPECT_EQ(rig_report("-k " + reference + "--csv " + quote(dir.file("all.csv")) + " " + with_refused).exit_code, 4);
  std::filesystem::remove(dir.file("all.csv"));
  EXPECT_EQ(rig_report(reference + "--csv " + quote(dir.file("all.csv")) + " " + with_refused).exit_code, 1);
  EXPECT_FALSE(std::filesystem::exists(dir.file("all.csv")));

  // The reference is analysed like any recording: its refusal ends the run.
  const ChildResult bad_reference = rig_report("--reference " + quote(dir.file("refused.txt")) +
                                               " --tolerance 10 --csv " + quote(dir.file("all.csv")) + " " + units);
  EXPECT_EQ(bad_reference.exit_code, 1);
  EXPECT_EQ(bad_reference.out,
            "Error! reference " + dir.file("refused.txt") + ": the input holds 2 data lines; at least 5 are needed\n");
  EXPECT_FALSE(std::filesystem::exists(dir.file("all.csv")));
  const ChildResult no_reference = rig_report("--reference " + quote(dir.file("gold.txt")) + " --tolerance 10 --csv " +
                                              quote(dir.file("all.csv")) + " " + units);
  EXPECT_EQ(no_reference.exit_code, 1);
  EXPECT_EQ(no_reference.out, "Error! cannot open reference " + dir.file("gold.txt") + ": No such file or directory\n");
}

TEST(RigReportLimits, LimitsFile) {
  ScratchDir dir;
  write_simulated(small_config(81), dir.file("unit.txt"));
  // The README's example limits, for the simulated damper of c = 2 with its
  // gas force of 100 and spring of 0.3: the forces it makes at its peak
  // velocities.
  const std::string bands = "79,rebound,250,310,,\n"
                            "79,compression,-60,-30,,\n"
                            "157,1,400,480,22,28\n"
                            "-157,2,-230,-190,-28,-22\n"
                            "314,1,700,830,,\n"
                            "314,2,-580,-490,,\n";
  write_file(dir.file("limits.csv"),
             "# Damper D-20, drawing 4711 rev. C: force at peak velocity per test speed and half\n"
             "setting,half,lower,upper,work_lower,work_upper\n" + bands);
  const std::string csv = dir.file("summary.csv");
  const std::string args = "--csv " + quote(csv) + " " + quote(dir.file("unit.txt"));
  const ChildResult pass = rig_report("--limits " + quote(dir.file("limits.csv")) + " " + args);
  EXPECT_EQ(pass.exit_code, 0) << pass.out;
  EXPECT_TRUE(pass.out.ends_with("Judged against the limits in " + dir.file("limits.csv") + ": 1 pass, 0 fail\n"));
  EXPECT_EQ(judged_rows(csv).size(), 6u);

  // The same bands on the curve (block-analyser column 3, the baseline of
  // gas force and spring removed) fail; bands made for the curve pass when
  // the file says so.
  write_file(dir.file("curve.csv"), "# quantity: curve\nsetting,half,lower,upper,work_lower,work_upper\n" + bands);
  EXPECT_EQ(rig_report("--limits " + quote(dir.file("curve.csv")) + " " + args).exit_code, 3);
  write_file(dir.file("curve.csv"),
             "# quantity: curve\n"
             "setting,half,lower,upper,work_lower,work_upper\n"
             "79,rebound,140,175,,\n"
             "79,compression,-175,-140,,\n"
             "157,1,285,345,22,28\n"
             "-157,2,-345,-285,-28,-22\n"
             "314,1,565,690,,\n"
             "314,2,-690,-565,,\n");
  const ChildResult curve = rig_report("--limits " + quote(dir.file("curve.csv")) + " " + args);
  EXPECT_EQ(curve.exit_code, 0) << curve.out;
  for (const auto& row : judged_rows(csv)) EXPECT_EQ(row.at("judged_quantity"), "curve");

  // A bad limits file ends the run before any recording is read.
  write_file(dir.file("bad.csv"), "setting,half,lower,upper\n157,1,345,285\n");
  std::filesystem::remove(csv);
  const ChildResult bad = rig_report("--limits " + quote(dir.file("bad.csv")) + " " + args);
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_EQ(bad.out, "Error! limits file " + dir.file("bad.csv") + ", line 2: lower limit 345 is above upper limit 285\n");
  EXPECT_FALSE(std::filesystem::exists(csv));

  // A limits file in the folder of the recordings is not read as one.
  std::filesystem::create_directories(dir.file("runs"));
  std::filesystem::copy_file(dir.file("unit.txt"), dir.file("runs/unit.txt"));
  std::filesystem::copy_file(dir.file("limits.csv"), dir.file("runs/limits.csv"));
  const ChildResult folder =
      rig_report("--limits " + quote(dir.file("runs/limits.csv")) + " --csv " + quote(csv) + " " + quote(dir.file("runs")));
  EXPECT_EQ(folder.exit_code, 0) << folder.out;
  EXPECT_NE(folder.out.find("Summary of 1 recording written"), std::string::npos) << folder.out;
}

// --- plausibility warnings --------------------------------------------------

// The small damper (speeds 157, 314 and 79 in segments 2, 4 and 6) with
// a defect laid on it the way rig-sim's options lay it.
void write_defective(const ScratchDir& dir, const std::string& name,
                     const std::function<void(sim::SimConfig&)>& defect) {
  sim::SimConfig cfg = small_config(91);
  defect(cfg);
  write_simulated(cfg, dir.file(name));
}

// Bands so wide that every number of the small damper lies in them: only a
// warning can keep a half from passing.
constexpr std::string_view wide_limits =
    "setting,half,lower,upper\n"
    "79,1,-10000,10000\n79,2,-10000,10000\n"
    "157,1,-10000,10000\n157,2,-10000,10000\n"
    "314,1,-10000,10000\n314,2,-10000,10000\n";

// A load cell that clips at the top speed (rig-sim --clip force:-600:600)
// and a force channel of reversed sign on an asymmetric damper (--invert
// force) are invalid whatever their numbers, and fail the run; a clean
// recording beside them passes without a word.
TEST(RigReportWarnings, UntrustworthyForcesAreInvalidNeverPass) {
  ScratchDir dir;
  write_defective(dir, "clean.txt", [](sim::SimConfig&) {});
  write_defective(dir, "clipped.txt", [](sim::SimConfig& c) { c.clips.push_back(sim::parse_clip("force:-600:600")); });
  write_defective(dir, "reversed.txt", [](sim::SimConfig& c) {
    c.law.kind = sim::LawKind::asymmetric;
    c.law.c_rebound = 3.0;
    c.law.c_compression = 1.0;
    c.transforms.push_back(sim::parse_invert("force"));
  });
  write_file(dir.file("limits.csv"), std::string(wide_limits));
  const std::string csv = dir.file("summary.csv"), html = dir.file("report.html");
  const ChildResult run = rig_report("--limits " + quote(dir.file("limits.csv")) + " --csv " + quote(csv) + " -o " +
                                     quote(html) + " " + quote(dir.file("clean.txt")) + " " +
                                     quote(dir.file("clipped.txt")) + " " + quote(dir.file("reversed.txt")));
  EXPECT_EQ(run.exit_code, 3) << run.out;
  EXPECT_NE(run.out.find("Warning: " + dir.file("clipped.txt") + " (force-saturated in segment 4)\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("Fail: " + dir.file("clipped.txt") + " (2 halves invalid)\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Fail: " + dir.file("reversed.txt") + " (6 halves invalid)\n"), std::string::npos) << run.out;
  EXPECT_TRUE(run.out.ends_with(": 1 pass, 2 fail\n")) << run.out;
  EXPECT_EQ(run.out.find("Warning: " + dir.file("clean.txt")), std::string::npos) << run.out;

  const SummaryFile summary = read_summary(read_file(csv));
  ASSERT_FALSE(summary.header.empty());
  EXPECT_EQ(summary.header.back(), "warnings");
  std::map<std::string, int> invalid;  // per recording
  for (const auto& row : summary.rows) {
    if (row.at("half").empty()) continue;
    const std::string name = std::filesystem::path(row.at("recording")).filename().string();
    const std::string& verdict = row.at("verdict");
    const std::string what = name + " " + row.at("setting_value");
    if (name == "clean.txt") {
      EXPECT_EQ(verdict, "pass") << what;
      EXPECT_EQ(row.at("warnings"), "") << what;
      continue;
    }
    // Every number lies in its band: a half passes unless a warning bears
    // on its speed.
    EXPECT_EQ(verdict, row.at("warnings").empty() ? "pass" : "invalid") << what;
    if (verdict != "invalid") continue;
    ++invalid[name];
    EXPECT_EQ(row.at("recording_verdict"), "fail") << what;
    const std::string expected = name == "clipped.txt" ? "force-saturated" : "loop-reversed";
    EXPECT_NE(row.at("warnings").find(expected), std::string::npos) << what << ": " << row.at("warnings");
    EXPECT_TRUE(row.at("verdict_note").starts_with(row.at("warnings").substr(0, row.at("warnings").find(';')) + ": "))
        << what << ": " << row.at("verdict_note");
  }
  EXPECT_EQ(invalid, (std::map<std::string, int>{{"clipped.txt", 2}, {"reversed.txt", 6}}));

  // The page: a banner at each warned recording, the clipped speed's rows
  // (rebound and compression) marked with its warning, and every
  // recording's status in the overview.
  const std::string page = read_file(html);
  EXPECT_EQ(count_of(page, "<div class=\"warnings\">"), 2u);
  EXPECT_NE(page.find("<li><code>force-saturated</code> segment 4 (input lines "), std::string::npos);
  EXPECT_EQ(count_of(page, "<tr class=\"warned\" title=\"force-saturated: "), 2u);
  EXPECT_NE(page.find("<td>ok</td>"), std::string::npos);
  EXPECT_NE(page.find("<td>1 warning: force-saturated in segment 4</td>"), std::string::npos);
  EXPECT_NE(page.find("loop-reversed in segments 2, 4, 6</td>"), std::string::npos);
  EXPECT_EQ(count_of(page, "<td class=\"verdict invalid\">invalid</td>"), 8u);
}

// Exit status 2 for a written run whose recording carries a warning, 0 for
// a clean one; the summary's last column names a skipped segment's own
// warning on its row and none on the speeds it does not bear on.
TEST(RigReportWarnings, ExitStatusAndSummaryColumn) {
  ScratchDir dir;
  write_defective(dir, "clean.txt", [](sim::SimConfig&) {});
  write_defective(dir, "clipped.txt", [](sim::SimConfig& c) { c.clips.push_back(sim::parse_clip("force:-600:600")); });
  write_defective(dir, "wrapped.txt", [](sim::SimConfig& c) { c.wraps.push_back(sim::parse_wrap("360:2")); });
  const auto run = [&](const std::string& name) {
    return rig_report("--csv " + quote(dir.file(name + ".csv")) + " -o " + quote(dir.file(name + ".html")) + " " +
                      quote(dir.file(name + ".txt")));
  };

  const ChildResult clean = run("clean");
  EXPECT_EQ(clean.exit_code, 0) << clean.out;
  EXPECT_EQ(clean.out.find("Warning: "), std::string::npos) << clean.out;
  const SummaryFile clean_summary = read_summary(read_file(dir.file("clean.csv")));
  ASSERT_FALSE(clean_summary.header.empty());
  EXPECT_EQ(clean_summary.header.back(), "warnings");
  for (const auto& row : clean_summary.rows) EXPECT_EQ(row.at("warnings"), "") << row.at("segment");
  const std::string clean_page = read_file(dir.file("clean.html"));
  EXPECT_EQ(clean_page.find("<div class=\"warnings\">"), std::string::npos);
  EXPECT_EQ(clean_page.find("class=\"warned\""), std::string::npos);

  const ChildResult clipped = run("clipped");
  EXPECT_EQ(clipped.exit_code, 2) << clipped.out;
  EXPECT_TRUE(clipped.out.ends_with("Warning: " + dir.file("clipped.txt") + " (force-saturated in segment 4)\n"))
      << clipped.out;

  const ChildResult wrapped = run("wrapped");
  EXPECT_EQ(wrapped.exit_code, 2) << wrapped.out;
  std::map<std::string, std::string> by_segment;  // segment -> fate and warnings of its (first) row
  for (const auto& row : read_summary(read_file(dir.file("wrapped.csv"))).rows) {
    by_segment.emplace(row.at("segment"), row.at("fate") + " | " + row.at("warnings"));
  }
  EXPECT_TRUE(by_segment["4"].starts_with("skipped: ")) << by_segment["4"];
  EXPECT_TRUE(by_segment["4"].ends_with(" | angle-wraps")) << by_segment["4"];
  EXPECT_EQ(by_segment["2"], "kept | ");
  EXPECT_EQ(by_segment["6"], "kept | ");

  // A refusal under --keep-going says more than a warning.
  write_file(dir.file("refused.txt"), "1,2\n3,4\n");
  EXPECT_EQ(rig_report("-k --csv " + quote(dir.file("all.csv")) + " " + quote(dir.file("clipped.txt")) + " " +
                       quote(dir.file("refused.txt")))
                .exit_code,
            4);
}

// --- the page in a browser -------------------------------------------------

const std::string chromium = "/usr/bin/chromium";

std::string browser(const ScratchDir& dir, const std::string& args) {
  // A fresh profile per run; no network, no background services.
  static int runs = 0;
  const std::string profile = dir.file("chromium-profile-" + std::to_string(++runs));
  return "timeout 180 " + chromium +
         " --headless --no-sandbox --disable-gpu --disable-quic --no-first-run --disable-background-networking"
         " --disable-component-update --disable-sync --user-data-dir=" +
         quote(profile) + " " + args;
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

struct PngInfo {
  bool valid = false;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

PngInfo png_info(const std::string& bytes) {
  PngInfo info;
  const std::string signature = "\x89PNG\r\n\x1a\n";
  if (bytes.size() < 24 || bytes.compare(0, 8, signature) != 0 || bytes.compare(12, 4, "IHDR") != 0) return info;
  const auto be32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 4; ++k) v = (v << 8) | static_cast<unsigned char>(bytes[at + k]);
    return v;
  };
  info.valid = true;
  info.width = be32(16);
  info.height = be32(20);
  return info;
}

// Renders `html_path` in the browser: checks the loaded DOM (the plots are
// there with their paths, no error text) and takes a screenshot, which must
// carry far more than the screenshot of an empty page of the same size.
void check_in_browser(const ScratchDir& dir, const std::string& html_path, std::size_t plots,
                      const std::string& png_path, int height) {
  const ChildResult dom = run_command(browser(dir, "--dump-dom " + quote("file://" + html_path)));
  ASSERT_EQ(dom.exit_code, 0);
  EXPECT_NE(dom.out.find("<h1>Crank rig report</h1>"), std::string::npos);
  EXPECT_EQ(lower(dom.out).find("error"), std::string::npos);
  EXPECT_EQ(count_of(dom.out, "<svg "), plots);
  EXPECT_EQ(count_of(dom.out, "</svg>"), plots);
  EXPECT_GE(count_of(dom.out, "<path d=\"M"), plots);

  const std::string size = "--window-size=1280," + std::to_string(height);
  std::filesystem::remove(png_path);
  ASSERT_EQ(run_command(browser(dir, "--screenshot=" + quote(png_path) + " " + size + " " +
                                     quote("file://" + html_path)))
                .exit_code,
            0);
  const std::string png = read_file(png_path);
  const PngInfo info = png_info(png);
  ASSERT_TRUE(info.valid);
  EXPECT_EQ(info.width, 1280u);
  EXPECT_EQ(info.height, static_cast<std::uint32_t>(height));

  write_file(dir.file("blank.html"), "<!DOCTYPE html><html><body></body></html>");
  const std::string blank_png = dir.file("blank.png");
  ASSERT_EQ(run_command(browser(dir, "--screenshot=" + quote(blank_png) + " " + size + " " +
                                     quote("file://" + dir.file("blank.html"))))
                .exit_code,
            0);
  EXPECT_GT(png.size(), 5 * read_file(blank_png).size());
}

TEST(RigReportInBrowser, ExampleRecording) {
  if (!std::filesystem::exists(chromium)) GTEST_SKIP() << chromium << " is not installed";
  ScratchDir dir;
  // Kept in the build folder: the README's screenshot is this picture.
  const std::string out_dir = std::string(RIG_BINARY_DIR) + "/report";
  const std::string html = out_dir + "/report-example.html";
  // Run from the source folder so that the page names the example as the
  // README's command does.
  ASSERT_EQ(run_command("cd " + quote(RIG_SOURCE_DIR) + " && " + quote(report_exe) + " -o " + quote(html) +
                        " examples/example.txt")
                .exit_code,
            0);
  check_in_browser(dir, html, 4, out_dir + "/report-example.png", 1700);
}

TEST(RigReportInBrowser, TwoOverlaidRecordings) {
  if (!std::filesystem::exists(chromium)) GTEST_SKIP() << chromium << " is not installed";
  ScratchDir dir;
  write_simulated(small_config(31, 1.0), dir.file("soft.txt"));
  write_simulated(small_config(32, 2.5), dir.file("firm.txt"));
  const std::string html = dir.file("two.html");
  ASSERT_EQ(rig_report("-o " + quote(html) + " " + quote(dir.file("soft.txt")) + " " + quote(dir.file("firm.txt")))
                .exit_code,
            0);
  const std::string page = read_file(html);
  EXPECT_NE(page.find(">1: soft.txt</text>"), std::string::npos);
  EXPECT_NE(page.find(">2: firm.txt</text>"), std::string::npos);
  check_in_browser(dir, html, 7, std::string(RIG_BINARY_DIR) + "/report/report-two-recordings.png", 3000);
}

TEST(RigReportInBrowser, UnitsAgainstAReference) {
  if (!std::filesystem::exists(chromium)) GTEST_SKIP() << chromium << " is not installed";
  ScratchDir dir;
  write_simulated(small_config(91), dir.file("golden.txt"));
  write_simulated(small_config(92), dir.file("good.txt"));
  write_simulated(small_config(93, 2.4), dir.file("stiff.txt"));
  const std::string html = dir.file("judged.html");
  EXPECT_EQ(rig_report("--reference " + quote(dir.file("golden.txt")) + " --tolerance 10 -o " + quote(html) + " " +
                       quote(dir.file("good.txt")) + " " + quote(dir.file("stiff.txt")))
                .exit_code,
            3);
  // The reference unit's points and curve in every overlay.
  EXPECT_EQ(count_of(read_file(html), ">reference unit</text>"), 3u);
  check_in_browser(dir, html, 7, std::string(RIG_BINARY_DIR) + "/report/report-limits.png", 3400);
}


// --- many units, and the page in print ---------------------------------------

// The analyses run one thread each: the pages are the same on any number,
// and a loaded test machine runs one-thread teams fastest.
ChildResult rig_report_one_thread(const std::string& args) {
  return run_command("OMP_NUM_THREADS=1 " + quote(report_exe) + " " + args);
}

// A copy of `page` for the chosen paper, as the print dialog would choose
// it.
std::string on_paper(const std::string& page, const std::string& paper) {
  std::string copy = page;
  copy.replace(copy.find("</style>"), 0, "@page { size: " + paper + "; }\n");
  return copy;
}

// Pages of a PDF as Chromium writes it: one /Type /Page object per page.
std::size_t pdf_pages(const std::string& pdf) { return count_of(pdf, "/Type /Page") - count_of(pdf, "/Type /Pages"); }

// The page with its print rules applied on screen, at the printable width
// of the paper, and a script that writes what does not fit into the DOM:
// every table, plot or row of plots that reaches beyond the paper's width,
// and every recording's section taller than a page. Its last line is
// "checked N".
std::string layout_probe(const std::string& page) {
  std::string probe = page;
  for (auto at = probe.find("@media print {"); at != std::string::npos; at = probe.find("@media print {", at)) {
    probe.replace(at, 14, "@media all {");
  }
  const std::string width = std::to_string(static_cast<int>(print_width_px));
  const std::string height = std::to_string(static_cast<int>(print_height_px));
  probe.replace(probe.find("</style>"), 0,
                "html { width: " + width + "px; } section.recording { content-visibility: visible !important; }\n");
  probe.replace(probe.rfind("</body>"), 0,
                "<script>\n"
                "const out = [];\n"
                "const all = document.querySelectorAll('table, svg.plot, .plots');\n"
                "for (const e of all) {\n"
                "  const r = e.getBoundingClientRect();\n"
                "  if (r.right > " + width + " + 0.5 || r.left < -0.5)\n"
                "    out.push('wide ' + e.tagName.toLowerCase() + '.' + e.getAttribute('class') + ' ' + r.right);\n"
                "}\n"
                "for (const s of document.querySelectorAll('section.recording')) {\n"
                "  const h = s.getBoundingClientRect().height;\n"
                "  if (h > " + height + ") out.push('tall ' + s.id + ' ' + h);\n"
                "}\n"
                "out.push('checked ' + all.length);\n"
                "const pre = document.createElement('pre');\n"
                "pre.id = 'layout-check';\n"
                "pre.textContent = out.join('\\n');\n"
                "document.body.appendChild(pre);\n"
                "</script>\n");
  return probe;
}

// What the probe found, one finding a line.
std::string layout_findings(const ScratchDir& dir, const std::string& page, const std::string& name) {
  write_file(dir.file(name), layout_probe(page));
  const ChildResult dom = run_command(browser(dir, "--window-size=" + std::to_string(static_cast<int>(print_width_px)) +
                                                       ",1200 --dump-dom " + quote("file://" + dir.file(name))));
  EXPECT_EQ(dom.exit_code, 0);
  const auto start = dom.out.find("<pre id=\"layout-check\">");
  if (start == std::string::npos) return "no findings in the DOM";
  const auto text = start + std::string("<pre id=\"layout-check\">").size();
  return dom.out.substr(text, dom.out.find("</pre>", text) - text);
}

TEST(RigReportInPrint, ThirtyUnitsOnePerPageNothingCutOff) {
  if (!std::filesystem::exists(chromium)) GTEST_SKIP() << chromium << " is not installed";
  ScratchDir dir;
  std::filesystem::create_directories(dir.file("day"));
  for (int k = 1; k <= 30; ++k) {
    // A spread of 3 % around the law, and one unit 30 % stiffer that fails.
    const double c = k == 17 ? 2.6 : 2.0 * (1.0 + 0.002 * static_cast<double>(k % 15 - 7));
    char name[32];
    std::snprintf(name, sizeof name, "day/unit-%02d.txt", k);
    write_simulated(small_config(100 + static_cast<std::uint64_t>(k), c), dir.file(name));
  }
  // Bands of about +/- 10 % around the law of the simulated damper, on the
  // curve (the units' gas force and spring are taken off with the baseline).
  write_file(dir.file("limits.csv"),
             "# quantity: curve\nsetting,half,lower,upper\n79,rebound,140,175\n79,compression,-175,-140\n157,1,285,345\n"
             "-157,2,-345,-285\n314,1,565,690\n314,2,-690,-565\n");
  const std::string out_dir = std::string(RIG_BINARY_DIR) + "/report";
  std::filesystem::create_directories(out_dir);
  const std::string html = out_dir + "/report-30-units.html";
  ASSERT_EQ(rig_report_one_thread("--limits " + quote(dir.file("limits.csv")) + " -o " + quote(html) + " " +
                                  quote(dir.file("day")))
                .exit_code,
            3);
  const std::string page = read_file(html);
  EXPECT_NE(page.find("<table class=\"statistics\">"), std::string::npos);

  for (const std::string paper : {"A4", "Letter"}) {
    const std::string copy = dir.file("page-" + paper + ".html");
    write_file(copy, on_paper(page, paper));
    const std::string pdf_path = out_dir + "/report-30-units-" + paper + ".pdf";
    std::filesystem::remove(pdf_path);
    ASSERT_EQ(run_command(browser(dir, "--no-pdf-header-footer --print-to-pdf=" + quote(pdf_path) + " " +
                                           quote("file://" + copy)))
                  .exit_code,
              0)
        << paper;
    const std::string pdf = read_file(pdf_path);
    EXPECT_NE(pdf.find(paper == "A4" ? "/MediaBox [0 0 594.9" : "/MediaBox [0 0 612 792]"), std::string::npos)
        << paper;
    // The overview, the statistics and the index on a few pages, then
    // every unit on a page of its own.
    const std::size_t pages = pdf_pages(pdf);
    EXPECT_GE(pages, 31u) << paper;
    EXPECT_LE(pages, 34u) << paper;
  }

  // Nothing reaches beyond the paper, and every unit fits on a page.
  EXPECT_EQ(layout_findings(dir, page, "probe.html"), "checked " + std::to_string(count_of(page, "<table ") +
                                                                                  count_of(page, "<svg ") +
                                                                                  count_of(page, "<div class=\"plots\">")));
  // The probe sees what it is there to see: a table wider than the paper
  // and a section taller than a page.
  std::string spoilt = page;
  spoilt.replace(spoilt.find("<section class=\"recording\" id=\"recording-2\">\n") + 45, 0,
                 "<table class=\"wide\"><tr><td style=\"white-space: nowrap\">" + std::string(200, 'W') +
                     "</td></tr></table><div style=\"height: " + std::to_string(print_height_px) + "px\"></div>\n");
  const std::string findings = layout_findings(dir, spoilt, "spoilt.html");
  EXPECT_NE(findings.find("wide table.wide "), std::string::npos) << findings;
  EXPECT_NE(findings.find("tall recording-2 "), std::string::npos) << findings;
  EXPECT_EQ(findings.find("recording-1 "), std::string::npos) << findings;
}

// A day of many small units: 1000 recordings of two speeds, spread by
// +/- 1 % from unit to unit as a production day is, and every 97th 20 %
// stiffer (far out); the page in the build folder.
std::string thousand_unit_page(const ScratchDir& dir) {
  std::filesystem::create_directories(dir.file("units"));
  for (int k = 1; k <= 1000; ++k) {
    const double c = k % 97 == 0 ? 2.4 : 2.0 * (1.0 + 0.01 * std::sin(2.399963 * static_cast<double>(k)));
    sim::SimConfig cfg = small_config(1000 + static_cast<std::uint64_t>(k), c);
    cfg.settings = {750.0, 1500.0};
    cfg.revolutions_per_speed = 2.0;
    cfg.sample_rate = 100.0;
    cfg.idle_seconds = 0.2;
    char name[32];
    std::snprintf(name, sizeof name, "units/unit-%04d.txt", k);
    write_simulated(cfg, dir.file(name));
  }
  const std::string out_dir = std::string(RIG_BINARY_DIR) + "/report";
  std::filesystem::create_directories(out_dir);
  const std::string html = out_dir + "/report-1000-units.html";
  EXPECT_EQ(rig_report_one_thread("-o " + quote(html) + " " + quote(dir.file("units"))).exit_code, 0);
  return html;
}

TEST(RigReportInBrowser, ThousandUnitsOnOnePage) {
  if (!std::filesystem::exists(chromium)) GTEST_SKIP() << chromium << " is not installed";
  ScratchDir dir;
  const std::string html = thousand_unit_page(dir);
  const std::string page = read_file(html);
  // The page grows by what each unit shows, the overview not at all.
  EXPECT_LT(page.size(), 1000u * 32u * 1024u);
  const auto overview = page.find("<svg ");
  const std::string overview_svg = page.substr(overview, page.find("</svg>", overview) - overview);
  EXPECT_NE(overview_svg.find("id=\"overview-clip\""), std::string::npos);
  EXPECT_NE(overview_svg.find(" height=\"440.00\""), std::string::npos);
  EXPECT_LT(overview_svg.size(), 40u * 1024u);
  // The stiffer units are named, and no other.
  for (int k = 97; k <= 1000; k += 97) {
    char label[48];
    std::snprintf(label, sizeof label, ">%d: unit-%04d.txt</text>", k, k);
    EXPECT_NE(overview_svg.find(label), std::string::npos) << label;
  }
  EXPECT_EQ(count_of(overview_svg, ": unit-"), 10u);

  // Kept in the build folder to be looked at: the overview and the
  // statistics as a screen shows them first.
  const std::string png_path = std::string(RIG_BINARY_DIR) + "/report/report-1000-units.png";
  std::filesystem::remove(png_path);
  ASSERT_EQ(run_command(browser(dir, "--screenshot=" + quote(png_path) + " --window-size=1280,1400 " +
                                     quote("file://" + html)))
                .exit_code,
            0);
  const PngInfo info = png_info(read_file(png_path));
  EXPECT_TRUE(info.valid);
  EXPECT_EQ(info.height, 1400u);
}

// Opt-in (RIG_BROWSER_TIMING=1): the page of 1000 units opens in Chromium
// in under 10 s, start-up included (the median of three runs). A timing, so
// not part of the default suite: a loaded machine would fail it.
TEST(RigReportInBrowser, ThousandUnitsOpenInUnderTenSeconds) {
  if (std::getenv("RIG_BROWSER_TIMING") == nullptr) GTEST_SKIP() << "set RIG_BROWSER_TIMING=1 to time the browser";
  if (!std::filesystem::exists(chromium)) GTEST_SKIP() << chromium << " is not installed";
  ScratchDir dir;
  const std::string html = thousand_unit_page(dir);
  std::vector<double> seconds;
  for (int run = 0; run < 3; ++run) {
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(run_command(browser(dir, "--screenshot=" + quote(dir.file("timed.png")) + " --window-size=1280,1400 " +
                                       quote("file://" + html)))
                  .exit_code,
              0);
    seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(seconds.begin(), seconds.end());
  // The browser's own start on this machine, for comparison.
  write_file(dir.file("blank.html"), "<!DOCTYPE html><html><body></body></html>");
  const auto start = std::chrono::steady_clock::now();
  run_command(browser(dir, "--screenshot=" + quote(dir.file("blank.png")) + " --window-size=1280,1400 " +
                               quote("file://" + dir.file("blank.html"))));
  const double blank = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("1000 units: %.2f s to open and draw (runs %.2f, %.2f, %.2f); an empty page %.2f s\n", seconds[1],
              seconds[0], seconds[1], seconds[2], blank);
  EXPECT_LT(seconds[1], 10.0);
}

}  // namespace
}  // namespace rig::report
