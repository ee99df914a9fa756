#pragma once
// Counting semaphores in place of Windows semaphore objects (CreateSemaphoreW,
// ReleaseSemaphore, WaitForSingleObject). Waits go through platform::clock().
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/clock.hpp"
#include "platform/win_error.hpp"

namespace platform {

class Semaphore {
 public:
  // The largest maximum count a semaphore may have (2^31 - 1).
  static constexpr std::int32_t max_count_limit = 0x7FFFFFFF;

  // CreateSemaphoreW: 0 <= initial <= maximum and maximum >= 1, else null with
  // invalid_parameter.
  static std::unique_ptr<Semaphore> create(std::int32_t initial, std::int32_t maximum, WinError* error = nullptr);

  // ReleaseSemaphore: adds `count` (at least 1); too_many_posts, with the
  // count unchanged, when that would pass the maximum.
  WinError release(std::int32_t count = 1, std::int32_t* previous = nullptr);

  // WaitForSingleObject: takes one unit, waiting up to `timeout`
  // (platform::infinite_wait for no limit). success or wait_timeout.
  WinError wait(Clock::duration timeout);

  std::int32_t count() const;
  std::int32_t maximum() const noexcept { return maximum_; }

 private:
  Semaphore(std::int32_t initial, std::int32_t maximum) : count_(initial), maximum_(maximum) {}

  mutable std::mutex m_;
  std::condition_variable cv_;
  std::int32_t count_;
  const std::int32_t maximum_;
};

namespace testing {
// Makes the next `count` semaphore creations fail with not_enough_memory.
void fail_next_semaphore_creations(int count);
}  // namespace testing

}  // namespace platform
