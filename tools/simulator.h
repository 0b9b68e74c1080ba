// Deterministic simulator of the crank-driven damper rig.
//
// It produces eight-channel recordings in the text format the analysers read,
// together with the quantities a correct analysis should recover (the
// "truth"). The same configuration and seed give the same bytes on every
// conforming platform: the random numbers come from std::mt19937_64 (whose
// output sequence is fixed by the C++ standard) through our own uniform and
// normal transforms, and the text is produced with std::to_chars.
//
// Units: lengths in stroke units (mm), time in seconds, velocities in mm/s,
// forces in N, damping coefficients in N per (mm/s), energies in J.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace rig::sim {

// Length of the connecting rod of the rig the analysis assumes, in stroke
// units. SimConfig::rod_length can simulate a rig of another geometry.
inline constexpr double rod_length = 190.0;

// Column positions (0-based) in a recording row.
enum Column : std::size_t {
  col_time = 0,         // seconds since the first sample
  col_setting = 1,      // motor setting, piecewise constant
  col_rate = 2,         // crank rate, rev/s = setting / 1500 after the ramp
  col_angle = 3,        // encoder angle in degrees, zeroed at every segment start
  col_displacement = 4, // displacement sensor
  col_force = 5,        // damper force sensor
  col_temperature = 6,  // damper temperature
  col_stroke = 7,       // the stroke, on every row
};
inline constexpr std::size_t column_count = 8;

enum class LawKind { linear, power, digressive, asymmetric };

// Force of the damper as a function of the slider velocity v (mm/s).
struct DamperLaw {
  LawKind kind = LawKind::linear;
  double c = 1.0;              // linear: F = c v; power: F = c |v|^n sign(v)
  double n = 1.0;              // power: exponent
  double c1 = 2.0;             // digressive: slope for |v| <= knee
  double c2 = 0.5;             // digressive: slope for |v| > knee
  double knee = 150.0;         // digressive: knee velocity (mm/s)
  double c_rebound = 1.5;      // asymmetric: slope for v > 0
  double c_compression = 0.75; // asymmetric: slope for v < 0

  [[nodiscard]] double force(double v) const;
};

// Defects of real recordings. They are laid onto the finished recording, so
// the physics, the truth and the random numbers of the clean channels are the
// same with and without them. Order, as the signal travels: encoder
// re-homes, setting glitches, stuck channels, spikes, drifts, channel noise
// (the sensor), then transforms, angle wraps and clipping (the logger's units
// and range), then swapped columns, missing samples (missing whatever was
// there) and text fields; dropped columns and the text layout at writing.
// Every place is found on the clean recording, so one defect never moves
// another.
//
// A `speed` field selects the test speed: its 1-based index into
// SimConfig::settings, or 0 for every test speed.

// A Column, or this value for every column of the row at once (time included).
inline constexpr std::size_t whole_row = column_count;

// One row of a test speed's segment.
struct SpeedPlace {
  enum class Kind {
    first,       // the segment's first row
    last,        // its last row
    settle,      // the first row at the full rate (Segment::steady_first_row)
    mid,         // first row + row count / 2
    ramp,        // the middle of the ramp: first row + (settle row - first row) / 2
    offset,      // first row + rows
    fraction,    // first row + floor(fraction x row count), fraction in [0, 1)
    revolutions, // the first row, from the settle row on, whose encoder angle is
                 // at least 360 x revolutions past the settle row's
  };
  Kind kind = Kind::mid;
  std::size_t rows = 0;
  double fraction = 0.0;
  double revolutions = 0.0;
};

// NaN written into a column (or whole rows) at chosen places.
struct PlacedMissing {
  enum class Span {
    row,        // the row at `place` of the selected speeds
    throughout, // every row of the selected speeds' segments
    file_row,   // data row `line` of the file (1-based), whatever speed it is in
  };
  std::size_t column = col_force; // or whole_row
  Span span = Span::row;
  SpeedPlace place;
  std::size_t speed = 0;
  std::size_t line = 0;
};

