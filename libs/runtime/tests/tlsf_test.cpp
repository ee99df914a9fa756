/*
 * Exercises the allocator on buffers the tests own, so each check can look at raw memory as well
 * as at returned pointers. Arena supplies zeroed or patterned words, Pool builds an allocator with
 * a single pool inside one, and walk turns the pool's block chain into a vector that can be
 * indexed. The randomised test compares that vector with its own record of live blocks after each
 * operation, while the others fix single rules: rounding, splitting, merging, size limits, printed
 * messages and damage detection. Control structure and pool share one buffer, with the pool
 * directly behind the control structure.
 */
#include "yq/tlsf.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

// 8-byte aligned memory for an allocator and its pools.
struct Arena {
  // Rounds up to whole words and adds one spare: 40 bytes give 47 / 8 + 1 = 6 words, and 39 bytes
  // give 6 as well. The spare word leaves room for tests that hand over a pointer moved a few
  // bytes into the buffer.
  explicit Arena(std::size_t bytes, std::uint8_t fill = 0) : words((bytes + 7) / 8 + 1) {
    std::memset(words.data(), fill, words.size() * 8);
  }
  void* data() { return words.data(); }
  // Allocator and pool handles point straight into this buffer, so it must not be resized while
  // they are in use. Whole words also let a test compare all of the memory with one vector
  // comparison.
  std::vector<std::uint64_t> words;
};

struct Block {
  void* ptr;
  std::size_t size;
  int used;
};

// Blocks come back in the order the pool walk visits them, which the tests rely on when they read
// blocks[0] as the first allocation and blocks[1] as its neighbour. The lambda captures nothing so
// that it converts to a plain function pointer; the vector travels through the user argument
// instead.
std::vector<Block> walk(yq::pool_t pool) {
  std::vector<Block> blocks;
  yq::tlsf_walk_pool(
      pool,
      [](void* ptr, std::size_t size, int used, void* user) {
        static_cast<std::vector<Block>*>(user)->push_back({ptr, size, used});
      },
      &blocks);
  return blocks;
}

// An allocator with one pool of `pool_bytes` after its control structure.
struct Pool {
  // The arena is built in the initialiser list because the body already needs its address. The
  // byte count passed on is the control structure plus the pool, not the slightly larger size that
  // Arena rounds up to.
  explicit Pool(std::size_t pool_bytes) : arena(yq::tlsf_size() + pool_bytes) {
    tlsf = yq::tlsf_create_with_pool(arena.data(), yq::tlsf_size() + pool_bytes);
    pool = yq::tlsf_get_pool(tlsf);
  }
  // An ASSERT here only leaves this helper. The failure is recorded, but the calling test carries
  // on with its next line.
  void expect_consistent() const {
    ASSERT_EQ(yq::tlsf_check(tlsf), 0);
    ASSERT_EQ(yq::tlsf_check_pool(pool), 0);
  }
  Arena arena;
  yq::tlsf_t tlsf = nullptr;
  yq::pool_t pool = nullptr;
};

// Other tests depend on these values as literals: 24 + 16 = 40 bytes is the smallest pool, and 24
// + 8 = 32 spare bytes are the least that can become a block of their own.
TEST(Tlsf, Constants) {
  EXPECT_EQ(yq::tlsf_size(), 6536u);
  EXPECT_EQ(yq::tlsf_align_size(), 8u);
  EXPECT_EQ(yq::tlsf_block_size_min(), 24u);
  EXPECT_EQ(yq::tlsf_block_size_max(), std::size_t{1} << 32);
  EXPECT_EQ(yq::tlsf_pool_overhead(), 16u);
  EXPECT_EQ(yq::tlsf_alloc_overhead(), 8u);
}

