#pragma once
// Gates and counters for the scheduling tests: a gate holds tasks until the
// test opens it; a counter lets the test wait until a number of events
// happened. Waits have a generous real-time limit only so that a broken
// implementation fails instead of hanging.
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace yq::testing {

class Gate {
 public:
  void open() {
    {
      std::lock_guard lock(m_);
      open_ = true;
    }
    cv_.notify_all();
  }
  // True when the gate opened in time.
  bool wait() {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, std::chrono::seconds(30), [&] { return open_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
};

class Count {
 public:
  void add(int n = 1) {
    {
      std::lock_guard lock(m_);
      value_ += n;
    }
    cv_.notify_all();
  }
  int value() {
    std::lock_guard lock(m_);
    return value_;
  }
  // True when the count reached `target` in time.
  bool wait_for(int target) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, std::chrono::seconds(30), [&] { return value_ >= target; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int value_ = 0;
};

}  // namespace yq::testing
