// rig-sim: writes a simulated rig recording (and optionally its truth table).
#include "tools/simulator.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

using rig::sim::FormatOptions;
using rig::sim::SimConfig;

// The option names, value forms and defaults below are plain text. A change to the two maps in
// parse or to a SimConfig default has to be repeated here by hand. main prints it to stdout for
// --help and to stderr after a usage error.
constexpr const char* usage_text = R"(Usage: rig-sim [options] recording.txt [truth.txt]

Writes a simulated recording of the crank-driven damper rig: eight
comma-separated columns per sample (time s, setting, rate rev/s, encoder angle
deg, displacement mm, force N, temperature, stroke mm). The schedule is an idle
segment (setting 0), then every test setting followed by an idle segment. The
rate is setting / 1500 rev/s and ramps linearly at every segment start. The
optional truth file holds one line per test setting: expected setting value,
peak velocities (mm/s), law forces at those peaks (N), energy dissipated per
half cycle (J), median steady temperature and the segment's rows (0-based).
The same options and seed always give the same bytes.

Schedule:
  --seed N              random seed (default 1)
  --sample-rate HZ      samples per second (default 200)
  --rows N              exact row count; sets the sample rate (default off)
  --stroke MM           stroke; crank radius is stroke / 2 (default 100)
  --rod L               connecting rod length (default 190, the length the
                        analysers assume; another one makes a rig of another
                        geometry)
  --settings A,B,...    test settings (default 375,750,1500,2250)
  --seconds S           seconds per test setting (default 10)
  --revs N              instead of --seconds: ramp plus N revolutions at the
                        full rate per test setting (default off)
  --idle S              seconds of every idle segment; 0 drops them (default 1)
  --ramp S              ramp time at every segment start (default 0.5)
Damper (force column = law(v) + gas + stiffness * lift + friction * sign(v)
+ noise):
  --law NAME            linear | power | digressive | asymmetric (default linear)
  --c X                 linear and power coefficient, N per mm/s (default 1)
  --n X                 power exponent (default 1)
  --c1 X, --c2 X        digressive slopes below and above the knee (2, 0.5)
  --knee V              digressive knee velocity, mm/s (default 150)
  --c-rebound X         asymmetric slope for v > 0 (default 1.5)
  --c-compression X     asymmetric slope for v < 0 (default 0.75)
  --gas F               constant gas force, N (default 0)
  --stiffness K         N per mm of lift above the bottom (default 0)
  --friction F          Coulomb friction, N, against the motion (default 0)
Sensors:
  --disp-gain G         displacement gain (default 1)
  --disp-offset D       displacement offset, mm (default 0)
  --disp-noise SD       displacement noise, mm (default 0.01)
  --force-noise SD      force noise, N (default 1)
  --temp-noise SD       temperature noise (default 0.02)
  --dropout P           probability of a NaN force sample (default 0)
  --temp-start T        temperature at time 0 (default 25)
  --temp-slope T        temperature rise per second (default 0.01)
Defects (repeatable; applied after the physics, so the truth file and the
clean channels stay as without them; the missing samples are written as nan):
  --missing CHANNEL:WHERE[:SPEED]
                        blank CHANNEL at WHERE in test speed SPEED (1-based
                        among --settings; left out: in every test speed).
                        WHERE is a place (below), 'throughout' (every row of
                        the speed) or line=N (data row N of the file, from 1,
                        no SPEED: line=2 is the first row the analysers read)
  --missing-rate CHANNEL:P[:BURST]
                        blank CHANNEL at random over the whole file, a share P
                        of its samples on average. Without BURST each sample
                        goes on its own; BURST = L or L1-L2 blanks runs of L
                        rows (a length drawn from L1..L2), each followed by a
                        known row, so P can reach at most L / (L + 1) for the
                        mean length L. A separate random stream per option,
                        from --seed
  --glitch WHERE[:ROWS[:VALUE[:SPEED]]]
                        the setting reads VALUE (default 0) on ROWS rows
                        (default 1) from WHERE on, within the speed
  --rehome WHERE[:JUMP[:SPEED]]
                        the encoder angle jumps back at WHERE and counts on
                        from there to the end of the speed. JUMP is =A (the
                        angle becomes A degrees there, default =0) or -D (D
                        degrees, e.g. 720, are taken off)
  CHANNEL: setting, rate, angle, displacement, force, temperature, stroke, or
  all (the whole row, time included).
  Places in a test speed's segment (found on the clean recording):
    first, last         its first and last row
    settle              the first row at the full rate
    mid                 first row + row count / 2
    ramp                the middle of the ramp, between first and settle
    +N                  N rows after the first row (+0 is first)
    F                   a fraction of its rows in [0, 1): first + floor(F n)
    Nrev                the first row at least N revolutions (e.g. 1.5rev)
                        past the settle row
