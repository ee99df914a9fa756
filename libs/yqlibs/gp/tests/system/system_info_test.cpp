#include "yq/gp/system/system_info.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "platform/clock.hpp"

using namespace std::chrono_literals;

namespace {

TEST(MonotonicTimeNs, ConvertsCounterTicksWithTheFrequencyFactor) {
  struct Case {
    std::int64_t frequency, counter, ns;
  };
  const Case cases[] = {
      {10'000'000, 12'345, 1'234'500},
      {10'000'000, 0, 0},
      {1'000'000'000, 987'654'321'012, 987'654'321'012},
      // 1e9 / 3e6 is not exact: the product is truncated, never rounded up.
      {3'000'000, 1, 333},
      {3'000'000, 2, 666},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.frequency << " Hz, " << c.counter);
    EXPECT_EQ(
        yq::system_info::detail::counter_to_ns(c.counter, yq::system_info::detail::nanoseconds_per_tick(c.frequency)),
        c.ns);
  }
}

TEST(MonotonicTimeNs, FollowsTheInstalledClock) {
  auto vc = std::make_shared<platform::VirtualClock>();
  platform::ScopedClock scope(vc);
  const auto t0 = yq::system_info::monotonic_time_ns();
  EXPECT_EQ(t0, std::chrono::nanoseconds(vc->now().time_since_epoch()).count());
  vc->advance(1500ms);
  EXPECT_EQ(yq::system_info::monotonic_time_ns() - t0, 1'500'000'000);
  vc->advance(250ns);
  EXPECT_EQ(yq::system_info::monotonic_time_ns() - t0, 1'500'000'200);
}

}  // namespace
