/*
 * Replaces the program's global operator new and delete with malloc and free and, on a thread that
 * has a tracker, records the largest request and a running count of blocks. Constructing a tracker
 * zeroes both thread-local figures and turns counting on; its destructor turns counting off.
 * Trackers on one thread share this single state, so their lifetimes must not overlap.
 */
#include "AllocationTracker.hpp"

#include <cstdlib>
#include <new>

namespace gp_test {

namespace {
// Only the thread that watches counts; other threads' blocks pass untouched.
thread_local bool watching = false;
thread_local std::size_t largest = 0;
// Signed because freeing a block that was allocated before the tracker existed also subtracts one,
// which can take the count below zero.
thread_local std::int64_t live = 0;

void* allocate(std::size_t size) {
  if (watching) {
    if (size > largest) largest = size;
    ++live;
  }
  // malloc(0) may return null, which would look like exhaustion here, so an empty request asks for
  // one byte.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  if (watching) --live;
  throw std::bad_alloc();
}

void release(void* p) noexcept {
  if (p == nullptr) return;
  if (watching) --live;
  std::free(p);
}
}  // namespace

AllocationTracker::AllocationTracker() {
  largest = 0;
  live = 0;
  watching = true;
}

AllocationTracker::~AllocationTracker() { watching = false; }

std::size_t AllocationTracker::largestRequest() const { return largest; }

std::int64_t AllocationTracker::liveBlocks() const { return live; }

}  // namespace gp_test

void* operator new(std::size_t size) { return gp_test::allocate(size); }
void* operator new[](std::size_t size) { return gp_test::allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return gp_test::allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return gp_test::allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept { gp_test::release(p); }
void operator delete[](void* p) noexcept { gp_test::release(p); }
void operator delete(void* p, std::size_t) noexcept { gp_test::release(p); }
void operator delete[](void* p, std::size_t) noexcept { gp_test::release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { gp_test::release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { gp_test::release(p); }
