#include "array/bulk_memory.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

#if defined(__linux__)
#include <sys/mman.h>
#endif

// Under AddressSanitizer every request goes through the heap, where the
// sanitizer can see overruns; a mapping of whole pages would hide them.
#if defined(__SANITIZE_ADDRESS__)
#define RIG_BULK_MAPPING 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RIG_BULK_MAPPING 0
#endif
#endif
#if !defined(RIG_BULK_MAPPING) && defined(__linux__)
#define RIG_BULK_MAPPING 1
#endif
#if !defined(RIG_BULK_MAPPING)
#define RIG_BULK_MAPPING 0
#endif

namespace rig::array {
namespace {

#if RIG_BULK_MAPPING
constexpr std::size_t huge_page = std::size_t{2} << 20;

constexpr std::size_t round_up(std::size_t n, std::size_t unit) noexcept { return (n + unit - 1) / unit * unit; }

// Length of the mapping behind a bulk request of `bytes`.
constexpr std::size_t mapped_length(std::size_t bytes) noexcept { return round_up(bytes, huge_page); }

constexpr bool is_bulk(std::size_t bytes) noexcept {
  return bytes >= bulk_threshold && bytes <= SIZE_MAX - 2 * huge_page;
}

// Released mappings of the sizes a segment's working vectors take, kept for
// the next request of the same length. The analysis allocates and releases
// the same few vectors for every segment; handing the mapping back and
// forth to the system would fault in and clear the same memory again each
// time, and every unmap interrupts all the threads of the process. The
// cache is bounded, so it adds at most `cache_budget` to the peak memory.
constexpr std::size_t cache_slots = 16;
constexpr std::size_t cache_largest = std::size_t{8} << 20;
constexpr std::size_t cache_budget = std::size_t{32} << 20;

struct MappingCache {
  std::mutex lock;
  std::array<std::pair<void*, std::size_t>, cache_slots> slots{};
  std::size_t count = 0;
  std::size_t bytes = 0;
};

MappingCache& mapping_cache() noexcept {
  static MappingCache cache;
  return cache;
}

void* take_cached(std::size_t length) noexcept {
  MappingCache& c = mapping_cache();
  const std::lock_guard<std::mutex> guard(c.lock);
  for (std::size_t k = c.count; k-- > 0;) {
    if (c.slots[k].second != length) continue;
    void* p = c.slots[k].first;
    c.slots[k] = c.slots[--c.count];
    c.bytes -= length;
    return p;
  }
  return nullptr;
}

bool keep_cached(void* p, std::size_t length) noexcept {
  if (length > cache_largest) return false;
  MappingCache& c = mapping_cache();
  const std::lock_guard<std::mutex> guard(c.lock);
  if (c.count == cache_slots || c.bytes + length > cache_budget) return false;
  c.slots[c.count++] = {p, length};
  c.bytes += length;
  return true;
}
#endif

}  // namespace

void* bulk_zero_alloc(std::size_t bytes) noexcept {
  if (bytes == 0) bytes = 1;
#if RIG_BULK_MAPPING
  if (is_bulk(bytes)) {
    const std::size_t length = mapped_length(bytes);
    if (void* reused = take_cached(length)) {
      std::memset(reused, 0, bytes);
      return reused;
    }
    // Map one huge page more than needed, then cut the ends so that the
    // kept range starts on a huge-page boundary.
    const std::size_t span = length + huge_page;
    void* raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const auto base = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t start = (base + huge_page - 1) / huge_page * huge_page;
    if (start > base) munmap(raw, start - base);
    const std::uintptr_t tail = start + length;
    if (base + span > tail) munmap(reinterpret_cast<void*>(tail), base + span - tail);
    void* p = reinterpret_cast<void*>(start);
    // Advice only: without huge pages the memory works with normal pages.
    (void)madvise(p, length, MADV_HUGEPAGE);
    return p;
  }
#endif
  return std::calloc(bytes, 1);
}

void bulk_advise(void* p, std::size_t bytes) noexcept {
#if RIG_BULK_MAPPING
  const auto begin = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t first = (begin + huge_page - 1) / huge_page * huge_page;
  const std::uintptr_t last = (begin + bytes) / huge_page * huge_page;
  if (last > first) (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)p;
  (void)bytes;
#endif
}

void bulk_release_cached() noexcept {
#if RIG_BULK_MAPPING
  MappingCache& c = mapping_cache();
  const std::lock_guard<std::mutex> guard(c.lock);
  for (std::size_t k = 0; k < c.count; ++k) munmap(c.slots[k].first, c.slots[k].second);
  c.count = 0;
  c.bytes = 0;
#endif
}

void bulk_release(void* p, std::size_t bytes) noexcept {
  if (p == nullptr) return;
  if (bytes == 0) bytes = 1;
#if RIG_BULK_MAPPING
  if (is_bulk(bytes)) {
    const std::size_t length = mapped_length(bytes);
    if (!keep_cached(p, length)) munmap(p, length);
    return;
  }
#endif
  std::free(p);
}

}  // namespace rig::array
