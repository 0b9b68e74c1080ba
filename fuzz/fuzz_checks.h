// What every fuzz input must satisfy, shared by the libFuzzer targets (which
// abort on a finding) and by the corpus replay test of the regular suite.
// Each function returns an empty string when the input passes, otherwise a
// description of the first failed check. Crashes, leaks and undefined
// behaviour are left to the sanitizers.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace rig::fuzz {

// The bytes as an input recording: the in-memory parser against the classic
// reader built from strtok and atof, its refusals against the input rules,
// and the file reader against the in-memory parser (through a temporary file
// in `temp_dir`).
std::string input_reader_findings(std::span<const std::uint8_t> bytes, const std::string& temp_dir);

// The bytes decoded into a recording (matrix_decoder.h) through both
// programs' analyses: result shapes, the same kept segments in both, the
// writer on both results, and (when the input asks for it) the same bits
// with another thread count.
std::string analyse_matrix_findings(std::span<const std::uint8_t> bytes);

}  // namespace rig::fuzz
