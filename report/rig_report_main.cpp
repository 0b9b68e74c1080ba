// rig-report [options] recording.txt|folder ...
//
// Reads every recording with the programs' own reader (same refusals, same
// messages), analyses it in process with their library code, and writes a
// self-contained HTML page, a summary table, or both. Several recordings are
// analysed at once, as many as the memory budget allows. The output files
// are written only after every input has been read and analysed, each whole
// or not at all, so a refused input leaves no file behind. With production
// limits (a limits table, or a reference recording and a tolerance) every
// speed and recording is judged, and the exit status says whether all pass.
//
// The help text below is also the source of the manual page (rendered at
// build time), so it is written once.
#include <malloc.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <omp.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "array/bulk_memory.h"
#include "driver/matrix_reader.h"
#include "driver/runtime.h"
#include "driver/wait_policy.h"
#include "report/batch.h"
#include "report/exit_status.h"
#include "report/files.h"
#include "report/limits.h"
#include "report/page.h"
#include "report/recording_analysis.h"
#include "report/summary_csv.h"
#include "report/units.h"
#include "report/verdicts.h"

#ifndef RIG_VERSION
#define RIG_VERSION "unknown"
#endif

namespace {

using rig::report::RecordingAnalysis;

constexpr std::string_view usage_text =
    "\nSyntax: rig-report [-o report.html] [--csv summary.csv] [--limits limits.csv | --reference golden.txt\n"
    "                   --tolerance P] [--units L,F,T[,C]] [-k] [-r] [--pattern GLOB]\n"
    "                   recording.txt|folder ...\n";

constexpr std::string_view help_text =
    "Usage: rig-report [options] recording.txt|folder ...\n"
    "\n"
    "Analyses recordings of the crank rig exactly as profile-analyser and\n"
    "block-analyser do, in one process through the same code, and writes a\n"
    "self-contained HTML report, a summary table, or both; every number reads\n"
    "as in the programs' output files. The report shows, per recording, the\n"
    "force-displacement and force-velocity loops of every kept speed, a table\n"
    "of the per-speed results (the force the unit made at its peak velocity\n"
    "and the peak velocity measured from the displacement among them), the\n"
    "fate of every segment, and one plot of the force at peak velocity against\n"
    "speed that overlays all recordings.\n"
    "\n"
    "A folder stands for the regular files in it whose names match --pattern\n"
    "(default: *.txt), sorted by name; names that start with a dot are left out,\n"
    "and a note on standard error counts and names the files that match no\n"
    "pattern. A file named on the command line is read whatever its name.\n"
    "Several recordings are analysed at once on the machine's cores\n"
    "(OMP_NUM_THREADS limits them), as many as fit in a memory budget of what\n"
    "the largest recording needs alone; the results do not depend on it.\n"
    "\n"
    "Options:\n"
    "  -o, --output FILE  write the HTML report to FILE (default: report.html,\n"
    "                     unless --csv is given)\n"
    "      --csv FILE     write the summary table to FILE: a header line, then\n"
    "                     one row per recording, segment and half (RFC 4180);\n"
    "                     a text field (a file name, a note) that starts with\n"
    "                     = + - @, a tab or a CR gets a leading ' so that a\n"
    "                     spreadsheet shows it as text; numbers stay numbers\n"
    "      --limits FILE  judge every speed against the production limits in\n"
    "                     FILE: a CSV table with the columns setting, half,\n"
    "                     lower and upper (the force), and optionally\n"
    "                     work_lower and work_upper, and quantity\n"
    "      --reference FILE\n"
    "                     judge every speed against a reference (golden)\n"
    "                     recording: its own force at peak velocity at the\n"
    "                     same speed and half, +/- the tolerance; needs\n"
    "                     --tolerance\n"
    "      --tolerance P  the band around the reference's force: +/- P % of\n"
    "                     it, P from 0 to 100 (10 and 10% are the same)\n"
    "      --units L,F,T[,C]\n"
    "                     name the units on the page: the stroke's length, the\n"
    "                     force channel's, the rate's time unit and the\n"
    "                     temperature's, e.g. mm,N,s,C (work in mm and N is in\n"
    "                     J); without it the page writes L, F and T\n"
    "  -k, --keep-going   when a recording is refused, list it with its message\n"
    "                     and analyse the others; the exit status is then 4\n"
    "  -r, --recursive    take the files in the subfolders of a folder too\n"
    "      --pattern GLOB\n"
    "                     a folder's recordings are the files whose names\n"
    "                     match GLOB (shell wildcards * ? [...]); may be given\n"
    "                     several times, a name then matches any of them\n"
    "                     (default: *.txt)\n"
    "  -h, --help         show this help and exit\n"
    "      --version      show the version and exit\n"
    "  --                 every later argument is a recording or a folder, even\n"
    "                     if it starts with '-'\n"
    "\n"
    "Recordings are read as the two programs read them; input they refuse is\n"
    "refused here with the same message, and so is the reference recording,\n"
    "whose refusal ends the run; a file that cannot be opened or read is named\n"
    "with the reason. Without --keep-going the first refusal stops the run and\n"
    "no file is written. Before anything is analysed, every output is checked:\n"
    "its folder must exist and take a new file, and it must be no folder and\n"
    "no input. Each output file is written whole or not at all; an existing one\n"
    "is replaced. While several recordings are analysed, a progress line goes\n"
    "to standard error when it is a terminal.\n"
    "\n"
    "With limits, each half of a speed (first half: rebound, second half:\n"
    "compression) is matched to the band of the same half with the nearest\n"
    "setting within 2 %. It passes when its force (and its work, where the\n"
    "table limits work) lies in the band; it fails when it lies outside, by a\n"
    "signed excess, or is missing; a speed without a band has no limit. The\n"
    "force judged is the force at peak velocity: the force channel's median\n"
    "over the revolutions at the velocity peak, as measured, gas force and\n"
    "spring included. A limits file may judge block-analyser's column 3 (the\n"
    "characteristic curve at the speed, after the baseline fitted on the\n"
    "first speed is removed) instead: a column quantity with curve or\n"
    "force_at_peak_velocity per row, or a comment line \"# quantity: curve\" for\n"
    "every row that names none. Limits files written before this choice\n"
    "existed judge the force at peak velocity now, not column 3. A band\n"
    "that no kept speed of a recording matches is missing there, a fail. A\n"
    "recording passes when no half fails and no band is missing. The page draws\n"
    "the bands and colours every verdict; the summary gains the band, the excess\n"
    "and the verdicts. --limits and --reference cannot be combined.\n"
    "\n"
    "Every recording is checked for plausibility as the two programs check it\n"
    "(a rate in rpm, a clipping load cell, a reversed sign, ...). Its warnings\n"
    "head its section of the page, mark the speeds they are about, give the\n"
    "overview its status and fill the last column of the summary, warnings:\n"
    "the names of the checks, separated by ';'. With limits, a half whose speed\n"
    "or recording carries a warning that makes its force untrustworthy is\n"
    "invalid whatever its numbers: a fail. A reference with such a warning\n"
    "gives no bands.\n"
    "\n"
    "Exit status, the first that applies in the order 1, 4, 3, 2:\n"
    "  1  an error: the command line, a file that cannot be read or written,\n"
    "     memory; or a refused recording without --keep-going (nothing written)\n"
    "  4  with --keep-going, a recording was refused; the others are written\n"
    "  3  written, and a recording fails its limits (a half fails or is\n"
    "     invalid, or a band is missing)\n"
    "  2  written, but a recording kept no speed or carries a warning\n"
    "  0  written, every recording passes its limits (or none are given),\n"
    "     kept a speed and carries no warning\n";

void print(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

int syntax_error(const std::string& what) {
  print("\nError in syntax: " + what + "\n");
  print(usage_text);
  return 1;
}

struct Options {
  std::string output;
  std::string csv;
  std::string limits;
  std::string reference;
  std::string tolerance;  // as given; empty when not given
  rig::report::Units units;
  double tolerance_percent = 0.0;
  bool keep_going = false;
  bool recursive = false;
  std::vector<std::string> patterns;  // of a folder's recordings; *.txt when none is given
  std::vector<std::string> inputs;
};

bool same_file(const std::string& a, const std::string& b) { return a == b || rig::report::same_file(a, b); }

// Parses the command line; returns an exit code when the run ends here.
int parse(int argc, char** argv, Options& o) {
  bool output_given = false;
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (options_done || arg.empty() || arg.front() != '-' || arg == "-") {
      o.inputs.emplace_back(arg);
    } else if (arg == "--") {
      options_done = true;
    } else if (arg == "-h" || arg == "--help") {
      print(help_text);
      return 0;
    } else if (arg == "--version") {
      print("rig-report " RIG_VERSION "\n");
      return 0;
    } else if (arg == "-k" || arg == "--keep-going") {
      o.keep_going = true;
    } else if (arg == "-r" || arg == "--recursive") {
      o.recursive = true;
    } else if (arg == "-o" || arg == "--output" || arg == "--csv") {
      const bool csv = arg == "--csv";
      if (i + 1 >= argc) return syntax_error(std::string(arg) + " needs a file name");
      if (csv ? !o.csv.empty() : output_given) {
        return syntax_error(csv ? "the summary file is given more than once" : "the output file is given more than once");
      }
      (csv ? o.csv : o.output) = argv[++i];
      if (!csv) output_given = true;
    } else if (arg == "--units") {
      if (i + 1 >= argc) return syntax_error("--units needs a list of units, e.g. mm,N,s,C");
      if (o.units.given) return syntax_error("--units is given more than once");
      const std::string_view value = argv[++i];
      if (!rig::report::parse_units(value, o.units)) {
        return syntax_error("--units takes LENGTH,FORCE,TIME[,TEMPERATURE], e.g. mm,N,s,C, not \"" +
                            std::string(value) + "\"");
      }
    } else if (arg == "--pattern") {
      if (i + 1 >= argc || argv[i + 1][0] == '\0') return syntax_error("--pattern needs a file name pattern");
      o.patterns.emplace_back(argv[++i]);
    } else if (arg == "--limits" || arg == "--reference" || arg == "--tolerance") {
      std::string& value = arg == "--limits" ? o.limits : arg == "--reference" ? o.reference : o.tolerance;
      if (i + 1 >= argc || argv[i + 1][0] == '\0') {
        return syntax_error(std::string(arg) + (arg == "--tolerance" ? " needs a percentage" : " needs a file name"));
      }
      if (!value.empty()) return syntax_error(std::string(arg) + " is given more than once");
      value = argv[++i];
    } else {
      return syntax_error("unknown option " + std::string(arg));
    }
  }
  if (o.inputs.empty()) return syntax_error("missing one or more parameters");
  if (o.csv.empty() && !output_given) o.output = "report.html";
  if (o.patterns.empty()) o.patterns.emplace_back("*.txt");
  if (!o.output.empty() && same_file(o.output, o.csv)) return syntax_error("the report and the summary name the same file");
  if (!o.limits.empty() && !o.reference.empty()) return syntax_error("--limits and --reference cannot be combined");
  if (!o.tolerance.empty() && o.reference.empty()) return syntax_error("--tolerance is given without --reference");
  if (!o.reference.empty() && o.tolerance.empty()) return syntax_error("--reference needs --tolerance");
  if (!o.tolerance.empty() && !rig::report::parse_tolerance(o.tolerance, o.tolerance_percent)) {
    return syntax_error("--tolerance takes a percentage from 0 to 100, not \"" + o.tolerance + "\"");
  }
  // An output written over the limits or the reference would destroy them.
  for (const std::string& input : {o.limits, o.reference}) {
    for (const std::string& output : {o.output, o.csv}) {
      if (!input.empty() && !output.empty() && same_file(input, output)) {
        return syntax_error("an output file is the " + std::string(input == o.limits ? "limits file" : "reference"));
      }
    }
  }
  return -1;
}

// "12/200 done, analysing runs/x.txt" on one line of the terminal, rewritten
// in place; nothing at all when standard error is not a terminal.
class ProgressLine {
 public:
  ProgressLine() : enabled_(::isatty(STDERR_FILENO) == 1) {}
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  void show(std::size_t done, std::size_t total, std::string_view current) {
    if (!enabled_) return;
    std::string line = std::to_string(done) + "/" + std::to_string(total) + " done";
    if (!current.empty()) line += ", analysing ";
    // Keep it on one line: a wrapped line cannot be rewritten in place.
    const std::size_t room = width() > line.size() + 1 ? width() - line.size() - 1 : 0;
    if (current.size() > room) {
      current.remove_prefix(current.size() - room + std::min<std::size_t>(room, 3));
      line += std::string("...").substr(0, std::min<std::size_t>(room, 3));
    }
    line += current;
    write("\r\x1b[K" + line);
    shown_ = true;
  }

