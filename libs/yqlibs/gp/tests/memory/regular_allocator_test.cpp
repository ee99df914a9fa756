/*
 * Exercises the paged block pools, mostly through a subclass that gets its page memory from malloc
 * and logs each request, so that page sizes, block addresses and returned pages can be compared
 * with worked-out values. A pool goes through init, which normally takes the first page, then
 * allocate and free, and finally releaseAll, after which it can be set up anew. Pages double in
 * block count up to a limit, and a later page is returned once its last block is freed. The
 * closing tests run the concrete pool kinds and the resource trackers.
 */
#include <yq/gp/memory/RegularAllocator.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <set>
#include <thread>
#include <vector>

namespace {

using YQ::GP::DETAIL::RegularAllocatorBase;

// A pool whose page memory comes from malloc and is recorded, and which can be
// told to fail page requests.
class RecordingAllocator : public RegularAllocatorBase {
 public:
  enum class Failure { None, ReturnNull, Throw };

  // releaseAll has to run here, while this class's freeMemory override and its records still
  // exist; in the base destructor a virtual call would no longer reach them.
  ~RecordingAllocator() override { releaseAll(); }

  void* allocateMemory(std::uint64_t bytes) override {
    ++requests;
    if (failure == Failure::ReturnNull) return nullptr;
    if (failure == Failure::Throw) throw std::bad_alloc();
    void* page = std::malloc(bytes);
    pageBytes.push_back(bytes);
    pages.push_back(page);
    live.insert(page);
    return page;
  }

  void freeMemory(void* memory) override {
    // A failed ASSERT leaves the function at once, so an unknown or already returned page is never
    // passed to std::free.
    ASSERT_EQ(live.erase(memory), 1u) << "page returned that was not handed out";
    ++pagesFreed;
    std::free(memory);
  }

  // Block counts of the pages obtained so far.
  std::vector<std::uint64_t> pageBlockCounts() const {
    // Undoes the page size sum to get the block count back. An aligned page of 344 bytes has 64 of
    // header and 24 spare for alignment, leaving 256 / 64 = 4 blocks. The present stride and flags
    // are used, so ask before releaseAll or a new init.
    const std::uint64_t extra = pageHeaderSize() + ((flags() & Aligned) != 0 ? 24 : 0);
    std::vector<std::uint64_t> counts;
    for (std::uint64_t bytes : pageBytes) counts.push_back((bytes - extra) / stride());
    return counts;
  }

