/*
 * Checks a counter of 100 ns ticks against a virtual clock moved by hand, then against the real
 * one.
 */
#include "platform/performance_counter.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "platform/clock.hpp"

using namespace std::chrono_literals;

TEST(PerformanceCounter, CountsTenMegahertzTicksOfTheInstalledClock) {
  EXPECT_EQ(platform::query_performance_frequency(), 10'000'000);
  auto vc = std::make_shared<platform::VirtualClock>();
  platform::ScopedClock scope(vc);

  const auto origin = vc->now().time_since_epoch();
  EXPECT_EQ(platform::query_performance_counter(),
            std::chrono::duration_cast<std::chrono::nanoseconds>(origin).count() / 100);

  const auto t0 = platform::query_performance_counter();
  vc->advance(2500ms);
  // 2.5 seconds at 10,000,000 ticks a second make 25,000,000 ticks.
  EXPECT_EQ(platform::query_performance_counter() - t0, 25'000'000);
  // Less than one tick does not move the counter; the rest of it is kept.
  vc->advance(99ns);
  EXPECT_EQ(platform::query_performance_counter() - t0, 25'000'000);
  // The 99 ns from before and this one complete a tick of 100 ns.
  vc->advance(1ns);
  EXPECT_EQ(platform::query_performance_counter() - t0, 25'000'001);
}

TEST(PerformanceCounter, RealClockNeverGoesBack) {
  auto previous = platform::query_performance_counter();
  for (int i = 0; i < 1000; ++i) {
    const auto now = platform::query_performance_counter();
    // Equal readings are allowed, since two calls can fall within the same tick.
    ASSERT_GE(now, previous);
    previous = now;
  }
  EXPECT_GT(previous, 0);
}
