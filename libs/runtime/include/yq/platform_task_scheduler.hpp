#pragma once
// The runtime library's scheduler for short tasks: one scheduler per priority
// class (0 lowest .. 3 highest; other values get a scheduler of normal
// priority), each with a fixed number of threads, created on first use; and
// main-thread tasks through a main_thread_dispatcher, or through a hook that
// the program installs.
//
// Tasks are heap-allocated function_wrappers; a submit takes ownership, and
// each task is run once and freed. Calls that may create an executor (the
// first submit of a class, the first submit_to_main) must not run
// concurrently with other calls on the same scheduler.
#include <cstdint>
#include <functional>
#include <memory>

#include "yq/function_wrapper.hpp"

namespace yq {

class platform_task_scheduler {
 public:
  struct settings {
    // Minimum and maximum threads of every priority class.
    std::int32_t concurrency = 2;
    std::int32_t oversubscription_factor = 1;
  };

  // Receives one callable that runs the task once and frees it; a callable
  // dropped without being called frees its task without running it.
  using main_thread_hook = std::function<void(std::function<void()>)>;

  static constexpr std::int32_t main_thread_key = -1;

  platform_task_scheduler();
  explicit platform_task_scheduler(settings s);
  // Waits until every task of every priority class has run; main-thread tasks
  // not yet run are destroyed without running. Call it on the main thread
  // when submit_to_main was used.
  ~platform_task_scheduler();
  platform_task_scheduler(const platform_task_scheduler&) = delete;
  platform_task_scheduler& operator=(const platform_task_scheduler&) = delete;

  // A null task or an empty wrapper is refused here (the wrapper is freed and
  // std::bad_function_call thrown) rather than failing on a worker thread.
  void submit_with_priority(function_wrapper* task, std::int32_t priority_class);
  // Through the hook when one is set; otherwise to the dispatcher created by
  // the first call, on the calling thread, which must dispatch its window
  // messages.
  void submit_to_main(function_wrapper* task);
  void set_main_thread_hook(main_thread_hook hook);

  class impl;

 private:
  std::unique_ptr<impl> impl_;
};

}  // namespace yq
