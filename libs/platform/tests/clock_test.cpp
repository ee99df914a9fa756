#include "platform/clock.hpp"

#include "platform/thread.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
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

// Participation: whatever real time passes, virtual time moves only when
// every thread taking part waits on the clock. Each case runs many times so
// that a dependence on scheduling would show.
class Participation : public ::testing::Test {
 protected:
  std::shared_ptr<VirtualClock> vc = std::make_shared<VirtualClock>();
  platform::ScopedClock scope{vc};
  std::mutex m;
  std::condition_variable cv;
};

TEST_F(Participation, AThreadBlockedOutsideTheClockHoldsTimeStill) {
  for (int round = 0; round < 20; ++round) {
    std::promise<void> go;
    bool done = false;
    const auto t0 = vc->now();
    std::thread worker = platform::start_thread([&, ready = go.get_future()] {
      ready.wait();  // blocked on something other than the clock
      std::lock_guard g(m);
      done = true;
      cv.notify_all();
    });
    std::thread releaser([&] {
      std::this_thread::sleep_for(2ms);  // real time passes
      go.set_value();
    });
    std::unique_lock lock(m);
    EXPECT_TRUE(vc->wait_for(lock, cv, 1s, [&] { return done; }));
    EXPECT_EQ(vc->now(), t0);
    lock.unlock();
    worker.join();
    releaser.join();
  }
}

TEST_F(Participation, TimeJumpsWhenEveryParticipantWaits) {
  for (int round = 0; round < 50; ++round) {
    bool done = false;
    const auto t0 = vc->now();
    std::thread worker = platform::start_thread([&] {
      platform::clock()->sleep_for(3s);
      std::lock_guard g(m);
      done = true;
      cv.notify_all();
    });
    std::unique_lock lock(m);
    EXPECT_TRUE(vc->wait_for(lock, cv, 10s, [&] { return done; }));
    EXPECT_EQ(vc->now() - t0, 3s);
    lock.unlock();
    worker.join();
  }
}

TEST_F(Participation, TimersAndSleepsOfSeveralParticipantsInterleaveInOrder) {
  for (int round = 0; round < 20; ++round) {
    // The test's own thread takes part while it starts the others: time
    // stands still until both are running.
    platform::ClockParticipant me;
    std::vector<int> order;
    const auto t0 = vc->now();
    auto note = [&](int v) {
      std::lock_guard g(m);
      order.push_back(v);
    };
    vc->call_after(250ms, [&] { note(25); });
    std::thread a = platform::start_thread([&] {
      for (int i = 1; i <= 3; ++i) {
        platform::clock()->sleep_for(100ms);
        note(i * 10);
      }
    });
    std::thread b = platform::start_thread([&] {
      platform::clock()->sleep_for(150ms);
      note(15);
    });
    platform::join_thread(a);
    platform::join_thread(b);
    EXPECT_EQ(order, (std::vector<int>{10, 15, 20, 25, 30}));
    EXPECT_EQ(vc->now() - t0, 300ms);
  }
}

TEST_F(Participation, JoiningThroughTheLayerLetsTimeMove) {
  platform::ClockParticipant me;
  EXPECT_EQ(vc->participants(), 1);
  const auto t0 = vc->now();
  std::thread worker = platform::start_thread([] { platform::clock()->sleep_for(2s); });
  platform::join_thread(worker);
  EXPECT_EQ(vc->now() - t0, 2s);
  EXPECT_EQ(vc->participants(), 1);
}

TEST_F(Participation, AHeldThreadCountsAgainFromItsRelease) {
  for (int round = 0; round < 20; ++round) {
    platform::ClockHold point;
    bool done = false;
    const auto t0 = vc->now();
    std::thread worker = platform::start_thread([&] {
      point.hold();
      platform::clock()->sleep_for(1s);
      std::lock_guard g(m);
      done = true;
      cv.notify_all();
    });
    {
      // While held, the worker does not hold time still.
      std::unique_lock lock(m);
      EXPECT_FALSE(vc->wait_for(lock, cv, 5s, [&] { return done; }));
    }
    EXPECT_EQ(vc->now() - t0, 5s);
    point.release();
    std::unique_lock lock(m);
    EXPECT_TRUE(vc->wait_for(lock, cv, 10s, [&] { return done; }));
    EXPECT_EQ(vc->now() - t0, 6s) << "time moved before the released thread ran";
    lock.unlock();
    worker.join();
    EXPECT_EQ(vc->participants(), 0);
  }
}

