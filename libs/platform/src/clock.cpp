#include "platform/clock.hpp"

#include <algorithm>
#include <atomic>
#include <map>
#include <vector>
#include <thread>

namespace platform {

namespace {

using time_point = Clock::time_point;
using duration = Clock::duration;

time_point steady_now() { return std::chrono::time_point_cast<duration>(std::chrono::steady_clock::now()); }

class RealClock final : public Clock {
 public:
  // The timers live apart from the clock, shared with the timer thread: the
  // last share of the clock may go inside a timer of its own (a callback that
  // used platform::clock() while a test uninstalled this one), and then the
  // thread cannot join itself; it is let go and ends on its own.
  ~RealClock() override {
    {
      std::lock_guard g(timers_->m);
      timers_->stop = true;
    }
    timers_->cv.notify_all();
    if (!worker_.joinable()) return;
    if (worker_.get_id() == std::this_thread::get_id())
      worker_.detach();
    else
      worker_.join();
  }

  time_point now() const override { return steady_now(); }
  bool is_real_time() const override { return true; }

  void sleep_for(duration d) override {
    if (d > duration::zero()) std::this_thread::sleep_for(d);
  }

  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, time_point deadline,
                  const std::function<bool()>& pred) override {
    if (deadline == time_point::max()) {
      cv.wait(lock, pred);
      return true;
    }
    return cv.wait_until(lock, deadline, pred);
  }

  TimerId call_at(time_point when, std::function<void()> fn) override {
    std::lock_guard g(timers_->m);
    if (!worker_.joinable()) worker_ = std::thread([t = timers_] { run(*t); });
    const TimerId id = ++timers_->next_id;
    timers_->entries.emplace(when, Entry{id, std::move(fn)});
    timers_->cv.notify_all();
    return id;
  }

