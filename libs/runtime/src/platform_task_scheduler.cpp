/*
 * Routes tasks to an executor chosen by priority class, or to the main thread. Executors are
 * created on first use and kept in one map, where the main-thread dispatcher sits under
 * main_thread_key. A main-thread task goes to the hook when one is set, and otherwise to the
 * dispatcher. Destroying the map shuts the schedulers down and waits for each.
 */
#include "yq/platform_task_scheduler.hpp"

#include <unordered_map>

#include "platform/concurrency.hpp"
#include "platform/event.hpp"
#include "yq/main_thread_dispatcher.hpp"

namespace yq {

namespace {

namespace cr = platform::concurrency;

// Thread priority level of each priority class.
bool context_priority_of(std::int32_t priority_class, int& priority) {
  switch (priority_class) {
    case 0:
      priority = -2;
      return true;  // lowest
    case 1:
      priority = -1;
      return true;  // below normal
    case 2:
      priority = 0;
      return true;  // normal
    case 3:
      priority = 2;
      return true;  // highest
    default:
      return false;
  }
}

void run_scheduled_task(void* data) { function_wrapper::run_task(static_cast<function_wrapper*>(data)); }

}  // namespace

class platform_task_scheduler::impl {
 public:
  struct executor {
    executor() = default;
    executor(const executor&) = delete;
    executor& operator=(const executor&) = delete;
    ~executor() {
      // Releasing must come before the wait: the event is signalled by the scheduler's shutdown,
      // which cannot finish while this reference is held.
      if (scheduler) scheduler->release();
      if (shutdown_event) shutdown_event->wait_for(platform::infinite_wait);
      dispatcher.reset();
    }

    std::shared_ptr<platform::Event> shutdown_event;
    cr::Scheduler* scheduler = nullptr;
    std::unique_ptr<main_thread_dispatcher> dispatcher;
  };

  explicit impl(settings s) : concurrency(s.concurrency), oversubscription_factor(s.oversubscription_factor) {
    executors.max_load_factor(1.0f);
    executors.rehash(8);
  }

  // Minimum and maximum concurrency are the same value, which fixes the scheduler's size. An
  // unknown priority class leaves the context priority at the policy's default.
  cr::SchedulerPolicy make_priority_class_policy(std::int32_t priority_class) const {
    cr::SchedulerPolicy policy;
    policy.set_concurrency_limits(static_cast<std::uint32_t>(concurrency), static_cast<std::uint32_t>(concurrency));
    policy.set_policy_value(cr::PolicyElementKey::target_oversubscription_factor, oversubscription_factor);
    int priority = 0;
    if (context_priority_of(priority_class, priority))
      policy.set_policy_value(cr::PolicyElementKey::context_priority, priority);
    return policy;
  }

  void submit_with_priority_impl(function_wrapper* task, std::int32_t priority_class) {
    auto it = executors.find(priority_class);
    if (it == executors.end()) {
      auto e = std::make_unique<executor>();
      {
        const cr::SchedulerPolicy policy = make_priority_class_policy(priority_class);
        e->scheduler = cr::Scheduler::create(policy);
      }
      e->shutdown_event = std::make_shared<platform::Event>(platform::Event::Reset::automatic, false);
      // Registered before the first task is scheduled, so the wait in ~executor() has a signal to
      // receive whatever runs later.
      e->scheduler->register_shutdown_event(e->shutdown_event);
      it = executors.emplace(priority_class, std::move(e)).first;
    }
    dispatch(*it->second, task);
  }

  void submit_to_main_impl(function_wrapper* task) {
    if (main_hook) {
      // The callable owns the task: called, it runs and frees it once; dropped
      // uncalled, it frees it without running.
      auto owned = std::make_shared<std::unique_ptr<function_wrapper>>(task);
      // std::function needs a copyable target, so the move-only pointer sits behind a shared_ptr.
      // All copies share it: the first call empties it and a second call does nothing.
      std::function<void()> run_hook_task = [owned] {
        if (std::unique_ptr<function_wrapper> t = std::move(*owned)) function_wrapper::run_task(t.release());
      };
      main_hook(std::move(run_hook_task));
      return;
    }
    auto it = executors.find(main_thread_key);
    if (it == executors.end()) {
      auto e = std::make_unique<executor>();
      // The dispatcher's window is created on the calling thread, and Windows delivers a window's
      // messages to the thread that created it. The first call without a hook thus decides where
      // these tasks run.
      e->dispatcher = std::make_unique<main_thread_dispatcher>();
      it = executors.emplace(main_thread_key, std::move(e)).first;
    }
    dispatch(*it->second, task);
  }

  // An executor holds either a scheduler or a dispatcher, depending on which submit function
  // created it. Both take the raw task pointer, and run_task later consumes it.
  static void dispatch(executor& e, function_wrapper* task) {
    if (e.scheduler)
      e.scheduler->schedule_task(run_scheduled_task, task);
    else if (e.dispatcher)
      e.dispatcher->post(task);
  }

  // Destroyed in reverse order: the hook first, then the executors.
  std::unordered_map<std::int32_t, std::unique_ptr<executor>> executors;
  main_thread_hook main_hook;
  std::int32_t concurrency;
  std::int32_t oversubscription_factor;
};

platform_task_scheduler::platform_task_scheduler() : platform_task_scheduler(settings{}) {}

platform_task_scheduler::platform_task_scheduler(settings s) : impl_(std::make_unique<impl>(s)) {}

platform_task_scheduler::~platform_task_scheduler() = default;

void platform_task_scheduler::submit_with_priority(function_wrapper* task, std::int32_t priority_class) {
  function_wrapper::refuse_empty(task);
  impl_->submit_with_priority_impl(task, priority_class);
}

void platform_task_scheduler::submit_to_main(function_wrapper* task) {
  function_wrapper::refuse_empty(task);
  impl_->submit_to_main_impl(task);
}

void platform_task_scheduler::set_main_thread_hook(main_thread_hook hook) { impl_->main_hook = std::move(hook); }

}  // namespace yq