  Failure failure = Failure::None;
  int requests = 0;
  int pagesFreed = 0;
  std::vector<std::uint64_t> pageBytes;
  std::vector<void*> pages;  // in the order obtained
  std::set<void*> live;
};

std::vector<void*> allocateN(RegularAllocatorBase& pool, int n) {
  std::vector<void*> blocks;
  for (int i = 0; i < n; ++i) blocks.push_back(pool.allocate());
  return blocks;
}

// One pool configuration with the geometry and page growth expected from it. pageBlockLimit comes
// from largestPage divided by element size plus block header, before rounding to the stride, and
// is at least 1; a largestPage of 0 stands for 0x10000000 bytes.
struct GeometryCase {
  const char* name;
  std::uint64_t elementSize;
  int initialCount;
  int largestPage;
  int flags;
  std::uint64_t stride;
  std::uint64_t pageHeader;
  std::uint64_t blockHeader;
  std::uint64_t pageBlockLimit;
  std::uint64_t firstPageBytes;
  std::vector<std::uint64_t> pageBlockCounts;  // of the first pages as the pool grows
};

// GoogleTest finds this by its name and argument type and uses it to print a failing parameter
// instead of its raw bytes.
void PrintTo(const GeometryCase& c, std::ostream* os) { *os << c.name; }

class RegularAllocatorGeometry : public ::testing::TestWithParam<GeometryCase> {};

TEST_P(RegularAllocatorGeometry, LaysOutBlocksAndGrowsPages) {
  const GeometryCase& c = GetParam();
  RecordingAllocator pool;
  ASSERT_TRUE(pool.init(c.elementSize, c.initialCount, c.largestPage, c.flags));
  EXPECT_EQ(pool.stride(), c.stride);
  EXPECT_EQ(pool.pageHeaderSize(), c.pageHeader);
  EXPECT_EQ(pool.blockHeaderSize(), c.blockHeader);
  EXPECT_EQ(pool.pageBlockLimit(), c.pageBlockLimit);
  ASSERT_EQ(pool.pageBytes.size(), 1u);
  EXPECT_EQ(pool.pageBytes[0], c.firstPageBytes);

  std::uint64_t total = 0;
  for (std::uint64_t n : c.pageBlockCounts) total += n;
  // The total fills the expected pages exactly, for example 4 + 8 + 16 = 28 blocks, so one page
  // too many or too few shows in the comparison below.
  std::vector<void*> blocks = allocateN(pool, static_cast<int>(total));
  EXPECT_EQ(pool.pageBlockCounts(), c.pageBlockCounts);
  EXPECT_EQ(pool.blocksInUse(), total);
  for (void* b : blocks) pool.free(b);
}

// In LimitedBySizeNotStride, 1000 / (100 + 8) gives 9, where dividing by the stride of 112 would
// give 8, so pages go 4, 8, 9 and stay at 9. In TinyLargestPageStillOneBlock, 10 / 72 is 0 and is
// raised to 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegularAllocatorGeometry,
    ::testing::Values(
        GeometryCase{"Plain", 20, 4, 0, 0, 32, 56, 8, 0x10000000 / 28, 4 * 32 + 56, {4, 8, 16}},
        GeometryCase{"Aligned", 20, 4, 0, 4, 64, 64, 32, 0x10000000 / 52, 4 * 64 + 88, {4, 8, 16}},
        GeometryCase{"LimitedBySizeNotStride", 100, 4, 1000, 0, 112, 56, 8, 9, 4 * 112 + 56, {4, 8, 9, 9, 9}},
        GeometryCase{"ZeroElementSize", 0, 2, 0, 0, 8, 56, 8, 0x10000000 / 8, 2 * 8 + 56, {2, 4, 8}},
        GeometryCase{"TinyLargestPageStillOneBlock", 64, 1, 10, 0, 72, 56, 8, 1, 72 + 56, {1, 1, 1}},
        GeometryCase{"SharedPoolShape", 32, 8192, 0, 0, 40, 56, 8, 0x10000000 / 40, 8192 * 40 + 56, {8192, 16384}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RegularAllocator, FreshPageHandsOutBlocksFromTheTopDown) {
  RecordingAllocator pool;
  ASSERT_TRUE(pool.init(20, 4, 0, 0));
  std::vector<void*> blocks = allocateN(pool, 4);
  // Page header 56, stride 32, block header 8: the first block handed out is
  // the highest of the page.
  EXPECT_EQ(blocks[0], static_cast<char*>(pool.pages[0]) + 56 + 3 * 32 + 8);
  for (std::size_t i = 1; i < blocks.size(); ++i)
    EXPECT_EQ(static_cast<char*>(blocks[i - 1]) - static_cast<char*>(blocks[i]), 32);
  EXPECT_EQ(blocks[3], static_cast<char*>(pool.pages[0]) + 56 + 8);
  EXPECT_EQ(pool.pageCount(), 1u);
  // The four blocks of the first page are gone, so this takes a second page of 8; its top block is
  // number 7, at 56 + 7 * 32 + 8 = 288 bytes.
  void* fifth = pool.allocate();
  EXPECT_EQ(pool.pageCount(), 2u);
  EXPECT_EQ(pool.pageBlockCounts(), (std::vector<std::uint64_t>{4, 8}));
  EXPECT_EQ(fifth, static_cast<char*>(pool.pages[1]) + 56 + 7 * 32 + 8);
  for (void* b : blocks) pool.free(b);
  pool.free(fifth);
}

TEST(RegularAllocator, BlocksDoNotOverlapAndKeepTheirContents) {
  for (int flags : {0, int(RegularAllocatorBase::Aligned)}) {
    RecordingAllocator pool;
    ASSERT_TRUE(pool.init(20, 3, 0, flags));
    // Pages of 3, 6, 12 and 24 hold 45 blocks, so 50 reach into a fifth page. All blocks are
    // filled before the first is checked, so a write that strays into a neighbour is found.
    std::vector<void*> blocks = allocateN(pool, 50);
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      std::memset(blocks[i], static_cast<int>(i + 1), 20);
      if (flags != 0)
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(blocks[i]) % 32, 0u);
      else
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(blocks[i]) % 8, 0u);
    }
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      const auto* p = static_cast<const unsigned char*>(blocks[i]);
      for (int k = 0; k < 20; ++k) ASSERT_EQ(p[k], static_cast<unsigned char>(i + 1)) << "block " << i;
    }
    for (void* b : blocks) pool.free(b);
  }
}

