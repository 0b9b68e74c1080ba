// Writing the result matrix: comma-separated text, one line per row, to the
// output file with four decimals ("%6.4f") and, value by value, to an echo
// stream with six ("%f").
#pragma once

#include <cstdio>
#include <string>

#include "array/num_array.h"

namespace rig::driver {

enum class ValueFormat {
  file,  // "%6.4f": four decimals, right-aligned in at least 6 characters
  echo,  // "%f": six decimals, no minimum width
};

// Appends one value in `format`. Finite values go through snprintf (so -0.0
// gives "-0.0000"). Non-finite values are written in one fixed form on every
// platform and padded on the left to the format's minimum width: "inf",
// "-inf"; "nan", "-nan" when the sign bit is set, with "(ind)" appended for
// the bits FFF8000000000000 exactly (the missing-value NaN, "-nan(ind)") and
// "(snan)" for a signalling NaN.
void append_value(std::string& out, double value, ValueFormat format);
std::string format_value(double value, ValueFormat format);

// The whole text of `result` in one format: per row the values of columns 1
// to C separated by ',' and ended by '\n'. A result without rows or without
// columns gives the empty text.
std::string format_result(const array::DoubleArray& result, ValueFormat format);

// Opens `path` for writing ("w", replacing an existing file), writes the rows
// of `result` to it in the file format and, when `echo` is not null, the same
// rows to `echo` in the echo format. Every write to the file and its close
// are checked. On failure returns false with `message` set to the text to
// print: "Error! Opening file out file" (no line end) when the file cannot be
// opened, otherwise one "Error! " line naming the write error.
bool write_result(const array::DoubleArray& result, const std::string& path, std::FILE* echo,
                  std::string& message);

}  // namespace rig::driver
