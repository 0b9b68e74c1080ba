/*
 * Produces a reproducible recording of a crank-driven damper rig, damages it on request and writes
 * it as text. simulate validates the configuration, plans segments, fills the columns row by row
 * from slider geometry, damper law and seeded random streams, derives the truth for the test
 * segments and lets inject_defects alter the columns last. That order matters: the truth describes
 * the clean signals, and defect places are found through its entries. The parse functions turn
 * option texts into the defect entries of a SimConfig and throw std::invalid_argument on bad text.
 * The writers read the finished Recording and rely on its texts being sorted.
 */
#include "tools/simulator.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <ostream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <system_error>

namespace rig::sim {
namespace {

constexpr double pi = 3.141592653589793;
constexpr double two_pi = 6.283185307179586;

// The analysis derives the rate from the setting with the double nearest to
// 1/1500 and this exact multiplication order; the reported setting value is
// only reproducible bit for bit with the same order.
constexpr double per_1500 = 0.0006666666666666666;

// Splits one user seed into independent per-channel seeds, so that changing
// the noise of one channel (or the dropout probability) leaves the random
// numbers of the other channels untouched.
std::uint64_t splitmix64(std::uint64_t x) {
  // The sum and products wrap modulo 2^64. Each step can be inverted, so two different inputs
  // never give the same output.
  x += 0x9E3779B97F4A7C15ULL;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

// mt19937_64's output sequence is fixed by the standard; the library's
// distributions are not, so the transforms below are our own.
class RandomStream {
public:
  // For one seed, different channel numbers always give different generator seeds, because both
  // the xor and splitmix64 map distinct inputs to distinct outputs.
  RandomStream(std::uint64_t seed, std::uint64_t channel)
      : gen_(splitmix64(seed ^ splitmix64(channel))) {}

  // Uniform on [0, 1) with 53 random bits.
  double uniform() { return static_cast<double>(gen_() >> 11) * 0x1.0p-53; }

  // Standard normal by the polar method: only sqrt (exact) and log.
  double normal() {
    // The method yields two values per accepted point. The second is kept for the next call, so
    // every other call draws nothing from the generator.
    if (has_spare_) {
      has_spare_ = false;
      return spare_;
    }
    double u = 0.0;
    double v = 0.0;
    double s = 0.0;
    // Draws points in the square until one falls inside the unit circle, which about 79 percent
    // do. Zero is rejected as well, since the logarithm and the division below need s > 0. The
    // number of draws thus varies, one reason why channels do not share a stream.
    do {
      u = 2.0 * uniform() - 1.0;
      v = 2.0 * uniform() - 1.0;
      s = u * u + v * v;
    } while (s >= 1.0 || s == 0.0);
    // With u = 0.6 and v = 0, s is 0.36, m is about 2.38 and the value returned is about 1.43.
    const double m = std::sqrt(-2.0 * std::log(s) / s);
    spare_ = v * m;
    has_spare_ = true;
    return u * m;
  }

private:
  std::mt19937_64 gen_;
  bool has_spare_ = false;
  double spare_ = 0.0;
};

// These numbers enter the seeds, so changing one changes the recordings that existing seeds
// produce. The defect streams are numbered from 0x100 upwards.
enum Channel : std::uint64_t { ch_displacement = 1, ch_force = 2, ch_dropout = 3, ch_temperature = 4 };

// A segment in seconds, before simulate turns the cumulative durations into row numbers.
struct PlannedSegment {
  double setting;
  bool idle;
  double duration;
};

// Linear ramp from r0 to r1 over `ramp` seconds, then r1.
struct RateProfile {
  // Rates are in revolutions per second and negative for a crank turning backwards; r0 is the rate
  // at which the previous segment ended.
  double r0;
  double r1;
  double ramp;

  // With a ramp of 0 the first branch is not taken for tau >= 0, so there is no division by zero
  // and r1 holds from the start. From 0 to 0.25 rev/s over 0.5 s, the rate at 0.25 s is 0.125.
  [[nodiscard]] double rate(double tau) const {
    if (tau < ramp) {
      return r0 + (r1 - r0) * (tau / ramp);
    }
    return r1;
  }
  // Revolutions turned since the segment start: the exact integral of rate().
  [[nodiscard]] double turns(double tau) const {
    if (tau < ramp) {
      return r0 * tau + (r1 - r0) * (tau * tau) / (2.0 * ramp);
    }
    return (r0 + r1) * ramp * 0.5 + r1 * (tau - ramp);
  }
};

// Throws the same exception type as the option parsers, but from inside simulate, where main
// reports it without the usage text. The message argument is built even when the check passes.
void require(bool ok, const std::string& message) {
  if (!ok) {
    throw std::invalid_argument(message);
  }
}

bool finite_nonneg(double x) { return std::isfinite(x) && x >= 0.0; }

// Checks only what can be judged without row numbers. Whether a row offset, ramp or settle row
// exists depends on the segment and is decided in place_row.
void validate_place(const SpeedPlace& p) {
  require(p.kind != SpeedPlace::Kind::fraction || (p.fraction >= 0.0 && p.fraction < 1.0),
          "a place given as a fraction of the speed must lie in [0, 1)");
  require(p.kind != SpeedPlace::Kind::revolutions || finite_nonneg(p.revolutions),
          "a place given in revolutions must be >= 0");
}

// Repeats limits that the option parsers also enforce, because a SimConfig can be filled in
// directly, and adds those that need the whole configuration, such as the number of test speeds.
void validate_defects(const SimConfig& c) {
  // Speed 0 passes because it stands for no particular speed; numbers from 1 up are positions in
  // settings.
  const auto speed_ok = [&](std::size_t speed) {
    require(speed <= c.settings.size(), "a defect names test speed " + std::to_string(speed) + " of " +
                                            std::to_string(c.settings.size()));
  };
  for (const PlacedMissing& m : c.missing) {
    require(m.column <= whole_row, "a missing sample names no column");
    require(m.span != PlacedMissing::Span::file_row || m.line >= 1, "data rows of the file count from 1");
    validate_place(m.place);
    speed_ok(m.speed);
  }
  for (const RandomMissing& m : c.missing_rates) {
    require(m.column <= whole_row, "a missing-sample rate names no column");
    require(m.fraction >= 0.0 && m.fraction <= 1.0, "a missing-sample rate must lie in [0, 1]");
    // Both lengths at 0 mean that samples go missing one by one, which needs no limit beyond the
    // range of the fraction.
    if (m.burst_min > 0 || m.burst_max > 0) {
      require(m.burst_min >= 1 && m.burst_min <= m.burst_max, "a burst length range must run from 1 up");
      // A known row follows every burst, so a share above L / (L + 1) cannot be reached.
      const double mean = 0.5 * (static_cast<double>(m.burst_min) + static_cast<double>(m.burst_max));
      // This also keeps the start probability in blank_at_random at or below 1. For L = 3 the
      // limit is 0.75: 0.75 * 4 = 3 passes, while 0.8 * 4 = 3.2 is refused.
      require(m.fraction * (mean + 1.0) <= mean,
              "a missing-sample rate in bursts of mean length L cannot exceed L / (L + 1)");
    }
  }
  for (const SettingGlitch& g : c.glitches) {
    require(g.rows >= 1, "a setting glitch needs at least one row");
    require(std::isfinite(g.value), "a setting glitch value must be finite");
    validate_place(g.place);
    speed_ok(g.speed);
  }
  // Time is excluded here, so these defects cannot touch it. Swaps, drops and text fields are
  // checked against the full column range instead.
  const auto channel_ok = [](std::size_t column, const char* what) {
    require(column >= col_setting && column < column_count, std::string(what) + " names no channel");
  };
  for (const StuckChannel& st : c.stuck) {
    channel_ok(st.column, "a stuck channel");
    require(std::isfinite(st.value), "a dead channel's value must be finite");
    validate_place(st.place);
    speed_ok(st.speed);
  }
  for (const Spike& sp : c.spikes) {
    channel_ok(sp.column, "a spike");
    require(std::isfinite(sp.value), "a spike value must be finite");
    // A rate of 0 marks a spike at a place; anything above it selects the random form in
    // inject_defects.
    require(sp.rate >= 0.0 && sp.rate <= 1.0, "a spike rate must lie in [0, 1]");
    validate_place(sp.place);
    speed_ok(sp.speed);
  }
  for (const ChannelDrift& d : c.drifts) {
    channel_ok(d.column, "a drift");
    require(std::isfinite(d.total), "a drift must be finite");
  }
  for (const ChannelNoise& z : c.noises) {
    channel_ok(z.column, "a channel noise");
    require(finite_nonneg(z.sd), "a channel noise must be >= 0");
  }
  for (const ChannelTransform& t : c.transforms) {
    channel_ok(t.column, "a transform");
    require(std::isfinite(t.gain) && std::isfinite(t.offset), "a transform's gain and offset must be finite");
    speed_ok(t.speed);
  }
  for (const AngleWrap& w : c.wraps) {
    require(std::isfinite(w.modulus) && w.modulus > 0.0, "an angle wrap's modulus must be positive");
    speed_ok(w.speed);
  }
  for (const ChannelClip& k : c.clips) {
    channel_ok(k.column, "a clip");
    // NaN passes these tests and then acts as no limit, since comparing a sample with NaN is false
    // in the clipping step.
    require(!std::isinf(k.lower) && !std::isinf(k.upper) && !(k.lower > k.upper),
            "a clip's limits must be finite, the lower one not above the upper one");
  }
  for (const ColumnSwap& w : c.swaps) {
    require(w.first < column_count && w.second < column_count && w.first != w.second,
            "a swap needs two different columns");
  }
  for (const TextField& t : c.texts) {
    require(t.where.column < column_count, "a text field names no column");
    // A line end inside a field would split the row in two and shift every later row.
    require(t.text.find_first_of("\r\n") == std::string::npos, "a text field cannot hold a line end");
    require(t.where.span != PlacedMissing::Span::file_row || t.where.line >= 1, "data rows of the file count from 1");
    validate_place(t.where.place);
    speed_ok(t.where.speed);
  }
  // Sorts a copy so that duplicates become neighbours and the largest index is last. The size test
  // guarantees that write_recording has at least one column, whose front element it reads.
  std::vector<std::size_t> dropped = c.dropped;
  std::sort(dropped.begin(), dropped.end());
  require(std::adjacent_find(dropped.begin(), dropped.end()) == dropped.end() &&
              (dropped.empty() || dropped.back() < column_count) && dropped.size() < column_count,
          "dropped columns must be different columns, and one must stay");
  for (const EncoderRehome& h : c.rehomes) {
    require(std::isfinite(h.degrees), "a re-home angle must be finite");
    require(h.mode != EncoderRehome::Mode::subtract || h.degrees > 0.0,
            "a re-home must subtract a positive angle");
    validate_place(h.place);
    speed_ok(h.speed);
  }
}

void validate(const SimConfig& c) {
  require(std::isfinite(c.rod_length) && c.rod_length > 0.0, "rod length must be positive");
  // A crank radius below the rod length keeps the square root in slider_state real and above zero,
  // which matters because the slope there is divided by it.
  require(std::isfinite(c.stroke) && c.stroke > 0.0 && c.stroke * 0.5 < c.rod_length,
          c.rod_length == rod_length ? std::string("stroke must be positive and shorter than twice the rod length (380)")
                                     : "stroke must be positive and shorter than twice the rod length");
  require(std::isfinite(c.friction), "friction must be finite");
  // With an exact row count simulate derives the rate itself, so the configured one is not used
  // and not checked.
  if (c.target_rows == 0) {
    require(std::isfinite(c.sample_rate) && c.sample_rate > 0.0, "sample rate must be positive");
  }
  // Negative settings are allowed and turn the crank backwards; speed_truth swaps the two halves
  // of the cycle for them.
  for (double s : c.settings) {
    require(std::isfinite(s), "settings must be finite");
  }
  require(finite_nonneg(c.seconds_per_speed), "seconds per speed must be >= 0");
  require(finite_nonneg(c.revolutions_per_speed), "revolutions per speed must be >= 0");
  require(finite_nonneg(c.idle_seconds), "idle seconds must be >= 0");
  require(finite_nonneg(c.ramp_seconds), "ramp seconds must be >= 0");
  require(finite_nonneg(c.displacement_noise) && finite_nonneg(c.force_noise) &&
              finite_nonneg(c.temperature_noise),
          "noise levels must be >= 0");
  require(c.dropout_probability >= 0.0 && c.dropout_probability <= 1.0,
          "dropout probability must lie in [0, 1]");
  require(!c.settings.empty() || c.idle_seconds > 0.0, "nothing to simulate");
  validate_defects(c);
}

// Idle segments surround every test segment: four settings give nine segments, and with 10 s per
// test and 1 s of idle a total of 45 s.
std::vector<PlannedSegment> plan(const SimConfig& c) {
  std::vector<PlannedSegment> out;
  const bool with_idle = c.idle_seconds > 0.0;
  if (with_idle) {
    out.push_back({0.0, true, c.idle_seconds});
  }
  for (double s : c.settings) {
    double duration = c.seconds_per_speed;
    const double rate = s / 1500.0;
    // The ramp time is added so that the requested revolutions all happen at the full rate:
    // setting 375 is 0.25 rev/s, so 5 revolutions with a 0.5 s ramp take 20.5 s. Setting 0 would
    // never complete a turn and keeps the duration in seconds.
    if (c.revolutions_per_speed > 0.0 && rate != 0.0) {
      duration = c.ramp_seconds + c.revolutions_per_speed / std::fabs(rate);
    }
    require(duration > 0.0, "a test segment has no duration");
    out.push_back({s, false, duration});
    if (with_idle) {
      out.push_back({0.0, true, c.idle_seconds});
    }
  }
  return out;
}

struct Extreme {
  double phi;   // where it lies
  double slope; // dx/dphi there
};

// Extreme of sign * dx/dphi over [lo, hi]: a dense scan followed by a
// golden-section refinement around the best scan point.
Extreme extreme_slope(double r, double rod, double lo, double hi, double sign) {
  // The scan only has to find the right peak; the refinement supplies the precision. Both ends of
  // the interval are included, which makes 4097 points.
  constexpr int scan = 4096;
  const double h = (hi - lo) / scan;
  int best = 0;
  double best_value = -std::numeric_limits<double>::infinity();
  for (int k = 0; k <= scan; ++k) {
    const double value = sign * slider_state(r, lo + k * h, rod).dx_dphi;
    if (value > best_value) {
      best_value = value;
      best = k;
    }
  }
  // The bracket spans one step on either side of the best point, clamped so that it does not leave
  // [lo, hi] when the best point is an end.
  double a = lo + std::max(best - 1, 0) * h;
  double b = lo + std::min(best + 1, scan) * h;
  // The square of this ratio is 1 minus the ratio, so after each cut one of the two inner points
  // falls on a new inner position and needs no second evaluation.
  const double inv_phi = 0.6180339887498949;
  auto f = [&](double phi) { return sign * slider_state(r, phi, rod).dx_dphi; };
  double x1 = b - inv_phi * (b - a);
  double x2 = a + inv_phi * (b - a);
  double f1 = f(x1);
  double f2 = f(x2);
  // Each pass keeps 0.618 of the bracket. Eighty passes shrink it by a factor of about 2e-17,
  // finer than a double can resolve in the angle.
  for (int it = 0; it < 80; ++it) {
    if (f1 < f2) {
      a = x1;
      x1 = x2;
      f1 = f2;
      x2 = a + inv_phi * (b - a);
      f2 = f(x2);
    } else {
      b = x2;
      x2 = x1;
      f2 = f1;
      x1 = b - inv_phi * (b - a);
      f1 = f(x1);
    }
  }
  // The first of equal candidates, as std::max picks it.
  const double best_phi = lo + best * h;
  const double top = std::max({best_value, f1, f2});
  const double phi = top == best_value ? best_phi : top == f1 ? x1 : x2;
  // Multiplying by the sign again gives back the true slope, so a search with -1 returns the most
  // negative slope as a negative number.
  return {phi, sign * top};
}

// Energy (J) the law dissipates while the crank turns through [lo, lo + pi]
// at angular velocity omega: the integral of F v dt = F(omega g) g sign(omega)
// dphi, composite Simpson rule; mm are converted to m by the final / 1000.
double half_cycle_energy(const DamperLaw& law, double r, double rod, double omega, double lo) {
  // The Simpson rule pairs its intervals, so this must stay even: the ends weigh 1, odd points 4
  // and inner even points 2.
  constexpr int n = 20000; // even
  const double h = pi / n;
  // Makes the result independent of the turning direction. With a backward crank the velocity
  // omega * g changes sign, and this factor restores force times travel as dissipated work.
  const double direction = omega > 0.0 ? 1.0 : -1.0;
  auto integrand = [&](double phi) {
    const double g = slider_state(r, phi, rod).dx_dphi;
    return law.force(omega * g) * g * direction;
  };
  double sum = integrand(lo) + integrand(lo + pi);
  for (int k = 1; k < n; ++k) {
    sum += (k % 2 == 1 ? 4.0 : 2.0) * integrand(lo + k * h);
  }
  return sum * h / 3.0 / 1000.0;
}

// The rig's force without noise at slider velocity v and `lift` above the
// bottom. Friction is added only when there is some, so that recordings
// without it keep their bytes.
double rig_force(const SimConfig& c, double v, double lift) {
  double f = c.law.force(v) + c.gas_force + c.stiffness * lift;
  // At exactly zero velocity no friction acts, since there is no motion for it to oppose.
  // Elsewhere it has the sign of v, like the damper law.
  if (c.friction != 0.0 && v != 0.0) {
    f += v > 0.0 ? c.friction : -c.friction;
  }
  return f;
}

// At the bottom the slider sits at rod - r, so the lift runs from 0 there to 2 r, the full stroke,
// at the top.
double lift_at(double r, double rod, double phi) { return slider_state(r, phi, rod).x - (rod - r); }

// Takes the vector by value because sorting must not reorder the caller's data. Empty input gives
// NaN, which happens for a segment that never reaches its full rate.
double median_of(std::vector<double> v) {
  if (v.empty()) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  std::sort(v.begin(), v.end());
  const std::size_t m = v.size() / 2;
  if (v.size() % 2 == 1) {
    return v[m];
  }
  return (v[m - 1] + v[m]) * 0.5;
}

// Must run on the clean columns, before inject_defects, because the temperature median is read
// from the recording. Velocities, forces and energies come from the model, without sensor noise.
SpeedTruth speed_truth(const Recording& rec, std::size_t seg_index, double steady_revolutions) {
  const SimConfig& c = rec.config;
  const Segment& seg = rec.segments[seg_index];
  const double r = c.stroke * 0.5;
  SpeedTruth t;
  t.setting = seg.setting;
  t.rate = seg.setting / 1500.0;
  // With setting 375 and a stroke of 100: 0.25 rev/s times 2 pi times the radius 50 is 78.54,
  // which rounds to 79.
  t.setting_value = std::round(((seg.setting * per_1500) * two_pi) * r);
  t.segment = seg_index;
  t.first_row = seg.first_row;
  t.row_count = seg.row_count;
  t.steady_first_row = seg.steady_first_row;
  t.steady_revolutions = steady_revolutions;

  const double omega = two_pi * t.rate;
  // At rate 0 the slider stands still, so the peak and energy fields keep their initial values.
  if (omega != 0.0) {
    const double rod = c.rod_length;
    const Extreme up = extreme_slope(r, rod, 0.0, pi, 1.0);        // rising half
    const Extreme down = extreme_slope(r, rod, pi, two_pi, -1.0); // falling half
    // With the crank running backwards the falling half moves the slider up.
    const Extreme& rebound = omega > 0.0 ? up : down;
    const Extreme& compression = omega > 0.0 ? down : up;
    // In both turning directions this velocity comes out positive and the one for compression
    // negative: with omega < 0, rebound refers to the falling half, whose slope is negative too.
    t.peak_velocity_rebound = omega * rebound.slope;
    t.peak_velocity_compression = omega * compression.slope;
    t.peak_force_rebound = c.law.force(t.peak_velocity_rebound);
    t.peak_force_compression = c.law.force(t.peak_velocity_compression);
    // Adds gas, stiffness and friction at the slider position of the peak, whereas the peak forces
    // above hold the damper law alone, as do the energies below.
    t.total_force_rebound = rig_force(c, t.peak_velocity_rebound, lift_at(r, rod, rebound.phi));
    t.total_force_compression = rig_force(c, t.peak_velocity_compression, lift_at(r, rod, compression.phi));
    const double rising = half_cycle_energy(c.law, r, rod, omega, 0.0);
    const double falling = half_cycle_energy(c.law, r, rod, omega, pi);
    t.energy_rebound = omega > 0.0 ? rising : falling;
    t.energy_compression = omega > 0.0 ? falling : rising;
  }

  const auto& temp = rec.columns[col_temperature];
  const std::size_t end = seg.first_row + seg.row_count;
  // If the segment never settles the range is empty and the median is NaN.
  t.temperature_median = median_of(std::vector<double>(
      temp.begin() + static_cast<std::ptrdiff_t>(std::min(seg.steady_first_row, end)),
      temp.begin() + static_cast<std::ptrdiff_t>(end)));
  return t;
}

void append_fixed(std::string& line, double value, int decimals) {
  // Holds the longest finite double with the 17 decimals the command line allows. A larger count
  // set by other callers can exceed it and ends in the exception below, not in cut-off digits.
  char buf[400];
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
  if (res.ec != std::errc()) {
    throw std::runtime_error("value too long to format");
  }
  line.append(buf, res.ptr);
}

// Writes the fewest digits that read back as exactly the same double, so the truth file loses no
// precision.
void append_shortest(std::string& line, double value) {
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  line.append(buf, res.ptr);
}

void append_count(std::string& line, std::size_t value) {
  char buf[32];
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  line.append(buf, res.ptr);
}

// Indexed by column number, so the order must match the column constants. Both the header line and
// the channel names accepted in options come from here.
constexpr std::array<std::string_view, column_count> column_names{
    "time", "setting", "rate", "angle", "displacement", "force", "temperature", "stroke"};

// ---- Defects ----------------------------------------------------------------

// The random streams of the missing-sample rates: one per entry, numbered
// apart from the clean channels so that none of their numbers move.
constexpr std::uint64_t ch_missing_rate_base = 0x100;

// Takes the 1-based speed number and describes the segment, so that the user can see why a place
// does not fit it.
[[noreturn]] void defect_error(std::size_t speed, const Segment& seg, const std::string& what) {
  std::ostringstream text;
  text << "test speed " << speed << " (setting " << seg.setting << ", " << seg.row_count << " rows): " << what;
  throw std::invalid_argument(text.str());
}

// The row of `p` in the segment; `angle` is the clean encoder column.
std::size_t place_row(const SpeedPlace& p, std::size_t speed, const Segment& seg, const std::vector<double>& angle) {
  using Kind = SpeedPlace::Kind;
  // One past the last row. simulate gives every segment at least one row, so end - 1 is always
  // inside it.
  const std::size_t end = seg.first_row + seg.row_count;
  // steady_first_row equals the end when the segment never reaches its full rate.
  const bool settles = seg.steady_first_row < end;
  switch (p.kind) {
  case Kind::first:
    return seg.first_row;
  case Kind::last:
    return end - 1;
  case Kind::mid:
    return seg.first_row + seg.row_count / 2;
  case Kind::settle:
    if (!settles) {
      defect_error(speed, seg, "it never reaches the full rate, so it has no settle row");
    }
    return seg.steady_first_row;
  case Kind::ramp:
    if (seg.steady_first_row == seg.first_row) {
      defect_error(speed, seg, "it has no ramp");
    }
    // With the first row at 200 and 100 ramp rows this gives row 250. A segment that is all ramp
    // uses its own middle.
    return seg.first_row + (std::min(seg.steady_first_row, end) - seg.first_row) / 2;
  case Kind::offset:
    if (p.rows >= seg.row_count) {
      defect_error(speed, seg, "row offset +" + std::to_string(p.rows) + " lies beyond its last row");
    }
    return seg.first_row + p.rows;
  case Kind::fraction:
    // The fraction is below 1, so the row stays inside the segment: 0.25 of 2000 rows is 500 rows
    // after the first.
    return seg.first_row + static_cast<std::size_t>(std::floor(p.fraction * static_cast<double>(seg.row_count)));
  case Kind::revolutions:
    if (settles) {
      // Encoder angles are degrees, so 1.5 revolutions look for the first row at least 540 degrees
      // past the settle row.
      const double target = 360.0 * p.revolutions;
      for (std::size_t i = seg.steady_first_row; i < end; ++i) {
        if (angle[i] - angle[seg.steady_first_row] >= target) {
          return i;
        }
      }
    }
    // Reached both when the segment never settles and when it ends before the requested turns.
    std::ostringstream text;
    text << "it does not turn " << p.revolutions << " revolutions at the full rate";
    defect_error(speed, seg, text.str());
  }
  throw std::logic_error("unknown place");
}

// Calls fn(speed number, segment) for the selected test speeds.
template <class Fn>
void for_each_speed(const Recording& rec, std::size_t speed, Fn fn) {
  // rec.truth has one entry per test segment in the order of the settings and none for idle
  // segments, so entry k is test speed k + 1. It must therefore be filled before the defects are
  // applied.
  for (std::size_t k = 0; k < rec.truth.size(); ++k) {
    if (speed == 0 || speed == k + 1) {
      fn(k + 1, rec.segments[rec.truth[k].segment]);
    }
  }
}

void blank(Recording& rec, std::size_t column, std::size_t row) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The whole-row marker is not a column index and is handled first; it blanks the time as well.
  if (column == whole_row) {
    for (auto& col : rec.columns) {
      col[row] = nan;
    }
  } else {
    rec.columns[column][row] = nan;
  }
}

void blank_at_random(Recording& rec, const RandomMissing& m, RandomStream& stream) {
  const std::size_t n = rec.rows();
  if (m.burst_min == 0) {
    for (std::size_t i = 0; i < n; ++i) {
      // One number is drawn per row. Rate 0 blanks nothing and rate 1 blanks everything, because
      // uniform stays in [0, 1).
      if (stream.uniform() < m.fraction) {
        blank(rec, m.column, i);
      }
    }
    return;
  }
  // A burst of mean length L starting with probability p at a row that may
  // start one leaves on average 1 / p rows between bursts (the known row
  // after a burst included), so the missing share is L / (L + 1 / p).
  const double mean = 0.5 * (static_cast<double>(m.burst_min) + static_cast<double>(m.burst_max));
  // For a share of 0.1 and L = 3, p is 0.1 / 2.7, about 0.037, so 1 / p is 27 and the share comes
  // out as 3 / (3 + 27) = 0.1. validate_defects has excluded a fraction of 1, which would divide
  // by zero here.
  const double p = m.fraction / (mean * (1.0 - m.fraction));
  const std::size_t spread = m.burst_max - m.burst_min + 1;
  std::size_t i = 0;
  while (i < n) {
    if (stream.uniform() >= p) {
      ++i;
      continue;
    }
    std::size_t length = m.burst_min;
    if (spread > 1) {
      // Picks each length with equal chance: for 3-8 the spread is 6, and a draw of 0.5 gives 3 +
      // 3 = 6 rows. The minimum caps the result at the longest length.
      length += std::min(spread - 1, static_cast<std::size_t>(stream.uniform() * static_cast<double>(spread)));
    }
    // A burst that would pass the end of the recording is cut there.
    for (const std::size_t stop = std::min(n, i + length); i < stop; ++i) {
      blank(rec, m.column, i);
    }
    ++i; // the known row that ends the burst
  }
}

// The row counts from the start of the recording, the speed from 1. The pointer refers into
// rec.segments, which must not be resized while such rows are in use.
struct PlacedRow {
  std::size_t row;
  std::size_t speed;
  const Segment* segment;
};

// The rows [first, end) that a defect without a place acts on: the selected
// test speed's segment, or the whole recording for speed 0.
struct RowSpan {
  std::size_t first;
  std::size_t end;
};

RowSpan span_of(const Recording& rec, std::size_t speed) {
  // Speed 0 covers the idle segments too, unlike for_each_speed, where 0 selects the test speeds
  // alone.
  if (speed == 0) {
    return {0, rec.rows()};
  }
  const Segment& seg = rec.segments[rec.truth[speed - 1].segment];
  return {seg.first_row, seg.first_row + seg.row_count};
}

// The random streams of the defects that draw numbers: one per entry, in
// ranges of their own apart from the clean channels.
constexpr std::uint64_t ch_noise_base = 0x200;
// The entry's position in its list is added to the base, so reordering entries changes their
// random numbers. The ranges stay apart for up to 256 entries per list.
constexpr std::uint64_t ch_spike_rate_base = 0x300;

template <class Fn>
void on_span(std::vector<double>& column, RowSpan span, Fn fn) {
  // Overwrites in place and hands fn the old value and the row. A value to be held must be copied
  // out first, since its own row is replaced too.
  for (std::size_t i = span.first; i < span.end; ++i) {
    column[i] = fn(column[i], i);
  }
}

// Applies the defects in a fixed order, whatever order the options had: first the moved and frozen
// values, then noise and unit changes, then limits and swaps, and last the blanks and texts. Later
// steps work on what earlier ones left behind.
void inject_defects(Recording& rec) {
  const SimConfig& c = rec.config;
  // Leaves before the encoder column is copied. Dropped columns are absent from the test because
  // write_recording deals with them.
  if (c.missing.empty() && c.missing_rates.empty() && c.glitches.empty() && c.rehomes.empty() && c.stuck.empty() &&
      c.spikes.empty() && c.drifts.empty() && c.noises.empty() && c.transforms.empty() && c.wraps.empty() &&
      c.clips.empty() && c.swaps.empty() && c.texts.empty()) {
    return;
  }
  // Places are found on the clean encoder, before any re-home moves it.
  const std::vector<double> clean_angle = rec.columns[col_angle];
  const auto rows_of = [&](const SpeedPlace& place, std::size_t speed) {
    std::vector<PlacedRow> out;
    for_each_speed(rec, speed, [&](std::size_t number, const Segment& seg) {
      out.push_back({place_row(place, number, seg, clean_angle), number, &seg});
    });
    return out;
  };
  // The rows a PlacedMissing selects, in order.
  const auto selected_rows = [&](const PlacedMissing& m) {
    std::vector<std::size_t> out;
    switch (m.span) {
    case PlacedMissing::Span::file_row:
      // Lines count from 1 and validation has excluded 0, so the subtraction below cannot wrap
      // around.
      require(m.line <= rec.rows(), "a defect names line " + std::to_string(m.line) + " of a file of " +
                                        std::to_string(rec.rows()) + " data rows");
      out.push_back(m.line - 1);
      break;
    case PlacedMissing::Span::throughout:
      for_each_speed(rec, m.speed, [&](std::size_t, const Segment& seg) {
        for (std::size_t i = seg.first_row; i < seg.first_row + seg.row_count; ++i) {
          out.push_back(i);
        }
      });
      break;
    case PlacedMissing::Span::row:
      for (const PlacedRow& at : rows_of(m.place, m.speed)) {
        out.push_back(at.row);
      }
      break;
    }
    return out;
  };

  auto& angle = rec.columns[col_angle];
  for (const EncoderRehome& h : c.rehomes) {
    for (const PlacedRow& at : rows_of(h.place, h.speed)) {
      const std::size_t end = at.segment->first_row + at.segment->row_count;
      // Copied before the loops below, because the reset loop overwrites this very row first and
      // still needs the old angle for the rows after it.
      const double before = angle[at.row];
      if (h.mode == EncoderRehome::Mode::subtract) {
        // Only rows up to the end of this segment move; the encoder starts again from 0 in the
        // next one anyway.
        for (std::size_t i = at.row; i < end; ++i) {
          angle[i] -= h.degrees;
        }
        continue;
      }
      // A re-home may only lower the angle. Written as a negated comparison, the test also rejects
      // NaN.
      if (!(h.degrees < before)) {
        std::ostringstream text;
        text << "a re-home to " << h.degrees << " degrees on line " << at.row + 1
             << " would not move the angle back (it is " << before << " there)";
        defect_error(at.speed, *at.segment, text.str());
      }
      // Keeps the increments after the jump: with 540 degrees at the place and a reset to 0, a
      // later 542 becomes 2.
      for (std::size_t i = at.row; i < end; ++i) {
        angle[i] = h.degrees + (angle[i] - before);
      }
    }
  }

  // Rows from `row` on that stay inside its segment, or an error.
  const auto run_in_segment = [](const PlacedRow& at, std::size_t rows, const char* what) {
    const std::size_t end = at.segment->first_row + at.segment->row_count;
    // at.row lies inside the segment, so the unsigned difference is at least 1 and does not wrap.
    if (rows > end - at.row) {
      defect_error(at.speed, *at.segment,
                   std::string(what) + " of " + std::to_string(rows) + " rows from line " +
                       std::to_string(at.row + 1) + " runs past its last row");
    }
    return at.row + rows;
  };

  for (const SettingGlitch& g : c.glitches) {
    for (const PlacedRow& at : rows_of(g.place, g.speed)) {
      const std::size_t end = run_in_segment(at, g.rows, "a setting glitch");
      std::fill(rec.columns[col_setting].begin() + static_cast<std::ptrdiff_t>(at.row),
                rec.columns[col_setting].begin() + static_cast<std::ptrdiff_t>(end), g.value);
    }
  }

  for (const StuckChannel& st : c.stuck) {
    auto& col = rec.columns[st.column];
    switch (st.mode) {
    case StuckChannel::Mode::dead:
      // For speed 0 this replaces the whole column, idle segments included.
      on_span(col, span_of(rec, st.speed), [&](double, std::size_t) { return st.value; });
      break;
    case StuckChannel::Mode::throughout:
      for_each_speed(rec, st.speed, [&](std::size_t, const Segment& seg) {
        // Read per segment and before on_span, so every speed holds its own first value.
        const double held = col[seg.first_row];
        on_span(col, {seg.first_row, seg.first_row + seg.row_count}, [&](double, std::size_t) { return held; });
      });
      break;
    case StuckChannel::Mode::from_place:
      for (const PlacedRow& at : rows_of(st.place, st.speed)) {
        // A row count of 0 stands for the rest of the segment.
        const std::size_t rows = st.rows > 0 ? st.rows : at.segment->first_row + at.segment->row_count - at.row;
        const double held = col[at.row];
        on_span(col, {at.row, run_in_segment(at, rows, "a stuck stretch")}, [&](double, std::size_t) { return held; });
      }
      break;
    }
  }

  for (std::size_t k = 0; k < c.spikes.size(); ++k) {
    const Spike& sp = c.spikes[k];
    auto& col = rec.columns[sp.column];
    // Multiplying leaves a NaN from a force dropout as NaN, while setting a value replaces it.
    const auto spike = [&](std::size_t i) { col[i] = sp.multiply ? col[i] * sp.value : sp.value; };
    if (sp.rate > 0.0) {
      // Seeded by the entry's position in the list, which also counts the spikes given by place.
      RandomStream stream(c.seed, ch_spike_rate_base + k);
      for (std::size_t i = 0; i < rec.rows(); ++i) {
        if (stream.uniform() < sp.rate) {
          spike(i);
        }
      }
      continue;
    }
    for (const PlacedRow& at : rows_of(sp.place, sp.speed)) {
      spike(at.row);
    }
  }

  for (const ChannelDrift& d : c.drifts) {
    // Taking at least 2 rows avoids 0 / 0 in a recording of one row. With 5 rows and a total of 2
    // the offsets are 0, 0.5, 1, 1.5 and 2.
    const double last = static_cast<double>(std::max<std::size_t>(rec.rows(), 2) - 1);
    on_span(rec.columns[d.column], span_of(rec, 0),
            [&](double v, std::size_t i) { return v + d.total * (static_cast<double>(i) / last); });
  }

  for (std::size_t k = 0; k < c.noises.size(); ++k) {
    const ChannelNoise& z = c.noises[k];
    RandomStream stream(c.seed, ch_noise_base + k);
    on_span(rec.columns[z.column], span_of(rec, 0), [&](double v, std::size_t) {
      const double draw = stream.normal();
      // Relative noise scales with the sample: 200 with 1 percent and a draw of 1.5 becomes 203,
      // and a sample of 0 stays 0.
      return z.relative ? v * (1.0 + z.sd * draw) : v + z.sd * draw;
    });
  }

  // Entries act one after another in list order, so an offset given after a scale is in the scaled
  // units.
  for (const ChannelTransform& t : c.transforms) {
    on_span(rec.columns[t.column], span_of(rec, t.speed),
            [&](double v, std::size_t) { return t.gain * v + t.offset; });
  }

  for (const AngleWrap& w : c.wraps) {
    // Because floor rounds down, negative angles wrap upwards: with 360, -90 becomes 270 and 725
    // becomes 5.
    on_span(angle, span_of(rec, w.speed),
            [&](double v, std::size_t) { return v - w.modulus * std::floor(v / w.modulus); });
  }

  for (const ChannelClip& k : c.clips) {
    on_span(rec.columns[k.column], span_of(rec, 0), [&](double v, std::size_t) {
      if (v < k.lower) {
        return k.lower;
      }
      return v > k.upper ? k.upper : v;
    });
  }

  for (const ColumnSwap& w : c.swaps) {
    // Exchanges the data, not the names. The blanks and texts below therefore address the column's
    // position after the swap, as do the header names.
    std::swap(rec.columns[w.first], rec.columns[w.second]);
  }

  // Runs after every step that computes values, so that a stuck stretch or a set spike cannot fill
  // a blank again.
  for (const PlacedMissing& m : c.missing) {
    for (const std::size_t row : selected_rows(m)) {
      blank(rec, m.column, row);
    }
  }

  for (std::size_t k = 0; k < c.missing_rates.size(); ++k) {
    RandomStream stream(c.seed, ch_missing_rate_base + k);
    blank_at_random(rec, c.missing_rates[k], stream);
  }

  // A later text field on the same place replaces an earlier one.
  std::map<std::pair<std::size_t, std::size_t>, std::string> texts;
  for (const TextField& t : c.texts) {
    for (const std::size_t row : selected_rows(t.where)) {
      texts[{row, t.where.column}] = t.text;
    }
  }
  // The map iterates by row and then by column, the order that the single forward pass in
  // write_recording depends on.
  for (auto& [at, text] : texts) {
    rec.texts.push_back({at.first, at.second, std::move(text)});
  }
}

// ---- The text forms of the defect options ---------------------------------------

[[noreturn]] void bad_option(std::string_view option, const std::string& why) {
  throw std::invalid_argument("'" + std::string(option) + "': " + why);
}

// Keeps empty fields, because they mean the default: "mid:2::3" gives "mid", "2", an empty field
// and "3". The views point into the option text, which must outlive them.
std::vector<std::string_view> split_fields(std::string_view option) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t colon = option.find(':', start);
    out.push_back(option.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
    if (colon == std::string_view::npos) {
      return out;
    }
    start = colon + 1;
  }
}

std::vector<std::string_view> fields_of(std::string_view option, std::size_t least, std::size_t most,
                                        const char* form) {
  std::vector<std::string_view> f = split_fields(option);
  if (f.size() < least || f.size() > most) {
    bad_option(option, std::string("expected ") + form);
  }
  return f;
}

// Succeeds only if the whole text is a number. It lets inf and nan through, so callers add their
// own finite or range test.
bool read_real(std::string_view text, double& value) {
  const auto res = std::from_chars(text.data(), text.data() + text.size(), value);
  return res.ec == std::errc() && res.ptr == text.data() + text.size() && !text.empty();
}

bool read_count(std::string_view text, std::size_t& value) {
  const auto res = std::from_chars(text.data(), text.data() + text.size(), value);
  return res.ec == std::errc() && res.ptr == text.data() + text.size() && !text.empty();
}

// The form for missing samples: it knows "all" but not time by itself. The other options use
// parse_column.
std::size_t parse_channel(std::string_view option, std::string_view name) {
  if (name == "all") {
    return whole_row;
  }
  for (std::size_t c = col_setting; c < column_count; ++c) {
    if (name == column_names[c]) {
      return c;
    }
  }
  bad_option(option, "unknown channel '" + std::string(name) +
                     "' (setting, rate, angle, displacement, force, temperature, stroke or all)");
}

// One column by name; `time` only where a whole column is moved.
std::size_t parse_column(std::string_view option, std::string_view name, bool with_time) {
  for (std::size_t c = with_time ? col_time : col_setting; c < column_count; ++c) {
    if (name == column_names[c]) {
      return c;
    }
  }
  bad_option(option, "unknown channel '" + std::string(name) + "' (" + (with_time ? "time, " : "") +
                         "setting, rate, angle, displacement, force, temperature or stroke)");
}

double parse_real(std::string_view option, std::string_view text, const char* what) {
  double value = 0.0;
  if (!read_real(text, value) || !std::isfinite(value)) {
    bad_option(option, std::string(what) + " is a finite number, not '" + std::string(text) + "'");
  }
  return value;
}

// A number, or A/B for the quotient (a setting in rev/s is setting / 1500).
double parse_gain(std::string_view option, std::string_view text) {
  // Makes "1/1500" a gain of 1/1500, which turns setting 750 into 0.5 rev/s. The divisor is parsed
  // first and checked for 0.
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) {
    return parse_real(option, text, "the gain");
  }
  const double den = parse_real(option, text.substr(slash + 1), "the gain's divisor");
  if (den == 0.0) {
    bad_option(option, "the gain's divisor cannot be 0");
  }
  return parse_real(option, text.substr(0, slash), "the gain") / den;
}

