#include "yq/gp/system/system_info.hpp"

#include "platform/performance_counter.hpp"

namespace yq::system_info {

namespace detail {

double nanoseconds_per_tick(std::int64_t frequency) { return 1e9 / static_cast<double>(frequency); }

std::int64_t counter_to_ns(std::int64_t counter, double nanoseconds_per_tick) {
  return static_cast<std::int64_t>(static_cast<double>(counter) * nanoseconds_per_tick);
}

}  // namespace detail

std::int64_t monotonic_time_ns() {
  static const double factor = detail::nanoseconds_per_tick(platform::query_performance_frequency());
  return detail::counter_to_ns(platform::query_performance_counter(), factor);
}

}  // namespace yq::system_info
