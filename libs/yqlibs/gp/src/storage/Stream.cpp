/*
 * Reads and writes typed values, strings, dates and times over a storage, in a selectable byte
 * order. Numbers pass through readValue and writeValue, which swap bytes where needed, and the
 * larger records are built from those. Number reads return no error, so a failure shows in the
 * storage's state, which the date and time readers test through healthy before they trust a value.
 * Without a storage, reads give empty or zero results and writes do nothing. The free functions at
 * the end adapt a stream for callback-style callers.
 */
#include "yq/gp/storage/Stream.hpp"

#include <algorithm>
#include <boost/date_time/gregorian/greg_day.hpp>
#include <boost/date_time/gregorian/greg_month.hpp>
#include <boost/date_time/gregorian/greg_year.hpp>
#include <cstring>
#include <limits>
#include <type_traits>

#include "platform/utf.hpp"

namespace YQ::GP {

namespace {

// Strings and texts are read in pieces of this many bytes, so that a length
// read from a corrupt record costs no more memory than the storage delivers.
constexpr std::uint64_t ReadPiece = 64 * 1024;

// Works on a byte copy, so it serves float and double as well as integers.
template <typename T>
T byteSwapped(T value) {
  static_assert(std::is_trivially_copyable_v<T>);
  unsigned char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  std::reverse(bytes, bytes + sizeof(T));
  std::memcpy(&value, bytes, sizeof(T));
  return value;
}

constexpr std::int64_t MicrosecondsPerSecond = 1'000'000;

}  // namespace

Stream::~Stream() = default;

// StorageAtEnd counts as healthy, because reading the last record of a storage may leave it in
// that state.
bool Stream::healthy() const {
  return m_storage != nullptr && m_storage->state() != StorageClosed && m_storage->state() != StorageFailed;
}

// Defined here and not in a header, so a new value type needs its own wrapper below to be usable
// from other sources.
template <typename T>
T Stream::readValue() {
  // Starting from zero makes a read that delivers nothing come out as 0.
  T value{};
  if (m_storage == nullptr) return value;
  m_storage->read(&value, sizeof(T));
  // Order 1 keeps the host's byte order and any other value reverses it. On a little-endian host
  // the bytes 01 02 read as a 16-bit value give 0x0201 with order 1, otherwise 0x0102.
  if (sizeof(T) > 1 && m_byteOrder != 1) value = byteSwapped(value);
  return value;
}

template <typename T>
void Stream::writeValue(T value) {
  if (m_storage == nullptr) return;
  if (sizeof(T) > 1 && m_byteOrder != 1) value = byteSwapped(value);
  m_storage->write(&value, sizeof(T));
}

// Returns the stored byte unchanged, so a 2 in the data stays 2, whereas writeBool stores only 0
// or 1.
std::uint8_t Stream::readBool() { return readValue<std::uint8_t>(); }
std::int8_t Stream::readInt8() { return readValue<std::int8_t>(); }
std::uint8_t Stream::readUInt8() { return readValue<std::uint8_t>(); }
std::int16_t Stream::readInt16() { return readValue<std::int16_t>(); }
std::uint16_t Stream::readUInt16() { return readValue<std::uint16_t>(); }
std::int32_t Stream::readInt32() { return readValue<std::int32_t>(); }
std::uint32_t Stream::readUInt32() { return readValue<std::uint32_t>(); }
std::int64_t Stream::readInt64() { return readValue<std::int64_t>(); }
std::uint64_t Stream::readUInt64() { return readValue<std::uint64_t>(); }
float Stream::readFloat() { return readValue<float>(); }
double Stream::readDouble() { return readValue<double>(); }

void Stream::writeBool(bool value) { writeUInt8(value ? 1 : 0); }
void Stream::writeInt8(std::int8_t value) { writeValue(value); }
void Stream::writeUInt8(std::uint8_t value) { writeValue(value); }
void Stream::writeInt16(std::int16_t value) { writeValue(value); }
void Stream::writeUInt16(std::uint16_t value) { writeValue(value); }
void Stream::writeInt32(std::int32_t value) { writeValue(value); }
void Stream::writeUInt32(std::uint32_t value) { writeValue(value); }
void Stream::writeInt64(std::int64_t value) { writeValue(value); }
void Stream::writeUInt64(std::uint64_t value) { writeValue(value); }
void Stream::writeFloat(float value) { writeValue(value); }
void Stream::writeDouble(double value) { writeValue(value); }

std::uint64_t Stream::write(const void* data, std::uint64_t count) {
  if (m_storage == nullptr) return 0;
  return m_storage->write(data, count);
}

// ---- strings ----------------------------------------------------------------

void Stream::readBytesInto(std::string& out, std::uint64_t count) {
  // The caller must have checked that there is a storage. A length of 150000 is read as 65536,
  // 65536 and 18928 bytes.
  while (count != 0) {
    const std::uint64_t piece = std::min(count, ReadPiece);
    const std::size_t old = out.size();
    out.resize(old + piece);
    const std::uint64_t got = m_storage->read(out.data() + old, piece);
    // A short read ends the loop, and the string is trimmed to the bytes that arrived, so it can
    // be shorter than the stored length says.
    if (got < piece) {
      out.resize(old + got);
      return;
    }
    count -= piece;
  }
}

// The result comes from new[] and belongs to the caller, who must release it with delete[]. It is
// null only when there is no storage; an empty string is still an allocated one.
char* Stream::readString8() {
  if (m_storage == nullptr) return nullptr;
  const std::uint8_t length = readUInt8();
  char* text = new char[length + 1u];
  // Clearing the whole buffer supplies the terminator and also ends the text properly after a
  // short read.
  std::memset(text, 0, length + 1u);
  if (length != 0) m_storage->read(text, length);
  return text;
}

void Stream::writeString8(const char* text) {
  if (m_storage == nullptr) return;
  // The length must fit the one-byte prefix, so a text of 300 bytes is stored as its first 255.
  // Null is stored as an empty string.
  const std::size_t length = text == nullptr ? 0 : strnlen(text, 255);
  writeUInt8(static_cast<std::uint8_t>(length));
  if (length != 0) m_storage->write(text, length);
}

std::string Stream::readString() {
  std::string text;
  if (m_storage == nullptr) return text;
  const std::uint32_t length = readUInt32();
  readBytesInto(text, length);
  return text;
}

bool Stream::writeString(const std::string& text) { return writeString(text.data(), text.size()); }

bool Stream::writeString(const char* text) { return writeString(text, text == nullptr ? 0 : std::strlen(text)); }

bool Stream::writeString(const char* text, std::uint64_t length) {
  // Refused before anything is written, so no prefix without its text is left behind. A true
  // result says that the length fits, not that the bytes were stored: it is also returned without
  // a storage.
  if (length > std::numeric_limits<std::uint32_t>::max()) return false;
  if (m_storage == nullptr) return true;
  writeUInt32(static_cast<std::uint32_t>(length));
  if (length != 0) m_storage->write(text, length);
  return true;
}

std::string Stream::readUTF16String() {
  if (m_storage == nullptr) return {};
  // The prefix counts 16-bit units, not bytes or characters; a character outside the basic plane
  // takes two.
  const std::uint32_t count = readUInt32();
  std::string raw;
  // Doubled in 64 bits, because a count of 0x80000000 would wrap to 0 in 32.
  readBytesInto(raw, std::uint64_t{count} * 2);
  // The division drops an odd last byte, which a short read can leave.
  std::u16string units(raw.size() / 2, u'\0');
  std::memcpy(units.data(), raw.data(), units.size() * 2);
  // The units must be in host order before the conversion, or surrogate pairs would not be
  // recognized.
  if (m_byteOrder != 1)
    for (char16_t& unit : units) unit = byteSwapped(unit);
  return platform::utf::utf16_to_utf8(units, platform::utf::Unpaired::drop);
}

bool Stream::writeUTF16String(std::string_view text) {
  std::u16string units = platform::utf::utf8_to_utf16(text);
  if (units.size() > std::numeric_limits<std::uint32_t>::max()) return false;
  if (m_storage == nullptr) return true;
  // The prefix is swapped by writeUInt32 itself; the loop below covers only the units.
  writeUInt32(static_cast<std::uint32_t>(units.size()));
  if (units.empty()) return true;
  if (m_byteOrder != 1)
    for (char16_t& unit : units) unit = byteSwapped(unit);
  m_storage->write(units.data(), units.size() * 2);
  return true;
}

// ---- dates and times --------------------------------------------------------

bool Stream::readDate(boost::gregorian::date& out) {
  if (m_storage == nullptr) return false;
  if (readUInt32() == 0) {
    // A failed read of the marker also gives 0, so only the storage's state tells a stored "no
    // date" from a broken record.
    if (!healthy()) return false;
    out = boost::gregorian::date(boost::date_time::not_a_date_time);
    return true;
  }
  const std::uint16_t year = readUInt16();
  const std::uint8_t month = readUInt8();
  const std::uint8_t day = readUInt8();
  if (!healthy()) return false;
  // Reached only after the whole record has been read without failure. Out-of-range fields throw
  // instead of returning false, and the date constructor throws too for a day its month lacks,
  // such as 31 April. The output is left untouched in these cases.
  if (day < 1 || day > 31) throw boost::gregorian::bad_day_of_month();
  if (month < 1 || month > 12) throw boost::gregorian::bad_month();
  if (year < 1400 || year > 9999) throw boost::gregorian::bad_year();
  out = boost::gregorian::date(year, month, day);
  return true;
}

bool Stream::readTimeOfDay(boost::posix_time::time_duration& out) {
  if (m_storage == nullptr) return false;
  if (readUInt32() == 0) {
    if (!healthy()) return false;
    // A marker of 0 reads back as a zero duration. A special value written by writeTimeOfDay
    // therefore does not return as special.
    out = boost::posix_time::time_duration(0, 0, 0, 0);
    return true;
  }
  const std::uint8_t hours = readUInt8();
  const std::uint8_t minutes = readUInt8();
  const std::uint8_t seconds = readUInt8();
  const std::uint32_t ticksPerSecond = readUInt32();
  const std::uint32_t ticks = readUInt32();
  if (!healthy()) return false;
  // Rules out a division by zero and a fraction of a whole second or more.
  if (ticksPerSecond == 0 || ticks >= ticksPerSecond) {
    m_storage->markFailed();
    return false;
  }
  // The record brings its own resolution: 500 ticks at 1000 per second become 500000 microseconds.
  // The product of a 32-bit count and a million fits in 64 bits.
  const std::int64_t fraction =
      static_cast<std::int64_t>(std::uint64_t{ticks} * MicrosecondsPerSecond / ticksPerSecond);
  const std::int64_t whole = std::int64_t{hours} * 3600 + std::int64_t{minutes} * 60 + seconds;
  out = boost::posix_time::microseconds(whole * MicrosecondsPerSecond + fraction);
  return true;
}

bool Stream::readDateTime(boost::posix_time::ptime& out) {
  if (m_storage == nullptr) return false;
  if (readUInt32() == 0) {
    if (!healthy()) return false;
    out = boost::posix_time::ptime(boost::date_time::not_a_date_time);
    return true;
  }
  boost::gregorian::date date;
  boost::posix_time::time_duration time;
  const bool gotDate = readDate(date);
  // The time follows the date in the data, so it is read only once the date has succeeded.
  const bool gotTime = gotDate && readTimeOfDay(time);
  if (!gotTime || !healthy()) return false;
  out = boost::posix_time::ptime(date, time);
  return true;
}

// A valid date takes 8 bytes: the marker, a 16-bit year, then month and day. readDate expects this
// order.
void Stream::writeDate(const boost::gregorian::date& value) {
  if (m_storage == nullptr) return;
  if (value.is_special()) {
    writeUInt32(0);
    return;
  }
  writeUInt32(1);
  writeUInt16(static_cast<std::uint16_t>(value.year()));
  writeUInt8(static_cast<std::uint8_t>(value.month().as_number()));
  writeUInt8(static_cast<std::uint8_t>(value.day().as_number()));
}

void Stream::writeTimeOfDay(const boost::posix_time::time_duration& value) {
  if (m_storage == nullptr) return;
  if (value.is_special()) {
    writeUInt32(0);
    return;
  }
  // For 01:02:03.5 the total is 3723500000 microseconds. That gives 1 hour and 62 whole minutes,
  // of which 2 remain, then 3723 - 3720 = 3 seconds, and 500000 as the fraction.
  const std::int64_t total = value.total_microseconds();
  const std::int64_t hours = total / 3'600'000'000;
  const std::int64_t totalMinutes = total / 60'000'000;
  const std::int64_t minutes = totalMinutes - hours * 60;
  const std::int64_t seconds = total / MicrosecondsPerSecond - totalMinutes * 60;
  writeUInt32(1);
  writeUInt8(static_cast<std::uint8_t>(hours));
  writeUInt8(static_cast<std::uint8_t>(minutes));
  writeUInt8(static_cast<std::uint8_t>(seconds));
  writeUInt32(static_cast<std::uint32_t>(MicrosecondsPerSecond));
  writeUInt32(static_cast<std::uint32_t>(total % MicrosecondsPerSecond));
}

void Stream::writeDateTime(const boost::posix_time::ptime& value) {
  if (m_storage == nullptr) return;
  if (value.is_special()) {
    writeUInt32(0);
    return;
  }
  // The date and the time each add a marker of their own, so a full record takes 4 + 8 + 15 = 27
  // bytes.
  writeUInt32(1);
  writeDate(value.date());
  writeTimeOfDay(value.time_of_day());
}

// ---- callback adapters ------------------------------------------------------

namespace {
IStorage* storageOf(Stream* const* holder) {
  if (holder == nullptr || *holder == nullptr) return nullptr;
  return (*holder)->storage();
}
}  // namespace

std::int64_t readStream(Stream* const* holder, void* buffer, std::uint64_t count) {
  IStorage* storage = storageOf(holder);
  // At the end the result is -1 and not 0, as it is when there is no stream or storage.
  if (storage == nullptr || storage->state() == StorageAtEnd) return -1;
  return static_cast<std::int64_t>(storage->read(buffer, count));
}

std::uint64_t writeStream(Stream* const* holder, const void* data, std::uint64_t count) {
  if (holder == nullptr || *holder == nullptr) return 0;
  return (*holder)->write(data, count);
}

std::int64_t seekStream(Stream* const* holder, std::int64_t offset, int mode) {
  const int checked = toSeekMode(mode);
  IStorage* storage = storageOf(holder);
  if (storage == nullptr) return -1;
  storage->seek(offset, checked);
  // Returns the position actually reached, as the storage reports it, not the requested offset.
  return storage->tell();
}

}  // namespace YQ::GP
