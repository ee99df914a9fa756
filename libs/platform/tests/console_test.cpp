/*
 * Checks how control events reach handlers, either directly or from a POSIX signal, and how
 * messages reach the queue of a single thread. Handlers capture locals of their test, so they are
 * removed before those locals go away. In the message tests a thread publishes its id through an
 * atomic that starts at 0, and the test polls it before posting.
 */
#include "platform/console.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {
namespace {

TEST(ConsoleCtrl, HandlersRunLastAddedFirstUntilOneAnswersTrue) {
  std::vector<int> calls;
  const auto a = add_console_ctrl_handler([&](std::uint32_t) {
    calls.push_back(1);
    return true;
  });
  const auto b = add_console_ctrl_handler([&](std::uint32_t t) {
    calls.push_back(2);
    // True only for the break event: that one stops here after handlers 3 and 2, while Ctrl+C goes
    // on to handler 1.
    return t == ctrl_break_event;
  });
  const auto c = add_console_ctrl_handler([&](std::uint32_t) {
    calls.push_back(3);
    return false;
  });

  EXPECT_TRUE(dispatch_console_ctrl_event(ctrl_break_event));
  EXPECT_EQ(calls, (std::vector<int>{3, 2}));
  calls.clear();
  EXPECT_TRUE(dispatch_console_ctrl_event(ctrl_c_event));
  EXPECT_EQ(calls, (std::vector<int>{3, 2, 1}));

  EXPECT_TRUE(remove_console_ctrl_handler(a));
  EXPECT_FALSE(remove_console_ctrl_handler(a));
  calls.clear();
  // With the first handler gone nobody answers true for Ctrl+C, so the result is false although
  // both remaining handlers ran.
  EXPECT_FALSE(dispatch_console_ctrl_event(ctrl_c_event));
  EXPECT_EQ(calls, (std::vector<int>{3, 2}));
  remove_console_ctrl_handler(b);
  remove_console_ctrl_handler(c);
}

TEST(ConsoleCtrl, SignalsMapToEvents) {
  // The numbers are the Windows values of the control events. A signal without a counterpart gives
  // -1, because 0 already means Ctrl+C.
  EXPECT_EQ(console_ctrl_event_of_signal(SIGINT), 0);
  EXPECT_EQ(console_ctrl_event_of_signal(SIGQUIT), 1);
  EXPECT_EQ(console_ctrl_event_of_signal(SIGHUP), 2);
  EXPECT_EQ(console_ctrl_event_of_signal(SIGTERM), 6);
  EXPECT_EQ(console_ctrl_event_of_signal(SIGUSR1), -1);
}

TEST(ConsoleCtrl, SignalReachesHandlersOnDispatchThread) {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::uint32_t> seen;
  std::thread::id handler_thread;
  const auto id = add_console_ctrl_handler([&](std::uint32_t type) {
    std::lock_guard g(m);
    seen.push_back(type);
    handler_thread = std::this_thread::get_id();
    cv.notify_all();
    return true;  // handled: the process lives on
  });
  ASSERT_EQ(::raise(SIGINT), 0);
  ASSERT_EQ(::raise(SIGHUP), 0);
  // The predicate is tested before any waiting, so events recorded before this lock is taken are
  // not missed.
  std::unique_lock lock(m);
  // Test synchronisation with a real thread; bounded so a fault cannot hang.
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return seen.size() == 2; }));
  EXPECT_EQ(seen, (std::vector<std::uint32_t>{ctrl_c_event, ctrl_close_event}));
  EXPECT_NE(handler_thread, std::this_thread::get_id());
  // The handler takes the same mutex, so it is released before the handler is removed.
  lock.unlock();
  remove_console_ctrl_handler(id);
}

TEST(ThreadMessages, QueueOrderQuitAndRefusal) {
  std::atomic<std::uint32_t> tid{0};
  std::vector<ThreadMessage> got;
  int quit_result = -2;
  std::thread t([&] {
    // The queue must exist before the id is published, because the test posts as soon as it sees
    // the id and a thread without a queue refuses messages.
    ensure_thread_message_queue();
    tid = current_thread_id();
    // The loop stores a message only when get_message returns 1. The quit message ends it
    // unstored, so three posts leave two entries.
    ThreadMessage m;
    while (get_message(m) == 1) got.push_back(m);
    quit_result = 0;
  });
  while (tid == 0) std::this_thread::yield();
  EXPECT_TRUE(post_thread_message(tid, 0x400, 7, -1));
  EXPECT_TRUE(post_thread_message(tid, 0x401));
  EXPECT_TRUE(post_thread_message(tid, wm_quit));
  t.join();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].message, 0x400u);
  EXPECT_EQ(got[0].wparam, 7u);
  EXPECT_EQ(got[0].lparam, -1);
  EXPECT_EQ(got[1].message, 0x401u);
  EXPECT_EQ(quit_result, 0);
  // The thread has ended: its queue is gone.
  EXPECT_FALSE(post_thread_message(tid, wm_quit));
}

TEST(ThreadMessages, ThreadWithoutQueueRefusesMessages) {
  std::atomic<std::uint32_t> tid{0};
  std::atomic<bool> done{false};
  std::thread t([&] {
    tid = current_thread_id();
    while (!done) std::this_thread::yield();
  });
  while (tid == 0) std::this_thread::yield();
  // The thread is still running, as done is false, so the refusal comes from the missing queue and
  // not from a thread that has ended.
  EXPECT_FALSE(post_thread_message(tid, wm_quit));
  done = true;
  t.join();
}

}  // namespace
}  // namespace platform
