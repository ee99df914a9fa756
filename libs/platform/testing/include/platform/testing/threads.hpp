#pragma once
// Threads for tests that name, prioritise or pin threads: the settings stay
// on a thread of the test's own, never on the test runner's thread.
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

namespace platform::testing {

// Runs `fn` on a new thread and waits for it.
inline void on_new_thread(const std::function<void()>& fn) {
  std::thread t(fn);
  t.join();
}

// True when this process may lower a thread's nice value (raise its
// priority): tests that need it skip themselves otherwise.
inline bool may_raise_priority() {
  bool allowed = false;
  on_new_thread([&] {
    const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    if (::setpriority(PRIO_PROCESS, tid, 5) != 0) return;
    allowed = ::setpriority(PRIO_PROCESS, tid, 0) == 0;
  });
  return allowed;
}

// A thread that runs `first` and then waits until the object is destroyed,
// for tests that look at it from outside.
class ParkedThread {
 public:
  explicit ParkedThread(std::function<void()> first = {}) {
    std::promise<void> started;
    auto started_future = started.get_future();
    thread_ = std::thread([this, first = std::move(first), &started] {
      if (first) first();
      started.set_value();
      std::unique_lock<std::mutex> lock(mutex_);
      cv_.wait(lock, [this] { return released_; });
    });
    started_future.wait();
  }
  ~ParkedThread() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      released_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  ParkedThread(const ParkedThread&) = delete;
  ParkedThread& operator=(const ParkedThread&) = delete;

  std::thread& thread() { return thread_; }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool released_ = false;
  std::thread thread_;
};

}  // namespace platform::testing
