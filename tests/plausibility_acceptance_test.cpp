// Acceptance of the plausibility warnings, through the real programs.
//
// The analysers print each finding on standard error as one line
//   Warning: segment N (input lines a-b, setting S): NAME: text
//   Warning: recording: NAME: text
// after their notes; standard output, the output file and the exit code never
// change because of them.
//
// 1. Defects (the table below). Each case spoils a clean simulated five-speed
//    damper with rig-sim options. The oracle is block-analyser on the clean
//    and on the spoiled recording: if every kept speed's rows agree within
//    3 % (peak force, column 3, and work, column 6, of both halves; the same
//    speeds kept), the numbers are still right and the case passes whatever
//    is printed. Otherwise both programs must print a Warning naming the
//    case's check (or its alternative). Cases marked quiet must print no
//    Warning at all; quiet_if_close ones none while the numbers stay within
//    3 % (a harmless small defect is no reason to alarm). Every run exits
//    with 0 and prints no Warning on standard output.
// 2. A clean sweep: 300 random simulated recordings of realistic dampers,
//    rigs and sensors, and the bundled example, give no Warning at all.
//
// Until the checks exist (the control case, the rate logged in rpm, prints
// no Warning), the cases that need a warning are skipped.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/child_process.h"
#include "tools/simulator.h"

