/*
 * Builds a recording matrix from a byte string that is read strictly front to back.
 * decode_matrix() takes the construction from the first byte; raw cells go straight into the
 * matrix, while simulated and synthetic recordings are first held as rows, changed by whatever
 * bytes are left, and then copied column by column. Reading past the end yields zeros, so each
 * input decodes to something, however short. Apart from the cached simulator recordings, no state
 * survives a call, and noise comes from seeds in the input.
 */
#include "fuzz/matrix_decoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <vector>

#include "tools/simulator.h"

namespace rig::fuzz {
namespace {

// The columns are, in order: time, setting, rate, angle, displacement, force, temperature and
// stroke. The edits address 1, 3 and 7 by number, so the order in synthetic_recording() has to
// match.
constexpr int recording_columns = 8;
constexpr double qnan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// Values that sit on the analysis' thresholds or break arithmetic: NaN of
// both signs, infinities, signed zeros, the extremes of the double range,
// the stroke limits and their neighbours, the setting step, the wrap and
// jump thresholds, the int32 limits.
const std::array<double, 32> special_values = {
    -qnan,
    qnan,
    inf,
    -inf,
    0.0,
    -0.0,
    std::numeric_limits<double>::max(),
    -std::numeric_limits<double>::max(),
    std::numeric_limits<double>::min(),
    std::numeric_limits<double>::denorm_min(),
    1e300,
    -1e300,
    1e-300,
    10.0,
    110.0,
    std::nextafter(10.0, 0.0),
    std::nextafter(110.0, inf),
    9.9,
    110.5,
    360.0,
    -360.0,
    100.001,
    -100.0,
    -101.0,
    1500.0,
    0.001,
    0.0011,
    1.0,
    -1.0,
    190.0,
    2147483648.0,
    -2147483649.0,
};

// Strokes: the accepted range [10, 110] and values just outside it, the
// model's limit (a crank radius above the rod length 190), and non-numbers.
const std::array<double, 16> stroke_values = {
    100.0, 50.0, 10.0, 110.0, std::nextafter(10.0, 0.0), std::nextafter(110.0, inf), 9.9, 110.5,
    1.0,   380.0, 0.0, -100.0, qnan, inf, 20.0, 75.0};

// Angle jumps: around the -100 degree thresholds, whole turns, huge, non-numbers.
const std::array<double, 16> angle_jumps = {-101.0, -100.0, -100.0001, -360.0, -720.0, 101.0, 360.0, -1e6,
                                            1e6,    qnan,   inf,       -inf,   0.5,    -0.5,  90.0,  -90.0};

// Besides plain factors, these flatten a column to zero, flip its sign, push it into overflow or
// underflow, or turn it into NaN.
const std::array<double, 12> scale_factors = {0.0, -1.0, 2.0, 0.5, 1e300, 1e-300, qnan, inf, -0.0, 1e6, 1e-6, 3.0};

// Hands out the input piece by piece. The position only moves forward and stops at the end, which
// is what lets loops on empty() finish.
class ByteReader {
 public:
  explicit ByteReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  bool empty() const { return pos_ >= bytes_.size(); }
  // Zero stands in for missing bytes, so callers need no length checks of their own.
  std::uint8_t u8() { return empty() ? 0 : bytes_[pos_++]; }
  std::uint16_t u16() {
    // The low byte is fetched in a statement of its own to fix the order of the two reads: bytes
    // 0x34, 0x12 give 0x1234.
    const std::uint16_t lo = u8();
    return static_cast<std::uint16_t>(lo | (static_cast<std::uint16_t>(u8()) << 8));
  }
  double raw_double() {
    std::uint64_t bits = 0;
    // Little-endian whatever the machine. Every bit pattern is possible, including NaN payloads
    // and denormals; a short input leaves the high bytes zero.
    for (int k = 0; k < 8; ++k) bits |= static_cast<std::uint64_t>(u8()) << (8 * k);
    return std::bit_cast<double>(bits);
  }
  // 256 is a multiple of the 32 entries, so each is equally likely; byte 33 picks entry 1.
  double special() { return special_values[u8() % special_values.size()]; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

// A row-major working matrix of 8 columns, converted to the column-major
// input layout at the end.
using Rows = std::vector<std::array<double, recording_columns>>;

// Small deterministic generator for noise.
class Lcg {
 public:
  // The seed is scrambled once so that zero works as well as any other; the unsigned arithmetic
  // wraps modulo 2^64 by design.
  explicit Lcg(std::uint64_t seed) : state_(seed * 6364136223846793005ULL + 1442695040888963407ULL) {}
  // Uniform in [-1, 1).
  double next() {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    // The top 53 bits fit a double exactly, and 9007199254740992 is 2^53. A state of 0 gives -1,
    // and the largest gives just under 1.
    return static_cast<double>(state_ >> 11) * (2.0 / 9007199254740992.0) - 1.0;
  }

 private:
  std::uint64_t state_;
};

// --- the simulated recordings ----------------------------------------------

std::vector<sim::SimConfig> simulator_configs() {
  std::vector<sim::SimConfig> configs;
  sim::SimConfig c;
  c.settings = {750.0, 1500.0};
  c.revolutions_per_speed = 3.0;
  c.idle_seconds = 0.5;
  c.sample_rate = 100.0;
  configs.push_back(c);  // the usual shape

  // Starting from a fresh configuration keeps earlier choices out of later ones; otherwise the
  // dropouts of the third would also reach the fourth.
  c = sim::SimConfig{};
  c.seed = 2;
  c.stroke = 10.0;
  c.settings = {1500.0};
  c.revolutions_per_speed = 4.0;
  c.idle_seconds = 0.3;
  c.sample_rate = 120.0;
  configs.push_back(c);  // the smallest accepted stroke

  c = sim::SimConfig{};
  c.seed = 3;
  c.stroke = 110.0;
  c.settings = {375.0, 2250.0};
  c.revolutions_per_speed = 3.0;
  c.idle_seconds = 0.5;
  c.sample_rate = 150.0;
  c.dropout_probability = 0.05;
  c.law.kind = sim::LawKind::digressive;
  configs.push_back(c);  // the largest accepted stroke, force dropouts

  c = sim::SimConfig{};
  c.seed = 4;
  c.stroke = 50.0;
  c.settings = {375.0, 750.0, 1500.0, 2250.0};
  c.revolutions_per_speed = 2.0;
  c.idle_seconds = 0.0;
  c.sample_rate = 60.0;
  c.displacement_gain = 2.0;
  c.displacement_offset = 5.0;
  c.displacement_noise = 0.5;
  c.law.kind = sim::LawKind::asymmetric;
  c.gas_force = 150.0;
  c.stiffness = 0.2;
  configs.push_back(c);  // no idle segments, sensor gain and offset

  c = sim::SimConfig{};
  c.seed = 5;
  c.settings = {2250.0, 375.0};
  c.revolutions_per_speed = 5.0;
  c.idle_seconds = 0.2;
  c.sample_rate = 25.0;
  c.law.kind = sim::LawKind::power;
  c.law.n = 0.5;
  configs.push_back(c);  // few samples per revolution
  return configs;
}

Rows to_rows(const sim::Recording& rec) {
  Rows rows(rec.rows());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    for (std::size_t c = 0; c < recording_columns; ++c) rows[i][c] = rec.at(i, c);
  }
  return rows;
}

// Has to equal the number of configurations pushed above: a larger value would index past that
// vector, a smaller one would leave the last configurations unused.
constexpr std::size_t simulated_count = 5;

// Recording k, simulated on first use and only read afterwards.
const Rows& simulated_recording(std::size_t k) {
  // One flag per recording, so an input pays only for the simulation it picks, and concurrent
  // callers wait for it instead of running it twice.
  static std::array<std::once_flag, simulated_count> once;
  static std::array<Rows, simulated_count> recordings;
  std::call_once(once[k], [k] { recordings[k] = to_rows(sim::simulate(simulator_configs()[k])); });
  return recordings[k];
}

// --- the synthetic crank ------------------------------------------------------

// Slider position for crank angle phi (degrees), phase 0 at the innermost
// position, rod 190.
double slider_position(double r, double phi_deg) {
  // The added half turn puts phase 0 at the inner end. With r = 50, phi = 0 gives -50 + 190 = 140
  // and phi = 180 gives 50 + 190 = 240, a travel of 100. 36100 is 190 squared; once r exceeds 190
  // the root can become NaN, which then flows into the displacement.
  const double theta = phi_deg * (3.141592653589793 / 180.0) + 3.141592653589793;
  const double s = r * std::sin(theta);
  return r * std::cos(theta) + std::sqrt(36100.0 - s * s);
}

// Appends up to six segments one after another. Time runs on through all of them, and so does the
// angle unless a segment's flags restart it, so segment borders look like those of one continuous
// recording.
Rows synthetic_recording(ByteReader& in) {
  const double stroke = stroke_values[in.u8() % stroke_values.size()];
  const double r = stroke * 0.5;
  const int segments = 1 + in.u8() % 6;
  Lcg noise(in.u16());
  Rows rows;
  double time = 0.0;
  double angle = 0.0;
  for (int seg = 0; seg < segments && rows.size() < static_cast<std::size_t>(max_rows); ++seg) {
    const std::uint8_t setting_sel = in.u8();
    // Selectors below 200 give multiples of 15, so 100 means 1500; the rest pick a special value,
    // 200 giving entry 8.
    const double setting = setting_sel < 200 ? setting_sel * 15.0 : special_values[setting_sel % 32];
    // From 2 to 96 samples per revolution, chosen independently of the setting, so the rate column
    // and the angle's advance per row need not agree.
    const int per_rev = 2 + in.u8() % 95;
    const double revs = (in.u8() % 13) + (in.u8() % 4) * 0.25;
    const int ramp = in.u8() % 32;
    const std::uint8_t flags = in.u8();
    const double phase0 = in.u8() * (360.0 / 256.0);
    const double noise_amp = in.u8() / 64.0;
    // The gain byte is read only when its flag is set, so flipping that flag shifts the meaning of
    // all bytes after it.
    const double gain = (flags & 0x20) != 0 ? 0.5 + (in.u8() % 8) * 0.5 : 1.0;
    const double direction = (flags & 0x01) != 0 ? -1.0 : 1.0;
    const bool sawtooth = (flags & 0x02) != 0;
    if ((flags & 0x04) != 0) angle = 0.0;
    const bool noisy = (flags & 0x08) != 0;
    const double invert = (flags & 0x10) != 0 ? -1.0 : 1.0;
    const bool dropouts = (flags & 0x40) != 0;
    const bool stalled = (flags & 0x80) != 0;

    // 2.25 revolutions at 10 samples each with a ramp of 4 give 23 + 4 + 1 = 28 rows. The extra
    // one means that a segment of no revolutions still has a row.
    const auto count = static_cast<std::size_t>(std::ceil(revs * per_rev)) + static_cast<std::size_t>(ramp) + 1;
    const double full_rate = setting / 1500.0;
    for (std::size_t i = 0; i < count && rows.size() < static_cast<std::size_t>(max_rows); ++i) {
      // A ramp of 4 gives the factors 0, 0.25, 0.5 and 0.75, then 1. Rate and angle step are both
      // scaled by it.
      const double factor = (ramp > 0 && i < static_cast<std::size_t>(ramp)) ? static_cast<double>(i) / ramp : 1.0;
      // A stalled segment gets a literal zero, since multiplying by zero would turn an infinite
      // setting into NaN.
      const double rate = stalled ? 0.0 : direction * full_rate * factor;
      const double step = stalled ? 0.0 : direction * (360.0 / per_rev) * factor;
      angle += step;
      // fmod keeps the sign, so a wrapped angle falls from near 360 to near 0 going forwards and
      // stays within (-360, 0] going backwards from zero.
      const double encoder = sawtooth ? std::fmod(angle, 360.0) : angle;
      const double phi = angle + phase0;
      // Subtracting the innermost position makes the displacement run from 0 to the stroke.
      const double x = slider_position(r, phi) - (190.0 - r);
      const double n = noisy ? noise.next() * noise_amp : 0.0;
      // The sinusoidal part of the slider speed, without the rod's contribution, with its sign
      // opposite to that of the growing displacement; 6.28... turns revolutions into radians.
      const double speed = -r * std::sin(phi * (3.141592653589793 / 180.0)) * 6.283185307179586 * rate;
      double force = 1.5 * speed + (noisy ? noise.next() * 2.0 : 0.0);
      // A draw from [-1, 1) exceeds 0.9 about one time in twenty.
      if (dropouts && noise.next() > 0.9) force = qnan;
      rows.push_back({time, setting, rate, encoder, invert * gain * x + n, force, 25.0 + time * 0.01, stroke});
      time += 0.01;
    }
  }
  return rows;
}

// --- raw cells -------------------------------------------------------------------

DecodedInput raw_matrix(ByteReader& in) {
  const std::int32_t C = 1 + in.u8() % recording_columns;
  // Raw cells continue their trends without further bytes, so a few bytes
  // can make thousands of one-row segments that are all kept (NaN angles do
  // not fail the revolution test), each a 200-row block; half the row limit
  // keeps such inputs fast enough to fuzz.
  const std::int32_t N = in.u16() % (max_rows / 2 + 1);
  DecodedInput out;
  out.matrix.assign({N, C}, 0.0);
  std::array<double, recording_columns> prev{};
  std::array<double, recording_columns> step{};
  for (std::int32_t i = 0; i < N; ++i) {
    for (std::int32_t c = 0; c < C; ++c) {
      const auto cu = static_cast<std::size_t>(c);
      double v;
      if (in.empty()) {
        // Last values of 5 and 7 continue as 9, 11 and so on. After an infinity the next row is
        // infinite again, then its step becomes NaN and the column stays NaN.
        v = prev[cu] + step[cu];  // every column continues its trend
      } else {
        // Of the 256 selectors, 32 are special values and 8 read a raw double; 40 to 127 give the
        // integers -40 to 47, and 128 to 255 a change of -64 to 63 from the row above.
        const std::uint8_t s = in.u8();
        if (s < 32) {
          v = special_values[s];
        } else if (s < 40) {
          v = in.raw_double();
        } else if (s < 128) {
          v = static_cast<double>(static_cast<int>(s) - 80);
        } else {
          v = prev[cu] + static_cast<double>(static_cast<int>(s) - 192);
        }
      }
      // The step has to be taken before prev is overwritten, or it would be zero.
      step[cu] = v - prev[cu];
      prev[cu] = v;
      out.matrix(i, c) = v;
    }
  }
  return out;
}

// --- edits ----------------------------------------------------------------------

void apply_edits(ByteReader& in, Rows& rows) {
  const auto N = static_cast<std::int32_t>(rows.size());
  // Without rows the remainders by N below would divide by zero.
  if (N == 0) return;
  const auto row_at = [&](std::int32_t i) -> std::array<double, recording_columns>& {
    return rows[static_cast<std::size_t>(i)];
  };
  // Each pass consumes at least one byte, so this ends. The last edit may run short and is
  // completed with zeros: a lone trailing byte 0 puts special value 0 into the first row's first
  // column.
  while (!in.empty()) {
    const std::uint8_t op = in.u8() % 10;
    const std::int32_t r0 = in.u16() % N;
    // Cut at the last row: with N = 100 and r0 = 90, a length of 25 becomes 10. Row, length and
    // column are read for every operation, even one that ignores them, which keeps the first six
    // bytes of each edit alike.
    const std::int32_t len = std::min<std::int32_t>(in.u16() % (N + 1), N - r0);
    const std::size_t col = in.u8() % recording_columns;
    switch (op) {
      case 0:  // one cell
        row_at(r0)[col] = in.special();
        break;
      case 1: {  // a range of one column
        const double v = in.special();
        for (std::int32_t i = r0; i < r0 + len; ++i) row_at(i)[col] = v;
        break;
      }
      case 2: {  // a setting that changes on every row
        const std::uint8_t variant = in.u8();
        // Read before the loop, because the loop overwrites row r0 itself.
        const double base = row_at(r0)[1];
        for (std::int32_t i = r0; i < r0 + len; ++i) {
          const double k = static_cast<double>(i - r0);
          switch (variant % 3) {
            // The variants alternate between base and base + 0.002, creep up by 0.0011 a row, or
            // switch between 0 and base.
            case 0: row_at(i)[1] = base + ((i - r0) % 2 == 0 ? 0.0 : 0.002); break;
            case 1: row_at(i)[1] = base + k * 0.0011; break;
            default: row_at(i)[1] = (i - r0) % 2 == 0 ? 0.0 : base; break;
          }
        }
        break;
      }
      case 3: {  // the angle jumps from r0 on
        const double j = angle_jumps[in.u8() % angle_jumps.size()];
        // Runs to the end and not just over `len` rows, so there is one jump and no return.
        for (std::int32_t i = r0; i < N; ++i) row_at(i)[3] += j;
        break;
      }
      case 4: {  // the angle jumps back and forth
        const double j = angle_jumps[in.u8() % angle_jumps.size()];
        for (std::int32_t i = r0; i < r0 + len; ++i) {
          // Only odd offsets move, so the angle leaves and returns on successive rows.
          if ((i - r0) % 2 == 1) row_at(i)[3] += j;
        }
        break;
      }
      case 5: {  // the stroke
        const double s = stroke_values[in.u8() % stroke_values.size()];
        for (auto& row : rows) row[7] = s;
        break;
      }
      case 6: {  // scale a range of one column
        const double f = scale_factors[in.u8() % scale_factors.size()];
        for (std::int32_t i = r0; i < r0 + len; ++i) row_at(i)[col] *= f;
        break;
      }
      case 7: {  // a constant column
        const double v = in.special();
        for (auto& row : rows) row[col] = v;
        break;
      }
      case 8: {  // a stalled recorder: rows repeat
        // The whole row is copied, time included, so the clock stands still as well.
        const auto copy = row_at(r0);
        for (std::int32_t i = r0; i < r0 + len; ++i) row_at(i) = copy;
        break;
      }
      default: {  // a noise burst
        Lcg noise(in.u8());
        // The amplitude is a power of two from 2^-20 to 2^43, from barely visible to swamping the
        // data.
        const double amp = std::ldexp(1.0, static_cast<int>(in.u8() % 64) - 20);
        for (std::int32_t i = r0; i < r0 + len; ++i) row_at(i)[col] += noise.next() * amp;
        break;
      }
    }
  }
}

// Columns from C on are dropped: C = 5 keeps time to displacement and loses force, temperature and
// stroke.
DecodedInput from_rows(const Rows& rows, std::int32_t C) {
  DecodedInput out;
  const auto N = static_cast<std::int32_t>(rows.size());
  out.matrix.assign({N, C}, 0.0);
  for (std::int32_t i = 0; i < N; ++i) {
    for (std::int32_t c = 0; c < C; ++c) out.matrix(i, c) = rows[static_cast<std::size_t>(i)][static_cast<std::size_t>(c)];
  }
  return out;
}

}  // namespace

DecodedInput decode_matrix(std::span<const std::uint8_t> bytes) {
  ByteReader in(bytes);
  const std::uint8_t head = in.u8();
  // The low six bits pick the construction and the top two are flags: 0x41 is mode 1 with the
  // thread comparison. Empty input reads as 0, mode 0 with no rows and one column.
  const int mode = (head & 0x3F) % 3;
  const bool compare_threads = (head & 0x40) != 0;
  const bool fewer_columns = (head & 0x80) != 0;

  DecodedInput out;
  if (mode == 0) {
    out = raw_matrix(in);
  } else {
    Rows rows;
    std::int32_t C = recording_columns;
    if (fewer_columns) C = 1 + in.u8() % recording_columns;
    if (mode == 1) {
      const Rows& rec = simulated_recording(in.u8() % simulated_count);
      const std::size_t start = in.u16() % rec.size();
      const std::size_t want = in.u16() % (max_rows + 1);
      // A want of 0 means the whole recording. From 300 rows, start 250 and want 100 leave 50.
      const std::size_t count =
          std::min({want == 0 ? rec.size() : want, rec.size() - start, static_cast<std::size_t>(max_rows)});
      rows.assign(rec.begin() + static_cast<std::ptrdiff_t>(start),
                  rec.begin() + static_cast<std::ptrdiff_t>(start + count));
    } else {
      rows = synthetic_recording(in);
    }
    // Has to be asked before apply_edits(), which consumes the remaining bytes.
    const bool edited = !in.empty();
    apply_edits(in, rows);
    out = from_rows(rows, C);
    out.sound_recording = !edited && C == recording_columns;
  }
  out.compare_thread_counts = compare_threads;
  return out;
}

}  // namespace rig::fuzz
