#include "report/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <new>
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
  const std::vector<OutputFile> files = {{"report", fresh, "page"}, {"summary", kept_mode, "table"}};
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
  const std::vector<OutputFile> no_folder = {{"report", report, "new report"},
                                             {"summary", dir.file("no/such/folder/s.csv"), "x"}};
  EXPECT_FALSE(write_outputs(no_folder, message));
  EXPECT_EQ(message, "Error! cannot write summary " + dir.file("no/such/folder/s.csv") + ": No such file or directory\n");
  EXPECT_EQ(read_file(report), "old report");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"report.html"});

  if (fs::exists("/dev/full")) {
    const std::vector<OutputFile> full = {{"report", report, "new report"}, {"summary", "/dev/full", "x"}};
    EXPECT_FALSE(write_outputs(full, message));
    EXPECT_EQ(message, "Error! cannot write summary /dev/full: No space left on device\n");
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
  const std::vector<OutputFile> files = {{"summary", dir.file("link.csv"), "new"},
                                         {"report", "/dev/null", "discarded"}};
  ASSERT_TRUE(write_outputs(files, message)) << message;
  EXPECT_TRUE(fs::is_symlink(dir.file("link.csv")));
  EXPECT_EQ(read_file(target), "new");
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

// A maker that hands the pieces over one by one.
std::function<void(const TextSink&)> maker(std::vector<std::string> pieces) {
  return [pieces = std::move(pieces)](const TextSink& sink) {
    for (const std::string& piece : pieces) {
      if (!sink(piece)) return;
    }
  };
}

// A made text is written after the given one, as the pieces joined; one of
// several flush steps (8 MiB each) comes out whole.
TEST(OutputFiles, AMadeTextFollowsTheText) {
  ScratchDir dir;
  std::string big(9 << 20, 'x');
  for (std::size_t i = 0; i < big.size(); i += 4099) big[i] = static_cast<char>('a' + i % 26);
  const std::vector<OutputFile> files = {{"report", dir.file("big.txt"), "head:", maker({"one,", "", big, "three\n"})},
                                         {"summary", dir.file("small.csv"), "", maker({"a,b\n", "1,2\n"})}};
  std::string message;
  ASSERT_TRUE(write_outputs(files, message)) << message;
  EXPECT_TRUE(read_file(dir.file("big.txt")) == "head:one," + big + "three\n");
  EXPECT_EQ(read_file(dir.file("small.csv")), "a,b\n1,2\n");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"big.txt", "small.csv"}));
}

// A file whose text cannot be made (no memory for it) leaves every target as
// it was and nothing staged behind; the failure is passed on.
TEST(OutputFiles, ATextThatCannotBeMadeChangesNoTarget) {
  ScratchDir dir;
  const std::string report = dir.file("report.html");
  write_file(report, "old report");
  const std::vector<OutputFile> files = {
      {"report", report, "new report"},
      {"summary", dir.file("s.csv"), "", [](const TextSink&) { throw std::bad_alloc(); }}};
  std::string message;
  EXPECT_THROW(write_outputs(files, message), std::bad_alloc);
  EXPECT_EQ(read_file(report), "old report");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"report.html"});
}

