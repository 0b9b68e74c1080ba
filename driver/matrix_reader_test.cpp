#include "driver/matrix_reader.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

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
