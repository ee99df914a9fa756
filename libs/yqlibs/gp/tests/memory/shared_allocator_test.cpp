/*
 * Checks the process-wide pool of 32-byte blocks and the use count that keeps it alive. Acquiring
 * raises the count and releasing lowers it; the pool gives up its pages when the count reaches
 * zero and is set up again by the next acquire. The tests share that one pool, so each must return
 * its blocks and leave the count at 1 for those that follow, and the first test expects to run
 * before anything else has taken a use.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <yq/gp/memory/RegularAllocator.hpp>

namespace {

using YQ::GP::DA::acquireSharedAllocator;
using YQ::GP::DA::releaseSharedAllocator;
using YQ::GP::DA::sharedAllocator;
using YQ::GP::DA::sharedAllocatorUseCount;

TEST(SharedAllocator, IsReadyBeforeAnyCallerAcquiresIt) {
  // The library's start-up holds one use; nobody else has acquired it.
  EXPECT_EQ(sharedAllocatorUseCount(), 1);
  ASSERT_TRUE(sharedAllocator.isInitialized());
  EXPECT_EQ(sharedAllocator.elementSize(), 32u);
  EXPECT_EQ(sharedAllocator.stride(), 40u);
  EXPECT_EQ(sharedAllocator.flags(), 0);
  EXPECT_GE(sharedAllocator.largestPageBlockCount(), 8192u);
  EXPECT_GE(sharedAllocator.pageCount(), 1u);

  // A region-style user: take a node under the pool's mutex, fill all 32
  // bytes, give it back.
  void* node = nullptr;
  {
    std::lock_guard<std::recursive_mutex> lock(sharedAllocator.mutex());
    // The qualified name calls the base class's allocate directly, past any override, so the lock
    // above has to cover it. The mutex is recursive, so its holder may lock it again.
    node = sharedAllocator.YQ::GP::DETAIL::RegularAllocatorBase::allocate();
  }
  std::memset(node, 0xAB, 32);
  {
    std::lock_guard<std::recursive_mutex> lock(sharedAllocator.mutex());
    sharedAllocator.free(node);
  }
  EXPECT_EQ(sharedAllocator.blocksInUse(), 0u);
}

TEST(SharedAllocator, UseCountKeepsThePoolUntilTheLastRelease) {
  const std::size_t pagesBefore = sharedAllocator.pageCount();
  EXPECT_TRUE(acquireSharedAllocator());
  EXPECT_TRUE(acquireSharedAllocator());
  EXPECT_EQ(sharedAllocatorUseCount(), 3);
  releaseSharedAllocator();
  releaseSharedAllocator();
  EXPECT_EQ(sharedAllocatorUseCount(), 1);
  EXPECT_TRUE(sharedAllocator.isInitialized());
  EXPECT_EQ(sharedAllocator.pageCount(), pagesBefore);

  // Giving back the start-up's use as well returns every page; further
  // releases do nothing; a new acquire sets the pool up again.
  releaseSharedAllocator();
  EXPECT_EQ(sharedAllocatorUseCount(), 0);
  EXPECT_FALSE(sharedAllocator.isInitialized());
  EXPECT_EQ(sharedAllocator.pageCount(), 0u);
  releaseSharedAllocator();
  EXPECT_EQ(sharedAllocatorUseCount(), 0);
  EXPECT_THROW(sharedAllocator.allocate(), std::bad_alloc) << "a released pool must not hand out memory";

  // Puts back the one use that start-up held, which the other tests rely on.
  EXPECT_TRUE(acquireSharedAllocator());
  EXPECT_EQ(sharedAllocatorUseCount(), 1);
  EXPECT_TRUE(sharedAllocator.isInitialized());
  EXPECT_EQ(sharedAllocator.pageCount(), 1u);
  void* block = sharedAllocator.allocate();
  YQ::GP::DA::RegularAllocator::freeShared(block);
}

TEST(SharedAllocator, FreeSharedReturnsToTheSharedPoolWhateverObjectIsUsed) {
  YQ::GP::DA::RegularAllocator other;
  void* block = sharedAllocator.allocate();
  EXPECT_EQ(sharedAllocator.blocksInUse(), 1u);
  // freeShared is static, so the object before the dot plays no part: the block goes to the shared
  // pool and other stays uninitialised.
  other.freeShared(block);
  EXPECT_EQ(sharedAllocator.blocksInUse(), 0u);
  EXPECT_FALSE(other.isInitialized());
}

TEST(SharedAllocator, ConcurrentAllocateAndFreeSharedKeepBlocksApart) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 20;
  constexpr int kHeld = 1200;  // 8 x 1200 blocks need a second page
  std::atomic<bool> go{false};
  std::atomic<int> corrupted{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      std::vector<std::uint64_t*> held;
      for (int round = 0; round < kRounds; ++round) {
        for (int i = 0; i < kHeld; ++i) {
          auto* p = static_cast<std::uint64_t*>(sharedAllocator.allocate());
          // Thread in the upper half, running number in the lower: round 3, block 7 gives 3 * 1200
          // + 7 = 3607. The check below recomputes it from the index, so held must be empty at the
          // start of a round.
          for (int k = 0; k < 4; ++k) p[k] = (std::uint64_t(t) << 32) | std::uint64_t(round * kHeld + i);
          held.push_back(p);
        }
        for (std::size_t i = 0; i < held.size(); ++i) {
          const std::uint64_t expected = (std::uint64_t(t) << 32) | std::uint64_t(round * kHeld + int(i));
          for (int k = 0; k < 4; ++k)
            if (held[i][k] != expected) corrupted.fetch_add(1);
          YQ::GP::DA::RegularAllocator::freeShared(held[i]);
        }
        held.clear();
      }
    });
  }
  go = true;
  for (auto& th : threads) th.join();
  EXPECT_EQ(corrupted.load(), 0);
  EXPECT_EQ(sharedAllocator.blocksInUse(), 0u);
}

}  // namespace
