/*
 * Checks the platform semaphore through its public calls: creation limits, releases up to the
 * maximum, waits against a virtual clock, and a forced creation failure. Errors come back as
 * codes, through an out parameter from `create` and as the return value of `release` and `wait`.
 */
#include "platform/semaphore.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "platform/event.hpp"

namespace win_error = platform::win_error;
using namespace std::chrono_literals;

namespace {

TEST(Semaphore, CountsUpToItsMaximum) {
  platform::WinError error = win_error::success;
  EXPECT_EQ(platform::Semaphore::create(0, 0, &error), nullptr);
  EXPECT_EQ(error, win_error::invalid_parameter);
  EXPECT_EQ(platform::Semaphore::create(3, 2, &error), nullptr);
  EXPECT_EQ(platform::Semaphore::create(-1, 2, &error), nullptr);

  auto s = platform::Semaphore::create(0, platform::Semaphore::max_count_limit, &error);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->maximum(), 2147483647);
  std::int32_t previous = -1;
  // Stops one unit short of the limit, so the next release lands exactly on 2147483647 and the one
  // after it must fail and leave the count unchanged.
  EXPECT_EQ(s->release(platform::Semaphore::max_count_limit - 1, &previous), win_error::success);
  EXPECT_EQ(previous, 0);
  EXPECT_EQ(s->release(1), win_error::success);
  EXPECT_EQ(s->release(1), win_error::too_many_posts) << "past 2^31 - 1";
  EXPECT_EQ(s->count(), platform::Semaphore::max_count_limit);
  EXPECT_EQ(s->release(0), win_error::invalid_parameter);
}

TEST(Semaphore, WaitsTakeOneUnitAndTimeOutOnTheClock) {
  auto clock = std::make_shared<platform::VirtualClock>();
  platform::ScopedClock scoped(clock);
  auto s = platform::Semaphore::create(1, 5);
  // Takes the only unit, so the 10s wait below finds a count of 0 and has to time out.
  EXPECT_EQ(s->wait(0ms), win_error::success);
  const auto before = clock->now();
  EXPECT_EQ(s->wait(10s), win_error::wait_timeout);
  EXPECT_GE(clock->now() - before, 10s);

  std::thread releaser([&] { EXPECT_EQ(s->release(2), win_error::success); });
  EXPECT_EQ(s->wait(platform::infinite_wait), win_error::success);
  // Join before reading the count: 0 + 2 released - 1 taken = 1, whichever thread ran first.
  releaser.join();
  EXPECT_EQ(s->count(), 1);
}

TEST(Semaphore, InjectedCreationFailure) {
  platform::testing::fail_next_semaphore_creations(1);
  platform::WinError error = win_error::success;
  EXPECT_EQ(platform::Semaphore::create(0, 1, &error), nullptr);
  EXPECT_EQ(error, win_error::not_enough_memory);
  // The injected failure covered one creation only, so this one succeeds.
  EXPECT_NE(platform::Semaphore::create(0, 1), nullptr);
}

}  // namespace
