#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <map>
#include <regex>
#include <tuple>
#include <string>
#include <vector>

#include "driver/matrix_reader.h"
#include "driver/matrix_writer.h"
#include "driver/runtime.h"
#include "report/limits.h"
#include "report/page.h"
#include "report/recording_analysis.h"
#include "report/summary_csv.h"
#include "report/test_support.h"
#include "report/text_format.h"
#include "report/units.h"
#include "report/verdicts.h"

namespace rig::report {
namespace {

using namespace rig::report::testing;

// The cells of every body row of the first table of class `cls` in `html`,
// markup stripped.
std::vector<std::vector<std::string>> table_rows(const std::string& html, const std::string& cls) {
  std::vector<std::vector<std::string>> rows;
  const auto start = html.find("<table class=\"" + cls + "\">");
  if (start == std::string::npos) return rows;
  const auto body = html.find("<tbody>", start);
  const auto end = html.find("</tbody>", body);
  const std::string tbody = html.substr(body, end - body);
  static const std::regex row_re("<tr[^>]*>(.*?)</tr>");
  static const std::regex cell_re("<t[dh][^>]*>(.*?)</t[dh]>");
  static const std::regex tag_re("<[^>]*>");
  for (std::sregex_iterator r(tbody.begin(), tbody.end(), row_re), rend; r != rend; ++r) {
    const std::string row = (*r)[1];
    std::vector<std::string> cells;
    for (std::sregex_iterator c(row.begin(), row.end(), cell_re), cend; c != cend; ++c) {
      cells.push_back(std::regex_replace(std::string((*c)[1]), tag_re, ""));
    }
    rows.push_back(cells);
  }
  return rows;
}

std::map<std::string, std::string> summary_of(const std::string& html) {
  std::map<std::string, std::string> m;
  for (const auto& row : table_rows(html, "summary")) {
    if (row.size() == 2) m[row[0]] = row[1];
  }
  return m;
}

RecordingAnalysis analyse_file(const std::string& path) {
  driver::ReadOutcome in = driver::read_input_matrix(path);
  EXPECT_TRUE(in.ok) << in.message;
  return analyse_recording(path, in.matrix);
}

std::string render_one(const RecordingAnalysis& r) { return render_report(std::span(&r, 1), "test"); }

// Runs one of the programs on `input`, writing `output`; the file's text.
std::string program_output(const std::string& exe, const std::string& input, const std::string& output) {
  EXPECT_EQ(run_command(quote(exe) + " " + quote(input) + " " + quote(output) + " > /dev/null").exit_code, 0) << exe;
  return read_file(output);
}

// The report's numbers against the programs' own output files for the same
// recording, and the recovered peak velocities against the simulator's truth.
TEST(Report, TablesEqualTheProgramsOutput) {
  ScratchDir dir;
  const std::string rec_path = dir.file("rec.txt");
  const sim::Recording rec = write_simulated(small_config(11), rec_path);
  const std::string block_text = program_output(BLOCK_ANALYSER_EXE, rec_path, dir.file("block.txt"));
  const std::string profile_text = program_output(PROFILE_ANALYSER_EXE, rec_path, dir.file("profile.txt"));
  const auto block_lines = split_csv(block_text);

  const RecordingAnalysis r = analyse_file(rec_path);
  // The data behind the plots and tables are the programs' results, bit for bit.
  EXPECT_EQ(driver::format_result(r.block_table, driver::ValueFormat::file), block_text);
  EXPECT_EQ(driver::format_result(r.profile_result, driver::ValueFormat::file), profile_text);

  const std::string html = render_one(r);
  const auto rows = table_rows(html, "blocks");
  ASSERT_EQ(rows.size(), 2 * rec.truth.size());
  ASSERT_EQ(block_lines.size(), 2 * rec.truth.size() + 1);

  const auto find_line = [&](const std::string& setting) -> const std::vector<std::string>* {
    for (const auto& line : block_lines) {
      if (line.size() == 13 && line[1] == setting) return &line;
    }
    return nullptr;
  };
  // The page rounds the programs' numbers for reading.
  const auto shown = [](const std::string& field, Dimension d) { return page_number(std::stod(field), d); };
  for (std::size_t k = 0; k < rows.size(); k += 2) {
    // Two rows per speed. The first: #, speed, "rebound", seven quantities,
    // hysteresis and temperature (both for the speed); the second:
    // "compression" and its seven quantities.
    const auto& row = rows[k];
    const auto& below = rows[k + 1];
    ASSERT_EQ(row.size(), 12u);
    ASSERT_EQ(below.size(), 8u);
    EXPECT_EQ(row[2], "rebound");
    EXPECT_EQ(below[0], "compression");
    const std::string setting = table_number(std::stod(row[1]));
    const auto* first = find_line(setting);
    const auto* second = find_line("-" + setting);
    ASSERT_NE(first, nullptr) << setting;
    ASSERT_NE(second, nullptr) << setting;
    // Per half: peak velocity (model, measured), force at peak velocity,
    // curve (col 3), work (col 6), work ratio (col 7), exponent (col 4).
    for (const auto& [cells, base, line] :
         {std::tuple{&row, std::size_t{3}, first}, std::tuple{&below, std::size_t{1}, second}}) {
      EXPECT_EQ((*cells)[base + 3], shown((*line)[2], Dimension::force)) << setting << " " << (*cells)[base - 1];
      EXPECT_EQ((*cells)[base + 4], shown((*line)[5], Dimension::work)) << setting << " " << (*cells)[base - 1];
      EXPECT_EQ((*cells)[base + 5], shown((*line)[6], Dimension::none)) << setting << " " << (*cells)[base - 1];
      EXPECT_EQ((*cells)[base + 6], shown((*line)[3], Dimension::none)) << setting << " " << (*cells)[base - 1];
    }
    EXPECT_EQ(row[11], shown((*first)[12], Dimension::temperature));
    EXPECT_EQ(row[11], shown((*second)[12], Dimension::temperature));

    // Peak velocities are not in block-analyser's output: check the model's
    // and the measured one against the slider velocity the simulator drove.
    const sim::SpeedTruth* truth = nullptr;
    for (const auto& t : rec.truth) {
      if (table_number(t.setting_value) == setting) truth = &t;
    }
    ASSERT_NE(truth, nullptr) << setting;
    for (const std::size_t c : {0u, 1u}) {
      EXPECT_NEAR(std::stod(row[3 + c]), truth->peak_velocity_rebound, 0.005 * truth->peak_velocity_rebound);
      EXPECT_NEAR(std::stod(below[1 + c]), truth->peak_velocity_compression, 0.005 * truth->peak_velocity_rebound);
    }
  }

  const auto summary = summary_of(html);
  EXPECT_EQ(summary.at("Baseline offset (gas force) [F]"), shown(block_lines[0][9], Dimension::force));
  EXPECT_EQ(summary.at("Baseline slope (spring rate) [F/L]"), shown(block_lines[0][10], Dimension::force_per_length));
  EXPECT_EQ(summary.at("Friction (half difference) [F]"), shown(block_lines[0][11], Dimension::force));
  EXPECT_EQ(summary.at("Input file"), rec_path);
  EXPECT_EQ(summary.at("Rows"), std::to_string(rec.rows()));
  EXPECT_EQ(summary.at("Columns"), "8");
  EXPECT_EQ(summary.at("Segments kept"), std::to_string(rec.truth.size()));
  EXPECT_EQ(summary.at("Segments skipped"), std::to_string(rec.segments.size() - rec.truth.size()));
  EXPECT_EQ(summary.at("Stroke [L]"), "100.00");

  // One overview plot, the two loop plots and the temperatures; one loop
  // per speed in each loop plot.
  EXPECT_EQ(count_of(html, "<svg "), 4u);
  EXPECT_EQ(count_of(html, "fill=\"none\" stroke=\"#"), 1 + 2 * rec.truth.size() + 1 + 1);
}

TEST(Report, HalfRowsPointAtTheirBlocks) {
  ScratchDir dir;
  const std::string rec_path = dir.file("rec.txt");
  write_simulated(small_config(5), rec_path);
  const RecordingAnalysis r = analyse_file(rec_path);
  ASSERT_EQ(r.blocks.m, 3);
  for (std::int32_t j = 0; j < r.blocks.m; ++j) {
    const auto jj = static_cast<std::size_t>(j);
    EXPECT_EQ(r.block_table(r.first_half_row[jj], 1), r.blocks.block_setting_1[jj]);
    EXPECT_EQ(r.block_table(r.second_half_row[jj], 1), -r.blocks.block_setting_2[jj]);
    EXPECT_EQ(r.block_table(r.first_half_row[jj], 5), r.blocks.work_1[jj]);
    EXPECT_EQ(r.block_table(r.second_half_row[jj], 5), r.blocks.work_2[jj]);
  }
}

TEST(Report, OverlaysSeveralRecordingsWithUniqueIds) {
  ScratchDir dir;
  std::vector<RecordingAnalysis> recs;
  for (int k = 0; k < 2; ++k) {
    const std::string path = dir.file("run" + std::to_string(k + 1) + ".txt");
    write_simulated(small_config(21 + static_cast<std::uint64_t>(k), 1.0 + k), path);
    recs.push_back(analyse_file(path));
  }
  const std::string html = render_report(recs, "test");
  EXPECT_NE(html.find(">1: run1.txt</text>"), std::string::npos);
  EXPECT_NE(html.find(">2: run2.txt</text>"), std::string::npos);
  EXPECT_EQ(count_of(html, "<svg "), 7u);  // the overview, two loop plots and the temperatures of each
  EXPECT_EQ(count_of(html, "<table class=\"blocks\">"), 2u);
  // Clip paths are referenced by id: a repeated id would clip one plot with
  // another plot's frame.
  std::map<std::string, int> ids;
  static const std::regex id_re(" id=\"([^\"]*)\"");
  for (std::sregex_iterator i(html.begin(), html.end(), id_re), end; i != end; ++i) ++ids[(*i)[1]];
  for (const auto& [id, n] : ids) EXPECT_EQ(n, 1) << id;
}

TEST(Report, RecordingWithoutKeptSegmentsSaysSo) {
  ScratchDir dir;
  sim::SimConfig cfg = small_config(3);
  cfg.stroke = 120.0;  // beyond the stroke test: every segment is skipped
  const sim::Recording rec = write_simulated(cfg, dir.file("long-stroke.txt"));
  const RecordingAnalysis empty = analyse_file(dir.file("long-stroke.txt"));
  EXPECT_EQ(empty.kept, 0);
  EXPECT_EQ(empty.skipped(), static_cast<std::int32_t>(rec.segments.size()));

  const std::string alone = render_one(empty);
  EXPECT_EQ(alone.find("<svg"), std::string::npos);
  EXPECT_EQ(alone.find("<table class=\"blocks\">"), std::string::npos);
  EXPECT_NE(alone.find("No recording kept a segment"), std::string::npos);
  EXPECT_NE(alone.find("there is nothing to plot"), std::string::npos);
  EXPECT_EQ(summary_of(alone).at("Segments kept"), "0");

  // Next to a recording with speeds, the overview still shows that one and
  // names the one left out.
  write_simulated(small_config(4), dir.file("good.txt"));
  std::vector<RecordingAnalysis> both;
  both.push_back(analyse_file(dir.file("good.txt")));
  both.push_back(analyse_file(dir.file("long-stroke.txt")));
  const std::string mixed = render_report(both, "test");
  EXPECT_EQ(count_of(mixed, "<svg "), 4u);
  EXPECT_NE(mixed.find("kept no segment and is not in this plot"), std::string::npos);
}

TEST(Report, EscapesFileNamesEverywhere) {
  ScratchDir dir;
  write_simulated(small_config(8), dir.file("rec.txt"));
  driver::ReadOutcome in = driver::read_input_matrix(dir.file("rec.txt"));
  ASSERT_TRUE(in.ok);
  const std::string name = "runs/<i>A&B \"x\" 'y'.txt";
  const std::string html = render_one(analyse_recording(name, in.matrix));
  EXPECT_EQ(html.find("<i>"), std::string::npos);
  EXPECT_EQ(html.find("A&B"), std::string::npos);
  EXPECT_EQ(count_of(html, "runs/&lt;i&gt;A&amp;B &quot;x&quot; &#39;y&#39;.txt"), 2u);  // heading, summary
  // The overview legend shows the last path component only.
  EXPECT_NE(html.find("1: &lt;i&gt;A&amp;B &quot;x&quot; &#39;y&#39;.txt</text>"), std::string::npos);
}

TEST(Report, SameBytesWithOneOrSeveralThreads) {
  ScratchDir dir;
  write_simulated(small_config(9), dir.file("rec.txt"));
  const int saved = omp_get_max_threads();
  omp_set_num_threads(1);
  const std::string one = render_one(analyse_file(dir.file("rec.txt")));
  omp_set_num_threads(6);
  const std::string six = render_one(analyse_file(dir.file("rec.txt")));
  omp_set_num_threads(saved);
  EXPECT_EQ(one, six);
}

// Fates as stage A gives them, made by hand from the simulator's schedule:
// the idle segments skipped, the speeds kept in order, one speed with a few
// missing samples and a re-home.
std::vector<profiles::SegmentFate> fates_of(const sim::Recording& rec) {
  std::vector<profiles::SegmentFate> fates;
  std::int32_t block = 0;
  for (const sim::Segment& seg : rec.segments) {
    profiles::SegmentFate f;
    f.first_line = static_cast<std::int32_t>(seg.first_row) + 1;
    f.last_line = static_cast<std::int32_t>(seg.first_row + seg.row_count);
    f.setting = seg.setting;
    if (seg.idle) {
      f.outcome = profiles::SegmentOutcome::setting_zero;
    } else {
      f.active_first_line = static_cast<std::int32_t>(seg.steady_first_row) + 1;
      f.active_last_line = f.last_line;
      f.revolutions = 4;
      f.block = block++;
    }
    fates.push_back(f);
  }
  return fates;
}

TEST(Summary, RowsFollowTheSegmentsAndCarryTheProgramsNumbers) {
  ScratchDir dir;
  const std::string rec_path = dir.file("rec.txt");
  const sim::Recording rec = write_simulated(small_config(13), rec_path);
  const auto block_lines = split_csv(program_output(BLOCK_ANALYSER_EXE, rec_path, dir.file("block.txt")));

  RecordingAnalysis r = analyse_file(rec_path);
  r.fates = fates_of(rec);
  ASSERT_EQ(r.fates.size(), 7u);  // idle, 750, idle, 1500, idle, 375, idle
  r.fates[3].missing[5] = 3;      // force
  r.fates[3].missing[3] = 1;      // angle
  r.fates[3].rehomed = true;

  const SummaryFile summary = read_summary(render_summary(std::span(&r, 1)));
  EXPECT_EQ(summary.header,
            (std::vector<std::string>{"recording", "segment", "input_lines", "setting_value", "half", "peak_velocity",
                                      "peak_force", "work", "work_ratio", "damping_exponent", "temperature",
                                      "baseline_offset", "baseline_slope", "fate", "notes", "measured_peak_velocity",
                                      "force_at_peak_velocity", "warnings"}));
  ASSERT_EQ(summary.rows.size(), 4u + 2u * 3u);

  // Column of block-analyser's file that each summary column repeats.
  const std::map<std::string, std::size_t> file_column = {
      {"setting_value", 1}, {"peak_force", 2}, {"damping_exponent", 3}, {"work", 5}, {"work_ratio", 6},
      {"baseline_offset", 9}, {"baseline_slope", 10}, {"temperature", 12}};
  std::size_t row = 0;
  for (std::size_t k = 0; k < r.fates.size(); ++k) {
    const profiles::SegmentFate& f = r.fates[k];
    const std::string segment = std::to_string(k + 1);
    const std::string lines = std::to_string(f.first_line) + "-" + std::to_string(f.last_line);
    if (f.outcome != profiles::SegmentOutcome::kept) {
      const auto& s = summary.rows[row++];
      EXPECT_EQ(s.at("segment"), segment);
      EXPECT_EQ(s.at("input_lines"), lines);
      EXPECT_EQ(s.at("fate"), "skipped: setting 0");
      EXPECT_EQ(s.at("notes"), "segment " + segment + " (input lines " + lines + ", setting 0): skipped: setting 0");
      for (const char* empty : {"setting_value", "half", "peak_velocity", "peak_force", "work", "temperature",
                                "baseline_offset"}) {
        EXPECT_EQ(s.at(empty), "") << empty;
      }
      continue;
    }
    for (const std::string half : {"1", "2"}) {
      const auto& s = summary.rows[row++];
      EXPECT_EQ(s.at("recording"), rec_path);
      EXPECT_EQ(s.at("segment"), segment);
      EXPECT_EQ(s.at("half"), half);
      EXPECT_EQ(s.at("fate"), "kept");
      // Which line of the file: the one of this setting, negated on the
      // second half.
      const std::string setting = s.at("setting_value");
      EXPECT_EQ(setting.starts_with("-"), half == "2") << setting;
      const std::vector<std::string>* line = nullptr;
      for (const auto& l : block_lines) {
        if (l.size() == 13 && l[1].substr(l[1].find_first_not_of(' ')) == setting) line = &l;
      }
      ASSERT_NE(line, nullptr) << setting;
      for (const auto& [name, column] : file_column) {
        const std::string& want = (*line)[column];
        EXPECT_EQ(s.at(name), want.substr(want.find_first_not_of(' '))) << name << " of " << setting;
      }
      const auto block = static_cast<std::size_t>(f.block);
      const auto& velocities = half == "1" ? r.blocks.peak_velocity_1 : r.blocks.peak_velocity_2;
      EXPECT_EQ(s.at("peak_velocity"), table_number(velocities[block]));
      const MeasuredHalf measured = (half == "1" ? r.measured_1 : r.measured_2)[block];
      EXPECT_EQ(s.at("measured_peak_velocity"), table_number(measured.measured_peak_velocity));
      EXPECT_EQ(s.at("force_at_peak_velocity"), table_number(measured.force_at_peak_velocity));
      EXPECT_EQ(s.at("notes"), k == 3 ? "segment 4 (input lines " + lines +
                                            ", setting 1500): kept; missing in the active range: angle 1, force 3; "
                                            "cut at an angle jump, lines " +
                                            std::to_string(f.active_first_line) + "-" + lines.substr(lines.find('-') + 1) +
                                            " used"
                                      : "");
    }
  }
}

std::vector<std::string> csv_lines(const std::string& csv) {
  std::vector<std::string> lines;
  for (std::size_t p = 0, q = 0; (q = csv.find("\r\n", p)) != std::string::npos; p = q + 2) {
    lines.push_back(csv.substr(p, q - p));
  }
  return lines;
}

TEST(Summary, RefusedRecordingsAndRecordingsWithoutFates) {
  ScratchDir dir;
  std::vector<RecordingAnalysis> recs;
  recs.push_back(refused_recording("runs/a,\"b\".txt", "Error! line 3 is blank; only blank lines at the end of "
                                                        "the file are ignored\n"));
  write_simulated(small_config(14), dir.file("good.txt"));
  recs.push_back(analyse_file(dir.file("good.txt")));
  sim::SimConfig long_stroke = small_config(15);
  long_stroke.stroke = 120.0;
  write_simulated(long_stroke, dir.file("none.txt"));
  recs.push_back(analyse_file(dir.file("none.txt")));
  // Where stage A says nothing about its segments, the blocks are the kept
  // segments and a recording without any gets one row that says so.
  recs[1].fates.clear();
  recs[2].fates.clear();

  const auto lines = csv_lines(render_summary(recs));
  ASSERT_EQ(lines.size(), 1u + 1u + 2u * 3u + 1u);
  // The path needs quoting: RFC 4180 with doubled quotes.
  EXPECT_EQ(lines[1], "\"runs/a,\"\"b\"\".txt\",,,,,,,,,,,,,refused,Error! line 3 is blank; only blank lines at the "
                      "end of the file are ignored,,,");
  for (std::size_t k = 2; k < 8; ++k) {
    EXPECT_TRUE(lines[k].starts_with(dir.file("good.txt") + ",,,")) << lines[k];
    EXPECT_NE(lines[k].find(",kept,,"), std::string::npos) << lines[k];
  }
  EXPECT_EQ(lines[8], dir.file("none.txt") + ",,,,,,,,,,,,,skipped,no segment of the recording was kept,,,");
}

// A file name or a note that a spreadsheet would run as a formula reads as
// text there; the numbers, negative ones included, stay numbers.
TEST(Summary, TextFieldsCannotBecomeFormulas) {
  ScratchDir dir;
  write_simulated(small_config(16), dir.file("good.txt"));
  std::vector<RecordingAnalysis> recs;
  recs.push_back(analyse_file(dir.file("good.txt")));
  recs[0].name = "=HYPERLINK(\"http://example.invalid\",\"open\").txt";
  for (const char* name : {"+1.txt", "-2.txt", "@SUM(A1).txt", "\tt.txt", "\rr.txt"}) {
    recs.push_back(refused_recording(name, "Error! line 3 is blank\n"));
  }
  recs.push_back(refused_recording("plain.txt", "-refusal that starts like a formula\n"));

  const SummaryFile summary = read_summary(render_summary(recs));
  std::vector<std::string> names;
  std::size_t negative_settings = 0;
  for (const auto& row : summary.rows) {
    if (names.empty() || names.back() != row.at("recording")) names.push_back(row.at("recording"));
    if (row.at("half") == "2") {
      EXPECT_EQ(row.at("setting_value").front(), '-') << row.at("setting_value");
      EXPECT_EQ(row.at("peak_force").front(), '-') << row.at("peak_force");
      ++negative_settings;
    }
  }
  EXPECT_EQ(names, (std::vector<std::string>{"'=HYPERLINK(\"http://example.invalid\",\"open\").txt", "'+1.txt",
                                             "'-2.txt", "'@SUM(A1).txt", "'\tt.txt", "'\rr.txt", "plain.txt"}));
  EXPECT_EQ(negative_settings, 3u);
  EXPECT_EQ(summary.rows.back().at("notes"), "'-refusal that starts like a formula");
}

TEST(Report, SegmentTableAndRefusedRecordings) {
  ScratchDir dir;
  const std::string rec_path = dir.file("rec.txt");
  const sim::Recording rec = write_simulated(small_config(16), rec_path);
  std::vector<RecordingAnalysis> recs;
  recs.push_back(analyse_file(rec_path));
  recs[0].fates = fates_of(rec);
  recs[0].fates[1].missing[4] = 2;  // displacement
  recs[0].fates[5].glitch_rows = 3;
  recs.push_back(refused_recording("bad.txt", "Error! opening file"));

  const std::string html = render_report(recs, "test");
  const auto rows = table_rows(html, "segments");
  ASSERT_EQ(rows.size(), 7u);
  // Segment, input lines, setting, fate, active lines, revolutions, the
  // seven channels from setting to stroke, glitch samples, speed.
  ASSERT_EQ(rows[1].size(), 15u);
  EXPECT_EQ(rows[0][3], "skipped: setting 0");
  EXPECT_EQ(rows[0][5], "");
  EXPECT_EQ(rows[1][2], "750");
  EXPECT_EQ(rows[1][3], "kept");
  EXPECT_EQ(rows[1][5], "4");
  EXPECT_EQ((std::vector<std::string>(rows[1].begin() + 6, rows[1].begin() + 13)),
            (std::vector<std::string>{"0", "0", "0", "2", "0", "0", "0"}));
  EXPECT_EQ(rows[1][14], "1");
  EXPECT_EQ(rows[5][13], "3");
  EXPECT_EQ(rows[5][14], "3");
  EXPECT_EQ(count_of(html, "<tr class=\"skipped\">"), 4u);

  EXPECT_NE(html.find("<p class=\"empty refused\">Refused: Error! opening file</p>"), std::string::npos);
  EXPECT_NE(html.find("Recording 2 (bad.txt) was refused and is not in this plot."), std::string::npos);
  EXPECT_NE(html.find("from 2 recordings (1 refused)"), std::string::npos);
  const auto index = table_rows(html, "index");
  ASSERT_EQ(index.size(), 2u);
  EXPECT_EQ(index[0], (std::vector<std::string>{"1", rec_path, "3", "4", "ok"}));
  EXPECT_EQ(index[1], (std::vector<std::string>{"2", "bad.txt", "", "", "refused: Error! opening file"}));
}

// --- production limits -------------------------------------------------------

// A simulated recording (speeds 157, 314 and 79) and limits made from its own
// forces at peak velocity: 157 passes in both halves, 314 fails in the first
// half by 5 and passes in the second, 79 has no limit, and a band at 600 is
// missing.
struct JudgedRecording {
  RecordingAnalysis r;
  Limits limits;
};

JudgedRecording judged_recording(const ScratchDir& dir) {
  JudgedRecording j;
  write_simulated(small_config(17), dir.file("unit.txt"));
  j.r = analyse_file(dir.file("unit.txt"));
  EXPECT_EQ(j.r.blocks.m, 3);
  const auto force = [&](std::size_t block, int half) {
    return shown_value(speed_half(j.r, block, half).force_at_peak_velocity);
  };
  const std::string text = "setting,half,lower,upper\n"
                           "157,1," + table_number(force(0, 1) - 1.0) + "," + table_number(force(0, 1) + 1.0) + "\n" +
                           "-157,2," + table_number(force(0, 2) - 1.0) + "," + table_number(force(0, 2) + 1.0) + "\n" +
                           "314,rebound," + table_number(force(1, 1) - 10.0) + "," + table_number(force(1, 1) - 5.0) +
                           "\n" + "314,2," + table_number(force(1, 2) - 1.0) + "," + table_number(force(1, 2) + 1.0) +
                           "\n" + "600,1,1,2\n";
  std::string message;
  EXPECT_TRUE(parse_limits(text, "limits.csv", j.limits, message)) << message;
  return j;
}

TEST(Summary, LimitColumnsFollowTheOthers) {
  ScratchDir dir;
  const JudgedRecording j = judged_recording(dir);
  const SummaryFile plain = read_summary(render_summary(std::span(&j.r, 1)));
  const SummaryFile judged = read_summary(render_summary(std::span(&j.r, 1), &j.limits));

  // The columns without limits keep their places and their values; the
  // limit columns follow the first fifteen, the measured ones follow those,
  // then the judged quantity; warnings stay the last column.
  constexpr std::size_t first_columns = 15;
  ASSERT_EQ(plain.header.size(), first_columns + 3);
  ASSERT_EQ(plain.header.back(), "warnings");
  std::vector<std::string> header(plain.header.begin(), plain.header.begin() + first_columns);
  for (const char* c : {"force_lower", "force_upper", "force_excess", "force_excess_percent", "work_lower",
                        "work_upper", "work_excess", "work_excess_percent", "verdict", "verdict_note",
                        "recording_verdict", "measured_peak_velocity", "force_at_peak_velocity", "judged_quantity",
                        "warnings"}) {
    header.emplace_back(c);
  }
  EXPECT_EQ(judged.header, header);
  ASSERT_EQ(judged.rows.size(), plain.rows.size() + 1);
  for (std::size_t k = 0; k < plain.rows.size(); ++k) {
    for (const auto& [name, value] : plain.rows[k]) EXPECT_EQ(judged.rows[k].at(name), value) << name << " " << k;
  }

  std::map<std::string, std::string> verdicts;  // setting_value -> verdict
  for (const auto& row : judged.rows) {
    EXPECT_EQ(row.at("recording_verdict"), "fail");
    EXPECT_EQ(row.at("work_lower"), "");  // no work limits in this table
    if (row.at("fate") == "kept" || row.at("verdict") == "missing") {
      verdicts[row.at("setting_value")] = row.at("verdict");
    } else {
      EXPECT_EQ(row.at("verdict"), "") << row.at("fate");
    }
    EXPECT_EQ(row.at("judged_quantity"), row.at("verdict").empty() || row.at("verdict") == "no limit"
                                             ? ""
                                             : "force_at_peak_velocity");
    if (row.at("setting_value") == "314.0000") {
      // Above the upper limit by exactly the 5 taken off it.
      const std::string force = row.at("force_at_peak_velocity");
      EXPECT_EQ(row.at("force_upper"), table_number(shown_value(std::stod(force) - 5.0)));
      EXPECT_EQ(row.at("force_excess"), "5.0000");
      EXPECT_EQ(row.at("force_excess_percent"), table_number(500.0 / std::stod(row.at("force_upper"))));
      EXPECT_EQ(row.at("verdict_note"), "force at peak velocity " + force + " is above the upper limit " +
                                            row.at("force_upper") + " by 5.0000 (" +
                                            row.at("force_excess_percent") + " %)");
    } else if (row.at("verdict") != "fail") {
      EXPECT_EQ(row.at("force_excess"), "");
    }
  }
  EXPECT_EQ(verdicts, (std::map<std::string, std::string>{{"157.0000", "pass"},
                                                          {"-157.0000", "pass"},
                                                          {"314.0000", "fail"},
                                                          {"-314.0000", "pass"},
                                                          {"79.0000", "no limit"},
                                                          {"-79.0000", "no limit"},
                                                          {"600.0000", "missing"}}));
  // The missing band comes last, with its band and no segment.
  const auto& missing = judged.rows.back();
  EXPECT_EQ(missing.at("half"), "1");
  EXPECT_EQ(missing.at("segment"), "");
  EXPECT_EQ(missing.at("fate"), "");
  EXPECT_EQ(missing.at("peak_force"), "");
  EXPECT_EQ(missing.at("force_at_peak_velocity"), "");
  EXPECT_EQ(missing.at("judged_quantity"), "force_at_peak_velocity");
  EXPECT_EQ(missing.at("force_lower"), "1.0000");
  EXPECT_EQ(missing.at("force_upper"), "2.0000");
  EXPECT_EQ(missing.at("verdict_note"),
            "no speed of the recording within 2 % of setting 600.0000 (half 1, rebound), the limit of line 6");

  // A refused recording has no verdict of its own.
  std::vector<RecordingAnalysis> recs;
  recs.push_back(refused_recording("bad.txt", "Error! opening file"));
  const SummaryFile refused = read_summary(render_summary(recs, &j.limits));
  ASSERT_EQ(refused.rows.size(), 1u);
  EXPECT_EQ(refused.rows[0].at("recording_verdict"), "refused");
  EXPECT_EQ(refused.rows[0].at("verdict"), "");
}

TEST(Report, PageShowsBandsAndVerdicts) {
  ScratchDir dir;
  const JudgedRecording j = judged_recording(dir);
  const std::string plain = render_one(j.r);
  const std::string html = render_report(std::span(&j.r, 1), "test", &j.limits);

  EXPECT_EQ(plain.find("class=\"verdict"), std::string::npos);
  EXPECT_EQ(plain.find("Judged"), std::string::npos);
  EXPECT_NE(html.find("Judged against the limits in limits.csv: 0 pass, 1 fail"), std::string::npos);
  EXPECT_NE(html.find("<p class=\"verdict-line fail\">Verdict: fail (1 half fails, 1 missing)</p>"),
            std::string::npos);
  // The bands and the failing half on the peak-force plot.
  EXPECT_NE(html.find(">limits</text>"), std::string::npos);
  EXPECT_NE(html.find(">fail</text>"), std::string::npos);
  EXPECT_EQ(count_of(html, "<svg "), 4u);
  // The bands on the force-velocity plot too.
  EXPECT_EQ(count_of(html, ">limits</text>"), 2u);

  // The speed table keeps its columns; the judged force's cells take colours.
  EXPECT_EQ(table_rows(html, "blocks"), table_rows(plain, "blocks"));
  // Each judged force is coloured twice: in the speed table and the
  // verdicts. The curve and work cells stay as they are: the limits judge
  // neither.
  EXPECT_EQ(count_of(html, "<td class=\"num pass\">"), 2u * 3u);
  EXPECT_EQ(count_of(html, "<td class=\"num fail\">"), 2u * 1u);
  EXPECT_EQ(count_of(html, "<td class=\"num nolimit\">"), 2u * 2u);

  // One row per half in block order, then the missing band: #, speed, half,
  // judged quantity, value, lower, upper, excess, excess %, verdict, why.
  const auto rows = table_rows(html, "verdicts");
  ASSERT_EQ(rows.size(), 7u);
  const std::vector<std::string> verdicts = {"pass", "pass", "fail", "pass", "no limit", "no limit", "missing"};
  const SummaryFile summary = read_summary(render_summary(std::span(&j.r, 1), &j.limits));
  std::vector<std::map<std::string, std::string>> halves;
  for (const auto& row : summary.rows) {
    if (!row.at("verdict").empty()) halves.push_back(row);
  }
  ASSERT_EQ(halves.size(), rows.size());
  for (std::size_t k = 0; k < rows.size(); ++k) {
    ASSERT_EQ(rows[k].size(), 11u);
    EXPECT_EQ(rows[k][9], verdicts[k]) << k;
    // The page and the summary agree cell for cell; the page rounds the
    // speed and names the half and the quantity in words.
    const auto& s = halves[k];
    EXPECT_EQ(rows[k][1], page_number(std::stod(s.at("setting_value")), Dimension::setting));
    EXPECT_EQ(rows[k][2], s.at("half") == "1" ? "rebound" : "compression");
    EXPECT_EQ(rows[k][3], s.at("judged_quantity").empty() ? "" : "force at peak velocity");
    EXPECT_EQ((std::vector<std::string>(rows[k].begin() + 4, rows[k].end())),
              (std::vector<std::string>{s.at("force_at_peak_velocity"), s.at("force_lower"), s.at("force_upper"),
                                        s.at("force_excess"), s.at("force_excess_percent"), s.at("verdict"),
                                        s.at("verdict_note")}))
        << k;
  }
  EXPECT_EQ(count_of(html, "<td class=\"verdict fail\">"), 2u + 1u);  // the summary's Verdict row too
}

}  // namespace
}  // namespace rig::report
