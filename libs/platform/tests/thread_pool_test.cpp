/*
 * Checks the thread pool: submitting callbacks, closing or cancelling a cleanup group, refusing
 * work, and closing a pool from inside its own callback. Most cases steer a shared job function
 * with signals. A job reports that it has started, waits at a gate and then counts itself as
 * finished, so a test can hold pool threads in a known state while it acts.
 */
#include "platform/thread_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// A latch-like counter and a gate with a generous real-time limit, so that a
// broken pool fails instead of hanging.
struct Signal {
  std::mutex m;
  std::condition_variable cv;
  int value = 0;
  void add() {
    std::lock_guard lock(m);
    ++value;
    // Several jobs can wait at one gate, so all of them are woken.
    cv.notify_all();
  }
  bool wait_for(int n) {
    std::unique_lock lock(m);
    // The condition is a count that is kept, so an add() made before the wait is not lost. The
    // result is false when the time runs out.
    return cv.wait_for(lock, std::chrono::seconds(30), [&] { return value >= n; });
  }
};

// A null pointer skips its step, so a job without a gate runs straight through.
struct Job {
  Signal* started = nullptr;
  Signal* gate = nullptr;  // waits for gate->value >= 1
  std::atomic<int>* finished = nullptr;
};

void run_job(platform::CallbackInstance*, void* context) {
  auto* job = static_cast<Job*>(context);
  if (job->started) job->started->add();
  if (job->gate) job->gate->wait_for(1);
  if (job->finished) ++*job->finished;
}

// A pool whose minimum and maximum are the same, so that a test knows how many callbacks can run
// at once. Callbacks submitted with env go to this pool.
struct PrivatePool {
  explicit PrivatePool(std::uint32_t threads) {
    pool = platform::create_threadpool();
    group = platform::create_threadpool_cleanup_group();
    platform::set_threadpool_thread_maximum(pool, threads);
    EXPECT_TRUE(platform::set_threadpool_thread_minimum(pool, threads));
    platform::initialize_threadpool_environment(env);
    platform::set_threadpool_callback_pool(env, pool);
  }
  ~PrivatePool() {
    // The group is closed before the pool. The tests close the group's members first, so no
    // callback is left by then.
    platform::close_threadpool_cleanup_group(group);
    platform::close_threadpool(pool);
  }
  platform::ThreadPool* pool;
  platform::CleanupGroup* group;
  platform::CallbackEnviron env;
};

TEST(ThreadPool, ClosingACleanupGroupWaitsForItsCallbacks) {
  PrivatePool p(2);
  platform::set_threadpool_callback_cleanup_group(p.env, p.group, nullptr);
  Signal started, gate;
  std::atomic<int> finished{0};
  // The first two jobs occupy both threads at the gate and the third has to queue, so the close
  // must wait for running and for waiting callbacks alike.
  Job jobs[3] = {{&started, &gate, &finished}, {&started, &gate, &finished}, {nullptr, nullptr, &finished}};
  for (Job& j : jobs) ASSERT_TRUE(platform::try_submit_threadpool_callback(run_job, &j, &p.env));
  ASSERT_TRUE(started.wait_for(2)) << "the pool does not have its two threads";
  std::atomic<int> seen_after_close{-1};
  // Closing blocks until the callbacks are done, and they wait for the gate that this thread
  // opens, so the close runs on a thread of its own.
  std::thread closer([&] {
    platform::close_threadpool_cleanup_group_members(p.group, false, nullptr);
    // Read straight after the close returns: a value below 3 would mean that it returned too
    // early.
    seen_after_close = finished.load();
  });
  gate.add();
  closer.join();
  EXPECT_EQ(seen_after_close, 3);
}

TEST(ThreadPool, CancellingDropsCallbacksNotYetStarted) {
  PrivatePool p(1);
  Signal cancelled;
  // The cancel callback is a lambda without captures, so it reaches the signal through a static
  // pointer.
  static Signal* cancel_signal = nullptr;
  cancel_signal = &cancelled;
  platform::set_threadpool_callback_cleanup_group(p.env, p.group, [](void*, void*) { cancel_signal->add(); });
  Signal started, gate;
  std::atomic<int> finished{0};
  Job blocker{&started, &gate, &finished};
  Job waiting{nullptr, nullptr, &finished};
  ASSERT_TRUE(platform::try_submit_threadpool_callback(run_job, &blocker, &p.env));
  // The single thread is now held by the blocker, so the three jobs submitted next cannot start
  // before they are cancelled.
  ASSERT_TRUE(started.wait_for(1));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(platform::try_submit_threadpool_callback(run_job, &waiting, &p.env));
  std::thread closer([&] { platform::close_threadpool_cleanup_group_members(p.group, true, nullptr); });
  // The cancel callbacks must come while the blocker is still at the gate, so cancelling does not
  // wait for running work first.
  ASSERT_TRUE(cancelled.wait_for(3));
  gate.add();
  closer.join();
  // The running callback is finished and the three waiting ones are dropped, which leaves a count
  // of 1.
  EXPECT_EQ(finished, 1);
}

TEST(ThreadPool, DefaultPoolAndRefusal) {
  // Static: the callback may still be leaving add() when the test ends.
  static Signal started;
  static Job job{&started, nullptr, nullptr};
  // A null environment selects the default pool.
  ASSERT_TRUE(platform::try_submit_threadpool_callback(run_job, &job, nullptr));
  EXPECT_TRUE(started.wait_for(1));

  platform::testing::refuse_threadpool_submissions(true);
  EXPECT_FALSE(platform::try_submit_threadpool_callback(run_job, &job, nullptr));
  // The refusal is a setting of the process and not of this test, so it is taken back. The last
  // check then fails for its null callback alone.
  platform::testing::refuse_threadpool_submissions(false);
  EXPECT_FALSE(platform::try_submit_threadpool_callback(nullptr, &job, nullptr));
}

TEST(ThreadPool, ClosedFromItsOwnCallback) {
  platform::ThreadPool* pool = platform::create_threadpool();
  platform::set_threadpool_thread_minimum(pool, 1);
  platform::CallbackEnviron env;
  platform::set_threadpool_callback_pool(env, pool);
  struct Context {
    platform::ThreadPool* pool;
    Signal done;
  };
  static Context context;  // the callback may still be leaving add() when the test ends
  context.pool = pool;
  ASSERT_TRUE(platform::try_submit_threadpool_callback(
      [](platform::CallbackInstance*, void* c) {
        auto* ctx = static_cast<Context*>(c);
        // The callback closes the pool it is running on. Waiting for running callbacks here would
        // wait for itself, so the close has to return and let the callback finish.
        platform::close_threadpool(ctx->pool);
        ctx->done.add();
      },
      &context, &env));
  EXPECT_TRUE(context.done.wait_for(1));
}

}  // namespace
