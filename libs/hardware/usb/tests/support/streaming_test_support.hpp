#pragma once
// Helpers of the input-thread tests: waiting through the process clock for
// what another thread does, and records of callback calls that a test can
// wait for.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/clock.hpp"
#include "platform/event.hpp"

namespace usb_test {

// Waits until `done()` holds, in steps of the process clock (so virtual time
// passes only while the waited-for threads wait on it too).
template <typename Pred>
void waitUntil(Pred done) {
  while (!done()) platform::clock().sleep_for(std::chrono::milliseconds(1));
}

// What a callback was called with, in order, and a wait for the n-th call.
template <typename Entry>
class CallRecord {
 public:
  void add(Entry e) {
    {
      std::lock_guard g(m_);
      entries_.push_back(std::move(e));
    }
    cv_.notify_all();
  }
  // Waits (through the clock, without limit) until `n` calls were made.
  std::vector<Entry> waitFor(std::size_t n) {
    std::unique_lock lock(m_);
    platform::clock_wait(lock, cv_, platform::infinite_wait, [&] { return entries_.size() >= n; });
    return entries_;
  }
  std::vector<Entry> entries() const {
    std::lock_guard g(m_);
    return entries_;
  }

 private:
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::vector<Entry> entries_;
};

}  // namespace usb_test
