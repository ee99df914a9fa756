/*
 * Converts between boost ptime values, FILETIME, SYSTEMTIME and 32-bit Unix seconds, and renders
 * dates and times as UTF-8 text through the platform's locale formats. The two time zone
 * conversions cut a time to whole seconds, get the shift from the platform, apply it with a range
 * check and then put the fraction back. Text output goes from ptime to SYSTEMTIME to UTF-16 to
 * UTF-8. Failure shows as false, as not_a_date_time or as an empty string, depending on the return
 * type.
 */
#include <yq/gp/system/DateTime.hpp>

#include <optional>

#include "platform/utf.hpp"

namespace YQ::GP {

namespace pt = boost::posix_time;
namespace gr = boost::gregorian;

namespace {

const pt::ptime unixEpoch(gr::date(1970, 1, 1));

std::int64_t unixSeconds(const pt::ptime& t) { return (t - unixEpoch).total_seconds(); }

// The same instant shifted by whole seconds, or nullopt when it leaves the
// date type's range.
std::optional<pt::ptime> shifted(const pt::ptime& t, std::int64_t seconds) {
  try {
    pt::ptime r = t + pt::seconds(seconds);
    // Asking for the year below turns the sum into a calendar date, and that is where the library
    // throws if the year is out of range.
    if (r.is_special()) return std::nullopt;
    (void)r.date().year();
    return r;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Ticks are microseconds only under boost's default resolution; a nanosecond build would change
// the unit.
std::int64_t fractionMicros(const pt::ptime& t) { return t.time_of_day().fractional_seconds(); }

}  // namespace

bool convertLocalToUtc(const pt::ptime& local, pt::ptime& out) {
  if (local.is_special()) return false;
  // Whole seconds matter before 1970, where total_seconds rounds toward zero: half a second before
  // the epoch would count as 0 instead of -1.
  const pt::ptime whole = truncateToSeconds(local);
  const std::optional<std::int64_t> utc = platform::local_to_utc_seconds(unixSeconds(whole));
  if (!utc) return false;
  // The shift is UTC minus local: at two hours east of UTC it is -7200. On failure `out` is left
  // untouched.
  const std::optional<pt::ptime> r = shifted(whole, *utc - unixSeconds(whole));
  if (!r) return false;
  out = *r + pt::microseconds(fractionMicros(local));
  return true;
}

bool convertUtcToLocal(const pt::ptime& utc, pt::ptime& out) {
  if (utc.is_special()) return false;
  const pt::ptime whole = truncateToSeconds(utc);
  const std::optional<long> offset = platform::utc_offset_at(unixSeconds(whole));
  if (!offset) return false;
  const std::optional<pt::ptime> r = shifted(whole, *offset);
  if (!r) return false;
  out = *r + pt::microseconds(fractionMicros(utc));
  return true;
}

// Splits the 100 ns ticks since 1601 into days and a remainder in microseconds, dropping the last
// digit. For example, 864000000015 gives one day and 15 ticks, so 2 January 1601 plus 1
// microsecond.
pt::ptime fromFileTime(const FILETIME& ft) {
  const std::uint64_t v = ft.value();
  const std::uint64_t perDay = 864000000000ULL;
  return pt::ptime(gr::date(1601, 1, 1) + gr::days(static_cast<long>(v / perDay)),
                   pt::microseconds(static_cast<std::int64_t>(v % perDay / 10)));
}

pt::ptime fromSystemTime(const SYSTEMTIME& st) {
  FILETIME ft;
  if (!platform::system_time_to_file_time(st, ft)) return pt::ptime(pt::not_a_date_time);
  try {
    return fromFileTime(ft);
  } catch (const std::out_of_range&) {
    return pt::ptime(pt::not_a_date_time);  // beyond the date type's years
  }
}

pt::ptime fromUnixTime(std::int32_t seconds) { return unixEpoch + pt::seconds(seconds); }

// Special values are returned as they are, because they have no time of day to take apart.
pt::ptime truncateToSeconds(const pt::ptime& t) {
  if (t.is_special()) return t;
  const pt::time_duration tod = t.time_of_day();
  return pt::ptime(t.date(), pt::time_duration(tod.hours(), tod.minutes(), tod.seconds()));
}

// The caller must filter out special values first, as formatDate and formatDateTime do.
SYSTEMTIME toSystemTime(const pt::ptime& t) {
  SYSTEMTIME st;
  const gr::date d = t.date();
  const std::int64_t micros = t.time_of_day().total_microseconds();
  st.year = static_cast<std::uint16_t>(d.year());
  st.month = static_cast<std::uint16_t>(d.month());
  st.day_of_week = static_cast<std::uint16_t>(d.day_of_week());
  st.day = static_cast<std::uint16_t>(d.day());
  st.hour = static_cast<std::uint16_t>(micros / 3600000000LL);
  st.minute = static_cast<std::uint16_t>(micros / 60000000LL % 60);
  st.second = static_cast<std::uint16_t>(micros / 1000000LL % 60);
  return st;
}

std::u16string localDateString(const SYSTEMTIME& st) {
  return platform::format_date(st, platform::locale_formats_service().get()->short_date).value_or(u"");
}

std::u16string localTimeString(const SYSTEMTIME& st) {
  return platform::format_time(st, platform::locale_formats_service().get()->time).value_or(u"");
}

std::string formatDate(const gr::date& d) {
  if (d.is_special()) return {};
  return platform::utf::utf16_to_utf8(localDateString(toSystemTime(pt::ptime(d))));
}

std::string formatTime(const pt::time_duration& t) {
  if (t.is_special()) return {};
  SYSTEMTIME st;
  // The date is only a filler to complete the structure; 1 January 2001 was a Monday, which
  // matches day_of_week 1.
  st.year = 2001;
  st.month = 1;
  st.day = 1;
  st.day_of_week = 1;
  const std::int64_t micros = t.total_microseconds();
  // Hours are not wrapped into days, so 25:01:05 gives hour 25; more than 65535 hours would not
  // fit the 16-bit field.
  if (micros < 0 || micros / 3600000000LL > 0xFFFF) return {};
  st.hour = static_cast<std::uint16_t>(micros / 3600000000LL);
  st.minute = static_cast<std::uint16_t>(micros / 60000000LL % 60);
  st.second = static_cast<std::uint16_t>(micros / 1000000LL % 60);
  return platform::utf::utf16_to_utf8(localTimeString(st));
}

std::string formatDateTime(const pt::ptime& t) {
  if (t.is_special()) return {};
  const SYSTEMTIME st = toSystemTime(t);
  std::string result = platform::utf::utf16_to_utf8(localDateString(st));
  // Without a date the time is not tried either, while a failed time still leaves the date alone
  // as the result.
  if (!result.empty()) {
    const std::u16string time = localTimeString(st);
    if (!time.empty()) result += " " + platform::utf::utf16_to_utf8(time);
  }
  return result;
}

}  // namespace YQ::GP
