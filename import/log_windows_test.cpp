// A large text log read from its file through windows, in pieces on the
// thread team, gives what the same text read whole gives: values, line
// numbers, notes and refusals; and a file that changes while it is read is
// read again whole, or refused, never mixed.
#include <gtest/gtest.h>

#include <omp.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "driver/test_files.h"
#include "import/log_bytes.h"
#include "import/test_logs.h"

namespace rig::import {
namespace {

using rig::driver::testing::append_file;
using rig::driver::testing::rewrite_in_place;
using rig::driver::testing::TempDir;
using rig::driver::testing::write_file;
using testing::ReadLog;

// The log at `path`, opened as LogBytes::open opens it with `how`.
ReadLog read_path(const std::string& path, WindowReading how, bool* windowed = nullptr) {
  LogBytes bytes;
  ReadLog r;
  if (!LogBytes::open(path, bytes, r.error, std::move(how))) return r;
  if (windowed != nullptr) *windowed = bytes.windowed();
  return testing::read_log("log.csv", std::move(bytes));
}

bool same_value(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b) || (std::isnan(a) && std::isnan(b));
}

void expect_same(const ReadLog& want, const ReadLog& got, const std::string& what) {
  ASSERT_EQ(static_cast<bool>(want.log), static_cast<bool>(got.log)) << what << ": " << want.error << " | " << got.error;
  EXPECT_EQ(want.error, got.error) << what;
  if (!want.log) return;
  EXPECT_EQ(want.log->columns(), got.log->columns()) << what;
  EXPECT_EQ(want.log->named(), got.log->named()) << what;
  EXPECT_EQ(want.notes, got.notes) << what;
  ASSERT_EQ(want.data.lines, got.data.lines) << what;
  ASSERT_EQ(want.data.values.size(), got.data.values.size()) << what;
  for (std::size_t k = 0; k < want.data.values.size(); ++k) {
    ASSERT_EQ(want.data.values[k].size(), got.data.values[k].size()) << what;
    for (std::size_t i = 0; i < want.data.values[k].size(); ++i) {
      ASSERT_TRUE(same_value(want.data.values[k][i], got.data.values[k][i]))
          << what << ": column " << k << ", row " << i << ": " << want.data.values[k][i] << " read as "
          << got.data.values[k][i];
    }
  }
}

// A random log in one of the dialects, with the odd lines loggers and
// editors leave: a byte-order mark, comments and blank lines anywhere (the
// head too), lines cut short or run together, quoted and blank-padded
// fields, missing samples, lines far longer than a window, CR LF, CR-only
// or mixed line ends, and no line end after the last line. Some carry a
// malformed line or a decimal point among decimal commas.
std::string random_log(std::mt19937_64& rng) {
  const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const char delimiters[] = {',', ';', '\t', ' '};
  const char delimiter = delimiters[pick(0, 3)];
  const char mark = delimiter == ',' || pick(0, 1) == 0 ? '.' : ',';
  const int ends = pick(0, 3);  // LF, CR LF, CR only, LF and CR LF mixed
  const auto line_end = [&] {
    if (ends == 0) return std::string("\n");
    if (ends == 2) return std::string("\r");
    return ends == 1 || pick(0, 1) == 0 ? std::string("\r\n") : std::string("\n");
  };
  const auto odd_lines = [&](std::string& text) {
    if (pick(0, 30) == 0) text += "# logger note" + line_end();
    if (pick(0, 40) == 0) text += line_end();
    if (pick(0, 150) == 0) text += "# " + std::string(static_cast<std::size_t>(pick(100, 9000)), 'x') + line_end();
  };
  const auto join = [&](const std::vector<std::string>& fields) {
    std::string line;
    for (std::size_t c = 0; c < fields.size(); ++c) line += (c == 0 ? "" : std::string(1, delimiter)) + fields[c];
    return line;
  };
  std::string text = pick(0, 4) == 0 ? "\xEF\xBB\xBF" : "";
  odd_lines(text);
  const std::size_t width = static_cast<std::size_t>(pick(2, 5));
  if (pick(0, 2) != 0) {
    std::vector<std::string> names;
    for (std::size_t c = 0; c < width; ++c) names.push_back("ch" + std::to_string(c) + (pick(0, 1) ? " [kN]" : ""));
    text += join(names) + line_end();
    odd_lines(text);
    if (pick(0, 3) == 0) text += join(std::vector<std::string>(width, "mm")) + line_end();
  }
  const int rows = pick(5, 400);
  const int malformed = pick(0, 3) == 0 ? pick(0, rows - 1) : -1;
  const int other_mark = mark == ',' && pick(0, 5) == 0 ? pick(1, rows - 1) : -1;
  for (int i = 0; i < rows; ++i) {
    if (i > 0) odd_lines(text);
    std::vector<std::string> fields;
    std::size_t count = width;
    if (i > 0 && pick(0, 40) == 0) count = static_cast<std::size_t>(pick(1, 7));
    for (std::size_t c = 0; c < count; ++c) {
      std::string f = (pick(0, 4) == 0 ? "-" : "") + std::to_string(pick(0, 9999));
      if (pick(0, 3) != 0) f += (i == other_mark ? '.' : mark) + std::to_string(pick(0, 999));
      switch (i == 0 ? -1 : pick(0, 40)) {
        case 0: f = delimiter == ' ' ? "NaN" : ""; break;
        case 1: f += "e-3"; break;
        case 2: f = "\"" + f + "\""; break;
        case 3: f = delimiter == ' ' ? f : "  " + f + " "; break;
        case 4: f = delimiter == ' ' ? f : std::string(static_cast<std::size_t>(pick(100, 6000)), ' ') + f; break;
        default: break;
      }
      fields.push_back(f);
    }
    if (i == malformed) fields[0] = pick(0, 1) == 0 ? "oops" : "\"1";
    text += join(fields);
    if (i + 1 < rows || pick(0, 2) != 0) text += line_end();
  }
  return text;
}

TEST(WindowedTextLog, ReadsWhatTheWholeTextGives) {
  std::mt19937_64 rng(8128);
  TempDir dir;
  const std::string path = dir.file("log.csv");
  const int saved = omp_get_max_threads();
  int refused = 0;
  for (int file = 0; file < 60; ++file) {
    const std::string text = random_log(rng);
    write_file(path, text);
    const ReadLog want = testing::read_log("log.csv", text);
    refused += want.log ? 0 : 1;
    for (const std::size_t window : {std::size_t{1}, std::size_t{7}, std::size_t{64}, std::size_t{4096}}) {
      for (const std::size_t piece : {std::size_t{1}, std::size_t{97}, std::size_t{1} << 20}) {
        for (const int threads : {1, 3, 8}) {
          omp_set_num_threads(threads);
          WindowReading how;
          how.min_file_bytes = 1;
          how.window_bytes = window;
          how.piece_bytes = piece;
          bool windowed = false;
          const ReadLog got = read_path(path, how, &windowed);
          const std::string what = "log " + std::to_string(file) + ", window " + std::to_string(window) +
                                   ", pieces of " + std::to_string(piece) + ", " + std::to_string(threads) +
                                   " threads";
          EXPECT_TRUE(windowed) << what;
          expect_same(want, got, what);
        }
      }
    }
  }
  omp_set_num_threads(saved);
  // Both ways out were taken.
  EXPECT_GT(refused, 5);
  EXPECT_LT(refused, 55);
}

TEST(WindowedTextLog, FromTheSizeThresholdUp) {
  // A header, then rows and a comment that fills the file up to just under,
  // at or just over the threshold; a damaged line among the rows.
  const WindowReading how;
  std::string body = "time;force [kN];displacement [mm]\r\n";
  for (int i = 0; body.size() < how.min_file_bytes - 100; ++i) {
    body += std::to_string(i) + ";" + std::to_string(i % 977) + "," + std::to_string(i % 13) + ";-0," +
            std::to_string(i % 101) + (i == 70000 ? ";9" : "") + "\r\n";
  }
  TempDir dir;
  const std::string path = dir.file("log.csv");
  const int saved = omp_get_max_threads();
  for (const std::size_t size : {how.min_file_bytes - 1, how.min_file_bytes, how.min_file_bytes + 1}) {
    const std::string text = body + "# " + std::string(size - body.size() - 4, '=') + "\r\n";
    write_file(path, text);
    const ReadLog want = testing::read_log("log.csv", text);
    ASSERT_TRUE(want.log) << want.error;
    ASSERT_EQ(want.notes.size(), 1u);
    for (const int threads : {1, 8}) {
      omp_set_num_threads(threads);
      bool windowed = false;
      const ReadLog got = read_path(path, how, &windowed);
      EXPECT_EQ(windowed, size >= how.min_file_bytes) << size;
      expect_same(want, got, std::to_string(size) + " bytes, " + std::to_string(threads) + " threads");
    }
  }
  omp_set_num_threads(saved);
}

// `lines` lines of metadata of some 100 bytes each, as a logger writes them
// before its table.
std::string metadata(int lines) {
  std::string text;
  for (int i = 0; i < lines; ++i) text += "Channel " + std::to_string(i) + " comment: " + std::string(80, 'c') + "\n";
  return text;
}

TEST(WindowedTextLog, HeadsBeyondTheFirstBytesAndJsonDocuments) {
  const std::string rows = "1,2\n3,4\n5,6\n";
  const std::string long_comment = "# " + std::string(200000, '-');
  const std::vector<std::pair<std::string, std::string>> texts = {
      // The first line feed, and the head, lie past the first bytes read.
      {"a long comment first", long_comment + "\nx,y\n" + rows},
      {"a long comment first, CR only", long_comment + "\rx,y\r1,2\r3,4\r"},
      {"a long header", "x," + std::string(150000, 'y') + "\n" + rows},
      {"blank lines first", std::string(100000, '\n') + "x,y\n" + rows},
      {"a head alone", long_comment + "\nx,y\n"},
      // A preamble of metadata, and one longer than the table is looked for.
      {"a preamble past the first bytes", metadata(900) + "x,y\n" + rows},
      {"a preamble past the search", metadata(1200) + "x,y\n" + rows},
      {"only blank lines", std::string(100000, '\n')},
      {"UTF-16", "\xFF\xFE" + rows},
      // JSON is read whole, its first byte found past many blanks too.
      {"JSON", "{\"x\": [1, 2, 3], \"y\": [4, 5, 6]}"},
      {"JSON after blanks", std::string(70000, ' ') + "[[1, 2], [3, 4]]"},
      {"JSON after a byte-order mark and blanks", "\xEF\xBB\xBF" + std::string(70000, '\n') + "[[1, 2], [3, 4]]"},
  };
  TempDir dir;
  const std::string path = dir.file("log.csv");
  for (const auto& [name, text] : texts) {
    write_file(path, text);
    WindowReading how;
    how.min_file_bytes = 1;
    how.window_bytes = 100;
    expect_same(testing::read_log("log.csv", text), read_path(path, how), name);
  }
}

TEST(WindowedTextLog, APreambleBeforeALargeTable) {
  // A table over the size threshold, with a damaged line, read alone and
  // after a preamble: the same samples on lines moved by the preamble, and
  // the skip said first, whole or through windows.
  const WindowReading how;
  std::string table = "Time [s]\tPosition [mm]\tLoad [N]\t\n";
  for (int i = 0; table.size() < how.min_file_bytes + 1000; ++i) {
    table += std::to_string(i) + "\t" + std::to_string(i % 977) + "." + std::to_string(i % 13) +
             (i == 90000 ? "\n" : "\t-" + std::to_string(i % 101) + "\t\n");
  }
  const std::string preamble = "Sample rate: 200 Hz\nOperator: J. Doe\nDate: 2026-12-01\n\n";
  TempDir dir;
  const std::string path = dir.file("log.csv");
  write_file(path, table);
  const ReadLog alone = read_path(path, how);
  write_file(path, preamble + table);
  const int saved = omp_get_max_threads();
  for (const int threads : {1, 8}) {
    omp_set_num_threads(threads);
    bool windowed = false;
    const ReadLog got = read_path(path, how, &windowed);
    const std::string what = std::to_string(threads) + " threads";
    EXPECT_TRUE(windowed);
    expect_same(testing::read_log("log.csv", preamble + table), got, what);
    ASSERT_TRUE(got.log) << got.error;
    EXPECT_EQ(alone.log->columns(), got.log->columns());
    ASSERT_EQ(got.notes.size(), 2u);
    EXPECT_EQ(got.notes[0], "log.csv: lines 1-4 before the header skipped (not part of the table)");
    EXPECT_EQ(got.notes[1], "log.csv: 1 line without the 3 fields of the columns (cut short or run together), "
                            "first at line 90006: their samples are taken as missing");
    ASSERT_EQ(alone.data.lines.size(), got.data.lines.size());
    for (std::size_t i = 0; i < got.data.lines.size(); ++i) ASSERT_EQ(alone.data.lines[i] + 4, got.data.lines[i]);
    for (std::size_t k = 0; k < got.data.values.size(); ++k) {
      for (std::size_t i = 0; i < got.data.values[k].size(); ++i) {
        ASSERT_TRUE(same_value(alone.data.values[k][i], got.data.values[k][i])) << what;
      }
    }
  }
  omp_set_num_threads(saved);
}

// Changes made to the file after a pass over its data lines.
TEST(WindowedTextLog, AFileThatChangesWhileReadIsReadAgainWholeOrRefused) {
  std::string text = "time,force [kN]\n";
  for (int i = 0; i < 3000; ++i) text += std::to_string(i) + "," + std::to_string(i % 17) + ".5\n";
  const std::string more = "3000,1.25\n3001,2.5\n";
  const std::string truncated = text.substr(0, text.size() / 2);
  std::string rewritten = text;  // the same size, other values
  for (char& c : rewritten) c = c == '5' ? '6' : c;
  const std::string renamed = "time,torque [Nm]\n" + text.substr(text.find('\n') + 1);

  TempDir dir;
  const std::string path = dir.file("log.csv");
  struct Case {
    std::string name;
    int pass;                             // after which pass the file changes (0: never)
    std::function<void()> change;
    std::string expected;                 // the text the outcome must match; empty: refused
  };
  const std::vector<Case> cases = {
      {"unchanged", 0, [] {}, text},
      {"appended to between the passes", 1, [&] { append_file(path, more); }, text + more},
      {"appended to after the second pass", 2, [&] { append_file(path, more); }, text + more},
      {"cut short between the passes", 1, [&] { write_file(path, truncated); }, truncated},
      {"rewritten in place between the passes", 1, [&] { ASSERT_TRUE(rewrite_in_place(path, rewritten)); }, rewritten},
      {"given other columns between the passes", 1, [&] { write_file(path, renamed); }, ""},
  };
  const int saved = omp_get_max_threads();
  for (const Case& c : cases) {
    for (const int threads : {1, 8}) {
      omp_set_num_threads(threads);
      const std::string what = c.name + ", " + std::to_string(threads) + " threads";
      write_file(path, text);
      std::vector<int> passes;
      WindowReading how;
      how.min_file_bytes = 1;
      how.window_bytes = 64;
      how.piece_bytes = 1000;
      how.after_pass = [&](int pass) {
        passes.push_back(pass);
        if (pass == c.pass) c.change();
      };
      const ReadLog got = read_path(path, how);
      // Both passes ran once: the file read again was read whole.
      EXPECT_EQ(passes, (std::vector<int>{1, 2})) << what;
      if (c.expected.empty()) {
        EXPECT_FALSE(got.log) << what;
        EXPECT_EQ(got.error, "log.csv: changed while it was read; try again once it is complete") << what;
      } else {
        expect_same(testing::read_log("log.csv", c.expected), got, what);
      }
    }
  }
  omp_set_num_threads(saved);
}

}  // namespace
}  // namespace rig::import