// NaN written at random over the whole recording, from a random stream of its
// own (seeded from SimConfig::seed and the entry's position in the list).
struct RandomMissing {
  std::size_t column = col_force; // or whole_row
  double fraction = 0.0;          // expected share of the samples that go missing, [0, 1]
  // 0: every sample goes missing on its own with probability `fraction`.
  // Otherwise runs of burst_min .. burst_max rows (the length drawn uniformly),
  // each followed by at least one known row, so every run has exactly its
  // drawn length (a run that reaches the end of the file is cut there); the
  // start probability is chosen so that the expected share is `fraction`,
  // which therefore cannot exceed L / (L + 1) for the mean length L.
  std::size_t burst_min = 0;
  std::size_t burst_max = 0;
};

// `rows` rows from `place` on whose setting reads `value`.
struct SettingGlitch {
  SpeedPlace place;
  std::size_t rows = 1;
  double value = 0.0;
  std::size_t speed = 0;
};

// The encoder angle jumps back at `place` and counts on from there to the end
// of the segment.
struct EncoderRehome {
  enum class Mode {
    reset,    // the angle on the re-home row becomes `degrees` (below what it was)
    subtract, // `degrees` (> 0, e.g. a multiple of 360) is taken off
  };
  SpeedPlace place;
  Mode mode = Mode::reset;
  double degrees = 0.0;
  std::size_t speed = 0;
};

// Sensor and logger faults on one channel (a Column; time is never touched).
// Unless a `speed` is named they act on every row of the recording.

// value' = gain x value + offset: other units (rpm: gain 60), an offset, a
// sensor wired the other way (gain -1, offset 1.2), a reversed sign.
struct ChannelTransform {
  std::size_t column = col_force;
  double gain = 1.0;
  double offset = 0.0;
  std::size_t speed = 0; // rows of this test speed only (0: every row)
};

// The angle written modulo `modulus` (in the written units), as an absolute
// encoder gives it: the value minus modulus x floor(value / modulus).
struct AngleWrap {
  double modulus = 360.0;
  std::size_t speed = 0;
};

// A channel that saturates: values below `lower` read `lower`, above `upper`
// read `upper`. NaN leaves that side open.
struct ChannelClip {
  std::size_t column = col_force;
  double lower = std::numeric_limits<double>::quiet_NaN();
  double upper = std::numeric_limits<double>::quiet_NaN();
};

// Single-sample spikes: the value is set to `value` or multiplied by it, at
// `place` of the selected speeds, or (rate > 0) on every row with
// probability `rate` from a random stream of its own.
struct Spike {
  std::size_t column = col_force;
  bool multiply = false;
  double value = 0.0;
  SpeedPlace place;
  std::size_t speed = 0;
  double rate = 0.0;
};

// A channel holds its value: from `place` on for `rows` rows (0: to the end
// of the speed), or over the whole speed (throughout: the value of its first
// row). A dead sensor reads `value` (0) instead, over the selected speeds or,
// with speed 0, the whole recording.
struct StuckChannel {
  enum class Mode { from_place, throughout, dead };
  std::size_t column = col_displacement;
  Mode mode = Mode::from_place;
  SpeedPlace place;
  std::size_t rows = 0;
  std::size_t speed = 0;
  double value = 0.0; // dead only
};

// An offset that grows linearly from 0 on the first row to `total` on the
// last one (a drifting zero).
struct ChannelDrift {
  std::size_t column = col_force;
  double total = 0.0;
};

// Normal noise added to a channel on every row, from a random stream of its
// own: standard deviation `sd` in the channel's units, or, when `relative`,
// value x (1 + sd x z).
struct ChannelNoise {
  std::size_t column = col_rate;
  double sd = 0.0;
  bool relative = false;
};

// Two columns exchanged (wired or exported in the wrong order).
struct ColumnSwap {
  std::size_t first = col_temperature;
  std::size_t second = col_stroke;
};

// A field holding `text` instead of a number, at the rows a PlacedMissing
// selects (its column cannot be `whole_row`).
struct TextField {
  PlacedMissing where;
  std::string text = "n/a";
};

