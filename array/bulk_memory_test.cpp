#include "array/bulk_memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "array/bulk_allocator.h"
#include "array/num_array.h"

namespace rig::array {
namespace {

bool all_zero(const char* p, std::size_t n) {
  return std::all_of(p, p + n, [](char c) { return c == 0; });
}

TEST(BulkMemory, EveryRequestIsZeroFilledEvenWhenItsStorageIsReused) {
  // Sizes below and above the threshold, odd sizes, and the same sizes again
  // after the first round was dirtied and released (a released mapping may
  // come back from the cache).
  const std::size_t sizes[] = {1, 100, bulk_threshold - 1, bulk_threshold, bulk_threshold + 3,
                               (std::size_t{2} << 20) + 1, std::size_t{5} << 20, std::size_t{40} << 20};
  for (int round = 0; round < 3; ++round) {
    for (std::size_t n : sizes) {
      char* p = static_cast<char*>(bulk_zero_alloc(n));
      ASSERT_NE(p, nullptr) << n;
      ASSERT_TRUE(all_zero(p, n)) << n << " bytes, round " << round;
      std::memset(p, 0x5A, n);
      bulk_release(p, n);
    }
  }
}

TEST(BulkMemory, LiveRequestsDoNotOverlap) {
  // Several live blocks of one cached size: each keeps its own contents.
  const std::size_t n = (std::size_t{3} << 20) / 2;
  std::vector<char*> blocks;
  for (int k = 0; k < 20; ++k) {
    blocks.push_back(static_cast<char*>(bulk_zero_alloc(n)));
    ASSERT_NE(blocks.back(), nullptr);
    std::memset(blocks.back(), k + 1, n);
  }
  for (int k = 0; k < 20; ++k) {
    const char* p = blocks[static_cast<std::size_t>(k)];
    EXPECT_TRUE(std::all_of(p, p + n, [&](char c) { return c == k + 1; })) << k;
  }
  for (char* p : blocks) bulk_release(p, n);
}

TEST(BulkMemory, ThreadsAllocateAndReleaseConcurrently) {
  // The cache is shared by the whole process; it must stay consistent when
  // the thread team allocates in parallel.
  std::vector<std::thread> team;
  std::vector<int> failures(8, 0);
  for (int t = 0; t < 8; ++t) {
    team.emplace_back([t, &failures] {
      for (int k = 0; k < 50; ++k) {
        const std::size_t n = (std::size_t{1} << 20) + static_cast<std::size_t>((t * 50 + k) % 3) * (std::size_t{1} << 20);
        char* p = static_cast<char*>(bulk_zero_alloc(n));
        if (p == nullptr || !all_zero(p, n)) ++failures[static_cast<std::size_t>(t)];
        if (p != nullptr) {
          std::memset(p, t + 1, n);
          if (p[n - 1] != t + 1 || p[0] != t + 1) ++failures[static_cast<std::size_t>(t)];
          bulk_release(p, n);
        }
      }
    });
  }
  for (std::thread& th : team) th.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(failures[static_cast<std::size_t>(t)], 0) << "thread " << t;
}

TEST(BulkBuffer, OwnsItsStorageAndMoves) {
  BulkBuffer a(std::size_t{3} << 20);
  ASSERT_EQ(a.size(), std::size_t{3} << 20);
  EXPECT_TRUE(all_zero(a.data(), a.size()));
  a.data()[0] = 'x';
  BulkBuffer b(std::move(a));
  EXPECT_EQ(a.size(), 0u);
  EXPECT_EQ(a.data(), nullptr);
  EXPECT_EQ(b.data()[0], 'x');
  BulkBuffer c(16);
  c = std::move(b);
  EXPECT_EQ(c.size(), std::size_t{3} << 20);
  EXPECT_EQ(c.data()[0], 'x');
}

TEST(BulkMemory, LargeArraysKeepTheGrowthRule) {
  // A vector grown past the threshold keeps its prefix and zero-fills the rest.
  DoubleArray v(1);
  v.resize_length(1000);
  for (std::int32_t i = 0; i < 1000; ++i) v[i] = i + 0.5;
  v.resize_length(300000);
  ASSERT_GE(static_cast<std::size_t>(v.capacity()) * sizeof(double), bulk_threshold);
  for (std::int32_t i = 0; i < 1000; ++i) ASSERT_EQ(v[i], i + 0.5);
  for (std::int32_t i = 1000; i < v.capacity(); ++i) ASSERT_EQ(v[i], 0.0) << i;
}

TEST(BulkAllocator, VectorsGrowFromZeroedStorageAndCompareWithPlainOnes) {
  // Small and bulk sizes, with dirty storage released before each (a bulk
  // block may come back from the cache): what resize() adds to fresh
  // storage reads as zero, and growth keeps the elements already held.
  for (const std::size_t n : {std::size_t{10}, bulk_threshold / sizeof(double) + 7, std::size_t{1} << 20}) {
    for (int round = 0; round < 2; ++round) {
      std::vector<double, BulkAllocator<double>> v(3, 2.5);
      v.resize(n);
      ASSERT_EQ(v.size(), n);
      EXPECT_EQ(v[2], 2.5) << n;
      EXPECT_TRUE(std::all_of(v.begin() + 3, v.end(), [](double x) { return x == 0.0; })) << n << ", round " << round;
      std::fill(v.begin(), v.end(), -1.0);
    }
  }
  std::vector<std::int64_t, BulkAllocator<std::int64_t>> lines(3);
  lines[0] = 4;
  lines[2] = 6;
  EXPECT_EQ(lines, (std::vector<std::int64_t>{4, 0, 6}));
  EXPECT_NE(lines, (std::vector<std::int64_t>{4, 0}));
  EXPECT_EQ((std::vector<std::int64_t>{4, 0, 6}), lines);
  // A request no system can meet is refused as std::vector's would be.
  EXPECT_THROW((BulkAllocator<double>().allocate(std::size_t{1} << 61)), std::bad_alloc);
}

}  // namespace
}  // namespace rig::array
