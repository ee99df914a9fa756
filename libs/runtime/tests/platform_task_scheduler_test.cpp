/*
 * Checks that platform_task_scheduler runs tasks of a priority class on that class's own threads,
 * and main-thread tasks in the message loop of the thread that first submitted one, or through a
 * hook when one is set. The tests hold tasks at a Gate and wait on a Count instead of sleeping, so
 * the results do not hang on timing. Gates and counters that class tasks use by reference are
 * declared before the scheduler, because its destructor waits for queued tasks that still need
 * them.
 */
#include "yq/platform_task_scheduler.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/device_notify.hpp"
#include "platform/testing/threads.hpp"
#include "platform/thread.hpp"
#include "support/gates.hpp"
#include "yq/main_thread_dispatcher.hpp"

namespace {

using yq::function_wrapper;
using yq::platform_task_scheduler;
using yq::testing::Count;
using yq::testing::Gate;

// Counts runs and destructions of the callables it is copied into.
struct Tracked {
  // Callables hold their own references to both counters, so a count stays valid for tasks that
  // outlive the Tracked they were made from.
  std::shared_ptr<Count> ran = std::make_shared<Count>();
  // Atomic because a worker thread may destroy the callable.
  std::shared_ptr<std::atomic<int>> destroyed = std::make_shared<std::atomic<int>>(0);
};

// The body runs before the count is raised, so whoever sees the count knows that the body has
// finished. An empty body is skipped, since calling an empty std::function throws.
function_wrapper* tracked_task(const Tracked& t, std::function<void()> body = {}) {
  struct Guard {
    explicit Guard(std::shared_ptr<std::atomic<int>> d) : destroyed(std::move(d)) {}
    ~Guard() { ++*destroyed; }
    std::shared_ptr<std::atomic<int>> destroyed;
  };
  // Shared by the copies of one callable, so a task adds one to `destroyed` when its last copy
  // goes, whether or not it ever ran.
  auto guard = std::make_shared<Guard>(t.destroyed);
  return function_wrapper::make_task([guard, ran = t.ran, body = std::move(body)] {
    if (body) body();
    ran->add();
  });
}

struct Seen {
  std::thread::id thread;
  // Outside the range of nice values, -20 to 19, so a failed read shows up as a mismatch.
  int nice = 99;
};

TEST(PlatformTaskScheduler, ClassesRunOnTheirOwnThreadsAtTheirPriority) {
  // Raising a thread above normal priority needs a privilege. Without it the test expects class 3
  // to stay at 0.
  const bool may_raise = platform::testing::may_raise_priority();
  std::mutex m;
  std::map<int, std::vector<Seen>> seen;
  Count done;
  platform::testing::on_new_thread([&] {  // keep the runner's own thread at normal priority
    platform_task_scheduler scheduler;
    // Four rounds of five classes make the 20 tasks awaited below.
    for (int round = 0; round < 4; ++round) {
      for (int cls : {0, 1, 2, 3, 7}) {
        scheduler.submit_with_priority(function_wrapper::make_task([&, cls] {
                                         Seen s{std::this_thread::get_id()};
                                         platform::get_thread_nice(platform::ThreadHandle::current(), s.nice);
                                         std::lock_guard lock(m);
                                         seen[cls].push_back(s);
                                         done.add();
                                       }),
                                       cls);
      }
    }
    ASSERT_TRUE(done.wait_for(20));
  });
  // Class 7 is expected to run at normal priority, like class 2.
  const std::map<int, int> expected_nice{{0, 10}, {1, 5}, {2, 0}, {3, may_raise ? -10 : 0}, {7, 0}};
  std::map<std::thread::id, int> class_of_thread;
  // Read without the lock, because the scheduler was destroyed inside the lambda above and no task
  // is left to write.
  for (const auto& [cls, list] : seen) {
    ASSERT_EQ(list.size(), 4u) << cls;
    std::set<std::thread::id> threads;
    for (const Seen& s : list) {
      EXPECT_EQ(s.nice, expected_nice.at(cls)) << "class " << cls;
      threads.insert(s.thread);
      // emplace keeps the first class recorded for a thread. If a thread seen in class 0 turns up
      // again in class 2, it->second is still 0 and the check fails.
      auto [it, fresh] = class_of_thread.emplace(s.thread, cls);
      EXPECT_EQ(it->second, cls) << "a thread served two classes";
    }
    // Only an upper bound: one fast thread may have run all four tasks of the class.
    EXPECT_LE(threads.size(), 2u) << "more threads than the concurrency in class " << cls;
  }
}

TEST(PlatformTaskScheduler, AtMostConcurrencyTasksOfAClassRunAtOnce) {
  for (int concurrency : {1, 3}) {
    SCOPED_TRACE(concurrency);
    std::atomic<int> running{0};
    std::atomic<int> high_water{0};
    Gate gate;
    Count started;
    Count finished;
    {
      platform_task_scheduler scheduler({concurrency, 1});
      for (int i = 0; i < 12; ++i) {
        scheduler.submit_with_priority(function_wrapper::make_task([&] {
                                         const int now = ++running;
                                         int hw = high_water.load();
                                         // Raises the high-water mark to `now` unless it is
                                         // already as high. A failed exchange reloads hw: with now
                                         // 2 and hw 1, another thread storing 3 makes hw 3 and
                                         // ends the loop.
                                         while (now > hw && !high_water.compare_exchange_weak(hw, now)) {
                                         }
                                         started.add();
                                         gate.wait();
                                         --running;
                                         finished.add();
                                       }),
                                       1);
      }
      // All `concurrency` threads are busy before the gate opens, so a
      // further thread would show in the high-water mark.
      ASSERT_TRUE(started.wait_for(concurrency));
      // Must come before the block ends, since the scheduler's destructor waits for tasks that are
      // themselves waiting here. The gate stays open, so the tasks still queued pass straight
      // through.
      gate.open();
    }
    // Read without waiting: the destructor at the end of the block has already seen all twelve
    // tasks through.
    EXPECT_EQ(finished.value(), 12);
    EXPECT_EQ(high_water.load(), concurrency);
  }
}

TEST(PlatformTaskScheduler, DestructorWaitsForTheQueuedTasksOfEveryClass) {
  Tracked t;
  Gate gate;
  Count held;
  {
    // With a concurrency of one, the held task blocks its class and the 50 tasks after it stay
    // queued until the gate opens, just before the destructor starts.
    platform_task_scheduler scheduler({1, 1});
    for (int cls : {0, 2, 3}) {
      scheduler.submit_with_priority(tracked_task(t,
                                                  [&] {
                                                    held.add();
                                                    gate.wait();
                                                  }),
                                     cls);
      for (int i = 0; i < 50; ++i) scheduler.submit_with_priority(tracked_task(t), cls);
    }
    ASSERT_TRUE(held.wait_for(3));
    gate.open();
  }
  // Three classes with one held and 50 plain tasks each: 3 * 51 = 153.
  EXPECT_EQ(t.ran->value(), 153);
  EXPECT_EQ(t.destroyed->load(), 153);
}

TEST(PlatformTaskScheduler, MainThreadTasksRunOnlyWhileTheOwnerDispatches) {
  Tracked t;
  std::vector<std::string> order;
  std::vector<std::thread::id> threads;
  platform::testing::on_new_thread([&] {
    platform_task_scheduler scheduler;
    // The name is copied into the task, because the task runs long after this call has returned.
    auto record = [&](std::string name) {
      return tracked_task(t, [&, name] {
        order.push_back(name);
        threads.push_back(std::this_thread::get_id());
      });
    };
    scheduler.submit_to_main(record("A"));  // creates the dispatcher on this thread
    std::thread other([&] {
      scheduler.submit_to_main(record("B"));
      scheduler.submit_to_main(function_wrapper::make_task([&] {
        order.push_back("C");
        // Posted from a task: runs in the same drain, after what is listed.
        scheduler.submit_to_main(record("E"));
      }));
      scheduler.submit_to_main(record("D"));
    });
    // After the join, B, C and D are known to be listed behind A, and `order` can be read here
    // without a lock.
    other.join();
    EXPECT_TRUE(order.empty()) << "ran before the owner dispatched";
    platform::dispatch_messages();
    // C submits E while it runs, when D is already listed, so E comes last.
    EXPECT_EQ(order, (std::vector<std::string>{"A", "B", "C", "D", "E"}));
    for (auto id : threads) EXPECT_EQ(id, std::this_thread::get_id());

    // Not run: destroyed with the scheduler.
    scheduler.submit_to_main(record("never"));
    scheduler.submit_to_main(record("never"));
  });
  // A, B, D and E ran. C is a plain task without counters, and the two "never" tasks add to the
  // destroyed count only: 4 + 2 = 6.
  EXPECT_EQ(t.ran->value(), 4);
  EXPECT_EQ(t.destroyed->load(), 6);
}

TEST(PlatformTaskScheduler, DispatcherWindowIsCreatedOnFirstUseOnly) {
  const std::u16string& name = yq::dispatcher_window_class_name();
  // Registering the dispatcher's class name fails while a dispatcher has it registered. On success
  // the name is given back at once, so the probe can be repeated and does not stand in the
  // scheduler's way.
  auto class_is_free = [&] {
    if (!platform::register_window_class(name, platform::default_window_procedure)) return false;
    platform::unregister_window_class(name);
    return true;
  };
  platform::testing::on_new_thread([&] {
    platform_task_scheduler scheduler;
    Tracked t;
    // A task for a priority class must not bring the dispatcher into being.
    scheduler.submit_with_priority(tracked_task(t), 2);
    EXPECT_TRUE(class_is_free()) << "a window exists without a main-thread task";
    scheduler.submit_to_main(tracked_task(t));
    EXPECT_FALSE(class_is_free());
  });
  // on_new_thread has returned, so the scheduler and its dispatcher are already destroyed.
  EXPECT_TRUE(class_is_free()) << "the window outlived its scheduler";
}

TEST(PlatformTaskScheduler, HookReceivesMainThreadTasks) {
  Tracked t;
  std::vector<std::function<void()>> received;
  {
    platform_task_scheduler scheduler;
    // Keeping the functions instead of calling them lets the test decide whether and when each
    // task runs.
    scheduler.set_main_thread_hook([&](std::function<void()> f) { received.push_back(std::move(f)); });
    scheduler.submit_to_main(tracked_task(t));
    scheduler.submit_to_main(tracked_task(t));
    // No wait is needed: submit_to_main calls the hook before it returns.
    ASSERT_EQ(received.size(), 2u);
    received[0]();
    received[0]();  // a second call runs nothing
    EXPECT_EQ(t.ran->value(), 1);
    // The task is already freed although received[0] still exists, so a spent function does not
    // keep its callable alive.
    EXPECT_EQ(t.destroyed->load(), 1);
    received.pop_back();  // dropped uncalled: freed, never run
    EXPECT_EQ(t.destroyed->load(), 2);

    // An empty function takes the hook away.
    scheduler.set_main_thread_hook({});
    platform::testing::on_new_thread([&] {
      platform_task_scheduler inner;
      inner.submit_to_main(tracked_task(t));
      platform::dispatch_messages();
    });
  }
  // The first hooked task and the inner scheduler's task ran. The one dropped uncalled shows only
  // in the destroyed count.
  EXPECT_EQ(t.ran->value(), 2);
  EXPECT_EQ(t.destroyed->load(), 3);
}

// A null pointer and a wrapper without a callable are both refused in the submitting call, so the
// error reaches the caller and not a worker thread. The dispatcher's own post() differs: it
// accepts an empty wrapper and throws when it drains.
TEST(PlatformTaskScheduler, EmptyTasksAreRefusedAtSubmission) {
  platform_task_scheduler scheduler;
  EXPECT_THROW(scheduler.submit_with_priority(nullptr, 1), std::bad_function_call);
  EXPECT_THROW(scheduler.submit_with_priority(new function_wrapper(), 1), std::bad_function_call);
  EXPECT_THROW(scheduler.submit_to_main(new function_wrapper()), std::bad_function_call);
}

// The order of the two submissions matters: -1 is first used as a priority class, and the
// main-thread task then follows it onto that class's threads.
TEST(PlatformTaskScheduler, ClassMinusOneBeforeAnyMainTaskIsAPriorityClass) {
  Count ran;
  std::thread::id where;
  platform::testing::on_new_thread([&] {
    platform_task_scheduler scheduler;
    scheduler.submit_with_priority(function_wrapper::make_task([&] { ran.add(); }), -1);
    scheduler.submit_to_main(function_wrapper::make_task([&] {
      where = std::this_thread::get_id();
      // Comes after the write to `where`. The lock inside Count makes that write visible to the
      // thread that wait_for wakes.
      ran.add();
    }));
    // Nothing here dispatches messages, so the count can reach 2 only if a worker thread ran the
    // second task.
    ASSERT_TRUE(ran.wait_for(2)) << "main-thread task did not go to the class scheduler";
    EXPECT_NE(where, std::this_thread::get_id());
  });
}

// The 15 characters of the prefix and two hex digits for each of the 16 UUID bytes make 15 + 32 =
// 47.
TEST(DispatcherWindowClassName, FortySevenCharactersFromARandomUuid) {
  const std::u16string& name = yq::dispatcher_window_class_name();
  ASSERT_EQ(name.size(), 47u);
  EXPECT_EQ(name.substr(0, 15), u"yq_concurrency_");
  // Digits are upper case, two per byte, so byte 7 starts at digit 2 * 7 = 14 after the prefix.
  for (char16_t c : name.substr(15)) EXPECT_TRUE((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F'));
  // Byte 7 (data3's high byte) carries the UUID version 4.
  EXPECT_EQ(name[15 + 14], u'4');
  // The same address both times: the name is made once and kept, so every dispatcher in the
  // process uses the same class.
  EXPECT_EQ(&name, &yq::dispatcher_window_class_name());
}

}  // namespace