// A shadow model of the live blocks: every step is checked against it.
TEST(Tlsf, RandomisedOperationsKeepThePoolConsistent) {
  constexpr std::size_t pool_bytes = 1 << 20;
  Pool p(pool_bytes);
  ASSERT_NE(p.tlsf, nullptr);
  p.expect_consistent();
  const auto pool_begin = reinterpret_cast<std::uintptr_t>(p.pool);

  // What the test knows about a block it holds: the size it asked for, which may be less than the
  // block's real size, the alignment it may expect, and the seed of its byte pattern. The map
  // below is keyed by the block's address.
  struct Live {
    std::size_t size;
    std::size_t align;
    std::uint8_t seed;
  };
  std::map<std::uintptr_t, Live> live;
  // A fixed seed repeats the same sequence of operations on each run, so a failing step can be
  // reproduced.
  std::mt19937 rng(20240611);
  // Byte i holds seed + i * 31 modulo 256, so seed 250 gives 250, 25, 56 and so on. As 31 is odd,
  // the pattern repeats only after 256 bytes, which exposes contents that were shifted as well as
  // overwritten.
  auto fill = [](void* ptr, std::size_t size, std::uint8_t seed) {
    auto* b = static_cast<std::uint8_t*>(ptr);
    for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 31);
  };
  auto intact = [](const void* ptr, std::size_t size, std::uint8_t seed) {
    auto* b = static_cast<const std::uint8_t*>(ptr);
    for (std::size_t i = 0; i < size; ++i)
      if (b[i] != static_cast<std::uint8_t>(seed + i * 31)) return false;
    return true;
  };
  // Picks a range first and a size within it second, so small requests stay frequent beside ones
  // of nearly 20000 bytes. Each range includes 0, which is why the callers handle a zero size
  // apart from a failed allocation.
  auto random_size = [&] {
    switch (rng() % 4) {
      case 0:
        return static_cast<std::size_t>(rng() % 32);
      case 1:
        return static_cast<std::size_t>(rng() % 300);
      case 2:
        return static_cast<std::size_t>(rng() % 4096);
      default:
        return static_cast<std::size_t>(rng() % 20000);
    }
  };
  // Needs at least one live block, since the remainder by live.size() would otherwise divide by
  // zero. The loop ensures this by sending every step to malloc while the map is empty.
  auto pick = [&] {
    auto it = live.begin();
    std::advance(it, rng() % live.size());
    return it;
  };

  int failures = 0;
  for (int step = 0; step < 2500; ++step) {
    const unsigned op = rng() % 10;
    const auto seed = static_cast<std::uint8_t>(rng());
    if (op < 4 || live.empty()) {  // malloc
      const std::size_t size = random_size();
      void* ptr = yq::tlsf_malloc(p.tlsf, size);
      if (size == 0) {
        ASSERT_EQ(ptr, nullptr);
      }
      if (ptr) {
        ASSERT_GE(yq::tlsf_block_size(ptr), size);
        fill(ptr, size, seed);
        // emplace reports false when the key exists, so this fails if the allocator hands out an
        // address that is still held.
        ASSERT_TRUE(live.emplace(reinterpret_cast<std::uintptr_t>(ptr), Live{size, 8, seed}).second);
      } else if (size) {
        ++failures;
      }
    } else if (op < 6) {  // memalign
      // Gives powers of two from 8 << 0 = 8 up to 8 << 9 = 4096.
      const std::size_t align = std::size_t{8} << (rng() % 10);
      const std::size_t size = random_size();
      void* ptr = yq::tlsf_memalign(p.tlsf, align, size);
      if (ptr) {
        fill(ptr, size, seed);
        ASSERT_TRUE(live.emplace(reinterpret_cast<std::uintptr_t>(ptr), Live{size, align, seed}).second);
      } else if (size) {
        ++failures;
      }
    } else if (op < 8) {  // realloc
      auto it = pick();
      const Live old = it->second;
      const std::size_t size = random_size();
      void* ptr = yq::tlsf_realloc(p.tlsf, reinterpret_cast<void*>(it->first), size);
      if (size == 0) {
        ASSERT_EQ(ptr, nullptr);
        live.erase(it);
      } else if (ptr) {
        // Only the smaller of the two sizes has defined contents: growing from 100 to 300 or
        // shrinking from 300 to 100 both check 100 bytes. This has to run before fill writes the
        // new pattern.
        ASSERT_TRUE(intact(ptr, std::min(old.size, size), old.seed)) << "realloc lost the contents";
        live.erase(it);
        fill(ptr, size, seed);
        // The alignment is recorded as 8 even if the old block came from memalign, so a larger
        // alignment is not expected to survive a realloc.
        ASSERT_TRUE(live.emplace(reinterpret_cast<std::uintptr_t>(ptr), Live{size, 8, seed}).second);
      } else {
        ++failures;  // the old block must be untouched: checked below with the rest
      }
    } else {  // free
      auto it = pick();
      yq::tlsf_free(p.tlsf, reinterpret_cast<void*>(it->first));
      live.erase(it);
    }

    p.expect_consistent();
    const auto blocks = walk(p.pool);
    std::size_t used = 0;
    std::uintptr_t previous_end = 0;
    for (const Block& b : blocks) {
      const auto begin = reinterpret_cast<std::uintptr_t>(b.ptr);
      ASSERT_GE(begin, pool_begin);
      ASSERT_LE(begin + b.size, pool_begin + pool_bytes);
      // Neighbours need not touch, because each block's size word lies between them; a start below
      // the previous end is an overlap.
      ASSERT_GE(begin, previous_end) << "blocks overlap";
      previous_end = begin + b.size;
      if (!b.used) continue;
      ++used;
      auto it = live.find(begin);
      ASSERT_NE(it, live.end()) << "a used block that nobody holds";
      ASSERT_GE(b.size, it->second.size);
      ASSERT_EQ(begin % it->second.align, 0u);
    }
    // Each used block was found in the map above, so equal counts mean that the two sets match one
    // to one.
    ASSERT_EQ(used, live.size()) << "a held block is not in the pool";
    // Rechecks the contents of all held blocks after each step, so a stray write shows up at the
    // step that caused it.
    for (const auto& [ptr, l] : live) ASSERT_TRUE(intact(reinterpret_cast<void*>(ptr), l.size, l.seed)) << step;
  }
  EXPECT_GT(failures, 0) << "the run never filled the pool";

  for (const auto& [ptr, l] : live) yq::tlsf_free(p.tlsf, reinterpret_cast<void*>(ptr));
  p.expect_consistent();
  const auto blocks = walk(p.pool);
  ASSERT_EQ(blocks.size(), 1u) << "freed blocks were not merged back into one";
  // One free block must span the whole pool less its overhead: 1048576 - 16 = 1048560 bytes.
  EXPECT_EQ(blocks[0].size, pool_bytes - 16);
  yq::tlsf_remove_pool(p.tlsf, p.pool);
  EXPECT_EQ(yq::tlsf_malloc(p.tlsf, 8), nullptr);
  EXPECT_EQ(yq::tlsf_check(p.tlsf), 0);
}

