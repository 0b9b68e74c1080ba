// A data logger's recording after reading and unit conversion, before the
// channels it lacks are made: what rig-import's readers hand to the
// derivations, and what the derivations hand to the writer.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "array/bulk_allocator.h"

namespace rig::import {

// The analysers' eight input columns, in their order.
enum class Role : std::uint8_t { time, setting, rate, angle, displacement, force, temperature, stroke };
inline constexpr std::size_t role_count = 8;

// "time", "setting", "rate", "angle", "displacement", "force", "temperature", "stroke".
std::string_view role_name(Role role);
std::optional<Role> role_from_name(std::string_view name);

// The storage of a log's rows: fresh from the system, zero-filled, and not
// cleared again by resize(), so that the threads that fill it are the first
// to touch it (see array/bulk_allocator.h for what that means for regrowth).
template <class T>
using RowVector = std::vector<T, array::BulkAllocator<T>>;
using Samples = RowVector<double>;

// Where one row of the log came from: the file (index into ImportedLog::files)
// and its 1-based line (for JSON: the 1-based line on which the row's value
// starts).
// Without member initialisers, so that sizing the table of a million rows
// writes nothing before the rows are filled in.
struct SourceLine {
  std::int32_t file;
  std::int64_t line;
};

// The channels of one or more log files joined in the given order, in the
// analysers' units: time in s, displacement and stroke in mm, force in N,
// angle in degrees (as read: cumulative, or absolute and wrapping every turn),
// rate in revolutions per second, temperature in C. A channel the logs lack is
// an empty vector; otherwise every channel has one value per row, NaN where a
// sample is missing.
struct ImportedLog {
  std::vector<std::string> files;              // as given on the command line
  std::vector<std::size_t> file_first_row;     // first row of each file (ascending)
  RowVector<SourceLine> source;                // one per row
  std::array<Samples, role_count> channel;
  // The rate column holds a set point, not a measurement (the header said so,
  // or the user did); the derivations then make the rate from the angle.
  bool rate_is_setpoint = false;

  [[nodiscard]] std::size_t rows() const { return source.size(); }
  [[nodiscard]] bool has(Role role) const { return !channel[static_cast<std::size_t>(role)].empty(); }
  [[nodiscard]] Samples& operator[](Role role) { return channel[static_cast<std::size_t>(role)]; }
  [[nodiscard]] const Samples& operator[](Role role) const {
    return channel[static_cast<std::size_t>(role)];
  }
};

// What the user asked of the derivations on the command line.
struct DeriveOptions {
  std::optional<double> stroke;   // --stroke MM: the nominal stroke
  bool split_clock_resets = true; // a time that jumps back starts a new piece
  bool drop_fragments = true;     // pieces too short for one revolution go
  bool remove_spikes = true;      // single-sample spikes become missing
};

// Makes every channel the log lacks (angle, rate, setting, stroke,
// temperature) and applies the clean-ups, in place: afterwards every channel
// has rows() values. Rows may be dropped (fragments, idle rows the analysers
// cannot use); `source` stays in step. Every derivation and clean-up adds one
// line to `messages` (printed on standard error by the program). Returns
// false with one line in `error` ("FILE:LINE: cause", or "FILE: cause") when
// the log cannot be made into a recording; the log is then unspecified.
bool derive_channels(ImportedLog& log, const DeriveOptions& options, std::vector<std::string>& messages,
                     std::string& error);

}  // namespace rig::import