// Free blocks come back last in, first out: blocks[4] was freed last and is served first. One page
// of 8 covers everything, hence a single request.
TEST(RegularAllocator, FreedBlockIsHandedOutAgainFirst) {
  RecordingAllocator pool;
  ASSERT_TRUE(pool.init(16, 8, 0, 0));
  std::vector<void*> blocks = allocateN(pool, 5);
  pool.free(blocks[2]);
  pool.free(blocks[4]);
  EXPECT_EQ(pool.allocate(), blocks[4]);
  EXPECT_EQ(pool.allocate(), blocks[2]);
  EXPECT_EQ(pool.requests, 1);
  for (void* b : blocks) pool.free(b);
}

TEST(RegularAllocator, FirstPageStaysWhenEmptyLaterPagesGoAtOnce) {
  RecordingAllocator pool;
  ASSERT_TRUE(pool.init(8, 2, 0, 0));
  std::vector<void*> first = allocateN(pool, 2);
  std::vector<void*> second = allocateN(pool, 4);  // a page of 4
  ASSERT_EQ(pool.pageCount(), 2u);

  for (void* b : first) pool.free(b);
  EXPECT_EQ(pool.pagesFreed, 0);
  EXPECT_EQ(pool.pageCount(), 2u);

  // Leaves one block of the second page in use, which must hold the page until the last free.
  for (std::size_t i = 0; i + 1 < second.size(); ++i) pool.free(second[i]);
  EXPECT_EQ(pool.pagesFreed, 0);
  pool.free(second.back());
  EXPECT_EQ(pool.pagesFreed, 1);
  EXPECT_EQ(pool.pageCount(), 1u);
  EXPECT_EQ(pool.blocksInUse(), 0u);

  // The returned page had the largest block count, so the next page gets that
  // count again instead of doubling further.
  EXPECT_EQ(pool.nextPageBlockCount(), 4u);
  // Two blocks come from the kept first page and four from a new page, which is why the log reads
  // 2, 4, 4.
  std::vector<void*> again = allocateN(pool, 6);
  EXPECT_EQ(pool.pageBlockCounts(), (std::vector<std::uint64_t>{2, 4, 4}));
  for (void* b : again) pool.free(b);
}

TEST(RegularAllocator, PartlyUsedPagesServeBeforeNewPagesAreAdded) {
  RecordingAllocator pool;
  ASSERT_TRUE(pool.init(8, 2, 0, 0));
  std::vector<void*> blocks = allocateN(pool, 6);  // pages of 2 and 4, both full
  pool.free(blocks[0]);                            // first page has a free block again
  const int requests = pool.requests;
  EXPECT_EQ(pool.allocate(), blocks[0]);
  EXPECT_EQ(pool.requests, requests);
  for (void* b : blocks) pool.free(b);
}

TEST(RegularAllocator, SinglePagePoolIsExhaustedAndRecovers) {
  RecordingAllocator pool;
  ASSERT_TRUE(pool.init(24, 3, 0, RegularAllocatorBase::SinglePage));
  std::vector<void*> blocks = allocateN(pool, 3);
  EXPECT_THROW(pool.allocate(), std::bad_alloc);
  EXPECT_EQ(pool.requests, 1);
  pool.free(blocks[1]);
  EXPECT_EQ(pool.allocate(), blocks[1]);
  EXPECT_THROW(pool.allocate(), std::bad_alloc);
  for (void* b : blocks) pool.free(b);
}