TEST(Tlsf, SmallestRequests) {
  Pool p(1 << 16);
  EXPECT_EQ(yq::tlsf_malloc(p.tlsf, 0), nullptr);
  void* one = yq::tlsf_malloc(p.tlsf, 1);
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(yq::tlsf_block_size(one), 24u);
  EXPECT_EQ(yq::tlsf_block_size(nullptr), 0u);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(one) % 8, 0u);
  yq::tlsf_free(p.tlsf, nullptr);
  p.expect_consistent();
}

TEST(Tlsf, RequestOf257BytesNeverTakesTheClassBelowIt) {
  Pool p(1 << 16);
  void* a = yq::tlsf_malloc(p.tlsf, 256);
  // The used barriers keep a and b from merging with each other or with the free rest of the pool,
  // so two separate free blocks of 256 and 264 bytes remain.
  void* barrier1 = yq::tlsf_malloc(p.tlsf, 24);
  void* b = yq::tlsf_malloc(p.tlsf, 264);
  void* barrier2 = yq::tlsf_malloc(p.tlsf, 24);
  ASSERT_TRUE(a && barrier1 && b && barrier2);
  yq::tlsf_free(p.tlsf, a);
  yq::tlsf_free(p.tlsf, b);
  p.expect_consistent();

  void* got = yq::tlsf_malloc(p.tlsf, 257);
  EXPECT_EQ(got, b) << "257 rounds to 264 and must come from the 264..271 class";
  EXPECT_EQ(yq::tlsf_block_size(got), 264u);
  EXPECT_EQ(yq::tlsf_malloc(p.tlsf, 256), a);
  p.expect_consistent();
}

