/*
 * Exercises the rig simulator from two sides: by calling the library directly, and by running the
 * rig-sim program and comparing its files byte for byte with what the library writes. Local
 * helpers recompute slider position, peak slope, dissipated energy and place rows by independent
 * routes, so an expected value does not come from the formula under test. The first group of tests
 * covers bytes, geometry, schedule, truth and statistics. The defect group mostly simulates one
 * configuration twice, clean and with defects, and compares the two recordings cell by cell. That
 * comparison works because defects are laid over finished channels and leave the clean numbers in
 * place.
 */
#include "tools/simulator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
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
double slider_x(double radius, double angle_deg, double rod = 190.0) {
  // The half turn added here moves the zero from the far end of the stroke to the bottom. With
  // radius 50 and rod 190, angle 0 gives -50 + 190 = 140 and angle 180 gives 50 + 190 = 240, a
  // lift of 100. The rod must be longer than the radius, or the square root goes negative near
  // mid-stroke and yields NaN.
  const double theta = angle_deg * pi / 180.0 + pi;
  const double s = radius * std::sin(theta);
  return radius * std::cos(theta) + std::sqrt(rod * rod - s * s);
}

std::string slurp(const std::string& path) {
  // Binary mode keeps "\r\n" as written, which the byte comparisons with crlf output depend on. A
  // file that cannot be opened reads as an empty string, so callers assert the program's exit
  // status first.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A recording without noise, whose force column is the slider velocity itself.
SimConfig quiet_config() {
  // The two speeds, with idle segments before, between and after, take 0.5 + 2 + 0.5 + 2 + 0.5 =
  // 5.5 s, or 22000 rows at 4000 Hz. Gas force, stiffness and friction stay at their default of 0,
  // so a slope of 1 N per mm/s makes the force numerically equal to the velocity. The segment
  // lengths and the 0.3 s ramp are whole numbers of samples, which the encoder check in
  // SegmentsEncoderAndRate relies on.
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
  // A second, separate simulate call must reproduce the text, which shows that no random state
  // survives from one call to the next.
  EXPECT_EQ(a, format_recording(simulate(c), fmt));

  SimConfig other_seed = c;
  other_seed.seed = 2;
  EXPECT_NE(a, format_recording(simulate(other_seed), fmt));

  // Changing one channel's randomness must not shift another channel's numbers.
  SimConfig more_dropouts = c;
  // Both changes concern the force channel: thirty times as many dropouts and noise five times as
  // large. If the channels shared one random stream, a different number of draws for force would
  // shift the displacement and temperature values, and the exact vector comparisons below would
  // fail.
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
  // The command mixes the "--seconds=2" and "--idle 0.4" spellings so that both ways of passing a
  // value are covered. Options left out, such as the stroke and the noise levels, must fall back
  // to the same defaults as SimConfig, because the configuration built below does not set them
  // either.
  const std::string cmd = std::string(RIG_BINARY_DIR) +
                          "/tools/rig-sim --seed 7 --settings 500,1000 --seconds=2 --idle 0.4 --ramp 0.2 "
                          "--sample-rate 300 --law asymmetric --c-rebound 2 --c-compression 0.5 --gas 40 "
                          "--stiffness 0.3 --dropout 0.05 --temp-start 30 --temp-slope 0.5 --decimals 5 "
                          "--crlf --spaces --header " +
                          rec_path + " " + truth_path;
  // The run must succeed before the files are read, since a stale or absent file would make the
  // later comparisons meaningless.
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

  // An unknown law name has to end in a non-zero exit status. The error text goes to /dev/null to
  // keep the test log readable.
  const std::string bad = std::string(RIG_BINARY_DIR) + "/tools/rig-sim --law cubic " + rec_path + " 2>/dev/null";
  EXPECT_NE(std::system(bad.c_str()), 0);
}

// The committed example pins the bytes: any change to the random streams,
// the model or the number format shows up here.
TEST(Simulator, BundledExampleIsReproduced) {
  const std::string dir = testing::TempDir();
  // Each option here is part of what the stored files depend on. Changing a value in this command
  // means regenerating both example files with the same options.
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
    // The cast keeps bytes above 127 from being sign-extended where char is signed, which would
    // flip the upper bits of the hash and make it differ between platforms. The xor comes before
    // the multiplication, as FNV-1a requires, and the product wraps modulo 2^64, which is well
    // defined for unsigned integers.
    h = (h ^ static_cast<unsigned char>(ch)) * 0x100000001b3ULL;
  }
  return h;
}

// Appends the truth text to the recording text, so that a single hash covers both outputs.
// Comparing the combined string does not tell which of the two has changed.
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
  // Each case edits a default configuration and format in place. Lambdas without captures convert
  // to the plain function pointer, so the table needs no std::function.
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
    // Set before the case's own change, so a case can override it: the digressive one shortens
    // each speed to 2.5 s, and the one with 3.5 revolutions per speed no longer uses the value at
    // all.
    c.seconds_per_speed = 3.0;
    FormatOptions fmt;
    cs.change(c, fmt);
    EXPECT_EQ(fnv1a(recording_and_truth(c, fmt)), cs.hash) << cs.name;
    // Rates of 0 draw from their own streams but blank nothing.
    c.missing_rates = {parse_missing_rate("force:0"), parse_missing_rate("all:0:2-5")};
    EXPECT_EQ(fnv1a(recording_and_truth(c, fmt)), cs.hash) << cs.name << ", with missing-sample rates of 0";
  }
}

TEST(Simulator, GeometryMatchesTheSliderCrank) {
  // Subtracting 190 - r = 140 turns the distance from the crank centre into the lift above the
  // bottom of the stroke.
  const double r = 50.0;
  // Bottom at 0 degrees, top at 180: the lift spans exactly the stroke.
  EXPECT_NEAR(slider_state(r, 0.0).x - (190.0 - r), 0.0, 1e-12);
  EXPECT_NEAR(slider_state(r, pi).x - (190.0 - r), 100.0, 1e-12);
  // The step of 7.5 is exactly representable in binary, so the loop visits 48 angles without
  // accumulated rounding and stops before 360.
  for (double deg = 0.0; deg < 360.0; deg += 7.5) {
    const double phi = deg * pi / 180.0;
    const SliderState st = slider_state(r, phi);
    EXPECT_NEAR(st.x, slider_x(r, deg), 1e-12);
    const double h = 1e-5;
    // A central difference checks the analytic derivative. With h = 1e-5 both the truncation error
    // and the rounding error of positions near 200 stay around 1e-9, well inside the 1e-6 allowed.
    // A much smaller h would let the rounding error take over.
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
    // The lift is rebuilt from the angle column, which ties two channels together that the
    // simulator writes separately. It holds without noise and with a sensor gain of 1 and offset
    // of 0.
    ASSERT_NEAR(x[i], slider_x(r, rec.at(i, col_angle)) - (190.0 - r), 1e-9) << i;
    lo = std::min(lo, x[i]);
    hi = std::max(hi, x[i]);
  }
  // The segment turns 0.15 revolutions in the ramp and 1.7 at 1 rev/s, so it passes both ends of
  // the stroke. One sample is 0.09 degrees, and near a dead centre the lift changes with the
  // square of the angle, so the closest sample misses the end by far less than 1e-3 mm.
  EXPECT_NEAR(lo, 0.0, 1e-3);
  EXPECT_NEAR(hi, c.stroke, 1e-3);

  // The time derivative of the displacement is the velocity, ramps included.
  double worst = 0.0;
  for (std::size_t i = 1; i + 1 < rec.rows(); ++i) {
    // Central difference over the two neighbouring samples, hence the loop leaves out the first
    // and the last row. The force column stands in for the velocity because of the 1 N per mm/s
    // law. The velocity is continuous where a ramp ends, even though the acceleration jumps there,
    // so these rows need no exemption.
    const double dxdt = (x[i + 1] - x[i - 1]) / (t[i + 1] - t[i - 1]);
    worst = std::max(worst, std::fabs(dxdt - v[i]));
  }
  EXPECT_LT(worst, 0.05); // mm/s, against peaks of ~325 mm/s
  EXPECT_DOUBLE_EQ(rec.at(0, col_time), 0.0);
  EXPECT_DOUBLE_EQ(rec.at(1, col_time), 1.0 / c.sample_rate);
}

