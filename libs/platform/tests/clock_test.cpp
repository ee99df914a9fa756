#include "platform/clock.hpp"

#include "platform/thread.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using platform::Clock;
using platform::VirtualClock;

TEST(VirtualClock, SleepMovesTimeWithoutRealWaiting) {
  auto vc = std::make_shared<VirtualClock>();
  const auto t0 = vc->now();
  const auto real0 = std::chrono::steady_clock::now();
  vc->sleep_for(10s);
  vc->sleep_for(5s);
  EXPECT_EQ(vc->now() - t0, 15s);
  EXPECT_EQ(vc->slept(), 15s);
  EXPECT_LT(std::chrono::steady_clock::now() - real0, 1s);
}

TEST(VirtualClock, TimersFireInOrderWhenTimePassesThem) {
  VirtualClock vc;
  std::vector<int> fired;
  const auto t0 = vc.now();
  vc.call_at(t0 + 3s, [&] { fired.push_back(3); });
  vc.call_at(t0 + 1s, [&] { fired.push_back(1); });
  const auto id = vc.call_at(t0 + 2s, [&] { fired.push_back(2); });
  EXPECT_TRUE(vc.cancel(id));
  EXPECT_FALSE(vc.cancel(id));
  vc.advance(2500ms);
  EXPECT_EQ(fired, (std::vector<int>{1}));
  vc.sleep_for(1s);
  EXPECT_EQ(fired, (std::vector<int>{1, 3}));
  EXPECT_EQ(vc.pending_timers(), 0u);
}

TEST(VirtualClock, WaitTimesOutAtDeadlineWhenNothingHappens) {
  VirtualClock vc;
  std::mutex m;
  std::condition_variable cv;
  std::unique_lock lock(m);
  const auto t0 = vc.now();
  EXPECT_FALSE(vc.wait_for(lock, cv, 500ms, [] { return false; }));
  EXPECT_EQ(vc.now() - t0, 500ms);
}

TEST(VirtualClock, WaitEndsWhenATimerSatisfiesThePredicate) {
  VirtualClock vc;
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  const auto t0 = vc.now();
  vc.call_after(300ms, [&] {
    std::lock_guard g(m);
    done = true;
    cv.notify_all();
  });
  std::unique_lock lock(m);
  EXPECT_TRUE(vc.wait_for(lock, cv, 500ms, [&] { return done; }));
  EXPECT_EQ(vc.now() - t0, 300ms);
}

TEST(VirtualClock, TimerAfterDeadlineDoesNotFireDuringTimedOutWait) {
  VirtualClock vc;
  std::mutex m;
  std::condition_variable cv;
  std::atomic<bool> fired{false};
  vc.call_after(600ms, [&] { fired = true; });
  std::unique_lock lock(m);
  EXPECT_FALSE(vc.wait_for(lock, cv, 500ms, [] { return false; }));
  EXPECT_FALSE(fired);
  lock.unlock();
  vc.advance(100ms);
  EXPECT_TRUE(fired);
}

TEST(VirtualClock, WaitSeesAnotherThreadsNotification) {
  auto vc = std::make_shared<VirtualClock>();
  platform::ScopedClock scope(vc);
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  const auto t0 = vc->now();
  std::thread t = platform::start_thread([&] {
    std::lock_guard g(m);
    done = true;
    cv.notify_all();
  });
  std::unique_lock lock(m);
  EXPECT_TRUE(vc->wait_for(lock, cv, 1h, [&] { return done; }));
  EXPECT_EQ(vc->now(), t0) << "time moved while the other thread had not yet run";
  lock.unlock();
  t.join();
}

TEST(ProcessClock, ScopedClockInstallsAndRestores) {
  Clock* before = &platform::clock();
  {
    auto vc = std::make_shared<VirtualClock>();
    platform::ScopedClock scope(vc);
    EXPECT_EQ(&platform::clock(), vc.get());
  }
  EXPECT_EQ(&platform::clock(), before);
}

TEST(RealClock, TimerRunsOnItsOwnThread) {
  auto rc = platform::make_real_clock();
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  std::thread::id where;
  rc->call_after(1ms, [&] {
    std::lock_guard g(m);
    where = std::this_thread::get_id();
    done = true;
    cv.notify_all();
  });
  std::unique_lock lock(m);
  ASSERT_TRUE(rc->wait_for(lock, cv, 10s, [&] { return done; }));
  EXPECT_NE(where, std::this_thread::get_id());
}
