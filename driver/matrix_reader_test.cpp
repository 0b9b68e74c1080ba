#include "driver/matrix_reader.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <omp.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include "driver/test_files.h"

namespace rig::driver {
namespace {

std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

// atof on its own NUL-terminated copy: the reference the converter must match.
double reference_atof(std::string_view s) { return std::strtod(std::string(s).c_str(), nullptr); }

TEST(ConvertField, MatchesStrtodOnTrickyFields) {
  const char* const cases[] = {
      "", " ", "\n", "\r\n", " \t\v\f\r\n", "0", "-0", "+0", "1", "-1", "+1", "1.", "-1.", ".5", "-.5", "+.5",
      ".", "-", "+", "--1", "+-1", "-+1", "1.5", "  1.5", "\t-3.25\r\n", "1.5\n", "3\r\n", "1e5", "1E+05",
      "1e-5", "1e", "1e+", "1e-", "1.5e3x", "1.5E", "1ex", "7abc", "abc", "e5", "E5", "1,5", "1 2", "1-2", "1+2",
      "1..2", "1.2.3", "00000.0000100", "007", "0x1p3", "0X1.8P1", "0x", "0x.", "-0x10", "0x1p", "0x1.fffffffffffffp1023",
      "0x1p-1074", "0x1p-1075", "0x1p1024", "0xg", "1x", "0b101", "inf", "-INF", "+Inf", "Infinity", "-infinity",
      "infinit", "infx", "in", "nan", "-nan", "+nan", "NaN", "NAN(123)", "nan(", "nan()", "nan(abc_1)",
      "nan(0x5)", "-nan(0x5)", "nan(a b)", "nan(,)", "nanx", "na", "1e999", "-1e999", "1e308", "1e309",
      "1e-400", "-1e-400", "4.9e-324", "2.4703282292062327e-324", "2.4703282292062328e-324",
      "2.2250738585072011e-308", "2.2250738585072014e-308", "1.7976931348623157e308",
      "1.7976931348623158e308", "1.7976931348623159e308", "0.1", "0.3", "9007199254740993",
      "9007199254740992.5", "123456789012345678901234567890", "1.00000000000000011102230246251565404236316680908203125",
      "1.000000000000000111022302462515654042363166809082031250000001", "1e0000000000000000000001",
      "0e99999999999999999999", "1e-99999999999999999999", "1e99999999999999999999",
      "0.000000000000000000000000000000000000000000001e45", "5e-324", "12\x01", "3;4", "5'",
      "6(7)", "8_9", "1e5e5", "-0.0e-0",
  };
  for (const char* c : cases) {
    const std::string_view s(c);
    EXPECT_EQ(bits(convert_field(s)), bits(reference_atof(s))) << "field \"" << s << "\"";
  }
}

TEST(ConvertField, MatchesStrtodOnRandomDecimals) {
  std::mt19937_64 rng(20240611);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const char* const tails[] = {"", "\n", "\r\n", " ", "x", ";", "e", ".", "-"};
  for (int n = 0; n < 200000; ++n) {
    std::string s;
    if (pick(0, 3) == 0) s += ' ';
    if (pick(0, 1) == 0) s += '-';
    const int int_digits = pick(1, 20);
    for (int k = 0; k < int_digits; ++k) s += static_cast<char>('0' + pick(0, 9));
    if (pick(0, 1) == 0) {
      s += '.';
      const int frac_digits = pick(1, 25);
      for (int k = 0; k < frac_digits; ++k) s += static_cast<char>('0' + pick(0, 9));
    }
    if (pick(0, 1) == 0) {
      s += pick(0, 1) == 0 ? 'e' : 'E';
      const int kind = pick(0, 3);
      if (kind == 1) s += '+';
      // Mostly ordinary exponents, sometimes ones near overflow and underflow.
      const int e = pick(0, 3) == 0 ? pick(280, 345) : pick(0, 30);
      if (kind >= 2) s += '-';
      s += std::to_string(e);
    }
    s += tails[pick(0, 8)];
    ASSERT_EQ(bits(convert_field(s)), bits(reference_atof(s))) << "field \"" << s << "\"";
  }
}

TEST(ConvertField, MatchesStrtodOnShortDecimalsAroundTheExactLimits) {
  // The shortcut for short decimals: mantissas up to and past 2^53, up to 19
  // digits, and fraction lengths up to and past 22, with leading zeros.
  std::mt19937_64 rng(53);
  auto pick = [&](std::uint64_t lo, std::uint64_t hi) { return std::uniform_int_distribution<std::uint64_t>(lo, hi)(rng); };
  const std::uint64_t limit = std::uint64_t{1} << 53;
  for (int n = 0; n < 300000; ++n) {
    std::uint64_t m = 0;
    switch (pick(0, 3)) {
      case 0: m = pick(0, 99999999); break;
      case 1: m = pick(limit - 50, limit + 50); break;
      case 2: m = pick(0, 9999999999999999999ULL); break;
      default: m = pick(0, 1) ? pick(0, 999) : pick(0, limit); break;
    }
    std::string digits = std::string(pick(0, 1) ? pick(0, 3) : 0, '0') + std::to_string(m);
    const auto fraction = static_cast<std::size_t>(pick(0, 25));
    if (digits.size() <= fraction) digits.insert(0, fraction - digits.size() + 1, '0');
    std::string field = digits.substr(0, digits.size() - fraction);
    if (fraction > 0 || pick(0, 3) == 0) field += "." + digits.substr(digits.size() - fraction);
    if (pick(0, 1) == 0) field.insert(0, "-");
    ASSERT_EQ(bits(convert_field(field)), bits(reference_atof(field))) << "field \"" << field << "\"";
  }
}

TEST(ConvertField, StopsAtTheEndOfTheField) {
  // Fields are views into the whole file: the conversion must not read on
  // into the next field or the next line.
  struct Case {
    std::string buffer;
    std::size_t length;
    double expected;
  };
  const Case cases[] = {
      {"1.5e3,9", 3, 1.5},   // fast path cut after "1.5"
      {"1234", 2, 12.0},     // digits continue past the field
      {" \n7,8", 2, 0.0},    // only white space: strtod would skip on to the 7
      {"0x1p3", 3, 1.0},     // "0x1" as its own field
      {"infinity", 3, std::numeric_limits<double>::infinity()},
  };
  for (const Case& c : cases) {
    const double got = convert_field(std::string_view(c.buffer).substr(0, c.length));
    EXPECT_EQ(bits(got), bits(c.expected)) << c.buffer;
  }
  // "nan(12" without its ")" is a plain NaN; the full "nan(123)" carries a payload.
  const std::string nan_buffer = "nan(123)";
  EXPECT_EQ(bits(convert_field(std::string_view(nan_buffer).substr(0, 6))), bits(reference_atof("nan(12")));
  EXPECT_NE(bits(convert_field(std::string_view(nan_buffer).substr(0, 6))), bits(reference_atof(nan_buffer)));
}

TEST(CountColumns, FollowsTheCountingRule) {
  struct Case {
    std::string_view line;
    std::int32_t cols;
  };
  const Case cases[] = {
      {"1,2,3\n", 3},   {"1,2,3", 3},      {"1,2,3,\n", 4},  {"1, 2, 3\n", 3},   {"1 2 3\n", 2},
      {"1 ,2\n", 2},    {"1  2,3\n", 3},   {",,1,,2\n", 2},  {"  1,2\n", 2},     {"\n", 1},
      {",,,", 0},       {" , ", 0},        {"", 0},          {"1,2,3\r\n", 3},   {"1,2,3,\r\n", 4},
      {"1\t2,3\n", 2},  {std::string_view("1,2\0,3\n", 7), 2}, {std::string_view("\0" "1,2\n", 5), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(count_columns(c.line), c.cols) << '"' << c.line << '"';
}

// The classic two-pass reader written with strtok and atof on copies of the
// lines (of any length), together with the refusals this reader adds: the
// model the fast reader is checked against.
struct ClassicResult {
  std::vector<std::vector<double>> rows;  // empty when refused
  bool refused = false;
};

ClassicResult classic_read(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t nl = text.find('\n', pos);
    const std::size_t stop = nl == std::string::npos ? text.size() : nl + 1;
    lines.push_back(text.substr(pos, stop - pos));
    pos = stop;
  }
  auto blank = [](const std::string& l) { return l.find_first_not_of(" \t\r\n") == std::string::npos; };
  while (!lines.empty() && blank(lines.back())) lines.pop_back();

  ClassicResult r;
  int cols = 0;
  for (const std::string& l : lines) {
    if (cols != 0) break;
    std::vector<char> buf(l.begin(), l.end());
    buf.push_back('\0');
    for (char* tok = std::strtok(buf.data(), ", "); tok != nullptr; tok = std::strtok(nullptr, ",")) ++cols;
  }
  if (lines.size() < 5 || cols == 0 || cols > 8) {
    r.refused = true;
    return r;
  }
  for (const std::string& l : lines) {
    if (blank(l)) {
      r.refused = true;
      return r;
    }
    std::vector<char> buf(l.begin(), l.end());
    buf.push_back('\0');
    std::vector<double> row;
    char* tok = std::strtok(buf.data(), ",");
    for (int j = 0; j < cols; ++j) {
      if (tok == nullptr) {
        r.refused = true;
        return r;
      }
      row.push_back(std::atof(tok));
      tok = std::strtok(nullptr, ",");
    }
    r.rows.push_back(std::move(row));
  }
  return r;
}

TEST(ParseInputMatrix, AgreesWithTheClassicReaderOnRandomFiles) {
  std::mt19937_64 rng(7);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const char* const fields[] = {"1", "-2.5", " 3.25", "\t4e2", "0.1", "1e-5", "-0", "nan", "-nan", "inf",
                                "-Infinity", "0x1.8p1", "7abc", "abc", " ", "", "1e999", " 1 2", "+.5",
                                "123456789.987654321"};
  int accepted = 0;
  for (int file = 0; file < 3000; ++file) {
    const int cols = pick(1, 9);
    const int rows = pick(3, 12);
    const bool crlf = pick(0, 1) == 0;
    std::string text;
    for (int i = 0; i < rows; ++i) {
      const int n = cols + pick(0, 2);
      for (int j = 0; j < n; ++j) {
        text += fields[pick(0, pick(0, 4) == 0 ? 19 : 13)];
        if (j + 1 < n) text += ',';
      }
      if (pick(0, 9) == 0) text += ',';  // trailing comma
      if (i + 1 < rows || pick(0, 1) == 0) text += crlf ? "\r\n" : "\n";
    }
    if (pick(0, 4) == 0) text += "\n \t\r\n\n";  // trailing blank lines

    const ClassicResult expected = classic_read(text);
    const ReadOutcome got = parse_input_matrix(text);
    ASSERT_EQ(got.ok, !expected.refused) << text << "\n" << got.message;
    if (!got.ok) {
      EXPECT_EQ(got.message.rfind("Error! ", 0), 0u);
      continue;
    }
    ++accepted;
    const auto n_rows = static_cast<std::int32_t>(expected.rows.size());
    const auto n_cols = static_cast<std::int32_t>(expected.rows[0].size());
    ASSERT_EQ(got.matrix.extent(0), n_rows);
    ASSERT_EQ(got.matrix.extent(1), n_cols);
    for (std::int32_t i = 0; i < n_rows; ++i) {
      for (std::int32_t j = 0; j < n_cols; ++j) {
        ASSERT_EQ(bits(got.matrix(i, j)), bits(expected.rows[i][j])) << text << "\nat " << i << "," << j;
      }
    }
  }
  // The generator must exercise the accepting path, not only refusals.
  EXPECT_GT(accepted, 300);
}

TEST(ParseInputMatrix, RefusesWithTheLineAndTheColumnCount) {
  const std::string five = "1,2,3\n4,5,6\n7,8,9\n1,2,3\n4,5,6\n";
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"", "Error! the input holds 0 data lines; at least 5 are needed\n"},
      {"\n\n \r\n", "Error! the input holds 0 data lines; at least 5 are needed\n"},
      {"1,2\n3,4\n5,6\n7,8\n", "Error! the input holds 4 data lines; at least 5 are needed\n"},
      {"1,2,3,4,5,6,7,8,9\n" + five, "Error! line 1 has 9 columns; at most 8 are supported\n"},
      {"1,2,3\n4,5,6\n7,8\n1,2,3\n4,5,6\n",
       "Error! line 3 has too few fields: 2 of 3 columns (the column count comes from line 1)\n"},
      {"1,2,3\n4,,,5\n7,8,9\n1,2,3\n4,5,6\n",
       "Error! line 2 has too few fields: 2 of 3 columns (the column count comes from line 1)\n"},
      {"1,2,3\n4,5,6\n\n1,2,3\n4,5,6\n7,8,9\n",
       "Error! line 3 is blank; only blank lines at the end of the file are ignored\n"},
      {"1\n2\n \t\r\n3\n4\n5\n", "Error! line 3 is blank; only blank lines at the end of the file are ignored\n"},
      {"\n" + five, "Error! line 1 is blank; only blank lines at the end of the file are ignored\n"},
      // The first token stops at the space, so the first line counts 2
      // columns; split at commas it holds only one field.
      {"1 2 3\n" + five,
       "Error! line 1 has too few fields: 1 of 2 columns (the column count comes from line 1)\n"},
      {std::string("\0\n\0\n\0\n\0\n\0\n", 10), "Error! no line of the input holds a field\n"},
  };
  for (const Case& c : cases) {
    const ReadOutcome r = parse_input_matrix(c.text);
    EXPECT_FALSE(r.ok) << c.text;
    EXPECT_EQ(r.message, c.message) << c.text;
  }
}

TEST(ParseInputMatrix, TrailingBlankLinesAndLongLines) {
  // A 100,000-character line is one row; fields past the column count are
  // ignored however many there are.
  std::string long_line = "4,5,6";
  while (long_line.size() < 100000) long_line += ",9";
  const std::string text = "1,2,3\n" + long_line + "\n7,8,9\n1,2,3\n4,5,6\n \n\t\r\n\n";
  const ReadOutcome r = parse_input_matrix(text);
  ASSERT_TRUE(r.ok) << r.message;
  ASSERT_EQ(r.matrix.extent(0), 5);
  ASSERT_EQ(r.matrix.extent(1), 3);
  const double expected[5][3] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {1, 2, 3}, {4, 5, 6}};
  for (int i = 0; i < 5; ++i) {
    for (int j = 0; j < 3; ++j) EXPECT_EQ(r.matrix(i, j), expected[i][j]) << i << "," << j;
  }
}

