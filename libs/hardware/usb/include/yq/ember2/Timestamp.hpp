#pragma once
// Time stamps of input reports and service messages, and durations as text.
#include <compare>
#include <cstdint>
#include <string>

namespace YQ::Ember2 {

// A reading of the monotonic clock (yq::system_info::monotonic_time_ns) in
// nanoseconds. The difference of two time stamps is a duration in
// nanoseconds.
class Timestamp {
 public:
  constexpr Timestamp() = default;
  constexpr explicit Timestamp(std::int64_t nanoseconds) : ns_(nanoseconds) {}

  // The monotonic clock now.
  static Timestamp now();
  // A tick count of the system's performance counter on the same time base
  // as now(). The counter's frequency is read once per process.
  static Timestamp fromPerformanceCounter(std::uint64_t ticks);

  constexpr std::int64_t nanoseconds() const { return ns_; }

  friend constexpr std::int64_t operator-(Timestamp a, Timestamp b) { return a.ns_ - b.ns_; }
  friend constexpr auto operator<=>(Timestamp, Timestamp) = default;

 private:
  std::int64_t ns_ = 0;
};

namespace detail {
// fromPerformanceCounter for a counter of `frequency` ticks per second: whole
// seconds (as an unsigned 32-bit number) times 1e9, plus the remaining ticks
// scaled by nanoseconds per tick and truncated. A frequency of 0 gives 0.
Timestamp timestampFromTicks(std::uint64_t ticks, std::uint64_t frequency, double nanosecondsPerTick);
}  // namespace detail

// A duration in nanoseconds as text. style: 0 automatic, 1 hours
// ("hh:mm:ss.ff"), 2 minutes ("mm:ss.ff"), 3 seconds ("s.ff s"),
// 4 milliseconds ("ms.ff ms"), 5 microseconds ("us.ffμs"), any other
// nanoseconds ("n ns"). precision: digits after the point, at most 9.
std::string formatDuration(std::int64_t nanoseconds, int style = 0, unsigned precision = 2);

}  // namespace YQ::Ember2