namespace {

namespace fs = std::filesystem;
namespace sim = rig::sim;
using rig::testing::ChildRun;
using rig::testing::run_child;
using rig::testing::slurp;
using rig::testing::write_file;

const std::string profile_exe = PROFILE_ANALYSER_EXE;
const std::string block_exe = BLOCK_ANALYSER_EXE;
const std::string sim_exe = RIG_SIM_EXE;

// The programs run one thread each: the test runs many at once, their results
// do not depend on the thread count (the thread-identity tests see to that),
// and idle OpenMP workers spinning beside busy ones would cost most of the
// time. Set before main, while this process has one thread.
const bool one_thread_each = ::setenv("OMP_NUM_THREADS", "1", 1) == 0;

// ---- The defect table ---------------------------------------------------------

enum class Expect {
  warn,           // numbers within 3 %, or a Warning naming the check
  quiet_if_close, // numbers within 3 % and no Warning, or a Warning naming the check
  quiet,          // no Warning at all (and the numbers within 3 %)
};

enum class Base { damper, asymmetric };

// Five speeds of 8 revolutions at 400 samples per second; the top speed's
// peak force is about 1027 N. The asymmetric damper pulls twice as hard in
// rebound as it pushes in compression.
const char* base_options(Base base) {
  switch (base) {
  case Base::damper:
    return "--seed 2026 --settings 375,750,1500,2250,3000 --revs 8 --sample-rate 400 --c 1.5 --gas 60 "
           "--stiffness 0.3";
  case Base::asymmetric:
    return "--seed 2026 --settings 375,750,1500,2250,3000 --revs 8 --sample-rate 400 --law asymmetric "
           "--c-rebound 1.8 --c-compression 0.6 --gas 60 --stiffness 0.3";
  }
  return "";
}

struct DefectCase {
  const char* name;
  Base base;
  const char* options; // rig-sim options laid onto the base
  Expect expect;
  const char* check;            // the check that must be named
  const char* or_check = "";    // an equally right name, where it is a judgement call
};

constexpr Base D = Base::damper;
constexpr Base A = Base::asymmetric;
constexpr Expect warn = Expect::warn;
constexpr Expect quiet_if_close = Expect::quiet_if_close;
constexpr Expect quiet = Expect::quiet;

// The first case is the control: when it prints no Warning, the checks are
// not built yet.
const DefectCase defect_cases[] = {
    // name                          base  rig-sim options                            expect          check(s)
    {"rate_in_rpm",                    D, "--scale rate:60",                          warn,           "rate-vs-setting"},
    {"rate_in_rad_per_s",              D, "--scale rate:6.283185307179586",           warn,           "rate-vs-setting"},
    {"rate_in_rpm_speed_1",            D, "--scale rate:60::1",                       warn,           "rate-vs-setting"},
    {"rate_1_percent_high",            D, "--scale rate:1.01",                        quiet_if_close, "rate-vs-setting"},
    {"rate_sign_inverted",             D, "--invert rate",                            warn,           "loop-reversed", "rate-vs-setting"},
    {"rate_sign_inverted_asym",        A, "--invert rate",                            warn,           "loop-reversed", "rate-vs-setting"},
    {"rate_column_missing",            D, "--drop rate",                              warn,           "rate-vs-setting", "angle-units"},
    {"rate_noise_10_percent",          D, "--noise rate:10%",                         warn,           "rate-scatter"},
    {"rate_noise_3_percent",           D, "--noise rate:3%",                          warn,           "rate-scatter"},
    {"rate_noise_0_5_percent",         D, "--noise rate:0.5%",                        quiet_if_close, "rate-scatter"},
    {"rate_spike_last_row_speed_3",    D, "--spike rate:last:x3:3",                   warn,           "settle-reference"},
    {"rate_spike_last_row_speed_1",    D, "--spike rate:last:x0.5:1",                 warn,           "settle-reference"},
    {"rate_zero_last_row_speed_5",     D, "--spike rate:last:=0:5",                   warn,           "settle-reference"},
    {"rate_spike_mid_row",             D, "--spike rate:mid:x3:3",                    quiet_if_close, "rate-scatter", "settle-reference"},
    {"setting_in_rev_per_s",           D, "--scale setting:1/1500",                   warn,           "rate-vs-setting"},
    {"setting_analog_noise",           D, "--noise setting:2",                        warn,           "setting-analog"},
    {"setting_analog_noise_small",     D, "--noise setting:0.05",                     warn,           "setting-analog"},
    {"angle_encoder_counts",           D, "--scale angle:4096/360",                   warn,           "angle-units"},
    {"angle_radians",                  D, "--scale angle:0.017453292519943295",       warn,           "angle-units"},
    {"angle_revolutions",              D, "--scale angle:1/360",                      warn,           "angle-units"},
    {"angle_modulo_360",               D, "--wrap 360",                               warn,           "angle-wraps"},
    {"angle_modulo_360_speed_3",       D, "--wrap 360:3",                             warn,           "angle-wraps"},
    {"angle_counts_modulo_4096",       D, "--scale angle:4096/360 --wrap 4096",       warn,           "angle-wraps", "angle-units"},
    {"angle_counting_down",            D, "--invert angle",                           warn,           "angle-decreasing"},
    {"displacement_inverted_asym",     A, "--scale displacement:-0.01:1.2",           warn,           "displacement-fit", "loop-reversed"},
    {"displacement_inverted",          D, "--scale displacement:-0.01:1.2",           warn,           "displacement-fit", "loop-reversed"},
    {"displacement_in_volts",          D, "--scale displacement:0.01",                quiet,          ""},
    {"displacement_negative_volts",    D, "--scale displacement:0.01:-1.2",           warn,           "displacement-fit"},
    {"displacement_offset_mm",         D, "--offset displacement:-1.2",               quiet,          ""},
    {"displacement_dead_speed_3",      D, "--dead displacement:3",                    warn,           "displacement-flat"},
    {"displacement_stuck_speed_3",     D, "--stuck displacement:throughout::3",       warn,           "displacement-flat"},
    {"displacement_stuck_speed_5",     D, "--stuck displacement:throughout::5",       warn,           "displacement-flat"},
    {"displacement_stuck_half_speed_2",D, "--stuck displacement:0.5::2",              warn,           "displacement-flat", "displacement-fit"},
    {"force_saturating_800",           D, "--clip force:-800:800",                    warn,           "force-saturated"},
    {"force_saturating_950",           D, "--clip force:-950:950",                    warn,           "force-saturated"},
    {"force_saturating_800_asym",      A, "--clip force:-800:800",                    warn,           "force-saturated"},
    {"force_range_above_peaks",        D, "--clip force:-1500:1500",                  quiet,          ""},
    {"force_zero_drift_100",           D, "--drift force:100",                        warn,           "force-zero-drift"},
    {"force_zero_drift_300",           D, "--drift force:300",                        warn,           "force-zero-drift"},
    {"force_zero_drift_5",             D, "--drift force:5",                          quiet_if_close, "force-zero-drift"},
    {"force_sign_reversed",            D, "--invert force",                           warn,           "loop-reversed"},
    {"force_sign_reversed_asym",       A, "--invert force",                           warn,           "loop-reversed"},
    {"temperature_stroke_swapped",     D, "--swap temperature:stroke",                warn,           "geometry", "displacement-fit"},
    {"layout_tab",                     D, "--delimiter tab",                          warn,           "one-column"},
    {"layout_semicolon",               D, "--delimiter semicolon",                    warn,           "one-column"},
    {"layout_quoted",                  D, "--quoted",                                 warn,           "not-numbers", "one-column"},
    {"layout_crlf_spaces",             D, "--crlf --spaces",                          quiet,          ""},
    {"text_force_speed_3",             D, "--text force:throughout:3",                warn,           "not-numbers"},
    {"text_stroke",                    D, "--text stroke:line=2",                     warn,           "not-numbers"},
    {"text_one_force_field",           D, "--text force:mid:2",                       warn,           "not-numbers"},
    {"rod_120",                        D, "--rod 120",                                warn,           "geometry"},
    {"rod_300",                        D, "--rod 300",                                warn,           "geometry"},
    {"rod_180",                        D, "--rod 180",                                quiet_if_close, "geometry"},
    {"missing_samples_realistic",      D, "--missing-rate all:0.001:1-3",             quiet,          ""},
};

std::vector<std::string> split_words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// ---- Runs and their outcome ---------------------------------------------------------

// One half of one kept speed in block-analyser's output file.
struct Half {
  double peak_force;
  double work;
};
using Table = std::map<double, Half>; // by signed setting value (column 2)

Table parse_table(const std::string& text) {
  Table t;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::vector<double> v;
    std::istringstream fields(line);
    for (std::string f; std::getline(fields, f, ',');) v.push_back(std::strtod(f.c_str(), nullptr));
    if (v.size() < 6 || v[1] == 0.0) continue; // the row between the directions
    t[v[1]] = {v[2], v[5]};
  }
  return t;
}