// A text of several megabytes, so that it is split into pieces for the
// thread team: every row accepted by the classic reader, CRLF and LF mixed,
// odd spellings throughout.
std::string large_text(std::mt19937_64& rng) {
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const char* const fields[] = {"1", "-2.5", " 3.25", "\t4e2", "0.1", "1e-5", "-0", "nan", "-nan", "inf",
                                "-Infinity", "0x1.8p1", "7abc", "abc", "1e999", "+.5", "123456789.987654321",
                                "54.998244", "-628.000000"};
  std::string text;
  for (int i = 0; i < 60000; ++i) {
    for (int j = 0; j < 8; ++j) {
      text += fields[pick(0, 18)];
      text += j < 7 ? "," : (pick(0, 1) ? "\r\n" : "\n");
    }
  }
  return text;
}

void expect_same_matrix(const ReadOutcome& a, const ReadOutcome& b) {
  ASSERT_TRUE(a.ok && b.ok) << a.message << b.message;
  ASSERT_EQ(a.matrix.extent(0), b.matrix.extent(0));
  ASSERT_EQ(a.matrix.extent(1), b.matrix.extent(1));
  const std::int32_t n = a.matrix.numel();
  for (std::int32_t k = 0; k < n; ++k) ASSERT_EQ(bits(a.matrix[k]), bits(b.matrix[k])) << "element " << k;
}

