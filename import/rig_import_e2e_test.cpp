// rig-import end to end: a simulated recording rewritten as the logs of
// other rigs (semicolons and decimal commas, units in the header or on a
// line of their own, other units, JSON of both shapes, one file per speed),
// imported back and analysed by block-analyser, gives the original's speeds,
// peak forces and work. Malformed logs are refused and nothing is written.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "driver/test_files.h"
#include "tools/simulator.h"

namespace {

namespace fs = std::filesystem;
using rig::driver::testing::read_file;
using rig::driver::testing::TempDir;
using rig::driver::testing::write_file;
using Matrix = std::vector<std::vector<double>>;

// The paths of the two programs are string literals the build defines. The tests start both as
// processes of their own, so they judge them by exit status, standard error and the files written,
// not through any function call.
const std::string import_exe = RIG_IMPORT_EXE;
const std::string block_exe = BLOCK_ANALYSER_EXE;

// `status` is the exit code, or -1 when the command did not end by exiting; `err` is all it wrote
// to standard error.
struct Outcome {
  int status = -1;
  std::string err;
};

// The command goes through the shell, so it may start with environment settings such as
// OMP_NUM_THREADS=5 and its file names need quoting. Standard output is dropped. `err_path` is
// overwritten by each run that names it, so the text is read back at once and kept in the result.
Outcome run(const std::string& command, const std::string& err_path) {
  const int raw = std::system((command + " 2>'" + err_path + "' >/dev/null").c_str());
  Outcome r;
  // std::system returns a wait status, not an exit code; WEXITSTATUS has a meaning only where
  // WIFEXITED holds.
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.err = read_file(err_path);
  return r;
}

// Quotes a word for the shell, where spaces and double quotes then stand for themselves. The word
// must hold no single quote, since that would end the quoting early.
std::string quoted(const std::string& s) { return "'" + s + "'"; }

Matrix parse(const std::string& text) { return rig::driver::testing::parse_number_rows(text); }

// std::to_chars without a precision gives the fewest digits that read back as the same double, so
// writing a log loses nothing. No double needs more than 24 characters that way, so 32 are enough.
std::string shortest(double v) {
  char buf[32];
  return {buf, std::to_chars(buf, buf + sizeof buf, v).ptr};
}

// How a test writes a log: which columns, in which unit, how delimited.
struct LogFormat {
  // `columns` picks and orders the fields: its k-th entry is the rig-sim column written as the
  // log's k-th field. `header` and `units_line` are in the log's order and have to be permuted
  // along with it.
  std::vector<std::size_t> columns{0, 1, 2, 3, 4, 5, 6, 7};  // rig-sim columns, in the log's order
  std::vector<std::string> header;                          // empty: none
  std::vector<std::string> units_line;                      // empty: none
  // Called with the rig-sim column, not the log's position, and the value in the recording's unit;
  // returns the value in the log's unit.
  std::function<double(std::size_t, double)> to_log = [](std::size_t, double v) { return v; };
  std::string delimiter = ",";
  // Needs a delimiter other than the comma, or the fields could no longer be told apart.
  bool decimal_comma = false;
};

// Rows [first, last) of `table` (the recording's values as its file holds them).
std::string text_log(const Matrix& table, const LogFormat& f, std::size_t first, std::size_t last) {
  std::string text;
  // Lines end in CR LF, so the importer has to cope with a carriage return after the last field of
  // each.
  const auto line = [&](const std::vector<std::string>& fields) {
    for (std::size_t k = 0; k < fields.size(); ++k) text += (k > 0 ? f.delimiter : "") + fields[k];
    text += "\r\n";
  };
  if (!f.header.empty()) line(f.header);
  if (!f.units_line.empty()) line(f.units_line);
  for (std::size_t i = first; i < last; ++i) {
    std::vector<std::string> fields;
    // Conversion comes before formatting, and the decimal comma after it, on the finished text:
    // 0.25 becomes "0.25" and then "0,25".
    for (std::size_t c : f.columns) {
      std::string v = shortest(f.to_log(c, table[i][c]));
      if (f.decimal_comma) std::replace(v.begin(), v.end(), '.', ',');
      fields.push_back(v);
    }
    line(fields);
  }
  return text;
}

// Millimetres in an inch and newtons in a kip. The tests divide by them to write a log, and the
// importer has to multiply back.
constexpr double inch = 25.4;
constexpr double kip = 4448.2216152605;

// GoogleTest builds a new fixture for each test, so each starts with its own directory and its own
// simulated recording. The usual path is: write `table_` as a log, import it, analyse the result
// and compare that with `expected_`, the analysis of the original.
class RigImport : public ::testing::Test {
 protected:
  void SetUp() override {
    rig::sim::SimConfig c;
    c.seed = 5;
    c.settings = {375.0, 1125.0, 2250.0};
    c.revolutions_per_speed = 8.0;
    rec_ = rig::sim::simulate(c);
    original_ = dir_.file("original.txt");
    const std::string text = rig::sim::format_recording(rec_, rig::sim::FormatOptions{});
    write_file(original_, text);
    // The logs are written from the values the analysers read in the
    // original file, so that a log read exactly gives the same bytes.
    table_ = parse(text);
    // The reference comes from the same analyser that later reads the imported recordings, so a
    // difference is down to the import. The row count is checked first because a comparison with
    // an empty table would prove nothing; when this assertion fails, the test body is not run.
    expected_ = analyse(original_);
    ASSERT_EQ(parse(expected_).size(), 2 * rec_.truth.size() + 1);
  }

