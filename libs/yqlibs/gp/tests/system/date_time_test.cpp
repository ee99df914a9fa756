// Date-time conversions in Europe/Berlin (offsets at the converted instant,
// fractions kept), the Windows records' rules, and locale pictures.
#include <yq/gp/system/DateTime.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include <boost/date_time/posix_time/time_parsers.hpp>

#include "platform/environment.hpp"

namespace {

using namespace YQ::GP;
namespace pt = boost::posix_time;
namespace gr = boost::gregorian;

// Runs a test with TZ set to Europe/Berlin and puts the old setting back afterwards. tzset()
// follows each change because the C library keeps its own copy of the zone rules.
class Berlin : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("TZ");
    hadTz = old != nullptr;
    // Copied at once, since the setenv below may invalidate the pointer from getenv. hadTz keeps
    // an unset variable apart from one set to an empty text, so TearDown can restore either.
    if (hadTz) oldTz = old;
    ::setenv("TZ", "Europe/Berlin", 1);
    ::tzset();
  }
  void TearDown() override {
    if (hadTz)
      ::setenv("TZ", oldTz.c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }
  bool hadTz = false;
  std::string oldTz;
};

pt::ptime at(const char* text) { return pt::time_from_string(text); }

TEST_F(Berlin, OffsetsOfTheConvertedInstantInJanuaryAndJuly) {
  struct Case {
    const char* local;
    const char* utc;
  };
  // Winter is one hour ahead of UTC and summer two. On 2026-03-29 the local clock jumps from
  // 01:59:59 to 03:00:00, and the two rows around the jump are one second apart in UTC. The 1969
  // row has a fraction before the Unix epoch, where the count of seconds is negative.
  const Case cases[] = {
      {"2026-01-15 12:00:00.250000", "2026-01-15 11:00:00.250000"},
      {"2026-07-15 12:00:00", "2026-07-15 10:00:00"},
      {"2026-03-29 01:59:59", "2026-03-29 00:59:59"},  // last second of winter time
      {"2026-03-29 03:00:00", "2026-03-29 01:00:00"},
      {"1969-12-31 23:00:00.5", "1969-12-31 22:00:00.5"},
  };
  for (const Case& c : cases) {
    pt::ptime utc;
    ASSERT_TRUE(convertLocalToUtc(at(c.local), utc)) << c.local;
    EXPECT_EQ(utc, at(c.utc)) << c.local;
    pt::ptime back;
    ASSERT_TRUE(convertUtcToLocal(utc, back)) << c.local;
    EXPECT_EQ(back, at(c.local)) << c.local;
  }
}

TEST_F(Berlin, SpecialValuesGiveFalseAndLeaveTheOutputAlone) {
  const pt::ptime keep = at("2000-01-01 00:00:00");
  for (pt::ptime special : {pt::ptime(pt::not_a_date_time), pt::ptime(pt::pos_infin), pt::ptime(pt::neg_infin)}) {
    // Starts from a known time, so a write by either failing call would show.
    pt::ptime out = keep;
    EXPECT_FALSE(convertLocalToUtc(special, out));
    EXPECT_FALSE(convertUtcToLocal(special, out));
    EXPECT_EQ(out, keep);
  }
}

TEST(DateTime, UnixFileAndSystemTimes) {
  EXPECT_EQ(fromUnixTime(0), at("1970-01-01 00:00:00"));
  EXPECT_EQ(fromUnixTime(-1), at("1969-12-31 23:59:59"));
  EXPECT_EQ(fromUnixTime(INT32_MAX), at("2038-01-19 03:14:07"));

  EXPECT_EQ(fromFileTime(FILETIME::of(0)), at("1601-01-01 00:00:00"));
  // 1970-01-01 plus 1.2345679 s: the last 100-ns digit is dropped.
  EXPECT_EQ(fromFileTime(FILETIME::of(116444736000000000ULL + 12345679)), at("1970-01-01 00:00:01.234567"));
  // 864000000000 units of 100 ns are 86400 seconds, exactly one day after the epoch of 1601.
  EXPECT_EQ(timeFromFileTime(FILETIME::of(864000000000ULL)), at("1601-01-02 00:00:00"));

  // The third field is the day of the week. It is 0 here although the date was a Thursday, so the
  // conversion must not depend on it.
  SYSTEMTIME st{2024, 2, 0, 29, 23, 59, 58, 500};
  EXPECT_EQ(fromSystemTime(st), at("2024-02-29 23:59:58.5"));
  // Each row breaks one rule: 29 February outside a leap year, a year before 1601, month 13, hour
  // 24, minute 60, 1000 milliseconds, day 0.
  const SYSTEMTIME invalid[] = {
      {2023, 2, 0, 29, 0, 0, 0, 0}, {1600, 12, 0, 31, 0, 0, 0, 0}, {2024, 13, 0, 1, 0, 0, 0, 0},
      {2024, 1, 0, 1, 24, 0, 0, 0}, {2024, 1, 0, 1, 0, 60, 0, 0},  {2024, 1, 0, 1, 0, 0, 0, 1000},
      {2024, 1, 0, 0, 0, 0, 0, 0},
  };
  for (const SYSTEMTIME& s : invalid) EXPECT_TRUE(fromSystemTime(s).is_not_a_date_time()) << s.year << "-" << s.month;

  // Round trip through the platform's record conversion.
  FILETIME ft;
  ASSERT_TRUE(platform::system_time_to_file_time(st, ft));
  SYSTEMTIME back;
  ASSERT_TRUE(platform::file_time_to_system_time(ft, back));
  // A FILETIME carries no weekday, so this 4 is worked out from the date and not copied from the 0
  // in st.
  EXPECT_EQ(back.day_of_week, 4);  // a Thursday
  EXPECT_EQ(back.milliseconds, 500);
}