// =V sets the value, xV multiplies it.
void parse_spike_value(std::string_view option, std::string_view text, Spike& sp) {
  if (!text.starts_with('=') && !text.starts_with('x')) {
    bad_option(option, "a spike is =VALUE (set to it) or xFACTOR (multiplied by it), not '" + std::string(text) + "'");
  }
  // The first character alone chooses the mode and the rest is the number, so "x3" triples the
  // sample and "=3" sets it to 3.
  sp.multiply = text.starts_with('x');
  sp.value = parse_real(option, text.substr(1), "a spike value");
}

SpeedPlace parse_place(std::string_view option, std::string_view text) {
  using Kind = SpeedPlace::Kind;
  SpeedPlace p;
  constexpr std::pair<std::string_view, Kind> named[] = {
      {"first", Kind::first}, {"last", Kind::last}, {"settle", Kind::settle}, {"mid", Kind::mid}, {"ramp", Kind::ramp}};
  // Tries the fixed names first, then the + prefix, then the rev suffix; whatever is left has to
  // be a fraction.
  for (const auto& [name, kind] : named) {
    if (text == name) {
      p.kind = kind;
      return p;
    }
  }
  if (text.starts_with('+')) {
    p.kind = Kind::offset;
    if (!read_count(text.substr(1), p.rows)) {
      bad_option(option, "a row offset is + and a whole number, not '" + std::string(text) + "'");
    }
    return p;
  }
  if (text.ends_with("rev")) {
    p.kind = Kind::revolutions;
    // Cuts off the three letters of the suffix. A bare "rev" leaves an empty text, which read_real
    // refuses.
    if (!read_real(text.substr(0, text.size() - 3), p.revolutions) || !finite_nonneg(p.revolutions)) {
      bad_option(option, "revolutions are a number >= 0 before 'rev', not '" + std::string(text) + "'");
    }
    return p;
  }
  p.kind = Kind::fraction;
  if (!read_real(text, p.fraction) || !(p.fraction >= 0.0 && p.fraction < 1.0)) {
    bad_option(option, "unknown place '" + std::string(text) +
                       "' (first, last, settle, mid, ramp, +ROWS, Nrev or a fraction in [0, 1))");
  }
  return p;
}

