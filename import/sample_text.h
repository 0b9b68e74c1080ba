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

}  // namespace rig::import