bool within(double got, double want) { return std::fabs(got - want) <= 0.03 * std::fabs(want); }

// Same speeds kept and every peak force and work within 3 %.
bool close_to(const Table& got, const Table& clean) {
  if (got.size() != clean.size()) return false;
  for (const auto& [setting, c] : clean) {
    const auto it = got.find(setting);
    if (it == got.end() || !within(it->second.peak_force, c.peak_force) || !within(it->second.work, c.work)) {
      return false;
    }
  }
  return true;
}

const std::regex warning_line(R"(^Warning: (recording|segment \d+ \(input lines \d+-\d+, setting [^)]*\)): ([a-z-]+): .+$)");

struct Analysis {
  Table table;                 // block-analyser's
  std::set<std::string> block_warnings;
  std::set<std::string> profile_warnings;
  bool any_warning = false;    // a line starting with "Warning" on standard error of either
  std::vector<std::string> faults; // what no run may do
};

// The check names of the Warning lines; a Warning line of another form is a fault.
std::set<std::string> warnings_of(const ChildRun& r, const std::string& program, Analysis& a) {
  std::set<std::string> names;
  std::istringstream in(r.err);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Warning", 0) != 0) continue;
    a.any_warning = true;
    std::smatch m;
    if (std::regex_match(line, m, warning_line)) {
      names.insert(m[2]);
    } else {
      a.faults.push_back(program + " prints a Warning of another form: " + line);
    }
  }
  if (!r.exited || r.code != 0) a.faults.push_back(program + " exits with " + std::to_string(r.code));
  if (r.out.find("Warning") != std::string::npos) a.faults.push_back(program + " prints a Warning on standard output");
  return names;
}