// Empty: every speed.
std::size_t parse_speed(std::string_view option, std::string_view text) {
  std::size_t speed = 0;
  // A typed 0 is refused because 0 is the internal mark for no particular speed. The upper limit
  // is checked in validate_defects, since --settings may come later on the command line.
  if (!text.empty() && (!read_count(text, speed) || speed == 0)) {
    bad_option(option, "a speed is its position among the test settings, from 1; not '" + std::string(text) + "'");
  }
  return speed;
}

// CHANNEL, then `values` fields (the first `required` of them not optional)
// that `read` takes, then an optional SPEED.
template <class Read>
ChannelTransform parse_transform(std::string_view option, std::size_t required, std::size_t values, const char* form,
                                 Read read) {
  // The largest count is the channel, the values and a speed. For a scale with one required and
  // two possible values that allows 2 to 4 fields, with the speed at index 3, so "rate:60::2"
  // leaves the offset empty and names speed 2.
  const auto f = fields_of(option, 1 + required, 2 + values, form);
  ChannelTransform t;
  t.column = parse_column(option, f[0], false);
  read(t, f);
  t.speed = f.size() > 1 + values ? parse_speed(option, f[1 + values]) : 0;
  return t;
}

} // namespace

PlacedMissing parse_missing(std::string_view option) {
  const auto f = fields_of(option, 2, 3, "CHANNEL:WHERE[:SPEED]");
  PlacedMissing m;
  m.column = parse_channel(option, f[0]);
  if (f[1] == "throughout") {
    m.span = PlacedMissing::Span::throughout;
  } else if (f[1].starts_with("line=")) {
    m.span = PlacedMissing::Span::file_row;
    // A file line is already one exact row, so a speed is refused and the function returns without
    // reading one.
    if (!read_count(f[1].substr(5), m.line) || m.line == 0) {
      bad_option(option, "line= takes a data row of the file, from 1");
    }
    if (f.size() == 3) {
      bad_option(option, "line= names a row of the file; it takes no speed");
    }
    return m;
  } else {
    m.place = parse_place(option, f[1]);
  }
  m.speed = f.size() == 3 ? parse_speed(option, f[2]) : 0;
  return m;
}