TEST(ParseInputMatrix, LargeInputGivesTheSameValuesAndRefusalsWithAnyTeam) {
  std::mt19937_64 rng(31);
  const std::string text = large_text(rng);
  ASSERT_GT(text.size(), std::size_t{8} << 18);  // room for eight pieces
  const ClassicResult expected = classic_read(text);
  ASSERT_FALSE(expected.refused);

  const int saved = omp_get_max_threads();
  std::vector<ReadOutcome> outcomes;
  for (int threads : {1, 3, 8}) {
    omp_set_num_threads(threads);
    outcomes.push_back(parse_input_matrix(text));
  }
  omp_set_num_threads(saved);
  const ReadOutcome& one = outcomes[0];
  ASSERT_TRUE(one.ok) << one.message;
  ASSERT_EQ(one.matrix.extent(0), static_cast<std::int32_t>(expected.rows.size()));
  for (std::size_t i = 0; i < expected.rows.size(); i += 997) {
    for (std::int32_t j = 0; j < 8; ++j) {
      ASSERT_EQ(bits(one.matrix(static_cast<std::ptrdiff_t>(i), j)), bits(expected.rows[i][static_cast<std::size_t>(j)]));
    }
  }
  for (std::size_t k = 1; k < outcomes.size(); ++k) expect_same_matrix(one, outcomes[k]);

  // Two faulty lines far apart (in different pieces for any team): the
  // refusal names the earlier one, as a reader going line by line would.
  const auto line_start = [&](std::size_t line) {
    std::size_t pos = 0;
    for (std::size_t i = 1; i < line; ++i) pos = text.find('\n', pos) + 1;
    return pos;
  };
  std::string faulty = text;
  faulty.insert(line_start(50001), "\n");    // blank line 50001
  faulty.insert(line_start(7001), "1,2\n");  // short line 7001
  for (int threads : {1, 3, 8}) {
    omp_set_num_threads(threads);
    const ReadOutcome r = parse_input_matrix(faulty);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message,
              "Error! line 7001 has too few fields: 2 of 8 columns (the column count comes from line 1)\n")
        << threads << " threads";
  }
  omp_set_num_threads(saved);
}

