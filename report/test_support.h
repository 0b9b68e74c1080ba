// Helpers shared by the report tests: a scratch folder, child processes,
// simulated recordings on disk and a few text helpers.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <tuple>
#include <string>
#include <vector>

#include "driver/runtime.h"
#include "report/recording_analysis.h"
#include "tools/simulator.h"

namespace rig::report::testing {

namespace fs = std::filesystem;

// A fresh folder per test, removed afterwards.
class ScratchDir {
 public:
  ScratchDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = fs::temp_directory_path() /
            ("rig-report-" + std::string(info->test_suite_name()) + "-" + info->name() + "-" +
             std::to_string(::getpid()));
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~ScratchDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const fs::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

struct ChildResult {
  int exit_code = -1;
  std::string out;  // standard output
};

// Runs a shell command line, capturing standard output; standard error is
// discarded.
inline ChildResult run_command(const std::string& command) {
  ChildResult r;
  std::FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return r;
  std::array<char, 4096> buf{};
  std::size_t n = 0;
  while ((n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0) r.out.append(buf.data(), n);
  const int status = ::pclose(pipe);
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

inline std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'') {
      q += "'\\''";
    } else {
      q += c;
    }
  }
  return q + "'";
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// A small rig run: a linear damper with a gas force and a spring, three
// speeds in a mixed order, a few dropped force samples.
inline sim::SimConfig small_config(std::uint64_t seed, double c = 2.0) {
  sim::SimConfig cfg;
  cfg.seed = seed;
  cfg.sample_rate = 150.0;
  cfg.settings = {750.0, 1500.0, 375.0};
  cfg.revolutions_per_speed = 5.0;
  cfg.idle_seconds = 0.5;
  cfg.law.kind = sim::LawKind::linear;
  cfg.law.c = c;
  cfg.gas_force = 100.0;
  cfg.stiffness = 0.3;
  cfg.dropout_probability = 0.002;
  return cfg;
}

inline sim::Recording write_simulated(const sim::SimConfig& cfg, const std::string& path) {
  sim::Recording rec = sim::simulate(cfg);
  std::ofstream out(path, std::ios::binary);
  sim::write_recording(out, rec, sim::FormatOptions{});
  return rec;
}

// Lines of a comma-separated output file, split into fields.
inline std::vector<std::vector<std::string>> split_csv(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::istringstream ls(line);
    std::string f;
    while (std::getline(ls, f, ',')) fields.push_back(f);
    rows.push_back(fields);
  }
  return rows;
}

// Records of an RFC 4180 text: fields end at commas, records at CR LF, and
// a quoted field runs to its closing quote ("" inside is one quote).
inline std::vector<std::vector<std::string>> parse_csv(const std::string& text) {
  std::vector<std::vector<std::string>> records(1, std::vector<std::string>(1));
  bool quoted = false;
  for (std::size_t k = 0; k < text.size(); ++k) {
    const char c = text[k];
    std::string& field = records.back().back();
    if (quoted) {
      if (c != '"') {
        field += c;
      } else if (k + 1 < text.size() && text[k + 1] == '"') {
        field += '"';
        ++k;
      } else {
        quoted = false;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      records.back().emplace_back();
    } else if (c == '\r' && k + 1 < text.size() && text[k + 1] == '\n') {
      records.emplace_back(1);
      ++k;
    } else {
      field += c;
    }
  }
  EXPECT_FALSE(quoted);
  EXPECT_EQ(records.back(), std::vector<std::string>(1)) << "the text ends with a line end";
  records.pop_back();
  return records;
}

struct SummaryFile {
  std::vector<std::string> header;
  std::vector<std::map<std::string, std::string>> rows;
};

// The summary's rows by column name.
inline SummaryFile read_summary(const std::string& csv) {
  SummaryFile f;
  const auto records = parse_csv(csv);
  if (records.empty()) return f;
  f.header = records[0];
  for (std::size_t k = 1; k < records.size(); ++k) {
    EXPECT_EQ(records[k].size(), f.header.size()) << k;
    std::map<std::string, std::string> row;
    for (std::size_t c = 0; c < f.header.size() && c < records[k].size(); ++c) row[f.header[c]] = records[k][c];
    f.rows.push_back(row);
  }
  return f;
}

// A recording analysed into these halves, one block each: block-analyser's
// table with the setting, the curve and the work where the analysis puts
// them, ordered as block-analyser orders its rows, and the measured force at
// peak velocity.
struct HalfNumbers {
  double setting;  // magnitude
  double force;    // at peak velocity
  double work = 0.0;
  double curve = runtime::nan_value;  // block-analyser column 3; the force when not given
};

inline RecordingAnalysis analysed(const std::vector<HalfNumbers>& first, const std::vector<HalfNumbers>& second) {
  RecordingAnalysis r;
  r.name = "unit.txt";
  const auto m = static_cast<std::int32_t>(first.size());
  r.blocks.m = m;
  r.kept = m;
  r.segments = m;
  r.block_table.assign({2 * m + 1, 13}, 0.0);
  for (std::int32_t j = 0; j < m; ++j) {
    const auto k = static_cast<std::size_t>(j);
    r.first_half_row.push_back(j);
    r.second_half_row.push_back(m + 1 + j);
    for (const auto& [row, h, sign] : {std::tuple{j, first[k], 1.0}, std::tuple{m + 1 + j, second[k], -1.0}}) {
      r.block_table(row, 1) = sign * h.setting;
      r.block_table(row, 2) = std::isnan(h.curve) ? h.force : h.curve;
      r.block_table(row, 5) = h.work;
    }
    r.measured_1.push_back({first[k].force, runtime::nan_value});
    r.measured_2.push_back({second[k].force, runtime::nan_value});
  }
  return r;
}

inline std::size_t count_of(const std::string& haystack, const std::string& needle) {
  std::size_t n = 0;
  for (auto p = haystack.find(needle); p != std::string::npos; p = haystack.find(needle, p + needle.size())) ++n;
  return n;
}

}  // namespace rig::report::testing
