// The command-line driver shared by the analysis programs:
//   analize inputFileName.txt outputFileName.txt
// It checks the arguments, reads the input matrix, hands it to the program's
// analysis, and writes the result to the output file and standard output.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "array/num_array.h"
#include "driver/matrix_reader.h"

namespace rig::driver {

// The analysis of one program: takes `input` (rows x columns) and what the
// reader saw in its text besides the numbers, fills the empty
// two-dimensional `result` and adds one line (without a line end) to
// `notes` for everything the user should know about the run (segments
// skipped or kept with missing samples, then the plausibility warnings).
// The driver gives the input up to the analysis, which may use its storage
// as working memory.
using AnalyseFn = void (*)(array::DoubleArray&& input, const TextTally& text, array::DoubleArray& result,
                           std::vector<std::string>& notes);

inline constexpr std::string_view usage_text = "\nSyntax: analize inputFileName.txt outputFileName.txt\n";
inline constexpr std::string_view missing_parameters_text = "\nError in syntax: missing one or more parameters\n";
inline constexpr std::string_view too_many_parameters_text =
    "\nError in syntax: too many parameters were provided\n";

// Runs the program and returns its exit code: 0 after a complete run, 1
// after a command-line error, an input that cannot be read or is refused, or
// an output file that cannot be opened or written. Every message goes to
// standard output. The output file is opened only after the analysis, so a
// refused input leaves it untouched.
int run(int argc, char** argv, AnalyseFn analyse_matrix);

}  // namespace rig::driver