Sensor and logger faults (repeatable; CHANNEL is one channel, not all; a
SPEED left out means every row of the file):
  --stuck CHANNEL:WHERE[:ROWS[:SPEED]]
                        CHANNEL holds its value at WHERE for ROWS rows (left
                        out: to the end of the speed); WHERE 'throughout'
                        holds the value of the speed's first row all through
  --dead CHANNEL[:SPEED]
                        CHANNEL reads 0 (a dead sensor)
  --spike CHANNEL:WHERE:=V|xF[:SPEED]
                        one sample at WHERE set to V, or multiplied by F
  --spike-rate CHANNEL:P:=V|xF
                        every row spiked with probability P (own random stream)
  --drift CHANNEL:TOTAL
                        an offset growing linearly from 0 on the first row to
                        TOTAL on the last (a drifting zero)
  --noise CHANNEL:SD|P%
                        normal noise of standard deviation SD added to every
                        row, or with P%: value * (1 + P/100 z) (own random
                        stream)
  --scale CHANNEL:GAIN[:OFFSET[:SPEED]]
                        value * GAIN + OFFSET: other units (rate in rpm:
                        rate:60; setting in rev/s: setting:1/1500; angle in
                        encoder counts: angle:4096/360). GAIN may be A/B
  --offset CHANNEL:OFFSET[:SPEED]
                        value + OFFSET (displacement:-1.2)
  --invert CHANNEL[:SPEED]
                        -value (an angle counting down, a reversed force sign;
                        a sensor wired the other way: --scale displacement:-1:1.2)
  --wrap M[:SPEED]      the angle modulo M (empty: 360), in the written units,
                        as an absolute encoder gives it
  --clip CHANNEL:LOW:HIGH
                        CHANNEL saturates at LOW and HIGH (either may be empty:
                        --clip force::800)
  --swap CHANNEL:CHANNEL
                        two columns exchanged (time may be named)
  --drop CHANNEL        the column left out of the file (time may be named):
                        the later columns move left
  --text CHANNEL:WHERE[:SPEED[:TEXT]]
                        the field holds TEXT (default n/a) instead of a
                        number; WHERE as for --missing
  An empty field takes its default (--glitch mid:2::3). Order: re-homes,
  glitches, stuck, spikes, drifts, noise, scale/offset/invert, wraps, clips,
  swaps, missing samples, text fields. A place that a speed lacks is an
  error.
  Example: --missing force:mid:2 --missing stroke:line=2
           --missing-rate all:0.001:3-8 --glitch 0.25:2:750
           --rehome 1.5rev:-720:1 --scale rate:60 --clip force::800
           --spike rate:last:x3:2 --stuck displacement:throughout::3
Format:
  --decimals N          decimals of every value (default 6)
  --crlf                CR LF line ends
  --delimiter D         comma (default), tab or semicolon between fields
  --spaces              a space after every delimiter
  --quoted              every field in double quotes
  --header              a header text line first
  --help                this text
  --version             the version
)";

// Thrown for mistakes in the command line itself. It does not derive from std::exception, so the
// general handler in main cannot catch it, and the handler for this type adds the usage text and
// returns 2 instead of 1.
struct UsageError {
  std::string message;
};

