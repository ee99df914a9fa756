/*
 * Keeps tasks in two bounded stacks, pending and completed. process() runs what is pending and
 * moves it to completed; push() now and then calls collect(), which destroys the completed tasks.
 * The two lists differ in ownership: task_list deletes its tasks, while arena_task_list destroys
 * them in place and returns the memory to its arena.
 */
#include "yq/task_list.hpp"

#include <algorithm>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace yq {

namespace detail {

namespace {

// A quarter of the capacity, at most 128: 400 gives 100, while 1000 would give 250 and is cut to
// 128.
std::uint32_t threshold_for(std::size_t capacity) {
  return std::min<std::uint32_t>(static_cast<std::uint32_t>(capacity) / 4, 128);
}

}  // namespace

// Between two collections at most collect_threshold() tasks are pushed (at
// least one when the threshold is 0), and the tasks that were pending at the
// last collection are at most n, so `completed` never holds more than n plus
// the threshold.
task_stacks::task_stacks(std::size_t capacity)
    : pending_(capacity), completed_(capacity + threshold_for(capacity)), collect_threshold_(threshold_for(capacity)) {}

std::size_t task_stacks::process() {
  // Takes the whole stack in one step and walks it reversed, so tasks run in the order they were
  // pushed. Tasks pushed meanwhile wait for the next call.
  return pending_.consume_all_atomic_reversed([this](task* t) {
    t->run();
    completed_.bounded_push(t);
  });
}

bool task_stacks::count_push() noexcept { return ++pushes_since_collect_ >= collect_threshold_; }

}  // namespace detail

task_list::~task_list() {
  pending_.consume_all([](task* t) { delete t; });
  completed_.consume_all([](task* t) { delete t; });
}

bool task_list::push(task* t) {
  if (count_push()) collect();
  // False means the stack is full; the task was not stored and still belongs to the caller.
  return pending_.bounded_push(t);
}

void task_list::collect() {
  collect_with([](task* t) { delete t; });
}

task_arena::task_arena(std::size_t bytes) : buffer_(new std::uint64_t[(bytes + 7) / 8]()) {
  tlsf_ = tlsf_create_with_pool(buffer_.get(), bytes);
}

task_arena::~task_arena() {
  if (tlsf_) tlsf_destroy(tlsf_);
}

void task_arena::lock() noexcept {
  // Acquire here and release in unlock() make one holder's changes to the allocator visible to the
  // next.
  while (lock_.exchange(1, std::memory_order_acquire) != 0) {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#else
    std::this_thread::yield();
#endif
  }
}

void task_arena::unlock() noexcept { lock_.store(0, std::memory_order_release); }

void* task_arena::allocate(std::size_t bytes) {
  lock();
  void* p = tlsf_malloc(tlsf_, bytes);
  unlock();
  return p;
}

void task_arena::free(void* p) {
  lock();
  tlsf_free(tlsf_, p);
  unlock();
}

arena_task_list::arena_task_list(std::size_t arena_bytes, std::size_t capacity)
    : task_stacks(capacity), arena_(arena_bytes) {}

arena_task_list::~arena_task_list() {
  pending_.consume_all([this](task* t) { discard(t); });
  collect();
}

void arena_task_list::discard(task* t) {
  if (!t) return;
  t->~task();
  arena_.free(t);
}

bool arena_task_list::push(task* t) {
  if (count_push()) collect();
  return pending_.bounded_push(t);
}

void arena_task_list::collect() {
  collect_with([this](task* t) { discard(t); });
}

}  // namespace yq