// Both programs on one recording; `dir` is this call's own scratch folder.
Analysis analyse(const fs::path& recording, const fs::path& dir) {
  Analysis a;
  const fs::path out = dir / "out.txt";
  const ChildRun block = run_child({block_exe, recording.string(), out.string()}, dir);
  a.block_warnings = warnings_of(block, "block-analyser", a);
  a.table = parse_table(slurp(out));
  const ChildRun profile = run_child({profile_exe, recording.string(), out.string()}, dir);
  a.profile_warnings = warnings_of(profile, "profile-analyser", a);
  return a;
}

fs::path scratch(const std::string& name) {
  const fs::path dir = fs::path(::testing::TempDir()) / ("plausibility-" + std::to_string(::getpid())) / name;
  fs::create_directories(dir);
  return dir;
}

// The base recording with the case's options, written by rig-sim.
fs::path simulate_case(Base base, const std::string& options, const fs::path& dir) {
  std::vector<std::string> argv{sim_exe};
  for (const std::string& w : split_words(base_options(base))) argv.push_back(w);
  for (const std::string& w : split_words(options)) argv.push_back(w);
  const fs::path rec = dir / "rec.txt";
  argv.push_back(rec.string());
  const ChildRun r = run_child(argv, dir);
  if (r.code != 0) throw std::runtime_error("rig-sim " + options + ": " + r.err);
  return rec;
}

const Analysis& clean_analysis(Base base) {
  static std::map<Base, Analysis> done;
  static std::mutex lock;
  const std::lock_guard<std::mutex> hold(lock);
  auto it = done.find(base);
  if (it == done.end()) {
    const fs::path dir = scratch(base == Base::damper ? "clean-damper" : "clean-asymmetric");
    it = done.emplace(base, analyse(simulate_case(base, "", dir), dir)).first;
  }
  return it->second;
}

bool checks_built() {
  static const bool built = [] {
    const DefectCase& control = defect_cases[0];
    const fs::path dir = scratch("control");
    return analyse(simulate_case(control.base, control.options, dir), dir).any_warning;
  }();
  return built;
}

std::string names(const std::set<std::string>& s) {
  std::string out;
  for (const std::string& n : s) out += (out.empty() ? "" : ", ") + n;
  return out.empty() ? "none" : out;
}

class Defect : public ::testing::TestWithParam<DefectCase> {};

TEST_P(Defect, RightNumbersOrTheRightWarning) {
  const DefectCase& c = GetParam();
  const Analysis& clean = clean_analysis(c.base);
  ASSERT_EQ(clean.table.size(), 10u) << "the clean damper keeps all five speeds";
  ASSERT_TRUE(clean.faults.empty()) << clean.faults.front();
  ASSERT_FALSE(clean.any_warning) << "the clean damper warns";

  const fs::path dir = scratch(c.name);
  const Analysis got = analyse(simulate_case(c.base, c.options, dir), dir);
  for (const std::string& f : got.faults) ADD_FAILURE() << f;
  const bool close = close_to(got.table, clean.table);
  const std::string seen = "block-analyser warns: " + names(got.block_warnings) +
                           "; profile-analyser warns: " + names(got.profile_warnings);

  if (c.expect == Expect::quiet || (c.expect == Expect::quiet_if_close && close)) {
    EXPECT_TRUE(close) << "the numbers moved by more than 3 %";
    EXPECT_FALSE(got.any_warning) << "a harmless defect must not warn; " << seen;
    return;
  }
  if (close) return; // the numbers are right, whatever is printed
  if (!checks_built()) GTEST_SKIP() << "plausibility checks not built";
  const auto named = [&](const std::set<std::string>& w) {
    return w.count(c.check) > 0 || (*c.or_check != '\0' && w.count(c.or_check) > 0);
  };
  const std::string want = std::string(c.check) + (*c.or_check ? std::string(" or ") + c.or_check : "");
  EXPECT_TRUE(named(got.block_warnings)) << "block-analyser must name " << want << "; " << seen;
  EXPECT_TRUE(named(got.profile_warnings)) << "profile-analyser must name " << want << "; " << seen;
}

