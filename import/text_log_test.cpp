// Delimited text logs: the dialects spreadsheets and loggers write, the
// head (names, units), damaged lines, refusals, and pieces on threads.
#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "import/column_map.h"
#include "import/log_source.h"
#include "import/sample_text.h"
#include "import/test_logs.h"
#include "import/text_log.h"

namespace rig::import {
namespace {

using Read = testing::ReadLog;

Read read_all(const std::string& text) { return testing::read_log("log.csv", text); }

struct Dialect {
  const char* name;
  std::string text;
};

// A control character in a field, a name or a unit (a lone CR in a log
// whose lines end in LF, a newline escaped in a JSON key) once went into the
// refusal as it was, splitting it into lines of which only the first named the file.
TEST(LogMessages, QuoteControlCharactersOnOneLine) {
  const struct {
    const char* name;
    std::string file;
    std::string text;
    std::string error;
  } cases[] = {
      {"lone CR in a field", "log.csv", "t,x,f\n0,1,2\n1,2,3\r4\n",
       "log.csv:3: column 3 (f): '3\\r4' is not a number"},
      {"escaped newline in a JSON key", "log.json", "{\"a\\nb\": [1], \"a\\nb\": [2]}",
       "log.json:1: the key \"a\\nb\" appears twice"},
      {"lone CR in a units line", "log.csv", "t,x,f\ns,mm,kN\r0\n0,1,2\n1,2,3\n",
       "log.csv: column 3 \"f\": unknown unit 'kN\\r0' for force; known: N, kN, lbf, kip, daN, V*GAIN+OFFSET"},
      {"escape byte in a field", "log.csv", std::string("t,x\n0,1\n1,\x1b[2J\n"),
       "log.csv:3: column 2 (x): '\\x1b[2J' is not a number"},
  };
  for (const auto& c : cases) {
    Read r = testing::read_log(c.file, c.text);
    // Mapped as the user would name the force column.
    const ChannelChoice force{Role::force, "3", "", "--channel force=3"};
    ColumnMap map;
    if (r.log && !map_columns(*r.log, {&force, 1}, std::nullopt, map, r.error)) r.log.reset();
    EXPECT_EQ(r.error, c.error) << c.name;
  }
  EXPECT_EQ(one_line("a\tb\x7f\xc3\xa9"), "a\tb\\x7f\xc3\xa9");
}

TEST(TextLog, ReadsTheCommonDialectsAlike) {
  // Every text holds the same two rows: 0.5, -1.25, 1000 and 1, 2, 3e-3.
  const Dialect dialects[] = {
      {"comma", "0.5,-1.25,1000\n1,2,3e-3\n"},
      {"comma and blanks", " 0.5 , -1.25 ,1000\n1, 2, 3e-3\n"},
      {"semicolon, decimal comma", "0,5;-1,25;1000\n1;2;3e-3\n"},
      {"semicolon, decimal point", "0.5;-1.25;1000\n1;2;3e-3\n"},
      {"tab, decimal comma", "0,5\t-1,25\t1000\n1\t2\t3e-3\n"},
      {"blanks", "  0.5   -1.25 1000  \n1 2\t3e-3\n"},
      {"blanks, decimal comma", "0,5 -1,25 1000\n1 2 3e-3\n"},
      {"quoted, decimal comma", "\"0,5\",\"-1,25\",\"1000\"\n\"1\",\"2\",\"3e-3\"\n"},
      {"CR LF and a byte-order mark", "\xEF\xBB\xBF" "0.5,-1.25,1000\r\n1,2,3e-3\r\n"},
      {"CR only", "0.5,-1.25,1000\r1,2,3e-3\r"},
      {"comments and blank lines", "# logger 7\n\n0.5,-1.25,1000\n  # a note\n\n1,2,3e-3"},
      {"a plus sign", "+0.5,-1.25,+1000\n1,2,+3e-3\n"},
      {"a trailing delimiter", "0.5,-1.25,1000,\n1,2,3e-3,\n"},
  };
  for (const Dialect& d : dialects) {
    const Read r = read_all(d.text);
    ASSERT_TRUE(r.log) << d.name << ": " << r.error;
    EXPECT_FALSE(r.log->named()) << d.name;
    ASSERT_EQ(r.data.values.size(), 3u) << d.name;
    EXPECT_EQ(r.data.values[0], (std::vector<double>{0.5, 1.0})) << d.name;
    EXPECT_EQ(r.data.values[1], (std::vector<double>{-1.25, 2.0})) << d.name;
    EXPECT_EQ(r.data.values[2], (std::vector<double>{1000.0, 3e-3})) << d.name;
    EXPECT_TRUE(r.notes.empty()) << d.name;
  }
}

TEST(TextLog, LinesAreNumberedAsAnEditorShowsThem) {
  const Read r = read_all("\xEF\xBB\xBF# header comment\r\nTime [s];Force [N]\r\n\r\n0;1\r\n# pause\r\n1;2\r\n");
  ASSERT_TRUE(r.log) << r.error;
  EXPECT_EQ(r.data.lines, (std::vector<std::int64_t>{4, 6}));
}

TEST(TextLog, HeaderNamesCarryTheirUnits) {
  const Read r = read_all("Time [s],force (kN),\"Disp, LVDT [in]\",Rate (set point) [rpm],temp\n0,1,2,3,4\n");
  ASSERT_TRUE(r.log) << r.error;
  ASSERT_TRUE(r.log->named());
  const auto& c = r.log->columns();
  ASSERT_EQ(c.size(), 5u);
  EXPECT_EQ(c[0].name, "Time");
  EXPECT_EQ(c[0].unit, "s");
  EXPECT_EQ(c[1].name, "force");
  EXPECT_EQ(c[1].unit, "kN");
  EXPECT_EQ(c[2].label, "Disp, LVDT [in]");
  EXPECT_EQ(c[2].name, "Disp, LVDT");
  EXPECT_EQ(c[2].unit, "in");
  EXPECT_EQ(c[3].name, "Rate (set point)");
  EXPECT_EQ(c[3].unit, "rpm");
  EXPECT_EQ(c[4].name, "temp");
  EXPECT_EQ(c[4].unit, "");
}

TEST(TextLog, AUnitsLineUnderTheHeader) {
  const Read r = read_all("time;displacement;force;temp [F]\ns;[in];(kip);C\n0;1,5;2;70\n0,01;1,6;2,5;71\n");
  ASSERT_TRUE(r.log) << r.error;
  const auto& c = r.log->columns();
  EXPECT_EQ(c[0].unit, "s");
  EXPECT_EQ(c[1].unit, "in");
  EXPECT_EQ(c[2].unit, "kip");
  EXPECT_EQ(c[3].unit, "F");  // the label's own unit wins
  EXPECT_EQ(r.data.lines, (std::vector<std::int64_t>{3, 4}));
  EXPECT_EQ(r.data.values[1], (std::vector<double>{1.5, 1.6}));
}

TEST(TextLog, MissingSamples) {
  const Read r = read_all("a,b,c,d,e,f\n1,,NaN,nan,null,-nan(ind)\n2,NULL,3,4,5,6\n");
  ASSERT_TRUE(r.log) << r.error;
  EXPECT_EQ(r.data.values[0][0], 1.0);
  for (std::size_t c = 1; c < 6; ++c) EXPECT_TRUE(std::isnan(r.data.values[c][0])) << c;
  EXPECT_TRUE(std::isnan(r.data.values[1][1]));
  EXPECT_EQ(r.data.values[5][1], 6.0);
}

TEST(TextLog, LinesCutShortOrRunTogetherAreMissingSamples) {
  // Line 3 is cut short (its last field may be cut too), line 4 holds two
  // lines run together; neither may give a number.
  const Read r = read_all("t,f,x\n0,1,2\n1,1.\n2,1,23,1,2\n3,1,2\n");
  ASSERT_TRUE(r.log) << r.error;
  EXPECT_EQ(r.data.lines, (std::vector<std::int64_t>{2, 3, 4, 5}));
  for (std::size_t c = 0; c < 3; ++c) {
    EXPECT_FALSE(std::isnan(r.data.values[c][0]));
    EXPECT_TRUE(std::isnan(r.data.values[c][1]));
    EXPECT_TRUE(std::isnan(r.data.values[c][2]));
    EXPECT_FALSE(std::isnan(r.data.values[c][3]));
  }
  ASSERT_EQ(r.notes.size(), 1u);
  EXPECT_EQ(r.notes[0],
            "log.csv: 2 lines without the 3 fields of the columns (cut short or run together), first at line 3: "
            "their samples are taken as missing");
}

TEST(TextLog, TheHeaderWrittenAgainAmongTheDataIsARowOfMissingSamples) {
  // A logger that restarts within a file writes its header (and units line)
  // again: rows of missing samples, said once; a line of names that is not
  // the header is still refused.
  const Read r = read_all("t;f\ns;N\n0;1\nt;f\ns;N\n0;2\nt;f\n1;3\n");
  ASSERT_TRUE(r.log) << r.error;
  EXPECT_EQ(r.data.lines, (std::vector<std::int64_t>{3, 4, 5, 6, 7, 8}));
  const std::vector<bool> kept = {true, false, false, true, false, true};
  for (std::size_t i = 0; i < kept.size(); ++i) {
    EXPECT_EQ(!std::isnan(r.data.values[0][i]) && !std::isnan(r.data.values[1][i]), kept[i]) << i;
  }
  EXPECT_EQ(r.data.values[1][5], 3.0);
  ASSERT_EQ(r.notes.size(), 1u);
  EXPECT_EQ(r.notes[0],
            "log.csv: 3 lines repeat the header among the data (a logger's restart), first at line 4: taken as rows "
            "of missing samples");
  EXPECT_EQ(read_all("t;f\n0;1\nT;F\n1;2\n").error, "log.csv:3: column 1 (t): 'T' is not a number");
  EXPECT_EQ(read_all("t;f\nt;f\n").error, "log.csv: no data rows");
}

TEST(TextLog, AHeaderHoldsNoNumber) {
  // A first line with text among numbers is data: no row is lost to a header.
  Read r = read_all("0,OK,1.5\n1,OK,2.5\n");
  EXPECT_FALSE(r.log);
  EXPECT_EQ(r.error, "log.csv:1: column 2: 'OK' is not a number");
  // The first row may end in missing samples.
  r = read_all("t,f,x\n0,1,\n1,2,3\n");
  ASSERT_TRUE(r.log) << r.error;
  EXPECT_TRUE(std::isnan(r.data.values[2][0]));
  EXPECT_EQ(r.data.values[2][1], 3.0);
}

TEST(TextLog, OnlyTheColumnsAskedForMustBeNumbers) {
  std::string error;
  const auto log = open_log("log.csv", LogBytes(std::string("t,status,f\n0,OK,1\n1,STALL,2\n")), error);
  ASSERT_TRUE(log) << error;
  ColumnData data;
  std::vector<std::string> notes;
  const std::size_t wanted[] = {2, 0};
  ASSERT_TRUE(log->read(wanted, std::nullopt, data, notes, error)) << error;
  EXPECT_EQ(data.values[0], (std::vector<double>{1.0, 2.0}));
  EXPECT_EQ(data.values[1], (std::vector<double>{0.0, 1.0}));
  const std::size_t status[] = {1};
  EXPECT_FALSE(log->read(status, std::nullopt, data, notes, error));
  EXPECT_EQ(error, "log.csv:2: column 2 (status): 'OK' is not a number");
}

TEST(TextLog, MalformedLogsAreRefusedWithFileLineAndCause) {
  using namespace std::string_literals;
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"", "log.csv: no data rows"},
      {"# only a comment\n\n", "log.csv: no data rows"},
      {"time,force\n", "log.csv: no data rows"},
      {"time,force\ns,N\n", "log.csv: no data rows"},
      {"t,f\n0,1\n1,x2\n", "log.csv:3: column 2 (f): 'x2' is not a number"},
      {"0,1\n1,0x10\n", "log.csv:2: column 2: '0x10' is not a number"},
      {"0,1\n1,1e999\n", "log.csv:2: column 2: '1e999' is not a number"},
      {"t;f\n0;1,5\n1;1.5\n", "log.csv:3: a decimal point where line 2 has a decimal comma"},
      {"0;1\n0;1.234,5\n", "log.csv:2: column 2: '1.234,5' is not a number"},
      {"t,f\n0,\"1\n", "log.csv:2: a quote is not closed"},
      {"t,f\n0,\"1\"x\n", "log.csv:2: text after a closing quote"},
      {"t,f,x\n0,1\n", "log.csv:2: 2 fields, but the header names 3 columns"},
      {"t,f\n0,1,2\n1,2,3\n", "log.csv:2: 3 fields, but the header names 2 columns"},
      {"\xFF\xFEt\0,\0"s, "log.csv: UTF-16 text is not read; save the log as UTF-8 or plain text"},
      // A NUL byte is shown escaped: printed as it is, it would end the message.
      {"0,1\n1,2\0\n"s, "log.csv:2: column 2: '2\\x00' is not a number"},
  };
  for (const auto& c : cases) {
    const Read r = read_all(c.text);
    EXPECT_FALSE(r.log) << c.text;
    EXPECT_EQ(r.error, c.error) << c.text;
  }
}

