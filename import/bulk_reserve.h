// Room for a large vector or string of the import, on huge pages where the
// system has them: a million-row log moves a few hundred megabytes through
// fresh memory, whose first touch costs one fault per page.
#pragma once

#include <cstddef>

#include "array/bulk_memory.h"

namespace rig::import {

// Reserves room for `n` elements and asks for huge pages under it; call on
// an empty container, before anything is written.
template <class Container>
void reserve_bulk(Container& c, std::size_t n) {
  c.reserve(n);
  array::bulk_advise(c.data(), c.capacity() * sizeof(*c.data()));
}

}  // namespace rig::import