TEST(Tlsf, PoolSizeLimits) {
  Arena control(yq::tlsf_size());
  yq::tlsf_t tlsf = yq::tlsf_create(control.data());
  ASSERT_NE(tlsf, nullptr);

  // 40 bytes hold exactly one minimum block, 24 + 16, so after a single allocation even a request
  // for 1 byte fails.
  Arena exact(40);
  ::testing::internal::CaptureStdout();
  yq::pool_t pool = yq::tlsf_add_pool(tlsf, exact.data(), 40);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  ASSERT_EQ(pool, exact.data());
  void* only = yq::tlsf_malloc(tlsf, 24);
  ASSERT_NE(only, nullptr);
  EXPECT_EQ(yq::tlsf_block_size(only), 24u);
  EXPECT_EQ(yq::tlsf_malloc(tlsf, 1), nullptr);
  yq::tlsf_free(tlsf, only);
  EXPECT_EQ(yq::tlsf_check(tlsf), 0);
  EXPECT_EQ(yq::tlsf_check_pool(pool), 0);

  Arena small(39);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(yq::tlsf_add_pool(tlsf, small.data(), 39), nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "tlsf_add_pool: Memory size must be between 0x28 and 0x100000000 bytes.\n");

  ::testing::internal::CaptureStdout();
  // The size is valid here, so only the alignment message may appear.
  EXPECT_EQ(yq::tlsf_add_pool(tlsf, static_cast<char*>(exact.data()) + 4, 40), nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "tlsf_add_pool: Memory must be aligned by 8 bytes.\n");
}

TEST(Tlsf, MisalignedMemoryPrintsBothMessages) {
  Arena memory(yq::tlsf_size() + 1024);
  ::testing::internal::CaptureStdout();
  // Both messages are expected because the pool step still runs after the control step has refused
  // the address. The offset of 1 plus 1000 bytes stays within the 1024 reserved.
  EXPECT_EQ(yq::tlsf_create_with_pool(static_cast<char*>(memory.data()) + 1, yq::tlsf_size() + 1000), nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "tlsf_create: Memory must be aligned to 8 bytes.\n"
            "tlsf_add_pool: Memory must be aligned by 8 bytes.\n");
}

TEST(Tlsf, MemoryBelowTheControlStructureIsLeftUntouched) {
  for (std::size_t bytes : {std::size_t{0}, std::size_t{100}, yq::tlsf_size() - 8}) {
    // The arena has the full size although a smaller count is passed, so a wrong write would land
    // in owned memory and change the 0xAB pattern.
    Arena memory(yq::tlsf_size(), 0xAB);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(yq::tlsf_create_with_pool(memory.data(), bytes), nullptr) << bytes;
    ::testing::internal::GetCapturedStdout();
    for (std::uint64_t w : memory.words) ASSERT_EQ(w, 0xABABABABABABABABull) << bytes;
  }
  // Room for the control structure but not for a pool: an allocator whose
  // allocations fail.
  Arena memory(yq::tlsf_size() + 32);
  ::testing::internal::CaptureStdout();
  yq::tlsf_t tlsf = yq::tlsf_create_with_pool(memory.data(), yq::tlsf_size() + 32);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "tlsf_add_pool: Memory size must be between 0x28 and 0x100000000 bytes.\n");
  ASSERT_EQ(tlsf, memory.data());
  EXPECT_EQ(yq::tlsf_malloc(tlsf, 8), nullptr);
  EXPECT_EQ(yq::tlsf_check(tlsf), 0);
}

