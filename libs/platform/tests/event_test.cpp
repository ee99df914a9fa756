// Events and multi-waits through the process clock.
#include <gtest/gtest.h>

#include <thread>

#include "platform/clock.hpp"
#include "platform/event.hpp"
#include "platform/thread.hpp"

using namespace std::chrono_literals;

TEST(Event, WaitAnyGivesTheFirstSetEventInOrderAndTimesOutOnVirtualTime) {
  auto vc = std::make_shared<platform::VirtualClock>();
  platform::ScopedClock scoped(vc);
  platform::Event a, b;
  const auto t0 = vc->now();
  EXPECT_FALSE(platform::wait_any({&a, &b}, 500ms));
  EXPECT_EQ(vc->now() - t0, 500ms);

  vc->call_after(200ms, [&] { b.set(); });
  EXPECT_EQ(platform::wait_any({&a, &b}, 1s), 1u);
  EXPECT_EQ(vc->now() - t0, 700ms);
  a.set();
  EXPECT_EQ(platform::wait_any({&a, &b}, 0ms), 0u);  // both set: the first
  EXPECT_TRUE(b.is_set());                           // manual: stays set
  EXPECT_FALSE(platform::wait_any({}, 1s));
  EXPECT_FALSE(platform::wait_any({&a, nullptr}, 1s));
}

TEST(Event, AnAutoResetEventLetsOneWaiterThrough) {
  platform::Event e(platform::Event::Reset::automatic);
  e.set();
  EXPECT_TRUE(e.wait_for(0ms));
  EXPECT_FALSE(e.is_set());
  EXPECT_FALSE(e.wait_for(0ms));

  std::atomic<int> through{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) waiters.emplace_back([&] { through += e.wait_for(200ms); });
  std::this_thread::sleep_for(20ms);
  e.set();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(through.load(), 1);
}

TEST(Event, ASetFromAnotherThreadWakesAnEndlessWait) {
  platform::Event e;
  std::thread setter([&] {
    std::this_thread::sleep_for(5ms);
    e.set();
  });
  EXPECT_TRUE(e.wait_for(platform::infinite_wait));
  setter.join();
}

TEST(Event, AnEndlessWaitMovesVirtualTimeOnlyToWhatComes) {
  auto vc = std::make_shared<platform::VirtualClock>();
  platform::ScopedClock scoped(vc);
  platform::Event wake, fired;
  const auto t0 = vc->now();
  // A thread taking part in time waits alone, without deadline, while this
  // one (not taking part) runs: nothing is to come, so time stays.
  std::thread waiter = platform::start_thread([&] { EXPECT_TRUE(wake.wait_for(platform::infinite_wait)); });
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(vc->now(), t0);
  // A timer is something to come: time moves to it, and no further.
  vc->call_after(3s, [&] { fired.set(); });
  while (!fired.is_set()) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(vc->now() - t0, 3s);
  wake.set();
  waiter.join();
}
