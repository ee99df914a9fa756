#pragma once
// SYSTEMTIME and FILETIME with the rules of the Windows conversions, the
// local-time offset at an instant, the calendar clock (_time64), and the
// user's short-date and 24-hour time pictures (GetDateFormatW with
// DATE_SHORTDATE, GetTimeFormatW with TIME_FORCE24HOURFORMAT).
//
// Pictures: d dd ddd dddd (day, names in English), M MM MMM MMMM, y yy yyyy,
// h hh H HH (24-hour either way), m mm, s ss, t tt (dropped, 24-hour form),
// 'quoted text' ('' is a quote); other characters stand as they are.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/service.hpp"

namespace platform {

struct SystemTime {
  std::uint16_t year = 0;
  std::uint16_t month = 0;
  std::uint16_t day_of_week = 0;
  std::uint16_t day = 0;
  std::uint16_t hour = 0;
  std::uint16_t minute = 0;
  std::uint16_t second = 0;
  std::uint16_t milliseconds = 0;
};

// 100-nanosecond units since 1601-01-01 00:00 UTC.
struct FileTime {
  std::uint32_t low = 0;
  std::uint32_t high = 0;
  std::uint64_t value() const { return (std::uint64_t{high} << 32) | low; }
  static FileTime of(std::uint64_t v) { return {static_cast<std::uint32_t>(v), static_cast<std::uint32_t>(v >> 32)}; }
};

// SystemTimeToFileTime: false for a year outside 1601..30827, a month outside
// 1..12, a day outside the month, hour above 23, minute or second above 59,
// milliseconds above 999. The day of week is not looked at.
bool system_time_to_file_time(const SystemTime& st, FileTime& out);
// FileTimeToSystemTime: false for values of 2^63 and above.
bool file_time_to_system_time(const FileTime& ft, SystemTime& out);

// The offset of local time from UTC in seconds at the UTC instant `unix_seconds`
// (the C library's time zone, tm_gmtoff); nullopt when it cannot be found.
std::optional<long> utc_offset_at(std::int64_t unix_seconds);
// The UTC instant of a local wall-clock time given as seconds counted as if
// it were UTC; for times skipped or repeated by daylight saving the offset in
// force just before the change is used. nullopt when it cannot be found.
std::optional<std::int64_t> local_to_utc_seconds(std::int64_t local_seconds);

// The calendar clock: seconds since 1970-01-01 00:00 UTC.
class CalendarClock {
 public:
  virtual ~CalendarClock() = default;
  virtual std::int64_t now() = 0;
};
Service<CalendarClock>& calendar_clock_service();
inline std::int64_t calendar_now() { return calendar_clock_service().get()->now(); }

class FixedCalendarClock final : public CalendarClock {
 public:
  explicit FixedCalendarClock(std::int64_t t) : t_(t) {}
  std::int64_t now() override { return t_; }

 private:
  std::int64_t t_;
};

class ScopedCalendarClock : public ScopedService<CalendarClock> {
 public:
  explicit ScopedCalendarClock(std::shared_ptr<CalendarClock> c)
      : ScopedService(calendar_clock_service(), std::move(c)) {}
};

// The user's date and time pictures.
struct LocaleFormats {
  std::string short_date;
  std::string time;
};

// The pictures of a locale name as LC_TIME holds it ("de_DE.UTF-8", "en_US",
// "C"...): German and most of continental Europe "dd.MM.yyyy", US "M/d/yyyy",
// British and French "dd/MM/yyyy", anything else ISO "yyyy-MM-dd"; the time
// is "HH:mm:ss" everywhere.
LocaleFormats locale_formats_for(std::string_view locale_name);
// From the environment's LC_ALL, LC_TIME or LANG (the first set and not empty).
std::shared_ptr<LocaleFormats> make_environment_locale_formats();
Service<LocaleFormats>& locale_formats_service();

class ScopedLocaleFormats : public ScopedService<LocaleFormats> {
 public:
  explicit ScopedLocaleFormats(LocaleFormats f)
      : ScopedService(locale_formats_service(), std::make_shared<LocaleFormats>(std::move(f))) {}
};

// GetDateFormatW / GetTimeFormatW with a picture: nullopt when the system
// time's date (year 1601..30827, month, day) or, for the time, its hour,
// minute, second or milliseconds are out of range.
std::optional<std::u16string> format_date(const SystemTime& st, std::string_view picture);
std::optional<std::u16string> format_time(const SystemTime& st, std::string_view picture);

}  // namespace platform