TEST(Tlsf, MemalignOfEightIsMalloc) {
  Pool a(1 << 16), b(1 << 16);
  for (std::size_t size : {1, 24, 100, 257, 1000, 5000}) {
    void* pa = yq::tlsf_malloc(a.tlsf, size);
    void* pb = yq::tlsf_memalign(b.tlsf, 8, size);
    ASSERT_NE(pa, nullptr);
    // The two arenas lie at different addresses, so the offsets from their starts are compared
    // instead of the pointers.
    EXPECT_EQ(static_cast<char*>(pa) - static_cast<char*>(a.arena.data()),
              static_cast<char*>(pb) - static_cast<char*>(b.arena.data()));
    EXPECT_EQ(yq::tlsf_block_size(pa), yq::tlsf_block_size(pb));
  }
  EXPECT_EQ(yq::tlsf_memalign(a.tlsf, 24, 8), nullptr) << "not a power of two";
  void* big = yq::tlsf_memalign(a.tlsf, 4096, 10);
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(big) % 4096, 0u);
  a.expect_consistent();
}

TEST(Tlsf, ReallocShrinksInPlace) {
  Pool p(1 << 16);
  void* x = yq::tlsf_malloc(p.tlsf, 1000);
  // Keeps the freed tail from merging with the rest of the pool. Shrinking to 100 leaves 104
  // bytes, a size word of 8 and a tail of 888; growing to 900, rounded to 904, then fits in the
  // original 1000.
  void* fence = yq::tlsf_malloc(p.tlsf, 24);
  ASSERT_TRUE(x && fence);
  EXPECT_EQ(yq::tlsf_realloc(p.tlsf, x, 980), x);
  EXPECT_EQ(yq::tlsf_block_size(x), 1000u) << "a tail below 32 bytes stays with the block";
  EXPECT_EQ(yq::tlsf_realloc(p.tlsf, x, 100), x);
  EXPECT_EQ(yq::tlsf_block_size(x), 104u);
  const auto blocks = walk(p.pool);
  ASSERT_GE(blocks.size(), 2u);
  EXPECT_EQ(blocks[1].used, 0);
  EXPECT_EQ(blocks[1].size, 1000u - 104u - 8u);
  p.expect_consistent();
  // Growing back into the freed tail keeps the pointer.
  EXPECT_EQ(yq::tlsf_realloc(p.tlsf, x, 900), x);
  p.expect_consistent();
  EXPECT_EQ(yq::tlsf_realloc(p.tlsf, x, 0), nullptr);
  p.expect_consistent();
}

TEST(Tlsf, ABlockSplitsWhenExactly32BytesAreSpare) {
  // 32 spare bytes make the smallest block (24 and its size word); 24 spare
  // bytes stay with the block.
  Pool p(1 << 16);
  void* x = yq::tlsf_malloc(p.tlsf, 1000);
  void* fence = yq::tlsf_malloc(p.tlsf, 24);
  ASSERT_TRUE(x && fence);
  // 1000 - 976 = 24 spare bytes stay in the block, so the fence directly follows it in the walk.
  // At 968 the spare 32 bytes become a free block of 24 between the two.
  EXPECT_EQ(yq::tlsf_realloc(p.tlsf, x, 976), x);
  EXPECT_EQ(yq::tlsf_block_size(x), 1000u);
  ASSERT_EQ(walk(p.pool)[1].ptr, fence);
  EXPECT_EQ(yq::tlsf_realloc(p.tlsf, x, 968), x);
  EXPECT_EQ(yq::tlsf_block_size(x), 968u);
  const auto blocks = walk(p.pool);
  ASSERT_GE(blocks.size(), 3u);
  EXPECT_EQ(blocks[1].used, 0);
  EXPECT_EQ(blocks[1].size, 24u);
  EXPECT_EQ(blocks[2].ptr, fence);
  p.expect_consistent();
}

