// NumArray: the dynamic, column-major array through which every routine of the
// analysis passes vectors and matrices. Element types are 8-byte doubles,
// 32-bit signed integers and one-byte booleans (0 or 1).
//
// Growth rule: the storage grows geometrically (start 16, doubling, capped at
// 2^31 - 1 elements), new storage is zero-filled, and a resize keeps the first
// `old_count` elements in place. Shrinking the extents never reallocates, so
// elements beyond the new count keep their old values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

namespace rig::array {

// Stops the process with a message and exit code 1; used when the heap
// cannot supply the storage an array needs.
[[noreturn]] void allocation_failed(std::size_t bytes);

namespace detail {
// Zero-filled storage for `count` elements of `width` bytes (bulk storage,
// see bulk_memory.h), or allocation_failed.
void* zero_alloc(std::size_t count, std::size_t width);
// Gives back storage from zero_alloc with the same count and width.
void release(void* p, std::size_t count, std::size_t width) noexcept;
// Element count as the product of the extents in 32-bit signed arithmetic
// (wrapping like two's-complement hardware; 1 for zero dimensions).
std::int32_t product(std::span<const std::int32_t> extents) noexcept;
// The capacity the growth rule gives for `needed` elements starting from `capacity`.
std::int32_t grown_capacity(std::int32_t capacity, std::int32_t needed) noexcept;
}  // namespace detail

template <typename T>
class NumArray {
  static_assert(std::is_same_v<T, double> || std::is_same_v<T, std::int32_t> ||
                    std::is_same_v<T, std::uint8_t>,
                "NumArray holds doubles, int32 or one-byte booleans");

 public:
  // An empty record (array_init): no storage, `ndims` extents all 0.
  explicit NumArray(std::int32_t ndims = 2) : size_(static_cast<std::size_t>(ndims > 0 ? ndims : 0), 0) {}

  // A record that views storage it does not own (owns_data false); the storage
  // is never freed through it. Growing it moves it to owned storage.
  static NumArray borrow(T* data, std::int32_t capacity, std::initializer_list<std::int32_t> extents) {
    NumArray a(static_cast<std::int32_t>(extents.size()));
    std::size_t k = 0;
    for (std::int32_t e : extents) a.size_[k++] = e;
    a.data_ = data;
    a.capacity_ = capacity;
    a.owns_data_ = false;
    return a;
  }

  NumArray(const NumArray&) = delete;
  NumArray& operator=(const NumArray&) = delete;
  NumArray(NumArray&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::move(other.size_)),
        capacity_(std::exchange(other.capacity_, 0)),
        owns_data_(std::exchange(other.owns_data_, true)) {}
  NumArray& operator=(NumArray&& other) noexcept {
    if (this != &other) {
      free_storage();
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::move(other.size_);
      capacity_ = std::exchange(other.capacity_, 0);
      owns_data_ = std::exchange(other.owns_data_, true);
    }
    return *this;
  }
  ~NumArray() { free_storage(); }

  // --- fields -------------------------------------------------------------
  T* data() noexcept { return data_; }
  const T* data() const noexcept { return data_; }
  std::int32_t capacity() const noexcept { return capacity_; }
  std::int32_t ndims() const noexcept { return static_cast<std::int32_t>(size_.size()); }
  bool owns_data() const noexcept { return owns_data_; }
  std::span<const std::int32_t> extents() const noexcept { return size_; }
  std::int32_t extent(std::int32_t k) const noexcept { return size_[static_cast<std::size_t>(k)]; }
  void set_extent(std::int32_t k, std::int32_t value) noexcept { size_[static_cast<std::size_t>(k)] = value; }

  // Product of the extents (the element count).
  std::int32_t numel() const noexcept { return detail::product(size_); }
  // Vector length: the first extent, as every vector routine reads it.
  std::int32_t length() const noexcept { return size_.empty() ? 1 : size_[0]; }

  // --- the resize protocol ---------------------------------------------------
  // Makes the storage hold numel() elements, keeping the first old_count
  // (a negative old_count keeps none). See array_ensure_capacity.
  void ensure_capacity(std::int32_t old_count) {
    const std::int32_t needed = numel();
    if (needed <= capacity_) return;
    const std::int32_t new_capacity = detail::grown_capacity(capacity_, needed);
    T* fresh = static_cast<T*>(detail::zero_alloc(static_cast<std::size_t>(new_capacity), sizeof(T)));
    if (data_ != nullptr) {
      const std::int32_t keep = old_count > 0 ? old_count : 0;
      for (std::int32_t i = 0; i < keep; ++i) fresh[i] = data_[i];
      if (owns_data_) detail::release(data_, static_cast<std::size_t>(capacity_), sizeof(T));
    }
    data_ = fresh;
    capacity_ = new_capacity;
    owns_data_ = true;
  }

