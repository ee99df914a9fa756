#include "platform/clock.hpp"

#include <algorithm>
#include <atomic>
#include <map>
#include <thread>

namespace platform {

namespace {

using time_point = Clock::time_point;
using duration = Clock::duration;

time_point steady_now() { return std::chrono::time_point_cast<duration>(std::chrono::steady_clock::now()); }

class RealClock final : public Clock {
 public:
  ~RealClock() override {
    {
      std::lock_guard g(m_);
      stop_ = true;
    }
    cv_.notify_all();
    if (worker_.joinable()) worker_.join();
  }

  time_point now() const override { return steady_now(); }

  void sleep_for(duration d) override {
    if (d > duration::zero()) std::this_thread::sleep_for(d);
  }

  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, time_point deadline,
                  const std::function<bool()>& pred) override {
    return cv.wait_until(lock, deadline, pred);
  }

  TimerId call_at(time_point when, std::function<void()> fn) override {
    std::lock_guard g(m_);
    if (!worker_.joinable()) worker_ = std::thread([this] { run(); });
    const TimerId id = ++next_id_;
    timers_.emplace(when, Entry{id, std::move(fn)});
    cv_.notify_all();
    return id;
  }

  bool cancel(TimerId id) override {
    std::lock_guard g(m_);
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
      if (it->second.id == id) {
        timers_.erase(it);
        return true;
      }
    }
    return false;
  }

 private:
  struct Entry {
    TimerId id;
    std::function<void()> fn;
  };

  void run() {
    std::unique_lock lock(m_);
    while (!stop_) {
      if (timers_.empty()) {
        cv_.wait(lock);
        continue;
      }
      auto first = timers_.begin();
      if (first->first > steady_now()) {
        cv_.wait_until(lock, first->first);
        continue;
      }
      auto fn = std::move(first->second.fn);
      timers_.erase(first);
      lock.unlock();
      fn();
      lock.lock();
    }
  }

  std::mutex m_;
  std::condition_variable cv_;
  std::multimap<time_point, Entry> timers_;
  TimerId next_id_ = 0;
  bool stop_ = false;
  std::thread worker_;
};

}  // namespace

std::shared_ptr<Clock> make_real_clock() { return std::make_shared<RealClock>(); }

Service<Clock>& clock_service() {
  static Service<Clock> service(&make_real_clock);
  return service;
}

Clock& clock() { return clock_service().ref(); }

std::shared_ptr<Clock> set_clock(std::shared_ptr<Clock> c) { return clock_service().set(std::move(c)); }

// ---------------------------------------------------------------------------

struct VirtualClock::Impl {
  mutable std::mutex m;
  time_point now{};  // starts at the epoch of the steady clock's type
  duration slept{0};
  struct Entry {
    TimerId id;
    std::function<void()> fn;
  };
  std::multimap<time_point, Entry> timers;
  TimerId next_id = 0;
  std::chrono::milliseconds grace;

  // Moves time to `target`, firing every timer due by then, in order, on the
  // calling thread and without holding the clock's mutex.
  void advance_to(time_point target) {
    for (;;) {
      std::unique_lock lock(m);
      auto first = timers.begin();
      if (first == timers.end() || first->first > target) {
        now = std::max(now, target);
        return;
      }
      now = std::max(now, first->first);
      auto fn = std::move(first->second.fn);
      timers.erase(first);
      lock.unlock();
      fn();
    }
  }

  time_point next_event(time_point deadline) const {
    std::lock_guard g(m);
    if (!timers.empty()) return std::min(deadline, timers.begin()->first);
    return deadline;
  }
};

VirtualClock::VirtualClock(std::chrono::milliseconds grace) : impl_(std::make_unique<Impl>()) {
  impl_->grace = grace;
  impl_->now = time_point(std::chrono::hours(1));
}

VirtualClock::~VirtualClock() = default;

Clock::time_point VirtualClock::now() const {
  std::lock_guard g(impl_->m);
  return impl_->now;
}

void VirtualClock::sleep_for(duration d) {
  if (d < duration::zero()) d = duration::zero();
  time_point target;
  {
    std::lock_guard g(impl_->m);
    target = impl_->now + d;
    impl_->slept += d;
  }
  impl_->advance_to(target);
  std::this_thread::yield();
}

bool VirtualClock::wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, time_point deadline,
                              const std::function<bool()>& pred) {
  for (;;) {
    if (pred()) return true;
    if (now() >= deadline) return pred();
    // Give other threads a moment of real time to make progress first.
    if (cv.wait_for(lock, impl_->grace, pred)) return true;
    const time_point next = impl_->next_event(deadline);
    lock.unlock();
    impl_->advance_to(next);
    lock.lock();
  }
}

Clock::TimerId VirtualClock::call_at(time_point when, std::function<void()> fn) {
  std::lock_guard g(impl_->m);
  const TimerId id = ++impl_->next_id;
  impl_->timers.emplace(when, Impl::Entry{id, std::move(fn)});
  return id;
}

bool VirtualClock::cancel(TimerId id) {
  std::lock_guard g(impl_->m);
  for (auto it = impl_->timers.begin(); it != impl_->timers.end(); ++it) {
    if (it->second.id == id) {
      impl_->timers.erase(it);
      return true;
    }
  }
  return false;
}

void VirtualClock::advance(duration d) {
  time_point target;
  {
    std::lock_guard g(impl_->m);
    target = impl_->now + d;
  }
  impl_->advance_to(target);
}

Clock::duration VirtualClock::slept() const {
  std::lock_guard g(impl_->m);
  return impl_->slept;
}

std::size_t VirtualClock::pending_timers() const {
  std::lock_guard g(impl_->m);
  return impl_->timers.size();
}

}  // namespace platform