// Another rod length changes the displacement's shape, and the truth's total
// force is what the force column reads where the slider is fastest: the
// velocity comes from a twin recording whose force is the velocity itself.
TEST(Simulator, RodLengthFrictionAndTotalForce) {
  for (const double rod : {190.0, 120.0}) {
    SCOPED_TRACE(rod);
    SimConfig c = quiet_config();
    c.sample_rate = 20000.0;
    c.rod_length = rod;
    // Taken before the forces are added. Both recordings share the schedule and the crank motion,
    // so row i of this one gives the slider velocity at row i of the other.
    const Recording velocity = simulate(c);
    // The slopes stay at the DamperLaw defaults of 1.5 for rebound and 0.75 for compression, so a
    // mix-up of the two directions shows in the totals.
    c.law.kind = LawKind::asymmetric;
    c.gas_force = 80.0;
    c.stiffness = 2.0;
    c.friction = 30.0;
    const Recording rec = simulate(c);
    const double r = c.stroke * 0.5;
    for (std::size_t k = 0; k < rec.truth.size(); ++k) {
      const SpeedTruth& t = rec.truth[k];
      // Both searches start at the first steady row and stay within the segment, because the truth
      // describes the full rate and not the ramp.
      std::size_t up = t.steady_first_row;
      std::size_t down = t.steady_first_row;
      for (std::size_t i = t.steady_first_row; i < t.first_row + t.row_count; ++i) {
        // The encoder equals the true crank angle in the second speed too. The first speed turns
        // 0.15 + 1.7 revolutions and the idle after it coasts another 0.15, which makes exactly 2,
        // so the next segment starts at the bottom again. Other durations or settings in
        // quiet_config would break this equality.
        ASSERT_NEAR(rec.at(i, col_displacement), slider_x(r, rec.at(i, col_angle), rod) - (rod - r), 1e-9);
        if (velocity.at(i, col_force) > velocity.at(up, col_force)) up = i;
        if (velocity.at(i, col_force) < velocity.at(down, col_force)) down = i;
      }
      // One sample moves the lift by at most 2 pi r rate / fs.
      const double step = 2.0 * pi * r * t.rate / c.sample_rate * c.stiffness + 1e-3 * t.peak_velocity_rebound;
      EXPECT_NEAR(rec.at(up, col_force), t.total_force_rebound, step);
      EXPECT_NEAR(rec.at(down, col_force), t.total_force_compression, step);
      // What remains after taking off the law is gas 80, friction 30 and 2 N/mm times the lift.
      // Friction changes sign with the velocity, so the compression check below has 80 - 30.
      EXPECT_NEAR(t.total_force_rebound - t.peak_force_rebound, 80.0 + 30.0 + 2.0 * rec.at(up, col_displacement),
                  step);
      EXPECT_NEAR(t.total_force_compression - t.peak_force_compression,
                  80.0 - 30.0 + 2.0 * rec.at(down, col_displacement), step);
    }
  }
  // A rod of 120 makes the slider fastest further from mid-stroke than 190 does.
  SimConfig c = quiet_config();
  // With the quiet configuration the total force is just the peak velocity. The longer rod peaks
  // near 325 mm/s, and going from 190 to 120 raises that by roughly 5 percent, so the factor of
  // 1.005 leaves a wide margin.
  const double long_rod = simulate(c).truth[0].total_force_rebound;
  c.rod_length = 120.0;
  EXPECT_GT(simulate(c).truth[0].total_force_rebound, long_rod * 1.005);
}