  // Sets new extents (the number of dimensions is kept when it matches) and
  // ensures capacity, preserving the old leading elements in place.
  void resize(std::initializer_list<std::int32_t> extents) {
    const std::int32_t old_count = numel();
    size_.assign(extents.begin(), extents.end());
    ensure_capacity(old_count);
  }
  // Vector resize: the first extent becomes n. Other extents stay, except
  // that a 0 becomes 1: a fresh two-dimensional record (extents 0 x 0) turns
  // into an n x 1 vector instead of holding n x 0 = 0 elements.
  void resize_length(std::int32_t n) {
    const std::int32_t old_count = numel();
    if (size_.empty()) size_.push_back(0);
    size_[0] = n;
    for (std::size_t k = 1; k < size_.size(); ++k) {
      if (size_[k] == 0) size_[k] = 1;
    }
    ensure_capacity(old_count);
  }
  // Resize and set every element to `value`.
  void assign(std::initializer_list<std::int32_t> extents, T value) {
    resize(extents);
    const std::int32_t n = numel();
    for (std::int32_t i = 0; i < n; ++i) data_[i] = value;
  }

  // --- element access ------------------------------------------------------
  T& operator[](std::ptrdiff_t i) noexcept { return data_[i]; }
  const T& operator[](std::ptrdiff_t i) const noexcept { return data_[i]; }
  // Column-major element (i, j), 0-based: position i + size[0] * j.
  T& operator()(std::ptrdiff_t i, std::ptrdiff_t j) noexcept { return data_[i + static_cast<std::ptrdiff_t>(size_[0]) * j]; }
  const T& operator()(std::ptrdiff_t i, std::ptrdiff_t j) const noexcept {
    return data_[i + static_cast<std::ptrdiff_t>(size_[0]) * j];
  }

  // All numel() elements in storage order.
  std::span<T> all() noexcept { return {data_, count(numel())}; }
  std::span<const T> all() const noexcept { return {data_, count(numel())}; }
  // The vector view: the first `length()` elements.
  std::span<T> vec() noexcept { return {data_, count(length())}; }
  std::span<const T> vec() const noexcept { return {data_, count(length())}; }
  // Column j (0-based) of a two-dimensional array.
  std::span<T> column(std::int32_t j) noexcept {
    return {data_ + static_cast<std::ptrdiff_t>(size_[0]) * j, count(size_[0])};
  }
  std::span<const T> column(std::int32_t j) const noexcept {
    return {data_ + static_cast<std::ptrdiff_t>(size_[0]) * j, count(size_[0])};
  }

  // Replaces the storage by exactly numel() zero-filled elements (the
  // allocation of array_from_dims, which does not round up).
  void allocate_exact() {
    const std::int32_t n = numel();
    free_storage();
    data_ = n > 0 ? static_cast<T*>(detail::zero_alloc(static_cast<std::size_t>(n), sizeof(T))) : nullptr;
    capacity_ = n > 0 ? n : 0;
    owns_data_ = true;
  }

  // Releases storage (if owned) and extents; the record becomes a null record
  // with zero dimensions. Used by array_free.
  void reset() noexcept {
    free_storage();
    data_ = nullptr;
    size_.clear();
    capacity_ = 0;
    owns_data_ = true;
  }

 private:
  static std::size_t count(std::int32_t n) noexcept { return n > 0 ? static_cast<std::size_t>(n) : 0; }
  void free_storage() noexcept {
    if (owns_data_ && data_ != nullptr) detail::release(data_, static_cast<std::size_t>(capacity_), sizeof(T));
  }

  T* data_ = nullptr;
  std::vector<std::int32_t> size_;
  std::int32_t capacity_ = 0;
  bool owns_data_ = true;
};

using DoubleArray = NumArray<double>;
using IntArray = NumArray<std::int32_t>;
using BoolArray = NumArray<std::uint8_t>;

// --- the operations under their own names ------------------------------------

// Empty record with `ndims` extents, all 0, and no storage.
template <typename T>
void array_init(NumArray<T>& out, std::int32_t ndims) {
  out = NumArray<T>(ndims);
}

// Makes the storage hold the product of the current extents, keeping the
// first old_count elements.
template <typename T>
void array_ensure_capacity(NumArray<T>& a, std::int32_t old_count) {
  a.ensure_capacity(old_count);
}

// Frees the storage if owned, then the extents; the record becomes null.
template <typename T>
void array_free(NumArray<T>& a) noexcept {
  a.reset();
}

// New zero-filled double array with exactly the given extents; capacity equals
// their product.
DoubleArray array_from_dims(std::int32_t ndims, const std::int32_t* extents);

}  // namespace rig::array
