#pragma once
// Typed reading and writing over a storage.
//
// A stream reads and writes flags, integers, floats, strings, dates and times
// through an IStorage it does not own, in the platform's byte order (1) or
// byte-swapped (any other value). Every value is one read or write of the
// storage, of exactly its width, at the storage's position; nothing is
// buffered. The typed operations do not report short transfers: callers look
// at the storage's state after a group of them (a short read still returns a
// value, with the storage in state 3). A stream without a storage reads
// nothing (zeros, empty texts) and writes nothing.
//
// Wire forms (n = length or count, numbers in the stream's byte order):
//   String8        u8 n, n bytes
//   String         u32 n, n bytes
//   UTF16String    u32 n, n UTF-16 units
//   date           u32 present; if present: u16 year, u8 month, u8 day
//   time of day    u32 present; if present: u8 hours, u8 minutes, u8 seconds,
//                  u32 ticks per second, u32 ticks
//   date-time      u32 present; if present: a date, then a time of day
#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <cstdint>
#include <string>
#include <string_view>

#include "yq/gp/storage/IStorage.hpp"

namespace YQ::GP {

class Stream {
 public:
  explicit Stream(IStorage* storage = nullptr) : m_storage(storage) {}
  virtual ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  void setByteOrder(int order) { m_byteOrder = order; }
  int byteOrder() const { return m_byteOrder; }
  void setStorage(IStorage* storage) { m_storage = storage; }
  IStorage* storage() const { return m_storage; }

  // The byte read (any non-zero value means true).
  std::uint8_t readBool();
  std::int8_t readInt8();
  std::uint8_t readUInt8();
  std::int16_t readInt16();
  std::uint16_t readUInt16();
  std::int32_t readInt32();
  std::uint32_t readUInt32();
  std::int64_t readInt64();
  std::uint64_t readUInt64();
  float readFloat();
  double readDouble();

  void writeBool(bool value);
  void writeInt8(std::int8_t value);
  void writeUInt8(std::uint8_t value);
  void writeInt16(std::int16_t value);
  void writeUInt16(std::uint16_t value);
  void writeInt32(std::int32_t value);
  void writeUInt32(std::uint32_t value);
  void writeInt64(std::int64_t value);
  void writeUInt64(std::uint64_t value);
  void writeFloat(float value);
  void writeDouble(double value);

  // A new zero-terminated array of n + 1 bytes, freed by the caller with
  // delete[] (null without a storage).
  char* readString8();
  // A null text writes length 0; at most the first 255 bytes are written.
  void writeString8(const char* text);

  // The length's bytes, or as many of them as the storage holds (then in
  // state 3): the text grows as bytes arrive, never from the length alone.
  std::string readString();
  // False, and nothing written, for a text of 4 GiB or more.
  bool writeString(const std::string& text);
  bool writeString(const char* text);
  bool writeString(const char* text, std::uint64_t length);

  // UTF-16 units converted to UTF-8; unpaired surrogates are dropped. Grows
  // as units arrive, like readString.
  std::string readUTF16String();
  // The UTF-8 text as UTF-16 (malformed sequences skipped). False, and
  // nothing written, when it has 2^32 units or more.
  bool writeUTF16String(std::string_view text);

  // The date and time reads store a result and return true, or return false
  // and leave `out` alone when the stream has no storage or the storage is in
  // state 0 or 3 after the record.
  //
  // An absent date is not-a-date. A day, month or year outside 1-31, 1-12 or
  // 1400-9999 read from a healthy storage throws the date library's bad-day,
  // bad-month or bad-year exception; so does a day beyond the month's length.
  bool readDate(boost::gregorian::date& out);
  // An absent time is a zero duration. The fraction is ticks x 1,000,000 /
  // ticks per second; a record with 0 ticks per second or with ticks not
  // below it is malformed: no result, and the storage is put in state 3.
  bool readTimeOfDay(boost::posix_time::time_duration& out);
  // An absent time point is not-a-date-time.
  bool readDateTime(boost::posix_time::ptime& out);

  // Special values (not-a-date, infinities) are written as absent.
  void writeDate(const boost::gregorian::date& value);
  void writeTimeOfDay(const boost::posix_time::time_duration& value);
  void writeDateTime(const boost::posix_time::ptime& value);

  // The bytes as they are; returns the storage's count (0 without storage).
  std::uint64_t write(const void* data, std::uint64_t count);

 private:
  template <typename T>
  T readValue();
  template <typename T>
  void writeValue(T value);
  // Reads `count` bytes into `out`, in bounded pieces; stops at a short read.
  void readBytesInto(std::string& out, std::uint64_t count);
  bool healthy() const;

  IStorage* m_storage = nullptr;
  int m_byteOrder = 1;
};

// Adapters for code that reaches a stream through a pointer to a stream
// pointer (callback interfaces of codecs).
// -1 when the stream's storage is at its end (state 2) or there is none;
// else the storage's read.
std::int64_t readStream(Stream* const* holder, void* buffer, std::uint64_t count);
// The stream's raw write.
std::uint64_t writeStream(Stream* const* holder, const void* data, std::uint64_t count);
// Checks the mode (toSeekMode throws for an unknown one), seeks the stream's
// storage and returns its position; -1 when the stream has no storage.
std::int64_t seekStream(Stream* const* holder, std::int64_t offset, int mode);

}  // namespace YQ::GP