  // block-analyser's output file; a recording imported from a clean
  // simulation must raise none of the analysers' plausibility warnings.
  std::string analyse(const std::string& recording) {
    // The output is named after its input, so analysing the imported recording leaves the
    // original's analysis in place.
    const std::string out = recording + ".block";
    const Outcome r = run(quoted(block_exe) + " " + quoted(recording) + " " + quoted(out), dir_.file("block.err"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("Warning:"), std::string::npos) << recording << "\n" << r.err;
    return read_file(out);
  }

  // Imports `logs` with `options`; the analysis of what it wrote.
  std::string import(const std::vector<std::string>& logs, const std::string& options, Outcome* result = nullptr) {
    // The logs follow in the order given, which matters when several files are joined. Each call
    // writes to the same imported.txt, so a test that compares two imports has to read the first
    // before it starts the second.
    std::string command = quoted(import_exe) + " " + options + " -o " + quoted(dir_.file("imported.txt"));
    for (const std::string& log : logs) command += " " + quoted(log);
    const Outcome r = run(command, dir_.file("import.err"));
    // Set before the status is checked, so the caller has the messages of a failed import too.
    if (result != nullptr) *result = r;
    EXPECT_EQ(r.status, 0) << command << "\n" << r.err;
    // After a failed import the analyser is not run, as imported.txt may be absent or left from an
    // earlier call. The empty text returned then makes a comparison of results fail as well.
    if (r.status != 0) return {};
    return analyse(dir_.file("imported.txt"));
  }

  // Every speed as in the original; peak force (column 3) and work (column
  // 6) within 1 % of it.
  void expect_close(const std::string& got_text) {
    const Matrix got = parse(got_text);
    const Matrix want = parse(expected_);
    // Equal sizes make the indexing below valid. The assertion leaves only this helper, not the
    // test that called it.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
      // Speeds must be equal to the last bit, while forces and work have a relative margin: for a
      // peak of 2000, anything from 1980 to 2020 passes. Where the wanted value is 0, only 0 does,
      // and a NaN on either side fails.
      EXPECT_EQ(got[i][1], want[i][1]) << "row " << i;
      for (std::size_t c : {2u, 5u}) {
        EXPECT_LE(std::fabs(got[i][c] - want[i][c]), 0.01 * std::fabs(want[i][c])) << "row " << i << " column " << c + 1;
      }
    }
  }

