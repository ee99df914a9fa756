#pragma once
// Conversions between the library's date-time type (Boost ptime, microsecond
// resolution) and the Windows time records, and dates and times as the
// user's locale writes them (platform::LocaleFormats).
//
// Local-time conversions apply the offset in force at the converted instant,
// so a winter date converts with the winter offset also in summer.
#include <cstdint>
#include <string>

#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "platform/win_time.hpp"

namespace YQ::GP {

using SYSTEMTIME = platform::SystemTime;
using FILETIME = platform::FileTime;

// False for special values and for failures; `out` is then left alone. The
// fraction of a second is kept.
bool convertLocalToUtc(const boost::posix_time::ptime& local, boost::posix_time::ptime& out);
bool convertUtcToLocal(const boost::posix_time::ptime& utc, boost::posix_time::ptime& out);

// Whole microseconds of the file time (the 100-ns remainder dropped).
boost::posix_time::ptime fromFileTime(const FILETIME& ft);
// The hardware layer's name for the same conversion.
inline boost::posix_time::ptime timeFromFileTime(const FILETIME& ft) { return fromFileTime(ft); }
// Not-a-date-time when the record is not a valid time.
boost::posix_time::ptime fromSystemTime(const SYSTEMTIME& st);
// 1970-01-01 00:00:00 plus the seconds.
boost::posix_time::ptime fromUnixTime(std::int32_t seconds);
boost::posix_time::ptime truncateToSeconds(const boost::posix_time::ptime& t);

// The record of a date-time's whole seconds (milliseconds 0).
SYSTEMTIME toSystemTime(const boost::posix_time::ptime& t);

// The user's short date and 24-hour time of a record; empty when it is not
// a valid date (time).
std::u16string localDateString(const SYSTEMTIME& st);
std::u16string localTimeString(const SYSTEMTIME& st);

// UTF-8; empty for special values and invalid parts.
std::string formatDate(const boost::gregorian::date& d);
std::string formatTime(const boost::posix_time::time_duration& t);
// The date, a blank and the time; empty when the date text is empty.
std::string formatDateTime(const boost::posix_time::ptime& t);

}  // namespace YQ::GP
