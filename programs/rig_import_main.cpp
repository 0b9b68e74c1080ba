// rig-import [options] -o OUT.txt LOG...
//
// Turns the files of a data logger into a recording the analysers read: the
// logs are read and joined in the given order, their columns mapped and
// converted, the channels they lack derived, and the eight-column recording
// written with its provenance table beside it, both whole or not at all.
// The help text below is also the source of the manual page.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "driver/wait_policy.h"
#include "import/column_map.h"
#include "import/imported_log.h"
#include "import/log_bytes.h"
#include "import/read_logs.h"
#include "import/recording_writer.h"
#include "import/units.h"
#include "report/files.h"

#ifndef RIG_VERSION
// Must expand to a string literal, because --version joins it to "rig-import " by placing the two
// side by side.
#define RIG_VERSION "unknown"
#endif

namespace {

namespace imp = rig::import;

// The channel names here are repeated in the message of role_option, and the exit statuses are
// those returned by run and main, so a change to one needs the other.
constexpr std::string_view help_text =
    "Usage: rig-import [options] -o OUT.txt LOG...\n"
    "\n"
    "Turns the files of a data logger into a recording that profile-analyser,\n"
    "block-analyser and rig-report read: eight comma-separated columns (time,\n"
    "setting, rate, angle, displacement, force, temperature, stroke) in their\n"
    "units (s, 1500 x rev/s, rev/s, degrees, mm, N, C, mm). The logs are joined\n"
    "in the order given: delimited text (comma, semicolon, tab or blanks; a\n"
    "decimal point or comma; quoted fields; comment lines starting with #; a\n"
    "header of column names, units in brackets as in \"Force [N]\" or on a line\n"
    "of their own under it; lines of metadata before the table, skipped and\n"
    "said; the header written again among the data, a row of missing\n"
    "samples) or JSON (channels as named arrays of numbers or as a list of\n"
    "objects {\"name\": ..., \"unit\": ..., \"values\": [...]}, rows as arrays of\n"
    "numbers or as objects {\"time\": ..., \"force\": ...}, also one object per\n"
    "line as JSON Lines; a key a row lacks is a missing sample). NaN, nan,\n"
    "null and empty fields are missing samples. A line with more or fewer\n"
    "fields than the columns is kept with all its samples missing. The time\n"
    "column may hold ISO dates and times (2026-12-01 10:00:00.005, also with\n"
    "T, Z or +01:00) or times of day (10:00:00.005), of one kind (in JSON, as\n"
    "strings): they become seconds since the first file's first one, a time\n"
    "of day going on past midnight.\n"
    "\n"
    "Which column is which channel is printed on standard error, with the unit\n"
    "and where it came from: --channel, --map, or a guess from the column's\n"
    "name, made only when one column fits; when no log gives the force or the\n"
    "displacement, each log's own columns are listed. The channels a log lacks\n"
    "are derived and the clean-ups applied, each said on standard error.\n"
    "\n"
    "Columns:\n"
    "  --channel ROLE=COLUMN[:UNIT]\n"
    "                     take channel ROLE from COLUMN (a column name, a JSON\n"
    "                     key, or a column number from 1) in UNIT (default:\n"
    "                     the unit the log gives, else the analysers' own).\n"
    "                     ROLE: time, setting, rate, angle, displacement, force,\n"
    "                     temperature, stroke. Repeatable; a later one for the\n"
    "                     same ROLE wins\n"
    "  --map FILE         read ROLE=COLUMN[:UNIT] lines from FILE (# starts a\n"
    "                     comment); --channel options override them\n"
    "  --counts-per-turn N\n"
    "                     the angle is in encoder counts, N per turn\n"
    "  --rate-setpoint    the rate column holds a set point, not a measurement\n"
    "  --invert ROLE      flip the sign of a channel (after its unit); repeatable\n"
    "Derivations and clean-ups:\n"
    "  --stroke MM        the nominal stroke, in mm\n"
    "  --keep-resets      do not split the log where its clock jumps back\n"
    "  --keep-fragments   keep pieces too short for one revolution\n"
    "  --keep-spikes      keep single-sample spikes\n"
    "Output:\n"
    "  -o, --output FILE  the recording to write\n"
    "      --provenance FILE\n"
    "                     where each line of the recording came from (default:\n"
    "                     beside it, its name with .source.csv for the\n"
    "                     extension): a CSV table line,file,file_line\n"
    "  -h, --help         show this help and exit\n"
    "      --version      show the version and exit\n"
    "  --                 every later argument is a log, even if it starts with -\n"
    "\n"
    "Units, in UNIT and in the logs (case does not matter): time s, ms, us,\n"
    "min; displacement and stroke mm, cm, m, in; force N, kN, daN, lbf, kip;\n"
    "angle deg, rad, rev, counts (with --counts-per-turn); rate rev/s, rpm, Hz,\n"
    "rad/s, which the setting takes too, becoming 1500 x the rate in rev/s;\n"
    "temperature C, F, K. Any channel may be a voltage, V*GAIN+OFFSET (e.g.\n"
    "V*12.5+0.3): GAIN x volts + OFFSET in the analysers' unit.\n"
    "\n"
    "Both files are written only when every log has been read: a log that is\n"
    "refused (one line: the file, the line and the cause) leaves no file\n"
    "behind, and an existing one unchanged.\n"
    "\n"
    "Exit status: 0 after writing the files, 1 when a log is refused or a file\n"
    "cannot be read or written, 2 after a command-line error.\n";

// The text goes through %s and is never the format itself, so a percent sign in a file name prints
// as it stands.
void print_error(const std::string& text) { std::fprintf(stderr, "rig-import: %s\n", text.c_str()); }

// Not derived from std::exception, so main can tell a command-line error (status 2 and a hint)
// from a failure while working (status 1).
struct UsageError {
  std::string message;
};

// Filled by parse and then handed to run, which changes it: the channel choices of the map files
// are merged into read.channels there.
struct Options {
  imp::ReadOptions read;
  imp::DeriveOptions derive;
  std::vector<std::string> map_files;
  // Kept as typed until the whole command line has been read; parse then turns them into
  // read.channels.
  std::vector<std::string> command_channels;
  // Empty means not given yet, which is how parse notices a second -o.
  std::string output;
  std::string provenance;
  std::vector<std::string> logs;
  // Set once the help or the version has been printed; the checks for an output and for logs are
  // then skipped.
  bool exit_now = false;
};

// Reads the whole text as one number or throws. from_chars ignores the locale and takes neither
// leading blanks nor a plus sign, so "+5" is refused.
double positive_number(std::string_view option, std::string_view text) {
  double v = 0.0;
  const auto res = std::from_chars(text.data(), text.data() + text.size(), v);
  // Each test catches something else: "12mm" stops at the m, so res.ptr falls short of the end;
  // "1e999" sets res.ec; "inf" parses but is not finite; "0" and "-3" are not positive.
  if (text.empty() || res.ec != std::errc() || res.ptr != text.data() + text.size() || !std::isfinite(v) || v <= 0.0) {
    throw UsageError{std::string(option) + " takes a positive number, not '" + std::string(text) + "'"};
  }
  return v;
}

imp::Role role_option(std::string_view option, std::string_view text) {
  const std::optional<imp::Role> role = imp::role_from_name(text);
  if (!role) {
    throw UsageError{std::string(option) + ": unknown channel '" + std::string(text) +
                     "'; the channels: time, setting, rate, angle, displacement, force, temperature, stroke"};
  }
  return *role;
}

// Goes through the arguments once, left to right, and checks what depends on all of them
// afterwards, so options and logs may be mixed in any order. A wrong argument before --help is
// still an error, while one after it is never looked at.
Options parse(int argc, char** argv) {
  Options o;
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // The empty test must come before front(), which is undefined on an empty view. A lone "-" and
    // an empty argument both count as log names.
    if (options_done || arg.empty() || arg.front() != '-' || arg == "-") {
      o.logs.emplace_back(arg);
      continue;
    }
    // Moves i on to the value, so the loop does not see it again; call it once per option. The
    // value is taken even if it starts with a dash: "-o --help" names an output file "--help".
    // Since arg is compared whole, "--stroke=5" is an unknown option.
    const auto value = [&]() -> std::string_view {
      if (i + 1 >= argc) throw UsageError{"option " + std::string(arg) + " needs a value"};
      return argv[++i];
    };
    if (arg == "--") {
      options_done = true;
    } else if (arg == "-h" || arg == "--help") {
      std::fwrite(help_text.data(), 1, help_text.size(), stdout);
      o.exit_now = true;
      return o;
    } else if (arg == "--version") {
      std::puts("rig-import " RIG_VERSION);
      o.exit_now = true;
      return o;
    } else if (arg == "--channel") {
      o.command_channels.emplace_back(value());
    } else if (arg == "--map") {
      o.map_files.emplace_back(value());
    } else if (arg == "--counts-per-turn") {
      // arg was bound before value() moves i, so an error still names the option and not its
      // value.
      o.read.counts_per_turn = positive_number(arg, value());
    } else if (arg == "--rate-setpoint") {
      o.read.rate_is_setpoint = true;
    } else if (arg == "--invert") {
      o.read.invert.push_back(role_option(arg, value()));
    } else if (arg == "--stroke") {
      o.derive.stroke = positive_number(arg, value());
    } else if (arg == "--keep-resets") {
      o.derive.split_clock_resets = false;
    } else if (arg == "--keep-fragments") {
      o.derive.drop_fragments = false;
    } else if (arg == "--keep-spikes") {
      o.derive.remove_spikes = false;
    } else if (arg == "-o" || arg == "--output" || arg == "--provenance") {
      // -o and --output share one target, so giving both is refused as a repeat.
      std::string& target = arg == "--provenance" ? o.provenance : o.output;
      if (!target.empty()) throw UsageError{"option " + std::string(arg) + " is given more than once"};
      target = value();
      // Refusing an empty name also keeps the repeat test above sound, as that test takes an empty
      // target for one not given.
      if (target.empty()) throw UsageError{"option " + std::string(arg) + " needs a file name"};
    } else {
      throw UsageError{"unknown option '" + std::string(arg) + "'"};
    }
  }
  if (o.output.empty()) throw UsageError{"no output file: give -o OUT.txt"};
  if (o.logs.empty()) throw UsageError{"no log file to import"};
  // Command order is kept, so that of two choices for the same role the later one stays last in
  // the list.
  for (const std::string& text : o.command_channels) {
    imp::ChannelChoice choice;
    std::string error;
    if (!imp::parse_channel_choice(text, choice, error)) throw UsageError{"--channel " + error};
    // Set after the parse, so that nothing the parser leaves in the field replaces the option as
    // the user typed it.
    choice.origin = "--channel " + text;
    o.read.channels.push_back(std::move(choice));
  }
  // Only the last extension is replaced: "out/run.v2.txt" gives "out/run.v2.source.csv", and a
  // name without one, "run", gives "run.source.csv".
  if (o.provenance.empty()) {
    o.provenance = std::filesystem::path(o.output).replace_extension(".source.csv").string();
  }
  return o;
}