TEST(Simulator, SegmentsEncoderAndRate) {
  const SimConfig c = quiet_config();
  const Recording rec = simulate(c);
  // idle, 1500, idle, 600, idle
  ASSERT_EQ(rec.segments.size(), 5u);
  // Counts the rows seen so far. Comparing it with each segment's first row, and with the
  // recording's length at the end, proves that the segments cover the rows without gaps or
  // overlaps.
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
        // The elapsed time is a difference of two rounded times, so a row meant to fall exactly at
        // the end of the ramp may come out slightly short of it.
        ASSERT_GE(tau, c.ramp_seconds - 1e-12);
        ASSERT_EQ(rec.at(i, col_rate), full_rate);
        // Strict growth is asked only of a turning crank, since the encoder stands still in an
        // idle segment once the crank has stopped. The first steady row is skipped because the
        // comparison is meant to stay among steady rows.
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
  // At 4000 Hz, 100 rows are 0.025 s, so the rate there should be 0.4 x 0.025 / 0.3 = 0.0333
  // rev/s. The idle segment before it lasts 0.5 s and the ramp down 0.3 s, so the crank has really
  // stopped when this segment begins.
  const double dt = 1.0 / c.sample_rate;
  EXPECT_EQ(rec.at(slow.first_row, col_rate), 0.0);
  EXPECT_NEAR(rec.at(slow.first_row + 100, col_rate), 0.4 * (100 * dt) / c.ramp_seconds, 1e-12);
  EXPECT_NEAR(rec.at(rec.segments[2].first_row, col_rate), 1.0, 1e-12);

  // The true angle is continuous: across the 1500 -> idle boundary the
  // encoder restarts, but the displacement moves on smoothly.
  const std::size_t b = rec.segments[2].first_row;
  // At full speed the slider covers at most about 325 mm/s / 4000 = 0.081 mm per row. A restart of
  // the true angle together with the encoder would normally show up as a far larger step.
  const double step = std::fabs(rec.at(b, col_displacement) - rec.at(b - 1, col_displacement));
  EXPECT_LT(step, 330.0 * dt * 1.01);

  // Encoder increments integrate the rate (trapezoid rule, exact for a ramp).
  for (std::size_t i = slow.first_row + 1; i < slow.first_row + slow.row_count; ++i) {
    // The trapezoid is exact only while the rate is linear between two samples. That includes the
    // row where the ramp ends, because 0.3 s is exactly 1200 samples and the corner falls on a
    // row.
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
  // Scans the upward half of the stroke in 200001 points and keeps the steepest central difference
  // of slider_x, so it shares no code with slider_state. The result is in mm per radian and
  // becomes a velocity when multiplied by the angular speed. The maximum is flat, so the grid
  // spacing of about 1.6e-5 rad costs next to nothing.
  double best = 0.0;
  const int n = 200000;
  for (int k = 0; k <= n; ++k) {
    const double phi = pi * k / n;
    const double h = 1e-6;
    // The angles are converted to degrees because slider_x expects them, while the division is by
    // radians.
    best = std::max(best, (slider_x(r, (phi + h) * 180.0 / pi) - slider_x(r, (phi - h) * 180.0 / pi)) / (2 * h));
  }
  return best;
}

TEST(Simulator, TruthMatchesClosedForms) {
  // Each law is set up so that it reduces to one constant slope per direction, which is what makes
  // the closed form for the energy applicable. The two coefficients differ only in the asymmetric
  // case.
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
      // The negative setting turns the crank backwards. Energies and peak velocities must still
      // come out by direction of slider motion, so the checks use the magnitude of the angular
      // speed.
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
        // For a linear law the energy is c times the integral of v^2 dt, which becomes c x omega x
        // the integral of the squared slope over the half turn. Dividing by 1000 turns N mm into
        // J. With stroke 100, setting 375 and c = 2.5 this is 2.5 x 1.571 x 3998 / 1000, about
        // 15.7 J.
        EXPECT_NEAR(t.energy_rebound, cs.rebound_c * std::fabs(omega) * half / 1000.0,
                    1e-7 * t.energy_rebound);
        EXPECT_NEAR(t.energy_compression, cs.compression_c * std::fabs(omega) * half / 1000.0,
                    1e-7 * t.energy_compression);
        EXPECT_NEAR(t.peak_velocity_rebound, std::fabs(omega) * g_max, 1e-6 * std::fabs(omega) * g_max);
        // Up and down strokes mirror each other, so the two peaks have the same size and opposite
        // signs.
        EXPECT_DOUBLE_EQ(t.peak_velocity_compression, -t.peak_velocity_rebound);
        EXPECT_NEAR(t.peak_force_rebound, cs.rebound_c * t.peak_velocity_rebound, 1e-9 * t.peak_force_rebound);
        // The compression force is negative, so the minus sign in the tolerance makes the allowed
        // error positive. Without it the check could not pass.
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
    // The steady part spans 900 degrees, which leaves room for the 720 degrees integrated below.
    // The loop there stops on the angle and has no row limit, so fewer than two steady revolutions
    // would let it read past the segment.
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
      // Trapezoid rule in N mm, divided by 1000 for J. Force and displacement step share their
      // sign in both directions for a damper, so both sums grow positive. Gas force and friction
      // must stay 0 here, since the truth energies count the law alone.
      const double work = 0.5 * (rec.at(i, col_force) + rec.at(i - 1, col_force)) * dx / 1000.0;
      (dx > 0.0 ? up : down) += work;
    }
    // Two revolutions were summed and the truth is for one, hence the halves.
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
    // The steady part starts and ends on a sample, so the count of revolutions may be off by the
    // rotation of up to two samples, which is 0.01 at 1 rev/s and 200 Hz.
    EXPECT_NEAR(t.steady_revolutions, 4.5, 2.0 * t.rate / c.sample_rate);
    // Noise-free linear temperature: the median is the value at the middle
    // of the steady rows.
    const std::size_t last = s.first_row + s.row_count - 1;
    // With a temperature linear in time the median equals the mean of the first and last steady
    // values. For an even number of rows this holds to 1e-9 only if the two middle samples are
    // averaged.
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
    // Both recordings have the same motion and rows, so subtracting them leaves the displacement
    // noise alone.
    const double e = noisy.at(i, col_displacement) - clean.at(i, col_displacement);
    sum += e;
    sum2 += e * e;
    if (std::isnan(noisy.at(i, col_force))) {
      ++drops;
    } else {
      // A sample that was not dropped must match exactly, which is possible because the force
      // noise is 0 in both recordings.
      ASSERT_EQ(noisy.at(i, col_force), clean.at(i, col_force));
    }
  }
  const double mean = sum / n;
  const double sd = std::sqrt(sum2 / n - mean * mean);
  // Limits of five standard errors. For the mean that is 5 x 0.5 / sqrt(22000), about 0.017 mm.
  // For the dropouts the variance is 0.1 x 0.9 = 0.09, which gives about 0.010.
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
  // One count that does not divide evenly into the schedule and one large round one. The 9
  // segments last 5 x 1 s idle + 4 x 2 s = 13 s, so 997 rows mean a sample rate of about 76.7 Hz
  // and 100000 rows about 7692 Hz.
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
  // Builds a default configuration and applies one change to it, so that each entry is wrong for a
  // single stated reason.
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
  // The limits behind some entries: a stroke of 400 makes a radius of 200 against a rod of 190, no
  // settings and no idle leave an empty schedule, and 0.01 Hz puts samples 100 s apart while a
  // segment lasts 10 s or less.
  for (const SimConfig& c : bad) {
    EXPECT_THROW((void)simulate(c), std::invalid_argument);
  }
}

