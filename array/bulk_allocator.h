// An allocator for the long vectors of a run (a log's channels, its line
// numbers) that are written in full right after they are sized.
//
// std::vector clears the elements resize() adds, so a vector that is sized
// and then filled writes its memory twice, and the clearing pass takes every
// page fault of fresh storage on the one thread that sizes it. Here storage
// comes from bulk_zero_alloc, already zero-filled, and resize() without a
// value leaves the new elements as the storage holds them: zero in storage
// fresh from the allocator, so the pages are first touched by the threads
// that fill them. Elements a vector once held and gave up with a smaller
// resize() keep their old values when it grows again within its capacity:
// write such elements before reading them.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <new>
#include <utility>
#include <vector>

#include "array/bulk_memory.h"

namespace rig::array {

template <class T>
class BulkAllocator {
 public:
  using value_type = T;

  BulkAllocator() noexcept = default;
  template <class U>
  BulkAllocator(const BulkAllocator<U>& /*other*/) noexcept {}  // NOLINT: rebinding converts implicitly

  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    void* p = bulk_zero_alloc(n * sizeof(T));
    if (p == nullptr) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, std::size_t n) noexcept { bulk_release(p, n * sizeof(T)); }

  // Without arguments, default initialisation: nothing is written to a
  // trivial element.
  template <class U>
  void construct(U* p) noexcept(noexcept(::new(static_cast<void*>(p)) U)) {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }

  template <class U>
  bool operator==(const BulkAllocator<U>& /*other*/) const noexcept {
    return true;
  }
};

// A vector on bulk storage and one on other storage are equal when they
// hold the same elements, as two vectors on the same storage are.
template <class T, class Other>
  requires(!std::same_as<Other, BulkAllocator<T>>)
bool operator==(const std::vector<T, BulkAllocator<T>>& a, const std::vector<T, Other>& b) {
  return std::ranges::equal(a, b);
}

}  // namespace rig::array
