/*
 * Converts between calendar fields, 100-nanosecond tick counts from 1601 and Unix seconds, and
 * formats dates and times from picture strings. Both tick conversions go through a day number
 * relative to 1970-01-01, with a pair of civil-date functions doing the calendar arithmetic.
 * Formatting first validates the fields it is about, then renders the picture as UTF-8 and
 * converts the result to UTF-16. The clock and the locale pictures are reached through
 * process-wide services, the latter chosen from environment variables by default.
 */
#include "platform/win_time.hpp"

#include <ctime>

#include "platform/environment.hpp"
#include "platform/utf.hpp"

namespace platform {

namespace {

// One tick is 100 ns, so a millisecond is 10,000 ticks.
constexpr std::int64_t ticks_per_second = 10'000'000;
// Seconds from 1601-01-01 to 1970-01-01.
constexpr std::int64_t epoch_gap = 11'644'473'600;

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
// Needs m from 1 to 12, since it indexes the table with m - 1.
int days_in_month(int y, int m) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : days[m - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's algorithm).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Counts years from March, so a leap day falls at the end of its year. January 1970 therefore
  // belongs to year 1969.
  y -= m <= 2;
  // Rounds down for negative years too, keeping yoe within 0 to 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day of the March-based year: 1 March gives 0 and 1 January gives 1532 / 5 = 306.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days, and 719468 is the day number of 1970-01-01 counted from
  // 0000-03-01, so that date returns 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Inverse of days_from_civil, using the same March-based years and 400-year eras.
void civil_from_days(std::int64_t z, int& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days before dividing. Day 1460 is the leap day closing the fourth year:
  // 1460 / 365 would give 4, but 1459 / 365 gives the right index, 3.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t yy = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<int>(yy + (m <= 2));
}

// The month test must come before days_in_month, which indexes by month. day_of_week is not
// checked.
bool valid_date(const SystemTime& st) {
  return st.year >= 1601 && st.year <= 30827 && st.month >= 1 && st.month <= 12 && st.day >= 1 &&
         st.day <= days_in_month(st.year, st.month);
}
// A leap second, written as second 60, is refused.
bool valid_time(const SystemTime& st) {
  return st.hour < 24 && st.minute < 60 && st.second < 60 && st.milliseconds < 1000;
}

class SystemCalendarClock final : public CalendarClock {
 public:
  std::int64_t now() override { return static_cast<std::int64_t>(std::time(nullptr)); }
};
std::shared_ptr<CalendarClock> make_system_calendar_clock() { return std::make_shared<SystemCalendarClock>(); }

const char* const day_names[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char* const month_names[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};

// Pads with zeros but never cuts: 5 at width 2 gives 05, while 2024 at width 3 stays 2024.
void number(std::string& out, unsigned value, std::size_t width) {
  std::string digits = std::to_string(value);
  if (digits.size() < width) out.append(width - digits.size(), '0');
  out += digits;
}

// Walks the picture in runs of one repeated character, where the run length picks the form: d
// gives 5, dd 05, ddd Wed and dddd Wednesday.
std::u16string render(const SystemTime& st, std::string_view picture) {
  std::string out;
  for (std::size_t i = 0; i < picture.size();) {
    const char c = picture[i];
    // Quoted text is copied literally, and a doubled quote inside it yields one: 'o''clock' gives
    // o'clock. An unclosed quote runs to the end of the picture.
    if (c == '\'') {
      ++i;
      while (i < picture.size()) {
        if (picture[i] == '\'') {
          if (i + 1 < picture.size() && picture[i + 1] == '\'') {
            out += '\'';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        out += picture[i++];
      }
      continue;
    }
    std::size_t n = 1;
    while (i + n < picture.size() && picture[i + n] == c) ++n;
    switch (c) {
      // The remainder keeps the name index in range, as valid_date leaves day_of_week unchecked.
      case 'd':
        if (n >= 4)
          out += day_names[st.day_of_week % 7];
        else if (n == 3)
          out.append(day_names[st.day_of_week % 7], 3);
        else
          number(out, st.day, n);
        break;
      case 'M':
        if (n >= 4)
          out += month_names[st.month - 1];
        else if (n == 3)
          out.append(month_names[st.month - 1], 3);
        else
          number(out, st.month, n);
        break;
      // One or two letters print the year within its century, so 2005 gives 5 or 05; longer runs
      // print it in full.
      case 'y':
        if (n <= 2)
          number(out, st.year % 100, n);
        else
          number(out, st.year, n);
        break;
      case 'h':
      case 'H':
        number(out, st.hour, n > 2 ? 2 : n);
        break;
      case 'm':
        number(out, st.minute, n > 2 ? 2 : n);
        break;
      case 's':
        number(out, st.second, n > 2 ? 2 : n);
        break;
      case 't':
        break;
      default:
        // Separators and unknown letters pass through unchanged, as do the bytes of UTF-8 text in
        // the picture.
        out.append(n, c);
        break;
    }
    i += n;
  }
  return utf::utf8_to_utf16(out);
}

std::shared_ptr<LocaleFormats> make_default_locale_formats() { return make_environment_locale_formats(); }

}  // namespace

// Reads st as UTC and ignores day_of_week. On invalid fields it returns false and leaves out
// untouched.
bool system_time_to_file_time(const SystemTime& st, FileTime& out) {
  if (!valid_date(st) || !valid_time(st)) return false;
  const std::int64_t days = days_from_civil(st.year, st.month, st.day);
  const std::int64_t seconds = days * 86400 + st.hour * 3600 + st.minute * 60 + st.second + epoch_gap;
  // The year limit in valid_date keeps this product below 2^63, so the signed arithmetic cannot
  // overflow.
  out = FileTime::of(static_cast<std::uint64_t>(seconds * ticks_per_second + st.milliseconds * 10'000LL));
  return true;
}

bool file_time_to_system_time(const FileTime& ft, SystemTime& out) {
  const std::uint64_t v = ft.value();
  // Values with the top bit set are refused, leaving out untouched.
  if (v >= (std::uint64_t{1} << 63)) return false;
  const std::int64_t seconds = static_cast<std::int64_t>(v / ticks_per_second) - epoch_gap;
  std::int64_t days = seconds / 86400;
  std::int64_t rest = seconds % 86400;
  // Division truncates toward zero, so times before 1970 need a borrow: second -1 becomes day -1
  // with 86399 left, which is 23:59:59 on 1969-12-31.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  int y;
  unsigned m, d;
  civil_from_days(days, y, m, d);
  out.year = static_cast<std::uint16_t>(y);
  out.month = static_cast<std::uint16_t>(m);
  out.day = static_cast<std::uint16_t>(d);
  // Adding 11, which is 4 + 7, keeps the sum positive for negative days: day -1 gives 10 % 7 = 3,
  // a Wednesday.
  out.day_of_week = static_cast<std::uint16_t>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  out.hour = static_cast<std::uint16_t>(rest / 3600);
  out.minute = static_cast<std::uint16_t>(rest / 60 % 60);
  out.second = static_cast<std::uint16_t>(rest % 60);
  // Ticks below a full millisecond are dropped.
  out.milliseconds = static_cast<std::uint16_t>(v % ticks_per_second / 10'000);
  return true;
}

// Seconds east of UTC in the process's time zone, daylight saving included; nullopt when the time
// cannot be converted.
std::optional<long> utc_offset_at(std::int64_t unix_seconds) {
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  if (::localtime_r(&t, &tm) == nullptr) return std::nullopt;
  return tm.tm_gmtoff;
}

// local_seconds is the wall-clock time counted as if it were UTC. A time that occurs twice
// resolves to the earlier instant when the offset from a day before still applies at the first
// guess.
std::optional<std::int64_t> local_to_utc_seconds(std::int64_t local_seconds) {
  // The offset just before the instant, then the one at the first guess: a
  // time that exists once settles in two steps.
  std::optional<long> first = utc_offset_at(local_seconds - 86400);
  if (!first) return std::nullopt;
  std::int64_t guess = local_seconds - *first;
  std::optional<long> second = utc_offset_at(guess);
  if (!second) return std::nullopt;
  if (*second == *first) return guess;
  // Say the offset goes from +1 to +2 hours at 01:00 UTC. Local 02:30 is skipped: guess is 01:30
  // UTC under +2, other is 00:30 UTC under +1, so the offsets disagree and guess is returned.
  const std::int64_t other = local_seconds - *second;
  std::optional<long> third = utc_offset_at(other);
  if (!third) return std::nullopt;
  // The local time exists under the second offset: take it; otherwise it was
  // skipped and the earlier offset stands.
  return *third == *second ? other : guess;
}

Service<CalendarClock>& calendar_clock_service() {
  // The service is allocated once and never deleted, so the reference stays valid even while other
  // statics are being destroyed at exit.
  static Service<CalendarClock>& service = *new Service<CalendarClock>(&make_system_calendar_clock);
  return service;
}

// Splits a name such as de_CH.UTF-8 into language de and territory CH. Unlisted languages,
// including C, get the year-first date.
LocaleFormats locale_formats_for(std::string_view name) {
  const std::string_view lang = name.substr(0, name.find_first_of("_.@"));
  const std::string_view territory =
      name.find('_') == std::string_view::npos ? std::string_view() : name.substr(name.find('_') + 1, 2);
  const std::string time = "HH:mm:ss";
  if (lang == "de" || lang == "pl" || lang == "ru" || lang == "fi" || lang == "nb" || lang == "cs" || lang == "tr" ||
      lang == "da" || (lang == "fr" && territory == "CH"))
    return {"dd.MM.yyyy", time};
  // Must precede the general English case below, which would otherwise give US dates the day
  // first.
  if (lang == "en" && (territory == "US" || territory.empty())) return {"M/d/yyyy", time};
  if (lang == "en" || lang == "fr" || lang == "es" || lang == "it" || lang == "pt") return {"dd/MM/yyyy", time};
  return {"yyyy-MM-dd", time};
}

std::shared_ptr<LocaleFormats> make_environment_locale_formats() {
  // The first non-empty variable decides, so LC_ALL overrides LC_TIME, which overrides LANG.
  for (const char* var : {"LC_ALL", "LC_TIME", "LANG"}) {
    if (std::optional<std::string> v = non_empty_variable(var)) {
      return std::make_shared<LocaleFormats>(locale_formats_for(*v));
    }
  }
  return std::make_shared<LocaleFormats>(locale_formats_for("C"));
}

Service<LocaleFormats>& locale_formats_service() {
  static Service<LocaleFormats>& service = *new Service<LocaleFormats>(&make_default_locale_formats);
  return service;
}

// Checks only the date fields, so out-of-range time fields do not make it fail.
std::optional<std::u16string> format_date(const SystemTime& st, std::string_view picture) {
  if (!valid_date(st)) return std::nullopt;
  return render(st, picture);
}

std::optional<std::u16string> format_time(const SystemTime& st, std::string_view picture) {
  if (!valid_time(st)) return std::nullopt;
  return render(st, picture);
}

}  // namespace platform
