#include "report/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "report/test_support.h"

namespace rig::report {
namespace {

using namespace rig::report::testing;
namespace fs = std::filesystem;

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

mode_t mode_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(OutputFiles, WrittenWholeWithTheModesFopenGives) {
  ScratchDir dir;
  const std::string fresh = dir.file("fresh.html");
  const std::string kept_mode = dir.file("kept.csv");
  write_file(kept_mode, "old");
  fs::permissions(kept_mode, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  const std::vector<OutputFile> files = {{fresh, "page"}, {kept_mode, "table"}};
  std::string message;
  ASSERT_TRUE(write_outputs(files, message)) << message;
  EXPECT_EQ(read_file(fresh), "page");
  EXPECT_EQ(read_file(kept_mode), "table");
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(mode_of(fresh), 0666 & ~mask);
  EXPECT_EQ(mode_of(kept_mode), 0640u);
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"fresh.html", "kept.csv"}));
}

// When one file cannot be written, none of the targets changes and nothing
// staged is left behind.
TEST(OutputFiles, AFailureChangesNoTarget) {
  ScratchDir dir;
  const std::string report = dir.file("report.html");
  write_file(report, "old report");
  std::string message;
  const std::vector<OutputFile> no_folder = {{report, "new report"}, {dir.file("no/such/folder/s.csv"), "x"}};
  EXPECT_FALSE(write_outputs(no_folder, message));
  EXPECT_EQ(message, "Error! Opening file out file");
  EXPECT_EQ(read_file(report), "old report");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"report.html"});

  if (fs::exists("/dev/full")) {
    const std::vector<OutputFile> full = {{report, "new report"}, {"/dev/full", "x"}};
    EXPECT_FALSE(write_outputs(full, message));
    EXPECT_EQ(message, "Error! writing the output file failed: No space left on device\n");
    EXPECT_EQ(read_file(report), "old report");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"report.html"});
  }
}

TEST(OutputFiles, LinksAndDevices) {
  ScratchDir dir;
  fs::create_directories(dir.file("real"));
  const std::string target = dir.file("real/summary.csv");
  write_file(target, "old");
  fs::create_symlink(target, dir.file("link.csv"));
  std::string message;
  const std::vector<OutputFile> files = {{dir.file("link.csv"), "new"}, {"/dev/null", "discarded"}};
  ASSERT_TRUE(write_outputs(files, message)) << message;
  EXPECT_TRUE(fs::is_symlink(dir.file("link.csv")));
  EXPECT_EQ(read_file(target), "new");
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

}  // namespace
}  // namespace rig::report
