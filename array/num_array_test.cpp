/*
 * Pins down the storage rules of the array record: how capacity grows, what survives a resize, who
 * owns the buffer and how elements are laid out. Several tests use the two-step growth, where the
 * extent is set first and array_ensure_capacity is then told how many old elements to keep;
 * resize_length changes the length and storage in one call.
 */
#include "array/num_array.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace rig::array {
namespace {

TEST(NumArray, InitHasNoStorageAndFirstGrowthGivesSixteenZeros) {
  DoubleArray a;
  array_init(a, 1);
  EXPECT_EQ(a.data(), nullptr);
  EXPECT_EQ(a.capacity(), 0);
  EXPECT_EQ(a.ndims(), 1);
  EXPECT_EQ(a.extent(0), 0);
  EXPECT_TRUE(a.owns_data());
  a.set_extent(0, 3);
  // Needed size comes from the extents (3, rounded up to 16); the 0 says there are no old elements
  // to keep.
  array_ensure_capacity(a, 0);
  ASSERT_NE(a.data(), nullptr);
  EXPECT_EQ(a.capacity(), 16);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(a[i], 0.0);
}

TEST(NumArray, GrowthRuleDoublesAndCapsAtInt32Max) {
  struct Case {
    std::int32_t capacity, needed, expected;
  };
  // Needing 100 from 0 starts at 16 and doubles to 128, while 41 from 40 gives 80, so capacities
  // need not be powers of two. Doubling 1073741824 would pass the int32 range, hence the cap at
  // 2147483647.
  const Case cases[] = {
      {0, 1, 16},          {16, 16, 16},          {16, 17, 32},
      {0, 100, 128},       {40, 41, 80},          {1073741824, 1073741825, 2147483647},
      {0, 1073741825, 2147483647},
  };
  for (const Case& c : cases) {
    if (c.needed <= c.capacity) continue;  // no growth happens
    EXPECT_EQ(detail::grown_capacity(c.capacity, c.needed), c.expected) << c.capacity << " " << c.needed;
  }
}

TEST(NumArray, ResizeKeepsPrefixInPlaceAndZeroFillsTheRest) {
  IntArray a(1);
  a.resize_length(5);
  for (int i = 0; i < 5; ++i) a[i] = i + 1;
  a.resize_length(40);  // reallocates to 64
  EXPECT_EQ(a.capacity(), 64);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(a[i], i + 1);
  // Runs to 64, not 40: the spare slots past the count are zeroed too.
  for (int i = 5; i < 64; ++i) EXPECT_EQ(a[i], 0);
  // A shrink keeps storage and the values beyond the new count.
  a[30] = 77;
  a.resize_length(2);
  EXPECT_EQ(a.capacity(), 64);
  EXPECT_EQ(a[30], 77);
}

TEST(NumArray, ResizePreservesOnlyOldCountAndNegativeKeepsNothing) {
  DoubleArray a(1);
  a.resize_length(16);
  for (int i = 0; i < 16; ++i) a[i] = 1.5;
  a.set_extent(0, 17);
  // All 16 elements hold 1.5, but only 4 are declared as old, so elements 4 to 15 come back as
  // zeros in the new 32-slot buffer.
  array_ensure_capacity(a, 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(a[i], 1.5);
  for (int i = 4; i < 32; ++i) EXPECT_EQ(a[i], 0.0);
  a.set_extent(0, 33);
  array_ensure_capacity(a, -3);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(a[i], 0.0);
}

TEST(NumArray, ZeroExtentAllocatesNothing) {
  BoolArray a(2);
  a.resize({0, 5});
  EXPECT_EQ(a.data(), nullptr);
  EXPECT_EQ(a.numel(), 0);
  EXPECT_EQ(NumArray<double>(0).numel(), 1);  // no dimensions: one element
}

TEST(NumArray, FromDimsIsExactZeroMatrixColumnMajor) {
  const std::int32_t dims[] = {3, 4};
  DoubleArray a = array_from_dims(2, dims);
  // Exactly 3 * 4, without the rounding up to 16 seen in growth.
  EXPECT_EQ(a.capacity(), 12);
  EXPECT_EQ(a.extent(0), 3);
  EXPECT_EQ(a.extent(1), 4);
  for (double v : a.all()) EXPECT_EQ(v, 0.0);
  a(2, 1) = 9.0;
  EXPECT_EQ(a[2 + 3 * 1], 9.0);
  EXPECT_EQ(a.column(1)[2], 9.0);
}

TEST(NumArray, NonOwningFreeLeavesStorageAlone) {
  double storage[4] = {1, 2, 3, 4};
  {
    DoubleArray view = DoubleArray::borrow(storage, 4, {4});
    EXPECT_FALSE(view.owns_data());
    EXPECT_EQ(view.vec()[2], 3.0);
    // Drops the pointer only; storage is a local array and must not be released.
    array_free(view);
    EXPECT_EQ(view.data(), nullptr);
    array_free(view);  // a null record: no-op
  }
  EXPECT_EQ(storage[3], 4.0);
  // Growing a borrowed record copies the prefix into owned storage.
  DoubleArray grown = DoubleArray::borrow(storage, 4, {4});
  grown.resize_length(20);
  EXPECT_TRUE(grown.owns_data());
  EXPECT_NE(grown.data(), storage);
  EXPECT_EQ(grown[3], 4.0);
}

TEST(NumArray, MoveTransfersOwnership) {
  DoubleArray a(1);
  a.resize_length(3);
  a[1] = 2.0;
  const double* p = a.data();
  DoubleArray b = std::move(a);
  // Equal pointers show that the buffer itself changed hands and no elements were copied.
  EXPECT_EQ(b.data(), p);
  EXPECT_EQ(b[1], 2.0);
  a = std::move(b);
  EXPECT_EQ(a.data(), p);
}

TEST(NumArray, VectorResizeOfAFreshMatrixRecordGivesAColumn) {
  DoubleArray fresh(2);  // extents 0 x 0
  fresh.resize_length(5);
  EXPECT_EQ(fresh.extent(0), 5);
  // The zero second extent must become 1, or 5 x 0 would leave no element for the write below.
  EXPECT_EQ(fresh.extent(1), 1);
  ASSERT_EQ(fresh.numel(), 5);
  fresh[4] = 1.0;  // storage for every element
  DoubleArray wide(2);
  wide.resize({2, 3});
  wide.resize_length(4);  // a non-zero second extent stays
  EXPECT_EQ(wide.extent(1), 3);
  EXPECT_EQ(wide.numel(), 12);
}

TEST(NumArray, VectorLengthIsTheFirstExtentOnly) {
  DoubleArray a(2);
  a.resize({1, 3});
  // For a 1 x 3 matrix vec() spans one element, while all() spans three.
  EXPECT_EQ(a.vec().size(), 1u);
  EXPECT_EQ(a.all().size(), 3u);
}

}  // namespace
}  // namespace rig::array
