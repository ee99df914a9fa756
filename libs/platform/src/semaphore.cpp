/*
 * Implements a counting semaphore whose count is read and changed under one mutex. Waiters block
 * on a condition variable until a release makes the count positive, then each takes one unit.
 * Creation checks its limits first, then lets a test counter force failures.
 */
#include "platform/semaphore.hpp"

#include <atomic>

#include "platform/event.hpp"

namespace platform {

namespace {
std::atomic<int> failing_creations{0};

void set_error(WinError* error, WinError value) {
  if (error) *error = value;
}
}  // namespace

std::unique_ptr<Semaphore> Semaphore::create(std::int32_t initial, std::int32_t maximum, WinError* error) {
  if (maximum < 1 || initial < 0 || initial > maximum) {
    set_error(error, win_error::invalid_parameter);
    return nullptr;
  }
  for (int left = failing_creations.load(); left > 0;) {
    // A failed exchange reloads left, so the loop retries until it uses up one pending failure or
    // finds none.
    if (failing_creations.compare_exchange_weak(left, left - 1)) {
      set_error(error, win_error::not_enough_memory);
      return nullptr;
    }
  }
  set_error(error, win_error::success);
  return std::unique_ptr<Semaphore>(new Semaphore(initial, maximum));
}

WinError Semaphore::release(std::int32_t count, std::int32_t* previous) {
  if (count < 1) return win_error::invalid_parameter;
  {
    std::lock_guard lock(m_);
    // Subtracting avoids overflow: with maximum 5 and count 3, releasing 3 is refused whole,
    // leaving count and previous untouched.
    if (count > maximum_ - count_) return win_error::too_many_posts;
    if (previous) *previous = count_;
    count_ += count;
  }
  // One release can add several units, so more than one waiter may proceed.
  cv_.notify_all();
  return win_error::success;
}

WinError Semaphore::wait(Clock::duration timeout) {
  std::unique_lock lock(m_);
  if (!clock_wait(lock, cv_, timeout, [this] { return count_ > 0; })) return win_error::wait_timeout;
  --count_;
  return win_error::success;
}

std::int32_t Semaphore::count() const {
  std::lock_guard lock(m_);
  return count_;
}

namespace testing {
void fail_next_semaphore_creations(int count) { failing_creations.store(count); }
}  // namespace testing

}  // namespace platform
