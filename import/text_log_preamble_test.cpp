// Delimited text logs that start with metadata before their table (a
// preamble): the table is found where its data starts, the lines before its
// header are skipped and said; logs whose first lines are rows, damaged or
// not, read as ever.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "import/test_logs.h"

namespace rig::import {
namespace {

using Read = testing::ReadLog;

Read read_all(const std::string& text) { return testing::read_log("daq.txt", text); }

struct PreambleCase {
  const char* name;
  std::string text;
  std::vector<std::string> labels;  // the header's; empty: a table without names
  std::vector<std::string> units;
  std::vector<std::int64_t> lines;  // of the rows
  std::vector<double> first_row;
  std::string note;
};

TEST(TextLogPreamble, TheTableIsFoundAfterMetadata) {
  const PreambleCase cases[] = {
      {"key: value lines and a blank line, tabs with a trailing tab",
       "Sample rate: 200 Hz\nOperator: J. Doe\nDate: 2026-12-01\n\n"
       "Time [s]\tPosition [mm]\tLoad [N]\t\n0.000\t0.0086\t-0.0317\t\n0.005\t0.0097\t-0.3369\t\n",
       {"Time [s]", "Position [mm]", "Load [N]"}, {"s", "mm", "N"}, {6, 7}, {0.0, 0.0086, -0.0317},
       "daq.txt: lines 1-4 before the header skipped (not part of the table)"},
      {"a section marker and key=value lines, CR LF",
       "[Header]\r\nDevice=Logger 7\r\nChannels=3\r\nRate=1000\r\n[Data]\r\nt,x,force\r\n0,1.5,2\r\n1,2.5,3\r\n",
       {"t", "x", "force"}, {"", "", ""}, {7, 8}, {0.0, 1.5, 2.0},
       "daq.txt: lines 1-5 before the header skipped (not part of the table)"},
      {"a Name,Value block of two fields before a table of three",
       "Name,Value\nChannel 1,Force\nChannel 2,Displacement\nGain,2.5\nOffset,-0.1\ntime,force,disp\n0,10,1\n1,11,2\n",
       {"time", "force", "disp"}, {"", "", ""}, {7, 8}, {0.0, 10.0, 1.0},
       "daq.txt: lines 1-5 before the header skipped (not part of the table)"},
      {"a units line under the header, semicolons and decimal commas",
       "Test: damper 6\" rig\nGain: 1,5\ntime;displacement;force\ns;mm;kN\n0;1,5;2\n0,01;1,6;2,5\n",
       {"time", "displacement", "force"}, {"s", "mm", "kN"}, {5, 6}, {0.0, 1.5, 2.0},
       "daq.txt: lines 1-2 before the header skipped (not part of the table)"},
      {"a title line, comments and an exported-by line",
       "# raw\nRun 12 at 1.5 Hz\nExported by logger tool 3.2 on 2026-12-01 10:00\n# columns follow\n"
       "Time,Load,Travel\n0,1,2\n1,2,3\n",
       {"Time", "Load", "Travel"}, {"", "", ""}, {6, 7}, {0.0, 1.0, 2.0},
       "daq.txt: lines 2-4 before the header skipped (not part of the table)"},
      {"one line of metadata, blank-separated", "Operator: Doe\n t  x  f\n0 1 2\n1 2 3\n", {"t", "x", "f"},
       {"", "", ""}, {3, 4}, {0.0, 1.0, 2.0}, "daq.txt: line 1 before the header skipped (not part of the table)"},
      {"a title that starts like a number", "2026-12-01 run 3\nt,x,f\n0,1,2\n1,2,3\n", {"t", "x", "f"},
       {"", "", ""}, {3, 4}, {0.0, 1.0, 2.0}, "daq.txt: line 1 before the header skipped (not part of the table)"},
      {"no header after the metadata", "Sample rate: 200 Hz\nOperator: J. Doe\n\n0,1,2\n1,2,3\n", {}, {},
       {4, 5}, {0.0, 1.0, 2.0}, "daq.txt: lines 1-3 before the data skipped (not part of the table)"},
      {"a byte-order mark and a table of one row", "\xEF\xBB\xBFLogger: 7\nt;x;f\n0;1;2\n", {"t", "x", "f"},
       {"", "", ""}, {3}, {0.0, 1.0, 2.0}, "daq.txt: line 1 before the header skipped (not part of the table)"},
  };
  for (const PreambleCase& c : cases) {
    const Read r = read_all(c.text);
    ASSERT_TRUE(r.log) << c.name << ": " << r.error;
    EXPECT_EQ(r.log->named(), !c.labels.empty()) << c.name;
    ASSERT_EQ(r.log->columns().size(), c.first_row.size()) << c.name;
    for (std::size_t k = 0; k < c.labels.size(); ++k) {
      EXPECT_EQ(r.log->columns()[k].label, c.labels[k]) << c.name;
      EXPECT_EQ(r.log->columns()[k].unit, c.units[k]) << c.name;
    }
    EXPECT_EQ(r.data.lines, c.lines) << c.name;
    for (std::size_t k = 0; k < c.first_row.size(); ++k) EXPECT_EQ(r.data.values[k][0], c.first_row[k]) << c.name;
    EXPECT_EQ(r.notes, std::vector<std::string>{c.note}) << c.name;
  }
}

TEST(TextLogPreamble, ItsNoteComesBeforeTheReadersOthers) {
  // A damaged row in the table, and a malformed one: the skip is said first
  // either way, and a refusal names the file's own line.
  Read r = read_all("Operator: J. Doe\nt,x,f\n0,1,2\n1,2\n2,3,4\n");
  ASSERT_TRUE(r.log) << r.error;
  ASSERT_EQ(r.notes.size(), 2u);
  EXPECT_EQ(r.notes[0], "daq.txt: line 1 before the header skipped (not part of the table)");
  EXPECT_EQ(r.notes[1],
            "daq.txt: 1 line without the 3 fields of the columns (cut short or run together), first at line 4: "
            "their samples are taken as missing");
  r = read_all("Operator: J. Doe\nt,x,f\n0,1,2\n1,2,x\n");
  EXPECT_FALSE(r.log);
  EXPECT_EQ(r.error, "daq.txt:4: column 3 (f): 'x' is not a number");
  EXPECT_EQ(r.notes, std::vector<std::string>{"daq.txt: line 1 before the header skipped (not part of the table)"});
}

TEST(TextLogPreamble, ATableOfTimestamps) {
  // The timestamps of the time column are the table's data; a timestamp
  // alone on a line may be a row cut short, never a preamble.
  const std::string table = "Time,Force,Disp\n2026-12-01 10:00:00.000,1,2\n2026-12-01 10:00:00.005,3,4\n";
  Read r = testing::read_log("daq.txt", "Logger 7\nStart: 2026-12-01 10:00\n" + table, {0, 1, 2}, 0);
  ASSERT_TRUE(r.log) << r.error;
  EXPECT_EQ(r.data.lines, (std::vector<std::int64_t>{4, 5}));
  EXPECT_EQ(r.data.values[1], (std::vector<double>{1.0, 3.0}));
  EXPECT_EQ(r.notes, std::vector<std::string>{"daq.txt: lines 1-2 before the header skipped (not part of the table)"});
  std::string error;
  const auto log = open_log("daq.txt", LogBytes("2026-12-01 10:00:00\n" + table), error);
  ASSERT_TRUE(log) << error;
  EXPECT_FALSE(log->named());
  EXPECT_TRUE(log->head_notes().empty());
}

TEST(TextLogPreamble, LogsThatStartWithTheirTableReadAsEver) {
  const struct {
    const char* name;
    std::string text;
    std::size_t columns;
    std::vector<std::int64_t> lines;
    std::vector<std::string> notes;
    std::string error;  // empty: read
  } cases[] = {
      // Damaged first lines are rows with missing samples, never a preamble.
      {"a first line cut short", "0,1\n1,2,3\n2,3,4\n3,4,5\n", 2, {1, 2, 3, 4},
       {"daq.txt: 3 lines without the 2 fields of the columns (cut short or run together), first at line 2: their "
        "samples are taken as missing"},
       ""},
      {"first lines run together", "0,1,21,2,3\n2,3\n3,4,5\n4,5,6\n", 5, {1, 2, 3, 4},
       {"daq.txt: 3 lines without the 5 fields of the columns (cut short or run together), first at line 2: their "
        "samples are taken as missing"},
       ""},
      {"a first row run together under a header", "t,x,f\n0,1,21,2,3\n2,3\n3,4,5\n4,5,6\n", 0, {}, {},
       "daq.txt:2: 5 fields, but the header names 3 columns"},
      {"a first row with missing samples at its end", "t,x,f\n0,1,\n1,2,\n2,3,4\n", 3, {2, 3, 4}, {}, ""},
      {"a header and a units line of other counts", "time;disp;force\ns;mm\n0;1;2\n1;2;3\n", 3, {3, 4}, {}, ""},
      {"a text column in the first rows", "status,t,f\nOK,0,1\n1,1,2\n2,2,3\n", 3, {2, 3, 4}, {},
       "daq.txt:2: column 1 (status): 'OK' is not a number"},
      // A line of names right before the data is its header, even when it
      // names another count of fields: refused, not skipped.
      {"a header of two names over three fields", "Title\nt,f\n0,1,2\n1,2,3\n", 0, {}, {},
       "daq.txt:3: 3 fields, but the header on line 2 names 2 columns"},
      {"a header of three names over two fields", "t,f,x\n0,1\n1,2\n", 0, {}, {},
       "daq.txt:2: 2 fields, but the header names 3 columns"},
      // All text: refused as ever.
      {"only names", "time,force\ns,N\n", 0, {}, {}, "daq.txt: no data rows"},
      {"only text", "Logger 7\nOperator: J. Doe\nNotes: none\n", 0, {}, {},
       "daq.txt:1: column 1: 'Logger' is not a number"},
  };
  for (const auto& c : cases) {
    const Read r = read_all(c.text);
    if (!c.error.empty()) {
      EXPECT_FALSE(r.log) << c.name;
      EXPECT_EQ(r.error, c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(r.log) << c.name << ": " << r.error;
    EXPECT_EQ(r.log->columns().size(), c.columns) << c.name;
    EXPECT_EQ(r.data.lines, c.lines) << c.name;
    EXPECT_EQ(r.notes, c.notes) << c.name;
  }
}

bool same_value(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

TEST(TextLogPreamble, ATableReadsAlikeWithAndWithoutOne) {
  // Random tables in the common dialects, with and without a header or a
  // units line, with damaged rows; each read alone and after a random
  // preamble gives the same columns and samples, on lines moved by the
  // preamble's length.
  std::mt19937_64 rng(2026);
  const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const std::vector<std::string> metadata = {
      "Sample rate: 200 Hz", "Operator: J. Doe", "Date: 2026-12-01", "[Header]", "Device=Logger 7",
      "Exported by logger tool 3.2", "", "# a comment", "Test run 12", "Gain,2.5", "Channel,Force"};
  for (int table = 0; table < 300; ++table) {
    const char delimiter = std::string(",;\t ")[static_cast<std::size_t>(pick(0, 3))];
    const std::string d(1, delimiter);
    const std::size_t width = static_cast<std::size_t>(pick(2, 6));
    const bool header = pick(0, 3) != 0;
    std::string text;
    if (header) {
      for (std::size_t c = 0; c < width; ++c) {
        text += (c == 0 ? "" : d) + "ch" + std::to_string(c) + (delimiter == ' ' ? "" : " [mm]");
      }
      text += pick(0, 1) == 0 ? "\n" : d + "\n";
      if (pick(0, 3) == 0) {
        for (std::size_t c = 0; c < width; ++c) text += (c == 0 ? "" : d) + "mm";
        text += "\n";
      }
    }
    const int rows = pick(2, 40);
    for (int i = 0; i < rows; ++i) {
      std::size_t fields = width;
      if (i > 1 && pick(0, 8) == 0) fields = static_cast<std::size_t>(pick(1, 8));
      for (std::size_t c = 0; c < fields; ++c) {
        text += (c == 0 ? "" : d) + std::to_string(pick(-999, 999)) + (delimiter == ',' ? "." : ",") +
                std::to_string(pick(0, 99));
      }
      text += "\n";
    }
    std::string preamble;
    const int lines = pick(1, 12);
    for (int k = 0; k < lines; ++k) {
      std::string line = metadata[static_cast<std::size_t>(pick(0, static_cast<int>(metadata.size()) - 1))];
      // Lines that could be rows or names of the table are no preamble of
      // it: blank-separated words are several names (a header right before
      // the data), a Name,Value pair is a row of two fields.
      if (delimiter == ' ' && line.find(' ') != std::string::npos && !line.starts_with('#')) continue;
      if (line.find(',') != std::string::npos) {
        if (delimiter == ' ' || width == 2) continue;
        std::replace(line.begin(), line.end(), ',', delimiter);
      }
      preamble += line + "\n";
    }
    // A line of metadata at least; one of several names before a table
    // without a header would be taken for its header.
    preamble += header ? "[Header]\n" : "[Data]\n";
    const auto moved = static_cast<std::int64_t>(std::count(preamble.begin(), preamble.end(), '\n'));
    const Read alone = read_all(text);
    const Read after = read_all(preamble + text);
    const std::string what = "table " + std::to_string(table) + ":\n" + preamble + text.substr(0, 200);
    ASSERT_TRUE(alone.log) << what << alone.error;
    ASSERT_TRUE(after.log) << what << after.error;
    EXPECT_EQ(alone.log->columns(), after.log->columns()) << what;
    ASSERT_EQ(alone.data.lines.size(), after.data.lines.size()) << what;
    for (std::size_t i = 0; i < alone.data.lines.size(); ++i) {
      EXPECT_EQ(alone.data.lines[i] + moved, after.data.lines[i]) << what;
    }
    for (std::size_t k = 0; k < alone.data.values.size(); ++k) {
      for (std::size_t i = 0; i < alone.data.values[k].size(); ++i) {
        ASSERT_TRUE(same_value(alone.data.values[k][i], after.data.values[k][i])) << what << k << " " << i;
      }
    }
    ASSERT_EQ(after.notes.size(), alone.notes.size() + 1) << what;
    EXPECT_TRUE(after.notes[0].ends_with(" before the " + std::string(header ? "header" : "data") +
                                         " skipped (not part of the table)"))
        << what << after.notes[0];
  }
}

}  // namespace
}  // namespace rig::import