// Accepts the text only if from_chars consumes it to its last character, so an empty string, a
// leading space, a leading plus or a unit as in "10mm" is an error. The words inf and nan do parse
// as doubles; simulate refuses them later for the fields that must be finite.
double to_double(std::string_view name, const std::string& text) {
  double value = 0.0;
  const auto res = std::from_chars(text.data(), text.data() + text.size(), value);
  if (res.ec != std::errc() || res.ptr != text.data() + text.size()) {
    throw UsageError{"invalid number for " + std::string(name) + ": '" + text + "'"};
  }
  return value;
}

// Works like to_double, for whole numbers. With an unsigned Int a minus sign is not accepted, and
// a value outside the range of Int sets res.ec, so "-1" for --seed ends in an error instead of
// wrapping round to a huge number.
template <class Int>
Int to_integer(std::string_view name, const std::string& text) {
  Int value = 0;
  const auto res = std::from_chars(text.data(), text.data() + text.size(), value);
  if (res.ec != std::errc() || res.ptr != text.data() + text.size()) {
    throw UsageError{"invalid whole number for " + std::string(name) + ": '" + text + "'"};
  }
  return value;
}

// Cuts at each comma and converts every piece, so an empty piece is an error: "375,750" finds the
// comma at 3, stores 375, restarts at 4 and stores 750, while "375," fails on the empty text after
// its comma.
std::vector<double> to_list(std::string_view name, const std::string& text) {
  std::vector<double> out;
  std::size_t start = 0;
  // Uses <= so that the empty piece after a trailing comma, where start equals the size, is still
  // visited and rejected by to_double.
  while (start <= text.size()) {
    const std::size_t comma = text.find(',', start);
    const std::size_t end = comma == std::string::npos ? text.size() : comma;
    out.push_back(to_double(name, text.substr(start, end - start)));
    if (comma == std::string::npos) {
      break;
    }
    start = comma + 1;
  }
  return out;
}

// The result of parse. The paths keep their order on the command line: main takes the first as the
// recording and the second as the truth file.
struct Options {
  SimConfig config;
  FormatOptions format;
  std::vector<std::string> paths;
  bool help = false;
  bool version = false;
};