  // Writes the text under the test's directory and returns the path. A name used twice in one test
  // replaces the earlier file.
  std::string log_file(const std::string& name, const std::string& text) {
    const std::string path = dir_.file(name);
    write_file(path, text);
    return path;
  }

  TempDir dir_;
  rig::sim::Recording rec_;
  // `table_` is indexed by row and then by rig-sim column.
  Matrix table_;
  std::string original_;
  std::string expected_;
};

// For logs without a header, which offer no names to find the channels by. The numbers count from
// 1 and follow the default order of LogFormat's `columns`, so a log written in another order needs
// other options.
const std::string all_by_number =
    "--channel time=1 --channel setting=2 --channel rate=3 --channel angle=4 --channel displacement=5 "
    "--channel force=6 --channel temperature=7 --channel stroke=8";

TEST_F(RigImport, SemicolonsAndDecimalCommas) {
  LogFormat f;
  f.delimiter = ";";
  f.decimal_comma = true;
  const std::string log = log_file("export.csv", "\xEF\xBB\xBF" + text_log(table_, f, 0, rec_.rows()));
  expect_close(import({log}, all_by_number));
  // The provenance table beside the recording names every line's source.
  const std::string provenance = read_file(dir_.file("imported.source.csv"));
  EXPECT_TRUE(provenance.starts_with("line,file,file_line\n1," + log + ",1\n2," + log + ",2\n")) << provenance.substr(0, 200);
}

TEST_F(RigImport, AHeaderWithOtherUnits) {
  LogFormat f;
  f.header = {"Time [s]", "Setting", "Rate [rpm]", "Angle [rad]", "Disp (in)", "Force [kip]", "Temp [F]", "Stroke [in]"};
  // The inverse of what the importer has to do: 2 Hz is written as 120 rpm, 180 degrees as pi,
  // 25.4 mm as 1 inch and 20 C as 68 F. The importer learns the units from the header alone, where
  // they stand in square brackets or in parentheses.
  f.to_log = [](std::size_t c, double v) {
    switch (c) {
      case rig::sim::col_rate: return v * 60.0;
      case rig::sim::col_angle: return v / 180.0 * std::numbers::pi;
      case rig::sim::col_displacement:
      case rig::sim::col_stroke: return v / inch;
      case rig::sim::col_force: return v / kip;
      case rig::sim::col_temperature: return v * 9.0 / 5.0 + 32.0;
      default: return v;
    }
  };
  const std::string log = log_file("rig2.csv", text_log(table_, f, 0, rec_.rows()));
  Outcome r;
  expect_close(import({log}, "", &r));
  // Every column was guessed from its name, and said so.
  EXPECT_NE(r.err.find("  force         column 6 \"Force [kip]\", kip -> N (guessed from its name)\n"),
            std::string::npos)
      << r.err;
}

TEST_F(RigImport, AUnitsLineAndColumnsInAnotherOrder) {
  LogFormat f;
  // The log's second field is rig-sim column 5, so it is headed "load", has the unit "kN" and is
  // divided by 1000 below under `col_force`. Moving an entry here means moving it in the two lists
  // that follow as well.
  f.columns = {0, 5, 4, 3, 2, 1, 7, 6};
  f.header = {"time", "load", "position", "encoder", "frequency", "setting", "stroke", "temperature"};
  f.units_line = {"ms", "kN", "mm", "deg", "Hz", "", "mm", "C"};
  f.delimiter = "\t";
  f.to_log = [](std::size_t c, double v) {
    if (c == rig::sim::col_time) return v * 1000.0;
    if (c == rig::sim::col_force) return v / 1000.0;
    return v;
  };
  // The comment line comes before the header, so the importer has to pass it by before it looks
  // for the names.
  const std::string log = log_file("daq.txt", "# DAQ export\n" + text_log(table_, f, 0, rec_.rows()));
  expect_close(import({log}, ""));
}

TEST_F(RigImport, APreambleBeforeTheTable) {
  // A logger's metadata before the header: the same recording as the table
  // alone, its provenance pointing at the file's own lines, the skip said.
  LogFormat f;
  // Only three channels are in this log; the importer has to supply the other five itself.
  f.columns = {0, 4, 5};
  f.header = {"Time [s]", "Position [mm]", "Load [N]", ""};  // a trailing tab
  f.delimiter = "\t";
  const std::string table = text_log(table_, f, 0, rec_.rows());
  const std::string alone = log_file("table.txt", table);
  const std::string daq = log_file("daq.txt", "Sample rate: 200 Hz\r\nOperator: J. Doe\r\n[Channels]\r\n"
                                              "Position\tLVDT 2\r\nLoad\tcell 7\r\n\r\n" + table);
  // Runs the importer without the analyser and reads both outputs before returning, since the next
  // call writes to the same two files.
  const auto recording = [&](const std::string& log, Outcome& r, std::string& provenance) {
    const Outcome done = run(quoted(import_exe) + " -o " + quoted(dir_.file("imported.txt")) + " " + quoted(log),
                             dir_.file("import.err"));
    r = done;
    provenance = read_file(dir_.file("imported.source.csv"));
    return read_file(dir_.file("imported.txt"));
  };
  Outcome r;
  std::string alone_source;
  std::string daq_source;
  const std::string want = recording(alone, r, alone_source);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string got = recording(daq, r, daq_source);
  ASSERT_EQ(r.status, 0) << r.err;
  // Comparing inside EXPECT_TRUE keeps a failure from printing two whole recordings.
  EXPECT_TRUE(got == want);
  EXPECT_NE(r.err.find("rig-import: " + daq + ": lines 1-6 before the header skipped (not part of the table)\n"),
            std::string::npos)
      << r.err;
  // Every row's line is the table's own plus the six lines before it.
  std::istringstream a(alone_source);
  std::istringstream b(daq_source);
  std::string la;
  std::string lb;
  std::getline(a, la);
  std::getline(b, lb);
  std::size_t rows = 0;
  while (std::getline(a, la) && std::getline(b, lb)) {
    const std::size_t ca = la.rfind(',');
    const std::size_t cb = lb.rfind(',');
    ASSERT_EQ(la.substr(0, la.find(',')), lb.substr(0, lb.find(',')));
    ASSERT_EQ(std::stoll(la.substr(ca + 1)) + 6, std::stoll(lb.substr(cb + 1))) << la << " | " << lb;
    ++rows;
  }
  // When the first table ends, the loop stops without reading the second, so a surplus line there
  // still shows up here.
  EXPECT_FALSE(std::getline(a, la) || std::getline(b, lb));
  // Guards against two tables that agree only because they hold next to nothing.
  EXPECT_GT(rows, rec_.rows() / 2);
  EXPECT_TRUE(daq_source.starts_with("line,file,file_line\n1," + daq + ",8\n")) << daq_source.substr(0, 200);
}

TEST_F(RigImport, JsonChannelsAndJsonRows) {
  // The units are given in two ways, one in a "units" object and one under a key of the channel's
  // own, and both must be honoured. As this metadata comes first, each channel can open with a
  // comma.
  std::string channels = "{\"rig\": \"sim\",\n \"units\": {\"force\": \"kip\"},\n \"displacement units\": \"in\"";
  for (std::size_t c = 0; c < rig::sim::column_count; ++c) {
    static const char* names[] = {"time", "setting", "rate", "angle", "displacement", "force", "temperature", "stroke"};
    channels += std::string(",\n \"") + names[c] + "\": [";
    for (std::size_t i = 0; i < rec_.rows(); ++i) {
      double v = table_[i][c];
      if (c == rig::sim::col_force) v /= kip;
      if (c == rig::sim::col_displacement) v /= inch;
      channels += (i > 0 ? ",\n" : "") + (std::isnan(v) ? std::string("NaN") : shortest(v));
    }
    channels += "]";
  }
  expect_close(import({log_file("channels.json", channels + "}\n")}, ""));

  // The second shape names the columns once and then holds one array a row. It uses other names
  // for some channels, such as "t" and "load", and leaves the values in the recording's units.
  std::string rows = "{\"columns\": [\"t\", \"setting\", \"rate\", \"angle\", \"x\", \"load\", \"temp\", \"stroke\"],\n"
                     " \"data\": [";
  for (std::size_t i = 0; i < rec_.rows(); ++i) {
    rows += i > 0 ? ",\n  [" : "\n  [";
    for (std::size_t c = 0; c < rig::sim::column_count; ++c) rows += (c > 0 ? ", " : "") + shortest(table_[i][c]);
    rows += "]";
  }
  expect_close(import({log_file("rows.json", rows + "]}")}, ""));
}

TEST_F(RigImport, JsonChannelObjectsRowsAsObjectsAndJsonLinesGiveTheCsvRecording) {
  // The same rows, force in kN, as a CSV log and in each of the three JSON
  // shapes; a missing sample is "NaN" in a channel, an absent key in a row
  // object, null in JSON Lines. Each import writes the CSV's recording.
  static const char* names[] = {"time", "setting", "rate", "angle", "displacement", "force", "temperature", "stroke"};
  // A copy, as the gaps are wanted in this test's logs only: rows 5, 102, 199 and so on lose their
  // temperature.
  Matrix table = table_;
  for (std::size_t i = 5; i < table.size(); i += 97) table[i][rig::sim::col_temperature] = NAN;
  // Each JSON shape takes its values from here, and the CSV log divides the force in the same way,
  // so all four logs hold the same doubles and the recordings can be compared byte for byte.
  const auto sample = [&](std::size_t i, std::size_t c) {
    return c == rig::sim::col_force ? table[i][c] / 1000.0 : table[i][c];
  };
  LogFormat f;
  f.header = {names, names + rig::sim::column_count};
  f.header[rig::sim::col_force] = "force [kN]";
  f.to_log = [](std::size_t c, double v) { return c == rig::sim::col_force ? v / 1000.0 : v; };
  import({log_file("rows.csv", text_log(table, f, 0, rec_.rows()))}, "");
  // Read now, because the imports below overwrite the file.
  const std::string want = read_file(dir_.file("imported.txt"));
  // Makes sure the gaps reached the recording, or the comparisons would not test them. Temperature
  // is the seventh of eight columns, so its "nan" has a comma on both sides.
  ASSERT_NE(want.find(",nan,"), std::string::npos);

  std::string channels = "{\"rig\": \"sim\", \"channels\": [";
  for (std::size_t c = 0; c < rig::sim::column_count; ++c) {
    // Each channel after the first begins by closing the one before it; the last is closed where
    // the file is written.
    channels += std::string(c > 0 ? "]},\n" : "\n") + " {\"name\": \"" + names[c] + "\"" +
                (c == rig::sim::col_force ? ", \"unit\": \"kN\"" : "") + ", \"values\": [";
    for (std::size_t i = 0; i < rec_.rows(); ++i) {
      const double v = sample(i, c);
      channels += (i > 0 ? ", " : "") + (std::isnan(v) ? std::string("\"NaN\"") : shortest(v));
    }
  }
  std::string records = "{\"units\": {\"force\": \"kN\"},\n \"rows\": [";
  std::string lines;
  for (std::size_t i = 0; i < rec_.rows(); ++i) {
    std::string record;
    std::string line;
    for (std::size_t c = 0; c < rig::sim::column_count; ++c) {
      const double v = sample(i, c);
      const std::string value = std::isnan(v) ? std::string("null") : shortest(v);
      // The comma depends on whether the record is still empty, not on the column, because a
      // missing sample leaves out its key.
      if (!std::isnan(v)) record += std::string(record.empty() ? "" : ", ") + "\"" + names[c] + "\": " + value;
      line += std::string(c > 0 ? ", \"" : "\"") + (c == rig::sim::col_force ? "force [kN]" : names[c]) + "\": " + value;
    }
    records += (i > 0 ? ",\n  {" : "\n  {") + record + "}";
    lines += "{" + line + "}\n";
  }
  const std::string jsonl = log_file("rows.jsonl", lines);
  for (const std::string& log : {log_file("channels.json", channels + "]}]}\n"), log_file("records.json", records + "]}"),
                                 jsonl}) {
    import({log}, "");
    EXPECT_TRUE(read_file(dir_.file("imported.txt")) == want) << log;
  }
  // Each row traced to its own line.
  const std::string provenance = read_file(dir_.file("imported.source.csv"));
  EXPECT_TRUE(provenance.starts_with("line,file,file_line\n1," + jsonl + ",1\n2," + jsonl + ",2\n"))
      << provenance.substr(0, 200);
}

TEST_F(RigImport, OneFilePerSpeed) {
  // One file per segment of the schedule, each with its setting column,
  // joined back in order.
  LogFormat f;
  f.header = {"time", "setting", "rate", "angle", "displacement", "force", "temperature", "stroke"};
  std::vector<std::string> logs;
  // Segments are half-open row ranges, from `first_row` up to but not including `first_row +
  // row_count`. The files are passed in the schedule's order.
  for (std::size_t s = 0; s < rec_.segments.size(); ++s) {
    const rig::sim::Segment& seg = rec_.segments[s];
    logs.push_back(log_file("speed" + std::to_string(s) + ".csv",
                            text_log(table_, f, seg.first_row, seg.first_row + seg.row_count)));
  }
  ASSERT_GE(logs.size(), 4u);
  Outcome r;
  expect_close(import(logs, "", &r));
  EXPECT_NE(r.err.find("columns of " + logs[0] + ", " + logs[1]), std::string::npos) << r.err;
}

// The time `seconds` (as the recording writes it, "12.345000") after
// 2026-12-01 23:59:30, as an ISO date and time ("2026-12-01T23:59:42.345000Z"),
// or (`date` false) as a time of day ("23:59:42.345000").
std::string clock_text(const std::string& seconds, bool date) {
  // The fraction is cut off as text and copied unchanged, so no rounding can alter the six
  // decimals. "12.345000" gives 12 + 86370 = 86382 whole seconds, which is 23:59:42 on day 0;
  // "30.000000" gives 86400, which is 00:00:00 on day 1.
  const std::size_t point = seconds.find('.');
  const long whole = std::stol(seconds.substr(0, point)) + (23 * 60 + 59) * 60 + 30;
  const long day = whole / 86400;
  const long s = whole % 86400;
  char text[64];
  std::snprintf(text, sizeof text, "2026-12-%02ldT%02ld:%02ld:%02ld%sZ", 1 + day, s / 3600, s / 60 % 60, s % 60,
                point == std::string::npos ? "" : seconds.substr(point).c_str());
  const std::string t = text;
  // Drops the 11 characters up to and including the "T", and the final "Z": 12 fewer than the
  // whole.
  return date ? t : t.substr(11, t.size() - 12);
}

TEST_F(RigImport, TimestampsGiveTheSameRecordingAsSeconds) {
  // The recording's own time column (six decimals) as seconds, as dates and
  // times (in text and in JSON), and as times of day in one file per speed;
  // the clock passes midnight 30 s in, and the files go on from one another.
  LogFormat f;
  f.header = {"time", "setting", "rate", "angle", "displacement", "force", "temperature", "stroke"};
  // Replaces the first field of each line, so it relies on time being the first column and the
  // comma being the delimiter. `kind` is 0 for seconds, 1 for dates and times, 2 for times of day.
  // std::getline leaves the carriage return on the line, so the line ends stay CR LF.
  const auto with_time = [&](std::size_t first, std::size_t last, int kind) {
    std::string text = text_log(table_, f, first, last);
    std::istringstream in(text);
    std::string out;
    std::string line;
    std::getline(in, line);
    out += line + "\n";
    for (std::size_t i = first; std::getline(in, line); ++i) {
      char seconds[32];
      const auto end = std::to_chars(seconds, seconds + sizeof seconds, table_[i][0], std::chars_format::fixed, 6).ptr;
      const std::string time = kind == 0 ? std::string(seconds, end) : clock_text(std::string(seconds, end), kind == 1);
      out += time + line.substr(line.find(','));
      out += "\n";
    }
    return out;
  };
  // The reference is a log with the same six decimals as the timestamps, so every variant carries
  // the same digits and equal bytes can be demanded.
  const std::string numbers = log_file("seconds.csv", with_time(0, rec_.rows(), 0));
  import({numbers}, "");
  const std::string want = read_file(dir_.file("imported.txt"));
  ASSERT_FALSE(want.empty());

  const std::string dates = log_file("dates.csv", with_time(0, rec_.rows(), 1));
  // Proves that the log really crosses midnight: a row at exactly 30 s falls on the first instant
  // of the second day.
  EXPECT_NE(read_file(dates).find("\n2026-12-02T00:00:00.000000Z,"), std::string::npos);
  Outcome r;
  import({dates}, "", &r);
  EXPECT_TRUE(read_file(dir_.file("imported.txt")) == want);
  EXPECT_NE(r.err.find("  time          column 1 \"time\", dates and times with UTC offsets -> s since "
                       "2026-12-01T23:59:30.000000Z (" + dates + ":2) (guessed from its name)\n"),
            std::string::npos)
      << r.err;

  // JSON channels, the time as strings.
  std::string json = "{";
  for (std::size_t c = 0; c < rig::sim::column_count; ++c) {
    json += (c > 0 ? "],\n\"" : "\"") + f.header[c] + "\": [";
    for (std::size_t i = 0; i < rec_.rows(); ++i) {
      char seconds[32];
      const auto end = std::to_chars(seconds, seconds + sizeof seconds, table_[i][c], std::chars_format::fixed, 6).ptr;
      // Only the time becomes a quoted string; the other channels stay numbers, with NaN for a
      // missing sample.
      json += (i > 0 ? ",\n" : "") + (c == 0 ? "\"" + clock_text(std::string(seconds, end), true) + "\""
                                             : std::isnan(table_[i][c]) ? std::string("NaN") : shortest(table_[i][c]));
    }
  }
  import({log_file("dates.json", json + "]}\n")}, "");
  EXPECT_TRUE(read_file(dir_.file("imported.txt")) == want);

  std::vector<std::string> logs;
  for (std::size_t s = 0; s < rec_.segments.size(); ++s) {
    const rig::sim::Segment& seg = rec_.segments[s];
    // Times of day carry no date, so the importer has to recognise from their order that the clock
    // has passed midnight, within a file or between two.
    logs.push_back(log_file("day" + std::to_string(s) + ".csv", with_time(seg.first_row, seg.first_row + seg.row_count, 2)));
  }
  import(logs, "");
  EXPECT_TRUE(read_file(dir_.file("imported.txt")) == want);
}

TEST_F(RigImport, MalformedLogsAreRefusedAndNothingIsWritten) {
  const std::string good = log_file("good.csv", "t,x,force\n0,1,2\n1,2,3\n2,3,4\n3,4,5\n4,5,6\n");
  const std::string bad = log_file("bad.csv", "t,x,force\n5,1,2\n6,2,1.5.2\n");
  const std::string out = dir_.file("imported.txt");
  // An output from earlier must survive each refusal, which shows that the file is not opened for
  // writing before the logs have been accepted.
  write_file(out, "kept\n");
  // Status 1 goes with a log that cannot be read or lacks what was asked of it, status 2 with a
  // command line that is wrong in itself.
  const struct {
    std::string command;
    int status;
    std::string last_line;
  } cases[] = {
      {quoted(good) + " " + quoted(bad), 1, "rig-import: " + bad + ":3: column 3 (force): '1.5.2' is not a number"},
      {"--channel force=2:furlong " + quoted(good), 1,
       "rig-import: " + good + ": column 2 \"x\": unknown unit 'furlong' for force; known: N, kN, lbf, kip, daN, "
                               "V*GAIN+OFFSET (--channel force=2:furlong)"},
      {quoted(dir_.file("none.csv")), 1, "rig-import: " + dir_.file("none.csv") + ": cannot be read (No such file or directory)"},
      {"--channel speed=1 " + quoted(good), 2, "Try 'rig-import --help' for more information."},
      {"--stroke -3 " + quoted(good), 2, "Try 'rig-import --help' for more information."},
      {"--invert angle " + quoted(good), 1, "rig-import: --invert angle: " + good + ": no angle column"},
  };
  for (const auto& c : cases) {
    const Outcome r = run(quoted(import_exe) + " -o " + quoted(out) + " " + c.command, dir_.file("err"));
    EXPECT_EQ(r.status, c.status) << c.command << "\n" << r.err;
    // Takes off the final newline and keeps what follows the last one left. With a single line
    // rfind finds nothing, and npos + 1 wraps to 0, which keeps the whole line.
    std::string last = r.err.substr(0, r.err.size() - 1);
    last = last.substr(last.rfind('\n') + 1);
    EXPECT_EQ(last, c.last_line) << r.err;
    EXPECT_EQ(read_file(out), "kept\n");
    EXPECT_FALSE(fs::exists(dir_.file("imported.source.csv")));
  }
  // An output over a log would destroy it.
  const Outcome r = run(quoted(import_exe) + " -o " + quoted(good) + " " + quoted(good), dir_.file("err"));
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "rig-import: the output file " + good + " is one of the logs\n");
}

