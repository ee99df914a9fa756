/*
 * Three thread pools with different queueing. The priority pool gives each worker a sorted queue,
 * spreads submissions over them and lets workers take from one another. The semaphore pool has one
 * first-in, first-out queue and a semaphore that counts its tasks. The Windows pool hands records
 * to the system thread pool and counts those still pending, so its destructor can wait for them.
 * In the first two, stopping joins the workers before the queues are cleared or destroyed.
 */
#include "yq/thread_pools.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/event.hpp"
#include "platform/semaphore.hpp"
#include "platform/thread_pool.hpp"
#include "platform/win_error_category.hpp"

namespace yq {

std::int32_t default_worker_count() {
  // hardware_concurrency() may answer 0, which gives -1 here and is raised to 1. Eight hardware
  // threads give 7.
  const auto n = static_cast<std::int32_t>(std::thread::hardware_concurrency()) - 1;
  return n < 1 ? 1 : n;
}

// --- priority_thread_pool ----------------------------------------------------

class priority_thread_pool::impl {
 public:
  struct record {
    function_wrapper* task;
    std::uint64_t priority;
    std::uint64_t sequence;
  };

  // Lower priority first; within one priority the later submission first, so
  // that the next task to run is at the end.
  static bool before(const record& a, const record& b) {
    return a.priority < b.priority || (a.priority == b.priority && a.sequence > b.sequence);
  }

  struct queue {
    queue() { entries.reserve(128); }
    std::vector<record> entries;
    std::mutex m;
    std::condition_variable cv;
    std::uint64_t sequence = 0;
    bool done = false;

    // The queue's mutex is held.
    void push(function_wrapper* task, std::uint64_t priority) {
      const record r{task, priority, ++sequence};
      // Keeps the entries sorted under before(). Pushing priorities 5, 5 and 9 as numbers 1, 2 and
      // 3 leaves the order 2, 1, 3; take() then returns 3, 1, 2.
      entries.insert(std::upper_bound(entries.begin(), entries.end(), r, before), r);
    }
    record take() {
      record r = entries.back();
      entries.pop_back();
      return r;
    }
  };

  explicit impl(std::size_t n) {
    queues.reserve(n);
    for (std::size_t i = 0; i < n; ++i) queues.push_back(std::make_unique<queue>());
  }

  void start() {
    running.store(true);
    try {
      for (std::size_t i = 0; i < queues.size(); ++i) workers.emplace_back(&impl::worker_loop, this, i);
    } catch (...) {
      // Workers already started must be joined, since destroying a joinable std::thread ends the
      // program.
      stop();
      throw;
    }
  }

  // Ends the workers once their queues are empty, then runs whatever is left
  // in the queues of workers that a null task ended earlier.
  void stop() {
    for (auto& q : queues) {
      {
        std::lock_guard lock(q->m);
        // Set under the queue's mutex, so a worker cannot test done, miss the change and then
        // sleep through the notification.
        q->done = true;
      }
      q->cv.notify_all();
    }
    for (auto& w : workers) w.join();
    workers.clear();
    for (auto& q : queues) {
      std::unique_lock lock(q->m);
      while (!q->entries.empty()) {
        const record r = q->take();
        if (!r.task) continue;
        // Unlocked while the task runs, so the task may submit to this queue without blocking on
        // itself.
        lock.unlock();
        function_wrapper::run_task(r.task);
        lock.lock();
      }
    }
  }

  void submit(function_wrapper* task, std::uint64_t priority) {
    const std::size_t n = queues.size();
    const std::uint64_t s = submissions.fetch_add(1);
    // Tries each queue once from a rotating start and skips the locked ones. With 4 queues,
    // submission 6 tries 2, 3, 0, 1. If all are locked, it waits for the one it started with.
    for (std::size_t i = 0; i < n; ++i) {
      queue& q = *queues[(s + i) % n];
      std::unique_lock lock(q.m, std::try_to_lock);
      if (!lock) continue;
      q.push(task, priority);
      lock.unlock();
      // Just the queue's own worker sleeps on this condition variable, so waking one is enough.
      q.cv.notify_one();
      return;
    }
    queue& q = *queues[s % n];
    {
      std::lock_guard lock(q.m);
      q.push(task, priority);
    }
    q.cv.notify_one();
  }

