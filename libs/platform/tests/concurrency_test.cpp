/*
 * Checks the range rules of a scheduler policy, then the life of a scheduler made from one.
 * run_scheduler queues tasks that write to a shared Recorder, gives up both references and waits
 * for the shutdown event. The tests then read the Recorder without its lock, relying on every task
 * having finished by that time.
 */
#include "platform/concurrency.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "platform/testing/threads.hpp"
#include "platform/thread.hpp"

namespace cr = platform::concurrency;

namespace {

TEST(SchedulerPolicy, RefusesValuesOutsideTheirRange) {
  cr::SchedulerPolicy policy;
  EXPECT_THROW(policy.set_concurrency_limits(3, 2), std::invalid_argument);
  EXPECT_THROW(policy.set_concurrency_limits(0, 0), std::invalid_argument);
  EXPECT_THROW(policy.set_policy_value(cr::PolicyElementKey::context_priority, 3), std::invalid_argument);
  EXPECT_THROW(policy.set_policy_value(cr::PolicyElementKey::target_oversubscription_factor, 0), std::invalid_argument);
  // A refused value leaves the old one in place. The next call returns the value it replaces, so
  // it gives 0 and not -2.
  EXPECT_EQ(policy.get_policy_value(cr::PolicyElementKey::context_priority), 0);
  EXPECT_EQ(policy.set_policy_value(cr::PolicyElementKey::context_priority, -2), 0);
  policy.set_concurrency_limits(2, 2);
  EXPECT_EQ(policy.get_policy_value(cr::PolicyElementKey::min_concurrency), 2);
  EXPECT_EQ(policy.get_policy_value(cr::PolicyElementKey::max_concurrency), 2);
}

// Shared by all tasks of a run: the mutex guards the two sets, while the atomic counter is raised
// outside it.
struct Recorder {
  std::mutex m;
  std::set<std::thread::id> threads;
  std::set<int> nices;
  std::atomic<int> ran{0};
};

void record(void* data) {
  auto* r = static_cast<Recorder*>(data);
  // Outside the nice range of -20 to 19, so a read that leaves it untouched shows up in the set.
  int nice = 99;
  platform::get_thread_nice(platform::ThreadHandle::current(), nice);
  {
    std::lock_guard lock(r->m);
    r->threads.insert(std::this_thread::get_id());
    r->nices.insert(nice);
  }
  ++r->ran;
}

// Runs on a thread of its own at normal priority, so that the scheduler's
// threads inherit nice 0.
void run_scheduler(int priority, Recorder& r, int tasks) {
  platform::testing::on_new_thread([&] {
    cr::SchedulerPolicy policy;
    policy.set_concurrency_limits(2, 2);
    policy.set_policy_value(cr::PolicyElementKey::context_priority, priority);
    cr::Scheduler* scheduler = cr::Scheduler::create(policy);
    EXPECT_EQ(scheduler->concurrency(), 2u);
    auto shutdown = std::make_shared<platform::Event>(platform::Event::Reset::automatic);
    scheduler->register_shutdown_event(shutdown);
    for (int i = 0; i < tasks; ++i) scheduler->schedule_task(record, &r);
    // reference() returns the new count, 2: one from create and one from this call. The releases
    // then give 1 and 0.
    EXPECT_EQ(scheduler->reference(), 2u);
    EXPECT_EQ(scheduler->release(), 1u);
    EXPECT_FALSE(shutdown->is_set());
    EXPECT_EQ(scheduler->release(), 0u);  // queued tasks still run
    // The tasks hold a plain pointer to r, so the caller must not let it go before this wait ends.
    EXPECT_TRUE(shutdown->wait_for(platform::infinite_wait));
  });
}

TEST(ConcurrencyScheduler, RunsEveryQueuedTaskOnItsFixedThreadsAtItsPriority) {
  Recorder r;
  run_scheduler(-1, r, 200);
  EXPECT_EQ(r.ran, 200);
  // An upper bound only, since one thread may happen to take every task.
  EXPECT_LE(r.threads.size(), 2u);
  EXPECT_EQ(r.nices, std::set<int>{5});
}

TEST(ConcurrencyScheduler, ARefusedRaiseIsIgnored) {
  Recorder r;
  run_scheduler(2, r, 10);
  EXPECT_EQ(r.ran, 10);
  // Without the right to raise its priority, a thread keeps the inherited nice 0 and still runs
  // its tasks.
  const int expected = platform::testing::may_raise_priority() ? -10 : 0;
  EXPECT_EQ(r.nices, std::set<int>{expected});
}

}  // namespace
