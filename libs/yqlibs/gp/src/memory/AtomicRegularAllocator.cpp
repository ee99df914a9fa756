/*
 * A lock-free pool of equal-sized blocks. Chunks from malloc are cut into blocks that wait on a
 * stack headed by freeHead_; allocate pops from it and adds a chunk when it is empty, and free
 * pushes back. Each head packs an address with a tag in the bits above it, and every change of a
 * head advances the tag, so a thread holding an outdated head fails its exchange even if the same
 * address is on top again.
 */
#include <yq/gp/memory/AtomicRegularAllocator.hpp>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <stdexcept>

namespace YQ::GP::Atomic {

static_assert(sizeof(void*) == 8, "tagged list heads need 64-bit pointers");

namespace {

constexpr std::uint64_t roundUp(std::uint64_t value, std::uint64_t multiple) noexcept {
  return (value + multiple - 1) / multiple * multiple;
}

// The link word at the start of a chunk or a free block. Another thread may
// read it while a block is being pushed back, so it is always accessed
// atomically.
inline std::atomic_ref<std::uint64_t> linkOf(void* p) noexcept {
  return std::atomic_ref<std::uint64_t>(*static_cast<std::uint64_t*>(p));
}

}  // namespace

RegularAllocator::RegularAllocator(std::uint64_t elementSize, std::uint64_t initialBlockCount, std::uint64_t growCount,
                                   int flags)
    : flags_(flags) {
  const bool aligned = (flags & Aligned) != 0;
  headerSize_ = aligned ? 32 : 8;
  const std::uint64_t granularity = aligned ? 32 : 8;
  if (elementSize > UINT64_MAX - headerSize_ - granularity)
    throw std::length_error("element size too large for a pool block");
  // For 20-byte elements this gives 20 + 8 = 28, rounded to 32, or with Aligned 20 + 32 = 52,
  // rounded to 64.
  stride_ = roundUp(std::max<std::uint64_t>(elementSize + headerSize_, 8), granularity);
  growCount_ = growCount != 0 ? growCount : initialBlockCount;
  // Must be set before the first addChunk, which refuses otherwise. If that chunk fails, the pool
  // starts empty and allocate tries again with growCount_ blocks.
  initialized_ = true;
  (void)addChunk(initialBlockCount);
}

RegularAllocator::~RegularAllocator() {
  if (!initialized_) return;
  std::uint64_t head = chunkHead_.load(std::memory_order_acquire);
  while ((head & AddressMask) != 0) {
    void* chunk = reinterpret_cast<void*>(head & AddressMask);
    // Read before the chunk is freed, because the link is stored inside it.
    const std::uint64_t previous = linkOf(chunk).load(std::memory_order_relaxed) & AddressMask;
    chunkHead_.store(previous | ((head & ~AddressMask) + TagUnit), std::memory_order_relaxed);
    std::free(chunk);
    head = chunkHead_.load(std::memory_order_relaxed);
  }
}

void* RegularAllocator::firstBlockOf(void* chunk) const noexcept {
  std::uintptr_t first = reinterpret_cast<std::uintptr_t>(chunk) + headerSize_;
  // A chunk at 0x1010 has its first block at 0x1040 (0x1030 rounded up). Header and stride are
  // multiples of 32, so the elements are aligned as well.
  if ((flags_ & Aligned) != 0) first = (first + 31) & ~std::uintptr_t{31};
  return reinterpret_cast<void*>(first);
}

bool RegularAllocator::addChunk(std::uint64_t blockCount) noexcept {
  if (!initialized_ || blockCount == 0) return false;
  std::uint64_t bytes = 0;
  // malloc aligns to 16 bytes here, so rounding the first block up to 32 skips at most 16 bytes,
  // which the extra 24 cover.
  if (__builtin_mul_overflow(blockCount, stride_, &bytes) ||
      __builtin_add_overflow(bytes, headerSize_ + ((flags_ & Aligned) != 0 ? 24 : 0), &bytes))
    return false;
  void* chunk = std::malloc(bytes);
  if (chunk == nullptr) return false;
  // Every address handed around must fit the 48-bit address part of a head.
  if (reinterpret_cast<std::uintptr_t>(chunk) + bytes > AddressMask) {
    std::free(chunk);
    return false;
  }

  char* first = static_cast<char*>(firstBlockOf(chunk));
  char* last = first + (blockCount - 1) * stride_;
  for (char* block = first; block != last; block += stride_)
    linkOf(block).store(reinterpret_cast<std::uint64_t>(block + stride_), std::memory_order_relaxed);

  std::uint64_t head = chunkHead_.load(std::memory_order_relaxed);
  std::uint64_t next = 0;
  do {
    linkOf(chunk).store(head & AddressMask, std::memory_order_relaxed);
    next = reinterpret_cast<std::uint64_t>(chunk) | ((head & ~AddressMask) + TagUnit);
  } while (!chunkHead_.compare_exchange_weak(head, next, std::memory_order_release, std::memory_order_relaxed));
  chunkCount_.fetch_add(1, std::memory_order_relaxed);

  // The chain first to last is already linked, so one exchange publishes all the blocks. Its
  // release order makes the links visible to the acquiring allocate.
  head = freeHead_.load(std::memory_order_relaxed);
  do {
    linkOf(last).store(head & AddressMask, std::memory_order_relaxed);
    next = reinterpret_cast<std::uint64_t>(first) | ((head & ~AddressMask) + TagUnit);
  } while (!freeHead_.compare_exchange_weak(head, next, std::memory_order_release, std::memory_order_relaxed));
  return true;
}

void* RegularAllocator::allocate() {
  std::uint64_t head = freeHead_.load(std::memory_order_acquire);
  for (;;) {
    const std::uint64_t address = head & AddressMask;
    if (address == 0) {
      if ((flags_ & SinglePage) != 0 && chunkCount() > 0) throw std::bad_alloc();
      if (!addChunk(growCount_)) throw std::bad_alloc();
      // Other threads may already have taken the new blocks, so the loop starts over instead of
      // assuming one is left.
      head = freeHead_.load(std::memory_order_acquire);
      continue;
    }
    void* block = reinterpret_cast<void*>(address);
    // Chunks are only freed by the destructor, so the block stays readable even
    // when another thread takes it first; the tag then makes the exchange fail.
    const std::uint64_t link = linkOf(block).load(std::memory_order_relaxed);
    // If the block was taken meanwhile, link may be outdated, but it is used only when the
    // exchange finds the head and its tag unchanged.
    const std::uint64_t next = (link & AddressMask) | ((head & ~AddressMask) + TagUnit);
    if (freeHead_.compare_exchange_weak(head, next, std::memory_order_acquire, std::memory_order_acquire))
      return static_cast<char*>(block) + headerSize_;
  }
}

void RegularAllocator::free(void* pointer) noexcept {
  if (pointer == nullptr) return;
  // The pointer must come from this pool's allocate and still be in use. The link lies in the
  // header before the element, so pushing the block leaves the element's bytes alone.
  void* block = static_cast<char*>(pointer) - headerSize_;
  std::uint64_t head = freeHead_.load(std::memory_order_relaxed);
  std::uint64_t next = 0;
  do {
    linkOf(block).store(head & AddressMask, std::memory_order_relaxed);
    next = reinterpret_cast<std::uint64_t>(block) | ((head & ~AddressMask) + TagUnit);
  } while (!freeHead_.compare_exchange_weak(head, next, std::memory_order_release, std::memory_order_relaxed));
}

}  // namespace YQ::GP::Atomic