TEST(ParseInputMatrix, CountsLinesAmongBytesNextToTheLineEnd) {
  // Bytes one bit away from '\n' (0x0B, 0x08, 0x8A) and bytes with the top
  // bit set must not count as line ends, over more than 255 words at a time.
  std::string text;
  for (int i = 0; i < 5000; ++i) {
    text += std::to_string(i % 97);
    text += i % 3 == 0 ? ",2\x8a\xff," : ",2\x0b\x08,";
    text += std::string(static_cast<std::size_t>(i % 11), '\x8a');
    text += "3\n";
  }
  const ClassicResult expected = classic_read(text);
  ASSERT_FALSE(expected.refused);
  const ReadOutcome got = parse_input_matrix(text);
  ASSERT_TRUE(got.ok) << got.message;
  ASSERT_EQ(got.matrix.extent(0), static_cast<std::int32_t>(expected.rows.size()));
  ASSERT_EQ(got.matrix.extent(0), 5000);
  for (std::int32_t i = 0; i < 5000; i += 7) EXPECT_EQ(got.matrix(i, 0), static_cast<double>(i % 97)) << i;
}

TEST(ReadInputMatrix, FilesAndPipesGiveTheParsedText) {
  std::mt19937_64 rng(32);
  const std::string text = large_text(rng);
  const ReadOutcome expected = parse_input_matrix(text);
  testing::TempDir dir;
  const std::string path = dir.file("large.txt");
  testing::write_file(path, text);
  expect_same_matrix(expected, read_input_matrix(path));

  // A pipe has no size to read by pieces: it is read in order to its end,
  // through the descriptor the reader opened first. (A reader that closed
  // the pipe and opened it again would cut the writer off; with SIGPIPE
  // blocked in the writing thread, that shows as a short write here rather
  // than as the death of the test process.)
  const std::string fifo = dir.file("pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::size_t written = 0;
  std::thread writer([&] {
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    while (written < text.size()) {
      const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
      if (n <= 0) break;
      written += static_cast<std::size_t>(n);
    }
    ::close(fd);
  });
  const ReadOutcome from_pipe = read_input_matrix(fifo);
  writer.join();
  EXPECT_EQ(written, text.size());
  expect_same_matrix(expected, from_pipe);
}

// The outcome of the in-memory parser and of the file reader agree: the same
// refusal, or the same matrix bit for bit.
void expect_same_outcome(const ReadOutcome& want, const ReadOutcome& got, const std::string& what) {
  ASSERT_EQ(got.ok, want.ok) << what << ": " << got.message << " vs " << want.message;
  if (!want.ok) {
    EXPECT_EQ(got.message, want.message) << what;
    return;
  }
  ASSERT_EQ(got.matrix.extent(0), want.matrix.extent(0)) << what;
  ASSERT_EQ(got.matrix.extent(1), want.matrix.extent(1)) << what;
  for (std::int32_t k = 0; k < want.matrix.numel(); ++k) {
    ASSERT_EQ(bits(got.matrix[k]), bits(want.matrix[k])) << what << ", element " << k;
  }
}

TEST(ReadInputMatrix, TwoPassesInPiecesGiveTheParsedText) {
  // Files read in line-aligned pieces through small windows (down to one
  // byte, so that every line straddles windows and many lines are longer
  // than a window) must give what the in-memory parser gives the same
  // bytes: values, row counts and the first faulty line's refusal.
  std::mt19937_64 rng(33);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  std::string long_line = "4,5,6";
  while (long_line.size() < 5000) long_line += ",9";
  const std::string five = "1,2,3\n4,5,6\n7,8,9\n1,2,3\n4,5,6\n";
  std::vector<std::string> texts = {
      "",
      "\n \t\r\n",
      five,
      five.substr(0, five.size() - 1),  // no line end after the last line
      five + "\n \t\r\n\n   ",          // trailing blank lines, the last without a line end
      "1,2,3\n" + long_line + "\n7,8,9\n1,2,3\n4,5,6",
      "1,2,3\n4,5,6\n\n1,2,3\n4,5,6\n7,8,9\n",  // a blank line inside
      "\n" + five,
      "1,2,3\n4,5,6\n7,8\n1,2,3\n4,5,6\n",
      "1,2,3,4,5,6,7,8,9\n" + five,
      "1\r\n2\r\n3\r\n4\r\n5\r\n\r\n",
      std::string("\0\n\0\n\0\n\0\n\0\n", 10),
      std::string("1,2\0,3\n4,5\n6,7\n8,9\n1,2\n", 24),
  };
  for (int file = 0; file < 40; ++file) {  // random files of a few hundred lines
    std::string text;
    const int rows = pick(3, 400);
    for (int i = 0; i < rows; ++i) {
      const int n = 3 + pick(0, 1);
      for (int j = 0; j < n; ++j) {
        text += std::to_string(pick(-500, 500)) + "." + std::to_string(pick(0, 99));
        if (j + 1 < n) text += ',';
      }
      text += pick(0, 1) ? "\r\n" : "\n";
      if (pick(0, 150) == 0) text += pick(0, 1) ? "\n" : "1,2\n";  // a fault
    }
    if (pick(0, 2) == 0) text += std::string(static_cast<std::size_t>(pick(1, 300)), ' ') + "\n\n";
    texts.push_back(text);
  }
  testing::TempDir dir;
  const std::string path = dir.file("in.txt");
  const int saved = omp_get_max_threads();
  for (std::size_t t = 0; t < texts.size(); ++t) {
    testing::write_file(path, texts[t]);
    const ReadOutcome want = parse_input_matrix(texts[t]);
    for (const std::size_t window : {std::size_t{1}, std::size_t{7}, std::size_t{64}, std::size_t{4096}}) {
      for (const int pieces : {1, 2, 3, 8}) {
        omp_set_num_threads(pieces == 3 ? 2 : pieces);
        const std::string what = "text " + std::to_string(t) + ", window " + std::to_string(window) + ", " +
                                 std::to_string(pieces) + " pieces";
        expect_same_outcome(want, detail::read_input_matrix(path, {0, window, pieces}), what);
      }
    }
  }
  omp_set_num_threads(saved);

  // A large file with the default window and one piece per thread.
  const std::string text = large_text(rng);
  testing::write_file(path, text);
  for (const int threads : {1, 3, 8}) {
    omp_set_num_threads(threads);
    expect_same_outcome(parse_input_matrix(text), detail::read_input_matrix(path, {0, std::size_t{1} << 20, 0}),
                        std::to_string(threads) + " threads");
  }
  omp_set_num_threads(saved);
}

// A regular file that changes while it is read (a recorder still appending,
// a copy in progress, a rewrite in place) is read again as it is then, or
// refused when it keeps changing; never a mix of old and new lines. Both
// ways of reading a regular file: whole, and in pieces in two passes.
TEST(ReadInputMatrix, FileThatChangesWhileReadIsReadAgainOrRefused) {
  const std::string text = "1,2,3\n4,5,6\n7,8,9\n1,2,3\n4,5,6\n";
  const std::string more = "7,8,9\n10,11,12\n";
  const std::string rewritten = "9,8,7\n6,5,4\n3,2,1\n9,8,7\n6,5,4\n";  // the same size
  testing::TempDir dir;
  const std::string path = dir.file("growing.txt");
  const auto append = [&](const std::string& bytes) { testing::append_file(path, bytes); };
  // Rewritten in place, same size.
  const auto rewrite_in_place = [&] { ASSERT_TRUE(testing::rewrite_in_place(path, rewritten)); };
  const std::string refusal = "Error! the input file changed while it was read; try again once it is complete\n";
  struct Case {
    std::string name;
    std::function<void(int)> change;  // what happens to the file after each read
    std::string expected_text;        // the text the outcome must match; empty: refused
    int reads;
  };
  const std::vector<Case> cases = {
      {"unchanged", [](int) {}, text, 1},
      {"appended to during the first read", [&](int attempt) { if (attempt == 0) append(more); }, text + more, 2},
      {"appended to during every read", [&](int) { append(more); }, "", 3},
      {"rewritten in place during the first read", [&](int attempt) { if (attempt == 0) rewrite_in_place(); },
       rewritten, 2},
  };
  for (const Case& c : cases) {
    for (const detail::PieceReading how : {detail::PieceReading{}, detail::PieceReading{0, 7, 3}}) {
      const std::string what = c.name + (how.min_file_bytes == 0 ? ", in pieces" : ", whole");
      testing::write_file(path, text);
      int reads = 0;
      const ReadOutcome got = detail::read_input_matrix(path, how, [&](int attempt) {
        EXPECT_EQ(attempt, reads) << what;
        ++reads;
        c.change(attempt);
      });
      EXPECT_EQ(reads, c.reads) << what;
      if (c.expected_text.empty()) {
        EXPECT_FALSE(got.ok) << what;
        EXPECT_EQ(got.message, refusal) << what;
      } else {
        expect_same_outcome(parse_input_matrix(c.expected_text), got, what);
      }
    }
  }
}

TEST(ReadInputMatrix, UnreadablePathsGiveTheOpeningMessage) {
  testing::TempDir dir;
  for (const std::string& path : {dir.file("missing.txt"), dir.path().string()}) {
    const ReadOutcome r = read_input_matrix(path);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "Error! opening file") << path;
  }
}

}  // namespace
}  // namespace rig::driver
