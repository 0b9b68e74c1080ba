// Test helpers for the derivations: a log made from a simulated recording,
// and the recording written back from a derived log.
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include "import/imported_log.h"
#include "tools/simulator.h"

namespace rig::import::testing {

// The recording's eight channels as a log of one file, line i + 1 for row i.
inline ImportedLog log_from(const rig::sim::Recording& rec) {
  ImportedLog log;
  log.files = {"sim.txt"};
  log.file_first_row = {0};
  log.source.resize(rec.rows());
  for (std::size_t i = 0; i < rec.rows(); ++i) log.source[i] = {0, static_cast<std::int64_t>(i) + 1};
  for (std::size_t c = 0; c < role_count; ++c) log.channel[c].assign(rec.columns[c].begin(), rec.columns[c].end());
  return log;
}

// The derived log as a recording in the analysers' format.
inline std::string recording_text(const ImportedLog& log) {
  rig::sim::Recording rec;
  for (std::size_t c = 0; c < role_count; ++c) rec.columns[c].assign(log.channel[c].begin(), log.channel[c].end());
  return rig::sim::format_recording(rec, rig::sim::FormatOptions{});
}

// The angle an absolute encoder shows: the cumulative angle modulo one turn.
inline double wrapped(double angle) { return angle - 360.0 * std::floor(angle / 360.0); }

}  // namespace rig::import::testing
