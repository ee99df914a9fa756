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

class OffClock;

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
  // std::condition_variable::wait_until with a predicate. time_point::max()
  // is no deadline: the wait ends only when `pred` holds.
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

  // Whether the clock's time is the machine's monotonic time (steady_clock),
  // so that a kernel time-out (poll's, a socket's) can stand in for a wait on
  // it. Code that takes the clock decides from the object it holds, not from
  // whether the process clock is replaced: the service may change meanwhile.
  virtual bool is_real_time() const { return false; }

 protected:
  friend class ClockParticipant;
  friend class OffClock;
  // Taking part in time (see VirtualClock); real time ignores it. add and
  // remove count participants; step_out/step_in bracket a stretch in which
  // the calling thread blocks on something other than the clock.
  virtual void add_participant() {}
  virtual void remove_participant() {}
  virtual void step_out(OffClock&) {}
  virtual void step_in(OffClock&) {}
};

// The process-wide clock: real time unless a test installed another one. The
// share keeps the clock alive for as long as the caller uses it, also when a
// test's clock scope ends meanwhile.
Service<Clock>& clock_service();
std::shared_ptr<Clock> clock();

// Installs `c` as the process-wide clock (nullptr restores real time).
// Returns the clock that was installed before (null: real time).
std::shared_ptr<Clock> set_clock(std::shared_ptr<Clock> c);

// Real monotonic time; timers run on one background thread.
std::shared_ptr<Clock> make_real_clock();

// Virtual time for tests. Time moves only through advance() or when every
// thread taking part in it waits on the clock: the participants (threads
// started through start_thread, or holding a ClockParticipant) are all in
// sleep_for or wait_until, none of the waiters has a predicate that holds or
// a deadline that has passed, and no timer is running. Then time jumps to the
// next event (the first timer or the nearest deadline), the timers due then
// fire in order on the thread that moved time, and everyone looks again. A
// wait without deadline is no event: with nothing else to come, time stays. A
// thread that does not take part moves time whenever it waits and nothing
// that takes part is running. Real time never moves virtual time: a
// participant that is running, or blocked anywhere but on the clock, holds
// it still, so outcomes do not depend on scheduling or machine load.
class VirtualClock final : public Clock {
 public:
  VirtualClock();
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
  // Threads taking part in time now (not stepped out).
  int participants() const;

 protected:
  void add_participant() override;
  void remove_participant() override;
  void step_out(OffClock& off) override;
  void step_in(OffClock& off) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Counts a thread as taking part in a clock's time for the life of the
// object (see VirtualClock). The default constructor counts the calling
// thread in the process clock; for_new_thread() counts a thread about to be
// started, so that it holds time from before it first runs, and the new thread
// calls bind() first thing.
class ClockParticipant {
 public:
  ClockParticipant();
  static ClockParticipant for_new_thread();
  void bind();
  ~ClockParticipant();
  ClockParticipant(ClockParticipant&& other) noexcept;
  ClockParticipant& operator=(ClockParticipant&&) = delete;
  ClockParticipant(const ClockParticipant&) = delete;

 private:
  explicit ClockParticipant(std::shared_ptr<Clock> c);
  std::shared_ptr<Clock> clock_;
  Clock* previous_ = nullptr;
  bool bound_ = false;
};

// A stretch in which the calling thread blocks on something other than the
// clock (joining a thread, a test's hold point) without holding time still.
// The thread counts again when the object goes, or earlier through back(),
// which the thread that lets it go calls, so that time cannot move between
// the release and the moment the blocked thread runs again.
class OffClock {
 public:
  OffClock();
  ~OffClock();
  OffClock(const OffClock&) = delete;
  OffClock& operator=(const OffClock&) = delete;

  // Counts the thread in again now; callable from any thread, once.
  void back();

 private:
  friend class VirtualClock;
  std::shared_ptr<Clock> clock_;
  std::mutex m_;
  bool out_ = false;
  bool was_participant_ = false;
  void* firing_ = nullptr;
};

// A point at which a thread is held, in real time, until another thread lets
// it go, while time moves on without it: tests stop a thread at a chosen
// virtual time with it. release() counts the held thread back in before it
// wakes.
class ClockHold {
 public:
  // On the thread to hold: returns once release() was called (at once if it was).
  void hold();
  // From any thread; further calls do nothing.
  void release();

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool released_ = false;
  OffClock* off_ = nullptr;
};

// Installs a clock for the current scope and restores the previous one.
class ScopedClock : public ScopedService<Clock> {
 public:
  explicit ScopedClock(std::shared_ptr<Clock> c) : ScopedService(clock_service(), std::move(c)) {}
};

}  // namespace platform