// Two leading spaces mark a line that continues the message before it; such a line is printed
// without the program name. Whoever produces messages has to keep to that indent.
void print_messages(const std::vector<std::string>& messages) {
  for (const std::string& m : messages) {
    if (m.starts_with("  ")) {
      std::fprintf(stderr, "%s\n", m.c_str());
    } else {
      print_error(m);
    }
  }
}

// Returns the exit status: 2 when the named files clash, 1 when reading, deriving or writing
// fails, 0 once both files are written. The clashes are checked before any input is read.
int run(Options& o) {
  // The outputs must not overwrite what they are made from.
  for (const auto* inputs : {&o.logs, &o.map_files}) {
    for (const std::string& input : *inputs) {
      for (const std::string* out : {&o.output, &o.provenance}) {
        if (rig::report::same_file(input, *out)) {
          // Comparing the address of the list tells which kind of input clashed.
          print_error("the output file " + *out + " is one of the " + (inputs == &o.logs ? "logs" : "map files"));
          return 2;
        }
      }
    }
  }
  // Both names may be given freely, and with one file for both the table and the recording would
  // compete for the same place.
  if (rig::report::same_file(o.output, o.provenance)) {
    print_error("the recording and its provenance table are the same file: " + o.output);
    return 2;
  }
  // The map files first, so that the command line overrides them.
  std::vector<imp::ChannelChoice> channels;
  for (const std::string& map : o.map_files) {
    imp::LogBytes text;
    std::string error;
    // The map is parsed only if it could be read, and whichever step fails leaves its cause in
    // error. One channels list goes through all the map files in the order given.
    if (!imp::LogBytes::read(map, text, error) || !imp::parse_map_file(map, text.view(), channels, error)) {
      print_error(error);
      return 1;
    }
  }
  // The later choice for a role wins, so the command line goes last: with force=3 in a map and
  // --channel force=5, the list holds 3 and then 5, and column 5 is used.
  channels.insert(channels.end(), o.read.channels.begin(), o.read.channels.end());
  o.read.channels = std::move(channels);

  imp::ImportedLog log;
  std::vector<std::string> messages;
  std::string error;
  // The result is kept rather than tested at once, so that what was noted while reading is printed
  // before the error, also when a log is refused.
  const bool read = imp::read_logs(o.logs, o.read, log, messages, error);
  print_messages(messages);
  if (!read) {
    print_error(error);
    return 1;
  }
  // Without this, the notes from reading would be printed a second time with those from deriving.
  messages.clear();
  const bool derived = imp::derive_channels(log, o.derive, messages, error);
  print_messages(messages);
  // The check runs only on a log whose channels were derived; either step puts its cause in the
  // same error.
  if (!derived || !imp::check_recording(log, error)) {
    print_error(error);
    return 1;
  }
  // Both written as they are made, the provenance table while the recording
  // is.
  std::vector<rig::report::OutputFile> files(2);
  files[0].path = o.output;
  // Nothing is made yet: the text is produced when write_outputs calls this. Both callbacks hold
  // log by reference, so it must stay alive and unchanged until that call returns.
  files[0].make_text = [&log](const rig::report::TextSink& sink) { imp::make_recording(log, sink); };
  files[1].path = o.provenance;
  files[1].make_text = [&log](const rig::report::TextSink& sink) { imp::make_provenance(log, sink); };
  std::string message;
  if (!rig::report::write_outputs(files, message)) {
    while (!message.empty() && message.back() == '\n') message.pop_back();
    // The trailing newlines were removed because print_error adds its own.
    print_error("cannot write " + o.output + " and " + o.provenance + ": " + message);
    return 1;
  }
  // Success is reported on standard error too, so an import itself prints nothing to standard
  // output.
  print_error("wrote " + o.output + " (" + std::to_string(log.rows()) + " rows) and " + o.provenance);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    Options o = parse(argc, argv);
    // Has to come before the possible restart below, which would go through parse again and print
    // the help or the version twice.
    if (o.exit_now) return 0;
    // Before any log is read: a restart then repeats nothing.
    rig::driver::wait_passively_when_busy(argv);
    return run(o);
  } catch (const UsageError& e) {
    print_error(e.message);
    std::fprintf(stderr, "Try 'rig-import --help' for more information.\n");
    return 2;
  } catch (const std::bad_alloc&) {
    // This handler must stand before the one for std::exception, the base class of bad_alloc,
    // which would otherwise take it.
    print_error("out of memory");
    return 1;
  } catch (const std::exception& e) {
    print_error(e.what());
    return 1;
  }
}