TEST(TextLog, EveryLineReadsAsItsFieldsOneByOne) {
  // Logs of plain samples with odd lines among them: blanks, quotes, text
  // columns that are not asked for, missing samples, exponents, long
  // mantissas, signs, a trailing delimiter, lines with a field too many or
  // too few. Each row must hold what read_sample gives for its fields, and a
  // damaged line missing samples, whichever way the reader takes the line.
  std::mt19937_64 rng(44);
  const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (const char delimiter : {',', ';', '\t'}) {
    for (const char mark : {'.', ','}) {
      if (delimiter == ',' && mark == ',') continue;
      constexpr std::size_t width = 4;  // column 2 holds text and is not asked for
      std::string text;
      std::vector<std::vector<std::string>> rows;  // the fields of each data line
      for (int line = 0; line < 3000; ++line) {
        if (pick(0, 50) == 0) text += pick(0, 1) == 0 ? "# note\n" : "\n";
        std::size_t fields = width;
        if (line > 0 && pick(0, 40) == 0) fields = static_cast<std::size_t>(pick(2, 6));  // never blank
        std::vector<std::string> row;
        for (std::size_t c = 0; c < fields; ++c) {
          std::string f;
          if (c == 2) {
            f = pick(0, 3) == 0 ? "OK" : std::to_string(pick(0, 9));
          } else {
            const int sign = pick(0, 15);
            if (sign < 4) f += sign == 0 ? '+' : '-';
            f += std::to_string(pick(0, 3) == 0 ? rng() >> pick(0, 60) : static_cast<unsigned>(pick(0, 999)));
            if (pick(0, 4) != 0) f += mark + std::to_string(rng() >> pick(0, 63));
            // The first line shows the delimiter: plain samples there.
            switch (line == 0 ? -1 : pick(0, 30)) {
              case 0: f = ""; break;
              case 1: f = "NaN"; break;
              case 2: f += "e-3"; break;
              case 3: f = " " + f + " "; break;
              case 4: f = "\"" + f + "\""; break;
              default: break;
            }
          }
          row.push_back(f);
        }
        for (std::size_t c = 0; c < row.size(); ++c) text += (c == 0 ? "" : std::string(1, delimiter)) + row[c];
        if (pick(0, 60) == 0) {
          text += delimiter;
          row.emplace_back();
        }
        text += pick(0, 10) == 0 ? "\r\n" : "\n";
        rows.push_back(row);
      }
      const std::string name = std::string("delimiter '") + delimiter + "', mark '" + mark + "'";
      const Read r = testing::read_log("log.csv", text, {0, 1, 3});
      ASSERT_TRUE(r.log) << name << ": " << r.error;
      ASSERT_EQ(r.data.lines.size(), rows.size()) << name;
      for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::vector<std::string>& row = rows[i];
        const bool whole = row.size() == width || (row.size() == width + 1 && row.back().empty());
        std::size_t k = 0;
        for (const std::size_t c : {0, 1, 3}) {
          double want = std::numeric_limits<double>::quiet_NaN();
          if (whole) {
            std::string f = row[c];
            f.erase(0, f.find_first_not_of(" \""));
            f.erase(f.find_last_not_of(" \"") + 1);
            DecimalMark m{};
            ASSERT_NE(read_sample(f, want, m), SampleKind::not_a_number) << name << ": " << f;
          }
          const double got = r.data.values[k++][i];
          ASSERT_TRUE(std::bit_cast<std::uint64_t>(got) == std::bit_cast<std::uint64_t>(want) ||
                      (std::isnan(got) && std::isnan(want)))
              << name << ", row " << i << ", column " << c + 1 << ": " << got << " for '" << row[c] << "'";
        }
      }
    }
  }
}

