/*
 * Backs NumArray with bulk storage and 32-bit size arithmetic; a failed allocation ends the
 * process, so callers get no null pointer.
 */
#include "array/num_array.h"

#include <cstdio>
#include <cstdlib>

#include "array/bulk_memory.h"

namespace rig::array {

void allocation_failed(std::size_t bytes) {
  std::printf("Error! out of memory (%zu bytes requested)\n", bytes);
  std::fflush(stdout);
  std::exit(1);
}

namespace detail {

void* zero_alloc(std::size_t count, std::size_t width) {
  if (count == 0) count = 1;
  void* p = bulk_zero_alloc(count * width);
  if (p == nullptr) allocation_failed(count * width);
  return p;
}

void release(void* p, std::size_t count, std::size_t width) noexcept {
  // Mirrors zero_alloc's zero-to-one step, because bulk_release picks heap or mapping by byte
  // count.
  bulk_release(p, (count == 0 ? 1 : count) * width);
}

std::int32_t product(std::span<const std::int32_t> extents) noexcept {
  std::uint32_t n = 1;
  // Unsigned because signed overflow is undefined; 65536 x 65536 gives 0.
  for (std::int32_t e : extents) n *= static_cast<std::uint32_t>(e);
  return static_cast<std::int32_t>(n);
}

std::int32_t grown_capacity(std::int32_t capacity, std::int32_t needed) noexcept {
  std::int32_t c = capacity > 16 ? capacity : 16;
  while (c < needed) {
    // 1073741823 still doubles to 2147483646; anything larger jumps to the cap, which ends the
    // loop.
    c = c <= 1073741823 ? c * 2 : 2147483647;
  }
  return c;
}

}  // namespace detail

DoubleArray array_from_dims(std::int32_t ndims, const std::int32_t* extents) {
  DoubleArray a(ndims);
  for (std::int32_t k = 0; k < ndims; ++k) a.set_extent(k, extents[k]);
  // Sizes the storage from the extents, so they must be set first.
  a.allocate_exact();
  return a;
}

}  // namespace rig::array