TEST(RegularAllocator, PageMemoryFailureThrowsBadAllocAndIsRetried) {
  for (auto failure : {RecordingAllocator::Failure::ReturnNull, RecordingAllocator::Failure::Throw}) {
    RecordingAllocator pool;
    // Set before init, because init already asks for the first page.
    pool.failure = failure;
    EXPECT_TRUE(pool.init(16, 4, 0, 0)) << "init reports success without its first page";
    EXPECT_TRUE(pool.isInitialized());
    EXPECT_EQ(pool.pageCount(), 0u);
    EXPECT_THROW(pool.allocate(), std::bad_alloc);
    pool.failure = RecordingAllocator::Failure::None;
    void* block = pool.allocate();
    EXPECT_NE(block, nullptr);
    EXPECT_EQ(pool.pageCount(), 1u);
    pool.free(block);
  }
}

TEST(RegularAllocator, UninitialisedPoolRefusesToAllocate) {
  RecordingAllocator pool;
  EXPECT_THROW(pool.allocate(), std::bad_alloc);
  EXPECT_EQ(pool.requests, 0);
  pool.releaseAll();  // nothing to do
  pool.free(nullptr);
  EXPECT_FALSE(pool.isInitialized());
}

TEST(RegularAllocator, UnservableConfigurationsAreRefused) {
  struct Case {
    std::uint64_t elementSize;
    int initialCount;
  };
  // The first two have no blocks to start with. UINT64_MAX wraps when the 8-byte header is added;
  // UINT64_MAX - 12 survives that as UINT64_MAX - 4 and wraps when rounded up to a multiple of 8.
  for (Case c : {Case{16, 0}, Case{16, -5}, Case{UINT64_MAX, 4}, Case{UINT64_MAX - 12, 4}}) {
    RecordingAllocator pool;
    EXPECT_FALSE(pool.init(c.elementSize, c.initialCount, 0, 0)) << c.elementSize << " x " << c.initialCount;
    EXPECT_FALSE(pool.isInitialized());
    EXPECT_EQ(pool.requests, 0);
    EXPECT_THROW(pool.allocate(), std::bad_alloc);
  }
}

TEST(RegularAllocator, PageSizeThatOverflowsIsNeverRequested) {
  RecordingAllocator pool;
  // INT_MAX blocks of a little over 2^40 bytes need about 2^71 bytes. init still succeeds, and the
  // page is refused before allocateMemory is called, both here and in the later allocate.
  ASSERT_TRUE(pool.init(std::uint64_t{1} << 40, INT_MAX, INT_MAX, 0));
  EXPECT_EQ(pool.requests, 0);
  EXPECT_THROW(pool.allocate(), std::bad_alloc);
  EXPECT_EQ(pool.requests, 0);
}

TEST(RegularAllocator, SecondInitChangesNothingAndReleaseAllAllowsANewOne) {
  RecordingAllocator pool;
  ASSERT_TRUE(pool.init(20, 4, 0, 0));
  void* block = pool.allocate();
  EXPECT_TRUE(pool.init(100, 9, 0, RegularAllocatorBase::Aligned));
  EXPECT_EQ(pool.stride(), 32u);
  EXPECT_EQ(pool.pageCount(), 1u);
  pool.free(block);

  allocateN(pool, 20);  // several pages, blocks abandoned
  const std::size_t pages = pool.pageCount();
  ASSERT_GT(pages, 1u);
  pool.releaseAll();
  EXPECT_FALSE(pool.isInitialized());
  EXPECT_EQ(pool.pageCount(), 0u);
  EXPECT_EQ(pool.pagesFreed, static_cast<int>(pages));
  EXPECT_TRUE(pool.live.empty());

  ASSERT_TRUE(pool.init(100, 2, 0, RegularAllocatorBase::Aligned));
  // 100 + 32 = 132 rounds up to 160, so the new geometry is in force after releaseAll.
  EXPECT_EQ(pool.stride(), 160u);
  void* aligned = pool.allocate();
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(aligned) % 32, 0u);
  pool.free(aligned);
}