TEST(Simulator, FormatOptionsProduceTheExpectedBytes) {
  // Filled in by hand, without simulate, so the test depends on the writer alone. Segments, truth
  // and configuration stay at their defaults.
  Recording rec;
  rec.columns = {std::vector<double>{0.0, 0.5},  std::vector<double>{0.0, 375.0},
                 std::vector<double>{0.0, 0.25}, std::vector<double>{0.0, 12.3456789},
                 std::vector<double>{1.5, -2.25}, std::vector<double>{std::numeric_limits<double>::quiet_NaN(), -7.0},
                 std::vector<double>{25.0, 25.125}, std::vector<double>{100.0, 100.0}};
  struct Case {
    FormatOptions fmt;
    std::string expected;
  };
  // The initialisers set crlf, spaces, header and decimals in that order and leave the comma and
  // the unquoted fields at their defaults. Several values are exact binary ties and round to the
  // even digit: 25.125 becomes 25.12, 0.25 becomes 0.2 and -2.25 becomes -2.2. A missing sample is
  // "nan" whatever the number of decimals.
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

// ---- Defects ------------------------------------------------------------------

// Three speeds with force dropouts: speed 1 (750) turns 1.25 revolutions at
// the full rate, speed 2 (1500) 2.5, speed 3 (2250) 3.75.
SimConfig defect_config() {
  // Three speeds of 3 s and four idles of 0.5 s make 11 s, or 2200 rows at the default 200 Hz.
  // Each speed has 600 rows, of which the ramp takes the first 100. Several tests below use these
  // numbers directly, so a change here affects their options and limits.
  SimConfig c;
  c.settings = {750.0, 1500.0, 2250.0};
  c.seconds_per_speed = 3.0;
  c.idle_seconds = 0.5;
  c.dropout_probability = 0.01;
  return c;
}

// A plain comparison would reject two missing samples, since NaN differs from itself, and the
// clean recording already has force dropouts.
bool same_value(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// The lines of a text, without their line ends.
std::vector<std::string> text_lines(const std::string& text) {
  // The newline that ends the last line does not produce an extra empty entry, so the number of
  // lines equals the number of rows, plus one when there is a header. A carriage return would stay
  // in the line, so this suits the "\n" layouts.
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) {
    out.push_back(line);
  }
  return out;
}

std::string text_field(const std::string& line, std::size_t column) {
  // Reads and discards the fields before the wanted one. It splits at plain commas and knows
  // nothing of quotes or added spaces, so it fits the default format only.
  std::istringstream in(line);
  std::string field;
  for (std::size_t c = 0; c <= column; ++c) {
    std::getline(in, field, ',');
  }
  return field;
}

struct Cell {
  std::size_t row;
  std::size_t column;
  // The defaulted comparison orders by row and then by column, and sorting and binary search below
  // must use the same order.
  auto operator<=>(const Cell&) const = default;
};

// Every cell in `blanked` is NaN in `rec` and written "nan"; every other cell
// holds the clean recording's value.
void expect_blanked_exactly(const Recording& clean, const Recording& rec, const std::vector<Cell>& blanked) {
  ASSERT_EQ(rec.rows(), clean.rows());
  // A sorted copy lets the caller list cells in whatever order is handy and keeps the lookup fast
  // over the whole recording. Cells named twice do no harm.
  std::vector<Cell> sorted = blanked;
  std::sort(sorted.begin(), sorted.end());
  const std::vector<std::string> lines = text_lines(format_recording(rec, FormatOptions{}));
  ASSERT_EQ(lines.size(), rec.rows());
  for (std::size_t c = 0; c < column_count; ++c) {
    for (std::size_t i = 0; i < rec.rows(); ++i) {
      // A listed cell may have been NaN in the clean recording already. The other branch is what
      // catches a defect that reaches too far, since each cell not listed must keep its clean
      // value.
      if (std::binary_search(sorted.begin(), sorted.end(), Cell{i, c})) {
        ASSERT_TRUE(std::isnan(rec.at(i, c))) << "row " << i << " column " << c;
        ASSERT_EQ(text_field(lines[i], c), "nan") << "row " << i << " column " << c;
      } else {
        ASSERT_TRUE(same_value(rec.at(i, c), clean.at(i, c))) << "row " << i << " column " << c;
      }
    }
  }
}

// The row a place names, straight from its definition.
std::size_t expected_row(const Recording& rec, const Segment& s, const std::string& where) {
  // Works on the clean recording, because places are defined there. The rows are recomputed from
  // the text of the place, so an error in the parser and one in the simulator both show as a
  // mismatch.
  const std::size_t end = s.first_row + s.row_count;
  if (where == "first") return s.first_row;
  if (where == "last") return end - 1;
  if (where == "settle") return s.steady_first_row;
  if (where == "mid") return s.first_row + s.row_count / 2;
  if (where == "ramp") return (s.first_row + s.steady_first_row) / 2;
  if (where[0] == '+') return s.first_row + std::stoul(where.substr(1));
  // Tested before the plain fraction, because std::stod stops at the first character it cannot use
  // and would read "1.5rev" as 1.5 there.
  if (where.ends_with("rev")) {
    const double turns = std::stod(where);
    const double a0 = rec.at(s.steady_first_row, col_angle);
    std::size_t i = s.steady_first_row;
    // Counts turns from the settle row and not from the start of the segment. For 1.5 revolutions
    // at 1 rev/s and 200 Hz each row adds 1.8 degrees, so the 540 degrees are reached about 300
    // rows after the ramp. The loop has no bound of its own, so callers must ask for a turn that
    // the speed reaches.
    while (rec.at(i, col_angle) - a0 < 360.0 * turns) {
      ++i;
    }
    EXPECT_LT(i, end);
    return i;
  }
  return s.first_row + static_cast<std::size_t>(std::stod(where) * static_cast<double>(s.row_count));
}

// Goes through the truth list, which has one entry per test speed, so idle segments are left out
// and speed k + 1 is entry k. The pointers refer to the recording passed in, which has to outlive
// them.
std::vector<const Segment*> selected_speeds(const Recording& rec, std::size_t speed) {
  std::vector<const Segment*> out;
  for (std::size_t k = 0; k < rec.truth.size(); ++k) {
    if (speed == 0 || speed == k + 1) {
      out.push_back(&rec.segments[rec.truth[k].segment]);
    }
  }
  return out;
}

std::vector<std::size_t> columns_of(std::size_t column) {
  if (column == whole_row) {
    return {0, 1, 2, 3, 4, 5, 6, 7};
  }
  return {column};
}

TEST(SimulatorDefects, MissingSamplesLandWhereAsked) {
  const Recording clean = simulate(defect_config());
  struct Case {
    const char* option;
    std::size_t column;
    const char* where; // a place, "throughout", or "line" for the file row
    std::size_t speed;
  };
  // The place is repeated by hand next to each option, and expected_row works from that copy, so
  // the parser's result is never used to predict itself.
  const Case cases[] = {
      {"force:first:2", col_force, "first", 2},
      {"angle:last", col_angle, "last", 0},
      {"rate:settle:1", col_rate, "settle", 1},
      {"temperature:mid", col_temperature, "mid", 0},
      {"displacement:+7:3", col_displacement, "+7", 3},
      {"setting:0.25:1", col_setting, "0.25", 1},
      {"all:1.5rev:2", whole_row, "1.5rev", 2},
      {"all:ramp", whole_row, "ramp", 0},
      {"force:throughout:3", col_force, "throughout", 3},
      {"all:throughout:1", whole_row, "throughout", 1},
      {"stroke:line=2", col_stroke, "line", 0},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.option);
    SimConfig c = defect_config();
    c.missing = {parse_missing(cs.option)};
    const Recording rec = simulate(c);
    std::vector<Cell> blanked;
    for (const std::size_t col : columns_of(cs.column)) {
      if (std::string(cs.where) == "line") {
        // File rows count from 1, so line=2 is row index 1. It is a single row of the file and is
        // not repeated for each speed.
        blanked.push_back({1, col});
        continue;
      }
      for (const Segment* s : selected_speeds(clean, cs.speed)) {
        if (std::string(cs.where) == "throughout") {
          for (std::size_t i = s->first_row; i < s->first_row + s->row_count; ++i) {
            blanked.push_back({i, col});
          }
        } else {
          blanked.push_back({expected_row(clean, *s, cs.where), col});
        }
      }
    }
    expect_blanked_exactly(clean, rec, blanked);
    // The defects leave the truth alone.
    std::ostringstream clean_truth;
    // Blanked temperature cells make this check count: the median in the truth must come from the
    // samples as they were before the defects.
    std::ostringstream truth;
    write_truth(clean_truth, clean);
    write_truth(truth, rec);
    EXPECT_EQ(truth.str(), clean_truth.str());
  }
}

// Maximal runs of NaN in a column: (first row, length).
std::vector<std::pair<std::size_t, std::size_t>> nan_runs(const std::vector<double>& column) {
  std::vector<std::pair<std::size_t, std::size_t>> runs;
  // The loop advances inside its body: by one row over a known value, and to the end of the run
  // over a missing one. Two bursts that touched would be counted as one run, so the lengths can be
  // checked only because a known row follows each burst.
  for (std::size_t i = 0; i < column.size();) {
    if (!std::isnan(column[i])) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < column.size() && std::isnan(column[j])) {
      ++j;
    }
    runs.emplace_back(i, j - i);
    i = j;
  }
  return runs;
}

