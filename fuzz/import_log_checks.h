// What every log that rig-import reads must satisfy, shared by the libFuzzer
// target fuzz_import_log (which aborts on a finding) and by the corpus replay
// test of the regular suite. Crashes, leaks and undefined behaviour are left
// to the sanitizers.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace rig::fuzz {

// The bytes as one log file: its head opened, every column read (a column
// whose name says time as the time channel), then, when its columns give a
// displacement and a force (guessed from the names, else taken by number),
// mapped, derived, checked and written as the recording and its provenance.
// Checked: a refusal is one line starting with the file's name; a read log
// has one line number per row, ascending from 1; the derivations keep every
// channel and the source table at rows() values; the recording has one line
// per row of eight comma-separated fields; and (for inputs up to
// `thread_check_bytes`) one thread and a team of 3 give the same bytes or
// the same refusal. Empty when the input passes, else the first failed check.
std::string import_log_findings(std::span<const std::uint8_t> bytes, std::size_t thread_check_bytes = 4096);

}  // namespace rig::fuzz