TEST(TextLog, PiecesOnThreadsGiveWhatOneReadingGives) {
  // Big enough for several pieces; a damaged line, comments and blank lines
  // scattered, and one malformed line near the end.
  std::string text = "time;force [kN]\n";
  for (int i = 0; i < 400000; ++i) {
    if (i % 99991 == 7) text += "# pause\n\n";
    if (i % 150001 == 3) {
      text += "1;2;3\n";
      continue;
    }
    text += std::to_string(i) + ";" + std::to_string(i % 1000) + "," + std::to_string(i % 7) + "\n";
  }
  const int threads = omp_get_max_threads();
  omp_set_num_threads(1);
  const Read one = read_all(text);
  omp_set_num_threads(6);
  const Read six = read_all(text);
  omp_set_num_threads(threads);
  ASSERT_TRUE(one.log) << one.error;
  ASSERT_TRUE(six.log) << six.error;
  EXPECT_EQ(one.data.lines, six.data.lines);
  ASSERT_EQ(one.data.values.size(), six.data.values.size());
  for (std::size_t k = 0; k < one.data.values.size(); ++k) {
    ASSERT_EQ(one.data.values[k].size(), six.data.values[k].size());
    for (std::size_t i = 0; i < one.data.values[k].size(); ++i) {
      const double a = one.data.values[k][i];
      const double b = six.data.values[k][i];
      ASSERT_TRUE(a == b || (std::isnan(a) && std::isnan(b))) << k << " " << i;
    }
  }
  EXPECT_EQ(one.notes, six.notes);
  EXPECT_EQ(one.data.lines.size(), 400000u);
  EXPECT_EQ(one.data.values[1][5], 5.5);

  // The first malformed line is the one named, however the file is cut.
  text += "17;1,5\n18;oops\n19;2\n20;abc\n";
  omp_set_num_threads(6);
  const Read bad = read_all(text);
  omp_set_num_threads(threads);
  EXPECT_FALSE(bad.log);
  // The header, 400000 rows and five pauses of two lines come before.
  EXPECT_EQ(bad.error, "log.csv:400013: column 2 (force [kN]): 'oops' is not a number");
}

}  // namespace
}  // namespace rig::import

