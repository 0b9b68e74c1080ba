// Several logs joined into one: maps per file, channels a file lacks,
// inversions, refusals; and the recording and provenance written from it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <sstream>

#include "driver/test_files.h"
#include "import/read_logs.h"
#include "import/recording_writer.h"

namespace rig::import {
namespace {

using rig::driver::testing::TempDir;
using rig::driver::testing::write_file;

// Three files with different separators, column orders and numbers of columns become four rows.
// One pass covers row origins, units, padding on both sides, inversion and the messages.
TEST(ReadLogs, JoinsFilesInOrderWithTheirOwnColumns) {
  TempDir dir;
  const std::string a = dir.file("speed1.csv");
  const std::string b = dir.file("speed2.txt");
  const std::string c = dir.file("speed3.csv");
  write_file(a, "time,displacement [in],force [kN]\n0,1,2\n0.5,1.5,2.5\n");
  write_file(b, "# second speed\ntime\tforce [kN]\tdisplacement [in]\ttemperature\n1\t3\t2\t20\n");
  write_file(c, "time,displacement [in],force [kN]\n2,3,4\n");
  ReadOptions options;
  options.invert = {Role::force};
  ImportedLog log;
  std::vector<std::string> messages;
  std::string error;
  const std::string paths[] = {a, b, c};
  ASSERT_TRUE(read_logs(paths, options, log, messages, error)) << error;
  ASSERT_EQ(log.rows(), 4u);
  EXPECT_EQ(log.files, (std::vector<std::string>{a, b, c}));
  // The files give 2, 1 and 1 rows, so they start at rows 0, 2 and 3.
  EXPECT_EQ(log.file_first_row, (std::vector<std::size_t>{0, 2, 3}));
  EXPECT_EQ(log.source[1].file, 0);
  EXPECT_EQ(log.source[1].line, 3);
  EXPECT_EQ(log.source[2].file, 1);
  EXPECT_EQ(log.source[2].line, 3);
  EXPECT_EQ(log.source[3].file, 2);
  EXPECT_EQ(log[Role::time], (std::vector<double>{0, 0.5, 1, 2}));
  // The vectors are compared exactly, so the expected values are written as the products the
  // conversion computes, not as rounded decimals.
  EXPECT_EQ(log[Role::displacement], (std::vector<double>{1 * 25.4, 1.5 * 25.4, 2 * 25.4, 3 * 25.4}));
  // The unit comes first, then the sign: 2 kN becomes 2000 N and then -2000.
  EXPECT_EQ(log[Role::force], (std::vector<double>{-2000, -2500, -3000, -4000}));
  // Only the second file has a temperature: missing on the other rows.
  ASSERT_TRUE(log.has(Role::temperature));
  // Rows 0 and 3 are filled in different ways: row 0 when the second file brings the channel in
  // late, row 3 when the third file lacks it.
  EXPECT_TRUE(std::isnan(log[Role::temperature][0]));
  EXPECT_EQ(log[Role::temperature][2], 20.0);
  EXPECT_TRUE(std::isnan(log[Role::temperature][3]));
  // A channel in none of the files stays empty instead of being filled with NaN.
  EXPECT_FALSE(log.has(Role::angle));
  EXPECT_FALSE(log.rate_is_setpoint);
  const std::string text = [&] {
    std::string t;
    for (const std::string& m : messages) t += m + "\n";
    return t;
  }();
  EXPECT_NE(text.find("columns of " + a + ":\n  time "), std::string::npos) << text;
  EXPECT_NE(text.find("columns of " + b + ":\n"), std::string::npos) << text;
  EXPECT_NE(text.find("temperature: not in the files before " + b + ": its samples there are missing\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("temperature: not in " + c + ": its samples there are missing\n"), std::string::npos) << text;
  EXPECT_NE(text.find("force: sign inverted (--invert force)\n"), std::string::npos) << text;
}

// Two files with the same header must share one heading that names both.
TEST(ReadLogs, FilesWithOneMapAreDescribedTogether) {
  ReadOptions options;
  ImportedLog log;
  std::vector<std::string> messages;
  std::string error;
  TempDir dir;
  std::vector<std::string> paths;
  for (const char* name : {"a.csv", "b.csv"}) {
    paths.push_back(dir.file(name));
    write_file(paths.back(), "t;x;load\n0;1;2\n");
  }
  ASSERT_TRUE(read_logs(paths, options, log, messages, error)) << error;
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages[0], "columns of " + paths[0] + ", " + paths[1] + ":");
  // One heading and the eight lines of one map. Described apart, the two files would give eighteen
  // messages.
  EXPECT_EQ(messages.size(), 9u);
}

TEST(ReadLogs, TimestampsOfSeveralFilesOnOneClock) {
  // The reference is the first file's first timestamp; the next files keep
  // their gaps, a JSON file of plain seconds cannot join them, and the clock
  // of each group of files with one map is said once.
  TempDir dir;
  std::vector<std::string> paths;
  const auto add = [&](const char* name, const char* text) {
    paths.push_back(dir.file(name));
    write_file(paths.back(), text);
  };
  add("a.csv", "Timestamp;x;force\n;0;0\n2026-12-01 10:00:00.000;1;2\n2026-12-01 10:00:00.005;1;2\n");
  add("b.csv", "Timestamp;x;force\n2026-12-01 10:01:00.000;1;2\n");
  add("c.csv", "Timestamp;x;force;temperature\n2026-12-02 09:00:00.25;1;2;20\n");
  ImportedLog log;
  std::vector<std::string> messages;
  std::string error;
  ASSERT_TRUE(read_logs(paths, {}, log, messages, error)) << error;
  EXPECT_TRUE(std::isnan(log[Role::time][0]));
  // Row 0 is left out because NaN never equals NaN. From 10:00:00.000 the others are 5 ms, one
  // minute, and 23 hours and 0.25 s later: 82,800.25 s.
  EXPECT_EQ(std::vector<double>(log[Role::time].begin() + 1, log[Role::time].end()),
            (std::vector<double>{0.0, 0.005, 60.0, 82'800.25}));
  // The reference keeps the stamp as the file wrote it, with its file and line.
  const std::string clock = "dates and times -> s since 2026-12-01 10:00:00.000 (" + paths[0] + ":3) (guessed from its name)";
  // Stops here if messages are missing, since the checks below index up to 10.
  ASSERT_GE(messages.size(), 11u);
  EXPECT_EQ(messages[0], "columns of " + paths[0] + ", " + paths[1] + ":");
  EXPECT_EQ(messages[1], "  time          column 1 \"Timestamp\", " + clock);
  // The temperature column gives c.csv another map and so a second group, after one heading and
  // eight lines. Its clock is still the one of a.csv.
  EXPECT_EQ(messages[9], "columns of " + paths[2] + ":");
  EXPECT_EQ(messages[10], "  time          column 1 \"Timestamp\", " + clock);

  // Each call starts with its own log and clock, so no kind of time carries over from one refusal
  // to the next.
  const auto refused = [&](std::vector<std::string> files) {
    ImportedLog l;
    std::vector<std::string> m;
    std::string e;
    EXPECT_FALSE(read_logs(files, {}, l, m, e));
    return e;
  };
  const std::string seconds = dir.file("seconds.json");
  write_file(seconds, "{\"time\": [null,\n 0.5], \"x\": [1, 2], \"force\": [3, 4]}\n");
  EXPECT_EQ(refused({paths[0], seconds}),
            seconds + ":2: column 1 (time): '0.5' is a number, but the time column of " + paths[0] +
                " holds a date and time");
  // The same two files the other way round: whichever comes first sets the kind, and the later one
  // is refused.
  EXPECT_EQ(refused({seconds, paths[0]}),
            paths[0] + ":3: column 1 (Timestamp): '2026-12-01 10:00:00.000' is a date and time, but the time column of " +
                seconds + " holds a number");
  const std::string times_of_day = dir.file("tod.csv");
  write_file(times_of_day, "Timestamp;x;force\n10:00:00;1;2\n");
  // Both files hold timestamps, but a time of day has no date to place it on the clock of the
  // first file.
  EXPECT_EQ(refused({paths[0], times_of_day}),
            times_of_day + ":2: column 1 (Timestamp): '10:00:00' is a time of day, but the time column of " +
                paths[0] + " holds a date and time");
  const std::string in_ms = dir.file("ms.csv");
  write_file(in_ms, "Time [ms];x;force\n2026-12-01 10:00:00;1;2\n");
  // A single file is enough here: the refusal comes from the unit in the header, not from a clash
  // between files.
  EXPECT_EQ(refused({in_ms}),
            in_ms + ":2: column 1 (Time [ms]): timestamps ('2026-12-01 10:00:00'), but the column's unit is ms, not s");
}

// Each case expects the exact text of the error, so a change of wording in the import code shows
// up here.
TEST(ReadLogs, Refusals) {
  TempDir dir;
  const std::string good = dir.file("good.csv");
  write_file(good, "time,x,force\n0,1,2\n");
  const std::string no_force = dir.file("noforce.csv");
  write_file(no_force, "time,x\n0,1\n");
  const std::string bad = dir.file("bad.csv");
  write_file(bad, "time,x,force\n0,1,2\n1,2,x\n");
  const auto refused = [&](std::vector<std::string> paths, const ReadOptions& options) {
    ImportedLog log;
    std::vector<std::string> messages;
    std::string error;
    EXPECT_FALSE(read_logs(paths, options, log, messages, error));
    return error;
  };
  // The good file before it does not help: one bad field refuses the whole read, with the line and
  // column it stands in.
  EXPECT_EQ(refused({good, bad}, {}), bad + ":3: column 3 (force): 'x' is not a number");
  // The x column is taken as the displacement, so that check passes and the force is the one
  // named.
  EXPECT_EQ(refused({no_force}, {}), no_force + ": no force column; name it with --channel force=COLUMN[:UNIT]");
  EXPECT_EQ(refused({good, dir.file("gone.csv")}, {}), dir.file("gone.csv") + ": cannot be read (No such file or directory)");
  EXPECT_EQ(refused({dir.path().string()}, {}), dir.path().string() + ": cannot be read (Is a directory)");
  ReadOptions invert;
  invert.invert = {Role::angle};
  // The file itself reads well; the refusal comes from finish_log, once all files are in.
  EXPECT_EQ(refused({good}, invert), "--invert angle: " + good + ": no angle column");
  ReadOptions set_point;
  set_point.rate_is_setpoint = true;
  EXPECT_EQ(refused({good}, set_point), "--rate-setpoint: " + good + ": no rate column");
  // A column named for every file must be in every file.
  ReadOptions named;
  named.channels.push_back({Role::temperature, "temp", "", "--channel temperature=temp"});
  const std::string with_temp = dir.file("temp.csv");
  write_file(with_temp, "time,x,force,temp\n0,1,2,3\n");
  // The first file has the column and the second does not. Had the channel been guessed from its
  // name, the second file's rows would just be missing; a column asked for by name is refused
  // instead.
  EXPECT_EQ(refused({with_temp, good}, named),
            good + ": no column called \"temp\" (--channel temperature=temp); the columns: \"time\", \"x\", \"force\"");
}

// None of the first three files gives a displacement or a force by name: two have headers that are
// not recognised, one has no header.
TEST(ReadLogs, TheLogsOwnColumnsAreSaidWhenForceOrDisplacementIsInNone) {
  TempDir dir;
  const std::string de1 = dir.file("de1.csv");
  const std::string de2 = dir.file("de2.csv");
  const std::string bare = dir.file("bare.csv");
  const std::string good = dir.file("good.csv");
  write_file(de1, "Zeit [s];Weg [mm];Kraft [kN]\n0;1;2\n");
  write_file(de2, "Zeit [s];Weg [mm];Kraft [kN]\n1;2;3\n");
  write_file(bare, "0,1,2\n1,2,3\n");
  write_file(good, "time,x,force\n0,1,2\n");
  const auto read = [&](std::vector<std::string> paths, std::vector<std::string>& messages, std::string& error) {
    ImportedLog log;
    // read_logs only adds to the messages, so those of the call before have to go first.
    messages.clear();
    return read_logs(paths, {}, log, messages, error);
  };
  std::vector<std::string> messages;
  std::string error;
  ASSERT_FALSE(read({de1, de2, bare}, messages, error));
  // The force is lacking too, but the displacement is checked first and is the only one named.
  EXPECT_EQ(error, de1 + ", " + de2 + ", " + bare + ": no displacement column; name it with --channel "
                                                    "displacement=COLUMN[:UNIT]");
  ASSERT_GE(messages.size(), 2u);
  // The column lists are the last messages before the refusal: one for the two files with equal
  // headers, then one for the file without names.
  EXPECT_EQ(messages[messages.size() - 2], de1 + ", " + de2 + "'s columns: 1 \"Zeit [s]\", 2 \"Weg [mm]\", 3 \"Kraft [kN]\"");
  EXPECT_EQ(messages.back(), bare + "'s columns: 1, 2, 3 (no names)");
  // Where another file gives them, nothing more is said.
  ASSERT_TRUE(read({de1, good}, messages, error)) << error;
  // The rows of de1.csv have neither channel, but good.csv gives both to the joined log, which is
  // enough to leave the lists out.
  for (const std::string& m : messages) EXPECT_EQ(m.find("'s columns"), std::string::npos) << m;
}

TEST(ReadLogs, APreambleSkippedIsSaidWhenTheColumnsAreRefused) {
  TempDir dir;
  const std::string daq = dir.file("daq.txt");
  write_file(daq, "Operator: J. Doe\nt,x,f\n0,1,2\n");
  ReadOptions options;
  options.channels.push_back({Role::force, "Kraft", "", "--channel force=Kraft"});
  ImportedLog log;
  std::vector<std::string> messages;
  std::string error;
  const std::string paths[] = {daq};
  ASSERT_FALSE(read_logs(paths, options, log, messages, error));
  EXPECT_EQ(error, daq + ": no column called \"Kraft\" (--channel force=Kraft); the columns: \"t\", \"x\", \"f\"");
  // The refusal comes while mapping, so there is no map to describe and the note on the skipped
  // line is the only message.
  EXPECT_EQ(messages, std::vector<std::string>{daq + ": line 1 before the header skipped (not part of the table)"});
}

// Calls append_log directly with the text in memory, so no file is needed.
TEST(ReadLogs, ARateSetPoint) {
  ImportedLog log;
  TimeColumns time;
  std::vector<std::string> map_lines;
  std::string own_columns;
  std::vector<std::string> messages;
  std::string error;
  ASSERT_TRUE(append_log("log.csv", LogBytes(std::string("t,x,force,target rpm\n0,1,2,60\n")), {}, log, time,
                         map_lines, own_columns, messages, error))
      << error;
  // The options are left at their defaults, so the flag can only come from the column's own name.
  EXPECT_TRUE(log.rate_is_setpoint);
  // 60 turns a minute are stored as 1 turn a second.
  EXPECT_EQ(log[Role::rate], std::vector<double>{1.0});
}

ImportedLog full_log(std::size_t rows) {
  ImportedLog log;
  // The comma and the quotes in the second name force the provenance to quote it.
  log.files = {"a.csv", "run 2, \"slow\".csv"};
  log.file_first_row = {0, rows / 2};
  for (std::size_t i = 0; i < rows; ++i) {
    log.source.push_back({i < rows / 2 ? 0 : 1, static_cast<std::int64_t>(i + 2)});
    for (auto& c : log.channel) c.push_back(static_cast<double>(i));
  }
  return log;
}

// Writes values that are hard to keep in decimal, parses the text again and expects the same
// doubles bit for bit or, for NaN, the same word.
TEST(RecordingWriter, EveryValueReadsBackAsItWas) {
  ImportedLog log = full_log(6);
  // Fractions with no exact binary form, a tiny and a long number, the smallest subnormal and the
  // most negative finite double.
  const double awkward[] = {0.1,     1.0 / 3.0,    -2.5e-300, 123456789.12345678,
                            4.9e-324, -1.7976931348623157e308};
  log[Role::force].assign(std::begin(awkward), std::end(awkward));
  log[Role::temperature][1] = std::numeric_limits<double>::quiet_NaN();
  // A NaN with its sign bit set must come out as plain "nan" too.
  log[Role::temperature][2] = -std::numeric_limits<double>::quiet_NaN();
  log[Role::rate][3] = -std::numeric_limits<double>::infinity();
  std::string error;
  ASSERT_TRUE(check_recording(log, error)) << error;
  const std::string text = format_recording(log);
  std::istringstream lines(text);
  std::string line;
  std::size_t row = 0;
  while (std::getline(lines, line)) {
    ASSERT_LE(line.size(), 254u);
    std::istringstream fields(line);
    std::string field;
    std::size_t r = 0;
    while (std::getline(fields, field, ',')) {
      // Field r of a line belongs to channel r, and line `row` to that row of the log.
      const double expected = log.channel[r][row];
      const double got = std::strtod(field.c_str(), nullptr);
      if (std::isnan(expected)) {
        EXPECT_EQ(field, "nan");
      } else {
        // Compared without a tolerance: the text must hold enough digits to give the double back.
        EXPECT_EQ(got, expected) << field;
      }
      ++r;
    }
    EXPECT_EQ(r, role_count);
    ++row;
  }
  EXPECT_EQ(row, 6u);
  // Row 0 is 0 in every channel but the force, which puts 0.1 in the sixth place and fixes the
  // order of the columns. It also shows that the shortest form is written, not 17 digits.
  EXPECT_EQ(text.substr(0, text.find('\n')), "0,0,0,0,0,0.1,0,0");
  EXPECT_NE(text.find(",-inf,"), std::string::npos);
}

// The first column counts the recording's lines from 1, the last one gives the line in the source
// file. A name with commas or quotes is quoted and its inner quotes are doubled; a plain name is
// left bare.
TEST(RecordingWriter, Provenance) {
  const ImportedLog log = full_log(6);
  EXPECT_EQ(format_provenance(log),
            "line,file,file_line\n1,a.csv,2\n2,a.csv,3\n3,a.csv,4\n"
            "4,\"run 2, \"\"slow\"\".csv\",5\n5,\"run 2, \"\"slow\"\".csv\",6\n6,\"run 2, \"\"slow\"\".csv\",7\n");
}

TEST(RecordingWriter, OnlyWholeRecordingsAreWritten) {
  ImportedLog log = full_log(6);
  std::string error;
  // One value short is enough to refuse the recording: its rows could no longer be filled in every
  // channel.
  log[Role::angle].pop_back();
  EXPECT_FALSE(check_recording(log, error));
  EXPECT_EQ(error, "the angle channel has 5 values for 6 rows");
  log = full_log(4);
  EXPECT_FALSE(check_recording(log, error));
  // 4 rows are one below the least a recording takes. The names are joined as they are here,
  // without the quoting used in the provenance.
  EXPECT_EQ(error, "a.csv, run 2, \"slow\".csv: the logs give 4 rows; a recording needs at least 5");
  // With a single file left, the message must switch to the singular.
  log.files.resize(1);
  EXPECT_FALSE(check_recording(log, error));
  EXPECT_EQ(error, "a.csv: the log gives 4 rows; a recording needs at least 5");
}

}  // namespace
}  // namespace rig::import
