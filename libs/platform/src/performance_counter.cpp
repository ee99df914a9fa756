/*
 * Turns the platform clock's time since its epoch into ticks of 1/performance_counter_frequency
 * second; the cast drops any fraction of a tick.
 */
#include "platform/performance_counter.hpp"

#include <chrono>

#include "platform/clock.hpp"

namespace platform {

namespace {
using tick = std::chrono::duration<std::int64_t, std::ratio<1, performance_counter_frequency>>;
}  // namespace

std::int64_t query_performance_frequency() { return performance_counter_frequency; }

std::int64_t query_performance_counter() {
  return std::chrono::duration_cast<tick>(clock()->now().time_since_epoch()).count();
}

}  // namespace platform
