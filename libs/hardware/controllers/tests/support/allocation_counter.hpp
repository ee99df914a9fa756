#pragma once
// Counts the calls of operator new made on the calling thread while an
// AllocationCounter is alive (the test binary replaces the global operator
// new and delete for this).
#include <cstddef>

namespace alloc_test {

class AllocationCounter {
 public:
  AllocationCounter();
  ~AllocationCounter();
  AllocationCounter(const AllocationCounter&) = delete;
  AllocationCounter& operator=(const AllocationCounter&) = delete;

  std::size_t count() const;
};

}  // namespace alloc_test
