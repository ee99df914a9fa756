#include "yq/thread_pools.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/clock.hpp"
#include "platform/semaphore.hpp"
#include "platform/thread_pool.hpp"
#include "platform/win_error_category.hpp"
#include "support/gates.hpp"

namespace {

using yq::function_wrapper;
using yq::testing::Count;
using yq::testing::Gate;

// Runs and destructions of the tasks of one test.
struct Ledger {
  std::atomic<int> ran{0};
  std::atomic<int> destroyed{0};
  std::mutex m;
  std::vector<std::string> order;
};

auto body(Ledger& l, std::string name = {}, std::function<void()> extra = {}) {
  struct Guard {
    explicit Guard(Ledger* l) : l(l) {}
    ~Guard() { ++l->destroyed; }
    Ledger* l;
  };
  return [guard = std::make_shared<Guard>(&l), &l, name, extra] {
    if (extra) extra();
    std::lock_guard lock(l.m);
    l.order.push_back(name);
    ++l.ran;
  };
}

function_wrapper* task(Ledger& l, std::string name = {}, std::function<void()> extra = {}) {
  return function_wrapper::make_task(body(l, std::move(name), std::move(extra)));
}

TEST(DefaultWorkerCount, IsHardwareConcurrencyMinusOneAtLeastOne) {
  const int hw = static_cast<int>(std::thread::hardware_concurrency());
  EXPECT_EQ(yq::default_worker_count(), std::max(hw - 1, 1));
}

TEST(PriorityThreadPool, HigherPrioritiesRunFirstAndEqualOnesInSubmissionOrder) {
  Ledger l;
  Gate gate;
  Count held;
  {
    yq::priority_thread_pool pool({1, 0});
    pool.submit(task(l, "gate",
                     [&] {
                       held.add();
                       gate.wait();
                     }),
                0);
    ASSERT_TRUE(held.wait_for(1));
    pool.submit(task(l, "1"), 1);
    pool.submit(task(l, "5a"), 5);
    pool.submit(task(l, "5b"), 5);
    pool.submit(task(l, "3"), 3);
    gate.open();
  }
  EXPECT_EQ(l.order, (std::vector<std::string>{"gate", "5a", "5b", "3", "1"}));
  EXPECT_EQ(l.destroyed, 5);
}

TEST(PriorityThreadPool, DestructionRunsEveryQueuedTask) {
  Ledger l;
  Gate gate;
  Count held;
  {
    yq::priority_thread_pool pool({2, 1});
    pool.submit(task(l, "gate",
                     [&] {
                       held.add();
                       gate.wait();
                     }),
                1000);
    ASSERT_TRUE(held.wait_for(1));
    for (int i = 0; i < 200; ++i) pool.submit(task(l), static_cast<std::uint64_t>(i % 7));
    gate.open();
  }
  EXPECT_EQ(l.ran, 201);
  EXPECT_EQ(l.destroyed, 201);
}

// A null task taken by an idle worker ends it; tasks that land in its queue
// afterwards still run by the time the pool is destroyed. (A null task found
// while scanning is dropped instead; the tasks must run either way.)
TEST(PriorityThreadPool, NullTasksEndWorkersWithoutLosingTheirQueues) {
  // Whether a worker is already waiting when the null task arrives is up to
  // the scheduler, so the run is repeated: the tasks must run in every case.
  for (int round = 0; round < 50; ++round) {
    Ledger l;
    Count probe;
    {
      yq::priority_thread_pool pool({1, 0});
      pool.submit(task(l, "probe", [&] { probe.add(); }), 0);
      ASSERT_TRUE(probe.wait_for(1));
      pool.submit(nullptr, 0);
      for (int i = 0; i < 5; ++i) pool.submit(task(l), 1);
    }
    ASSERT_EQ(l.ran, 6) << round;
    ASSERT_EQ(l.destroyed, 6) << round;

    Ledger both;
    {
      yq::priority_thread_pool pool({2, 0});
      pool.submit(nullptr, 0);
      pool.submit(nullptr, 0);
      for (int i = 0; i < 10; ++i) pool.submit(task(both), static_cast<std::uint64_t>(i));
    }
    ASSERT_EQ(both.ran, 10) << round;
  }
}

TEST(PriorityThreadPool, NeedsAtLeastOneWorker) {
  EXPECT_THROW(yq::priority_thread_pool({0, 0}), std::invalid_argument);
  EXPECT_THROW(yq::priority_thread_pool({-3, 2}), std::invalid_argument);
}

TEST(SemaphoreThreadPool, StopModeZeroRunsEverythingQueued) {
  Ledger l;
  Gate gate;
  Count held;
  {
    yq::semaphore_thread_pool pool(yq::semaphore_thread_pool::settings{2, 0, {}});
    for (int i = 0; i < 2; ++i)
      pool.submit(task(l, "gate", [&] {
        held.add();
        gate.wait();
      }));
    ASSERT_TRUE(held.wait_for(2));
    for (int i = 0; i < 100; ++i) pool.submit(task(l, std::to_string(i)));
    gate.open();
  }
  EXPECT_EQ(l.ran, 102);
  EXPECT_EQ(l.destroyed, 102);
}

TEST(SemaphoreThreadPool, StopModeOneDestroysQueuedTasksWithoutRunningThem) {
  Ledger idle;
  {
    // No worker: every queued task is still queued at destruction.
    yq::semaphore_thread_pool pool(yq::semaphore_thread_pool::settings{0, 1, {}});
    for (int i = 0; i < 5; ++i) pool.submit(task(idle));
  }
  EXPECT_EQ(idle.ran, 0);
  EXPECT_EQ(idle.destroyed, 5);

  // With a worker some may run before it sees the stop; none is lost.
  Ledger busy;
  Gate gate;
  Count held;
  {
    yq::semaphore_thread_pool pool(yq::semaphore_thread_pool::settings{1, 1, {}});
    pool.submit(task(busy, "gate", [&] {
      held.add();
      gate.wait();
    }));
    ASSERT_TRUE(held.wait_for(1));
    for (int i = 0; i < 50; ++i) pool.submit(task(busy));
    gate.open();
  }
  EXPECT_EQ(busy.destroyed, 51);
  EXPECT_LE(busy.ran, 51);
}

TEST(SemaphoreThreadPool, FirstInFirstOut) {
  Ledger l;
  {
    yq::semaphore_thread_pool pool(1);
    for (int i = 0; i < 20; ++i) pool.submit(task(l, std::to_string(i)));
  }
  ASSERT_EQ(l.order.size(), 20u);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(l.order[i], std::to_string(i));
}

TEST(SemaphoreThreadPool, OnThreadStartRunsOncePerWorker) {
  std::mutex m;
  std::multiset<std::thread::id> starters;
  std::set<std::thread::id> runners;
  Ledger l;
  {
    yq::semaphore_thread_pool::settings s;
    s.threads = 4;
    s.on_thread_start = [&] {
      std::lock_guard lock(m);
      starters.insert(std::this_thread::get_id());
    };
    yq::semaphore_thread_pool pool(s);
    for (int i = 0; i < 40; ++i)
      pool.submit(task(l, {}, [&] {
        std::lock_guard lock(m);
        runners.insert(std::this_thread::get_id());
      }));
  }
  EXPECT_EQ(starters.size(), 4u);
  EXPECT_EQ(std::set<std::thread::id>(starters.begin(), starters.end()).size(), 4u);
  for (auto id : runners) EXPECT_EQ(starters.count(id), 1u);
  EXPECT_EQ(l.ran, 40);
}

TEST(SemaphoreThreadPool, SemaphoreFailureCarriesItsCodeAndText) {
  platform::testing::fail_next_semaphore_creations(1);
  try {
    yq::semaphore_thread_pool pool(2);
    FAIL() << "no exception";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), platform::make_win_error_code(platform::win_error::not_enough_memory));
    EXPECT_NE(std::string(e.what()).find("semaphore constructor failed in CreateSemaphore"), std::string::npos);
  }
  yq::semaphore_thread_pool pool(1);
  EXPECT_THROW(pool.submit(new function_wrapper()), std::bad_function_call);
  EXPECT_THROW(yq::semaphore_thread_pool(yq::semaphore_thread_pool::settings{1, 2, {}}), std::invalid_argument);
}

