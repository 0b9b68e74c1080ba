/*
 * Checks the matrix writer from single values up to whole files. Tables and a randomized
 * comparison with snprintf pin down how one value is printed, and small matrices pin down the
 * separators and line ends. The file-writing tests then use format_result as the expected text, so
 * they rely on the earlier checks for the digits and themselves cover chunking, truncation and
 * error reporting. Echo output goes to a temporary stream that is read back through echo_of.
 */
#include "driver/matrix_writer.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "driver/runtime.h"
#include "driver/test_files.h"

namespace rig::driver {
namespace {

double from_bits(std::uint64_t b) { return std::bit_cast<double>(b); }

// The list is read row by row with no bounds check, so it must hold at least rows * cols values.
// Indices start at 0.
array::DoubleArray matrix(std::int32_t rows, std::int32_t cols, std::initializer_list<double> row_major) {
  array::DoubleArray m(2);
  m.resize({rows, cols});
  auto it = row_major.begin();
  for (std::int32_t i = 0; i < rows; ++i) {
    for (std::int32_t j = 0; j < cols; ++j) m(i, j) = *it++;
  }
  return m;
}

TEST(FormatValue, FileAndEchoForms) {
  struct Case {
    double value;
    const char* file;
    const char* echo;
  };
  // The file form pads only text shorter than six characters: "inf" gets three spaces and "-inf"
  // two, while "-nan(ind)" already has nine and stays as it is.
  const Case cases[] = {
      {0.123456, "0.1235", "0.123456"},
      {1234.5, "1234.5000", "1234.500000"},
      {-0.5, "-0.5000", "-0.500000"},
      {0.5, "0.5000", "0.500000"},
      {-0.0, "-0.0000", "-0.000000"},
      {0.0, "0.0000", "0.000000"},
      {-1e-9, "-0.0000", "-0.000000"},
      {runtime::pos_inf, "   inf", "inf"},
      {runtime::neg_inf, "  -inf", "-inf"},
      {runtime::nan_value, "-nan(ind)", "-nan(ind)"},
      {from_bits(0x7FF8000000000000ULL), "   nan", "nan"},
      {from_bits(0xFFF8000000000001ULL), "  -nan", "-nan"},  // sign set, but not the exact missing-value bits
      {from_bits(0x7FF8000000000005ULL), "   nan", "nan"},
      {from_bits(0x7FF0000000000001ULL), "nan(snan)", "nan(snan)"},
      {from_bits(0xFFF4000000000000ULL), "-nan(snan)", "-nan(snan)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_value(c.value, ValueFormat::file), c.file) << c.echo;
    EXPECT_EQ(format_value(c.value, ValueFormat::echo), c.echo) << c.echo;
  }
  // Invalid arithmetic gives the missing-value NaN on this processor.
  volatile double zero = 0.0;
  // The volatile operand keeps the division at run time; a constant folded by the compiler could
  // carry a different NaN sign.
  EXPECT_EQ(format_value(zero / zero, ValueFormat::file), "-nan(ind)");
  // The widest finite values print in full.
  const double big = std::numeric_limits<double>::max();
  // One sign, 309 integer digits, then the point with six decimals: 317 characters.
  EXPECT_EQ(format_value(-big, ValueFormat::echo).size(), 1u + 309u + 7u);
}

TEST(FormatValue, FiniteValuesReadAsPrintfWritesThem) {
  // printf's "%6.4f" and "%f" are the definition; the writer must give the
  // same bytes for every finite double: magnitudes from tiny to the largest,
  // values a hair either side of a rounding tie, signed zeros, random bits.
  std::mt19937_64 rng(29);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::uniform_int_distribution<int> exponent(-60, 80);
  // Adding 0.5 to a tick puts the value halfway between two printable decimals: tick 12345 gives
  // 1.23455 for four decimals and 0.0123455 for six. Most such quotients are not exact in binary,
  // so they fall just beside the tie.
  std::uniform_int_distribution<long> ticks(-20000000, 20000000);
  std::vector<double> values = {0.0, -0.0, 5e-5, -5e-5, 1.5e-4, 2.5e-4, 5e-7, -5e-7, 9.99995, 99999.99995,
                                std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
                                std::numeric_limits<double>::denorm_min(), 1e15 + 0.5, 0.1 + 0.2};
  for (int i = 0; i < 400000; ++i) {
    switch (i % 4) {
      case 0: values.push_back(std::ldexp(unit(rng), exponent(rng))); break;
      case 1: {
        const double v = from_bits(rng());
        // Infinities and NaNs are dropped because the writer has its own fixed spelling for them,
        // which printf need not share.
        if (std::isfinite(v)) values.push_back(v);
        break;
      }
      case 2: values.push_back((static_cast<double>(ticks(rng)) + 0.5) / 1e4); break;  // near ties of "%.4f"
      default: values.push_back((static_cast<double>(ticks(rng)) + 0.5) / 1e6); break;  // near ties of "%f"
    }
  }
  // snprintf returns the full length even when it truncates, and that length is used to read the
  // buffer, so the buffer must hold the longest value, 317 characters.
  std::array<char, 400> buf{};
  for (const double v : values) {
    int n = std::snprintf(buf.data(), buf.size(), "%6.4f", v);
    // ASSERT stops at the first mismatch instead of reporting possibly hundreds of thousands.
    ASSERT_EQ(format_value(v, ValueFormat::file), std::string(buf.data(), static_cast<std::size_t>(n))) << v;
    n = std::snprintf(buf.data(), buf.size(), "%f", v);
    ASSERT_EQ(format_value(v, ValueFormat::echo), std::string(buf.data(), static_cast<std::size_t>(n))) << v;
  }
}

TEST(FormatResult, RowsOfValuesSeparatedByCommas) {
  const array::DoubleArray m = matrix(2, 3, {1, 2, 3, 4.5, -5, 60});
  EXPECT_EQ(format_result(m, ValueFormat::file), "1.0000,2.0000,3.0000\n4.5000,-5.0000,60.0000\n");
  EXPECT_EQ(format_result(m, ValueFormat::echo), "1.000000,2.000000,3.000000\n4.500000,-5.000000,60.000000\n");
  const array::DoubleArray one = matrix(1, 1, {7});
  EXPECT_EQ(format_result(one, ValueFormat::file), "7.0000\n");
  array::DoubleArray no_rows(2);
  // With zero rows the column count does not matter: no row is appended, not even a line end.
  no_rows.resize({0, 11});
  EXPECT_EQ(format_result(no_rows, ValueFormat::file), "");
}

// The bytes a stream received, read back from a temporary file.
std::string echo_of(std::FILE* f) {
  // A stream open for both directions needs a flush or a reposition between writing and reading.
  // The caller still owns the stream and closes it.
  std::fflush(f);
  std::string s;
  std::rewind(f);
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
  return s;
}

TEST(WriteResult, LargeResultMatchesTheFormattedText) {
  // Big enough to be written in several chunks.
  std::mt19937_64 rng(3);
  std::uniform_real_distribution<double> value(-1e4, 1e4);
  array::DoubleArray m(2);
  // Each value takes at least seven bytes with its separator, so the file text exceeds 1.5 million
  // bytes, against chunks of about 65536.
  m.resize({20000, 11});
  for (double& x : m.all()) x = value(rng);
  m(17, 3) = runtime::nan_value;
  // The last value of the last row, so it leaves with the final chunk.
  m(19999, 10) = runtime::neg_inf;

  testing::TempDir dir;
  std::FILE* echo = std::tmpfile();
  ASSERT_NE(echo, nullptr);
  std::string message;
  ASSERT_TRUE(write_result(m, dir.file("out.txt"), echo, message)) << message;
  EXPECT_EQ(testing::read_file(dir.file("out.txt")), format_result(m, ValueFormat::file));
  EXPECT_EQ(echo_of(echo), format_result(m, ValueFormat::echo));
  std::fclose(echo);
}

TEST(WriteResult, EmptyResultGivesAnEmptyFileAndNoEcho) {
  testing::TempDir dir;
  const std::string path = dir.file("out.txt");
  // The earlier content shows that opening truncates the file even when no row follows.
  testing::write_file(path, "old content\n");
  array::DoubleArray m(2);
  m.resize({0, 11});
  std::FILE* echo = std::tmpfile();
  ASSERT_NE(echo, nullptr);
  std::string message;
  ASSERT_TRUE(write_result(m, path, echo, message)) << message;
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(testing::read_file(path), "");
  EXPECT_EQ(echo_of(echo), "");
  std::fclose(echo);
}

TEST(WriteResult, FailuresAreReported) {
  const array::DoubleArray m = matrix(2, 2, {1, 2, 3, 4});
  testing::TempDir dir;
  std::string message;

  // Opening for writing does not create folders, so the open itself fails.
  const std::string in_missing_folder = dir.file("no/such/folder/out.txt");
  EXPECT_FALSE(write_result(m, in_missing_folder, nullptr, message));
  EXPECT_EQ(message, "Error! Opening file out file");
  EXPECT_FALSE(std::filesystem::exists(in_missing_folder));

  // On Linux every write to this device fails as if the disk were full. The skip comes after the
  // open-failure checks, so those run everywhere.
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  message.clear();
  std::FILE* echo = std::tmpfile();
  ASSERT_NE(echo, nullptr);
  // The two rows are only 28 bytes, far below a chunk, so the failure arises in the flush after
  // the row loop.
  EXPECT_FALSE(write_result(m, "/dev/full", echo, message));
  EXPECT_EQ(message.rfind("Error! ", 0), 0u) << message;
  EXPECT_EQ(message.back(), '\n');
  // The first line end is also the last character, so the message is exactly one line. The
  // system's error text in between varies and is not compared.
  EXPECT_EQ(message.find('\n'), message.size() - 1);
  std::fclose(echo);
}

}  // namespace
}  // namespace rig::driver
