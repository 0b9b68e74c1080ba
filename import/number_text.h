// Numbers as text in exactly the bytes std::to_chars writes, several times
// faster: an import writes millions of them (eight values and two line
// numbers a row), and std::to_chars's shortest form of a double costs more
// than reading the value did.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rig::import {

// The room a put_ function needs from `out` on: it writes whole words, so
// bytes past the end it returns may be overwritten, but none at or past
// out + number_room.
inline constexpr std::size_t number_room = 48;

// Writes what std::to_chars(out, out + number_room, v) writes (the shortest
// decimal that reads back as v, in fixed or scientific notation, whichever
// is shorter, fixed on a tie) and returns its end.
char* put_shortest(char* out, double v);

// Writes the decimal digits of n as std::to_chars does and returns their end.
char* put_count(char* out, std::uint64_t n);

}  // namespace rig::import