TEST_F(Participation, ExplicitAdvanceMovesTimeWhateverTheParticipantsDo) {
  std::promise<void> go;
  std::thread worker = platform::start_thread([ready = go.get_future()] { ready.wait(); });
  const auto t0 = vc->now();
  bool fired = false;
  vc->call_after(1s, [&] { fired = true; });
  vc->advance(2s);
  EXPECT_TRUE(fired);
  EXPECT_EQ(vc->now() - t0, 2s);
  go.set_value();
  worker.join();
}

TEST(ProcessClock, ScopedClockInstallsAndRestores) {
  const std::shared_ptr<Clock> before = platform::clock();
  {
    auto vc = std::make_shared<VirtualClock>();
    platform::ScopedClock scope(vc);
    EXPECT_EQ(platform::clock(), vc);
  }
  EXPECT_EQ(platform::clock(), before);
}

// A thread inside a wait on the process clock holds that clock: the test's
// scope may end, and its own pointer go, while a thread it started (one that
// takes no part in time, as a library's own thread) still waits; the clock
// lives until the thread comes out, and then goes.
TEST(ProcessClock, AThreadWaitingOnTheClockKeepsItPastItsScope) {
  std::mutex m;
  std::condition_variable cv;
  bool go = false;
  std::promise<void> inside;
  std::weak_ptr<VirtualClock> watch;
  std::thread waiter;
  {
    auto vc = std::make_shared<VirtualClock>();
    watch = vc;
    platform::ScopedClock scope(vc);
    waiter = std::thread([&] {
      std::unique_lock lock(m);
      bool told = false;
      platform::clock()->wait_until(lock, cv, Clock::time_point::max(), [&] {
        if (!std::exchange(told, true)) inside.set_value();
        return go;
      });
    });
    inside.get_future().wait();
  }
  EXPECT_FALSE(watch.expired()) << "the clock was freed under the thread waiting on it";
  {
    std::lock_guard lock(m);
    go = true;
  }
  cv.notify_all();
  waiter.join();
  EXPECT_TRUE(watch.expired()) << "the waiter let go of the clock when its wait ended";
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

// A timer may hold the last share of its own real clock (a callback that
// used the process clock while a test uninstalled it): the clock then ends on
// its own timer thread, which lets itself go instead of joining itself.
TEST(RealClock, TheLastShareMayGoInsideItsOwnTimer) {
  std::promise<void> destroyed;
  std::promise<void> dropped;
  std::promise<void> ran;
  {
    std::shared_ptr<Clock> real = platform::make_real_clock();
    Clock* const raw = real.get();
    // The deleter tells when the clock itself went.
    std::shared_ptr<Clock> rc(raw, [real = std::move(real), &destroyed](Clock*) mutable {
      real.reset();
      destroyed.set_value();
    });
    rc->call_after(0ms, [keep = rc, gate = dropped.get_future().share(), &ran] {
      gate.wait();
      ran.set_value();
    });
  }
  dropped.set_value();  // the timer holds the only share now
  ran.get_future().wait();
  EXPECT_EQ(destroyed.get_future().wait_for(60s), std::future_status::ready)
      << "the timer thread never ended the clock";
}

// The timer thread waits for the first timer's deadline; cancelling that
// timer meanwhile must not leave the wait reading the erased entry (the
// address sanitizer sees it), and the next timer still runs.
TEST(RealClock, CancellingTheTimerBeingWaitedFor) {
  auto rc = platform::make_real_clock();
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  for (int i = 0; i < 20; ++i) {
    const auto far = rc->call_after(1h, [] { ADD_FAILURE() << "cancelled timer ran"; });
    std::this_thread::sleep_for(1ms);  // lets the timer thread start waiting for it
    EXPECT_TRUE(rc->cancel(far));
  }
  rc->call_after(1ms, [&] {
    std::lock_guard g(m);
    done = true;
    cv.notify_all();
  });
  std::unique_lock lock(m);
  EXPECT_TRUE(rc->wait_for(lock, cv, 10s, [&] { return done; }));
}
