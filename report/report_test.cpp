#include "report/report.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "driver/matrix_reader.h"
#include "driver/matrix_writer.h"
#include "driver/runtime.h"
#include "report/test_support.h"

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
  static const std::regex row_re("<tr>(.*?)</tr>");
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

// The report's numbers against the programs' own output files for the same
// recording, and the recovered peak velocities against the simulator's truth.
TEST(Report, TablesEqualTheProgramsOutput) {
  ScratchDir dir;
  const std::string rec_path = dir.file("rec.txt");
  const sim::Recording rec = write_simulated(small_config(11), rec_path);
  ASSERT_EQ(run_command(quote(BLOCK_ANALYSER_EXE) + " " + quote(rec_path) + " " + quote(dir.file("block.txt")) +
                        " > /dev/null")
                .exit_code,
            0);
  ASSERT_EQ(run_command(quote(PROFILE_ANALYSER_EXE) + " " + quote(rec_path) + " " +
                        quote(dir.file("profile.txt")) + " > /dev/null")
                .exit_code,
            0);
  const std::string block_text = read_file(dir.file("block.txt"));
  const auto block_lines = split_csv(block_text);

  const RecordingAnalysis r = analyse_file(rec_path);
  // The data behind the plots and tables are the programs' results, bit for bit.
  EXPECT_EQ(driver::format_result(r.block_table, driver::ValueFormat::file), block_text);
  EXPECT_EQ(driver::format_result(r.profile_result, driver::ValueFormat::file), read_file(dir.file("profile.txt")));

  const std::string html = render_one(r);
  const auto rows = table_rows(html, "blocks");
  ASSERT_EQ(rows.size(), rec.truth.size());
  ASSERT_EQ(block_lines.size(), 2 * rec.truth.size() + 1);

  const auto find_line = [&](const std::string& setting) -> const std::vector<std::string>* {
    for (const auto& line : block_lines) {
      if (line.size() == 13 && line[1] == setting) return &line;
    }
    return nullptr;
  };
  for (const auto& row : rows) {
    ASSERT_EQ(row.size(), 13u);
    const std::string setting = row[1];
    const auto* first = find_line(setting);
    const auto* second = find_line("-" + setting);
    ASSERT_NE(first, nullptr) << setting;
    ASSERT_NE(second, nullptr) << setting;
    // Report columns: speed, setting, then per half peak velocity, peak
    // force (col 3), work (col 6), work ratio (col 7), exponent (col 4),
    // then the temperature (col 13).
    for (const auto& [half, line] : {std::pair{0, first}, std::pair{1, second}}) {
      const std::size_t base = 2 + 5 * static_cast<std::size_t>(half);
      EXPECT_EQ(row[base + 1], (*line)[2]) << setting << " half " << half;
      EXPECT_EQ(row[base + 2], (*line)[5]) << setting << " half " << half;
      EXPECT_EQ(row[base + 3], (*line)[6]) << setting << " half " << half;
      EXPECT_EQ(row[base + 4], (*line)[3]) << setting << " half " << half;
    }
    EXPECT_EQ(row[12], (*first)[12]);
    EXPECT_EQ(row[12], (*second)[12]);

    // Peak velocity is not in block-analyser's output: check it against the
    // slider velocity the simulator drove.
    const sim::SpeedTruth* truth = nullptr;
    for (const auto& t : rec.truth) {
      if (table_number(t.setting_value) == setting) truth = &t;
    }
    ASSERT_NE(truth, nullptr) << setting;
    EXPECT_NEAR(std::stod(row[2]), truth->peak_velocity_rebound, 0.005 * truth->peak_velocity_rebound);
    EXPECT_NEAR(std::stod(row[7]), truth->peak_velocity_compression, 0.005 * truth->peak_velocity_rebound);
  }

  const auto summary = summary_of(html);
  EXPECT_EQ(summary.at("Baseline offset [F]"), block_lines[0][9]);
  EXPECT_EQ(summary.at("Baseline slope [F/L]"), block_lines[0][10]);
  EXPECT_EQ(summary.at("Input file"), rec_path);
  EXPECT_EQ(summary.at("Rows"), std::to_string(rec.rows()));
  EXPECT_EQ(summary.at("Columns"), "8");
  EXPECT_EQ(summary.at("Segments kept"), std::to_string(rec.truth.size()));
  EXPECT_EQ(summary.at("Segments skipped"), std::to_string(rec.segments.size() - rec.truth.size()));
  EXPECT_EQ(summary.at("Stroke [L]"), "100.0000");

  // One overview plot and the two loop plots; one loop per speed in each.
  EXPECT_EQ(count_of(html, "<svg "), 3u);
  EXPECT_EQ(count_of(html, "fill=\"none\" stroke=\"#"), 1 + 2 * rec.truth.size() + 1);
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
  EXPECT_EQ(count_of(html, "<svg "), 5u);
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
  EXPECT_EQ(count_of(mixed, "<svg "), 3u);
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

TEST(CountSegments, CutsWhereStageADoes) {
  struct Case {
    std::vector<double> setting;  // column 2; column 1 is zeros
    std::int32_t segments;
  };
  const double nan = runtime::nan_value;
  const std::vector<Case> cases = {
      {{}, 0},
      {{1, 2}, 0},                          // nothing left after trimming
      {{7, 7, 7}, 1},
      {{0, 0, 0, 0, 0, 0}, 1},
      {{9, 0, 0, 5, 5, 0, 0, 9}, 3},        // first and last row are trimmed away
      {{0, 0, 0.001, 0.002, 0.002, 0}, 1},  // steps of 0.001 are no change
      {{0, 0, 0.0015, 0.0015, 0}, 2},
      {{0, 1, nan, 1, 2, 0}, 2},            // a NaN difference is no change
  };
  for (const Case& c : cases) {
    const auto n = static_cast<std::int32_t>(c.setting.size());
    array::DoubleArray m(2);
    m.assign({n, 2}, 0.0);
    for (std::int32_t i = 0; i < n; ++i) m(i, 1) = c.setting[static_cast<std::size_t>(i)];
    EXPECT_EQ(count_segments(m), c.segments) << "rows " << n;
  }
  array::DoubleArray one_column(2);
  one_column.assign({6, 1}, 3.0);  // no setting column: one segment of setting 0
  EXPECT_EQ(count_segments(one_column), 1);
}

TEST(TableNumber, ReadsAsTheOutputFilesWithoutPadding) {
  EXPECT_EQ(table_number(0.123456), "0.1235");
  EXPECT_EQ(table_number(-0.5), "-0.5000");
  EXPECT_EQ(table_number(1234.5), "1234.5000");
  EXPECT_EQ(table_number(runtime::pos_inf), "inf");
  EXPECT_EQ(table_number(runtime::nan_value), "-nan(ind)");
}

}  // namespace
}  // namespace rig::report