RandomMissing parse_missing_rate(std::string_view option) {
  const auto f = fields_of(option, 2, 3, "CHANNEL:P[:BURST]");
  RandomMissing m;
  m.column = parse_channel(option, f[0]);
  if (!read_real(f[1], m.fraction) || !(m.fraction >= 0.0 && m.fraction <= 1.0)) {
    bad_option(option, "the rate is a share of the samples in [0, 1], not '" + std::string(f[1]) + "'");
  }
  if (f.size() == 3) {
    const std::size_t dash = f[2].find('-');
    // Without a dash substr takes the whole text, so "5" gives both ends the length 5, while "3-8"
    // gives 3 and 8.
    const std::string_view lo = f[2].substr(0, dash);
    const std::string_view hi = dash == std::string_view::npos ? lo : f[2].substr(dash + 1);
    if (!read_count(lo, m.burst_min) || !read_count(hi, m.burst_max) || m.burst_min == 0 ||
        m.burst_min > m.burst_max) {
      bad_option(option, "a burst is a length L or a range L1-L2 of rows, 1 <= L1 <= L2");
    }
  }
  return m;
}

SettingGlitch parse_glitch(std::string_view option) {
  const auto f = fields_of(option, 1, 4, "WHERE[:ROWS[:VALUE[:SPEED]]]");
  SettingGlitch g;
  g.place = parse_place(option, f[0]);
  // An empty field is skipped, which leaves the default of the struct in place; the value field
  // below works the same way.
  if (f.size() > 1 && !f[1].empty() && (!read_count(f[1], g.rows) || g.rows == 0)) {
    bad_option(option, "the glitch length is a whole number of rows >= 1, not '" + std::string(f[1]) + "'");
  }
  if (f.size() > 2 && !f[2].empty() && (!read_real(f[2], g.value) || !std::isfinite(g.value))) {
    bad_option(option, "the glitch value is a finite number, not '" + std::string(f[2]) + "'");
  }
  g.speed = f.size() > 3 ? parse_speed(option, f[3]) : 0;
  return g;
}

