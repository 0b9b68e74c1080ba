// The rig-report program as a user runs it: command line, refusals, output
// file, and the page rendered by a headless browser.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "report/test_support.h"

namespace rig::report {
namespace {

using namespace rig::report::testing;

const std::string report_exe = RIG_REPORT_EXE;
const std::string block_exe = BLOCK_ANALYSER_EXE;

ChildResult rig_report(const std::string& args) { return run_command(quote(report_exe) + " " + args); }

constexpr std::string_view usage = "\nSyntax: rig-report [-o report.html] recording.txt [more recordings ...]\n";

TEST(RigReportCommandLine, HelpAndSyntaxErrors) {
  const ChildResult help = rig_report("--help");
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_EQ(help.out.rfind("Usage: rig-report [-o report.html] recording.txt", 0), 0u);
  EXPECT_NE(help.out.find("-o, --output FILE"), std::string::npos);
  EXPECT_EQ(rig_report("-h").out, help.out);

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
  std::filesystem::create_directories(dir.file("a-folder"));
  for (const std::string name : {"missing.txt", "a-folder", "four-lines.txt", "nine-columns.txt", "blank-middle.txt",
                                 "short-line.txt"}) {
    const std::string input = quote(dir.file(name));
    const ChildResult program = run_command(quote(block_exe) + " " + input + " " + quote(dir.file("block.txt")));
    const ChildResult report = rig_report("-o " + quote(dir.file("report.html")) + " " + input);
    EXPECT_EQ(program.exit_code, 1) << name;
    EXPECT_EQ(report.exit_code, 1) << name;
    EXPECT_EQ(report.out, program.out) << name;
    EXPECT_EQ(report.out.rfind("Error! ", 0), 0u) << name;
    EXPECT_FALSE(std::filesystem::exists(dir.file("report.html"))) << name;
  }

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

  const ChildResult no_folder = rig_report("-o " + quote(dir.file("no/such/folder/r.html")) + " " + input);
  EXPECT_EQ(no_folder.exit_code, 1);
  EXPECT_EQ(no_folder.out, "Error! Opening file out file");

  if (std::filesystem::exists("/dev/full")) {
    const ChildResult full = rig_report("-o /dev/full " + input);
    EXPECT_EQ(full.exit_code, 1);
    EXPECT_EQ(full.out.rfind("Error! writing the output file failed", 0), 0u) << full.out;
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
  check_in_browser(dir, html, 3, out_dir + "/report-example.png", 1700);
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
  check_in_browser(dir, html, 5, std::string(RIG_BINARY_DIR) + "/report/report-two-recordings.png", 3000);
}

}  // namespace
}  // namespace rig::report