TEST_F(RigImport, ResultsDoNotDependOnTheThreadCount) {
  LogFormat f;
  f.delimiter = ";";
  f.decimal_comma = true;
  std::string text;
  // Without a header the copies join into one long table, large enough to give several threads
  // work.
  for (int copy = 0; copy < 40; ++copy) text += text_log(table_, f, 0, rec_.rows());  // several megabytes
  const std::string log = log_file("long.csv", text);
  std::string outputs[2];
  std::string sources[2];
  for (int k = 0; k < 2; ++k) {
    // The thread count is set in the environment of the importer alone. Both runs write to the
    // same files, so the texts are kept before the second begins.
    const std::string threads = k == 0 ? "1" : "5";
    const Outcome r = run("OMP_NUM_THREADS=" + threads + " " + quoted(import_exe) + " " + all_by_number + " -o " +
                          quoted(dir_.file("threads.txt")) + " " + quoted(log),
                      dir_.file("err"));
    ASSERT_EQ(r.status, 0) << r.err;
    outputs[k] = read_file(dir_.file("threads.txt"));
    sources[k] = read_file(dir_.file("threads.source.csv"));
  }
  EXPECT_TRUE(outputs[0] == outputs[1]);
  EXPECT_TRUE(sources[0] == sources[1]);
  // Equal outputs could both lack rows. The recording has no header, so its line count must be
  // exactly 40 times the rows of one copy.
  EXPECT_EQ(std::count(outputs[0].begin(), outputs[0].end(), '\n'), static_cast<std::ptrdiff_t>(40 * rec_.rows()));
}

}  // namespace