TEST(SimulatorDefects, MissingRatesGiveTheShareAndTheBurstLengths) {
  SimConfig base;
  // Many rows keep the statistical limits narrow. The default configuration has no dropouts, so
  // each NaN found here was put there by the rate under test.
  base.target_rows = 100000;
  base.seconds_per_speed = 3.0;
  const Recording clean = simulate(base);
  const double n = static_cast<double>(clean.rows());
  const char* options[] = {"force:0.05", "rate:0.3", "angle:0.3:1", "all:0.2:4", "temperature:0.4:3-9", "stroke:1"};
  for (const char* option : options) {
    SCOPED_TRACE(option);
    const RandomMissing m = parse_missing_rate(option);
    SimConfig c = base;
    c.missing_rates = {m};
    const Recording rec = simulate(c);
    // For whole rows the runs are found in one column and then expected in all eight, which also
    // proves that the columns go missing together.
    const std::size_t probe = m.column == whole_row ? col_force : m.column;
    const auto runs = nan_runs(rec.columns[probe]);
    std::vector<Cell> blanked;
    std::size_t missing = 0;
    for (const auto& [first, length] : runs) {
      missing += length;
      for (const std::size_t col : columns_of(m.column)) {
        for (std::size_t i = first; i < first + length; ++i) {
          blanked.push_back({i, col});
        }
      }
    }
    expect_blanked_exactly(clean, rec, blanked);

    const double share = static_cast<double>(missing) / n;
    if (m.burst_min == 0) {
      // Five standard deviations of a binomial share, about 0.0034 for a rate of 0.05. With a rate
      // of 1 the deviation is 0, and the added 1e-12 leaves room for rounding.
      EXPECT_NEAR(share, m.fraction, 5.0 * std::sqrt(m.fraction * (1.0 - m.fraction) / n) + 1e-12);
      continue;
    }
    // Every run is one burst of an allowed length (the last may be cut by the
    // end of the file), and every length of the range occurs.
    const double mean = 0.5 * static_cast<double>(m.burst_min + m.burst_max);
    std::vector<std::size_t> seen(m.burst_max + 1, 0);
    for (const auto& [first, length] : runs) {
      // A run that touches the end of the file may be shorter than its drawn length, so it is held
      // to the upper limit alone and is not counted among the seen lengths.
      if (first + length == clean.rows()) {
        EXPECT_LE(length, m.burst_max);
        continue;
      }
      ASSERT_GE(length, m.burst_min);
      ASSERT_LE(length, m.burst_max);
      ++seen[length];
    }
    for (std::size_t len = m.burst_min; len <= m.burst_max; ++len) {
      EXPECT_GT(seen[len], 0u) << "length " << len;
    }
    double length_sum = 0.0;
    for (const auto& run : runs) {
      length_sum += static_cast<double>(run.second);
    }
    const double bursts = static_cast<double>(runs.size());
    // Half the width of the range is at least as large as the standard deviation of a uniform
    // length, so it serves as a simple bound. For 3-9 the mean is 6 and the half width 3. With a
    // fixed length the term is 0 and the mean must match exactly, apart from rounding.
    EXPECT_NEAR(length_sum / bursts, mean, 5.0 * 0.5 * (m.burst_max - m.burst_min) / std::sqrt(bursts) + 1e-12);
    EXPECT_NEAR(share, m.fraction, 5.0 * mean * std::sqrt(bursts) / n);
  }
}

TEST(SimulatorDefects, MissingRatesAreReproducibleAndIndependent) {
  SimConfig c = defect_config();
  c.missing_rates = {parse_missing_rate("force:0.1:2-4")};
  const Recording one = simulate(c);
  EXPECT_EQ(format_recording(one, FormatOptions{}), format_recording(simulate(c), FormatOptions{}));

  // A second rate has a stream of its own: the first one's samples stay put.
  c.missing_rates.push_back(parse_missing_rate("temperature:0.2"));
  const Recording two = simulate(c);
  // The force column also holds the ordinary dropouts, but they are the same in both recordings,
  // so comparing the runs still isolates the effect of the second rate.
  EXPECT_EQ(nan_runs(two.columns[col_force]), nan_runs(one.columns[col_force]));
  EXPECT_FALSE(nan_runs(two.columns[col_temperature]).empty());

  SimConfig other = c;
  other.seed = 2;
  EXPECT_NE(nan_runs(simulate(other).columns[col_temperature]), nan_runs(two.columns[col_temperature]));
}

TEST(SimulatorDefects, SettingGlitchesChangeTheSettingOnTheirRowsOnly) {
  const Recording clean = simulate(defect_config());
  struct Case {
    const char* option;
    const char* where;
    std::size_t rows;
    double value;
    std::size_t speed;
  };
  const Case cases[] = {
      {"mid", "mid", 1, 0.0, 0},
      {"mid:3", "mid", 3, 0.0, 0},
      {"0.25:2:750:2", "0.25", 2, 750.0, 2},
      {"+40:5::1", "+40", 5, 0.0, 1},
      {"last:2:-1.5", "last", 1, -1.5, 0}, // ends on the last row
      {"1.5rev:4:2250:2", "1.5rev", 4, 2250.0, 2},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.option);
    SimConfig c = defect_config();
    SettingGlitch g = parse_glitch(cs.option);
    // Two rows starting at the last one would run past the segment and be refused, so the parsed
    // place is replaced by an offset of row count - 2. The offset from the first speed, 598, fits
    // the others because their segments are equally long.
    if (std::string(cs.where) == "last") {
      g.rows = 2;
      g.place.kind = SpeedPlace::Kind::offset;
      g.place.rows = clean.truth[0].row_count - 2;
    }
    c.glitches = {g};
    const Recording rec = simulate(c);
    std::vector<std::pair<std::size_t, std::size_t>> expected; // first row, count
    for (const Segment* s : selected_speeds(clean, cs.speed)) {
      if (std::string(cs.where) == "last") {
        expected.emplace_back(s->first_row + s->row_count - 2, 2);
      } else {
        expected.emplace_back(expected_row(clean, *s, cs.where), cs.rows);
      }
    }
    for (std::size_t col = 0; col < column_count; ++col) {
      for (std::size_t i = 0; i < rec.rows(); ++i) {
        // Only the setting column may differ, and only inside one of the expected runs. The
        // half-open test gives a run of n rows exactly n changed rows.
        const bool glitched = col == col_setting && std::any_of(expected.begin(), expected.end(), [&](auto run) {
                                return i >= run.first && i < run.first + run.second;
                              });
        ASSERT_TRUE(same_value(rec.at(i, col), glitched ? cs.value : clean.at(i, col)))
            << "row " << i << " column " << col;
      }
    }
  }
}

TEST(SimulatorDefects, RehomesJumpBackAndCountOn) {
  const Recording clean = simulate(defect_config());
  struct Case {
    const char* option;
    const char* where;
    bool reset;
    double degrees;
    std::size_t speed;
  };
  // The angle may become negative: speed 2 has turned 90 degrees by the end of its ramp and reads
  // about 630 after another 1.5 revolutions, so taking off 720 leaves about -90. The mark "="
  // resets to a value, a leading minus subtracts, and no value at all means a reset to 0.
  const Case cases[] = {
      {"1.5rev:-720:2", "1.5rev", false, 720.0, 2},
      {"0.5rev:=3:3", "0.5rev", true, 3.0, 3},
      {"ramp", "ramp", true, 0.0, 0}, // every speed, during the ramp
      {"settle:-360", "settle", false, 360.0, 0},
      {"+150:=-10:1", "+150", true, -10.0, 1},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.option);
    SimConfig c = defect_config();
    c.rehomes = {parse_rehome(cs.option)};
    const Recording rec = simulate(c);
    std::vector<std::pair<std::size_t, std::size_t>> jumps; // row, end of its segment
    for (const Segment* s : selected_speeds(clean, cs.speed)) {
      jumps.emplace_back(expected_row(clean, *s, cs.where), s->first_row + s->row_count);
    }
    const auto& a = rec.columns[col_angle];
    const auto& a0 = clean.columns[col_angle];
    for (std::size_t i = 0; i < rec.rows(); ++i) {
      for (std::size_t col = 0; col < column_count; ++col) {
        if (col != col_angle) {
          ASSERT_TRUE(same_value(rec.at(i, col), clean.at(i, col))) << "row " << i << " column " << col;
        }
      }
      // Finds the jump whose stretch contains the row, from the re-home to the end of that
      // segment. Rows before it and rows of the next segment must keep the clean angle, since the
      // encoder is zeroed there anyway.
      const auto jump = std::find_if(jumps.begin(), jumps.end(), [&](auto j) { return i >= j.first && i < j.second; });
      if (jump == jumps.end()) {
        ASSERT_EQ(a[i], a0[i]) << "row " << i;
        continue;
      }
      if (i == jump->first) {
        // The jump row must match exactly, while the rows after it get a tolerance, because
        // shifting the angles by a constant rounds each of them anew.
        EXPECT_EQ(a[i], cs.reset ? cs.degrees : a0[i] - cs.degrees);
        EXPECT_LT(a[i], a[i - 1]) << "the angle jumps back";
      } else {
        // Counting on: the clean increments, and the crank turns forwards.
        ASSERT_NEAR(a[i] - a[i - 1], a0[i] - a0[i - 1], 1e-9) << "row " << i;
        ASSERT_GT(a[i], a[i - 1]) << "row " << i;
      }
    }
  }
}

