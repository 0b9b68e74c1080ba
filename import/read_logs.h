// Reads one or more log files, in the given order, into one ImportedLog:
// each file's columns mapped, converted to the analysers' units, and joined.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "import/column_map.h"
#include "import/imported_log.h"
#include "import/log_bytes.h"
#include "import/time_stamp.h"

namespace rig::import {

struct ReadOptions {
  std::vector<ChannelChoice> channels;      // from the map file first, then the command line
  std::optional<double> counts_per_turn;  // of an encoder that counts
  std::vector<Role> invert;               // channels whose sign is flipped (after the unit)
  bool rate_is_setpoint = false;          // the user says the rate column is a set point
};

// What the time columns of the files read so far held: numbers (seconds),
// or timestamps of one kind on one clock, whose reference is the first file's
// first timestamp.
struct TimeColumns {
  TimeKind kind = TimeKind::missing;  // missing until a time column had a sample
  std::string first_file;             // the file it was first seen in
  StampClock clock;
};

// Reads `text` as the log file `file` and appends its rows to `log`: what
// read_logs does with each file, without the file system. `time` carries
// the time columns' kind and clock from one file to the next. `map_lines`
// receives the file's column map (describe_map), `own_columns` its own
// columns (describe_columns), `messages` the rest.
bool append_log(const std::string& file, LogBytes text, const ReadOptions& options, ImportedLog& log,
                TimeColumns& time, std::vector<std::string>& map_lines, std::string& own_columns,
                std::vector<std::string>& messages,
                std::string& error);

// What read_logs checks once all files are in: the force and displacement
// are there, and so is every channel to invert (then inverted).
bool finish_log(const ReadOptions& options, ImportedLog& log, std::vector<std::string>& messages, std::string& error);

// Reads the files `paths` and joins them. A time column of timestamps
// becomes seconds since the first file's first one (see StampClock). The
// column map of every file is described in `messages` (files with the same
// map together; on a refusal those read so far, the refused one's when it
// was mapped), and so is whatever was taken as missing. A channel that a
// file lacks while another has it (by a guess from the names) is missing on
// that file's rows. When the force or displacement is in none, the files'
// own columns are said before the refusal, for the user to name them. False
// with one line in `error`, "FILE:LINE: cause" or "FILE: cause", when a file
// cannot be read or is malformed (a time column of another kind than the
// files' before it too), or the force or displacement is in none.
bool read_logs(std::span<const std::string> paths, const ReadOptions& options, ImportedLog& log,
               std::vector<std::string>& messages, std::string& error);

}  // namespace rig::import