EncoderRehome parse_rehome(std::string_view option) {
  const auto f = fields_of(option, 1, 3, "WHERE[:JUMP[:SPEED]]");
  EncoderRehome h;
  h.place = parse_place(option, f[0]);
  if (f.size() > 1 && !f[1].empty()) {
    const std::string_view jump = f[1];
    const bool reset = jump.starts_with('=');
    h.mode = reset ? EncoderRehome::Mode::reset : EncoderRehome::Mode::subtract;
    // The leading character is a mode mark and not a sign: "-720" stores 720 to be taken off.
    // "=-90" is allowed and resets to a negative angle, while "--5" is refused.
    if (!(reset || jump.starts_with('-')) || !read_real(jump.substr(1), h.degrees) || !std::isfinite(h.degrees) ||
        (!reset && !(h.degrees > 0.0))) {
      bad_option(option, "the jump is =ANGLE (reset to it) or -DEGREES (take them off), not '" + std::string(jump) + "'");
    }
  }
  h.speed = f.size() > 2 ? parse_speed(option, f[2]) : 0;
  return h;
}

ChannelTransform parse_scale(std::string_view option) {
  // Passes 1 required and 2 possible values; only the gain is required.
  return parse_transform(option, 1, 2, "CHANNEL:GAIN[:OFFSET[:SPEED]]", [&](ChannelTransform& t, const auto& f) {
    t.gain = parse_gain(option, f[1]);
    if (f.size() > 2 && !f[2].empty()) {
      t.offset = parse_real(option, f[2], "the offset");
    }
  });
}

