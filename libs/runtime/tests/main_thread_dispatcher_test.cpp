/*
 * Checks on which thread, in what order and how often a yq::main_thread_dispatcher runs the tasks
 * posted to it, and when it frees them. Each test builds its dispatcher inside on_new_thread, so
 * the window and the message queue it reads belong to that body's thread. Tasks come mostly from
 * counted(), whose callables report to a Counter by reference. The Counter is declared before the
 * dispatcher, because the dispatcher's destructor may still free tasks that write to it.
 */
#include "yq/main_thread_dispatcher.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "platform/device_notify.hpp"
#include "platform/testing/threads.hpp"

namespace {

using yq::function_wrapper;

struct Counter {
  int runs = 0;
  int alive = 0;
};

function_wrapper* counted(Counter& c, std::string* log = nullptr, char name = 0) {
  struct Life {
    Counter& c;
    explicit Life(Counter& c) : c(c) { ++c.alive; }
    ~Life() { --c.alive; }
  };
  // However often the callable is copied, the copies share one Life. So alive rises by one per
  // task and falls only when the last copy is gone.
  auto life = std::make_shared<Life>(c);
  return function_wrapper::make_task([life, &c, log, name] {
    ++c.runs;
    if (log) log->push_back(name);
  });
}

TEST(MainThreadDispatcher, RunsPostedTasksInOrderInTheOwnersMessageLoop) {
  platform::testing::on_new_thread([] {
    Counter c;
    std::string log;
    yq::main_thread_dispatcher dispatcher;
    ASSERT_NE(dispatcher.window(), 0u);
    EXPECT_TRUE(platform::is_message_window(dispatcher.window()));
    std::thread poster([&] {
      for (char n : std::string("ABC")) dispatcher.post(counted(c, &log, n));
    });
    // The counts and the log are plain, unguarded objects, so the posting thread must have ended
    // before this thread reads them.
    poster.join();
    EXPECT_EQ(c.runs, 0);
    EXPECT_EQ(platform::queued_messages(), 3u);
    // The first message drains all three; the other two find the list empty.
    EXPECT_EQ(platform::dispatch_messages(), 3u);
    EXPECT_EQ(log, "ABC");
    EXPECT_EQ(c.alive, 0);
  });
}

TEST(MainThreadDispatcher, TaskPostedByATaskRunsInTheSameDrain) {
  platform::testing::on_new_thread([] {
    Counter c;
    std::string log;
    yq::main_thread_dispatcher dispatcher;
    dispatcher.post(function_wrapper::make_task([&] {
      log.push_back('1');
      dispatcher.post(counted(c, &log, '3'));
    }));
    // Listed before the drain starts, so the task that '1' posts while running lands behind it and
    // the log reads "123".
    dispatcher.post(counted(c, &log, '2'));
    dispatcher.drain();
    EXPECT_EQ(log, "123");
    // The direct drain() left the posted messages in the queue. Dispatching them now must find an
    // empty list and add nothing to the log.
    platform::dispatch_messages();
    EXPECT_EQ(log, "123");
  });
}

TEST(MainThreadDispatcher, DestroyingDestroysListedTasksWithoutRunningThem) {
  platform::testing::on_new_thread([] {
    Counter c;
    {
      yq::main_thread_dispatcher dispatcher;
      for (int i = 0; i < 3; ++i) dispatcher.post(counted(c));
      EXPECT_EQ(c.alive, 3);
    }
    EXPECT_EQ(c.runs, 0);
    EXPECT_EQ(c.alive, 0);
    EXPECT_EQ(platform::queued_messages(), 0u) << "messages of a destroyed window stay queued";
  });
}

TEST(MainThreadDispatcher, TwoDispatchersShareTheWindowClass) {
  platform::testing::on_new_thread([] {
    Counter c;
    // Held by pointer so that it can be destroyed before `second`.
    auto first = std::make_unique<yq::main_thread_dispatcher>();
    yq::main_thread_dispatcher second;
    ASSERT_NE(first->window(), 0u);
    ASSERT_NE(second.window(), 0u);
    first.reset();  // its try to unregister the class fails while `second` has a window
    second.post(counted(c));
    platform::dispatch_messages();
    EXPECT_EQ(c.runs, 1);
  });
}

TEST(MainThreadDispatcher, WithoutAWindowTasksNeverRunButAreFreed) {
  platform::testing::on_new_thread([] {
    Counter c;
    platform::testing::fail_next_window_creations(1);
    {
      yq::main_thread_dispatcher dispatcher;
      EXPECT_EQ(dispatcher.window(), 0u);
      // Without a window the dispatcher still takes ownership of the task. The end of the block
      // frees it, which the check of alive then sees.
      dispatcher.post(counted(c));
      platform::dispatch_messages();
      EXPECT_EQ(c.runs, 0);
    }
    EXPECT_EQ(c.alive, 0);
  });
}

TEST(MainThreadDispatcher, TaskMessageWithoutUserDataDoesNothing) {
  platform::testing::on_new_thread([] {
    yq::main_thread_dispatcher dispatcher;
    // With the user data cleared, the window procedure has no dispatcher to drain. It still
    // answers 1 for task_message and 0 for the other message.
    platform::set_window_user_data(dispatcher.window(), 0);
    EXPECT_EQ(yq::main_thread_dispatcher::window_procedure(dispatcher.window(), yq::task_message, 0, 0), 1);
    EXPECT_EQ(yq::main_thread_dispatcher::window_procedure(dispatcher.window(), 0x0400, 0, 0), 0);
  });
}

TEST(MainThreadDispatcher, EmptyTaskThrowsFromTheDrainAndIsFreed) {
  platform::testing::on_new_thread([] {
    Counter c;
    yq::main_thread_dispatcher dispatcher;
    // post() accepts a wrapper without a callable; the exception comes only when the drain calls
    // it.
    dispatcher.post(new function_wrapper());
    dispatcher.post(counted(c));
    EXPECT_THROW(dispatcher.drain(), std::bad_function_call);
    // A throwing task must not cost the tasks behind it: after this second drain the counted task
    // has run exactly once.
    dispatcher.drain();
    EXPECT_EQ(c.runs, 1);
  });
}

}  // namespace