INSTANTIATE_TEST_SUITE_P(Table, Defect, ::testing::ValuesIn(defect_cases),
                         [](const ::testing::TestParamInfo<DefectCase>& info) { return std::string(info.param.name); });

// ---- The clean sweep ---------------------------------------------------------

double uniform(std::mt19937_64& g, double lo, double hi) {
  return lo + (hi - lo) * (static_cast<double>(g() >> 11) * 0x1.0p-53);
}

bool chance(std::mt19937_64& g, double p) { return uniform(g, 0.0, 1.0) < p; }

std::size_t pick(std::mt19937_64& g, std::size_t n) {
  return std::min(n - 1, static_cast<std::size_t>(uniform(g, 0.0, static_cast<double>(n))));
}

// A realistic clean recording: any law, gas, spring and friction; strokes of
// 10 to 110; 2 to 8 ascending speeds of 2 to 40 revolutions; 40 to 1000
// samples per revolution at the top speed (fewer, then fewer revolutions,
// where the file would grow past ~15000 rows); force noise up to 2 % of the peak, displacement noise up to
// 0.05 mm, a displacement sensor in mm or in volts; missing samples at 1 in
// 1000 (alone or in short bursts) and setting glitches.
sim::SimConfig random_clean_config(std::uint64_t seed) {
  std::mt19937_64 g(seed);
  sim::SimConfig c;
  c.seed = seed;
  c.stroke = std::round(uniform(g, 10.0, 110.0));
  const std::size_t speeds = 2 + pick(g, 7);
  std::set<double> settings;
  while (settings.size() < speeds) settings.insert(25.0 * std::round(uniform(g, 150.0, 3000.0) / 25.0));
  c.settings.assign(settings.begin(), settings.end());
  c.revolutions_per_speed = std::round(uniform(g, 2.0, 40.0));
  c.idle_seconds = uniform(g, 0.5, 3.0);
  c.ramp_seconds = uniform(g, 0.2, 1.0);

  sim::DamperLaw& law = c.law;
  law.kind = static_cast<sim::LawKind>(pick(g, 4));
  law.c = law.kind == sim::LawKind::power ? uniform(g, 2.0, 10.0) : uniform(g, 0.3, 3.0);
  law.n = uniform(g, 0.4, 1.2);
  law.c1 = uniform(g, 1.0, 4.0);
  law.c2 = uniform(g, 0.2, 1.0);
  law.knee = uniform(g, 50.0, 300.0);
  law.c_rebound = uniform(g, 0.5, 3.0);
  law.c_compression = uniform(g, 0.2, 2.0);
  c.gas_force = chance(g, 0.5) ? uniform(g, 0.0, 300.0) : 0.0;
  c.stiffness = chance(g, 0.5) ? uniform(g, 0.0, 2.0) : 0.0;
  c.friction = chance(g, 0.5) ? uniform(g, 0.0, 50.0) : 0.0;

  const double top_rate = c.settings.back() / 1500.0;
  const double pi = 3.141592653589793;
  const double peak = std::fabs(law.force(2.0 * pi * top_rate * c.stroke * 0.5)) + c.gas_force + c.friction;
  c.force_noise = uniform(g, 0.0, 0.02) * peak;
  const bool volts = chance(g, 0.4);
  c.displacement_gain = volts ? uniform(g, 0.01, 0.1) : uniform(g, 0.9, 1.1);
  c.displacement_offset = uniform(g, 0.0, 0.2) * c.displacement_gain * c.stroke;
  c.displacement_noise = uniform(g, 0.0, 0.05) * c.displacement_gain;

  // Rows are what the sweep's time goes into: at most ~15000 per recording,
  // taken from the sampling first (down to 40 samples per revolution at the
  // top speed), then from the revolutions (down to 2).
  constexpr double max_rows = 15000.0;
  const double per_rev = std::exp(uniform(g, std::log(40.0), std::log(1000.0)));
  const auto seconds = [&] {
    double total = c.idle_seconds;
    for (double s : c.settings) total += c.ramp_seconds + c.revolutions_per_speed / (s / 1500.0) + c.idle_seconds;
    return total;
  };
  c.sample_rate = std::min(per_rev * top_rate, std::max(max_rows / seconds(), 40.0 * top_rate));
  while (c.sample_rate * seconds() > max_rows && c.revolutions_per_speed > 2.0) {
    c.revolutions_per_speed = std::max(2.0, std::floor(c.revolutions_per_speed * 0.8));
  }

  if (chance(g, 0.5)) {
    sim::RandomMissing m;
    const std::size_t columns[] = {sim::col_force, sim::col_displacement, sim::col_angle, sim::col_rate,
                                   sim::col_temperature, sim::whole_row};
    m.column = columns[pick(g, std::size(columns))];
    m.fraction = 0.001;
    if (chance(g, 0.5)) {
      m.burst_min = 1;
      m.burst_max = 1 + pick(g, 5);
    }
    c.missing_rates.push_back(m);
  }
  if (chance(g, 0.2)) {
    sim::SettingGlitch glitch;
    glitch.place.kind = sim::SpeedPlace::Kind::mid;
    glitch.speed = 1 + pick(g, c.settings.size());
    c.glitches.push_back(glitch);
  }
  return c;
}