ChannelTransform parse_offset(std::string_view option) {
  return parse_transform(option, 1, 1, "CHANNEL:OFFSET[:SPEED]", [&](ChannelTransform& t, const auto& f) {
    t.offset = parse_real(option, f[1], "the offset");
  });
}

ChannelTransform parse_invert(std::string_view option) {
  return parse_transform(option, 0, 0, "CHANNEL[:SPEED]", [](ChannelTransform& t, const auto&) { t.gain = -1.0; });
}

AngleWrap parse_wrap(std::string_view option) {
  const auto f = fields_of(option, 1, 2, "MODULUS[:SPEED]");
  AngleWrap w;
  // An empty field, as in ":2", keeps the default modulus while still naming a speed.
  if (!f[0].empty()) {
    w.modulus = parse_real(option, f[0], "the modulus");
  }
  if (!(w.modulus > 0.0)) {
    bad_option(option, "the modulus must be positive");
  }
  w.speed = f.size() > 1 ? parse_speed(option, f[1]) : 0;
  return w;
}

ChannelClip parse_clip(std::string_view option) {
  // Exactly three fields, so both colons must be written even when a limit is empty, as in
  // "force::800".
  const auto f = fields_of(option, 3, 3, "CHANNEL:LOW:HIGH");
  ChannelClip k;
  k.column = parse_column(option, f[0], false);
  if (!f[1].empty()) {
    k.lower = parse_real(option, f[1], "the lower limit");
  }
  if (!f[2].empty()) {
    k.upper = parse_real(option, f[2], "the upper limit");
  }
  if (k.lower > k.upper) {
    bad_option(option, "the lower limit lies above the upper one");
  }
  return k;
}

