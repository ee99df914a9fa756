/*
 * Block pools that grow page by page, with variants that differ in where pages come from and
 * whether calls are locked. RegularAllocatorBase keeps every page on one list and pages with free
 * blocks on a second; allocate takes from the front of the second, and free finds the page through
 * the pointer in the block's header. Derived classes supply allocateMemory and freeMemory. The
 * base does no locking, and init must succeed before allocate.
 */
#include <yq/gp/memory/RegularAllocator.hpp>

#include <algorithm>
#include <cstdlib>
#include <new>

namespace YQ::GP {
namespace DETAIL {

namespace {

constexpr std::uint64_t roundUp(std::uint64_t value, std::uint64_t multiple) noexcept {
  return (value + multiple - 1) / multiple * multiple;
}

constexpr std::uintptr_t roundUpAddress(std::uintptr_t value, std::uintptr_t multiple) noexcept {
  return (value + multiple - 1) / multiple * multiple;
}

// A block's first pointer: the next free block while free, the owning page
// while in use.
inline void*& blockLink(void* block) noexcept { return *static_cast<void**>(block); }

}  // namespace

RegularAllocatorBase::~RegularAllocatorBase() = default;

bool RegularAllocatorBase::init(std::uint64_t elementSize, int initialBlockCount, int largestPageBytes, int flags) {
  // A repeated init succeeds without changing the layout, since existing blocks depend on it.
  if (initialized_) return true;
  // A pool without blocks in its first page never grows (the doubling of 0 is
  // 0), and a negative count would ask for an absurd page: refuse both.
  if (initialBlockCount < 1) return false;

  const bool aligned = (flags & Aligned) != 0;
  const std::uint64_t blockHeader = aligned ? 32 : 8;
  const std::uint64_t granularity = aligned ? 32 : 8;
  // A block whose size overflows cannot be laid out.
  if (elementSize > UINT64_MAX - blockHeader - granularity) return false;

  flags_ = flags;
  // The seven Page fields take 56 bytes at 8 each; the aligned layout uses 64 to stay a multiple
  // of 32.
  pageHeaderSize_ = aligned ? 64 : 56;
  blockHeaderSize_ = blockHeader;
  elementSize_ = elementSize;
  const std::uint64_t s = std::max<std::uint64_t>(elementSize + blockHeader, 8);
  stride_ = roundUp(s, granularity);

  const std::uint64_t largest =
      largestPageBytes > 0 ? static_cast<std::uint64_t>(largestPageBytes) : DefaultLargestPage;
  // With 20-byte elements and a 4096-byte limit, s is 28 and the limit 146 blocks, although at a
  // stride of 32 they fill 4672 bytes.
  pageBlockLimit_ = largest / s;  // by the unrounded size, as the pool always did
  // A limit of 0 would make the next page size 0, and addPage would then refuse to grow.
  if (pageBlockLimit_ == 0) pageBlockLimit_ = 1;

  nextPageBlocks_ = largestPageBlocks_ = static_cast<std::uint64_t>(static_cast<std::int64_t>(initialBlockCount));

  (void)addPage();
  // Set even when the first page could not be had: allocate then finds no free page and tries
  // addPage again.
  initialized_ = true;
  return true;
}

RegularAllocatorBase::Page* RegularAllocatorBase::addPage() noexcept {
  if ((flags_ & SinglePage) != 0 && firstPage_ != nullptr) return nullptr;

  const std::uint64_t n = nextPageBlocks_;
  if (n == 0 || stride_ == 0) return nullptr;
  const bool aligned = (flags_ & Aligned) != 0;
  std::uint64_t bytes = 0;
  if (__builtin_mul_overflow(n, stride_, &bytes) ||
      __builtin_add_overflow(bytes, pageHeaderSize_ + (aligned ? 24 : 0), &bytes))
    return nullptr;

  void* memory = nullptr;
  // This method is noexcept, so a bad_alloc escaping from allocateMemory would end the program.
  // Both this and a null result become a null return.
  try {
    memory = allocateMemory(bytes);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  if (memory == nullptr) return nullptr;

  Page* page = ::new (memory) Page{nullptr, nullptr, nullptr, nullptr, nullptr, 0, n};
  linkPage(page);

  std::uintptr_t first = reinterpret_cast<std::uintptr_t>(memory) + pageHeaderSize_;
  if (aligned) first = roundUpAddress(first, 32);
  void* previous = nullptr;
  // Each block links to the one below it, and the lowest ends the chain with null: three blocks
  // form 2, 1, 0.
  for (std::uint64_t i = 0; i < n; ++i) {
    void* block = reinterpret_cast<void*>(first + i * stride_);
    blockLink(block) = previous;
    previous = block;
  }
  page->freeHead = previous;  // the highest block is handed out first

  largestPageBlocks_ = std::max(largestPageBlocks_, n);
  // Starting from 4 blocks with a limit of 146, pages hold 4, 8, 16, 32, 64, 128, then 146 each. A
  // first page of 500 is not cut down, but later ones hold 146.
  if (nextPageBlocks_ >= largestPageBlocks_) nextPageBlocks_ = std::min(2 * nextPageBlocks_, pageBlockLimit_);
  return page;
}

void* RegularAllocatorBase::allocate() {
  // An uninitialised pool has no block layout; handing out memory from it
  // would write past its pages.
  if (!initialized_) throw std::bad_alloc();
  if (firstFree_ == nullptr && addPage() == nullptr) throw std::bad_alloc();

  // A page on the free list has inUse below capacity, so its freeHead is not null.
  Page* page = firstFree_;
  void* block = page->freeHead;
  page->freeHead = blockLink(block);
  blockLink(block) = page;
  // A page leaves the free list as soon as its last block is taken, which keeps that invariant.
  if (++page->inUse >= page->capacity) unlinkFree(page);
  return static_cast<char*>(block) + blockHeaderSize_;
}

void RegularAllocatorBase::free(void* pointer) noexcept {
  if (pointer == nullptr) return;
  void* block = static_cast<char*>(pointer) - blockHeaderSize_;
  // The owner must be read before the next line reuses the same word as the free-chain link.
  Page* page = static_cast<Page*>(blockLink(block));
  blockLink(block) = page->freeHead;
  page->freeHead = block;
  // Tested before the count drops: a page that was full is not on the free list and has to rejoin
  // it.
  if (page->inUse >= page->capacity) appendFree(page);
  // The first page stays even when empty; any other page goes back as soon as its last block is
  // freed.
  if (--page->inUse == 0 && page != firstPage_) {
    // Undoes the doubling when a largest page goes: with pages of 4 and 8 the next size is 16, and
    // freeing the 8 sets it back to 8.
    if (page->capacity >= largestPageBlocks_) nextPageBlocks_ = largestPageBlocks_;
    unlinkAll(page);
    freeMemory(page);
  }
}

// Frees pages even if blocks are still in use, so their pointers become invalid. Afterwards init
// can set the pool up again, with another layout if wanted.
void RegularAllocatorBase::releaseAll() noexcept {
  if (!initialized_) return;
  while (firstPage_ != nullptr) {
    Page* page = firstPage_;
    unlinkAll(page);
    freeMemory(page);
  }
  initialized_ = false;
}

std::size_t RegularAllocatorBase::pageCount() const noexcept {
  std::size_t count = 0;
  for (const Page* page = firstPage_; page != nullptr; page = page->nextPage) ++count;
  return count;
}

std::uint64_t RegularAllocatorBase::blocksInUse() const noexcept {
  std::uint64_t count = 0;
  for (const Page* page = firstPage_; page != nullptr; page = page->nextPage) count += page->inUse;
  return count;
}

void RegularAllocatorBase::linkPage(Page* page) noexcept {
  page->prevPage = lastPage_;
  page->nextPage = nullptr;
  if (lastPage_ != nullptr)
    lastPage_->nextPage = page;
  else
    firstPage_ = page;
  lastPage_ = page;
  appendFree(page);
}

void RegularAllocatorBase::appendFree(Page* page) noexcept {
  page->prevFree = lastFree_;
  page->nextFree = nullptr;
  if (lastFree_ != nullptr)
    lastFree_->nextFree = page;
  else
    firstFree_ = page;
  lastFree_ = page;
}

void RegularAllocatorBase::unlinkFree(Page* page) noexcept {
  // A page alone on the list has null links on both sides, so only the firstFree_ test tells it
  // from an unlisted one.
  const bool listed = page->prevFree != nullptr || page->nextFree != nullptr || firstFree_ == page;
  if (!listed) return;
  if (page->prevFree != nullptr)
    page->prevFree->nextFree = page->nextFree;
  else
    firstFree_ = page->nextFree;
  if (page->nextFree != nullptr)
    page->nextFree->prevFree = page->prevFree;
  else
    lastFree_ = page->prevFree;
  // The listed test relies on these being null once the page is off the list.
  page->prevFree = page->nextFree = nullptr;
}

void RegularAllocatorBase::unlinkAll(Page* page) noexcept {
  // Does nothing for a full page, which releaseAll may pass.
  unlinkFree(page);
  if (page->prevPage != nullptr)
    page->prevPage->nextPage = page->nextPage;
  else
    firstPage_ = page->nextPage;
  if (page->nextPage != nullptr)
    page->nextPage->prevPage = page->prevPage;
  else
    lastPage_ = page->prevPage;
  page->prevPage = page->nextPage = nullptr;
}

// Reports failure by throwing, whereas the malloc variant below returns null; addPage handles
// both.
void* TURegularAllocatorWT::allocateMemory(std::uint64_t bytes) { return ::operator new[](bytes); }
void TURegularAllocatorWT::freeMemory(void* memory) { ::operator delete[](memory); }
TURegularAllocatorWT::~TURegularAllocatorWT() = default;

TURegularAllocator::~TURegularAllocator() = default;

bool TURegularAllocator::init(std::uint64_t elementSize, int initialBlockCount, int largestPageBytes, int flags) {
  if (!RegularAllocatorBase::init(elementSize, initialBlockCount, largestPageBytes, flags)) return false;
  // On failure the first page is given back and the pool is uninitialised again, so allocate
  // throws until a later init succeeds.
  if (!tracker_.track(initialBlockCount, "memory")) {
    releaseAll();
    return false;
  }
  return true;
}

void* TUMFRegularAllocator::allocateMemory(std::uint64_t bytes) { return std::malloc(bytes); }
void TUMFRegularAllocator::freeMemory(void* memory) { std::free(memory); }
TUMFRegularAllocator::~TUMFRegularAllocator() = default;

}  // namespace DETAIL

RegularAllocator::~RegularAllocator() = default;

namespace DA {

RegularAllocator::~RegularAllocator() = default;

void* RegularAllocator::allocate() {
  // The guard also releases the mutex when allocate throws bad_alloc.
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return DETAIL::TURegularAllocator::allocate();
}

void RegularAllocator::freeShared(void* block) noexcept {
  // Takes the shared pool's mutex, the one its allocate uses, so the block must come from
  // sharedAllocator.
  std::lock_guard<std::recursive_mutex> lock(sharedAllocator.mutex_);
  sharedAllocator.free(block);
}

}  // namespace DA
}  // namespace YQ::GP