std::string describe(const sim::SimConfig& c) {
  std::ostringstream s;
  s << "seed " << c.seed << ", " << sim::law_name(c.law.kind) << ", stroke " << c.stroke << ", " << c.settings.size()
    << " speeds " << c.settings.front() << ".." << c.settings.back() << ", " << c.revolutions_per_speed
    << " revs, " << c.sample_rate << " Hz, gas " << c.gas_force << ", stiffness " << c.stiffness << ", friction "
    << c.friction << ", force noise " << c.force_noise << ", displacement gain " << c.displacement_gain;
  return s.str();
}

TEST(CleanRecordings, NoWarningOnTheExample) {
  const fs::path dir = scratch("example");
  const Analysis a = analyse(fs::path(RIG_SOURCE_DIR) / "examples" / "example.txt", dir);
  for (const std::string& f : a.faults) ADD_FAILURE() << f;
  EXPECT_FALSE(a.any_warning) << "block-analyser: " << names(a.block_warnings)
                              << "; profile-analyser: " << names(a.profile_warnings);
  EXPECT_FALSE(a.table.empty());
}

TEST(CleanRecordings, NoWarningOnThreeHundredRandomDampers) {
  constexpr std::uint64_t count = 300;
  std::atomic<std::uint64_t> next{0};
  std::mutex lock;
  std::vector<std::string> failures;
  std::size_t rows = 0;
  std::size_t kept = 0;
  ASSERT_TRUE(one_thread_each);
  const auto work = [&] {
    for (std::uint64_t k; (k = next++) < count;) {
      const sim::SimConfig config = random_clean_config(1000 + k);
      const fs::path dir = scratch("sweep-" + std::to_string(k));
      const sim::Recording rec = sim::simulate(config);
      write_file(dir / "rec.txt", sim::format_recording(rec, sim::FormatOptions{}));
      const Analysis a = analyse(dir / "rec.txt", dir);
      fs::remove_all(dir);
      const std::lock_guard<std::mutex> hold(lock);
      rows += rec.rows();
      kept += a.table.size() / 2;
      for (const std::string& f : a.faults) failures.push_back(describe(config) + ": " + f);
      if (a.any_warning) {
        failures.push_back(describe(config) + ": block-analyser warns " + names(a.block_warnings) +
                           ", profile-analyser warns " + names(a.profile_warnings));
      }
    }
  };
  std::vector<std::thread> pool(std::max(2u, std::min(8u, std::thread::hardware_concurrency())));
  for (std::thread& t : pool) t = std::thread(work);
  for (std::thread& t : pool) t.join();
  for (const std::string& f : failures) ADD_FAILURE() << f;
  std::cout << "[ sweep    ] " << count << " recordings, " << rows << " rows, " << kept << " speeds kept, "
            << failures.size() << " with a warning or fault\n";
}

} // namespace
