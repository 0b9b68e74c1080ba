// Storage for the large buffers of a run: the input text, the input matrix,
// the working recording and the profile table.
//
// A million-row recording moves a few hundred megabytes through fresh memory.
// With ordinary 4 KiB pages every first touch of that memory is a page fault,
// and on virtual machines the faults alone cost more than the whole analysis
// outside the crank phase search. Large requests are therefore mapped
// directly from the system on 2 MiB boundaries and marked for transparent
// huge pages, which cuts the faults by a factor of 512 where the system
// allows it (and the misses of the address translation cache in the loops
// over a segment). Where it does not, the memory still works with normal
// pages. Mapped memory arrives zero-filled, so no separate clearing pass is
// needed. Released mappings of a segment's size are kept in a small bounded
// cache for the next segment; larger ones go back to the system at once.
// Builds with AddressSanitizer use the heap for everything, so that the
// sanitizer sees every overrun.
#pragma once

#include <cstddef>
#include <utility>

namespace rig::array {

// Requests from this size up are mapped directly; smaller ones use the heap.
// A segment of a million-row recording is about 170,000 samples: its
// vectors (1.3 MiB, grown to 2 MiB) are above it.
inline constexpr std::size_t bulk_threshold = std::size_t{1} << 20;

// Zero-filled storage of `bytes` (at least 1); nullptr when the system has
// none. Release it with bulk_release and the same byte count.
void* bulk_zero_alloc(std::size_t bytes) noexcept;
void bulk_release(void* p, std::size_t bytes) noexcept;

// Asks for huge pages under the whole 2 MiB pages of [p, p + bytes): a large
// block from the heap (the storage of a big vector) then costs one fault per
// huge page at its first touch instead of one per 4 KiB. Advice only, for
// memory not yet written; without huge pages nothing changes.
void bulk_advise(void* p, std::size_t bytes) noexcept;

// Returns every cached mapping to the system. A program that analyses many
// recordings one after the other calls it between them: the next recording
// may need other sizes, and its peak should not carry the last one's cache.
void bulk_release_cached() noexcept;

// A move-only byte buffer on bulk storage.
class BulkBuffer {
 public:
  BulkBuffer() = default;
  // Zero-filled; an empty buffer when the system has no such storage
  // (check `size()` against the request).
  explicit BulkBuffer(std::size_t bytes) : data_(static_cast<char*>(bulk_zero_alloc(bytes))) {
    if (data_ != nullptr) size_ = bytes;
  }
  BulkBuffer(const BulkBuffer&) = delete;
  BulkBuffer& operator=(const BulkBuffer&) = delete;
  BulkBuffer(BulkBuffer&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  BulkBuffer& operator=(BulkBuffer&& other) noexcept {
    if (this != &other) {
      bulk_release(data_, size_);
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
    }
    return *this;
  }
  ~BulkBuffer() { bulk_release(data_, size_); }

  char* data() noexcept { return data_; }
  const char* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace rig::array