  bool cancel(TimerId id) override {
    std::lock_guard g(timers_->m);
    auto& entries = timers_->entries;
    for (auto it = entries.begin(); it != entries.end(); ++it) {
      if (it->second.id == id) {
        entries.erase(it);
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
  struct Timers {
    std::mutex m;
    std::condition_variable cv;
    std::multimap<time_point, Entry> entries;
    TimerId next_id = 0;
    bool stop = false;
  };

  static void run(Timers& t) {
    std::unique_lock lock(t.m);
    while (!t.stop) {
      if (t.entries.empty()) {
        t.cv.wait(lock);
        continue;
      }
      auto first = t.entries.begin();
      if (first->first > steady_now()) {
        // A copy: a cancel during the wait erases the entry.
        const time_point deadline = first->first;
        t.cv.wait_until(lock, deadline);
        continue;
      }
      auto fn = std::move(first->second.fn);
      t.entries.erase(first);
      lock.unlock();
      fn();
      // The callback's captures go before the lock is taken again: they may
      // hold the last share of the clock, whose end takes the lock.
      fn = nullptr;
      lock.lock();
    }
  }

  const std::shared_ptr<Timers> timers_ = std::make_shared<Timers>();
  std::thread worker_;
};

}  // namespace

std::shared_ptr<Clock> make_real_clock() { return std::make_shared<RealClock>(); }

Service<Clock>& clock_service() {
  static Service<Clock>& service = *new Service<Clock>(&make_real_clock);
  return service;
}

std::shared_ptr<Clock> clock() { return clock_service().get(); }

std::shared_ptr<Clock> set_clock(std::shared_ptr<Clock> c) { return clock_service().set(std::move(c)); }

// ---------------------------------------------------------------------------
// Virtual time

namespace {

// One thread inside sleep_for or wait_until.
struct Waiter {
  time_point deadline;
  std::condition_variable* cv = nullptr;  // the caller's; null in sleep_for
  bool counted = false;                   // the thread takes part in time
  bool away = false;                      // stepped out while running timers
  std::uint64_t checked = 0;              // the round its predicate was last found false in
};

// The clock the calling thread takes part in, if any.
thread_local Clock* tl_taking_part = nullptr;
// The wait from which the calling thread is running timers, if any.
thread_local Waiter* tl_firing = nullptr;

// How long a waiter sleeps in real time before it looks again on its own.
// Wake-ups come from notifications; this only bounds a rare missed one and
// never decides whether virtual time moves.
constexpr auto kRecheck = std::chrono::milliseconds(2);

}  // namespace

struct VirtualClock::Impl {
  mutable std::mutex m;
  std::condition_variable changed;  // wakes sleepers
  std::atomic<duration::rep> now{std::chrono::duration_cast<duration>(std::chrono::hours(1)).count()};
  // Bumped whenever a thread may have changed what a waiter's predicate
  // sees; a waiter whose last check is older must look again before time moves.
  std::atomic<std::uint64_t> round{1};
  duration slept{0};
  struct Entry {
    TimerId id;
    std::function<void()> fn;
  };
  std::multimap<time_point, Entry> timers;
  TimerId next_id = 0;
  std::vector<Waiter*> waiters;
  int participants = 0;          // taking part, not stepped out
  int waiting_participants = 0;  // of them, inside a wait
  int firing = 0;                // threads running timers (not stepped out)

  time_point current() const { return time_point(duration(now.load(std::memory_order_acquire))); }
  void set_now(time_point t) {
    if (t > current()) now.store(t.time_since_epoch().count(), std::memory_order_release);
  }

  void wake_all_locked() {
    round.fetch_add(1, std::memory_order_acq_rel);
    for (Waiter* w : waiters)
      if (w->cv) w->cv->notify_all();
    changed.notify_all();
  }

  void enter(Waiter& w) {
    w.counted = tl_taking_part != nullptr && tl_taking_part == owner;
    waiters.push_back(&w);
    if (w.counted) ++waiting_participants;
    wake_all_locked();
  }
  void leave(Waiter& w) {
    waiters.erase(std::find(waiters.begin(), waiters.end(), &w));
    if (w.counted) --waiting_participants;
  }

  // Runs every timer due by `target`, in order, on the calling thread with
  // the clock's mutex released while each one runs.
  void fire_until(std::unique_lock<std::mutex>& lock, time_point target, Waiter* self) {
    ++firing;
    Waiter* const outer = tl_firing;
    tl_firing = self;
    for (;;) {
      auto first = timers.begin();
      if (first == timers.end() || first->first > target) break;
      set_now(first->first);
      auto fn = std::move(first->second.fn);
      timers.erase(first);
      lock.unlock();
      fn();
      fn = nullptr;  // its captures go without the clock's lock
      lock.lock();
    }
    set_now(target);
    tl_firing = outer;
    --firing;
    wake_all_locked();
  }

  // Moves time to the next event when everything that takes part waits and
  // every waiter has looked at the world as it is. Called by a waiter
  // (`self`) with the clock's mutex held and its own lock released.
  bool try_advance(std::unique_lock<std::mutex>& lock, Waiter& self) {
    if (firing != 0 || waiting_participants != participants) return false;
    const std::uint64_t r = round.load(std::memory_order_acquire);
    const time_point t = current();
    time_point next = timers.empty() ? time_point::max() : timers.begin()->first;
    bool settled = true;
    for (Waiter* w : waiters) {
      if (w->away) continue;
      if (w->deadline <= t || (w->cv && w->checked != r)) {
        // Due to wake, or not yet looked since the last change.
        if (w->cv) w->cv->notify_all();
        settled = false;
        continue;
      }
      next = std::min(next, w->deadline);
    }
    if (!settled) {
      changed.notify_all();
      return false;
    }
    if (next == time_point::max()) return false;  // nothing will ever happen
    fire_until(lock, std::max(next, t), &self);
    return true;
  }

  const Clock* owner = nullptr;
};

VirtualClock::VirtualClock() : impl_(std::make_unique<Impl>()) { impl_->owner = this; }

VirtualClock::~VirtualClock() = default;

Clock::time_point VirtualClock::now() const { return impl_->current(); }

void VirtualClock::sleep_for(duration d) {
  if (d < duration::zero()) d = duration::zero();
  Impl& s = *impl_;
  std::unique_lock lock(s.m);
  s.slept += d;
  if (d == duration::zero()) return;
  Waiter w;
  w.deadline = s.current() + d;
  s.enter(w);
  while (s.current() < w.deadline) {
    if (s.try_advance(lock, w)) continue;
    s.changed.wait_for(lock, kRecheck);
  }
  s.leave(w);
}

bool VirtualClock::wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, time_point deadline,
                              const std::function<bool()>& pred) {
  Impl& s = *impl_;
  if (pred()) return true;
  if (s.current() >= deadline) return false;
  Waiter w;
  w.deadline = deadline;
  w.cv = &cv;
  {
    std::lock_guard g(s.m);
    s.enter(w);
  }
  bool result = false;
  for (;;) {
    // The caller's lock is held here. The predicate runs once per look, and
    // once it holds it is not asked again (it may consume what it saw).
    const std::uint64_t r = s.round.load(std::memory_order_acquire);
    const bool expired = s.current() >= deadline;
    if (pred()) {
      result = true;
      break;
    }
    if (expired) break;
    lock.unlock();
    bool moved = false;
    {
      std::unique_lock g(s.m);
      w.checked = r;
      moved = s.try_advance(g, w);
    }
    lock.lock();
    if (moved || s.round.load(std::memory_order_acquire) != r) continue;
    cv.wait_for(lock, kRecheck);
  }
  std::lock_guard g(s.m);
  s.leave(w);
  return result;
}

Clock::TimerId VirtualClock::call_at(time_point when, std::function<void()> fn) {
  std::lock_guard g(impl_->m);
  const TimerId id = ++impl_->next_id;
  impl_->timers.emplace(when, Impl::Entry{id, std::move(fn)});
  impl_->wake_all_locked();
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
  Waiter mover;  // not a waiter: only lets a timer step out
  std::unique_lock lock(impl_->m);
  impl_->fire_until(lock, impl_->current() + d, &mover);
}

Clock::duration VirtualClock::slept() const {
  std::lock_guard g(impl_->m);
  return impl_->slept;
}

std::size_t VirtualClock::pending_timers() const {
  std::lock_guard g(impl_->m);
  return impl_->timers.size();
}

int VirtualClock::participants() const {
  std::lock_guard g(impl_->m);
  return impl_->participants;
}

void VirtualClock::add_participant() {
  std::lock_guard g(impl_->m);
  ++impl_->participants;
}

void VirtualClock::remove_participant() {
  std::lock_guard g(impl_->m);
  --impl_->participants;
  impl_->wake_all_locked();
}

void VirtualClock::step_out(OffClock& off) {
  std::lock_guard g(impl_->m);
  off.was_participant_ = tl_taking_part == this;
  Waiter* firing = tl_firing;
  off.firing_ = firing;
  if (off.was_participant_) --impl_->participants;
  if (firing) {
    firing->away = true;
    --impl_->firing;
    if (firing->counted) --impl_->waiting_participants;
  }
  impl_->wake_all_locked();
}

void VirtualClock::step_in(OffClock& off) {
  std::lock_guard g(impl_->m);
  if (off.was_participant_) ++impl_->participants;
  if (auto* firing = static_cast<Waiter*>(off.firing_)) {
    firing->away = false;
    ++impl_->firing;
    if (firing->counted) ++impl_->waiting_participants;
  }
}

// ---------------------------------------------------------------------------

ClockParticipant::ClockParticipant(std::shared_ptr<Clock> c) : clock_(std::move(c)) {
  if (clock_) clock_->add_participant();
}

ClockParticipant::ClockParticipant() : ClockParticipant(clock_service().get()) { bind(); }

ClockParticipant ClockParticipant::for_new_thread() { return ClockParticipant(clock_service().get()); }

void ClockParticipant::bind() {
  if (!clock_ || bound_) return;
  previous_ = tl_taking_part;
  tl_taking_part = clock_.get();
  bound_ = true;
}

ClockParticipant::ClockParticipant(ClockParticipant&& other) noexcept
    : clock_(std::move(other.clock_)), previous_(other.previous_), bound_(other.bound_) {
  other.bound_ = false;
}

ClockParticipant::~ClockParticipant() {
  if (!clock_) return;
  if (bound_) tl_taking_part = previous_;
  clock_->remove_participant();
}

OffClock::OffClock() : clock_(clock_service().get()) {
  std::lock_guard g(m_);
  clock_->step_out(*this);
  out_ = true;
}

OffClock::~OffClock() { back(); }

void OffClock::back() {
  std::lock_guard g(m_);
  if (!out_) return;
  out_ = false;
  clock_->step_in(*this);
}

void ClockHold::hold() {
  std::unique_lock lock(m_);
  if (released_) return;
  OffClock off;
  off_ = &off;
  cv_.wait(lock, [this] { return released_; });
  off_ = nullptr;
}

void ClockHold::release() {
  std::lock_guard g(m_);
  if (released_) return;
  if (off_) off_->back();
  released_ = true;
  cv_.notify_all();
}

}  // namespace platform
