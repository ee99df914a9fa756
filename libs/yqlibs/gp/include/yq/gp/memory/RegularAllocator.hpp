#pragma once
// Regular (fixed block size) pool allocators.
//
// A regular allocator hands out blocks of one element size, carved from pages
// that it obtains in growing sizes (each new page holds twice the blocks of the
// one before, up to a limit) and gives back when they fall empty. The first
// page of a pool is kept until `releaseAll`.
//
// The classes differ in where page memory comes from (operator new[] or
// malloc), whether the pool carries a resource tracker and whether it carries
// a lock. A pool is not thread-safe by itself: the pools with a recursive
// mutex expect their callers to hold it around every pool operation, which
// `DA::RegularAllocator::allocate` and `DA::RegularAllocator::freeShared` do.
//
// Destroying a pool does not release its pages; call `releaseAll` first when
// the pool is not meant to live until the end of the process.
#include <cstddef>
#include <cstdint>
#include <mutex>

#include <yq/gp/memory/ResourceTracker.hpp>

namespace YQ::GP {
namespace DETAIL {

class RegularAllocatorBase {
 public:
  // Flag bits of `init`.
  enum : int {
    // Never add a page once one exists.
    SinglePage = 1,
    // Blocks (and the memory handed out) start on 32-byte boundaries.
    Aligned = 4,
  };

  // Default largest page size (bytes) when `init` is given 0 or less.
  static constexpr std::uint64_t DefaultLargestPage = 0x10000000;

  constexpr RegularAllocatorBase() noexcept = default;
  RegularAllocatorBase(const RegularAllocatorBase&) = delete;
  RegularAllocatorBase& operator=(const RegularAllocatorBase&) = delete;

  // Page memory. A page is one call of each.
  virtual void* allocateMemory(std::uint64_t bytes) = 0;
  virtual void freeMemory(void* memory) = 0;
  // Releases nothing; see the note at the top of this file.
  virtual ~RegularAllocatorBase();

  // Configures the pool and adds its first page. Returns true, also when the
  // pool was already initialised (nothing changes then) and also when the
  // first page could not be obtained (the first `allocate` tries again).
  // Returns false, leaving the pool uninitialised, for a configuration no pool
  // can serve: an initial block count below 1 or an element size so large
  // that a block's size cannot be represented.
  bool init(std::uint64_t elementSize, int initialBlockCount, int largestPageBytes, int flags);

  // One block of the element size given to `init`. Throws std::bad_alloc when
  // no block is free and no page can be added, and when the pool has not been
  // initialised.
  void* allocate();

  // Gives a block back; null does nothing. A page other than the first that
  // falls empty is returned at once.
  void free(void* block) noexcept;

  // Returns every page and makes the pool uninitialised; a later `init`
  // configures it anew. Does nothing on an uninitialised pool.
  void releaseAll() noexcept;

  // Configuration and state, for diagnostics.
  bool isInitialized() const noexcept { return initialized_; }
  std::uint64_t elementSize() const noexcept { return elementSize_; }
  std::uint64_t stride() const noexcept { return stride_; }
  std::uint64_t nextPageBlockCount() const noexcept { return nextPageBlocks_; }
  std::uint64_t largestPageBlockCount() const noexcept { return largestPageBlocks_; }
  std::uint64_t pageBlockLimit() const noexcept { return pageBlockLimit_; }
  std::uint64_t pageHeaderSize() const noexcept { return pageHeaderSize_; }
  std::uint64_t blockHeaderSize() const noexcept { return blockHeaderSize_; }
  int flags() const noexcept { return flags_; }
  // Number of pages the pool holds.
  std::size_t pageCount() const noexcept;
  // Number of blocks handed out and not yet given back.
  std::uint64_t blocksInUse() const noexcept;

 protected:
  struct Page {
    Page* prevPage;
    Page* nextPage;
    Page* prevFree;
    Page* nextFree;
    void* freeHead;
    std::uint64_t inUse;
    std::uint64_t capacity;
  };
  static_assert(sizeof(Page) == 56, "page header layout");