TEST(SimulatorDefects, DefectsCombineInTheirOrder) {
  SimConfig c = defect_config();
  // The second place exists only on the clean encoder. After the first re-home the angle ends near
  // 990 - 720 = 270 degrees, whereas two turns past the settle row means 90 + 720 = 810.
  c.rehomes = {parse_rehome("1.5rev:-720:2"), parse_rehome("2rev:=0:2")};
  c.glitches = {parse_glitch("mid:2:0:2")};
  c.missing = {parse_missing("setting:mid:2"), parse_missing("angle:2rev:2")};
  const Recording clean = simulate(defect_config());
  const Recording rec = simulate(c);
  const Segment& s = *selected_speeds(clean, 2)[0];
  const std::size_t mid = expected_row(clean, s, "mid");
  // The second re-home is placed on the clean encoder and resets what the
  // first one left; the missing angle on its row wins over both.
  const std::size_t two = expected_row(clean, s, "2rev");
  EXPECT_TRUE(std::isnan(rec.at(two, col_angle)));
  // The row of the second re-home itself reads NaN, so the reset to 0 is inferred from the next
  // row, which must hold exactly one clean increment.
  EXPECT_NEAR(rec.at(two + 1, col_angle), clean.at(two + 1, col_angle) - clean.at(two, col_angle), 1e-9);
  EXPECT_NEAR(rec.at(two - 1, col_angle), clean.at(two - 1, col_angle) - 720.0, 1e-9);
  // A missing setting inside a glitch stays missing; the glitch's other row reads 0.
  EXPECT_TRUE(std::isnan(rec.at(mid, col_setting)));
  // The glitch covers two rows and the missing sample takes the first. The second proves that the
  // glitch was applied and not skipped altogether.
  EXPECT_EQ(rec.at(mid + 1, col_setting), 0.0);
}

TEST(SimulatorDefects, RefusesDefectsThatCannotBePlaced) {
  auto with = [](auto change) {
    SimConfig c = defect_config();
    change(c);
    return c;
  };
  // These options parse well and become impossible only against this schedule. The parsers run
  // while the table is built, outside the throw check, so a parser that refused one would fail the
  // test instead of passing it. The re-home at the first row fails because a reset to 0 is not
  // below the 0 already there, and bursts of 2 rows with a known row after each cannot exceed a
  // share of 2/3.
  const SimConfig bad[] = {
      with([](SimConfig& c) { c.missing = {parse_missing("force:1.5rev")}; }), // speed 1 turns 1.25
      with([](SimConfig& c) { c.missing = {parse_missing("force:+600:1")}; }), // 600 rows per speed
      with([](SimConfig& c) { c.missing = {parse_missing("force:mid:4")}; }),
      with([](SimConfig& c) { c.missing = {parse_missing("force:line=2201")}; }), // 2200 rows
      with([](SimConfig& c) { c.ramp_seconds = 0.0; c.glitches = {parse_glitch("ramp")}; }),
      with([](SimConfig& c) { c.seconds_per_speed = 0.4; c.missing = {parse_missing("rate:settle")}; }),
      with([](SimConfig& c) { c.glitches = {parse_glitch("last:2")}; }),
      with([](SimConfig& c) { c.rehomes = {parse_rehome("first")}; }), // already 0 there
      with([](SimConfig& c) { c.missing_rates = {parse_missing_rate("force:0.75:2")}; }), // above 2 / 3
      with([](SimConfig& c) { c.missing_rates = {{col_force, 0.1, 3, 2}}; }),
      with([](SimConfig& c) { c.missing = {{whole_row + 1, PlacedMissing::Span::row, {}, 0, 0}}; }),
  };
  for (const SimConfig& c : bad) {
    EXPECT_THROW((void)simulate(c), std::invalid_argument);
  }
  // The counterparts of the refusals above, at the last valid value: file rows end at 2200 and the
  // offsets of a 600-row speed at 599.
  EXPECT_NO_THROW((void)simulate(with([](SimConfig& c) { c.missing = {parse_missing("force:line=2200")}; })));
  EXPECT_NO_THROW((void)simulate(with([](SimConfig& c) { c.glitches = {parse_glitch("+599:1")}; })));
}

TEST(SimulatorDefects, ParsersRefuseMalformedText) {
  // Covers names that are case-sensitive, a time column that cannot go missing on its own, a
  // fraction that must stay below 1, a speed that may not be spelled as 0, and a file row, which
  // takes no speed.
  for (const char* option : {"force", "force:mid:2:3", "time:mid", "Force:mid", "force:middle", "force:1",
                           "force:0.5:0", "force:+", "force:+-3", "force:xrev", "force:-1rev", "force:line=0",
                           "force:line=5:2", "force:throughout:x", ":mid"}) {
    EXPECT_THROW((void)parse_missing(option), std::invalid_argument) << option;
  }
  for (const char* option : {"force", "force:1.5", "force:-0.1", "force:nan", "force:0.1:0", "force:0.1:5-3",
                           "force:0.1:2-", "force:0.1:x", "all:0.1:3:4"}) {
    EXPECT_THROW((void)parse_missing_rate(option), std::invalid_argument) << option;
  }
  for (const char* option : {"", "mid:0", "mid:x", "mid:1:inf", "mid:1:0:0", "mid:1:0:2:5"}) {
    EXPECT_THROW((void)parse_glitch(option), std::invalid_argument) << option;
  }
  // A re-home value needs "=" or a minus sign in front, and the amount taken off must be above 0,
  // so both a bare 720 and -0 are refused.
  for (const char* option : {"", "mid:720", "mid:+720", "mid:-0", "mid:-", "mid:=x", "mid:=0:0", "mid:-360:1:1"}) {
    EXPECT_THROW((void)parse_rehome(option), std::invalid_argument) << option;
  }
}

