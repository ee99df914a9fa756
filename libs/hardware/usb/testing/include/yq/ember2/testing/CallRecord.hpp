#pragma once
// For the hardware library's tests: what a callback was called with, from
// any thread, in order, and a wait for the n-th call on the process clock.
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

#include "platform/clock.hpp"
#include "platform/event.hpp"

namespace hardware_test {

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

}  // namespace hardware_test
