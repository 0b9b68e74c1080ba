// Small text helpers shared by the page, the summary and the limits: numbers
// as the programs' output files write them, file names made valid UTF-8, and
// the escaping of HTML and CSV.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace rig::report {

// A number in the table text of the programs' output files ("%6.4f" without
// the padding; "-nan(ind)", "inf" and so on for non-finite values), so every
// value in the report reads exactly as in the output files.
std::string table_number(double v);

// One number of the page and the summary as it is shown there: rounded to
// four decimals; non-finite values as they are.
double shown_value(double v);

// A number with up to 10 significant digits ("%.10g"), as messages and notes
// quote a value someone typed or a share.
std::string plain_number(double v);

// Legend text of a setting: whole numbers without decimals (stage A rounds
// the settings to whole numbers), anything else as in the tables.
std::string compact_number(double v);

// "first-last" of two input lines; empty where the first is not known (0).
std::string line_range(std::int32_t first, std::int32_t last);

// `text` with every byte sequence that is not UTF-8 replaced by U+FFFD, so a
// file name of any bytes can go into a UTF-8 page or table.
std::string valid_utf8(std::string_view text);

// `text` escaped for HTML text and attribute values.
std::string esc(std::string_view text);

// One CSV field as RFC 4180 writes it: in quotes, with inner quotes doubled,
// when it holds a comma, a quote or a line end; as is otherwise.
std::string csv_field(std::string_view text);

// A field of words (a file name, a note) for a table that spreadsheets open:
// one that starts with "=", "+", "-", "@", a tab or a carriage return would be
// taken as a formula there (a recording named "=HYPERLINK(...)" would become
// a link), so it gets a leading single quote, which spreadsheets show as
// text. Numbers never come here: -12.5000 is a number, not a formula.
std::string spreadsheet_text(std::string_view text);

}  // namespace rig::report