// Every sensor or logger fault changes its own column exactly as it says,
// on its own rows, and leaves every other value and the truth as they were.
TEST(SimulatorDefects, ChannelFaultsDoWhatTheySay) {
  const Recording clean = simulate(defect_config());
  const std::size_t n = clean.rows();
  // Speeds count from 1 and the truth entries from 0. The whole segment belongs to the speed, its
  // ramp included.
  const auto in_speed = [&](std::size_t speed, std::size_t row) {
    const SpeedTruth& t = clean.truth[speed - 1];
    return row >= t.first_row && row < t.first_row + t.row_count;
  };
  const std::size_t mid2 = clean.truth[1].first_row + clean.truth[1].row_count / 2;
  const std::size_t last2 = clean.truth[1].first_row + clean.truth[1].row_count - 1;
  struct Case {
    const char* name;
    std::function<void(SimConfig&)> defect;
    std::size_t column;
    // The expected value from the clean one, on the row; NaN: anything but the clean value.
    std::function<double(double, std::size_t)> expect;
  };
  // Values are compared exactly, so each expectation has to do its arithmetic in the simulator's
  // order. For instance (1.0 / 1500.0) * v can differ in the last bit from v / 1500.0. Missing
  // force samples stay NaN through these formulas, and std::clamp passes a NaN on as well.
  const Case cases[] = {
      {"rate in rpm", [](SimConfig& c) { c.transforms = {parse_scale("rate:60")}; }, col_rate,
       [](double v, std::size_t) { return 60.0 * v; }},
      {"setting in rev/s", [](SimConfig& c) { c.transforms = {parse_scale("setting:1/1500")}; }, col_setting,
       [](double v, std::size_t) { return (1.0 / 1500.0) * v; }},
      {"angle in encoder counts", [](SimConfig& c) { c.transforms = {parse_scale("angle:4096/360")}; }, col_angle,
       [](double v, std::size_t) { return (4096.0 / 360.0) * v; }},
      {"displacement offset", [](SimConfig& c) { c.transforms = {parse_offset("displacement:-1.2")}; },
       col_displacement, [](double v, std::size_t) { return v - 1.2; }},
      {"displacement wired the other way", [](SimConfig& c) { c.transforms = {parse_scale("displacement:-1:1.2")}; },
       col_displacement, [](double v, std::size_t) { return 1.2 - v; }},
      {"force sign reversed on speed 2", [](SimConfig& c) { c.transforms = {parse_invert("force:2")}; }, col_force,
       [&](double v, std::size_t i) { return in_speed(2, i) ? -v : v; }},
      {"angle modulo 360", [](SimConfig& c) { c.wraps = {parse_wrap("")}; }, col_angle,
       [](double v, std::size_t) { return v - 360.0 * std::floor(v / 360.0); }},
      {"angle modulo 4096 after the counts",
       [](SimConfig& c) {
         // The wrap has to see the scaled value: at 4096 counts per turn, 450 degrees are 5120
         // counts and read 1024 after the wrap. The scale acts on the whole recording and the wrap
         // on speed 3 alone.
         c.transforms = {parse_scale("angle:4096/360")};
         c.wraps = {parse_wrap("4096:3")};
       },
       col_angle,
       [&](double v, std::size_t i) {
         const double counts = (4096.0 / 360.0) * v;
         return in_speed(3, i) ? counts - 4096.0 * std::floor(counts / 4096.0) : counts;
       }},
      {"load cell saturating", [](SimConfig& c) { c.clips = {parse_clip("force:-80:50")}; }, col_force,
       [](double v, std::size_t) { return std::clamp(v, -80.0, 50.0); }},
      {"one spiked rate sample", [](SimConfig& c) { c.spikes = {parse_spike("rate:last:x3:2")}; }, col_rate,
       [&](double v, std::size_t i) { return i == last2 ? 3.0 * v : v; }},
      {"set spike", [](SimConfig& c) { c.spikes = {parse_spike("force:mid:=999:2")}; }, col_force,
       [&](double v, std::size_t i) { return i == mid2 ? 999.0 : v; }},
      {"displacement stuck over speed 3",
       [](SimConfig& c) { c.stuck = {parse_stuck("displacement:throughout::3")}; }, col_displacement,
       [&](double v, std::size_t i) {
         return in_speed(3, i) ? clean.at(clean.truth[2].first_row, col_displacement) : v;
       }},
      {"force stuck for 5 rows", [](SimConfig& c) { c.stuck = {parse_stuck("force:mid:5:2")}; }, col_force,
       [&](double v, std::size_t i) { return i >= mid2 && i < mid2 + 5 ? clean.at(mid2, col_force) : v; }},
      {"dead displacement on speed 2", [](SimConfig& c) { c.stuck = {parse_dead("displacement:2")}; },
       col_displacement, [&](double v, std::size_t i) { return in_speed(2, i) ? 0.0 : v; }},
      {"force zero drifting 100 N", [](SimConfig& c) { c.drifts = {parse_drift("force:100")}; }, col_force,
       [&](double v, std::size_t i) { return v + 100.0 * (static_cast<double>(i) / static_cast<double>(n - 1)); }},
      {"temperature and stroke swapped", [](SimConfig& c) { c.swaps = {parse_swap("temperature:stroke")}; },
       col_stroke, [&](double, std::size_t i) { return clean.at(i, col_temperature); }},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.name);
    SimConfig c = defect_config();
    cs.defect(c);
    const Recording rec = simulate(c);
    ASSERT_EQ(rec.rows(), n);
    std::size_t changed = 0;
    for (std::size_t col = 0; col < column_count; ++col) {
      for (std::size_t i = 0; i < n; ++i) {
        const double want = col == cs.column ? cs.expect(clean.at(i, col), i) : clean.at(i, col);
        // The swap's partner column holds the other one.
        const double other = cs.column == col_stroke && col == col_temperature && !c.swaps.empty()
                                 ? clean.at(i, col_stroke)
                                 : want;
        ASSERT_TRUE(same_value(rec.at(i, col), other)) << "column " << col << " row " << i;
        changed += rec.at(i, col) != clean.at(i, col) ? 1 : 0;
      }
    }
    EXPECT_GT(changed, 0u);
    std::ostringstream a;
    std::ostringstream b;
    write_truth(a, clean);
    write_truth(b, rec);
    EXPECT_EQ(a.str(), b.str());
  }
}

// Faults that draw random numbers: the share and the size they ask for, from
// streams of their own.
TEST(SimulatorDefects, RandomFaultsHaveTheirStatistics) {
  SimConfig c = defect_config();
  // A dropped force sample would differ from itself in the comparison below and be taken for a
  // spike, so dropouts are switched off.
  c.dropout_probability = 0.0;
  const Recording clean = simulate(c);
  c.noises = {parse_noise("rate:10%"), parse_noise("setting:5")};
  // A factor of -1 makes spikes easy to recognise, since a spiked sample is the exact negative of
  // the clean one and no other change is accepted.
  c.spikes = {parse_spike_rate("force:0.02:x-1")};
  const Recording rec = simulate(c);
  double rel_sq = 0.0;
  double abs_sq = 0.0;
  std::size_t moving = 0;
  std::size_t spiked = 0;
  for (std::size_t i = 0; i < rec.rows(); ++i) {
    // The relative error divides by the clean rate, which is 0 or close to it at rest and at the
    // start of a ramp, so those rows are left out.
    if (clean.at(i, col_rate) > 0.1) {
      const double rel = rec.at(i, col_rate) / clean.at(i, col_rate) - 1.0;
      rel_sq += rel * rel;
      ++moving;
    }
    const double d = rec.at(i, col_setting) - clean.at(i, col_setting);
    abs_sq += d * d;
    if (rec.at(i, col_force) != clean.at(i, col_force)) {
      ASSERT_EQ(rec.at(i, col_force), -clean.at(i, col_force));
      ++spiked;
    }
  }
  // The tolerances fit the roughly 2000 moving rows and 2200 rows in all. The seed is fixed, so
  // the result is the same on each run and does not fail by chance.
  EXPECT_NEAR(std::sqrt(rel_sq / static_cast<double>(moving)), 0.10, 0.006);
  EXPECT_NEAR(std::sqrt(abs_sq / static_cast<double>(rec.rows())), 5.0, 0.3);
  EXPECT_NEAR(static_cast<double>(spiked) / static_cast<double>(rec.rows()), 0.02, 0.006);
  // Clean channels keep their numbers.
  EXPECT_EQ(rec.columns[col_displacement], clean.columns[col_displacement]);
}

