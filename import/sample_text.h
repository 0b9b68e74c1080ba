// One sample written as text: a number with a decimal point or a decimal
// comma, or a missing sample ("", "NaN", "nan", "null").
#pragma once

#include <cstdint>
#include <string_view>

namespace rig::import {

enum class SampleKind : std::uint8_t { number, missing, not_a_number };
enum class DecimalMark : std::uint8_t { none, point, comma };

// Reads a whole field (blanks around it already removed): an optional sign,
// digits with at most one decimal mark, an optional exponent; "inf" and
// "nan" in any case; "null". `mark` says which decimal mark the number used,
// so that a log mixing both can be refused. A missing sample gives NaN.
SampleKind read_sample(std::string_view field, double& value, DecimalMark& mark);

// The common sample at the start of [p, end) in one pass: "-12.345",
// "0,25" (`comma`: a decimal comma is read too), an optional sign, digits
// and a mark with digits on at least one side of it. Returns where it
// stopped, with `value` and `mark` what read_sample gives for the text up to
// there; nullptr when no such sample starts at `p`, or its digits need the
// general reading (read_sample decides those).
const char* read_plain_sample(const char* p, const char* end, bool comma, double& value, DecimalMark& mark);

}  // namespace rig::import