namespace rig::import {
namespace {

// The log read with column 1 (0-based 0) as the time channel.
Read read_timed(const std::string& text) { return testing::read_log("log.csv", text, {0, 1, 2}, 0); }

TEST(TextLog, ATimeColumnOfTimestamps) {
  // Each log holds 10:00:00.000, a missing sample and 10:00:00.005 in its
  // time column beside 1, 2, 3 and 4, 5, 6.
  const struct {
    const char* name;
    std::string text;
    char delimiter;
    TimeKind kind;
  } logs[] = {
      {"comma, blank inside", "Timestamp,x,f\n2026-12-01 10:00:00.000,1,4\n,2,5\n2026-12-01 10:00:00.005,3,6\n", ',',
       TimeKind::local},
      {"comma, no header", "2026-12-01 10:00:00.000,1,4\n,2,5\n2026-12-01 10:00:00.005,3,6\n", ',', TimeKind::local},
      {"semicolon, decimal comma",
       "Timestamp;x;f\n2026-12-01 10:00:00,000;1,0;4\nNaN;2;5\n2026-12-01 10:00:00,005;3;6\n", ';', TimeKind::local},
      {"tab", "2026-12-01T10:00:00.000Z\t1\t4\n\t2\t5\n2026-12-01T10:00:00.005Z\t3\t6\n", '\t', TimeKind::offset},
      {"blanks", "2026-12-01T10:00:00.000 1 4\nnan 2 5\n2026-12-01T10:00:00.005 3 6\n", ' ', TimeKind::local},
      {"quoted", "\"2026-12-01 10:00:00.000\",1,4\n\"\",2,5\n\"2026-12-01 10:00:00.005\",3,6\n", ',',
       TimeKind::local},
      {"time of day", "t,x,f\n10:00:00.000,1,4\n,2,5\n10:00:00.005,3,6\n", ',', TimeKind::time_of_day},
  };
  // A first data line of a timestamp and missing samples is no line of units.
  const Read first_alone = read_timed("t;x;f\n10:00:00;;\n10:00:01;1;2\n");
  ASSERT_TRUE(first_alone.log) << first_alone.error;
  EXPECT_EQ(first_alone.data.lines, (RowVector<std::int64_t>{2, 3}));
  EXPECT_EQ(first_alone.log->columns()[0].unit, "");
  for (const auto& l : logs) {
    const Read r = read_timed(l.text);
    ASSERT_TRUE(r.log) << l.name << ": " << r.error;
    EXPECT_EQ(static_cast<const TextLog&>(*r.log).delimiter(), l.delimiter) << l.name;
    ASSERT_EQ(r.data.stamps.size(), 3u) << l.name;
    EXPECT_EQ(r.data.time_kind, l.kind) << l.name;
    EXPECT_EQ(r.data.time_line, r.data.lines[0]) << l.name;
    EXPECT_EQ(r.data.stamps[0].kind, l.kind) << l.name;
    EXPECT_EQ(r.data.stamps[1].kind, TimeKind::missing) << l.name;
    EXPECT_EQ(seconds_between(r.data.stamps[0], r.data.stamps[2]), 0.005) << l.name;
    EXPECT_TRUE(std::ranges::all_of(r.data.values[0], [](double v) { return std::isnan(v); })) << l.name;
    EXPECT_EQ(r.data.values[1], (std::vector<double>{1, 2, 3})) << l.name;
    EXPECT_EQ(r.data.values[2], (std::vector<double>{4, 5, 6})) << l.name;
  }
  // A time column of numbers says so, and has no timestamps.
  const Read numbers = read_timed("t,x,f\n,1,2\n0.5,1,2\n");
  ASSERT_TRUE(numbers.log) << numbers.error;
  EXPECT_TRUE(numbers.data.stamps.empty());
  EXPECT_EQ(numbers.data.time_kind, TimeKind::number);
  EXPECT_EQ(numbers.data.time_line, 3);
  EXPECT_EQ(numbers.data.time_text, "0.5");
}

TEST(TextLog, ATimeColumnOfMixedKindsOrTimestampsElsewhereAreRefused) {
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"t,x,f\n2026-12-01 10:00:00,1,2\n0.005,1,2\n",
       "log.csv:3: column 1 (t): '0.005' is a number, but line 2 holds a date and time"},
      {"t,x,f\n0.005,1,2\n,1,2\n2026-12-01 10:00:00,1,2\n",
       "log.csv:4: column 1 (t): '2026-12-01 10:00:00' is a date and time, but line 2 holds a number"},
      {"t,x,f\n10:00:00,1,2\n2026-12-01 10:00:00,1,2\n",
       "log.csv:3: column 1 (t): '2026-12-01 10:00:00' is a date and time, but line 2 holds a time of day"},
      {"t,x,f\n2026-12-01 10:00:00Z,1,2\n2026-12-01 10:00:00,1,2\n",
       "log.csv:3: column 1 (t): '2026-12-01 10:00:00' is a date and time, but line 2 holds a date and time with a "
       "UTC offset"},
      {"t;x;f\n01.12.2026 10:00:00;1;2\n",
       "log.csv:2: column 1 (t): '01.12.2026 10:00:00' is not a number, nor a timestamp "
       "(YYYY-MM-DD hh:mm:ss[.f][Z|+hh:mm] or hh:mm:ss[.f])"},
      {"t;x;f\n10:00:00 PM;1;2\n",
       "log.csv:2: column 1 (t): '10:00:00 PM' is not a number, nor a timestamp "
       "(YYYY-MM-DD hh:mm:ss[.f][Z|+hh:mm] or hh:mm:ss[.f])"},
      {"t;x;f\n2026-13-01 10:00:00;1;2\n",
       "log.csv:2: column 1 (t): '2026-13-01 10:00:00' is not a number, nor a timestamp "
       "(YYYY-MM-DD hh:mm:ss[.f][Z|+hh:mm] or hh:mm:ss[.f])"},
      {"t;x;f\nnow;1;2\n", "log.csv:2: column 1 (t): 'now' is not a number"},
      {"t;x;f\n0;2026-12-01 10:00:00;2\n",
       "log.csv:2: column 2 (x): '2026-12-01 10:00:00' is not a number (timestamps are read in the time column only)"},
  };
  for (const auto& c : cases) {
    const Read r = read_timed(c.text);
    EXPECT_FALSE(r.log) << c.text;
    EXPECT_EQ(r.error, c.error) << c.text;
  }
  // Without a time channel, timestamps are text like any other.
  const Read r = testing::read_log("log.csv", "t;x\n2026-12-01 10:00:00;1\n");
  EXPECT_EQ(r.error,
            "log.csv:2: column 1 (t): '2026-12-01 10:00:00' is not a number (timestamps are read in the time column only)");
}

