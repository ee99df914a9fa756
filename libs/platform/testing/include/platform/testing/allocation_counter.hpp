#pragma once
// Counting the heap allocations of a piece of code in a test.
//
// This header replaces the global operator new and delete of the test
// program that includes it: include it in exactly one source file of a test
// program. The count is kept per thread and only while an AllocationCounter
// lives, so the program's other tests are not affected.
#include <cstddef>
#include <cstdlib>
#include <new>

namespace platform::testing {

namespace detail {
inline thread_local bool counting_allocations = false;
inline thread_local std::size_t allocations = 0;

inline void* counted_allocation(std::size_t n) {
  if (counting_allocations) ++allocations;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
}  // namespace detail

// Counts the allocations of the calling thread while it lives.
class AllocationCounter {
 public:
  AllocationCounter() {
    detail::allocations = 0;
    detail::counting_allocations = true;
  }
  ~AllocationCounter() { detail::counting_allocations = false; }
  AllocationCounter(const AllocationCounter&) = delete;
  AllocationCounter& operator=(const AllocationCounter&) = delete;
  std::size_t count() const { return detail::allocations; }
};

}  // namespace platform::testing

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
// The whole unaligned family, so that every allocation made through one of
// them is released through its partner here.
void* operator new(std::size_t n) { return platform::testing::detail::counted_allocation(n); }
void* operator new[](std::size_t n) { return platform::testing::detail::counted_allocation(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  if (platform::testing::detail::counting_allocations) ++platform::testing::detail::allocations;
  return std::malloc(n ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t& tag) noexcept { return operator new(n, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
#pragma GCC diagnostic pop
