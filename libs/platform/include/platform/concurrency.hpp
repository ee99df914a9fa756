#pragma once
// A stand-in for the Concurrency Runtime schedulers this system creates: a
// scheduler built from a policy runs light-weight tasks on a fixed set of
// threads (minimum concurrency = maximum concurrency) at the policy's context
// priority, and, once its last reference is released, finishes the tasks
// already queued, ends its threads and sets the events registered for its
// shutdown.
//
// The context priority is a Windows thread priority level, applied to each
// thread as its nice value (platform/thread.hpp); a raise the process may not
// make is ignored and leaves the thread at the priority it inherited.
#include <cstdint>
#include <map>
#include <memory>

#include "platform/event.hpp"

namespace platform::concurrency {

// PolicyElementKey values this layer knows.
enum class PolicyElementKey {
  min_concurrency,
  max_concurrency,
  target_oversubscription_factor,
  context_priority,
};

// SchedulerPolicy. Defaults: concurrency 1 to the number of processors,
// oversubscription factor 1, context priority normal (0).
class SchedulerPolicy {
 public:
  SchedulerPolicy();

  // SetConcurrencyLimits: std::invalid_argument when minimum > maximum or
  // maximum < 1.
  void set_concurrency_limits(std::uint32_t minimum, std::uint32_t maximum);
  // SetPolicyValue: returns the previous value. The concurrency keys go
  // through set_concurrency_limits; std::invalid_argument for a value the key
  // does not accept (an oversubscription factor below 1, a priority that is
  // not a thread priority level).
  std::int64_t set_policy_value(PolicyElementKey key, std::int64_t value);
  std::int64_t get_policy_value(PolicyElementKey key) const;

 private:
  std::map<PolicyElementKey, std::int64_t> values_;
};

// Scheduler: created with one reference.
class Scheduler {
 public:
  using TaskProc = void (*)(void* data);

  // Scheduler::Create: starts the policy's minimum concurrency of threads.
  // std::system_error when a thread cannot be started.
  static Scheduler* create(const SchedulerPolicy& policy);

  // ScheduleTask: runs proc(data) on one of the threads, first in first out.
  void schedule_task(TaskProc proc, void* data);

  // RegisterShutdownEvent: `event` is set once the scheduler has shut down.
  // The scheduler holds a reference until then, as it would hold a duplicated
  // handle, so a waiter may drop its own as soon as its wait returns.
  void register_shutdown_event(std::shared_ptr<Event> event);

  // Reference / Release: when the last reference goes, the tasks already
  // queued still run, then the threads end and the shutdown events are set.
  // Release never waits. Returns the references left.
  std::uint32_t reference();
  std::uint32_t release();

  std::uint32_t concurrency() const noexcept;

 private:
  struct State;
  explicit Scheduler(State* state) : state_(state) {}
  State* state_;
};

}  // namespace platform::concurrency
