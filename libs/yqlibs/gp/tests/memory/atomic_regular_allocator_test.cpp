/*
 * Checks a fixed-size block pool that several threads may use without a lock of their own. The
 * constructor turns element size, counts and flags into a block geometry and takes the first
 * chunk. allocate then hands out blocks, adding chunks of growCount blocks when the free list runs
 * dry, and free puts blocks back. Each test builds its own pool, so no state passes between tests
 * and their order does not matter.
 */
#include <yq/gp/memory/AtomicRegularAllocator.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using Pool = YQ::GP::Atomic::RegularAllocator;

TEST(AtomicRegularAllocator, Geometry) {
  struct Case {
    std::uint64_t elementSize, initial, grow;
    int flags;
    std::uint64_t stride, header, growCount;
  };
  // Stride is element size plus header, rounded up to 8, or to 32 with Aligned: 20 + 8 = 28
  // becomes 32, and 33 + 32 = 65 becomes 96. A grow count of 0 takes over the initial count.
  const Case cases[] = {
      {20, 4, 0, 0, 32, 8, 4},
      {20, 4, 16, Pool::Aligned, 64, 32, 16},
      {0, 2, 3, 0, 8, 8, 3},
      {33, 1, 0, Pool::Aligned, 96, 32, 1},
  };
  for (const Case& c : cases) {
    Pool pool(c.elementSize, c.initial, c.grow, c.flags);
    EXPECT_TRUE(pool.isInitialized());
    EXPECT_EQ(pool.stride(), c.stride) << c.elementSize;
    EXPECT_EQ(pool.headerSize(), c.header) << c.elementSize;
    EXPECT_EQ(pool.growCount(), c.growCount) << c.elementSize;
    EXPECT_EQ(pool.chunkCount(), 1u);
  }
  // Adding the 8-byte header gives exactly UINT64_MAX, which still fits; it is the rounding up to
  // a multiple of 8 that would wrap.
  EXPECT_THROW(Pool(UINT64_MAX - 8, 4, 0, 0), std::length_error);
}

TEST(AtomicRegularAllocator, HandsOutDistinctAlignedBlocksAndGrowsByTheGrowCount) {
  for (int flags : {0, int(Pool::Aligned)}) {
    Pool pool(24, 4, 3, flags);
    std::set<void*> blocks;
    for (int i = 0; i < 10; ++i) {
      void* p = pool.allocate();
      ASSERT_TRUE(blocks.insert(p).second);
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % (flags != 0 ? 32 : 8), 0u);
      std::memset(p, i, 24);
    }
    EXPECT_EQ(pool.chunkCount(), 3u);  // 4 + 3 + 3
    for (void* p : blocks) pool.free(p);
  }
}

TEST(AtomicRegularAllocator, FreedBlockIsReusedFirst) {
  Pool pool(16, 8, 0, 0);
  void* a = pool.allocate();
  void* b = pool.allocate();
  pool.free(a);
  EXPECT_EQ(pool.allocate(), a);
  pool.free(b);
  pool.free(a);
  pool.free(nullptr);
  EXPECT_EQ(pool.chunkCount(), 1u);
}

TEST(AtomicRegularAllocator, SinglePageFlagExhausts) {
  Pool pool(16, 2, 0, Pool::SinglePage);
  void* a = pool.allocate();
  void* b = pool.allocate();
  EXPECT_THROW(pool.allocate(), std::bad_alloc);
  pool.free(a);
  EXPECT_EQ(pool.allocate(), a);
  pool.free(a);
  pool.free(b);
}

TEST(AtomicRegularAllocator, AddChunkRefusesEmptyAndOversizedChunks) {
  Pool pool(16, 1, 0, 0);
  EXPECT_FALSE(pool.addChunk(0));
  // Each block takes 16 + 8 = 24 bytes, so the size of this chunk cannot be held in 64 bits.
  EXPECT_FALSE(pool.addChunk(UINT64_MAX / 2));
  EXPECT_EQ(pool.chunkCount(), 1u);
  EXPECT_TRUE(pool.addChunk(5));
  EXPECT_EQ(pool.chunkCount(), 2u);
  std::vector<void*> blocks;
  for (int i = 0; i < 6; ++i) blocks.push_back(pool.allocate());
  EXPECT_EQ(pool.chunkCount(), 2u);
  for (void* p : blocks) pool.free(p);
}

TEST(AtomicRegularAllocator, ConcurrentUseWithoutLocksKeepsBlocksApart) {
  Pool pool(32, 16, 64, 0);
  constexpr int kThreads = 8;
  constexpr int kRounds = 2000;
  constexpr int kHeld = 8;
  std::atomic<bool> go{false};
  std::atomic<int> corrupted{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      std::uint64_t* held[kHeld];
      for (int round = 0; round < kRounds; ++round) {
        // Thread and round together make the stamp: thread 3 in round 5 writes 0x300000005, so a
        // block held by two threads at once shows a foreign value.
        const std::uint64_t stamp = (std::uint64_t(t) << 32) | std::uint64_t(round);
        for (auto& p : held) {
          p = static_cast<std::uint64_t*>(pool.allocate());
          for (int k = 0; k < 4; ++k) p[k] = stamp;
        }
        for (auto* p : held) {
          for (int k = 0; k < 4; ++k)
            if (p[k] != stamp) corrupted.fetch_add(1);
          pool.free(p);
        }
      }
    });
  }
  go = true;
  for (auto& th : threads) th.join();
  EXPECT_EQ(corrupted.load(), 0);

  // Every block is back on the free list exactly once.
  const std::uint64_t chunks = pool.chunkCount();
  const std::uint64_t capacity = 16 + (chunks - 1) * 64;
  std::set<void*> all;
  // A block listed twice would fail the insert, and a lost one would force a new chunk and so
  // change chunkCount below.
  for (std::uint64_t i = 0; i < capacity; ++i) ASSERT_TRUE(all.insert(pool.allocate()).second);
  EXPECT_EQ(pool.chunkCount(), chunks);
  for (void* p : all) pool.free(p);
}

}  // namespace
