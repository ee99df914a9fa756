/*
 * Makes time stamps from the monotonic clock or from performance counter ticks, and renders
 * nanosecond counts as text. The formatter splits a duration into hours, minutes and seconds,
 * picks a unit by size if the style is 0, and prints into a memory buffer. The tick frequency is
 * read once, on first use.
 */
#include "yq/ember2/Timestamp.hpp"

#include <fmt/format.h>
#include <fmt/printf.h>

#include <algorithm>
#include <cmath>

#include "platform/performance_counter.hpp"
#include "yq/gp/system/system_info.hpp"

namespace YQ::Ember2 {

Timestamp Timestamp::now() { return Timestamp(yq::system_info::monotonic_time_ns()); }

Timestamp Timestamp::fromPerformanceCounter(std::uint64_t ticks) {
  static const std::uint64_t frequency = static_cast<std::uint64_t>(platform::query_performance_frequency());
  static const double nanosecondsPerTick = 1e9 / static_cast<double>(frequency);
  return detail::timestampFromTicks(ticks, frequency, nanosecondsPerTick);
}

// Whole seconds are converted in integers and only the remainder goes through floating point,
// which keeps large counts exact. With 10,000,000 ticks per second, 25,000,000 ticks give 2 s plus
// 5,000,000 * 100 ns, so 2,500,000,000 ns. A zero frequency gives a default Timestamp instead of a
// division by zero.
Timestamp detail::timestampFromTicks(std::uint64_t ticks, std::uint64_t frequency, double nanosecondsPerTick) {
  if (frequency == 0) return Timestamp();
  const auto seconds = static_cast<std::uint32_t>(ticks / frequency);
  const auto rest = static_cast<std::int64_t>(static_cast<double>(ticks % frequency) * nanosecondsPerTick);
  return Timestamp(static_cast<std::int64_t>(std::uint64_t{seconds} * 1'000'000'000u) + rest);
}

namespace {

template <typename... Args>
void printTo(fmt::memory_buffer& out, const std::string& format, const Args&... args) {
  fmt::detail::vprintf(out, fmt::string_view(format), fmt::printf_args(fmt::make_printf_args(args...)));
}

}  // namespace

std::string formatDuration(std::int64_t nanoseconds, int style, unsigned precision) {
  // The cap at 9 keeps the precision a single character: 3 gives "%2.3lf".
  const unsigned digits = std::min(precision, 9u);
  const std::string number = std::string("%2.") + static_cast<char>('0' + digits) + "lf";

  double s = static_cast<double>(nanoseconds) * 1e-9;
  // Whole minutes and hours in 64 bits: |s| stays below 2^34 for any 64-bit
  // nanosecond count, so the conversion is always defined.
  std::int64_t h = 0;
  std::int64_t m = 0;
  std::int64_t totalMinutes = 0;
  // For 3,725.5 s, m and totalMinutes become 62 and s 5.5; the next step makes that h = 1, m = 2.
  // With three digits, style 1 prints "01:02:05.500" and style 2 "62:05.500".
  if (std::fabs(s) >= 60) {
    m = static_cast<std::int64_t>(s) / 60;
    totalMinutes = m;
    s -= 60.0 * static_cast<double>(m);
    if (s < 0) s = -s;
  }
  if (m >= 60 || m <= -60) {
    h = m / 60;
    m = m % 60;
    if (m < 0) m = -m;
  }

  // Any other style is taken as given, whatever the size of the duration.
  if (style == 0) {
    if (h != 0)
      style = 1;
    else if (m != 0)
      style = 2;
    else if (std::fabs(s) >= 0.1)
      style = 3;
    else if (static_cast<std::uint64_t>(nanoseconds) >= 100000)
      style = 4;
    else if (static_cast<std::uint64_t>(nanoseconds) < 100)
      style = 6;
    else
      style = 5;
  }

  fmt::memory_buffer out;
  switch (style) {
    case 1:
      printTo(out, (s >= 10 ? "%02ld:%02ld:" : "%02ld:%02ld:0") + number, h, m, s);
      break;
    case 2:
      // The whole minutes before the hours were split off: the same as
      // m + 60 h for positive durations, and keeps the sign's meaning for
      // negative ones.
      printTo(out, (s >= 10 ? "%02ld:" : "%02ld:0") + number, totalMinutes, s);
      break;
    case 3:
      printTo(out, number + " s", static_cast<double>(nanoseconds) * 1e-9);
      break;
    case 4:
      printTo(out, number + " ms", static_cast<double>(nanoseconds) * 1e-6);
      break;
    case 5:
      printTo(out, number + "\xCE\xBCs", static_cast<double>(nanoseconds) * 0.001);
      break;
    default:
      printTo(out, std::string("%ld ns"), nanoseconds);
      break;
  }
  return fmt::to_string(out);
}

}  // namespace YQ::Ember2