// Maps every option name to a setter that writes straight into the result, then walks the
// arguments once. Repeating a plain option overwrites its earlier value, while repeating a defect
// option appends another entry to its list.
Options parse(int argc, char** argv) {
  Options o;
  SimConfig& c = o.config;
  auto& law = c.law;
  using Setter = std::function<void(std::string_view, const std::string&)>;
  // The returned setter keeps a reference to the field, not a copy, so it may be called only while
  // the Options object in parse is alive.
  auto real = [](double& field) -> Setter {
    return [&field](std::string_view n, const std::string& v) { field = to_double(n, v); };
  };
  // Appends one parsed defect; a malformed one is a usage error.
  // Runs the parser of an option text; a malformed one is a usage error.
  const auto checked = [](std::string_view n, const auto& parse_now) {
    // The option parsers of the simulator report bad text as std::invalid_argument. Translating it
    // here puts the option name in front of the message and makes it a usage error with status 2;
    // otherwise it would reach the general handler in main and return 1.
    try {
      parse_now();
    } catch (const std::invalid_argument& e) {
      throw UsageError{std::string(n) + " " + e.what()};
    }
  };
  // Appends one parsed defect.
  auto defect = [&checked]<class Defect>(std::vector<Defect>& list, Defect (*parse_option)(std::string_view)) -> Setter {
    // The setter outlives this call, so it holds a reference to the list inside the configuration
    // and to checked, both of which live until parse returns. The parser pointer is copied because
    // it is a parameter of the finished call.
    return [&list, parse_option, &checked](std::string_view n, const std::string& v) {
      checked(n, [&] { list.push_back(parse_option(v)); });
    };
  };
  // Some options share one list: stuck with dead, spike with spike-rate, and scale with offset and
  // invert. Entries there keep the command-line order, which matters: scaling 10 by 2 and then
  // adding 1 gives 21, the other order gives 22. The std::less<> comparator allows lookups by
  // other string types.
  const std::map<std::string, Setter, std::less<>> valued{
      {"--seed", [&](std::string_view n, const std::string& v) { c.seed = to_integer<std::uint64_t>(n, v); }},
      {"--sample-rate", real(c.sample_rate)},
      {"--rows", [&](std::string_view n, const std::string& v) { c.target_rows = to_integer<std::size_t>(n, v); }},
      {"--stroke", real(c.stroke)},
      {"--rod", real(c.rod_length)},
      {"--settings", [&](std::string_view n, const std::string& v) { c.settings = to_list(n, v); }},
      {"--seconds", real(c.seconds_per_speed)},
      {"--revs", real(c.revolutions_per_speed)},
      {"--idle", real(c.idle_seconds)},
      {"--ramp", real(c.ramp_seconds)},
      {"--law",
       [&](std::string_view, const std::string& v) {
         // parse_law writes law.kind only when it knows the name, so a failed lookup leaves the
         // previous law in place before the error is thrown.
         if (!rig::sim::parse_law(v, law.kind)) {
           throw UsageError{"unknown damper law '" + v + "'"};
         }
       }},
      {"--c", real(law.c)},
      {"--n", real(law.n)},
      {"--c1", real(law.c1)},
      {"--c2", real(law.c2)},
      {"--knee", real(law.knee)},
      {"--c-rebound", real(law.c_rebound)},
      {"--c-compression", real(law.c_compression)},
      {"--gas", real(c.gas_force)},
      {"--stiffness", real(c.stiffness)},
      {"--friction", real(c.friction)},
      {"--disp-gain", real(c.displacement_gain)},
      {"--disp-offset", real(c.displacement_offset)},
      {"--disp-noise", real(c.displacement_noise)},
      {"--force-noise", real(c.force_noise)},
      {"--temp-noise", real(c.temperature_noise)},
      {"--dropout", real(c.dropout_probability)},
      {"--missing", defect(c.missing, rig::sim::parse_missing)},
      {"--missing-rate", defect(c.missing_rates, rig::sim::parse_missing_rate)},
      {"--glitch", defect(c.glitches, rig::sim::parse_glitch)},
      {"--rehome", defect(c.rehomes, rig::sim::parse_rehome)},
      {"--stuck", defect(c.stuck, rig::sim::parse_stuck)},
      {"--dead", defect(c.stuck, rig::sim::parse_dead)},
      {"--spike", defect(c.spikes, rig::sim::parse_spike)},
      {"--spike-rate", defect(c.spikes, rig::sim::parse_spike_rate)},
      {"--drift", defect(c.drifts, rig::sim::parse_drift)},
      {"--noise", defect(c.noises, rig::sim::parse_noise)},
      {"--scale", defect(c.transforms, rig::sim::parse_scale)},
      {"--offset", defect(c.transforms, rig::sim::parse_offset)},
      {"--invert", defect(c.transforms, rig::sim::parse_invert)},
      {"--wrap", defect(c.wraps, rig::sim::parse_wrap)},
      {"--clip", defect(c.clips, rig::sim::parse_clip)},
      {"--swap", defect(c.swaps, rig::sim::parse_swap)},
      {"--drop", defect(c.dropped, rig::sim::parse_drop)},
      {"--text", defect(c.texts, rig::sim::parse_text)},
      {"--delimiter",
       [&](std::string_view n, const std::string& v) {
         checked(n, [&] { o.format.delimiter = rig::sim::parse_delimiter(v); });
       }},
      {"--temp-start", real(c.temperature_start)},
      {"--temp-slope", real(c.temperature_slope)},
      {"--decimals",
       [&](std::string_view n, const std::string& v) {
         o.format.decimals = to_integer<int>(n, v);
         // The upper bound keeps append_fixed within its 400-character buffer: the largest double
         // has 309 digits before the point, and sign, point and 17 decimals bring that to 328.
         if (o.format.decimals < 0 || o.format.decimals > 17) {
           throw UsageError{"--decimals must lie in 0 .. 17"};
         }
       }},
  };
  // Options without a value. Each entry points at a bool inside the result, so a flag can be
  // switched on but not off again.
  const std::map<std::string, bool*, std::less<>> flags{
      {"--crlf", &o.format.crlf}, {"--spaces", &o.format.spaces}, {"--header", &o.format.header},
      {"--quoted", &o.format.quoted}, {"--help", &o.help}, {"-h", &o.help}, {"--version", &o.version}};

  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // A lone "-" and anything with a digit right after the dash count as paths, so "-5" standing
    // by itself is not looked up as an option.
    if (arg.size() < 2 || arg[0] != '-' || (arg[1] >= '0' && arg[1] <= '9')) {
      o.paths.push_back(arg);
      continue;
    }
    std::string value;
    bool inline_value = false;
    // Only the first equals sign splits. "--missing=stroke:line=2" gives the name --missing and
    // the value "stroke:line=2", so values may contain further equals signs.
    if (const auto eq = arg.find('='); eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg.resize(eq);
      inline_value = true;
    }
    // A flag written with an inline value, such as "--crlf=1", skips this branch. It is not in the
    // map of valued options either, and so ends as an unknown option.
    if (const auto f = flags.find(arg); f != flags.end() && !inline_value) {
      *f->second = true;
      continue;
    }
    const auto s = valued.find(arg);
    if (s == valued.end()) {
      // Quotes argv[i] and not arg, because arg has already lost an inline value at this point.
      throw UsageError{"unknown option '" + std::string(argv[i]) + "'"};
    }
    if (!inline_value) {
      if (i + 1 >= argc) {
        throw UsageError{"option " + arg + " needs a value"};
      }
      // The next argument is taken whatever it looks like, so "--gas -50" works even though "-50"
      // alone would be a path. Advancing i here keeps the loop from reading the value a second
      // time.
      value = argv[++i];
    }
    s->second(arg, value);
  }
  // The setters and flag pointers refer to the local object and are destroyed with the maps as
  // parse returns, so none of them is left pointing into what the caller receives.
  return o;
}

} // namespace