// Dropped columns, text fields and the text layouts change the file only as
// said: compared field by field with the clean file.
TEST(SimulatorDefects, LayoutsDroppedColumnsAndTextFields) {
  SimConfig c = defect_config();
  const Recording clean = simulate(c);
  FormatOptions plain;
  plain.header = true;
  // The plain file with its header is the reference for both halves of the test. Because of the
  // header, data row i is found at line i + 1.
  const std::vector<std::string> want = text_lines(format_recording(clean, plain));
  // Splits at a separator of one or more characters and keeps empty fields, including the one
  // after a final separator, so a field lost or added by the writer changes the count.
  const auto fields = [](const std::string& line, const std::string& sep) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t at; (at = line.find(sep, start)) != std::string::npos; start = at + sep.size()) {
      out.push_back(line.substr(start, at - start));
    }
    out.push_back(line.substr(start));
    return out;
  };
  struct Case {
    char delimiter;
    bool quoted;
    bool spaces;
  };
  for (const Case& cs : {Case{'\t', false, false}, Case{';', true, false}, Case{',', true, true}}) {
    FormatOptions fmt = plain;
    fmt.delimiter = cs.delimiter;
    fmt.quoted = cs.quoted;
    fmt.spaces = cs.spaces;
    const std::vector<std::string> got = text_lines(format_recording(clean, fmt));
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      std::string line;
      for (std::string f : fields(want[i], ",")) {
        // An empty line marks the first field, which gets no separator before it. The optional
        // space belongs between the delimiter and the opening quote and not inside the quotes.
        line += (line.empty() ? "" : std::string(1, cs.delimiter) + (cs.spaces ? " " : "")) +
                (cs.quoted ? "\"" + f + "\"" : f);
      }
      ASSERT_EQ(got[i], line) << i;
    }
  }

  c.dropped = {parse_drop("rate")};
  // Three forms at once: the default text at a place, a text in the column that is dropped, and a
  // chosen text on a file row, where the speed between the two colons is left empty.
  c.texts = {parse_text("force:mid:2"), parse_text("rate:first:1:x"), parse_text("temperature:line=3::--")};
  const Recording rec = simulate(c);
  const std::vector<std::string> got = text_lines(format_recording(rec, plain));
  ASSERT_EQ(got.size(), want.size());
  const std::size_t mid2 = clean.truth[1].first_row + clean.truth[1].row_count / 2;
  for (std::size_t i = 0; i < got.size(); ++i) {
    std::vector<std::string> f = fields(want[i], ",");
    if (i == mid2 + 1) f[col_force] = "n/a";
    if (i == 3) f[col_temperature] = "--";
    f.erase(f.begin() + col_rate); // its text field goes with it
    ASSERT_EQ(fields(got[i], ","), f) << i;
  }
}

TEST(SimulatorDefects, FaultParsersRefuseMalformedText) {
  // The position in this array is the only link to the lists of bad options below, so a parser
  // added or moved here needs its list at the same position there.
  const std::function<void(std::string_view)> parsers[] = {
      [](std::string_view o) { (void)parse_scale(o); },  [](std::string_view o) { (void)parse_offset(o); },
      [](std::string_view o) { (void)parse_invert(o); }, [](std::string_view o) { (void)parse_wrap(o); },
      [](std::string_view o) { (void)parse_clip(o); },   [](std::string_view o) { (void)parse_spike(o); },
      [](std::string_view o) { (void)parse_spike_rate(o); }, [](std::string_view o) { (void)parse_stuck(o); },
      [](std::string_view o) { (void)parse_dead(o); },   [](std::string_view o) { (void)parse_drift(o); },
      [](std::string_view o) { (void)parse_noise(o); },  [](std::string_view o) { (void)parse_swap(o); },
      [](std::string_view o) { (void)parse_drop(o); },   [](std::string_view o) { (void)parse_text(o); },
      [](std::string_view o) { (void)parse_delimiter(o); }};
  // The lists probe missing parts, unknown channels, values that are not finite and numbers out of
  // range, among them a division by 0, a clip with its lower limit above the upper one, and a
  // spike value with neither "=" nor "x" in front.
  const std::vector<std::vector<std::string>> bad = {
      {"rate", "rate:x", "all:60", "time:2", "rate:1/0", "rate:60:0:0", "rate:60:inf"},
      {"displacement", "displacement:y", "bogus:1"},
      {"all", "force:x", "force:1:2"},
      {"-360", "0", "x", "360:a"},
      {"force", "force:1", "force:9:8", "force:a:", "all::800"},
      {"rate:last", "rate:last:3", "rate:nowhere:x3", "rate:last:=inf"},
      {"force:0:x2", "force:1.5:=0", "force:0.1:3"},
      {"force", "force:throughout:5", "force:mid:0", "force:mid:x"},
      {"all", "force:x"},
      {"force", "force:x", "all:100"},
      {"rate", "rate:-1", "rate:x%", "rate:10%%"},
      {"rate", "rate:rate", "rate:bogus"},
      {"all", "bogus", ""},
      {"all:mid", "force", "force:nowhere", "force:line=0"},
      {"space", "", ","}};
  for (std::size_t k = 0; k < std::size(parsers); ++k) {
    for (const std::string& option : bad[k]) {
      EXPECT_THROW(parsers[k](option), std::invalid_argument) << k << " '" << option << "'";
    }
  }
  SimConfig c = defect_config();
  // The text itself is well formed. Only the simulation knows that five rows from the last one do
  // not fit, so the refusal has to come from simulate.
  c.stuck = {parse_stuck("force:last:5:2")};
  EXPECT_THROW((void)simulate(c), std::invalid_argument) << "a stuck stretch past the speed's end";
  c = defect_config();
  c.dropped = {col_time, col_time};
  EXPECT_THROW((void)simulate(c), std::invalid_argument);
}

// The example of the usage text runs, writes what the library writes, and
// leaves the truth file as without defects.
TEST(SimulatorDefects, ProgramTakesTheDefectOptions) {
  const std::string dir = testing::TempDir();
  const std::string rec_path = dir + "sim_defects_rec.txt";
  const std::string truth_path = dir + "sim_defects_truth.txt";
  // Covers a repeated option, which must add to the list and not replace the first entry. Apart
  // from the seed and the defects the program runs on its defaults, matching the SimConfig built
  // below.
  const std::string cmd = std::string(RIG_BINARY_DIR) +
                          "/tools/rig-sim --seed 5 --missing force:mid:2 --missing stroke:line=2 "
                          "--missing-rate all:0.001:3-8 --glitch 0.25:2:750 --rehome 1.5rev:-720:1 " +
                          rec_path + " " + truth_path;
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;

  SimConfig c;
  c.seed = 5;
  // Taken before the defects are added to the same configuration. It supplies the truth to compare
  // with and proves, further down, that the defects really reached the file.
  const Recording clean = simulate(c);
  c.missing = {parse_missing("force:mid:2"), parse_missing("stroke:line=2")};
  c.missing_rates = {parse_missing_rate("all:0.001:3-8")};
  c.glitches = {parse_glitch("0.25:2:750")};
  c.rehomes = {parse_rehome("1.5rev:-720:1")};
  const Recording rec = simulate(c);
  EXPECT_EQ(slurp(rec_path), format_recording(rec, FormatOptions{}));
  EXPECT_NE(slurp(rec_path), format_recording(clean, FormatOptions{}));
  std::ostringstream truth;
  write_truth(truth, clean);
  EXPECT_EQ(slurp(truth_path), truth.str());

  // A place that does not exist must reach the caller as a failed run, just like the unknown law
  // in the earlier program test.
  const std::string bad = std::string(RIG_BINARY_DIR) + "/tools/rig-sim --missing force:nowhere " + rec_path +
                          " 2>/dev/null";
  EXPECT_NE(std::system(bad.c_str()), 0);
}

} // namespace
} // namespace rig::sim