TEST(WindowsThreadPool, DestructorWaitsForEveryAcceptedTask) {
  for (std::uint32_t threads : {0u, 2u}) {  // 0: the process's default pool
    SCOPED_TRACE(threads);
    Ledger l;
    Gate gate;
    Count held;
    {
      auto pool =
          threads ? std::make_unique<yq::windows_thread_pool>(threads) : std::make_unique<yq::windows_thread_pool>();
      ASSERT_TRUE(pool->submit(new yq::windows_thread_pool::task_record(body(l, "gate", [&] {
        held.add();
        gate.wait();
      }))));
      ASSERT_TRUE(held.wait_for(1));
      for (int i = 0; i < 30; ++i) ASSERT_TRUE(pool->submit(new yq::windows_thread_pool::task_record(body(l))));
      gate.open();
      pool.reset();
      // Every task has run and been freed by the time the destructor returns.
      EXPECT_EQ(l.ran, 31);
      EXPECT_EQ(l.destroyed, 31);
    }
  }
}

TEST(WindowsThreadPool, PrivatePoolHasItsFixedThreadCount) {
  Count arrived;
  Gate gate;
  std::mutex m;
  std::set<std::thread::id> threads;
  {
    yq::windows_thread_pool pool(3);
    for (int i = 0; i < 3; ++i)
      ASSERT_TRUE(pool.submit(new yq::windows_thread_pool::task_record([&] {
        {
          std::lock_guard lock(m);
          threads.insert(std::this_thread::get_id());
        }
        arrived.add();
        gate.wait();
      })));
    // Three callbacks run at once: the pool has its three threads.
    EXPECT_TRUE(arrived.wait_for(3));
    gate.open();
  }
  EXPECT_EQ(threads.size(), 3u);
}