  void worker_loop(std::size_t k) {
    const std::size_t n = queues.size();
    for (;;) {
      bool ran = false;
      // The sweep starts at the worker's own queue and then visits the others, without waiting for
      // a lock. After a task has run it starts over, so the worker's own queue is looked at first
      // again.
      for (std::size_t i = 0; i < n && !ran; ++i) {
        queue& q = *queues[(k + i) % n];
        std::unique_lock lock(q.m, std::try_to_lock);
        if (!lock || q.entries.empty()) continue;
        const record r = q.take();
        lock.unlock();
        if (!r.task) continue;  // dropped
        function_wrapper::run_task(r.task);
        ran = true;
      }
      if (ran) continue;

      queue& own = *queues[k];
      std::unique_lock lock(own.m);
      while (own.entries.empty()) {
        // done counts only once the worker's own queue is empty, so tasks queued before the stop
        // are still run.
        if (own.done) return;
        own.cv.wait(lock);
      }
      const record r = own.take();
      lock.unlock();
      if (!r.task) return;  // a null task ends this worker
      function_wrapper::run_task(r.task);
    }
  }

  std::vector<std::thread> workers;
  std::vector<std::unique_ptr<queue>> queues;
  std::atomic<std::uint64_t> submissions{0};
  std::atomic<bool> running{false};
};

priority_thread_pool::priority_thread_pool() : priority_thread_pool(settings{}) {}

priority_thread_pool::priority_thread_pool(settings s) {
  // Added in 64 bits so that two large counts cannot wrap. Four threads with -4 extra give 0 and
  // are refused.
  const std::int64_t n = std::int64_t{s.threads} + std::int64_t{s.extra_threads};
  if (n < 1) throw std::invalid_argument("a priority thread pool needs at least one worker");
  impl_ = std::make_unique<impl>(static_cast<std::size_t>(n));
  impl_->start();
}

priority_thread_pool::~priority_thread_pool() {
  // The exchange lets stop() run only if the pool was still marked as running.
  if (impl_->running.exchange(false)) impl_->stop();
}

void priority_thread_pool::submit(function_wrapper* task, std::uint64_t priority) { impl_->submit(task, priority); }

// --- semaphore_thread_pool ---------------------------------------------------

namespace {

[[noreturn]] void throw_semaphore_error(platform::WinError error, const char* what) {
  throw std::system_error(platform::make_win_error_code(error), what);
}

}  // namespace

class semaphore_thread_pool::impl {
 public:
  explicit impl(settings s) : config(std::move(s)) {
    if (config.stop_mode != 0 && config.stop_mode != 1)
      throw std::invalid_argument("semaphore thread pool: stop mode must be 0 or 1");
    platform::WinError error = platform::win_error::success;
    semaphore = platform::Semaphore::create(0, platform::Semaphore::max_count_limit, &error);
    if (!semaphore) throw_semaphore_error(error, "semaphore constructor failed in CreateSemaphore");
    try {
      for (std::uint64_t i = 0; i < config.threads; ++i) workers.emplace_back(&impl::worker, this);
    } catch (...) {
      // The destructor does not run when the constructor throws, so the workers started so far are
      // ended and joined here.
      stop();
      throw;
    }
  }

  ~impl() { stop(); }

  // Clears running under the mutex, so a second call returns at once. Each worker then gets one
  // extra semaphore count, so even those waiting on an empty queue wake and see the flag.
  void stop() {
    {
      std::lock_guard lock(m);
      if (!running) return;
      running = false;
    }
    for (std::size_t i = 0; i < workers.size(); ++i) {
      const platform::WinError error = semaphore->release(1);
      if (error != platform::win_error::success)
        throw_semaphore_error(error, "semaphore::post failed in ReleaseSemaphore");
    }
    for (auto& w : workers) w.join();
    workers.clear();
    std::lock_guard lock(m);
    queue.clear();  // stop mode 1: destroyed without running
  }

  void submit(function_wrapper* task) {
    {
      std::lock_guard lock(m);
      // Queued before the semaphore is raised, so the worker this count wakes finds a task.
      queue.emplace_back(task);
    }
    const platform::WinError error = semaphore->release(1);
    if (error != platform::win_error::success)
      throw_semaphore_error(error, "semaphore::post failed in ReleaseSemaphore");
  }

