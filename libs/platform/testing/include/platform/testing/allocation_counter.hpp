#pragma once
// Counting the heap allocations of a piece of code in a test.
//
// This header replaces the global operator new and delete of the test
// program that includes it: include it in exactly one source file of a test
// program. Where further sources of the same program count too, they define
// PLATFORM_TESTING_ALLOCATION_COUNTER_ONLY before including it and get the
// counter without a second replacement. The count is kept per thread and only
// while an AllocationCounter lives, so the program's other tests are not
// affected.
#include <cstddef>
#include <cstdlib>
#include <new>

namespace platform::testing {

namespace detail {
inline thread_local bool counting_allocations = false;
inline thread_local std::size_t allocations = 0;
inline thread_local std::size_t releases = 0;
inline thread_local std::size_t largest_request = 0;

inline void note_allocation(std::size_t n) {
  if (!counting_allocations) return;
  ++allocations;
  if (n > largest_request) largest_request = n;
}

inline void* counted_allocation(std::size_t n) {
  note_allocation(n);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}

inline void counted_release(void* p) noexcept {
  if (p != nullptr && counting_allocations) ++releases;
  std::free(p);
}
}  // namespace detail

// Counts the allocations of the calling thread while it lives.
class AllocationCounter {
 public:
  AllocationCounter() {
    detail::allocations = 0;
    detail::releases = 0;
    detail::largest_request = 0;
    detail::counting_allocations = true;
  }
  ~AllocationCounter() { detail::counting_allocations = false; }
  AllocationCounter(const AllocationCounter&) = delete;
  AllocationCounter& operator=(const AllocationCounter&) = delete;
  std::size_t count() const { return detail::allocations; }
  // The largest block asked for.
  std::size_t largest_request() const { return detail::largest_request; }
  // Allocations less releases: 0 when the code freed as many blocks as it
  // took (a release of an older block counts too).
  long long live() const {
    return static_cast<long long>(detail::allocations) - static_cast<long long>(detail::releases);
  }
};

}  // namespace platform::testing

#ifndef PLATFORM_TESTING_ALLOCATION_COUNTER_ONLY
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
// The whole unaligned family, so that every allocation made through one of
// them is released through its partner here.
void* operator new(std::size_t n) { return platform::testing::detail::counted_allocation(n); }
void* operator new[](std::size_t n) { return platform::testing::detail::counted_allocation(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  platform::testing::detail::note_allocation(n);
  return std::malloc(n ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t& tag) noexcept { return operator new(n, tag); }
void operator delete(void* p) noexcept { platform::testing::detail::counted_release(p); }
void operator delete[](void* p) noexcept { platform::testing::detail::counted_release(p); }
void operator delete(void* p, std::size_t) noexcept { platform::testing::detail::counted_release(p); }
void operator delete[](void* p, std::size_t) noexcept { platform::testing::detail::counted_release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { platform::testing::detail::counted_release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { platform::testing::detail::counted_release(p); }
#pragma GCC diagnostic pop
#endif  // PLATFORM_TESTING_ALLOCATION_COUNTER_ONLY