TEST(WindowsThreadPool, RefusedSubmitLeavesTheRecordWithTheCaller) {
  Ledger l;
  yq::windows_thread_pool pool(1);
  auto record = std::make_unique<yq::windows_thread_pool::task_record>(body(l, "mine"));
  platform::testing::refuse_threadpool_submissions(true);
  EXPECT_FALSE(pool.submit(record.get()));
  platform::testing::refuse_threadpool_submissions(false);
  EXPECT_EQ(l.destroyed, 0);
  record->task.run();  // still whole and ours
  EXPECT_EQ(l.ran, 1);
  record.reset();
  EXPECT_EQ(l.destroyed, 1);

  yq::windows_thread_pool::task_record empty{function_wrapper()};
  EXPECT_FALSE(pool.submit(&empty));
}

// The thread pools' threads in this process, told by their kernel name from
// the rest (the test program's, and those a sanitizer adds).
std::size_t poolThreadCount() {
  std::size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(entry.path() / "comm");
    std::string name;
    if (std::getline(comm, name) && name == platform::pool_thread_name) ++n;
  }
  return n;
}

// The same once those that ended have left /proc: a joined thread's entry
// goes when the kernel has reaped it, a little after the join returns on a
// loaded machine. Waits in real time, at most 10 s.
std::size_t poolThreadCountSettledAt(std::size_t expected) {
  for (int i = 0; i < 10000 && poolThreadCount() != expected; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return poolThreadCount();
}

TEST(WindowsThreadPool, DestroyingAnUnusedPoolReturnsAtOnce) {
  // On virtual time, a destruction that waited for a task would wait for
  // time that never comes; one that returns at once lets none pass.
  auto clock = std::make_shared<platform::VirtualClock>();
  platform::ScopedClock scope(clock);
  const auto start = clock->now();
  const std::size_t before = poolThreadCount();
  {
    yq::windows_thread_pool default_pool;
    yq::windows_thread_pool private_pool(2);
    EXPECT_EQ(poolThreadCount(), before + 2);  // the private pool's own threads, started at once
  }
  EXPECT_EQ(poolThreadCountSettledAt(before), before);  // and ended with it
  EXPECT_EQ(clock->now(), start);
  EXPECT_EQ(clock->slept(), platform::Clock::duration::zero());
  EXPECT_EQ(clock->pending_timers(), 0u);

  // The process's default pool outlives a handle of it.
  Ledger l;
  {
    yq::windows_thread_pool default_pool;
    ASSERT_TRUE(default_pool.submit(new yq::windows_thread_pool::task_record(body(l))));
  }
  EXPECT_EQ(l.ran, 1);
  EXPECT_EQ(l.destroyed, 1);
}

}  // namespace