  // Adds a page of the next page block count; null when the single-page flag
  // forbids it or the page memory cannot be obtained.
  Page* addPage() noexcept;

 private:
  void linkPage(Page* page) noexcept;
  void unlinkAll(Page* page) noexcept;
  void unlinkFree(Page* page) noexcept;
  void appendFree(Page* page) noexcept;

  std::uint64_t elementSize_ = 0;
  std::uint64_t stride_ = 0;
  std::uint64_t nextPageBlocks_ = 0;
  std::uint64_t largestPageBlocks_ = 0;
  std::uint64_t pageBlockLimit_ = 0;
  std::uint64_t pageHeaderSize_ = 0;
  std::uint64_t blockHeaderSize_ = 0;
  int flags_ = 0;
  bool initialized_ = false;
  Page* firstPage_ = nullptr;
  Page* lastPage_ = nullptr;
  Page* firstFree_ = nullptr;
  Page* lastFree_ = nullptr;
};

// Pages from operator new[] / operator delete[].
class TURegularAllocatorWT : public RegularAllocatorBase {
 public:
  constexpr TURegularAllocatorWT() noexcept = default;
  void* allocateMemory(std::uint64_t bytes) override;
  void freeMemory(void* memory) override;
  ~TURegularAllocatorWT() override;
};

// As TURegularAllocatorWT, with a resource tracker that `init` reports to.
class TURegularAllocator : public TURegularAllocatorWT {
 public:
  constexpr TURegularAllocator() noexcept = default;
  ~TURegularAllocator() override;

  // The base `init`, then the tracker's `track` with the initial block count
  // and the kind "memory". When the tracker refuses, every page is released
  // and the result is false.
  bool init(std::uint64_t elementSize, int initialBlockCount, int largestPageBytes, int flags);

  TUResourceTracker& tracker() noexcept { return tracker_; }

 private:
  TUResourceTracker tracker_;
};

// Pages from malloc / free.
class TUMFRegularAllocator : public RegularAllocatorBase {
 public:
  constexpr TUMFRegularAllocator() noexcept = default;
  void* allocateMemory(std::uint64_t bytes) override;
  void freeMemory(void* memory) override;
  ~TUMFRegularAllocator() override;
};

}  // namespace DETAIL

// A tracked pool with a recursive mutex for its callers to hold.
class RegularAllocator : public DETAIL::TURegularAllocator {
 public:
  RegularAllocator() noexcept = default;
  ~RegularAllocator() override;

  std::recursive_mutex& mutex() noexcept { return mutex_; }

 private:
  std::recursive_mutex mutex_;
};

namespace DA {

// The pool kind of the library's shared pool.
class RegularAllocator : public DETAIL::TURegularAllocator {
 public:
  constexpr RegularAllocator() noexcept = default;
  ~RegularAllocator() override;

  // The base `allocate` with this pool's mutex held.
  void* allocate();

  // Gives `block` back to the shared pool (`sharedAllocator`) with the shared
  // pool's mutex held, whatever object it is called for.
  static void freeShared(void* block) noexcept;

  std::recursive_mutex& mutex() noexcept { return mutex_; }

 private:
  std::recursive_mutex mutex_;
};

// The library's one shared pool of 32-byte blocks. The library's start-up
// acquires it (see `acquireSharedAllocator`) before `main`, so it is ready for
// use by then; it lives until the end of the process. Users hold its mutex
// around each allocation and release.
extern RegularAllocator sharedAllocator;

// Takes a use of the shared pool; the first use sets it up (32-byte blocks,
// 8192 blocks in the first page, default largest page, no flags). Returns
// whether the pool is set up.
bool acquireSharedAllocator();

// Gives a use back; the last one returns every page of the shared pool.
// Releasing more often than acquiring does nothing.
void releaseSharedAllocator();

// Current number of uses of the shared pool.
int sharedAllocatorUseCount();

}  // namespace DA
}  // namespace YQ::GP
