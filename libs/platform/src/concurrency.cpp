/*
 * Runs queued tasks on a fixed set of detached threads, configured by a policy that checks its
 * values. Scheduler::create reads the policy once and starts the workers, schedule_task feeds
 * their shared queue, and references decide the lifetime. Dropping the last reference only starts
 * the shutdown: the workers finish the queue, and the last one to leave frees everything and then
 * signals the registered events.
 */
#include "platform/concurrency.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/thread.hpp"

namespace platform::concurrency {

namespace {

bool is_priority_level(std::int64_t v) {
  switch (v) {
    case -15:
    case -2:
    case -1:
    case 0:
    case 1:
    case 2:
    case 15:
      return true;
    default:
      return false;
  }
}

}  // namespace

SchedulerPolicy::SchedulerPolicy() {
  // hardware_concurrency may return 0 when the number is not known; the maximum must be at least
  // 1.
  const auto processors = std::max<std::uint32_t>(std::thread::hardware_concurrency(), 1);
  values_[PolicyElementKey::min_concurrency] = 1;
  values_[PolicyElementKey::max_concurrency] = processors;
  values_[PolicyElementKey::target_oversubscription_factor] = 1;
  values_[PolicyElementKey::context_priority] = 0;
}

void SchedulerPolicy::set_concurrency_limits(std::uint32_t minimum, std::uint32_t maximum) {
  // Checked before either value is written, so a refused pair leaves the policy as it was.
  if (maximum < 1 || minimum > maximum) throw std::invalid_argument("invalid concurrency limits");
  values_[PolicyElementKey::min_concurrency] = minimum;
  values_[PolicyElementKey::max_concurrency] = maximum;
}

std::int64_t SchedulerPolicy::set_policy_value(PolicyElementKey key, std::int64_t value) {
  const std::int64_t old = values_.at(key);
  switch (key) {
    case PolicyElementKey::min_concurrency:
      if (value < 0) throw std::invalid_argument("invalid minimum concurrency");
      // The new minimum is checked against the current maximum, so order matters when raising
      // both: with limits 1 and 8, setting the minimum to 16 throws unless the maximum is raised
      // first.
      set_concurrency_limits(static_cast<std::uint32_t>(value),
                             static_cast<std::uint32_t>(values_[PolicyElementKey::max_concurrency]));
      break;
    case PolicyElementKey::max_concurrency:
      if (value < 1) throw std::invalid_argument("invalid maximum concurrency");
      set_concurrency_limits(static_cast<std::uint32_t>(values_[PolicyElementKey::min_concurrency]),
                             static_cast<std::uint32_t>(value));
      break;
    case PolicyElementKey::target_oversubscription_factor:
      if (value < 1) throw std::invalid_argument("invalid oversubscription factor");
      values_[key] = value;
      break;
    case PolicyElementKey::context_priority:
      if (!is_priority_level(value)) throw std::invalid_argument("invalid context priority");
      values_[key] = value;
      break;
  }
  return old;
}

std::int64_t SchedulerPolicy::get_policy_value(PolicyElementKey key) const { return values_.at(key); }

// Shared by the Scheduler and its workers, and freed by the last worker. The mutex guards the
// queue, the events, the counts and the shutdown flag; references starts at 1 for the caller of
// create.
struct Scheduler::State {
  std::mutex m;
  std::condition_variable cv;
  std::deque<std::pair<TaskProc, void*>> tasks;
  std::vector<std::shared_ptr<Event>> shutdown_events;
  std::uint32_t references = 1;
  std::uint32_t live_threads = 0;
  std::uint32_t concurrency = 0;
  int priority = 0;
  bool shutting_down = false;
  Scheduler* owner = nullptr;
};

namespace {

// A worker: runs tasks until the scheduler shuts down and its queue is empty.
// The last worker to end frees the scheduler and sets its shutdown events.
template <typename State>
void worker(State* s) {
  set_thread_priority(ThreadHandle::current(), s->priority);  // a refused raise is ignored
  std::unique_lock lock(s->m);
  for (;;) {
    s->cv.wait(lock, [&] { return !s->tasks.empty() || s->shutting_down; });
    if (s->tasks.empty()) break;
    auto [proc, data] = s->tasks.front();
    s->tasks.pop_front();
    // Tasks run without the mutex, so they can schedule more work or release the scheduler, and
    // other workers can go on meanwhile.
    lock.unlock();
    proc(data);
    lock.lock();
  }
  if (--s->live_threads != 0) return;
  // Moved out because the state is deleted before the events are set; whoever wakes on one finds
  // the scheduler already gone.
  std::vector<std::shared_ptr<Event>> events = std::move(s->shutdown_events);
  Scheduler* owner = s->owner;
  lock.unlock();
  delete owner;
  delete s;
  for (auto& e : events) e->set();
}

}  // namespace

Scheduler* Scheduler::create(const SchedulerPolicy& policy) {
  auto* s = new State;
  s->concurrency = static_cast<std::uint32_t>(policy.get_policy_value(PolicyElementKey::min_concurrency));
  // A policy may have a minimum of 0, but with no worker nothing would run the tasks or free the
  // scheduler.
  if (s->concurrency == 0) s->concurrency = 1;
  s->priority = static_cast<int>(policy.get_policy_value(PolicyElementKey::context_priority));
  auto* scheduler = new Scheduler(s);
  s->owner = scheduler;
  // Held while the threads start, so none can get past its own lock and count itself out before
  // live_threads is complete.
  std::unique_lock lock(s->m);
  for (std::uint32_t i = 0; i < s->concurrency; ++i) {
    try {
      std::thread(worker<State>, s).detach();
      ++s->live_threads;
    } catch (const std::system_error&) {
      // Stop the threads already started; the last of them frees the rest.
      s->shutting_down = true;
      s->cv.notify_all();
      // Read before unlocking: once the mutex is free, the last worker may delete the state at any
      // moment.
      const bool none = s->live_threads == 0;
      lock.unlock();
      if (none) {
        delete scheduler;
        delete s;
      }
      throw;
    }
  }
  return scheduler;
}

void Scheduler::schedule_task(TaskProc proc, void* data) {
  {
    std::lock_guard lock(state_->m);
    state_->tasks.emplace_back(proc, data);
  }
  // The mutex is already released here, so the caller must hold a reference across the whole call;
  // otherwise the state could be freed before this line.
  state_->cv.notify_one();
}

void Scheduler::register_shutdown_event(std::shared_ptr<Event> event) {
  std::lock_guard lock(state_->m);
  state_->shutdown_events.push_back(std::move(event));
}

std::uint32_t Scheduler::reference() {
  std::lock_guard lock(state_->m);
  return ++state_->references;
}

std::uint32_t Scheduler::release() {
  // The wake-up is sent with the mutex held: the last worker frees the state
  // right after it next holds the mutex, so nothing may touch it afterwards.
  std::lock_guard lock(state_->m);
  // Release does not wait for the workers, so the last reference may be dropped from inside a
  // task.
  const std::uint32_t left = --state_->references;
  if (left == 0) {
    state_->shutting_down = true;
    state_->cv.notify_all();
  }
  return left;
}

// Needs no mutex: create sets the value before the first worker starts and nothing changes it
// later.
std::uint32_t Scheduler::concurrency() const noexcept { return state_->concurrency; }

}  // namespace platform::concurrency
