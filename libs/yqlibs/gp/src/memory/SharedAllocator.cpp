// The shared pool's use count: the pool is set up by its first use and
// released by its last. The pool object itself is one of the library's
// start-up objects (system/StartupGlobals.cpp).
#include <yq/gp/memory/RegularAllocator.hpp>

#include <mutex>

namespace YQ::GP::DA {

namespace {

// Uses of the shared pool; changed under the shared pool's mutex.
int sharedUseCount = 0;

}  // namespace

bool acquireSharedAllocator() {
  std::lock_guard<std::recursive_mutex> lock(sharedAllocator.mutex());
  if (sharedUseCount == 0) {
    sharedUseCount = 1;
    return sharedAllocator.DETAIL::TURegularAllocator::init(32, 8192, 0, 0);
  }
  ++sharedUseCount;
  return true;
}

void releaseSharedAllocator() {
  std::lock_guard<std::recursive_mutex> lock(sharedAllocator.mutex());
  if (sharedUseCount > 0 && --sharedUseCount == 0) sharedAllocator.releaseAll();
}

int sharedAllocatorUseCount() {
  std::lock_guard<std::recursive_mutex> lock(sharedAllocator.mutex());
  return sharedUseCount;
}

}  // namespace YQ::GP::DA