struct SimConfig {
  std::uint64_t seed = 1;
  double sample_rate = 200.0; // samples per second (overridden by target_rows)
  double stroke = 100.0;      // mm; the crank radius is stroke / 2
  std::vector<double> settings{375.0, 750.0, 1500.0, 2250.0};
  double seconds_per_speed = 10.0;
  // When > 0, each test segment lasts ramp_seconds plus the time of this many
  // revolutions at its full rate, instead of seconds_per_speed.
  double revolutions_per_speed = 0.0;
  double idle_seconds = 1.0; // 0 leaves the idle segments out
  double ramp_seconds = 0.5;
  DamperLaw law;
  double gas_force = 0.0;  // constant force F0 added to the law
  double stiffness = 0.0;  // N/mm, times the displacement from the bottom
  double friction = 0.0;   // Coulomb friction, N: friction x sign(v) is added
  double rod_length = sim::rod_length; // connecting rod; the analysis assumes 190
  double displacement_gain = 1.0;
  double displacement_offset = 0.0;
  double displacement_noise = 0.01; // standard deviation, mm
  double force_noise = 1.0;         // standard deviation, N
  double temperature_noise = 0.02;  // standard deviation, degrees
  double dropout_probability = 0.0; // chance of a NaN force sample
  double temperature_start = 25.0;
  double temperature_slope = 0.01; // degrees per second
  // When > 0, the sample rate is chosen so that the recording has exactly
  // this many rows; the schedule (durations) stays the same.
  std::size_t target_rows = 0;

  // Defects (see above); empty lists leave the recording clean.
  std::vector<PlacedMissing> missing;
  std::vector<RandomMissing> missing_rates;
  std::vector<SettingGlitch> glitches;
  std::vector<EncoderRehome> rehomes;
  std::vector<StuckChannel> stuck;
  std::vector<Spike> spikes;
  std::vector<ChannelDrift> drifts;
  std::vector<ChannelNoise> noises;
  std::vector<ChannelTransform> transforms;
  std::vector<AngleWrap> wraps;
  std::vector<ChannelClip> clips;
  std::vector<ColumnSwap> swaps;
  std::vector<TextField> texts;
  std::vector<std::size_t> dropped; // columns left out of the written file
};

// One run of constant setting. Rows are 0-based indices into the recording.
struct Segment {
  double setting = 0.0;
  bool idle = true;             // an idle (setting 0) segment of the schedule
  std::size_t first_row = 0;
  std::size_t row_count = 0;
  std::size_t steady_first_row = 0; // first row at the full rate (after the ramp)
};

// What a correct analysis should find for one test speed.
struct SpeedTruth {
  double setting = 0.0;
  double rate = 0.0;            // rev/s at the full rate
  double setting_value = 0.0;   // round(2 pi r rate), as the analysis reports it
  double peak_velocity_rebound = 0.0;     // largest slider velocity (> 0), mm/s
  double peak_velocity_compression = 0.0; // most negative slider velocity, mm/s
  double peak_force_rebound = 0.0;        // damper law at the rebound peak, N
  double peak_force_compression = 0.0;    // damper law at the compression peak, N
  // The force the rig measures (noise aside) at the two velocity peaks: law +
  // gas + stiffness x lift at that crank position + friction x sign(v). Not
  // written to the truth file, whose columns are fixed.
  double total_force_rebound = 0.0;
  double total_force_compression = 0.0;
  double energy_rebound = 0.0;     // J dissipated by the law over the v > 0 half
  double energy_compression = 0.0; // J dissipated by the law over the v < 0 half
  double temperature_median = 0.0; // median of the temperature column, steady rows
  std::size_t segment = 0;         // index into Recording::segments
  std::size_t first_row = 0;
  std::size_t row_count = 0;
  std::size_t steady_first_row = 0;
  double steady_revolutions = 0.0; // revolutions turned at the full rate
};

// A field written as text instead of its number (0-based row and column).
struct TextCell {
  std::size_t row = 0;
  std::size_t column = 0;
  std::string text;
};

