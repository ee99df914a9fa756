#pragma once
// The high-resolution counter of the system (QueryPerformanceCounter and
// QueryPerformanceFrequency on Windows). Here it counts 100 ns ticks of the
// process-wide clock (platform::clock()), so time stamps, the clock's timers
// and the tick counts that simulated devices put into their packets share one
// time base, and a test on a VirtualClock reads virtual ticks.
#include <cstdint>

namespace platform {

// Ticks per second of the counter: 10 MHz.
inline constexpr std::int64_t performance_counter_frequency = 10'000'000;

// The counter's frequency in ticks per second (never 0).
std::int64_t query_performance_frequency();

// The counter now: the process-wide clock's time in ticks of
// 1 / performance_counter_frequency seconds, truncated.
std::int64_t query_performance_counter();

}  // namespace platform
