// rig-report [-o report.html] recording.txt [more recordings ...]
//
// Reads every recording with the programs' own reader (same refusals, same
// messages), analyses it in process with their library code, and writes one
// self-contained HTML page. The output file is opened only after every input
// has been read and analysed, so a refused input leaves no file behind.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "driver/matrix_reader.h"
#include "driver/runtime.h"
#include "report/report.h"

#ifndef RIG_VERSION
#define RIG_VERSION "unknown"
#endif

namespace {

constexpr std::string_view usage_text = "\nSyntax: rig-report [-o report.html] recording.txt [more recordings ...]\n";

constexpr std::string_view help_text =
    "Usage: rig-report [-o report.html] recording.txt [more recordings ...]\n"
    "\n"
    "Analyses each recording exactly as profile-analyser and block-analyser do\n"
    "and writes one self-contained HTML page (inline SVG, opens without network\n"
    "access) with, per recording, the force-displacement and force-velocity\n"
    "loops of every kept speed and a table of the per-speed results, and one\n"
    "plot of peak force against setting that overlays all recordings.\n"
    "\n"
    "Options:\n"
    "  -o, --output FILE  write the report to FILE (default: report.html);\n"
    "                     an existing file is replaced\n"
    "  -h, --help         show this help and exit\n"
    "  --                 every later argument is a recording, even if it\n"
    "                     starts with '-'\n"
    "\n"
    "Recordings are read as the two programs read them; input they refuse is\n"
    "refused here with the same message, and no report is written.\n"
    "Exit code: 0 after writing the report, 1 after any error.\n";

void print(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

int syntax_error(const std::string& what) {
  print("\nError in syntax: " + what + "\n");
  print(usage_text);
  return 1;
}

struct FileCloser {
  void operator()(std::FILE* f) const noexcept {
    if (f != nullptr) std::fclose(f);
  }
};

std::string write_error(int error) {
  std::string m = "Error! writing the output file failed";
  if (error != 0) {
    m += ": ";
    m += std::strerror(error);
  }
  return m + "\n";
}

// Writes `text` to `path` ("w", replacing it); on failure returns false with
// the message the programs print for the same failure.
bool write_file(const std::string& path, std::string_view text, std::string& message) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "w"));
  if (!file) {
    message = "Error! Opening file out file";
    return false;
  }
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), file.get()) != text.size() || std::fflush(file.get()) != 0) {
    message = write_error(errno);
    return false;
  }
  errno = 0;
  if (std::fclose(file.release()) != 0) {
    message = write_error(errno);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string output = "report.html";
  bool output_given = false;
  std::vector<std::string> inputs;
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (options_done || arg.empty() || arg.front() != '-' || arg == "-") {
      inputs.emplace_back(arg);
    } else if (arg == "--") {
      options_done = true;
    } else if (arg == "-h" || arg == "--help") {
      print(help_text);
      return 0;
    } else if (arg == "-o" || arg == "--output") {
      if (i + 1 >= argc) return syntax_error(std::string(arg) + " needs a file name");
      if (output_given) return syntax_error("the output file is given more than once");
      output = argv[++i];
      output_given = true;
    } else {
      return syntax_error("unknown option " + std::string(arg));
    }
  }
  if (inputs.empty()) return syntax_error("missing one or more parameters");

  rig::runtime::analysis_initialize();

  std::vector<rig::report::RecordingAnalysis> recordings;
  recordings.reserve(inputs.size());
  for (const std::string& path : inputs) {
    rig::driver::ReadOutcome input = rig::driver::read_input_matrix(path);
    if (!input.ok) {
      // With several recordings, say which one the message is about.
      if (inputs.size() > 1) print("In " + path + ":\n");
      print(input.message);
      return 1;
    }
    recordings.push_back(rig::report::analyse_recording(path, input.matrix));
  }

  const std::string page = rig::report::render_report(recordings, RIG_VERSION);
  std::string message;
  if (!write_file(output, page, message)) {
    print(message);
    return 1;
  }
  print("Report of " + std::to_string(recordings.size()) + (recordings.size() == 1 ? " recording" : " recordings") +
        " written to " + output + "\n");

  rig::runtime::analysis_terminate();
  return 0;
}
