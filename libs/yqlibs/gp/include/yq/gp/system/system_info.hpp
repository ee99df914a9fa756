#pragma once
// Facts about the host computer and the running process.
#include <cstdint>

namespace yq::system_info {

// A monotonic clock: signed nanoseconds since an arbitrary fixed origin, read
// from the system's high-resolution counter. Safe on any thread; the first
// call computes the counter's nanoseconds per tick once for the process.
std::int64_t monotonic_time_ns();

namespace detail {
// Nanoseconds per tick of a counter running at `frequency` ticks per second.
double nanoseconds_per_tick(std::int64_t frequency);
// A counter reading as nanoseconds: the product, truncated toward zero.
std::int64_t counter_to_ns(std::int64_t counter, double nanoseconds_per_tick);
}  // namespace detail

}  // namespace yq::system_info