Spike parse_spike(std::string_view option) {
  const auto f = fields_of(option, 3, 4, "CHANNEL:WHERE:=VALUE|xFACTOR[:SPEED]");
  Spike sp;
  sp.column = parse_column(option, f[0], false);
  sp.place = parse_place(option, f[1]);
  parse_spike_value(option, f[2], sp);
  sp.speed = f.size() > 3 ? parse_speed(option, f[3]) : 0;
  return sp;
}

Spike parse_spike_rate(std::string_view option) {
  const auto f = fields_of(option, 3, 3, "CHANNEL:P:=VALUE|xFACTOR");
  Spike sp;
  sp.column = parse_column(option, f[0], false);
  // Zero is refused here, because inject_defects would read a rate of 0 as a spike at a place.
  if (!read_real(f[1], sp.rate) || !(sp.rate > 0.0 && sp.rate <= 1.0)) {
    bad_option(option, "the rate is a share of the rows in (0, 1], not '" + std::string(f[1]) + "'");
  }
  parse_spike_value(option, f[2], sp);
  return sp;
}

StuckChannel parse_stuck(std::string_view option) {
  const auto f = fields_of(option, 2, 4, "CHANNEL:WHERE[:ROWS[:SPEED]]");
  StuckChannel st;
  st.column = parse_column(option, f[0], false);
  const bool throughout = f[1] == "throughout";
  if (throughout) {
    st.mode = StuckChannel::Mode::throughout;
  } else {
    st.place = parse_place(option, f[1]);
  }
  if (f.size() > 2 && !f[2].empty()) {
    // Without a row count st.rows keeps its default. A typed 0 is refused, since 0 internally
    // means up to the end of the speed.
    if (throughout || !read_count(f[2], st.rows) || st.rows == 0) {
      bad_option(option, throughout ? std::string("'throughout' takes no row count")
                                    : "the stretch is a whole number of rows >= 1, not '" + std::string(f[2]) + "'");
    }
  }
  st.speed = f.size() > 3 ? parse_speed(option, f[3]) : 0;
  return st;
}

StuckChannel parse_dead(std::string_view option) {
  const auto f = fields_of(option, 1, 2, "CHANNEL[:SPEED]");
  StuckChannel st;
  st.mode = StuckChannel::Mode::dead;
  st.column = parse_column(option, f[0], false);
  st.speed = f.size() > 1 ? parse_speed(option, f[1]) : 0;
  return st;
}

ChannelDrift parse_drift(std::string_view option) {
  const auto f = fields_of(option, 2, 2, "CHANNEL:TOTAL");
  return {parse_column(option, f[0], false), parse_real(option, f[1], "the drift")};
}

ChannelNoise parse_noise(std::string_view option) {
  const auto f = fields_of(option, 2, 2, "CHANNEL:SD or CHANNEL:PERCENT%");
  ChannelNoise z;
  z.column = parse_column(option, f[0], false);
  z.relative = f[1].ends_with('%');
  // Removes the percent sign before parsing; "5%" is then stored as 0.05, the factor that
  // inject_defects multiplies the draw by.
  z.sd = parse_real(option, z.relative ? f[1].substr(0, f[1].size() - 1) : f[1], "the noise");
  if (z.sd < 0.0) {
    bad_option(option, "the noise must be >= 0");
  }
  if (z.relative) {
    z.sd /= 100.0;
  }
  return z;
}

ColumnSwap parse_swap(std::string_view option) {
  const auto f = fields_of(option, 2, 2, "CHANNEL:CHANNEL");
  ColumnSwap w{parse_column(option, f[0], true), parse_column(option, f[1], true)};
  if (w.first == w.second) {
    bad_option(option, "a column cannot swap with itself");
  }
  return w;
}

// The entire option is the column name, so no speed or place can follow it.
std::size_t parse_drop(std::string_view option) { return parse_column(option, option, true); }

TextField parse_text(std::string_view option) {
  const auto f = fields_of(option, 2, 4, "CHANNEL:WHERE[:SPEED[:TEXT]]");
  TextField t;
  if (f[0] == "all") {
    bad_option(option, "a text field takes one channel");
  }
  // Rebuilds the part that parse_missing understands. An empty speed is left out altogether,
  // because a line= place accepts no third field, not even an empty one.
  std::string where = std::string(f[0]) + ":" + std::string(f[1]);
  if (f.size() > 2 && !f[2].empty()) {
    where += ":" + std::string(f[2]);
  }
  t.where = parse_missing(where);
  // Fields are cut at colons and limited to four, so the text itself cannot contain a colon.
  if (f.size() > 3) {
    t.text = std::string(f[3]);
  }
  return t;
}

char parse_delimiter(std::string_view option) {
  constexpr std::pair<std::string_view, char> named[] = {{"comma", ','}, {"tab", '\t'}, {"semicolon", ';'}};
  for (const auto& [name, c] : named) {
    if (option == name) {
      return c;
    }
  }
  bad_option(option, "the delimiter is comma, tab or semicolon");
}

double DamperLaw::force(double v) const {
  switch (kind) {
  case LawKind::linear:
    return c * v;
  case LawKind::power: {
    // Without this case an exponent of 0 or below would give a force at rest, since pow(0, 0) is
    // 1.
    if (v == 0.0) {
      return 0.0;
    }
    const double magnitude = c * std::pow(std::fabs(v), n);
    return v < 0.0 ? -magnitude : magnitude;
  }
  case LawKind::digressive: {
    const double a = std::fabs(v);
    // Both pieces meet at the knee, so the force has no step. With slopes 2 and 0.5 and the knee
    // at 150, a speed of 250 gives 300 + 50 = 350.
    const double magnitude = a <= knee ? c1 * a : c1 * knee + c2 * (a - knee);
    return v < 0.0 ? -magnitude : magnitude;
  }
  case LawKind::asymmetric:
    return v > 0.0 ? c_rebound * v : c_compression * v;
  }
  return std::numeric_limits<double>::quiet_NaN();
}

SliderState slider_state(double radius, double phi, double rod) {
  // The crank angle is measured from the bottom of the stroke, the model's
  // angle from the top: hence the half-turn shift.
  const double theta = phi + pi;
  const double sn = std::sin(theta);
  const double cs = std::cos(theta);
  // The distance along the slide axis between crank pin and slider, by Pythagoras. It needs radius
  // < rod, which validate ensures for simulate.
  const double q = std::sqrt(rod * rod - (radius * sn) * (radius * sn));
  // The position and its derivative by the crank angle. With radius 50 and rod 190 the position
  // runs from 140 at phi = 0 to 240 at phi = pi, and the slope is 0 at both ends.
  return {radius * cs + q, -radius * sn - radius * radius * sn * cs / q};
}

