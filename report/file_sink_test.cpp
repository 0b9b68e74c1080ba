#include "report/file_sink.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <string_view>

#include "report/test_support.h"

namespace rig::report {
namespace {

using namespace rig::report::testing;

// A text of many flush steps, handed over in pieces of uneven sizes while
// write-back and flushes run beside: the file holds exactly the text.
TEST(FileSink, WritesTheTextWholeWhileFlushing) {
  ScratchDir dir;
  const std::string path = dir.file("big.txt");
  std::string text;
  for (std::size_t i = 0; text.size() < (std::size_t{20} << 20); ++i) text += std::to_string(i * 7919) + ",";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  {
    FileSink sink(fd);
    std::string_view rest = text;
    for (std::size_t piece = 1; !rest.empty(); piece = piece * 3 % 700'001 + 1) {
      const std::size_t n = std::min(piece, rest.size());
      ASSERT_TRUE(sink.write(rest.substr(0, n)));
      rest.remove_prefix(n);
    }
    EXPECT_TRUE(sink.flush());
    EXPECT_EQ(sink.error(), 0);
  }
  ASSERT_EQ(::close(fd), 0);
  EXPECT_TRUE(read_file(path) == text);
}

// A full disk refuses the piece and says why.
TEST(FileSink, AFullDiskRefusesAPiece) {
  const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (fd < 0) GTEST_SKIP() << "no /dev/full";
  FileSink sink(fd);
  EXPECT_FALSE(sink.write("some text"));
  EXPECT_EQ(sink.error(), ENOSPC);
  ::close(fd);
}

}  // namespace
}  // namespace rig::report
