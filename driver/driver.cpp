#include "driver/driver.h"

#include <cstdio>
#include <string>
#include <utility>

#include "driver/matrix_reader.h"
#include "driver/matrix_writer.h"
#include "driver/runtime.h"
#include "driver/wait_policy.h"

namespace rig::driver {
namespace {

void print(std::string_view text) {
  if (text.empty()) return;
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

int syntax_error(std::string_view what) {
  print(what);
  print(usage_text);
  return 1;
}

}  // namespace

int run(int argc, char** argv, AnalyseFn analyse_matrix) {
  const int parameters = argc - 1;
  if (parameters < 1) return syntax_error({});
  if (parameters == 1) {
    // Only the exact argument "-h" asks for the bare usage; "-hx" and the
    // like are a single ordinary parameter.
    return syntax_error(std::string_view(argv[1]) == "-h" ? std::string_view{} : missing_parameters_text);
  }
  if (parameters > 2) return syntax_error(too_many_parameters_text);

  wait_passively_when_busy(argv);
  runtime::analysis_initialize();

  ReadOutcome input = read_input_matrix(argv[1]);
  if (!input.ok) {
    print(input.message);
    // Standard output keeps its fixed message; which file and why go to
    // standard error, where the notes go.
    if (const std::string why = describe_file_fault(input, {}, argv[1]); !why.empty()) {
      std::fprintf(stderr, "%s\n", why.c_str());
    }
    return 1;
  }

  array::DoubleArray result(2);
  std::vector<std::string> notes;
  analyse_matrix(std::move(input.matrix), input.text, result, notes);
  for (const std::string& note : notes) std::fprintf(stderr, "%s\n", note.c_str());
  std::fflush(stderr);

  std::string message;
  if (!write_result(result, argv[2], stdout, message)) {
    print(message);
    return 1;
  }
  std::fflush(stdout);

  runtime::analysis_terminate();
  return 0;
}

}  // namespace rig::driver