// Compares the pool with a simple list of live blocks over 20000 random steps. The fixed seed
// repeats the same sequence on each run. Slightly more allocations than frees make the pool grow,
// and the limit of 400 / (12 + 8) = 20 blocks per page keeps pages small, so that many are needed.
TEST(RegularAllocator, RandomUseMatchesAModel) {
  RecordingAllocator pool;
  ASSERT_TRUE(pool.init(12, 3, 400, 0));
  std::mt19937 rng(12345);
  std::vector<std::pair<void*, std::uint32_t>> live;
  std::set<void*> handedOut;
  for (int step = 0; step < 20000; ++step) {
    if (live.empty() || rng() % 100 < 55) {
      void* p = pool.allocate();
      ASSERT_TRUE(handedOut.insert(p).second) << "block handed out twice";
      const std::uint32_t tag = static_cast<std::uint32_t>(rng());
      std::memcpy(p, &tag, sizeof tag);
      // Tags the first and last four of the 12 bytes, so damage from a neighbour on either side
      // shows.
      std::memcpy(static_cast<char*>(p) + 8, &tag, sizeof tag);
      live.emplace_back(p, tag);
    } else {
      const std::size_t i = rng() % live.size();
      auto [p, tag] = live[i];
      std::uint32_t a = 0, b = 0;
      std::memcpy(&a, p, sizeof a);
      std::memcpy(&b, static_cast<char*>(p) + 8, sizeof b);
      ASSERT_EQ(a, tag);
      ASSERT_EQ(b, tag);
      pool.free(p);
      handedOut.erase(p);
      live[i] = live.back();
      live.pop_back();
    }
    ASSERT_EQ(pool.blocksInUse(), live.size());
  }
  for (auto& [p, tag] : live) pool.free(p);
  EXPECT_EQ(pool.pageCount(), 1u);
  EXPECT_EQ(pool.live.size(), 1u);
}

// Every concrete pool kind serves blocks from its own page memory.
template <typename Pool>
class RegularAllocatorKinds : public ::testing::Test {};

using PoolKinds =
    ::testing::Types<YQ::GP::DETAIL::TURegularAllocatorWT, YQ::GP::DETAIL::TURegularAllocator, YQ::GP::RegularAllocator,
                     YQ::GP::DA::RegularAllocator, YQ::GP::DETAIL::TUMFRegularAllocator>;
TYPED_TEST_SUITE(RegularAllocatorKinds, PoolKinds);

TYPED_TEST(RegularAllocatorKinds, AllocateFreeAndReleaseAll) {
  TypeParam pool;
  EXPECT_FALSE(pool.isInitialized());
  ASSERT_TRUE(pool.init(40, 4, 0, 0));
  std::vector<void*> blocks;
  for (int i = 0; i < 30; ++i) {
    blocks.push_back(pool.allocate());
    std::memset(blocks.back(), i, 40);
  }
  EXPECT_EQ(pool.blocksInUse(), 30u);
  for (std::size_t i = 0; i < blocks.size(); i += 2) pool.free(blocks[i]);
  EXPECT_EQ(pool.blocksInUse(), 15u);
  // Fifteen blocks are still out here; releaseAll takes back their pages regardless, and those
  // pointers are dead afterwards.
  pool.releaseAll();
  EXPECT_FALSE(pool.isInitialized());
  EXPECT_EQ(pool.pageCount(), 0u);
}

TEST(ResourceTrackers, AcceptEveryReportUnderTheDefaultName) {
  YQ::GP::DETAIL::TUResourceTracker tu;
  YQ::GP::DETAIL::TUMFResourceTracker tumf;
  YQ::GP::ResourceTracker tracker;
  for (YQ::GP::DETAIL::ResourceTrackerBase* t :
       std::initializer_list<YQ::GP::DETAIL::ResourceTrackerBase*>{&tu, &tumf, &tracker}) {
    EXPECT_STREQ(t->name(), "?");
    // Positive, zero and negative amounts are all accepted through the base class pointer.
    EXPECT_TRUE(t->track(8192, "memory"));
    EXPECT_TRUE(t->track(0, ""));
    EXPECT_TRUE(t->track(-1, "handles"));
  }
}

TEST(ResourceTrackers, TrackedPoolInitialisesAndCarriesItsTracker) {
  YQ::GP::RegularAllocator pool;
  EXPECT_STREQ(pool.tracker().name(), "?");
  EXPECT_TRUE(pool.init(32, 16, 0, 0));
  EXPECT_EQ(pool.pageCount(), 1u);
  // A refused configuration is not reported to the tracker and fails.
  YQ::GP::DETAIL::TURegularAllocator refused;
  EXPECT_FALSE(refused.init(32, 0, 0, 0));
  EXPECT_FALSE(refused.isInitialized());
  pool.releaseAll();
}

}  // namespace
