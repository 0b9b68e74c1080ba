// A file's bytes read whole into bulk storage, or a range of them at an
// offset: what the readers of recordings and of data-logger logs share.
#pragma once

#include <cstddef>

#include "array/bulk_memory.h"

namespace rig::driver {

// Reads `length` bytes at `offset` into `dst`; stops early at end of file.
// Returns the bytes read, or -1 on a read error (errno says why).
std::ptrdiff_t read_at(int fd, char* dst, std::size_t length, std::size_t offset);

// The whole content behind `fd` in bulk storage, read from its start; a
// regular file of known size in pieces on the thread team (the first touch
// of fresh memory is what costs, and the team shares it). False when a read
// fails (errno says why). `size` is the size of a regular file (0 when
// unknown: a pipe, a device, a file the system reports as empty). `used`
// receives the length. Without memory for the bytes, `no_memory(bytes)` is
// called, and must not return (each program says it in its own way).
bool read_whole(int fd, std::size_t size, array::BulkBuffer& out, std::size_t& used,
                void (*no_memory)(std::size_t bytes));

}  // namespace rig::driver