  void clear() {
    if (shown_) write("\r\x1b[K");
    shown_ = false;
  }

 private:
  static std::size_t width() {
    winsize ws{};
    return ::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 ? ws.ws_col : 80;
  }
  static void write(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
  }

  bool enabled_;
  bool shown_ = false;
};

// After a recording's analysis its large buffers are back; the mappings kept
// for its segments, and the heap's free pages, would only add to the next
// recording's peak.
void release_freed_memory() {
  rig::array::bulk_release_cached();
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

std::string count_of(std::size_t n, std::string_view what) {
  return std::to_string(n) + " " + std::string(what) + (n == 1 ? "" : "s");
}

// A recording's refusal as the run prints it: with several recordings, or
// a folder, preceded by the file it is about unless the message names it;
// always ending with a line end.
std::string refusal_text(const std::string& message, const std::string& path, bool name_files) {
  std::string text = name_files && !message.starts_with("Error! cannot ") ? "In " + path + ":\n" + message : message;
  if (text.empty() || text.back() != '\n') text += '\n';
  return text;
}

// The refusal of a file that the reader could not take: the file named with
// the reason when it could not be opened or read, else the programs' message.
std::string read_refusal(const rig::driver::ReadOutcome& read, std::string_view what, const std::string& path) {
  const std::string fault = rig::driver::describe_file_fault(read, what, path);
  return fault.empty() ? read.message : "Error! " + fault + "\n";
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (const int code = parse(argc, argv, options); code >= 0) return code;
  rig::driver::wait_passively_when_busy(argv);
  constexpr int error_status = static_cast<int>(rig::report::ExitStatus::error);

  // The limits come first: a run whose limits are refused analyses nothing.
  rig::report::Limits production;
  const bool judging = !options.limits.empty() || !options.reference.empty();
  if (!options.limits.empty()) {
    std::string message;
    if (!rig::report::read_limits(options.limits, production, message)) {
      print(message + "\n");
      return error_status;
    }
  }

  // The run's own files are no recordings of a folder it reads.
  rig::report::FolderSelection selection{options.recursive, options.patterns,
                                         {options.output, options.csv, options.limits}};
  const rig::report::ExpandedInputs expanded = rig::report::expand_inputs(options.inputs, selection);
  for (const rig::report::LeftOut& left : expanded.left_out) {
    const std::string note = rig::report::left_out_note(left, options.patterns) + "\n";
    std::fwrite(note.data(), 1, note.size(), stderr);
  }
  std::fflush(stderr);
  const std::vector<rig::report::InputFile>& inputs = expanded.files;
  if (inputs.empty()) {
    std::string patterns;
    for (const std::string& p : options.patterns) patterns += (patterns.empty() ? "" : " or ") + p;
    print("Error! no recording: no file in the folders given matches " + patterns + "\n");
    return error_status;
  }
  const std::size_t n = inputs.size();
  // Say which recording a message is about unless there is just the one
  // file named on the command line.
  const bool name_files = n > 1 || inputs.front().path != options.inputs.front();

  // Every output must be writable before anything is analysed: a run of
  // minutes must not end in a folder that does not exist.
  std::vector<rig::report::OutputFile> files;
  if (!options.output.empty()) files.push_back({"report", options.output, {}});
  if (!options.csv.empty()) files.push_back({"summary", options.csv, {}});
  if (std::string message; !rig::report::check_outputs(files, inputs, message)) {
    print(message);
    return error_status;
  }

  rig::runtime::analysis_initialize();
#ifdef M_ARENA_MAX
  // Every thread that allocates would get a heap arena of its own, and an
  // arena keeps what its analyses freed for its next ones: with a worker per
  // core and an OpenMP team under each, that is tens of megabytes that no
  // other recording can use. The large arrays are mapped directly, so two
  // arenas are enough to keep the threads from waiting on each other.
  mallopt(M_ARENA_MAX, 2);
#endif

  if (!options.reference.empty()) {
    // The reference is analysed like any recording, alone on every core;
    // only its bands are kept.
    std::string message;
    bool banded = false;
    try {
      rig::driver::ReadOutcome read = rig::driver::read_input_matrix(options.reference);
      if (read.fault != rig::driver::ReadOutcome::FileFault::none) {
        message = read_refusal(read, "reference", options.reference);
      } else {
        const RecordingAnalysis reference =
            read.ok ? rig::report::analyse_recording(options.reference, std::move(read.matrix), &read.text)
                    : rig::report::refused_recording(options.reference, read.message);
        banded = rig::report::reference_limits(reference, options.tolerance_percent, production, message);
        if (!banded) message += "\n";
      }
    } catch (const std::bad_alloc&) {
      message = "Error! reference " + options.reference + ": out of memory\n";
    }
    release_freed_memory();
    if (!banded) {
      print(message);
      return error_status;
    }
  }


  std::vector<std::uint64_t> sizes(n), memory(n);
  for (std::size_t i = 0; i < n; ++i) {
    sizes[i] = inputs[i].bytes;
    memory[i] = rig::report::estimated_memory(inputs[i].bytes);
  }
  const int cores = std::max(omp_get_max_threads(), 1);
  const rig::report::BatchLimits limits{cores, rig::report::memory_budget(sizes, rig::report::available_memory()),
                                        rig::driver::machine_busy_now(cores) ? rig::report::busy_bytes_per_thread : 0};

  std::vector<RecordingAnalysis> recordings(n);
  std::vector<std::string> messages(n);  // a refusal exactly as the programs print it
  std::vector<char> finished(n, 0);
  std::size_t printed = 0;  // refusals are listed in input order, as soon as they are known
  ProgressLine progress;

  const auto work = [&](std::size_t i, int) {
    const rig::report::InputFile& in = inputs[i];
    if (!in.refusal.empty()) {
      messages[i] = in.refusal;
    } else {
      bool analysed = false;
      {
        rig::driver::ReadOutcome read = rig::driver::read_input_matrix(in.path);
        if (read.ok) {
          // The input matrix goes at the end of this scope: the analysis
          // keeps only the result tables.
          recordings[i] = rig::report::analyse_recording(in.path, std::move(read.matrix), &read.text);
          rig::report::keep_for_outputs(recordings[i], !options.output.empty());
          analysed = true;
        } else {
          messages[i] = read_refusal(read, "recording", in.path);
        }
      }
      release_freed_memory();
      if (analysed) return true;
    }
    recordings[i] = rig::report::refused_recording(in.path, messages[i]);
    return options.keep_going;
  };
  const auto observe = [&](const rig::report::BatchEvent& e) {
    if (e.kind == rig::report::BatchEvent::Kind::finished) {
      finished[e.job] = 1;
      for (; options.keep_going && printed < n && finished[printed] != 0; ++printed) {
        if (messages[printed].empty()) continue;
        progress.clear();
        print(refusal_text(messages[printed], inputs[printed].path, name_files));
      }
    }
    progress.show(e.finished, n, e.kind == rig::report::BatchEvent::Kind::started ? inputs[e.job].path : "");
  };
  try {
    rig::report::run_batch(memory, limits, work, observe);
  } catch (const std::bad_alloc&) {
    progress.clear();
    print("Error! out of memory\n");
    return error_status;
  } catch (const std::exception& e) {
    progress.clear();
    print(std::string("Error! ") + e.what() + "\n");
    return error_status;
  }
  progress.clear();

  rig::report::RunTally tally;
  for (std::size_t i = 0; i < n; ++i) {
    if (messages[i].empty()) continue;
    if (!options.keep_going) {
      // The first refusal in input order, as a run one recording at a time
      // would have stopped at it.
      print(refusal_text(messages[i], inputs[i].path, name_files));
      return error_status;
    }
    ++tally.refused;
  }

  const rig::report::Limits* bands = judging ? &production : nullptr;
  if (!options.output.empty()) {
    files.front().text = rig::report::render_report(recordings, RIG_VERSION, bands, options.units);
  }
  if (!options.csv.empty()) files.back().text = rig::report::render_summary(recordings, bands);
  if (std::string message; !rig::report::write_outputs(files, message)) {
    print(message);
    return error_status;
  }
  const std::string of =
      count_of(n, "recording") + (tally.refused > 0 ? " (" + std::to_string(tally.refused) + " refused)" : "");
  if (!options.output.empty()) print("Report of " + of + " written to " + options.output + "\n");
  if (!options.csv.empty()) print("Summary of " + of + " written to " + options.csv + "\n");

  for (const RecordingAnalysis& r : recordings) {
    const std::vector<std::string> warnings = rig::report::recording_warnings(r);
    if (warnings.empty()) continue;
    ++tally.with_warnings;
    std::string line = "Warning: " + r.name + " (";
    for (std::size_t k = 0; k < warnings.size(); ++k) line += (k > 0 ? "; " : "") + warnings[k];
    print(line + ")\n");
  }
  if (judging) {
    std::size_t passed = 0;
    for (const RecordingAnalysis& r : recordings) {
      if (r.refused()) continue;
      const rig::report::RecordingJudgement verdict = rig::report::judge(r, production);
      if (verdict.pass()) {
        ++passed;
        continue;
      }
      ++tally.failed;
      print("Fail: " + r.name + " (" + verdict.account() + ")\n");
    }
    print("Judged against " + production.description() + ": " + std::to_string(passed) + " pass, " +
          std::to_string(tally.failed) + " fail\n");
  }

  rig::runtime::analysis_terminate();
  return static_cast<int>(rig::report::exit_status(tally));
}
