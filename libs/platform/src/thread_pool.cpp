/*
 * Runs submitted callbacks on worker threads that share one queue and one mutex per pool. A
 * submission counts itself in its cleanup group, sees that a worker exists and queues the work; a
 * worker pops it, runs it unlocked and lowers the group's count through finish. Closing a pool
 * lets its workers drain the queue before they end, while closing a group's members can pull
 * queued work back out and then waits for the count to reach zero. Where both mutexes are held,
 * the pool's is taken before the group's.
 */
#include "platform/thread_pool.hpp"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/event.hpp"

namespace platform {

namespace {

constexpr std::uint32_t default_maximum_threads = 512;

std::atomic<bool> refusing{false};

struct Work {
  SimpleCallback callback = nullptr;
  void* context = nullptr;
  CleanupGroup* group = nullptr;
  void (*cancel)(void*, void*) = nullptr;
};

// Shared by the pool and its workers, so a worker detached in close_threadpool still has its state
// after the ThreadPool is deleted.
struct PoolState {
  std::mutex m;
  std::condition_variable cv;
  std::deque<Work> queue;
  std::uint32_t maximum = default_maximum_threads;
  std::uint32_t minimum = 0;
  // Workers inside the wait, including those notified but not yet running again.
  std::uint32_t idle = 0;
  bool closing = false;
  std::vector<std::thread> workers;
};

void finish(CleanupGroup* group);

void worker_loop(std::shared_ptr<PoolState> s) {
  std::unique_lock lock(s->m);
  for (;;) {
    ++s->idle;
    s->cv.wait(lock, [&] { return !s->queue.empty() || s->closing; });
    --s->idle;
    if (s->queue.empty()) return;  // closing and nothing left
    Work w = s->queue.front();
    s->queue.pop_front();
    lock.unlock();
    w.callback(nullptr, w.context);
    finish(w.group);
    lock.lock();
  }
}

// Starts one more worker, named before this returns; the pool's mutex is
// held. False when the thread cannot be started.
bool add_worker(const std::shared_ptr<PoolState>& s) {
  try {
    std::thread& t = s->workers.emplace_back(worker_loop, s);
    pthread_setname_np(t.native_handle(), pool_thread_name);
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace

struct ThreadPool {
  std::shared_ptr<PoolState> state = std::make_shared<PoolState>();
};

struct CleanupGroup {
  std::mutex m;
  std::condition_variable cv;
  int outstanding = 0;
  // Held weakly, so a group does not keep a closed pool's state alive.
  std::vector<std::weak_ptr<PoolState>> pools;
};

namespace {

void finish(CleanupGroup* group) {
  if (!group) return;
  // Notifying under the mutex keeps a waiter from returning, and its caller from deleting the
  // group, before notify_all is done.
  std::lock_guard lock(group->m);
  if (--group->outstanding == 0) group->cv.notify_all();
}

// The process's default pool: created on first use, never closed.
ThreadPool& default_pool() {
  static ThreadPool* pool = new ThreadPool;
  return *pool;
}

}  // namespace

ThreadPool* create_threadpool() { return new ThreadPool; }

void set_threadpool_thread_maximum(ThreadPool* pool, std::uint32_t maximum) {
  if (!pool) return;
  std::lock_guard lock(pool->state->m);
  pool->state->maximum = std::max<std::uint32_t>(maximum, 1);
  pool->state->minimum = std::min(pool->state->minimum, pool->state->maximum);
}

bool set_threadpool_thread_minimum(ThreadPool* pool, std::uint32_t minimum) {
  if (!pool) return false;
  auto& s = pool->state;
  std::lock_guard lock(s->m);
  s->minimum = minimum;
  // A minimum above the maximum raises the maximum: from 512, a minimum of 600 makes both 600.
  s->maximum = std::max(s->maximum, minimum);
  while (s->workers.size() < s->minimum)
    if (!add_worker(s)) return false;
  return true;
}

void close_threadpool(ThreadPool* pool) {
  if (!pool) return;
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(pool->state->m);
    pool->state->closing = true;
    // Moved out so that the joins below run without the mutex, which the workers need to drain the
    // queue.
    workers.swap(pool->state->workers);
  }
  pool->state->cv.notify_all();
  for (auto& t : workers) {
    if (t.get_id() == std::this_thread::get_id())
      t.detach();  // closed from its own callback: ends when the callback returns
    else
      t.join();
  }
  delete pool;
}

CleanupGroup* create_threadpool_cleanup_group() { return new CleanupGroup; }

void close_threadpool_cleanup_group_members(CleanupGroup* group, bool cancel_pending, void* cleanup_context) {
  if (!group) return;
  if (cancel_pending) {
    std::vector<std::weak_ptr<PoolState>> pools;
    {
      std::lock_guard lock(group->m);
      // Copied so that the group's mutex is released before a pool's is taken; a failed submission
      // takes them in the order pool, group.
      pools = group->pools;
    }
    std::vector<Work> cancelled;
    for (auto& weak : pools) {
      auto s = weak.lock();
      if (!s) continue;
      std::lock_guard lock(s->m);
      for (auto it = s->queue.begin(); it != s->queue.end();) {
        if (it->group == group) {
          cancelled.push_back(*it);
          it = s->queue.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (const Work& w : cancelled) {
      if (w.cancel) w.cancel(w.context, cleanup_context);
      finish(group);
    }
  }
  std::unique_lock lock(group->m);
  // This also waits for callbacks already running, so a callback of this group must not call it:
  // its own count would never drop.
  clock_wait(lock, group->cv, infinite_wait, [&] { return group->outstanding == 0; });
}

void close_threadpool_cleanup_group(CleanupGroup* group) { delete group; }

bool try_submit_threadpool_callback(SimpleCallback callback, void* context, const CallbackEnviron* env) {
  if (!callback || refusing.load()) return false;
  ThreadPool& pool = env && env->pool ? *env->pool : default_pool();
  CleanupGroup* group = env ? env->cleanup_group : nullptr;
  // A copy: the callback may close the pool before this call returns.
  const std::shared_ptr<PoolState> s = pool.state;
  if (group) {
    std::lock_guard lock(group->m);
    // Counted before the work is queued, so a worker that finishes it at once cannot take the
    // count below zero.
    ++group->outstanding;
    const bool known = std::any_of(group->pools.begin(), group->pools.end(),
                                   [&](const std::weak_ptr<PoolState>& p) { return p.lock() == s; });
    if (!known) group->pools.push_back(s);
  }
  {
    std::lock_guard lock(s->m);
    // A thread is added when idle workers do not outnumber queued work: with 1 idle and 1 queued,
    // the new item needs another worker. If that thread cannot start, the work is still accepted
    // as long as some worker exists to reach it later.
    if (s->closing ||
        ((s->idle <= s->queue.size()) && s->workers.size() < s->maximum && !add_worker(s) && s->workers.empty())) {
      // A closed pool, or one without any thread that cannot start one.
      if (group) finish(group);
      return false;
    }
    s->queue.push_back(Work{callback, context, group, env ? env->cleanup_group_cancel_callback : nullptr});
  }
  s->cv.notify_one();
  return true;
}

namespace testing {
void refuse_threadpool_submissions(bool refuse) { refusing.store(refuse); }
}  // namespace testing

}  // namespace platform