TEST(TextLog, TimestampsInPiecesOnThreads) {
  // Several pieces of dates and times, missing samples among them; the
  // same stamps for one thread and six. A number far down (in another
  // piece than the first stamp) is refused, and so is a timestamp far down
  // a column of numbers, though the pieces before read it the plain way.
  std::string stamps = "time,force\n";
  std::string numbers = "time,force\n";
  for (int i = 0; i < 300000; ++i) {
    char line[64];
    std::snprintf(line, sizeof line, "2026-12-01 %02d:%02d:%02d.%03d,%d\n", i / 3'600'000, i / 60'000 % 60,
                  i / 1000 % 60, i % 1000, i % 97);
    stamps += i % 1001 == 5 ? std::string(",1\n") : std::string(line);
    numbers += std::to_string(i) + "," + std::to_string(i % 97) + "\n";
  }
  const int threads = omp_get_max_threads();
  omp_set_num_threads(1);
  const Read one = testing::read_log("log.csv", stamps, {0, 1}, 0);
  omp_set_num_threads(6);
  const Read six = testing::read_log("log.csv", stamps, {0, 1}, 0);
  const Read bad_stamps = testing::read_log("log.csv", stamps + "7,1\n", {0, 1}, 0);
  const Read bad_numbers = testing::read_log("log.csv", numbers + "2026-12-01 10:00:00,1\n", {0, 1}, 0);
  omp_set_num_threads(threads);
  ASSERT_TRUE(one.log) << one.error;
  ASSERT_TRUE(six.log) << six.error;
  ASSERT_EQ(one.data.stamps.size(), 300000u);
  ASSERT_EQ(six.data.stamps.size(), 300000u);
  for (std::size_t i = 0; i < 300000; ++i) {
    const TimeStamp& a = one.data.stamps[i];
    const TimeStamp& b = six.data.stamps[i];
    ASSERT_TRUE(a.kind == b.kind && a.seconds == b.seconds && a.nanos == b.nanos) << i;
    ASSERT_EQ(a.kind, i % 1001 == 5 ? TimeKind::missing : TimeKind::local) << i;
    if (a.kind == TimeKind::local) {
      ASSERT_EQ(seconds_between(one.data.stamps[0], a), static_cast<double>(i) / 1000) << i;
    }
  }
  EXPECT_EQ(bad_stamps.error, "log.csv:300002: column 1 (time): '7' is a number, but line 2 holds a date and time");
  EXPECT_EQ(bad_numbers.error,
            "log.csv:300002: column 1 (time): '2026-12-01 10:00:00' is a date and time, but line 2 holds a number");
}

}  // namespace
}  // namespace rig::import
