#pragma once
// The time base of every specified sleep and wait of the device and updater
// code. The program runs on real time; tests install a VirtualClock so that
// seconds of specified waiting pass in milliseconds.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/service.hpp"

namespace platform {

class Clock {
 public:
  using duration = std::chrono::nanoseconds;
  using time_point = std::chrono::time_point<std::chrono::steady_clock, duration>;
  using TimerId = std::uint64_t;

  virtual ~Clock() = default;

  virtual time_point now() const = 0;

  // Blocks the calling thread for the given time.
  virtual void sleep_for(duration d) = 0;

  // Waits on `cv` (with `lock` held on entry and exit) until `pred` holds or
  // `deadline` passes. Returns pred()'s value at the end, like
  // std::condition_variable::wait_until with a predicate.
  virtual bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, time_point deadline,
                          const std::function<bool()>& pred) = 0;

  bool wait_for(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, duration d,
                const std::function<bool()>& pred) {
    return wait_until(lock, cv, now() + d, pred);
  }

  // Runs `fn` once at `when` on a thread of the clock's choosing (no caller
  // lock is held). Returns an id for cancel().
  virtual TimerId call_at(time_point when, std::function<void()> fn) = 0;
  TimerId call_after(duration d, std::function<void()> fn) { return call_at(now() + d, std::move(fn)); }

  // Cancels a timer that has not fired yet. Returns false when it already ran
  // (or is running) or is unknown.
  virtual bool cancel(TimerId id) = 0;
};

// The process-wide clock: real time unless a test installed another one.
Service<Clock>& clock_service();
Clock& clock();

// Installs `c` as the process-wide clock (nullptr restores real time).
// Returns the clock that was installed before (null: real time).
std::shared_ptr<Clock> set_clock(std::shared_ptr<Clock> c);

// Real monotonic time; timers run on one background thread.
std::shared_ptr<Clock> make_real_clock();

// Virtual time for tests. Time only moves when a thread sleeps or waits (or a
// test calls advance()); timers fire in order on the thread that moves time
// past them. A waiter whose predicate is false gives other threads a short
// real grace period to act before time jumps to the next timer or deadline, so
// hand-offs between threads stay deterministic in outcome while seconds of
// specified waiting pass in milliseconds.
class VirtualClock final : public Clock {
 public:
  explicit VirtualClock(std::chrono::milliseconds grace = std::chrono::milliseconds(2));
  ~VirtualClock() override;

  time_point now() const override;
  void sleep_for(duration d) override;
  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, time_point deadline,
                  const std::function<bool()>& pred) override;
  TimerId call_at(time_point when, std::function<void()> fn) override;
  bool cancel(TimerId id) override;

  // Moves time forward by `d`, firing due timers on the calling thread.
  void advance(duration d);
  // Total virtual time slept through sleep_for since construction.
  duration slept() const;
  std::size_t pending_timers() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Installs a clock for the current scope and restores the previous one.
class ScopedClock : public ScopedService<Clock> {
 public:
  explicit ScopedClock(std::shared_ptr<Clock> c) : ScopedService(clock_service(), std::move(c)) {}
};

}  // namespace platform