  void worker() {
    if (config.on_thread_start) config.on_thread_start();
    bool seen_stop = false;
    for (;;) {
      // Once a worker has seen the stop it no longer waits, leaving the remaining counts to the
      // others. In mode 0 it goes on taking tasks until the queue is empty; in mode 1 it returns
      // straight away.
      if (!seen_stop) {
        const platform::WinError error = semaphore->wait(platform::infinite_wait);
        if (error != platform::win_error::success)
          throw_semaphore_error(error, "semaphore::wait failed in WaitForSingleObject");
      }
      std::unique_ptr<function_wrapper> task;
      {
        std::lock_guard lock(m);
        const bool stopping = !running;
        seen_stop = seen_stop || stopping;
        if (config.stop_mode == 1 && stopping) return;
        if (!queue.empty()) {
          task = std::move(queue.front());
          queue.pop_front();
        }
      }
      if (task)
        function_wrapper::run_task(task.release());
      else if (config.stop_mode == 0 && seen_stop)
        return;
    }
  }

  settings config;
  std::vector<std::thread> workers;
  std::mutex m;
  bool running = true;
  std::deque<std::unique_ptr<function_wrapper>> queue;
  std::unique_ptr<platform::Semaphore> semaphore;
};

semaphore_thread_pool::semaphore_thread_pool(std::uint64_t threads) : semaphore_thread_pool(settings{threads, 0, {}}) {}

semaphore_thread_pool::semaphore_thread_pool(settings s) : impl_(std::make_unique<impl>(std::move(s))) {}

semaphore_thread_pool::~semaphore_thread_pool() = default;

void semaphore_thread_pool::submit(function_wrapper* task) {
  function_wrapper::refuse_empty(task);
  impl_->submit(task);
}

// --- windows_thread_pool -----------------------------------------------------

class windows_thread_pool::impl {
 public:
  ~impl() {
    {
      // Taken also when nothing is pending: the last finished() may have
      // dropped the count and still be waking with the mutex held.
      std::unique_lock lock(m);
      // Waits until the callbacks have finished, because they still use this object's mutex and
      // count.
      if (pending.load() > 0)
        platform::clock_wait(lock, cv, platform::infinite_wait, [this] { return pending.load() == 0; });
    }
    if (group) {
      // Members are closed before their group, and the group before the pool. A
      // default-constructed pool has neither and skips both steps.
      platform::close_threadpool_cleanup_group_members(group, false, nullptr);
      platform::close_threadpool_cleanup_group(group);
    }
    if (pool) platform::close_threadpool(pool);
  }

  // Lowers the pending count; the last one wakes the destructor. The mutex is
  // held while waking, so the destructor cannot free the pool before this
  // call has let go of it.
  void finished() {
    std::lock_guard lock(m);
    // fetch_sub returns the old value, so 1 means the count has just reached zero.
    if (pending.fetch_sub(1) == 1) cv.notify_all();
  }

  static void run_pool_task(platform::CallbackInstance*, void* context) {
    auto* record = static_cast<task_record*>(context);
    // Copied out first, since the record is freed before finished() is called.
    impl* owner = record->pool;
    {
      // The callable is destroyed and the record freed before the pending
      // count drops: nothing of the task outlives the pool's destructor.
      std::unique_ptr<task_record> owned(record);
      owned->task.run();
    }
    owner->finished();
  }

  platform::ThreadPool* pool = nullptr;
  platform::CleanupGroup* group = nullptr;
  platform::CallbackEnviron environment;
  std::condition_variable cv;
  std::mutex m;
  std::atomic<std::int32_t> pending{0};
};

windows_thread_pool::windows_thread_pool() : impl_(std::make_unique<impl>()) {}

windows_thread_pool::windows_thread_pool(std::uint32_t threads) : impl_(std::make_unique<impl>()) {
  impl_->pool = platform::create_threadpool();
  impl_->group = platform::create_threadpool_cleanup_group();
  // Equal maximum and minimum ask for a constant number of threads.
  platform::set_threadpool_thread_maximum(impl_->pool, threads);
  platform::set_threadpool_thread_minimum(impl_->pool, threads);
  platform::initialize_threadpool_environment(impl_->environment);
  platform::set_threadpool_callback_pool(impl_->environment, impl_->pool);
  platform::set_threadpool_callback_cleanup_group(impl_->environment, impl_->group, nullptr);
}

windows_thread_pool::~windows_thread_pool() = default;

bool windows_thread_pool::submit(task_record* record) {
  if (!record || !record->task) return false;
  record->pool = impl_.get();
  // Counted before the submission, because the callback may finish before the call returns and
  // would otherwise lower the count below zero.
  ++impl_->pending;
  if (!platform::try_submit_threadpool_callback(&impl::run_pool_task, record, &impl_->environment)) {
    // Takes back the count, since no callback will run. The record is not freed here, so after
    // false it still belongs to the caller; after true run_pool_task frees it.
    impl_->finished();
    return false;
  }
  return true;
}

}  // namespace yq