TEST(Tlsf, AdjacentFreesMerge) {
  Pool p(1 << 16);
  void* a = yq::tlsf_malloc(p.tlsf, 100);
  void* b = yq::tlsf_malloc(p.tlsf, 200);
  void* c = yq::tlsf_malloc(p.tlsf, 300);
  ASSERT_TRUE(a && b && c);
  yq::tlsf_free(p.tlsf, a);
  p.expect_consistent();
  yq::tlsf_free(p.tlsf, b);
  p.expect_consistent();
  auto blocks = walk(p.pool);
  // The three blocks are a merged with b, c, and the free rest. Freeing b joins it backwards to a,
  // and the two payloads gain b's former size word: 104 + 8 + 200 = 312.
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0].used, 0);
  EXPECT_EQ(blocks[0].size, 104u + 8u + 200u);
}

TEST(Tlsf, OversizedReallocLeavesThePoolUntouched) {
  Pool p(1 << 16);
  void* x = yq::tlsf_malloc(p.tlsf, 64);
  ASSERT_NE(x, nullptr);
  std::memset(x, 0x5A, 64);
  const std::vector<std::uint64_t> before = p.arena.words;
  // The sizes sit where rounding up to 8 goes wrong most easily: 2^32 - 7 rounds to 2^32, and the
  // last one, 2^64 - 7, would wrap round to 0.
  for (std::size_t size : {(std::size_t{1} << 32) - 7, std::size_t{1} << 32, ~std::size_t{0}, ~std::size_t{0} - 6}) {
    EXPECT_EQ(yq::tlsf_realloc(p.tlsf, x, size), nullptr) << size;
    // Compares the control structure as well as the pool, and from the second round on also covers
    // the malloc and memalign calls of the round before.
    EXPECT_EQ(p.arena.words, before) << size;
    EXPECT_EQ(yq::tlsf_malloc(p.tlsf, size), nullptr) << size;
    EXPECT_EQ(yq::tlsf_memalign(p.tlsf, 64, size), nullptr) << size;
  }
  EXPECT_EQ(yq::tlsf_block_size(x), 64u);
  p.expect_consistent();
}

TEST(Tlsf, DefaultWalkerPrintsEveryBlock) {
  Pool p(1024);
  void* a = yq::tlsf_malloc(p.tlsf, 40);
  ASSERT_NE(a, nullptr);
  ::testing::internal::CaptureStdout();
  yq::tlsf_walk_pool(p.pool, nullptr, nullptr);
  const std::string out = ::testing::internal::GetCapturedStdout();
  char expected[256];
  // Sizes are printed in hexadecimal, so 40 appears as 28. The address in brackets lies 16 bytes
  // before the payload.
  std::snprintf(expected, sizeof expected, "\t%p used size: 28 (%p)\n", a,
                static_cast<void*>(static_cast<char*>(a) - 16));
  EXPECT_EQ(out.substr(0, std::strlen(expected)), expected);
  // The free remainder is the pool less its overhead, the block of 40 and that block's size word:
  // 960 bytes, printed as 3c0.
  const std::size_t rest = 1024 - 16 - 40 - 8;
  std::snprintf(expected, sizeof expected, " free size: %zx (", rest);
  EXPECT_NE(out.find(expected), std::string::npos) << out;
}

TEST(Tlsf, ChecksNoticeDamage) {
  Pool p(4096);
  void* a = yq::tlsf_malloc(p.tlsf, 100);
  ASSERT_NE(a, nullptr);
  p.expect_consistent();
  // Mark the used block free without listing it.
  auto* size_word = reinterpret_cast<std::uint64_t*>(static_cast<char*>(a) - 8);
  *size_word |= 1;
  EXPECT_LT(yq::tlsf_check_pool(p.pool), 0);
  *size_word &= ~std::uint64_t{1};
  p.expect_consistent();
  // Put a used block into a free list.
  void* b = yq::tlsf_malloc(p.tlsf, 100);
  // Freeing b merges it with the free space behind it, while the used block a in front keeps the
  // merged block starting at b. The word before b is therefore the one belonging to a listed free
  // block.
  yq::tlsf_free(p.tlsf, b);
  *reinterpret_cast<std::uint64_t*>(static_cast<char*>(b) - 8) &= ~std::uint64_t{1};
  EXPECT_LT(yq::tlsf_check(p.tlsf), 0);
}

}  // namespace
