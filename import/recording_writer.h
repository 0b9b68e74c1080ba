// The analysers' recording made from an ImportedLog whose channels are all
// there, and the provenance table that says where each of its lines came
// from.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "import/imported_log.h"

namespace rig::import {

// A recording needs this many lines for the analysers to read it.
inline constexpr std::size_t min_recording_rows = 5;

// False with `error` set when a channel lacks values (the derivations have
// not made it) or the log has fewer than min_recording_rows rows.
bool check_recording(const ImportedLog& log, std::string& error);

// One line per row: the eight channels in the analysers' column order,
// separated by commas, each value in the shortest decimal form that reads
// back as the same double, so no digit is made up and none lost; a missing
// sample as "nan", infinities as "inf" and "-inf". At most 8 x 24 + 7
// characters a line, well within what the analysers read.
std::string format_recording(const ImportedLog& log);

// CSV (RFC 4180, LF line ends): the header "line,file,file_line", then for
// each line of the recording its number (from 1), the log file and the line
// in it (for JSON, the line where the row's value starts).
std::string format_provenance(const ImportedLog& log);

// Takes a text piece by piece, in order; false when it cannot take more
// (the maker then stops).
using TextSink = std::function<bool(std::string_view piece)>;

// The texts of format_recording and format_provenance handed to `sink` in
// pieces as they are made, a block of rows at a time (the recording on the
// thread team, the provenance table, made beside it, on the calling thread):
// a million rows make some 60 MB of recording, which are written as they
// are made and never held whole. They stop when the sink refuses a piece.
void make_recording(const ImportedLog& log, const TextSink& sink);
void make_provenance(const ImportedLog& log, const TextSink& sink);

}  // namespace rig::import