// Returns 0 on success, 1 when the simulation or a file fails and 2 for a wrong command line.
// Messages go to stderr, so stdout carries nothing but the help and version texts.
int main(int argc, char** argv) {
  try {
    const Options o = parse(argc, argv);
    // Tested before the number of paths, so help and version work without a file name. The whole
    // command line has been parsed by then, so an unknown option next to --help is still an error.
    if (o.help) {
      std::fputs(usage_text, stdout);
      return 0;
    }
    if (o.version) {
      // The macro must expand to a string literal, because it is joined to its neighbours at
      // compile time.
      std::fputs("rig-sim " RIG_VERSION "\n", stdout);
      return 0;
    }
    if (o.paths.empty() || o.paths.size() > 2) {
      throw UsageError{"expected recording.txt and an optional truth.txt"};
    }
    // Runs before the output is opened. Opening truncates the file, so a configuration that
    // simulate rejects leaves an existing recording as it was.
    const rig::sim::Recording rec = rig::sim::simulate(o.config);
    // Binary mode stops the platform from translating line ends; the writer chooses LF or CR LF
    // itself, and the same options should give the same bytes everywhere.
    std::ofstream out(o.paths[0], std::ios::binary);
    if (!out) {
      std::cerr << "rig-sim: cannot open " << o.paths[0] << " for writing\n";
      return 1;
    }
    rig::sim::write_recording(out, rec, o.format);
    // Closing flushes what the stream still buffers, so the test after it also sees errors that
    // appear only then, such as a full disk.
    out.close();
    if (!out) {
      std::cerr << "rig-sim: error writing " << o.paths[0] << "\n";
      return 1;
    }
    // The truth file comes second, so if it cannot be opened or written the finished recording
    // stays on disk although the status is 1.
    if (o.paths.size() == 2) {
      std::ofstream truth(o.paths[1], std::ios::binary);
      if (!truth) {
        std::cerr << "rig-sim: cannot open " << o.paths[1] << " for writing\n";
        return 1;
      }
      rig::sim::write_truth(truth, rec);
      truth.close();
      if (!truth) {
        std::cerr << "rig-sim: error writing " << o.paths[1] << "\n";
        return 1;
      }
    }
    return 0;
  } catch (const UsageError& e) {
    // Prints the specific message first and the whole usage text after a blank line.
    std::cerr << "rig-sim: " << e.message << "\n\n" << usage_text;
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "rig-sim: " << e.what() << "\n";
    return 1;
  }
}
