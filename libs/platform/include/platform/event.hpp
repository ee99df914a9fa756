#pragma once
// Waitable events in place of Windows event objects: manual-reset or
// auto-reset, set from any thread, waited for alone or together with others.
// Every wait goes through platform::clock(), so a test on a VirtualClock
// passes time-outs instantly and fires the clock's timers while it waits.
#include <atomic>
#include <cstddef>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <span>

#include "platform/clock.hpp"

namespace platform {

class EventFd;

namespace detail {
struct EventWaiter;
struct EventLink {
  EventWaiter* waiter = nullptr;
  EventLink* prev = nullptr;
  EventLink* next = nullptr;
};
}  // namespace detail

// A wait without time limit.
inline constexpr Clock::duration infinite_wait = Clock::duration::max();

class Event {
 public:
  enum class Reset { manual, automatic };

  explicit Event(Reset reset = Reset::manual, bool initially_set = false) noexcept;
  ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  // SetEvent: wakes every waiter; an auto-reset event lets exactly one waiter
  // through and is clear again afterwards.
  void set();
  // ResetEvent.
  void reset() noexcept { state_.store(false, std::memory_order_release); }
  bool is_set() const noexcept { return state_.load(std::memory_order_acquire); }
  bool manual_reset() const noexcept { return !auto_reset_; }

  // Waits until the event is set (consuming it when auto-reset) or the time
  // passes. True when the event was set.
  bool wait_for(Clock::duration timeout);

  // Every later set() also signals `fd` (null: none). The descriptor must
  // outlive the mirroring.
  void mirror_to(EventFd* fd) noexcept { mirror_.store(fd, std::memory_order_release); }

 private:
  friend std::optional<std::size_t> wait_any(std::span<Event* const> events, Clock::duration timeout);
  bool try_consume() noexcept;
  void link(detail::EventLink& l);
  void unlink(detail::EventLink& l);

  std::atomic<bool> state_;
  const bool auto_reset_;
  std::atomic<EventFd*> mirror_{nullptr};
  std::mutex m_;  // guards the waiter list
  detail::EventLink* waiters_ = nullptr;
};

// Most events one wait can watch, as WaitForMultipleObjects allows.
inline constexpr std::size_t max_wait_events = 64;

// WaitForMultipleObjects with "any": the index of the first set event (in the
// order given; an auto-reset event is consumed), or no value when the time
// passed first. An empty list, a null entry or more than max_wait_events
// entries give no value at once.
std::optional<std::size_t> wait_any(std::span<Event* const> events, Clock::duration timeout);
inline std::optional<std::size_t> wait_any(std::initializer_list<Event*> events, Clock::duration timeout) {
  return wait_any(std::span<Event* const>(events.begin(), events.size()), timeout);
}

// Waits on `cv` with `lock` held until `pred` holds or `timeout` passes, in
// steps the clock can handle; infinite_wait waits without deadline, so that
// it never moves a virtual clock at all. Returns pred().
bool clock_wait(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Clock::duration timeout,
                const std::function<bool()>& pred);

}  // namespace platform
