// Internal helper for routines that hand back a vector through a NumArray.
#pragma once

#include <cstdint>
#include <span>

#include "array/num_array.h"

namespace rig::numeric::detail {

// Gives `a` the first extent n by the resize protocol (leading elements kept,
// fresh storage zero) and returns its n elements. A record whose other extent
// is 0 (a freshly initialised two-dimensional record) would report n x 0 = 0
// elements and never get storage for the n values; such extents become 1, so
// the record turns into an n x 1 vector.
template <typename T>
std::span<T> resize_vector(array::NumArray<T>& a, std::int32_t n) {
  a.resize_length(n);
  if (n > 0 && a.numel() < n) {
    for (std::int32_t k = 1; k < a.ndims(); ++k) {
      if (a.extent(k) == 0) a.set_extent(k, 1);
    }
    a.ensure_capacity(0);  // the old element count was 0: nothing to keep
  }
  return {a.data(), static_cast<std::size_t>(n > 0 ? n : 0)};
}

}  // namespace rig::numeric::detail
