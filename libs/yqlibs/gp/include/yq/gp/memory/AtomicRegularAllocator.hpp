#pragma once
// Lock-free fixed block size pool.
//
// Memory comes from malloc in chunks of blocks. Chunks are kept on an atomic
// list until the pool is destroyed; free blocks are kept on an atomic list.
// Both list heads are tagged pointers: the low 48 bits hold the address, the
// high 16 bits a counter that grows with every change, so that a head that
// was popped and pushed back in between is not mistaken for the one a thread
// read before.
//
// `allocate` and `free` may be called from any number of threads at once
// without a lock. Blocks must all be given back before the pool is destroyed.
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace YQ::GP::Atomic {

class RegularAllocator {
 public:
  // Flag bits (as for the regular allocators).
  enum : int {
    SinglePage = 1,  // never add a chunk after the first
    Aligned = 4,     // blocks start on 32-byte boundaries
  };

  // Sets the pool up and adds a first chunk of `initialBlockCount` blocks.
  // A grow count of 0 means chunks added later get `initialBlockCount` blocks.
  // An element size too large for a block to be represented throws
  // std::length_error.
  RegularAllocator(std::uint64_t elementSize, std::uint64_t initialBlockCount, std::uint64_t growCount, int flags);
  RegularAllocator(const RegularAllocator&) = delete;
  RegularAllocator& operator=(const RegularAllocator&) = delete;
  // Frees every chunk.
  virtual ~RegularAllocator();

  // Adds a chunk of `blockCount` blocks to the free list; false when the
  // memory cannot be obtained (or the count is 0 or too large).
  bool addChunk(std::uint64_t blockCount) noexcept;

  // One block of the element size. When no block is free, adds a chunk of the
  // grow count; throws std::bad_alloc when that is not possible (no memory,
  // or the single-page flag).
  void* allocate();

  // Gives a block back; null does nothing.
  void free(void* block) noexcept;

  std::uint64_t stride() const noexcept { return stride_; }
  std::uint64_t growCount() const noexcept { return growCount_; }
  std::uint64_t headerSize() const noexcept { return headerSize_; }
  int flags() const noexcept { return flags_; }
  bool isInitialized() const noexcept { return initialized_; }
  // Number of chunks obtained so far.
  std::uint64_t chunkCount() const noexcept { return chunkCount_.load(std::memory_order_relaxed); }

 private:
  static constexpr std::uint64_t AddressMask = (std::uint64_t{1} << 48) - 1;
  static constexpr std::uint64_t TagUnit = std::uint64_t{1} << 48;

  void* firstBlockOf(void* chunk) const noexcept;

  std::uint64_t stride_ = 0;
  std::uint64_t growCount_ = 0;
  int flags_ = 0;
  std::uint64_t headerSize_ = 0;
  bool initialized_ = false;
  std::atomic<std::uint64_t> chunkHead_{0};
  std::atomic<std::uint64_t> freeHead_{0};
  std::atomic<std::uint64_t> chunkCount_{0};
};

}  // namespace YQ::GP::Atomic