Recording simulate(const SimConfig& config) {
  validate(config);
  const std::vector<PlannedSegment> planned = plan(config);

  double total = 0.0;
  for (const auto& p : planned) {
    total += p.duration;
  }
  double fs = config.sample_rate;
  // Spreads the wanted rows over the planned time: 9000 rows over 45 s give 200 samples per
  // second.
  if (config.target_rows > 0) {
    fs = static_cast<double>(config.target_rows) / total;
  }

  // Boundaries from cumulative durations, so rounding never accumulates.
  std::vector<std::size_t> bounds{0};
  double cumulative = 0.0;
  for (std::size_t k = 0; k < planned.size(); ++k) {
    cumulative += planned[k].duration;
    std::size_t b = static_cast<std::size_t>(std::llround(cumulative * fs));
    // Pins the last boundary to the requested count, so that rounding in the sum cannot add or
    // lose a row.
    if (k + 1 == planned.size() && config.target_rows > 0) {
      b = config.target_rows;
    }
    // Guarantees that every segment has at least one row, which place_row and the stuck defects
    // rely on.
    require(b > bounds.back(), "a segment gets no samples; raise the sample rate or the row count");
    bounds.push_back(b);
  }
  const std::size_t n = bounds.back();

  Recording rec;
  rec.config = config;
  rec.sample_rate = fs;
  for (auto& col : rec.columns) {
    col.resize(n);
  }

  RandomStream disp_noise(config.seed, ch_displacement);
  RandomStream force_noise(config.seed, ch_force);
  RandomStream dropout(config.seed, ch_dropout);
  RandomStream temp_noise(config.seed, ch_temperature);

  const double r = config.stroke * 0.5;
  const double rod = config.rod_length;
  const double xmin = rod - r;
  const double nan = std::numeric_limits<double>::quiet_NaN();

  // Rate and crank position carry over from segment to segment, so the motion stays continuous
  // across the boundaries.
  double rate_at_start = 0.0;
  double turns_at_start = 0.0;
  std::vector<double> steady_revolutions;
  for (std::size_t k = 0; k < planned.size(); ++k) {
    const RateProfile profile{rate_at_start, planned[k].setting / 1500.0, config.ramp_seconds};
    Segment seg;
    seg.setting = planned[k].setting;
    seg.idle = planned[k].idle;
    seg.first_row = bounds[k];
    seg.row_count = bounds[k + 1] - bounds[k];
    // Starts at the segment's end as the mark for not settled yet; the loop replaces it once, at
    // the first row past the ramp.
    seg.steady_first_row = bounds[k + 1];
    double steady_start_turns = 0.0;
    double last_turns = 0.0;

    for (std::size_t i = bounds[k]; i < bounds[k + 1]; ++i) {
      // Computed from the row number and not by adding steps, so rounding errors do not build up.
      const double t = static_cast<double>(i) / fs;
      const double tau = static_cast<double>(i - bounds[k]) / fs;
      const double rate = profile.rate(tau);
      const double seg_turns = profile.turns(tau);
      // With a 0.5 s ramp at 200 samples per second this is the row 100 after the segment's first.
      if (tau >= profile.ramp && seg.steady_first_row == bounds[k + 1]) {
        seg.steady_first_row = i;
        steady_start_turns = seg_turns;
      }
      last_turns = seg_turns;
      // The fraction of a turn keeps the angle accurate on long recordings.
      const double turns = turns_at_start + seg_turns;
      // floor also works for a crank turning backwards, where the turns are negative, and keeps
      // the fraction non-negative.
      const double phi = two_pi * (turns - std::floor(turns));
      const SliderState st = slider_state(r, phi, rod);
      // The chain rule: slope in mm per radian times the angular velocity in radians per second
      // gives mm/s.
      const double v = st.dx_dphi * (two_pi * rate);
      const double lift = st.x - xmin;

      // All four numbers are drawn on every row, even when a noise level is 0 or the force drops
      // out. Skipping a draw would shift that stream's later values.
      const double dz = disp_noise.normal();
      const double fz = force_noise.normal();
      const double du = dropout.uniform();
      const double tz = temp_noise.normal();

      rec.columns[col_time][i] = t;
      rec.columns[col_setting][i] = seg.setting;
      rec.columns[col_rate][i] = rate;
      // The encoder counts from the start of its segment and is not wrapped, whereas the crank
      // phase above continues from the previous segments.
      rec.columns[col_angle][i] = 360.0 * seg_turns;
      rec.columns[col_displacement][i] =
          config.displacement_gain * lift + config.displacement_offset + config.displacement_noise * dz;
      rec.columns[col_force][i] =
          du < config.dropout_probability ? nan : rig_force(config, v, lift) + config.force_noise * fz;
      rec.columns[col_temperature][i] =
          config.temperature_start + config.temperature_slope * t + config.temperature_noise * tz;
      rec.columns[col_stroke][i] = config.stroke;
    }

    // Uses the rounded row count and not the planned duration, so the next segment continues
    // exactly where its first row falls.
    const double duration = static_cast<double>(seg.row_count) / fs;
    // A segment shorter than its ramp hands over the rate it actually reached.
    rate_at_start = profile.rate(duration);
    turns_at_start += profile.turns(duration);
    // The turns between the first steady row and the last row, or 0 if the segment never settled.
    steady_revolutions.push_back(seg.steady_first_row < bounds[k + 1] ? last_turns - steady_start_turns : 0.0);
    rec.segments.push_back(seg);
  }

  for (std::size_t k = 0; k < rec.segments.size(); ++k) {
    if (!rec.segments[k].idle) {
      rec.truth.push_back(speed_truth(rec, k, steady_revolutions[k]));
    }
  }
  // After the truth: the defects must not change what it describes.
  inject_defects(rec);
  return rec;
}

void write_recording(std::ostream& out, const Recording& rec, const FormatOptions& fmt) {
  std::string sep(1, fmt.delimiter);
  if (fmt.spaces) {
    sep += ' ';
  }
  const std::string_view quote = fmt.quoted ? "\"" : "";
  const std::string_view eol = fmt.crlf ? "\r\n" : "\n";
  // Holds the remaining columns in ascending order, which keeps the cursor over the texts moving
  // forward within a row.
  std::vector<std::size_t> written;
  for (std::size_t c = 0; c < column_count; ++c) {
    if (std::find(rec.config.dropped.begin(), rec.config.dropped.end(), c) == rec.config.dropped.end()) {
      written.push_back(c);
    }
  }
  std::string buffer;
  buffer.reserve(1 << 16);
  if (fmt.header) {
    for (std::size_t c : written) {
      if (c != written.front()) {
        buffer += sep;
      }
      buffer += quote;
      buffer += column_names[c];
      buffer += quote;
    }
    buffer += eol;
  }
  // One cursor serves the whole file. It advances past texts that have already been written and
  // past those of dropped columns, so each cell needs no search.
  auto text = rec.texts.begin(); // in row, then column order
  for (std::size_t i = 0; i < rec.rows(); ++i) {
    for (std::size_t c : written) {
      if (c != written.front()) {
        buffer += sep;
      }
      buffer += quote;
      while (text != rec.texts.end() && (text->row < i || (text->row == i && text->column < c))) {
        ++text; // a text in a dropped column
      }
      if (text != rec.texts.end() && text->row == i && text->column == c) {
        buffer += text->text;
      } else {
        append_fixed(buffer, rec.columns[c][i], fmt.decimals);
      }
      buffer += quote;
    }
    buffer += eol;
    // Writes in blocks of nearly 64 KiB, which limits memory on long recordings without a stream
    // call per field. The rest goes out after the loop.
    if (buffer.size() > (1 << 16) - 1024) {
      out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
      buffer.clear();
    }
  }
  out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
}

std::string format_recording(const Recording& rec, const FormatOptions& fmt) {
  std::ostringstream out;
  write_recording(out, rec, fmt);
  return std::move(out).str();
}

void write_truth(std::ostream& out, const Recording& rec) {
  // The names must stay in step with the fields written below: ten real values, four counts and
  // the steady revolutions. The forces of the whole rig in SpeedTruth are not among them.
  std::string text =
      "setting,rate,setting_value,peak_velocity_rebound,peak_velocity_compression,"
      "peak_force_rebound,peak_force_compression,energy_rebound,energy_compression,"
      "temperature_median,segment,first_row,row_count,steady_first_row,steady_revolutions\n";
  for (const SpeedTruth& t : rec.truth) {
    for (double v : {t.setting, t.rate, t.setting_value, t.peak_velocity_rebound,
                     t.peak_velocity_compression, t.peak_force_rebound, t.peak_force_compression,
                     t.energy_rebound, t.energy_compression, t.temperature_median}) {
      append_shortest(text, v);
      text += ',';
    }
    for (std::size_t v : {t.segment, t.first_row, t.row_count, t.steady_first_row}) {
      append_count(text, v);
      text += ',';
    }
    append_shortest(text, t.steady_revolutions);
    text += '\n';
  }
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// The single source of the law names: parse_law compares against these texts, so renaming one here
// also changes what --law accepts.
const char* law_name(LawKind kind) {
  switch (kind) {
  case LawKind::linear:
    return "linear";
  case LawKind::power:
    return "power";
  case LawKind::digressive:
    return "digressive";
  case LawKind::asymmetric:
    return "asymmetric";
  }
  return "?";
}

bool parse_law(const std::string& name, LawKind& kind) {
  // A new law has to be added to this list as well as to law_name, otherwise it cannot be selected
  // by name. An unknown name leaves kind untouched.
  for (LawKind k : {LawKind::linear, LawKind::power, LawKind::digressive, LawKind::asymmetric}) {
    if (name == law_name(k)) {
      kind = k;
      return true;
    }
  }
  return false;
}

} // namespace rig::sim
