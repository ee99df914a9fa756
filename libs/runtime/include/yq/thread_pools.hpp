#pragma once
// Three thread pools. Each runs heap tasks (function_wrapper) once and frees
// them; tasks must not throw.
// - priority_thread_pool: one queue per worker, sorted by priority; submission
//   rotates over the queues and idle workers take work from the others.
// - semaphore_thread_pool: workers woken by a counting semaphore take tasks
//   from the front of one queue; at shutdown they finish or drop the rest.
// - windows_thread_pool: tasks on the process's default thread pool or a
//   private one; destruction waits for every task submitted.
#include <cstdint>
#include <functional>
#include <memory>

#include "yq/function_wrapper.hpp"

namespace yq {

// Hardware concurrency minus one, at least 1.
std::int32_t default_worker_count();

class priority_thread_pool {
 public:
  struct settings {
    std::int32_t threads = default_worker_count();
    std::int32_t extra_threads = 1;
  };

  // threads + extra_threads workers (at least 1, else std::invalid_argument).
  // std::system_error when a worker cannot be started (the others are
  // stopped first).
  priority_thread_pool();
  explicit priority_thread_pool(settings s);
  // Runs every task queued before it returns.
  ~priority_thread_pool();
  priority_thread_pool(const priority_thread_pool&) = delete;
  priority_thread_pool& operator=(const priority_thread_pool&) = delete;

  // Higher priorities run first; equal priorities of one queue in submission
  // order. A null task ends the worker that takes it from its own queue after
  // waiting (and is dropped when a scan finds it).
  void submit(function_wrapper* task, std::uint64_t priority);

  class impl;

 private:
  std::unique_ptr<impl> impl_;
};

class semaphore_thread_pool {
 public:
  struct settings {
    std::uint64_t threads = static_cast<std::uint64_t>(default_worker_count());
    // 0: queued tasks run before the workers stop; 1: they are destroyed
    // without running.
    std::int32_t stop_mode = 0;
    // Run once by each worker before its loop.
    std::function<void()> on_thread_start;
  };

  // std::system_error with the semaphore's error code when the semaphore
  // cannot be created ("semaphore constructor failed in CreateSemaphore"), or
  // when a worker cannot be started.
  explicit semaphore_thread_pool(std::uint64_t threads);
  explicit semaphore_thread_pool(settings s);
  ~semaphore_thread_pool();
  semaphore_thread_pool(const semaphore_thread_pool&) = delete;
  semaphore_thread_pool& operator=(const semaphore_thread_pool&) = delete;

  // Queues the task at the back and releases the semaphore once. A null task
  // or empty wrapper is refused (freed; std::bad_function_call).
  void submit(function_wrapper* task);

  class impl;

 private:
  std::unique_ptr<impl> impl_;
};

class windows_thread_pool {
 public:
  class impl;

  // A task and the pool that runs it.
  struct task_record {
    template <typename F>
    explicit task_record(F&& f) : task(std::forward<F>(f)) {}
    function_wrapper task;
    impl* pool = nullptr;
  };

  // The process's default thread pool.
  windows_thread_pool();
  // A private pool of exactly `threads` threads.
  explicit windows_thread_pool(std::uint32_t threads);
  // Waits until every accepted task has run and been freed.
  ~windows_thread_pool();
  windows_thread_pool(const windows_thread_pool&) = delete;
  windows_thread_pool& operator=(const windows_thread_pool&) = delete;

  // True when the pool took the record (it frees it after the run); false
  // when the submission was refused or the record holds no task: the record
  // then stays with the caller.
  bool submit(task_record* record);

 private:
  std::unique_ptr<impl> impl_;
};

}  // namespace yq