// A pipe (or device) target is written in place, made text and all, and
// only once every other file has been staged: when one cannot be, the pipe
// gets nothing.
TEST(OutputFiles, APipeIsWrittenOnlyWhenEveryFileIsStaged) {
  ScratchDir dir;
  const std::string pipe = dir.file("pipe");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // The test's own end, open for reading (and writing, so that opening it
  // never waits for a writer) without blocking.
  const int end = ::open(pipe.c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(end, 0);
  const auto drain = [&] {
    std::string got;
    char buffer[256];
    for (ssize_t n; (n = ::read(end, buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<std::size_t>(n));
    return got;
  };
  std::string message;
  std::vector<OutputFile> files = {{"report", pipe, "page", maker({" and", " more"})},
                                   {"summary", dir.file("no/such/folder/s.csv"), "x"}};
  EXPECT_FALSE(write_outputs(files, message));
  EXPECT_EQ(message, "Error! cannot write summary " + dir.file("no/such/folder/s.csv") + ": No such file or directory\n");
  EXPECT_EQ(drain(), "");

  files[1].path = dir.file("s.csv");
  ASSERT_TRUE(write_outputs(files, message)) << message;
  EXPECT_EQ(drain(), "page and more");
  EXPECT_EQ(read_file(dir.file("s.csv")), "x");
  ::close(end);
}

// Before anything is analysed: every way an output can fail, each named with
// its reason, and nothing left behind by the check.
TEST(OutputFiles, CheckedBeforeTheRun) {
  ScratchDir dir;
  fs::create_directories(dir.file("out"));
  fs::create_directories(dir.file("locked"));
  write_file(dir.file("rec.txt"), "1,2\n");
  write_file(dir.file("out/old.csv"), "old");
  fs::create_symlink(dir.file("out/old.csv"), dir.file("link.csv"));
  fs::permissions(dir.file("locked"), fs::perms::owner_read | fs::perms::owner_exec);
  const bool root = ::geteuid() == 0;  // root writes into any folder

  const std::vector<InputFile> inputs = {{dir.file("rec.txt"), 4, {}}};
  struct Case {
    std::string path;
    std::string reason;  // empty: the output can be written
  };
  const std::vector<Case> cases = {
      {dir.file("out/new.html"), ""},
      {dir.file("out/old.csv"), ""},
      {dir.file("link.csv"), ""},
      {"/dev/null", ""},
      {dir.file("no/such/r.html"), "No such file or directory"},
      {dir.file("rec.txt/r.html"), "Not a directory"},
      {dir.file("out"), "Is a directory"},
      {dir.file("out/"), "Is a directory"},
      {dir.file("rec.txt"), "it is one of the recordings"},
      {dir.file("out/../rec.txt"), "it is one of the recordings"},
      {dir.file("locked/r.html"), root ? "" : "Permission denied"},
  };
  for (const Case& c : cases) {
    std::string message;
    const std::vector<OutputFile> files = {{"report", dir.file("out/fine.html"), {}}, {"summary", c.path, {}}};
    EXPECT_EQ(check_outputs(files, inputs, message), c.reason.empty()) << c.path;
    EXPECT_EQ(message, c.reason.empty() ? "" : "Error! cannot write summary " + c.path + ": " + c.reason + "\n");
  }
  EXPECT_EQ(names_in(dir.file("out")), std::vector<std::string>{"old.csv"});
  EXPECT_EQ(read_file(dir.file("out/old.csv")), "old");
  fs::permissions(dir.file("locked"), fs::perms::owner_all);
}

// A folder's recordings are the files that match a pattern; the others are
// counted and named in a note, and a file named as an argument is taken
// whatever its name.
TEST(InputFiles, PatternsChooseAFoldersRecordings) {
  ScratchDir dir;
  fs::create_directories(dir.file("runs/sub"));
  for (const char* name : {"runs/a.txt", "runs/b.TXT", "runs/c.csv", "runs/README.md", "runs/manual.pdf",
                           "runs/day.xlsx", "runs/.hidden.pdf", "runs/summary.csv", "runs/sub/d.txt",
                           "runs/sub/e.dat", "notes.md"}) {
    write_file(dir.file(name), "x");
  }
  const std::string runs = dir.file("runs");
  FolderSelection how{false, {"*.txt"}, {dir.file("runs/summary.csv")}};
  const std::vector<std::string> args = {runs, dir.file("notes.md")};

  ExpandedInputs got = expand_inputs(args, how);
  std::vector<std::string> paths;
  for (const InputFile& f : got.files) paths.push_back(f.path);
  EXPECT_EQ(paths, (std::vector<std::string>{runs + "/a.txt", dir.file("notes.md")}));
  ASSERT_EQ(got.left_out.size(), 1u);
  EXPECT_EQ(got.left_out[0].names, (std::vector<std::string>{"README.md", "b.TXT", "c.csv", "day.xlsx", "manual.pdf"}));
  EXPECT_EQ(left_out_note(got.left_out[0], how.patterns),
            "Note: left out 5 files of " + runs + " that match no --pattern (*.txt): README.md, b.TXT, c.csv and 2 more");

  // Several patterns, recursive: names within the folder.
  how.recursive = true;
  how.patterns = {"*.txt", "*.TXT", "*.csv"};
  got = expand_inputs(args, how);
  paths.clear();
  for (const InputFile& f : got.files) paths.push_back(f.path);
  EXPECT_EQ(paths, (std::vector<std::string>{runs + "/a.txt", runs + "/b.TXT", runs + "/c.csv", runs + "/sub/d.txt",
                                             dir.file("notes.md")}));
  ASSERT_EQ(got.left_out.size(), 1u);
  EXPECT_EQ(left_out_note(got.left_out[0], how.patterns),
            "Note: left out 4 files of " + runs +
                " that match no --pattern (*.txt *.TXT *.csv): README.md, day.xlsx, manual.pdf and 1 more");
  LeftOut one{runs, {"sub/e.dat"}};
  EXPECT_EQ(left_out_note(one, how.patterns),
            "Note: left out 1 file of " + runs + " that matches no --pattern (*.txt *.TXT *.csv): sub/e.dat");

  // Nothing left out, no note.
  how.patterns = {"*"};
  EXPECT_TRUE(expand_inputs(args, how).left_out.empty());
}

}  // namespace
}  // namespace rig::report
