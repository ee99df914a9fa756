#pragma once
// Lock-free task lists: a producing side pushes tasks, a consuming side takes
// all pending tasks at once, runs them in push order and hands them back on a
// second stack, and the producing side destroys the run tasks in batches.
// The consuming side (process) never blocks, allocates or frees.
//
// - task_list: tasks are heap objects, destroyed with delete.
// - arena_task_list: tasks are built in the list's own arena (a TLSF pool over
//   a buffer allocated once, guarded by a spin lock).
// - dual_task_list: one of each.
//
// Threads: push, collect, allocate and discard belong to one producing thread
// at a time; process to one consuming thread at a time.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>

#include <boost/lockfree/stack.hpp>

#include "yq/function_wrapper.hpp"
#include "yq/tlsf.hpp"

namespace yq {

// A task: destructor, then run.
using task = function_wrapper::callable;

namespace detail {

// The two stacks and the collection counter shared by the task lists.
class task_stacks {
 public:
  // Capacity n: `pending` holds n tasks, `completed` n plus the collection
  // threshold, so that no processed task can be dropped before the producer
  // collects it. Throws std::runtime_error when a stack cannot hold that many.
  explicit task_stacks(std::size_t capacity);
  task_stacks(const task_stacks&) = delete;
  task_stacks& operator=(const task_stacks&) = delete;

  // min(n / 4, 128).
  std::uint32_t collect_threshold() const noexcept { return collect_threshold_; }
  std::size_t process();

 protected:
  using stack = boost::lockfree::stack<task*, boost::lockfree::fixed_sized<true>>;

  // Counts the push and reports whether the caller must collect first.
  bool count_push() noexcept;
  template <typename Dispose>
  void collect_with(Dispose&& dispose) {
    completed_.consume_all_atomic([&](task* t) { dispose(t); });
    pushes_since_collect_ = 0;
  }

  stack pending_;
  stack completed_;
  std::uint32_t pushes_since_collect_ = 0;
  const std::uint32_t collect_threshold_;
};

}  // namespace detail

class task_list : public detail::task_stacks {
 public:
  explicit task_list(std::size_t capacity) : task_stacks(capacity) {}
  // Destroys, without running them, the tasks still on either stack.
  ~task_list();

  // Queues a heap task; false when `pending` is full (the task stays with
  // the caller). Collects first every collect_threshold() pushes.
  bool push(task* t);
  // Deletes the processed tasks.
  void collect();
};

// Memory for tasks: a TLSF pool over one zero-filled buffer, every call under
// a spin lock.
class task_arena {
 public:
  // A size too small for the allocator and one pool gives an arena whose
  // allocations all fail.
  explicit task_arena(std::size_t bytes);
  ~task_arena();
  task_arena(const task_arena&) = delete;
  task_arena& operator=(const task_arena&) = delete;

  void* allocate(std::size_t bytes);
  void free(void* p);

 private:
  void lock() noexcept;
  void unlock() noexcept;

  std::unique_ptr<std::uint64_t[]> buffer_;
  tlsf_t tlsf_ = nullptr;
  std::atomic<std::uint32_t> lock_{0};
};

class arena_task_list : public detail::task_stacks {
 public:
  arena_task_list(std::size_t arena_bytes, std::size_t capacity);
  // Destroys the pending tasks without running them, then collects.
  ~arena_task_list();

  // Memory for one task, or null when the arena cannot serve the size.
  void* allocate(std::size_t bytes) { return arena_.allocate(bytes); }
  // Builds a T in the arena; null when the arena is exhausted.
  template <typename T, typename... Args>
  T* create(Args&&... args) {
    void* p = allocate(sizeof(T));
    if (!p) return nullptr;
    try {
      return ::new (p) T(std::forward<Args>(args)...);
    } catch (...) {
      arena_.free(p);
      throw;
    }
  }
  // Destroys and frees an arena task that was never queued (a failed push).
  void discard(task* t);

  // Queues a task built in this list's arena; false when `pending` is full
  // (the task stays with the caller: push it again later or discard it).
  bool push(task* t);
  // Destroys the processed tasks and returns their memory to the arena.
  void collect();

 private:
  task_arena arena_;
};

// An arena list and a heap list in one object; the heap list goes first when
// it is destroyed.
class dual_task_list {
 public:
  dual_task_list(std::size_t arena_bytes, std::size_t capacity)
      : arena_list(arena_bytes, capacity), heap_list(capacity) {}

  arena_task_list arena_list;
  task_list heap_list;
};

}  // namespace yq