struct Recording {
  SimConfig config;
  std::vector<TextCell> texts; // in row order, then column order
  double sample_rate = 0.0; // the rate actually used
  std::array<std::vector<double>, column_count> columns;
  std::vector<Segment> segments;
  std::vector<SpeedTruth> truth; // one per entry of config.settings, in order

  [[nodiscard]] std::size_t rows() const { return columns[0].size(); }
  [[nodiscard]] double at(std::size_t row, std::size_t column) const {
    return columns[column][row];
  }
};

struct FormatOptions {
  bool crlf = false;   // "\r\n" line ends instead of "\n"
  bool spaces = false; // a space after every delimiter
  bool header = false; // a header text line before the data
  int decimals = 6;    // fixed notation with this many decimals
  char delimiter = ','; // ',', '\t' or ';' between fields
  bool quoted = false;  // every field (header names too) in double quotes
};

// Slider position from the crank centre and its derivative with respect to
// the true crank angle phi (radians; phi = 0 is the bottom of the stroke),
// for a connecting rod of length `rod`.
struct SliderState {
  double x = 0.0;
  double dx_dphi = 0.0;
};
[[nodiscard]] SliderState slider_state(double radius, double phi, double rod = rod_length);

// Throws std::invalid_argument for a configuration that cannot be simulated.
[[nodiscard]] Recording simulate(const SimConfig& config);

void write_recording(std::ostream& out, const Recording& rec, const FormatOptions& fmt);
[[nodiscard]] std::string format_recording(const Recording& rec, const FormatOptions& fmt);
void write_truth(std::ostream& out, const Recording& rec);

// The text forms of the defect options (the rig-sim usage text describes
// them). Throw std::invalid_argument saying what is wrong.
[[nodiscard]] PlacedMissing parse_missing(std::string_view option);
[[nodiscard]] RandomMissing parse_missing_rate(std::string_view option);
[[nodiscard]] SettingGlitch parse_glitch(std::string_view option);
[[nodiscard]] EncoderRehome parse_rehome(std::string_view option);
[[nodiscard]] ChannelTransform parse_scale(std::string_view option);  // CHANNEL:GAIN[:OFFSET[:SPEED]]
[[nodiscard]] ChannelTransform parse_offset(std::string_view option); // CHANNEL:OFFSET[:SPEED]
[[nodiscard]] ChannelTransform parse_invert(std::string_view option); // CHANNEL[:SPEED]
[[nodiscard]] AngleWrap parse_wrap(std::string_view option);          // MODULUS[:SPEED]
[[nodiscard]] ChannelClip parse_clip(std::string_view option);        // CHANNEL:LOW:HIGH
[[nodiscard]] Spike parse_spike(std::string_view option);             // CHANNEL:WHERE:=V|xV[:SPEED]
[[nodiscard]] Spike parse_spike_rate(std::string_view option);        // CHANNEL:P:=V|xV
[[nodiscard]] StuckChannel parse_stuck(std::string_view option);      // CHANNEL:WHERE[:ROWS[:SPEED]]
[[nodiscard]] StuckChannel parse_dead(std::string_view option);       // CHANNEL[:SPEED]
[[nodiscard]] ChannelDrift parse_drift(std::string_view option);      // CHANNEL:TOTAL
[[nodiscard]] ChannelNoise parse_noise(std::string_view option);      // CHANNEL:SD or CHANNEL:P%
[[nodiscard]] ColumnSwap parse_swap(std::string_view option);         // CHANNEL:CHANNEL
[[nodiscard]] std::size_t parse_drop(std::string_view option);        // CHANNEL
[[nodiscard]] TextField parse_text(std::string_view option);          // CHANNEL:WHERE[:SPEED[:TEXT]]
[[nodiscard]] char parse_delimiter(std::string_view option);          // comma, tab or semicolon

[[nodiscard]] const char* law_name(LawKind kind);
// Returns false when the name is unknown.
bool parse_law(const std::string& name, LawKind& kind);

} // namespace rig::sim
