// Reading the input recording: a comma-separated text matrix, one row per
// line, its column count taken from the first line.
//
// The file is read once into memory. Tokenising and number conversion give
// the same values as the classic line-by-line reader built on fgets, strtok
// and atof would give for every well-formed line:
//   - the column count comes from the first line: its first token ends at a
//     comma or a space, later tokens only at commas; runs of delimiters merge
//     and leading delimiters are skipped; the line end stays inside the last
//     token, so "1,2,3,\n" has 4 columns (the 4th field is the bare line end);
//   - every row is split at commas only; fields beyond the column count are
//     ignored;
//   - each field converts as atof does in the "C" locale.
// Input the classic reader could not handle is refused with a message instead
// (see ReadOutcome).
//
// Large files are read and converted on the thread team, in pieces that end
// at line ends. The values, and the refusal (that of the first faulty line),
// are the same as reading line by line gives, for any number of threads.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "array/num_array.h"

namespace rig::driver {

// The analysis has room for eight channels.
inline constexpr std::int32_t max_input_columns = 8;
// Segmenting the recording needs at least five samples.
inline constexpr std::int32_t min_input_rows = 5;

// What the reader saw in the text besides the numbers, for the plausibility
// checks. Nothing here changes a value that was read.
struct TextTally {
  // Fields that hold text but no number (they read as 0, as the format
  // says; blank fields, such as the one after a trailing comma, are not
  // counted). Those on the first and on the last line are counted apart:
  // the analysis drops those two lines.
  std::int64_t no_number_fields = 0;  // on the lines in between
  std::int64_t no_number_first_line = 0;
  std::int64_t no_number_last_line = 0;
  // The first field counted in no_number_fields: its line (the first data
  // line is 1), column (from 1) and text (at most 40 characters).
  std::int64_t first_line = 0;
  std::int32_t first_column = 0;
  std::string first_text;
  // The line the column count came from gave a single column although its
  // text holds a tab, a semicolon or white space between two fields: the
  // separator is not a comma. first_row_text holds that line (at most 80
  // characters, without its line end).
  bool one_column = false;
  std::string first_row_text;
};

struct ReadOutcome {
  bool ok = false;
  // rows x columns, column-major; meaningful only when ok.
  array::DoubleArray matrix{2};
  // When ok: what the text held besides numbers.
  TextTally text;
  // When !ok: the exact text to print on standard output. It starts with
  // "Error! "; it is "Error! opening file" (no line end) when the file cannot
  // be opened or read, otherwise one line naming the fault and where it is.
  std::string message;
  // Which step failed when the file could not be opened or read, and the
  // system's reason (an errno value): the fixed message above names neither,
  // so a caller that may say more can tell the user which file and why.
  enum class FileFault { none, open, read };
  FileFault fault = FileFault::none;
  int error = 0;
};

// "cannot open <what> <path>: <reason>" (or "cannot read ...") for an
// outcome whose file could not be opened or read; `what` names the file's
// role ("recording") and may be empty. Empty for any other outcome.
std::string describe_file_fault(const ReadOutcome& outcome, std::string_view what, std::string_view path);

// Reads and converts the file at `path`, opened once: every check and read
// goes through that one descriptor (a pipe is read in order to its end). A
// regular file whose size or times change while it is read is read again,
// and refused when it changes during three reads. Never creates or modifies
// a file.
ReadOutcome read_input_matrix(const std::string& path);

namespace detail {

// How a regular file of known size is read. From min_file_bytes up it is
// read twice, in line-aligned pieces (one per thread when pieces is 0), each
// thread through its own window of window_bytes (grown for a longer line):
// once to count the lines, once to convert them. Reading the file twice
// from the page cache costs less than keeping it whole in fresh memory,
// whose every page the system must clear first. Smaller files, pipes and
// files that change between the two passes are read whole.
struct PieceReading {
  std::size_t min_file_bytes = std::size_t{4} << 20;
  std::size_t window_bytes = std::size_t{1} << 18;
  int pieces = 0;
};
// `after_read` is called after each read of a regular file (attempt 0 for
// the first), before its size and times are compared with those before the
// read: tests change the file there.
ReadOutcome read_input_matrix(const std::string& path, const PieceReading& how,
                              const std::function<void(int attempt)>& after_read = {});

}  // namespace detail

// The same on text already in memory (`text` need not be NUL-terminated).
// Refuses: fewer than min_input_rows data lines, a first line with no field
// or more than max_input_columns columns, a blank line before the last data
// line, and a line with fewer fields than the column count. Blank lines
// (spaces, tabs, CR, LF only) at the end of the text are not data lines.
ReadOutcome parse_input_matrix(std::string_view text);

// Column count of one line by the counting rule above (0 when the line holds
// no token). Stops at an embedded NUL, as the C string functions do.
std::int32_t count_columns(std::string_view line);

// atof of one field in the "C" locale: leading white space skipped, the
// longest prefix forming a decimal or hexadecimal float, an infinity or a NaN
// converted; 0.0 when there is no such prefix. Plain decimals take a fast
// exact path; everything else goes through strtod.
double convert_field(std::string_view field);
// The same; has_number is false for a field without a number (it gives 0.0).
double convert_field(std::string_view field, bool& has_number);

// Whether a line that gives a single column holds another separator: a tab,
// a semicolon, or white space between two fields.
bool has_other_separator(std::string_view line);

}  // namespace rig::driver