TEST(DateTime, TruncateKeepsSpecialValues) {
  // The fraction is cut, not rounded, or the result would be 23:05:10.
  EXPECT_EQ(truncateToSeconds(at("2026-12-14 23:05:09.999999")), at("2026-12-14 23:05:09"));
  EXPECT_TRUE(truncateToSeconds(pt::ptime(pt::pos_infin)).is_pos_infinity());
  EXPECT_TRUE(truncateToSeconds(pt::ptime()).is_not_a_date_time());
}

TEST(DateTime, LocalePictures) {
  struct Case {
    const char* locale;
    const char* dateTime;
    const char* date;
  };
  // The dates in March show the padding, which 14 December cannot: German and British pictures
  // write 01 and 03, the American one 3/1.
  const Case cases[] = {
      {"de_DE.UTF-8", "14.12.2026 23:05:09", "01.03.2026"},
      {"en_US.UTF-8", "12/14/2026 23:05:09", "3/1/2026"},
      {"en_GB", "14/12/2026 23:05:09", "01/03/2026"},
      {"C", "2026-12-14 23:05:09", "2026-03-01"},
  };
  for (const Case& c : cases) {
    // LANG holds a useless name, so a right result shows that LC_TIME was preferred. The formats
    // are made inside this scope because they are taken from the environment.
    platform::ScopedEnvironment env(std::make_shared<platform::FixedEnvironment>(
        std::map<std::string, std::string>{{"LANG", "xx"}, {"LC_TIME", c.locale}}));
    platform::ScopedLocaleFormats formats(*platform::make_environment_locale_formats());
    EXPECT_EQ(formatDateTime(at("2026-12-14 23:05:09.75")), c.dateTime) << c.locale;
    EXPECT_EQ(formatDate(gr::date(2026, 3, 1)), c.date) << c.locale;
  }
  platform::ScopedLocaleFormats german(platform::locale_formats_for("de_DE"));
  EXPECT_EQ(formatTime(pt::hours(7) + pt::minutes(5)), "07:05:00");
  // A duration is shown as a time of day, so 25 hours has no text, just like the special values
  // below.
  EXPECT_EQ(formatTime(pt::hours(25)), "");
  EXPECT_EQ(formatTime(pt::time_duration(pt::not_a_date_time)), "");
  EXPECT_EQ(formatDate(gr::date(gr::not_a_date_time)), "");
  EXPECT_EQ(formatDateTime(pt::ptime(pt::neg_infin)), "");
}

TEST(DateTime, PictureFormatter) {
  const SYSTEMTIME st{2026, 12, 1, 14, 9, 5, 3, 0};
  // Inside quotes a doubled quote stands for one apostrophe, so 'o''clock' comes out as o'clock.
  // Four letters give the full name of a day or month, three the short one.
  EXPECT_EQ(platform::format_date(st, "dddd, d. MMMM yy 'o''clock' ddd MMM"),
            u"Monday, 14. December 26 o'clock Mon Dec");
  // Nothing is written for tt, so the result ends with the blank before it.
  EXPECT_EQ(platform::format_time(st, "h:mm:ss tt"), u"9:05:03 ");
  // The picture asks for the day alone, yet 30 February is refused, so the whole date is checked.
  EXPECT_FALSE(platform::format_date(SYSTEMTIME{2026, 2, 0, 30, 0, 0, 0, 0}, "d").has_value());
}

}  // namespace
