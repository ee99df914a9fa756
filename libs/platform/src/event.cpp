#include "platform/event.hpp"

#include <array>
#include <condition_variable>

#include "platform/event_fd.hpp"

namespace platform {

namespace detail {
struct EventWaiter {
  std::mutex m;
  std::condition_variable cv;
};
}  // namespace detail

namespace {
// The longest single finite wait handed to the clock: long enough to be
// invisible, short enough that `now + step` never overflows.
constexpr Clock::duration max_wait_step = std::chrono::hours(24);
}  // namespace

bool clock_wait(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Clock::duration timeout,
                const std::function<bool()>& pred) {
  const std::shared_ptr<Clock> held = clock();
  Clock& c = *held;
  if (timeout < Clock::duration::zero()) timeout = Clock::duration::zero();
  // Endless: no deadline at all, so that a virtual clock never moves time for
  // this wait (stepping would let a lone waiter race time to its end).
  if (timeout == infinite_wait) return c.wait_until(lock, cv, Clock::time_point::max(), pred);
  if (timeout <= max_wait_step) return c.wait_until(lock, cv, c.now() + timeout, pred);
  // Long: wait step by step.
  Clock::duration left = timeout;
  for (;;) {
    const Clock::duration step = std::min(left, max_wait_step);
    if (c.wait_until(lock, cv, c.now() + step, pred)) return true;
    left -= step;
    if (left <= Clock::duration::zero()) return pred();
  }
}

Event::Event(Reset reset, bool initially_set) noexcept
    : state_(initially_set), auto_reset_(reset == Reset::automatic) {}

Event::~Event() = default;

bool Event::try_consume() noexcept {
  if (!auto_reset_) return state_.load(std::memory_order_acquire);
  bool expected = true;
  return state_.compare_exchange_strong(expected, false, std::memory_order_acq_rel);
}

void Event::set() {
  state_.store(true, std::memory_order_release);
  if (EventFd* fd = mirror_.load(std::memory_order_acquire)) fd->signal();
  std::lock_guard g(m_);
  for (detail::EventLink* l = waiters_; l; l = l->next) {
    // Taking the waiter's mutex orders this wake-up after its last check.
    std::lock_guard wg(l->waiter->m);
    l->waiter->cv.notify_all();
  }
}

void Event::link(detail::EventLink& l) {
  std::lock_guard g(m_);
  l.prev = nullptr;
  l.next = waiters_;
  if (waiters_) waiters_->prev = &l;
  waiters_ = &l;
}

void Event::unlink(detail::EventLink& l) {
  std::lock_guard g(m_);
  if (l.prev)
    l.prev->next = l.next;
  else
    waiters_ = l.next;
  if (l.next) l.next->prev = l.prev;
  l.prev = l.next = nullptr;
}

bool Event::wait_for(Clock::duration timeout) {
  Event* self = this;
  return wait_any(std::span<Event* const>(&self, 1), timeout).has_value();
}

std::optional<std::size_t> wait_any(std::span<Event* const> events, Clock::duration timeout) {
  if (events.empty() || events.size() > max_wait_events) return std::nullopt;
  for (Event* e : events)
    if (!e) return std::nullopt;

  auto check = [&]() -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < events.size(); ++i)
      if (events[i]->try_consume()) return i;
    return std::nullopt;
  };
  if (auto hit = check()) return hit;
  if (timeout <= Clock::duration::zero()) return std::nullopt;

  detail::EventWaiter waiter;
  std::array<detail::EventLink, max_wait_events> links;
  for (std::size_t i = 0; i < events.size(); ++i) {
    links[i].waiter = &waiter;
    events[i]->link(links[i]);
  }
  std::optional<std::size_t> result;
  {
    std::unique_lock lock(waiter.m);
    clock_wait(lock, waiter.cv, timeout, [&] {
      result = check();
      return result.has_value();
    });
  }
  // Unlink with the waiter's mutex released: set() takes the event's mutex
  // before the waiter's.
  for (std::size_t i = 0; i < events.size(); ++i) events[i]->unlink(links[i]);
  return result;
}

}  // namespace platform
