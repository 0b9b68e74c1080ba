#include "tools/simulator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace rig::sim {
namespace {

constexpr double pi = 3.141592653589793;

// Slider position straight from the geometry: the true crank angle (degrees)
// is 0 at the bottom of the stroke.
double slider_x(double radius, double angle_deg) {
  const double theta = angle_deg * pi / 180.0 + pi;
  const double s = radius * std::sin(theta);
  return radius * std::cos(theta) + std::sqrt(190.0 * 190.0 - s * s);
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A recording without noise, whose force column is the slider velocity itself.
SimConfig quiet_config() {
  SimConfig c;
  c.sample_rate = 4000.0;
  c.settings = {1500.0, 600.0};
  c.seconds_per_speed = 2.0;
  c.idle_seconds = 0.5;
  c.ramp_seconds = 0.3;
  c.law.kind = LawKind::linear;
  c.law.c = 1.0;
  c.displacement_noise = 0.0;
  c.force_noise = 0.0;
  c.temperature_noise = 0.0;
  return c;
}

TEST(Simulator, SameSeedSameBytesAndChannelsDrawIndependently) {
  SimConfig c;
  c.seconds_per_speed = 3.0;
  c.dropout_probability = 0.01;
  const FormatOptions fmt;
  const std::string a = format_recording(simulate(c), fmt);
  EXPECT_EQ(a, format_recording(simulate(c), fmt));

  SimConfig other_seed = c;
  other_seed.seed = 2;
  EXPECT_NE(a, format_recording(simulate(other_seed), fmt));

  // Changing one channel's randomness must not shift another channel's numbers.
  SimConfig more_dropouts = c;
  more_dropouts.dropout_probability = 0.3;
  more_dropouts.force_noise = 5.0;
  const Recording r1 = simulate(c);
  const Recording r2 = simulate(more_dropouts);
  EXPECT_EQ(r1.columns[col_displacement], r2.columns[col_displacement]);
  EXPECT_EQ(r1.columns[col_temperature], r2.columns[col_temperature]);
}

TEST(Simulator, ProgramWritesTheLibraryBytes) {
  const std::string dir = testing::TempDir();
  const std::string rec_path = dir + "sim_cli_rec.txt";
  const std::string truth_path = dir + "sim_cli_truth.txt";
  const std::string cmd = std::string(RIG_BINARY_DIR) +
                          "/tools/rig-sim --seed 7 --settings 500,1000 --seconds=2 --idle 0.4 --ramp 0.2 "
                          "--sample-rate 300 --law asymmetric --c-rebound 2 --c-compression 0.5 --gas 40 "
                          "--stiffness 0.3 --dropout 0.05 --temp-start 30 --temp-slope 0.5 --decimals 5 "
                          "--crlf --spaces --header " +
                          rec_path + " " + truth_path;
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;

  SimConfig c;
  c.seed = 7;
  c.settings = {500.0, 1000.0};
  c.seconds_per_speed = 2.0;
  c.idle_seconds = 0.4;
  c.ramp_seconds = 0.2;
  c.sample_rate = 300.0;
  c.law.kind = LawKind::asymmetric;
  c.law.c_rebound = 2.0;
  c.law.c_compression = 0.5;
  c.gas_force = 40.0;
  c.stiffness = 0.3;
  c.dropout_probability = 0.05;
  c.temperature_start = 30.0;
  c.temperature_slope = 0.5;
  const Recording rec = simulate(c);
  FormatOptions fmt;
  fmt.decimals = 5;
  fmt.crlf = fmt.spaces = fmt.header = true;

  EXPECT_EQ(slurp(rec_path), format_recording(rec, fmt));
  std::ostringstream truth;
  write_truth(truth, rec);
  EXPECT_EQ(slurp(truth_path), truth.str());

  const std::string bad = std::string(RIG_BINARY_DIR) + "/tools/rig-sim --law cubic " + rec_path + " 2>/dev/null";
  EXPECT_NE(std::system(bad.c_str()), 0);
}

// The committed example pins the bytes: any change to the random streams,
// the model or the number format shows up here.
TEST(Simulator, BundledExampleIsReproduced) {
  const std::string dir = testing::TempDir();
  const std::string cmd = std::string(RIG_BINARY_DIR) +
                          "/tools/rig-sim --seed 2024 --sample-rate 125 --stroke 100 --settings 375,750,1500,2250 "
                          "--revs 5 --idle 1 --ramp 0.5 --law digressive --c1 1.5 --c2 0.9 --knee 250 --gas 150 "
                          "--stiffness 0.2 --disp-noise 0.02 --force-noise 2 --temp-noise 0.02 --temp-start 25 "
                          "--temp-slope 0.02 --dropout 0.002 --decimals 4 " +
                          dir + "example.txt " + dir + "example-truth.txt";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  const std::string examples = std::string(RIG_SOURCE_DIR) + "/examples/";
  EXPECT_EQ(slurp(dir + "example.txt"), slurp(examples + "example.txt"));
  EXPECT_EQ(slurp(dir + "example-truth.txt"), slurp(examples + "example-truth.txt"));
}

// FNV-1a over the bytes: a fixed, platform-independent fingerprint.
std::uint64_t fnv1a(const std::string& bytes) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (const char ch : bytes) {
    h = (h ^ static_cast<unsigned char>(ch)) * 0x100000001b3ULL;
  }
  return h;
}

std::string recording_and_truth(const SimConfig& c, const FormatOptions& fmt) {
  const Recording rec = simulate(c);
  std::ostringstream truth;
  write_truth(truth, rec);
  return format_recording(rec, fmt) + truth.str();
}

// Fingerprints of the recording and truth bytes taken before the defect
// options existed: without them (or with ones that inject nothing), every
// existing option combination must still give these bytes.
TEST(Simulator, BytesWithoutDefectOptionsAreUnchanged) {
  struct Case {
    const char* name;
    void (*change)(SimConfig&, FormatOptions&);
    std::uint64_t hash;
  };
  const Case cases[] = {
      {"defaults", [](SimConfig&, FormatOptions&) {}, 6769483579031582711ULL},
      {"dropout and seed",
       [](SimConfig& c, FormatOptions&) {
         c.seed = 99;
         c.dropout_probability = 0.03;
       },
       3131259373066215334ULL},
      {"rows, revs, power law, format",
       [](SimConfig& c, FormatOptions& f) {
         c.target_rows = 5003;
         c.revolutions_per_speed = 3.5;
         c.law.kind = LawKind::power;
         c.law.c = 4.0;
         c.law.n = 0.6;
         c.dropout_probability = 0.01;
         f.crlf = f.spaces = f.header = true;
         f.decimals = 3;
       },
       630610984508185828ULL},
      {"digressive, no idle, no ramp, negative speed",
       [](SimConfig& c, FormatOptions& f) {
         c.settings = {-750.0, 300.0, 1800.0};
         c.idle_seconds = 0.0;
         c.ramp_seconds = 0.0;
         c.seconds_per_speed = 2.5;
         c.sample_rate = 333.0;
         c.law.kind = LawKind::digressive;
         c.law.c1 = 1.7;
         c.law.c2 = 0.3;
         c.law.knee = 120.0;
         f.decimals = 0;
       },
       11166451938550853401ULL},
      {"asymmetric, sensors, stroke",
       [](SimConfig& c, FormatOptions& f) {
         c.stroke = 64.0;
         c.law.kind = LawKind::asymmetric;
         c.law.c_rebound = 2.5;
         c.law.c_compression = 0.4;
         c.gas_force = 120.0;
         c.stiffness = 0.7;
         c.displacement_gain = 1.03;
         c.displacement_offset = -4.0;
         c.displacement_noise = 0.2;
         c.force_noise = 3.0;
         c.temperature_noise = 0.5;
         c.temperature_start = 31.0;
         c.temperature_slope = 0.2;
         c.dropout_probability = 1.0;
         f.decimals = 17;
       },
       1729278132264259008ULL},
  };
  for (const Case& cs : cases) {
    SimConfig c;
    c.seconds_per_speed = 3.0;
    FormatOptions fmt;
    cs.change(c, fmt);
    EXPECT_EQ(fnv1a(recording_and_truth(c, fmt)), cs.hash) << cs.name;
  }
}

TEST(Simulator, GeometryMatchesTheSliderCrank) {
  const double r = 50.0;
  // Bottom at 0 degrees, top at 180: the lift spans exactly the stroke.
  EXPECT_NEAR(slider_state(r, 0.0).x - (190.0 - r), 0.0, 1e-12);
  EXPECT_NEAR(slider_state(r, pi).x - (190.0 - r), 100.0, 1e-12);
  for (double deg = 0.0; deg < 360.0; deg += 7.5) {
    const double phi = deg * pi / 180.0;
    const SliderState st = slider_state(r, phi);
    EXPECT_NEAR(st.x, slider_x(r, deg), 1e-12);
    const double h = 1e-5;
    const double numeric = (slider_state(r, phi + h).x - slider_state(r, phi - h).x) / (2.0 * h);
    EXPECT_NEAR(st.dx_dphi, numeric, 1e-6) << deg;
  }
}

TEST(Simulator, RecordingColumnsAgreeWithEachOther) {
  const SimConfig c = quiet_config();
  const Recording rec = simulate(c);
  const auto& t = rec.columns[col_time];
  const auto& x = rec.columns[col_displacement];
  const auto& v = rec.columns[col_force];
  const double r = c.stroke * 0.5;

  // The crank rests during the first idle segment, so the encoder of the
  // first test segment is the true angle.
  ASSERT_FALSE(rec.segments[1].idle);
  const Segment& first_test = rec.segments[1];
  double lo = 1e9;
  double hi = -1e9;
  for (std::size_t i = first_test.first_row; i < first_test.first_row + first_test.row_count; ++i) {
    ASSERT_NEAR(x[i], slider_x(r, rec.at(i, col_angle)) - (190.0 - r), 1e-9) << i;
    lo = std::min(lo, x[i]);
    hi = std::max(hi, x[i]);
  }
  EXPECT_NEAR(lo, 0.0, 1e-3);
  EXPECT_NEAR(hi, c.stroke, 1e-3);

  // The time derivative of the displacement is the velocity, ramps included.
  double worst = 0.0;
  for (std::size_t i = 1; i + 1 < rec.rows(); ++i) {
    const double dxdt = (x[i + 1] - x[i - 1]) / (t[i + 1] - t[i - 1]);
    worst = std::max(worst, std::fabs(dxdt - v[i]));
  }
  EXPECT_LT(worst, 0.05); // mm/s, against peaks of ~325 mm/s
  EXPECT_DOUBLE_EQ(rec.at(0, col_time), 0.0);
  EXPECT_DOUBLE_EQ(rec.at(1, col_time), 1.0 / c.sample_rate);
}

TEST(Simulator, SegmentsEncoderAndRate) {
  const SimConfig c = quiet_config();
  const Recording rec = simulate(c);
  // idle, 1500, idle, 600, idle
  ASSERT_EQ(rec.segments.size(), 5u);
  std::size_t next_row = 0;
  for (std::size_t k = 0; k < rec.segments.size(); ++k) {
    const Segment& s = rec.segments[k];
    EXPECT_EQ(s.idle, k % 2 == 0);
    EXPECT_EQ(s.first_row, next_row);
    next_row += s.row_count;
    EXPECT_EQ(rec.at(s.first_row, col_angle), 0.0) << "encoder zeroed at segment " << k;
    const double full_rate = s.setting / 1500.0;
    for (std::size_t i = s.first_row; i < s.first_row + s.row_count; ++i) {
      ASSERT_EQ(rec.at(i, col_setting), s.setting);
      const double tau = rec.at(i, col_time) - rec.at(s.first_row, col_time);
      if (i >= s.steady_first_row) {
        ASSERT_GE(tau, c.ramp_seconds - 1e-12);
        ASSERT_EQ(rec.at(i, col_rate), full_rate);
        if (!s.idle && i > s.steady_first_row) {
          ASSERT_GT(rec.at(i, col_angle), rec.at(i - 1, col_angle));
        }
      } else {
        ASSERT_LT(tau, c.ramp_seconds);
      }
    }
    if (k > 0) {
      // The setting column changes exactly where a segment starts.
      EXPECT_NE(rec.at(s.first_row, col_setting), rec.at(s.first_row - 1, col_setting));
    }
  }
  EXPECT_EQ(next_row, rec.rows());

  // Ramp: the 600 segment starts from rest (the idle before it has stopped)
  // and the rate climbs linearly; the idle after 1500 starts at full speed.
  const Segment& slow = rec.segments[3];
  const double dt = 1.0 / c.sample_rate;
  EXPECT_EQ(rec.at(slow.first_row, col_rate), 0.0);
  EXPECT_NEAR(rec.at(slow.first_row + 100, col_rate), 0.4 * (100 * dt) / c.ramp_seconds, 1e-12);
  EXPECT_NEAR(rec.at(rec.segments[2].first_row, col_rate), 1.0, 1e-12);

  // The true angle is continuous: across the 1500 -> idle boundary the
  // encoder restarts, but the displacement moves on smoothly.
  const std::size_t b = rec.segments[2].first_row;
  const double step = std::fabs(rec.at(b, col_displacement) - rec.at(b - 1, col_displacement));
  EXPECT_LT(step, 330.0 * dt * 1.01);

  // Encoder increments integrate the rate (trapezoid rule, exact for a ramp).
  for (std::size_t i = slow.first_row + 1; i < slow.first_row + slow.row_count; ++i) {
    const double expected = 360.0 * 0.5 * (rec.at(i - 1, col_rate) + rec.at(i, col_rate)) * dt;
    ASSERT_NEAR(rec.at(i, col_angle) - rec.at(i - 1, col_angle), expected, 1e-9) << i;
  }
}

// Closed form of the integral of (dX/dphi)^2 over half a turn, with
// a = r / L: pi r^2 / 2 + (r^4 / L^2) * J, where J is the integral of
// sin^2 cos^2 / (1 - a^2 sin^2) over [0, pi].
double half_turn_slope_square_integral(double r) {
  const double L = 190.0;
  const double a2 = (r / L) * (r / L);
  const double I = pi / std::sqrt(1.0 - a2);
  const double A1 = (I - pi) / a2;
  const double A2 = (A1 - pi / 2.0) / a2;
  return pi * r * r / 2.0 + r * r * r * r / (L * L) * (A1 - A2);
}

double brute_peak_slope(double r) {
  double best = 0.0;
  const int n = 200000;
  for (int k = 0; k <= n; ++k) {
    const double phi = pi * k / n;
    const double h = 1e-6;
    best = std::max(best, (slider_x(r, (phi + h) * 180.0 / pi) - slider_x(r, (phi - h) * 180.0 / pi)) / (2 * h));
  }
  return best;
}

TEST(Simulator, TruthMatchesClosedForms) {
  struct Case {
    const char* name;
    DamperLaw law;
    double rebound_c;     // the linear coefficient each law reduces to
    double compression_c;
  };
  DamperLaw linear;
  linear.kind = LawKind::linear;
  linear.c = 2.5;
  DamperLaw power_one;
  power_one.kind = LawKind::power;
  power_one.c = 1.25;
  power_one.n = 1.0;
  DamperLaw high_knee; // the knee above every peak: pure c1
  high_knee.kind = LawKind::digressive;
  high_knee.c1 = 3.0;
  high_knee.knee = 1e6;
  DamperLaw asym;
  asym.kind = LawKind::asymmetric;
  asym.c_rebound = 2.0;
  asym.c_compression = 0.5;
  const Case cases[] = {{"linear", linear, 2.5, 2.5},
                        {"power n=1", power_one, 1.25, 1.25},
                        {"digressive, knee out of reach", high_knee, 3.0, 3.0},
                        {"asymmetric", asym, 2.0, 0.5}};

  for (const double stroke : {100.0, 40.0}) {
    const double r = stroke * 0.5;
    const double g_max = brute_peak_slope(r);
    for (const Case& cs : cases) {
      SimConfig c;
      c.stroke = stroke;
      c.settings = {375.0, 2250.0, -750.0};
      c.seconds_per_speed = 1.0;
      c.law = cs.law;
      const Recording rec = simulate(c);
      ASSERT_EQ(rec.truth.size(), 3u);
      for (const SpeedTruth& t : rec.truth) {
        SCOPED_TRACE(std::string(cs.name) + " setting " + std::to_string(t.setting) + " stroke " +
                     std::to_string(stroke));
        const double omega = 2.0 * pi * t.setting / 1500.0;
        const double half = half_turn_slope_square_integral(r);
        EXPECT_NEAR(t.energy_rebound, cs.rebound_c * std::fabs(omega) * half / 1000.0,
                    1e-7 * t.energy_rebound);
        EXPECT_NEAR(t.energy_compression, cs.compression_c * std::fabs(omega) * half / 1000.0,
                    1e-7 * t.energy_compression);
        EXPECT_NEAR(t.peak_velocity_rebound, std::fabs(omega) * g_max, 1e-6 * std::fabs(omega) * g_max);
        EXPECT_DOUBLE_EQ(t.peak_velocity_compression, -t.peak_velocity_rebound);
        EXPECT_NEAR(t.peak_force_rebound, cs.rebound_c * t.peak_velocity_rebound, 1e-9 * t.peak_force_rebound);
        EXPECT_NEAR(t.peak_force_compression, cs.compression_c * t.peak_velocity_compression,
                    -1e-9 * t.peak_force_compression);
      }
    }
  }
}

// The truth energy must equal the work the recorded force does over the
// recorded displacement: integrate F dX over two whole steady revolutions of
// a finely sampled, noise-free recording, split by the direction of motion.
TEST(Simulator, TruthEnergyMatchesTheRecordedWork) {
  DamperLaw digressive;
  digressive.kind = LawKind::digressive;
  digressive.c1 = 2.0;
  digressive.c2 = 0.4;
  digressive.knee = 200.0; // crossed: the peak is about 325 mm/s
  DamperLaw root;
  root.kind = LawKind::power;
  root.c = 20.0;
  root.n = 0.5;
  DamperLaw asym;
  asym.kind = LawKind::asymmetric;
  for (const DamperLaw& law : {digressive, root, asym}) {
    SCOPED_TRACE(law_name(law.kind));
    SimConfig c = quiet_config();
    c.sample_rate = 20000.0;
    c.settings = {1500.0};
    c.revolutions_per_speed = 2.5;
    c.law = law;
    const Recording rec = simulate(c);
    const SpeedTruth& t = rec.truth.at(0);
    const std::size_t i0 = t.steady_first_row;
    const double a0 = rec.at(i0, col_angle);
    double up = 0.0;
    double down = 0.0;
    for (std::size_t i = i0 + 1; rec.at(i, col_angle) <= a0 + 720.0; ++i) {
      const double dx = rec.at(i, col_displacement) - rec.at(i - 1, col_displacement);
      const double work = 0.5 * (rec.at(i, col_force) + rec.at(i - 1, col_force)) * dx / 1000.0;
      (dx > 0.0 ? up : down) += work;
    }
    EXPECT_NEAR(t.energy_rebound, up / 2.0, 1e-4 * t.energy_rebound);
    EXPECT_NEAR(t.energy_compression, down / 2.0, 1e-4 * t.energy_compression);
    EXPECT_DOUBLE_EQ(t.peak_force_rebound, law.force(t.peak_velocity_rebound));
  }
}

TEST(Simulator, TruthSettingValueRowsAndTemperature) {
  SimConfig c;
  c.settings = {375.0, 1500.0};
  c.revolutions_per_speed = 4.5;
  c.temperature_noise = 0.0;
  c.temperature_slope = 0.25;
  const Recording rec = simulate(c);
  ASSERT_EQ(rec.truth.size(), 2u);
  EXPECT_EQ(rec.truth[0].setting_value, 79.0); // 2 pi 50 / 4 = 78.54
  EXPECT_EQ(rec.truth[1].setting_value, 314.0);
  for (const SpeedTruth& t : rec.truth) {
    const Segment& s = rec.segments[t.segment];
    EXPECT_EQ(s.setting, t.setting);
    EXPECT_EQ(t.first_row, s.first_row);
    EXPECT_EQ(t.steady_first_row, s.steady_first_row);
    EXPECT_NEAR(t.steady_revolutions, 4.5, 2.0 * t.rate / c.sample_rate);
    // Noise-free linear temperature: the median is the value at the middle
    // of the steady rows.
    const std::size_t last = s.first_row + s.row_count - 1;
    const double mid_time = 0.5 * (rec.at(s.steady_first_row, col_time) + rec.at(last, col_time));
    EXPECT_NEAR(t.temperature_median, c.temperature_start + c.temperature_slope * mid_time, 1e-9);
  }
}

TEST(Simulator, NoiseAndDropoutsHaveTheRequestedStatistics) {
  SimConfig c = quiet_config();
  const Recording clean = simulate(c);
  c.displacement_noise = 0.5;
  c.dropout_probability = 0.1;
  const Recording noisy = simulate(c);
  double sum = 0.0;
  double sum2 = 0.0;
  std::size_t drops = 0;
  const std::size_t n = clean.rows();
  for (std::size_t i = 0; i < n; ++i) {
    const double e = noisy.at(i, col_displacement) - clean.at(i, col_displacement);
    sum += e;
    sum2 += e * e;
    if (std::isnan(noisy.at(i, col_force))) {
      ++drops;
    } else {
      ASSERT_EQ(noisy.at(i, col_force), clean.at(i, col_force));
    }
  }
  const double mean = sum / n;
  const double sd = std::sqrt(sum2 / n - mean * mean);
  EXPECT_NEAR(mean, 0.0, 5.0 * 0.5 / std::sqrt(double(n)));
  EXPECT_NEAR(sd, 0.5, 0.02);
  EXPECT_NEAR(double(drops) / n, 0.1, 5.0 * std::sqrt(0.09 / n));

  c.dropout_probability = 1.0;
  const Recording all = simulate(c);
  EXPECT_TRUE(std::all_of(all.columns[col_force].begin(), all.columns[col_force].end(),
                          [](double f) { return std::isnan(f); }));
}

TEST(Simulator, TargetRowsKeepsTheSchedule) {
  SimConfig c;
  c.seconds_per_speed = 2.0;
  for (const std::size_t rows : {997u, 100000u}) {
    c.target_rows = rows;
    const Recording rec = simulate(c);
    EXPECT_EQ(rec.rows(), rows);
    ASSERT_EQ(rec.segments.size(), 9u);
    // Durations stay put: 1 s idle, 2 s per speed.
    EXPECT_NEAR(rec.sample_rate, rows / 13.0, 1e-9);
    EXPECT_NEAR(rec.at(rec.segments[1].first_row, col_time), 1.0, 1.0 / rec.sample_rate);
  }
}

TEST(Simulator, RejectsConfigurationsItCannotSimulate) {
  auto with = [](auto change) {
    SimConfig c;
    change(c);
    return c;
  };
  const SimConfig bad[] = {
      with([](SimConfig& c) { c.stroke = 400.0; }),      // crank longer than the rod
      with([](SimConfig& c) { c.stroke = 0.0; }),
      with([](SimConfig& c) { c.sample_rate = -5.0; }),
      with([](SimConfig& c) { c.dropout_probability = 1.5; }),
      with([](SimConfig& c) { c.ramp_seconds = std::numeric_limits<double>::quiet_NaN(); }),
      with([](SimConfig& c) { c.seconds_per_speed = 0.0; }),
      with([](SimConfig& c) { c.settings.clear(); c.idle_seconds = 0.0; }),
      with([](SimConfig& c) { c.sample_rate = 0.01; }), // segments without samples
  };
  for (const SimConfig& c : bad) {
    EXPECT_THROW((void)simulate(c), std::invalid_argument);
  }
}

TEST(Simulator, FormatOptionsProduceTheExpectedBytes) {
  Recording rec;
  rec.columns = {std::vector<double>{0.0, 0.5},  std::vector<double>{0.0, 375.0},
                 std::vector<double>{0.0, 0.25}, std::vector<double>{0.0, 12.3456789},
                 std::vector<double>{1.5, -2.25}, std::vector<double>{std::numeric_limits<double>::quiet_NaN(), -7.0},
                 std::vector<double>{25.0, 25.125}, std::vector<double>{100.0, 100.0}};
  struct Case {
    FormatOptions fmt;
    std::string expected;
  };
  const Case cases[] = {
      {{false, false, false, 2},
       "0.00,0.00,0.00,0.00,1.50,nan,25.00,100.00\n"
       "0.50,375.00,0.25,12.35,-2.25,-7.00,25.12,100.00\n"},
      {{true, true, true, 1},
       "time, setting, rate, angle, displacement, force, temperature, stroke\r\n"
       "0.0, 0.0, 0.0, 0.0, 1.5, nan, 25.0, 100.0\r\n"
       "0.5, 375.0, 0.2, 12.3, -2.2, -7.0, 25.1, 100.0\r\n"},
      {{false, false, true, 0},
       "time,setting,rate,angle,displacement,force,temperature,stroke\n"
       "0,0,0,0,2,nan,25,100\n"
       "0,375,0,12,-2,-7,25,100\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_recording(rec, c.fmt), c.expected);
  }
}

} // namespace
} // namespace rig::sim
