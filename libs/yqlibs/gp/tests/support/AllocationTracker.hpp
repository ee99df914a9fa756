#pragma once
// Watches the test program's heap for the length of a scope: the largest
// single request and the blocks still allocated at the end. The test program
// replaces the global operator new and delete for this (AllocationTracker.cpp).
#include <cstddef>
#include <cstdint>

namespace gp_test {

class AllocationTracker {
 public:
  AllocationTracker();
  ~AllocationTracker();
  AllocationTracker(const AllocationTracker&) = delete;
  AllocationTracker& operator=(const AllocationTracker&) = delete;

  // The largest block asked for on this thread since construction.
  std::size_t largestRequest() const;
  // Blocks allocated on this thread since construction, less those freed.
  std::int64_t liveBlocks() const;
};

}  // namespace gp_test
