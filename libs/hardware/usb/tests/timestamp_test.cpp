/*
 * Checks how nanosecond durations are turned into text, and how performance-counter ticks and the
 * process clock are turned into timestamps. The formatting and tick tests walk tables of inputs
 * and exact results, with a trace naming the failing row. The last test installs a virtual clock
 * before it takes a timestamp, so that the elapsed time is exact and the clock and the counter can
 * be compared to the nanosecond.
 */
#include "yq/ember2/Timestamp.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/clock.hpp"

using namespace std::chrono_literals;

namespace YQ::Ember2 {
namespace {

// One second in nanoseconds, held in 64 bits: the largest product below, 3e9 seconds, is 3e18 and
// still fits under the limit of about 9.22e18.
constexpr std::int64_t kSecond = 1'000'000'000;

TEST(FormatDuration, Texts) {
  struct Case {
    std::int64_t ns;
    int style;
    unsigned precision;
    std::string text;
  };
  // With the automatic unit, a larger unit takes over from a tenth of itself: 99'999 ns is still
  // written in microseconds and rounds up to 100.00, while 100'000 ns becomes 0.10 ms. From the
  // rows with chosen units, style 1 forces hours, 2 minutes, 3 seconds, 4 milliseconds, 5
  // microseconds and 7 nanoseconds.
  const Case cases[] = {
      // Automatic unit.
      {0, 0, 2, "0 ns"},
      {99, 0, 2, "99 ns"},
      {100, 0, 2, "0.10\xCE\xBCs"},
      {999, 0, 2, "1.00\xCE\xBCs"},
      {99'999, 0, 2, "100.00\xCE\xBCs"},
      {100'000, 0, 2, "0.10 ms"},
      {150'000, 0, 2, "0.15 ms"},
      {kSecond / 4, 0, 2, "0.25 s"},
      {61'500'000'000, 0, 2, "01:01.50"},
      {75 * kSecond, 0, 2, "01:15.00"},
      {3725 * kSecond, 0, 2, "01:02:05.00"},
      {3725 * kSecond, 0, 3, "01:02:05.000"},
      {3600 * kSecond + 5'123'000'000, 0, 3, "01:00:05.123"},
      // Negative: the unsigned comparison picks milliseconds below a tenth
      // of a second; minutes and hours carry the sign, seconds do not.
      {-50, 0, 2, "-0.00 ms"},
      {-90 * kSecond, 0, 2, "-1:30.00"},
      {-3725 * kSecond, 0, 2, "-1:02:05.00"},
      // Chosen units.
      {3725 * kSecond, 2, 2, "62:05.00"},
      {-3725 * kSecond, 2, 2, "-62:05.00"},
      {65 * kSecond, 1, 2, "00:01:05.00"},
      {5 * kSecond, 1, 1, "00:00:05.0"},
      {-90 * kSecond, 3, 2, "-90.00 s"},
      {2'500'000, 4, 3, "2.500 ms"},
      {1'234'567, 5, 0, "1235\xCE\xBCs"},
      {1'234'567, 7, 2, "1234567 ns"},
      // The precision stops at nine digits.
      {kSecond / 4, 0, 12, "0.250000000 s"},
      {kSecond / 4, 3, 9, "0.250000000 s"},
      // Beyond 2^31 seconds: 3e9 s are 833333 h 20 min.
      {3'000'000'000 * kSecond, 0, 2, "833333:20:00.00"},
      {3'000'000'000 * kSecond, 2, 2, "50000000:00.00"},
      {-3'000'000'000 * kSecond, 0, 2, "-833333:20:00.00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ns << " ns, style " << c.style << ", precision " << c.precision);
    EXPECT_EQ(formatDuration(c.ns, c.style, c.precision), c.text);
  }
}

TEST(FormatDuration, ExtremesAreWritten) {
  // Style 9 writes plain nanoseconds, and the precision of 2 has no effect on them.
  EXPECT_EQ(formatDuration(INT64_MAX, 9, 2), "9223372036854775807 ns");
  EXPECT_EQ(formatDuration(INT64_MAX), "2562047:47:16.85");
  // The smallest value has no positive counterpart in 64 bits, so its magnitude cannot be had by
  // plain signed negation. It is 1 ns larger than the maximum, which two decimals do not show.
  EXPECT_EQ(formatDuration(INT64_MIN), "-2562047:47:16.85");
}

TEST(Timestamp, FromPerformanceCounterTicks) {
  struct Case {
    std::uint64_t ticks, frequency;
    std::int64_t ns;
  };
  // Whole seconds and the remainder are converted apart: 25'000'001 ticks at 10 MHz are 2 s and
  // 5'000'001 ticks of 100 ns, together 2'500'000'100 ns. Fractions of a nanosecond are dropped,
  // so one tick at 3 MHz gives 333. In the row with 2^32 seconds the seconds wrap to 0 and the 7
  // remaining ticks give 700 ns.
  const Case cases[] = {
      {25'000'001, 10'000'000, 2'500'000'100},
      {0, 10'000'000, 0},
      {9'999'999, 10'000'000, 999'999'900},
      {3, 3'000'000, 1000},
      {1, 3'000'000, 333},
      // Whole seconds are taken as an unsigned 32-bit number.
      {(std::uint64_t{1} << 32) * 10'000'000 + 7, 10'000'000, 700},
      {5, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ticks << " ticks at " << c.frequency << " Hz");
    // A frequency of 0 gets a zero factor here, which avoids the division; the conversion must
    // then return 0 itself.
    const double perTick = c.frequency ? 1e9 / static_cast<double>(c.frequency) : 0.0;
    EXPECT_EQ(detail::timestampFromTicks(c.ticks, c.frequency, perTick).nanoseconds(), c.ns);
  }
  // The process's counter runs at 10 MHz.
  EXPECT_EQ(Timestamp::fromPerformanceCounter(25'000'001).nanoseconds(), 2'500'000'100);
}

TEST(Timestamp, NowFollowsTheClockAndMatchesTheCounterBase) {
  auto vc = std::make_shared<platform::VirtualClock>();
  platform::ScopedClock scope(vc);
  const Timestamp t0 = Timestamp::now();
  // The step is a multiple of 100 ns, so the conversion to counter ticks below loses nothing of
  // it.
  vc->advance(1234567800ns);
  const Timestamp t1 = Timestamp::now();
  EXPECT_EQ(t1 - t0, 1'234'567'800);
  EXPECT_LT(t0, t1);
  // The clock's time in 100 ns ticks lands on the same nanoseconds.
  const auto ticks = static_cast<std::uint64_t>(vc->now().time_since_epoch().count() / 100);
  EXPECT_EQ(Timestamp::fromPerformanceCounter(ticks), t1);
}

}  // namespace
}  // namespace YQ::Ember2
