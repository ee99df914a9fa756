/*
 * Checks the typed reads and writes of Stream and of the file, memory and compressed streams built
 * on it. The usual path is that a growable MemoryStream takes the values, written() copies out the
 * bytes before its position, and a Reader over that copy reads them back, so a test can compare
 * exact bytes as well as values. Many tests then look at the storage's state, because a short or
 * refused read shows itself there. The tests on files watch a scratch folder, where the old file
 * has to survive until a successful close.
 */
#include "yq/gp/storage/Stream.hpp"

#include <gtest/gtest.h>

#include <boost/date_time/gregorian/gregorian.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#define PLATFORM_TESTING_ALLOCATION_COUNTER_ONLY
#include "platform/testing/allocation_counter.hpp"
#include "platform/testing/small_file_system.hpp"
#include "ScratchDir.hpp"
#include "yq/gp/storage/CompressedStream.hpp"
#include "yq/gp/storage/FileStream.hpp"
#include "yq/gp/storage/MemoryStream.hpp"

namespace {

using namespace YQ::GP;
namespace bg = boost::gregorian;
namespace bpt = boost::posix_time;

// Gives upper-case pairs with one space between them, the same form that bytes() takes, so
// expected bytes and failure messages read alike.
std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Bytes from a text of hexadecimal pairs ("01 0A FF").
std::string bytes(const std::string& text) {
  std::string out;
  // Each step of 3 skips two digits and one separator. The test on i + 1 accepts a last pair with
  // nothing after it: "01 0A" has 5 characters, and i = 3 still passes as 4 < 5.
  for (std::size_t i = 0; i + 1 < text.size(); i += 3)
    out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
  return out;
}

// What a stream wrote into its growable memory: the bytes before the position.
std::string written(MemoryStream& stream) {
  // The position is the length, so this has to be called while the stream still stands at the end
  // of what it wrote; after a seek back the copy would be shorter.
  const auto n = static_cast<std::size_t>(stream.storage()->tell());
  return std::string(reinterpret_cast<const char*>(stream.memoryStorage().data()), n);
}

// A memory stream over a copy of `content`, for reading.
struct Reader {
  // The stream is opened on the bytes of data itself. As data is declared before stream, it is
  // built first and destroyed last, so the buffer is there for as long as the stream is.
  explicit Reader(const std::string& content, int order = 1) : data(content) {
    stream.openBuffer(StorageModeRead, data.data(), data.size());
    stream.setByteOrder(order);
  }
  std::string data;
  MemoryStream stream;
};

// ---- wire forms ---------------------------------------------------------------

struct WireCase {
  const char* name;
  // Order 1 puts the low byte first and order 2 the high byte first: 0xABCD becomes CD AB in the
  // first and AB CD in the second.
  int order;
  std::function<void(Stream&)> write;
  std::string expected;  // hexadecimal pairs
  // Reads the value back and says whether it is the one written.
  std::function<bool(Stream&)> readsBack;
};

// The half second tests the fraction. It goes out as a rate of 1000000 (40 42 0F 00 in order 1)
// followed by 500000 ticks (20 A1 07 00), after one byte each for 1 hour, 2 minutes and 3 seconds.
const bpt::time_duration kTime = bpt::hours(1) + bpt::minutes(2) + bpt::seconds(3) + bpt::milliseconds(500);

// The expected bytes are written out by hand, so an error made alike in writing and reading can't
// hide. Dates and times start with a 32-bit flag, 1 for a value and 0 for none, and a record
// without a value ends there. A date follows its flag with a 16-bit year, a month and a day:
// 2024-02-29 is E8 07 02 1D in order 1. A date-time has its own flag and then a whole date record
// and a whole time record, each with its flag. The length of a UTF-16 string counts units, so one
// character outside the basic plane has length 2.
std::vector<WireCase> wireCases() {
  return {
      {"bool true", 1, [](Stream& s) { s.writeBool(true); }, "01", [](Stream& s) { return s.readBool() == 1; }},
      {"bool false", 2, [](Stream& s) { s.writeBool(false); }, "00", [](Stream& s) { return s.readBool() == 0; }},
      {"int8", 2, [](Stream& s) { s.writeInt8(-2); }, "FE", [](Stream& s) { return s.readInt8() == -2; }},
      {"uint8", 1, [](Stream& s) { s.writeUInt8(0xAB); }, "AB", [](Stream& s) { return s.readUInt8() == 0xAB; }},
      {"int16", 1, [](Stream& s) { s.writeInt16(-2); }, "FE FF", [](Stream& s) { return s.readInt16() == -2; }},
      {"int16 swapped", 2, [](Stream& s) { s.writeInt16(-2); }, "FF FE", [](Stream& s) { return s.readInt16() == -2; }},
      {"uint16", 1, [](Stream& s) { s.writeUInt16(0xABCD); }, "CD AB",
       [](Stream& s) { return s.readUInt16() == 0xABCD; }},
      {"uint16 swapped", 2, [](Stream& s) { s.writeUInt16(0xABCD); }, "AB CD",
       [](Stream& s) { return s.readUInt16() == 0xABCD; }},
      {"uint32", 1, [](Stream& s) { s.writeUInt32(0x01020304); }, "04 03 02 01",
       [](Stream& s) { return s.readUInt32() == 0x01020304; }},
      {"uint32 swapped", 2, [](Stream& s) { s.writeUInt32(0x01020304); }, "01 02 03 04",
       [](Stream& s) { return s.readUInt32() == 0x01020304; }},
      {"int32 swapped", 2, [](Stream& s) { s.writeInt32(-16); }, "FF FF FF F0",
       [](Stream& s) { return s.readInt32() == -16; }},
      {"int64", 1, [](Stream& s) { s.writeInt64(-0x0102030405060708); }, "F8 F8 F9 FA FB FC FD FE",
       [](Stream& s) { return s.readInt64() == -0x0102030405060708; }},
      {"uint64 swapped", 2, [](Stream& s) { s.writeUInt64(0x0102030405060708u); }, "01 02 03 04 05 06 07 08",
       [](Stream& s) { return s.readUInt64() == 0x0102030405060708u; }},
      {"float", 1, [](Stream& s) { s.writeFloat(1.0f); }, "00 00 80 3F",
       [](Stream& s) { return s.readFloat() == 1.0f; }},
      {"float swapped", 2, [](Stream& s) { s.writeFloat(-2.5f); }, "C0 20 00 00",
       [](Stream& s) { return s.readFloat() == -2.5f; }},
      {"double swapped", 2, [](Stream& s) { s.writeDouble(1.0); }, "3F F0 00 00 00 00 00 00",
       [](Stream& s) { return s.readDouble() == 1.0; }},
      {"string8", 2, [](Stream& s) { s.writeString8("abc"); }, "03 61 62 63",
       [](Stream& s) {
         // readString8 returns an array that the caller has to release with delete[], which the
         // unique_ptr does.
         std::unique_ptr<char[]> t(s.readString8());
         return std::string(t.get()) == "abc";
       }},
      {"string", 1, [](Stream& s) { s.writeString(std::string("hi")); }, "02 00 00 00 68 69",
       [](Stream& s) { return s.readString() == "hi"; }},
      {"string swapped", 2, [](Stream& s) { s.writeString("hi", 2); }, "00 00 00 02 68 69",
       [](Stream& s) { return s.readString() == "hi"; }},
      {"empty string", 1, [](Stream& s) { s.writeString(""); }, "00 00 00 00",
       [](Stream& s) { return s.readString().empty(); }},
      {"utf16", 1, [](Stream& s) { s.writeUTF16String("a\xC3\xA9"); }, "02 00 00 00 61 00 E9 00",
       [](Stream& s) { return s.readUTF16String() == "a\xC3\xA9"; }},
      {"utf16 swapped pair", 2, [](Stream& s) { s.writeUTF16String("\xF0\x9F\x98\x80"); }, "00 00 00 02 D8 3D DE 00",
       [](Stream& s) { return s.readUTF16String() == "\xF0\x9F\x98\x80"; }},
      {"date", 1, [](Stream& s) { s.writeDate(bg::date(2024, 2, 29)); }, "01 00 00 00 E8 07 02 1D",
       [](Stream& s) {
         bg::date d;
         return s.readDate(d) && d == bg::date(2024, 2, 29);
       }},
      {"date swapped", 2, [](Stream& s) { s.writeDate(bg::date(2024, 2, 29)); }, "00 00 00 01 07 E8 02 1D",
       [](Stream& s) {
         bg::date d;
         return s.readDate(d) && d == bg::date(2024, 2, 29);
       }},
      {"not a date", 1, [](Stream& s) { s.writeDate(bg::date(bg::not_a_date_time)); }, "00 00 00 00",
       [](Stream& s) {
         // Starts from a real date, so the check can pass only if the read replaced it. A flag of
         // 0 is a successful read, not a failure.
         bg::date d(2000, 1, 1);
         return s.readDate(d) && d.is_not_a_date();
       }},
      {"time of day", 1, [](Stream& s) { s.writeTimeOfDay(kTime); }, "01 00 00 00 01 02 03 40 42 0F 00 20 A1 07 00",
       [](Stream& s) {
         bpt::time_duration t;
         return s.readTimeOfDay(t) && t == kTime;
       }},
      {"time of day swapped", 2, [](Stream& s) { s.writeTimeOfDay(kTime); },
       "00 00 00 01 01 02 03 00 0F 42 40 00 07 A1 20",
       [](Stream& s) {
         bpt::time_duration t;
         return s.readTimeOfDay(t) && t == kTime;
       }},
      {"no time", 1, [](Stream& s) { s.writeTimeOfDay(bpt::time_duration(bpt::not_a_date_time)); }, "00 00 00 00",
       [](Stream& s) {
         // A missing time reads back as a duration of zero, not as the special value that was
         // written. The five hours show that the argument was overwritten.
         bpt::time_duration t = bpt::hours(5);
         return s.readTimeOfDay(t) && t == bpt::time_duration(0, 0, 0);
       }},
      {"date-time", 1, [](Stream& s) { s.writeDateTime(bpt::ptime(bg::date(2024, 2, 29), kTime)); },
       "01 00 00 00 01 00 00 00 E8 07 02 1D 01 00 00 00 01 02 03 40 42 0F 00 20 A1 07 00",
       [](Stream& s) {
         bpt::ptime p;
         return s.readDateTime(p) && p == bpt::ptime(bg::date(2024, 2, 29), kTime);
       }},
      {"not a date-time", 2, [](Stream& s) { s.writeDateTime(bpt::ptime(bpt::not_a_date_time)); }, "00 00 00 00",
       [](Stream& s) {
         // Here, unlike with a time of day, the special value itself comes back.
         bpt::ptime p = bpt::ptime(bg::date(2000, 1, 1));
         return s.readDateTime(p) && p.is_not_a_date_time();
       }},
  };
}

// Runs each case twice over: first the written bytes are compared with the table, then the same
// bytes are read by a second stream in the same order. Writing and reading share no stream, so the
// read depends on the bytes alone.
TEST(Stream, EachValueHasItsExactWireFormAndReadsBack) {
  for (const WireCase& c : wireCases()) {
    SCOPED_TRACE(c.name);
    MemoryStream out;
    ASSERT_TRUE(out.openGrowable(StorageModeReadWrite, 0, 64));
    out.setByteOrder(c.order);
    c.write(out);
    EXPECT_EQ(hex(written(out)), c.expected);
    EXPECT_EQ(out.storage()->state(), StorageOk);

    Reader in(written(out), c.order);
    EXPECT_TRUE(c.readsBack(in.stream));
    // The read has to use up the whole record, or the next value in a real stream would start at
    // the wrong byte.
    EXPECT_EQ(in.stream.storage()->tell(), static_cast<std::int64_t>(in.data.size()));
    // The at-end state comes with the last byte; it doesn't take a further read that finds
    // nothing.
    EXPECT_EQ(in.stream.storage()->state(), StorageAtEnd);
  }
}

TEST(Stream, WithoutStorageReadsZerosAndWritesNothing) {
  Stream s;
  s.setByteOrder(2);
  EXPECT_EQ(s.readUInt32(), 0u);
  EXPECT_EQ(s.readDouble(), 0.0);
  EXPECT_EQ(s.readString8(), nullptr);
  EXPECT_EQ(s.readString(), "");
  EXPECT_EQ(s.readUTF16String(), "");
  // Known values go in, so the comparisons after the three failed reads show that these leave
  // their arguments alone.
  bg::date d(2000, 1, 1);
  bpt::time_duration t = bpt::hours(1);
  bpt::ptime p(d);
  EXPECT_FALSE(s.readDate(d));
  EXPECT_FALSE(s.readTimeOfDay(t));
  EXPECT_FALSE(s.readDateTime(p));
  EXPECT_EQ(d, bg::date(2000, 1, 1));
  EXPECT_EQ(t, bpt::hours(1));
  s.writeUInt64(1);
  s.writeString8("x");
  // writeString reports success even though there is no storage to take the text, while the plain
  // write further down reports 0 bytes. A caller can't use the result of writeString to find out
  // whether a storage is attached.
  EXPECT_TRUE(s.writeString("x"));
  s.writeDateTime(p);
  EXPECT_EQ(s.write("x", 1), 0u);
}

// ---- strings ------------------------------------------------------------------

TEST(Stream, String8CutsAt255BytesAndWritesZeroForNull) {
  MemoryStream out;
  out.openGrowable(StorageModeReadWrite, 0, 1024);
  // 300 is more than a length byte can hold, so the text has to be cut for the length and the
  // bytes after it to agree.
  const std::string text(300, 'q');
  out.writeString8(text.c_str());
  out.writeString8(nullptr);
  const std::string w = written(out);
  // One length byte, the 255 bytes kept, and one more length byte of 0 for the null pointer.
  ASSERT_EQ(w.size(), 1u + 255u + 1u);
  EXPECT_EQ(static_cast<unsigned char>(w[0]), 255);
  EXPECT_EQ(w.substr(1, 255), text.substr(0, 255));
  // Index 256 is the first byte after 1 + 255, so it belongs to the null string and not to the cut
  // text, which gets no terminator.
  EXPECT_EQ(w[256], '\0');
}

TEST(Stream, UTF16ReadingDropsUnpairedSurrogatesAndWritingSkipsMalformedUTF8) {
  // D800 'A' DC00 'B': both surrogates have no partner.
  Reader in(bytes("04 00 00 00 00 D8 41 00 00 DC 42 00"));
  EXPECT_EQ(in.stream.readUTF16String(), "AB");
  // The length of 4 counts the dropped surrogates too, so all four units are consumed although two
  // characters come out.
  EXPECT_EQ(in.stream.storage()->state(), StorageAtEnd);

  MemoryStream out;
  out.openGrowable(StorageModeReadWrite, 0, 64);
  // FF can't begin a UTF-8 sequence, and C3 needs a continuation byte but is followed by 'z'. Both
  // are left out, and the length written is 2, the units that remain, not a count of the input
  // bytes.
  EXPECT_TRUE(out.writeUTF16String("a\xFF\xC3z"));
  EXPECT_EQ(hex(written(out)), "02 00 00 00 61 00 7A 00");
}

TEST(Stream, LongUTF16TextsRoundTripAcrossEveryPieceBoundary) {
  // A surrogate pair straddles unit 1023/1024; the text is longer than one
  // read piece of 64 KiB.
  std::string text(1023, 'x');
  // Four bytes of UTF-8 that become two units, at zero-based positions 1023 and 1024. Code that
  // converts in pieces of 1024 units would have to split the pair here.
  text += "\xF0\x9F\x98\x80";
  // The text comes to 1023 + 2 + 40000 = 41025 units, or 82050 bytes, which is more than 65536, so
  // one piece can't hold it.
  text += std::string(40000, 'y');
  MemoryStream out;
  out.openGrowable(StorageModeReadWrite, 0, 4096);
  out.setByteOrder(2);
  out.writeUTF16String(text);
  Reader in(written(out), 2);
  EXPECT_EQ(in.stream.readUTF16String(), text);
  EXPECT_EQ(in.stream.storage()->state(), StorageAtEnd);
}

TEST(Stream, AHugeLengthOverASmallStorageEndsInState3WithoutAHugeAllocation) {
  // The length field says 4294967295, but 96 bytes follow. The length can't be believed before the
  // data has arrived, so memory has to grow with what is really read.
  std::string record = bytes("FF FF FF FF") + std::string(96, 'z');
  for (const bool utf16 : {false, true}) {
    SCOPED_TRACE(utf16 ? "utf16" : "string");
    // Each pass needs a new reader, as the one before it ends in the failed state.
    Reader in(record);
    std::string text;
    {
      platform::testing::AllocationCounter tracker;
      text = utf16 ? in.stream.readUTF16String() : in.stream.readString();
      // Less than 1 MiB for the largest single request, against the 4 GiB or more that the length
      // field asks for. The check stands inside the block, ahead of the strings built for the
      // comparison.
      EXPECT_LT(tracker.largest_request(), 1u << 20);
    }
    EXPECT_EQ(in.stream.storage()->state(), StorageFailed);
    // What arrived is kept: 96 bytes, or 48 units of U+7A7A.
    std::string expected;
    // Two 'z' bytes, 7A 7A, form the unit U+7A7A in either byte order, and that is E7 A9 BA in
    // UTF-8. So 96 bytes give 48 such characters, or 48 times "zz" when read as a plain string.
    for (int i = 0; i < 48; ++i) expected += utf16 ? "\xE7\xA9\xBA" : "zz";
    EXPECT_EQ(text, expected);
  }
}

// ---- dates and times ----------------------------------------------------------

TEST(Stream, TimeFractionsScaleForAnyTickRate) {
  // The result is ticks * 1000000 / rate, rounded down: 1 tick at rate 3 gives 333333. With the
  // largest rate, 4294967294 * 1000000 needs more than 32 bits, and the quotient must stay at
  // 999999 and not round up to a whole second.
  struct Case {
    std::uint32_t rate, ticks;
    std::int64_t microseconds;
  };
  const Case cases[] = {
      {1000, 250, 250000},       {1500000, 750000, 500000},          {3, 1, 333333},
      {1000000, 999999, 999999}, {4294967295u, 4294967294u, 999999}, {7, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    MemoryStream out;
    out.openGrowable(StorageModeReadWrite, 0, 64);
    // The record is built field by field, because writeTimeOfDay offers no way here to choose the
    // rate. The order has to match the wire form in the table above: flag, hours, minutes,
    // seconds, rate, ticks. The two seconds are the 2'000'000 in the check below.
    out.writeUInt32(1);
    out.writeUInt8(0);
    out.writeUInt8(0);
    out.writeUInt8(2);
    out.writeUInt32(c.rate);
    out.writeUInt32(c.ticks);
    Reader in(written(out));
    bpt::time_duration t;
    ASSERT_TRUE(in.stream.readTimeOfDay(t));
    EXPECT_EQ(t.total_microseconds(), 2'000'000 + c.microseconds);
  }
}

TEST(Stream, TimeRecordsWithoutAUsableRateAreRejected) {
  // A rate of 0 would mean a division by zero. Ticks have to stay below the rate, since 1000 ticks
  // at rate 1000 are already a full second and belong in the seconds field.
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {{0, 0}, {1000, 1000}, {1000, 5000}};
  for (const auto& [rate, ticks] : cases) {
    SCOPED_TRACE(rate);
    MemoryStream out;
    out.openGrowable(StorageModeReadWrite, 0, 64);
    out.writeUInt32(1);
    out.writeUInt8(1);
    out.writeUInt8(1);
    out.writeUInt8(1);
    out.writeUInt32(rate);
    out.writeUInt32(ticks);
    Reader in(written(out));
    bpt::time_duration t = bpt::hours(9);
    EXPECT_FALSE(in.stream.readTimeOfDay(t));
    EXPECT_EQ(t, bpt::hours(9));
    // All 15 bytes of the record were there, so this state doesn't come from a short read: the
    // refusal itself puts the storage in it, and a caller who ignores the result can still find
    // out.
    EXPECT_EQ(in.stream.storage()->state(), StorageFailed);
  }
}

TEST(Stream, OutOfRangeDateFieldsThrowOnlyFromAHealthyStorage) {
  // Builds a date record of 8 bytes: the flag in 4, the year in 2, then month and day. It goes
  // around writeDate because a bg::date can't hold the bad values.
  auto record = [](std::uint16_t year, std::uint8_t month, std::uint8_t day) {
    MemoryStream out;
    out.openGrowable(StorageModeReadWrite, 0, 64);
    out.writeUInt32(1);
    out.writeUInt16(year);
    out.writeUInt8(month);
    out.writeUInt8(day);
    return written(out);
  };
  bg::date d;
  {
    Reader in(record(2020, 13, 1));
    EXPECT_THROW(in.stream.readDate(d), bg::bad_month);
  }
  {
    Reader in(record(2020, 1, 32));
    EXPECT_THROW(in.stream.readDate(d), bg::bad_day_of_month);
  }
  {
    // Boost's Gregorian calendar starts at the year 1400, so 1399 is the nearest year below it.
    Reader in(record(1399, 1, 1));
    EXPECT_THROW(in.stream.readDate(d), bg::bad_year);
  }
  {
    // 29 passes as a day number from 1 to 31 and fails against the length of February in 2023,
    // which is no leap year. The check names the standard base class of Boost's exceptions.
    Reader in(record(2023, 2, 29));
    EXPECT_THROW(in.stream.readDate(d), std::out_of_range);
  }
  // A value that the records don't contain, put into d before each of the failing reads so that a
  // change would show.
  const bg::date before(2001, 1, 1);
  {
    // The same bad record from a storage already in state 3.
    Reader in(record(2020, 13, 1));
    // The record has 8 bytes, so a seek to 1000 fails and leaves the storage in the failed state
    // before the date is read.
    in.stream.storage()->seek(1000, SeekFromBeginning);
    ASSERT_EQ(in.stream.storage()->state(), StorageFailed);
    d = before;
    // The two checks are nested so that one call is tested for both: it returns false and throws
    // nothing, although the month is 13.
    EXPECT_NO_THROW(EXPECT_FALSE(in.stream.readDate(d)));
    EXPECT_EQ(d, before);
  }
  {
    // A bad record cut short: the short read puts the storage in state 3.
    Reader in(record(2020, 13, 1).substr(0, 7));
    d = before;
    // Losing the eighth byte, the day, matters more than the bad month: a failed storage makes the
    // fields meaningless, so no exception may come from them.
    EXPECT_NO_THROW(EXPECT_FALSE(in.stream.readDate(d)));
    EXPECT_EQ(d, before);
  }
}

// ---- adapters -----------------------------------------------------------------

TEST(Stream, CallbackAdaptersReachTheStreamThroughItsHolder) {
  Reader in(bytes("01 02 03 04 05"));
  // The adapters are given the address of a pointer to the stream, not the address of the stream,
  // so the pointer variable has to live as long as the callbacks are in use.
  Stream* holder = &in.stream;
  unsigned char buffer[8] = {};
  // With 5 bytes, 2 back from the end is position 3, and the new position is returned. The read of
  // 2 then gets 04 and 05.
  EXPECT_EQ(seekStream(&holder, -2, SeekFromEnd), 3);
  EXPECT_EQ(readStream(&holder, buffer, 2), 2);
  EXPECT_EQ(buffer[1], 5);
  EXPECT_EQ(readStream(&holder, buffer, 1), -1);  // at the end
  EXPECT_THROW(seekStream(&holder, 0, 3), std::invalid_argument);

  MemoryStream out;
  out.openGrowable(StorageModeReadWrite, 0, 16);
  Stream* outHolder = &out;
  EXPECT_EQ(writeStream(&outHolder, "abc", 3), 3u);
  EXPECT_EQ(written(out), "abc");

  // Without a storage the adapters return error values and don't throw: -1 for seeking and
  // reading, 0 bytes for writing.
  Stream bare;
  Stream* bareHolder = &bare;
  EXPECT_EQ(seekStream(&bareHolder, 0, SeekFromBeginning), -1);
  EXPECT_EQ(readStream(&bareHolder, buffer, 1), -1);
  EXPECT_EQ(writeStream(&bareHolder, "a", 1), 0u);
}

// ---- owning streams -----------------------------------------------------------

TEST(Stream, FileStreamReleasesItsAuxiliaryWindowAndTheStorageItOwns) {
  // Static, because a member function of a local class can't use an automatic variable of the
  // function around it.
  static int destroyed = 0;
  struct CountedStorage : MemoryStorage {
    ~CountedStorage() override { ++destroyed; }
  };
  storage_test::ScratchDir dir;
  FileStream stream;
  ASSERT_TRUE(stream.open(dir / "f.bin", StorageModeReadWrite));
  auto* inner = new CountedStorage;
  inner->openGrowable(StorageModeReadWrite, 16, 16);
  auto* window = new RangeLimitingStorage;
  // The true hands inner to the window. From there a chain of ownership runs: the stream releases
  // the window, and the window releases inner, so the test must delete neither of them.
  ASSERT_TRUE(window->open(0, 8, inner, true));
  stream.setAuxiliaryStorage(window);
  stream.writeUInt32(7);
  stream.close();
  // Exactly 1: a count of 0 would be a leak, and 2 a double delete.
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(stream.auxiliaryStorage(), nullptr);
  EXPECT_FALSE(stream.fileStorage().isOpen());
  // The four bytes are in the file, so setting an auxiliary storage doesn't redirect the stream's
  // writes.
  EXPECT_EQ(storage_test::ScratchDir::contents(dir / "f.bin"), bytes("07 00 00 00"));
}

// A file stream written anew leaves the old file until its close, which
// reports the file storage's result.
TEST(Stream, FileStreamWrittenAnewReplacesTheFileAtAWholeClose) {
  storage_test::ScratchDir dir;
  const auto p = dir.file("picture.tga", "old");
  FileStream stream;
  ASSERT_TRUE(stream.open(p, StorageModeWrite));
  stream.writeUInt32(0x04030201);
  // Even after a successful flush the path still shows the old content: the new bytes stay apart
  // from it until the close puts them in its place.
  EXPECT_TRUE(stream.fileStorage().flush());
  EXPECT_EQ(storage_test::ScratchDir::contents(p), "old");
  EXPECT_TRUE(stream.close());
  EXPECT_EQ(storage_test::ScratchDir::contents(p), bytes("01 02 03 04"));
  // One entry means that the close left no helper file next to the result.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);

  // Abandoned: the old file stays.
  ASSERT_TRUE(stream.open(p, StorageModeWrite));
  stream.writeUInt32(0);
  stream.abandon();
  EXPECT_FALSE(stream.fileStorage().isOpen());
  EXPECT_EQ(storage_test::ScratchDir::contents(p), bytes("01 02 03 04"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);

  // Only a file can be replaced.
  EXPECT_FALSE(stream.open(dir.path(), StorageModeWrite));

  // A close that cannot write the buffered bytes says so.
  std::FILE* full = std::fopen("/dev/full", "wb");
  if (full == nullptr) GTEST_SKIP() << "no /dev/full";
  ASSERT_TRUE(stream.fileStorage().adopt(full, StorageModeWrite, "/dev/full"));
  stream.writeUInt32(7);  // buffered
  // The four bytes were too few to force the buffer out, so the error comes up at the close, and
  // its result is the one place where the caller learns of the loss.
  EXPECT_FALSE(stream.close());
  EXPECT_EQ(stream.fileStorage().state(), StorageFailed);
  EXPECT_FALSE(stream.close());  // still failed
}

// A stream that writes a file anew and is refused says why, in errno, as
// open(2) would: /dev/stdout names a descriptor, not a file to replace; a
// folder is no file. Each case starts with errno 0, which is what a reason
// lost on the way leaves.
TEST(Stream, FileStreamsRefusedAFileToWriteAnewSayWhy) {
  storage_test::ScratchDir dir;
  struct Case {
    const char* what;
    // The open is wrapped in a function so that it runs inside the loop, after errno has been
    // cleared, and not while the table is being built.
    std::function<bool()> open;
    int error;
  };
  // Both streams are declared ahead of the table because its functions hold references to them.
  // Each is used for more than one case, so a refused open must leave it fit for the next.
  FileStream plain;
  CompressedFileStream compressed;
  const Case cases[] = {
      {"a file stream on /dev/stdout", [&] { return plain.open("/dev/stdout", StorageModeWrite); }, EINVAL},
      {"a file stream on a folder", [&] { return plain.open(dir.path(), StorageModeWrite); }, EISDIR},
      {"a compressed document on /dev/stdout",
       [&] { return compressed.open("/dev/stdout", StorageModeWrite, "sample", 3); }, EINVAL},
      {"a compressed document changed on /dev/stdout",
       [&] { return compressed.open("/dev/stdout", StorageModeReadWrite, "sample", 3); }, EINVAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    errno = 0;
    EXPECT_FALSE(c.open());
    EXPECT_EQ(errno, c.error) << std::strerror(errno);
  }
}

// A stream written anew and opened again before its close abandons what it
// wrote, as its destructor does: the old file stays, nothing is left beside
// it, and the new open works.
TEST(Stream, FileStreamsOpenedAgainAbandonAFileBeingWritten) {
  storage_test::ScratchDir dir;
  const auto p = dir.file("doc", "old");
  const auto other = dir.file("other", "other");
  {
    FileStream stream;
    ASSERT_TRUE(stream.open(p, StorageModeWrite));
    stream.writeUInt32(1);
    ASSERT_TRUE(stream.open(other, StorageModeRead));
    // The 'o' is the first byte of "other", which shows that the stream now reads the new file and
    // not the one it was writing.
    EXPECT_EQ(stream.readUInt8(), 'o');
    EXPECT_TRUE(stream.close());
  }
  {
    CompressedFileStream stream;
    ASSERT_TRUE(stream.open(p, StorageModeWrite, "sample", 3));
    stream.writeString("half a document");
    // Opening again takes the place of a close here, so the half-written document is dropped and
    // doesn't replace "old".
    ASSERT_TRUE(stream.open(dir / "next", StorageModeWrite, "sample", 3));
    stream.writeString("a whole document");
    EXPECT_TRUE(stream.close());
  }
  EXPECT_EQ(storage_test::ScratchDir::contents(p), "old");
  EXPECT_EQ(storage_test::ScratchDir::contents(other), "other");
  // The three are doc, other and next; a helper file left by either abandoned write would make it
  // more.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 3);
  CompressedFileStream in;
  ASSERT_TRUE(in.open(dir / "next", StorageModeRead, "sample", 3));
  EXPECT_EQ(in.readString(), "a whole document");
}

TEST(Stream, CompressedFileStreamOpensAgainAfterClose) {
  storage_test::ScratchDir dir;
  CompressedFileStream stream;
  const std::string texts[] = {"first document", "second, longer document with more words in it"};
  // One stream object writes both documents, so anything kept from the first, such as buffered
  // data or a position, would show up in the second.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(stream.open(dir / ("doc" + std::to_string(i)), StorageModeWrite, "sample", 3));
    // Typed writes go to storage(), so this makes sure that they pass through the compression and
    // don't reach the file directly.
    EXPECT_EQ(stream.storage(), &stream.compressedStorage());
    stream.writeString(texts[i]);
    stream.writeUInt32(0xCAFE0000u + i);
    stream.close();
    EXPECT_FALSE(stream.fileStorage().isOpen());
  }
  for (int i = 0; i < 2; ++i) {
    const std::string raw = storage_test::ScratchDir::contents(dir / ("doc" + std::to_string(i)));
    // The info chunk takes 60 bytes and the header of the first block 24, so a longer file is one
    // that has block data as well.
    ASSERT_GT(raw.size(), 60u + 24u);
    // In byte order 1 the four-letter tags are stored back to front: "-yq-" as "-qy-", and "zlib"
    // as "bilz". The codec's tag is at 72, which is the 60 bytes of the info chunk plus three
    // fields of 4.
    EXPECT_EQ(raw.substr(0, 4), "-qy-");
    EXPECT_EQ(raw.substr(72, 4), "bilz");  // the block's codec

    CompressedFileStream in;
    ASSERT_TRUE(in.open(dir / ("doc" + std::to_string(i)), StorageModeRead, "sample", 3));
    std::uint32_t version = 0;
    EXPECT_EQ(in.compressedStorage().checkDocument(version), 1);
    EXPECT_EQ(in.readString(), texts[i]);
    EXPECT_EQ(in.readUInt32(), 0xCAFE0000u + i);
    // After the last value the state may be at-end, so the test rules out failure and doesn't ask
    // for StorageOk.
    EXPECT_NE(in.storage()->state(), StorageFailed);
  }
}

// A document that cannot be written whole (a file-size limit) fails its
// close, and a second close too, until the stream is opened again; the old
// file stays.
TEST(Stream, AFailedCloseOfACompressedFileStreamStaysFailed) {
  storage_test::ScratchDir dir;
  const auto p = dir.file("doc", "old");
  CompressedFileStream stream;
  {
    // The limit belongs to this block, while the stream is declared outside it, so that the second
    // close and the new open come after the limit's scope has ended.
    platform::testing::FileSizeLimit limit(4096);
    if (!limit.active()) GTEST_SKIP() << "no file-size limit";
    ASSERT_TRUE(stream.open(p, StorageModeWrite, "sample", 3));
    // Without compression the 20000 bytes stay 20000 and exceed 4096. A run of one repeated letter
    // would otherwise shrink to far less than the limit, and the close would succeed.
    stream.compressedStorage().setCodec(CompressedStorage::CodecNone);
    const std::string text(20000, 'x');
    stream.write(text.data(), text.size());
    EXPECT_FALSE(stream.close());
  }
  EXPECT_FALSE(stream.close());
  EXPECT_EQ(storage_test::ScratchDir::contents(p), "old");
  // The open clears the failed result. It also succeeds on "old", three bytes that form no
  // document, so a successful open for reading doesn't prove that there is one.
  ASSERT_TRUE(stream.open(p, StorageModeRead, "sample", 3));
  EXPECT_TRUE(stream.close());
  EXPECT_TRUE(stream.close());
}

TEST(Stream, CompressedStreamsOverOtherStreamsAndMemoryTakeTheDocumentsByteOrder) {
  // A document written in the other byte order: info chunk and one "none"
  // block, numbers big-endian.
  std::string doc = "-yq-" + bytes("00 00 00 02") + "#YQ#CS#Document#" + "sample" + std::string(26, '\0') +
                    bytes("00 00 00 01") + "data" + bytes("00 00 00 02") + "gnrc" + "none" + bytes("00 00 00 04") +
                    bytes("00 00 00 04") + bytes("01 02 03 04");
  // The info chunk is 4 + 4 + 16 + 32 + 4 = 60 bytes, with "sample" padded by 26 zeros to fill its
  // 32. The 1 after it is the number passed to open. The block's header follows, then its four
  // bytes of data.
  CompressedMemoryStream memory;
  ASSERT_TRUE(memory.open(StorageModeRead, "sample", 1, doc.data(), doc.size()));
  // The order comes from the document: nothing here calls setByteOrder, and without the switch the
  // value read next would be 0x04030201.
  EXPECT_EQ(memory.byteOrder(), 2);
  EXPECT_EQ(memory.readUInt32(), 0x01020304u);

  MemoryStream plain;
  plain.openBuffer(StorageModeRead, doc.data(), doc.size());
  CompressedStream over;
  ASSERT_TRUE(over.open(plain, "sample", 1));
  EXPECT_EQ(over.byteOrder(), 2);
  EXPECT_EQ(over.readUInt32(), 0x01020304u);

  // Written through a growable compressed memory stream: native order.
  CompressedMemoryStream out;
  ASSERT_TRUE(out.openGrowable(StorageModeReadWrite, "sample", 1, 0, 256));
  EXPECT_EQ(out.byteOrder(), 1);
  out.writeUInt32(0x01020304u);
  // Closes the compressed layer and not the stream: that completes the document, while the memory
  // below can still be asked for its bytes and its position.
  out.compressedStorage().close();
  const std::string image(reinterpret_cast<const char*>(out.memoryStorage().data()),
                          static_cast<std::size_t>(out.memoryStorage().tell()));
  CompressedMemoryStream back;
  // open needs a pointer to bytes that aren't const, so the const image is copied first.
  std::string copy = image;
  ASSERT_TRUE(back.open(StorageModeRead, "sample", 1, copy.data(), copy.size()));
  EXPECT_EQ(back.byteOrder(), 1);
  EXPECT_EQ(back.readUInt32(), 0x01020304u);
}

}  // namespace

namespace {

// A fresh growable memory holds no written bytes: a document opened over it
// for reading and writing reads nothing to detect one (its bytes were never
// written), and the document it receives starts at its beginning.
TEST(Stream, AFreshGrowableCompressedMemoryStreamReadsNothingBeforeWriting) {
  // Both ways of growing the memory are run, by a fixed step and by a factor, since each has its
  // own open call.
  for (const bool byFactor : {false, true}) {
    CompressedMemoryStream out;
    ASSERT_TRUE(byFactor ? out.openGrowableByFactor(StorageModeReadWrite, "sample", 1, 64, 1.0f)
                         : out.openGrowable(StorageModeReadWrite, "sample", 1, 0, 256));
    EXPECT_EQ(out.memoryStorage().tell(), 0);
    std::uint32_t version = 0;
    EXPECT_EQ(out.compressedStorage().checkDocument(version), -1);  // no document yet
    EXPECT_EQ(out.memoryStorage().tell(), 0);
    out.writeUInt32(0x01020304u);
    // The first document is closed and the stream is opened again. The second one has a different
    // value, so a reader that found the first, or a start behind it, would fail the last check.
    out.close();
    ASSERT_TRUE(byFactor ? out.openGrowableByFactor(StorageModeReadWrite, "sample", 1, 64, 1.0f)
                         : out.openGrowable(StorageModeReadWrite, "sample", 1, 0, 256));
    out.writeUInt32(0x0A0B0C0Du);
    out.compressedStorage().close();
    const std::string image(reinterpret_cast<const char*>(out.memoryStorage().data()),
                            static_cast<std::size_t>(out.memoryStorage().tell()));
    EXPECT_EQ(image.substr(0, 4), "-qy-");  // the info chunk's tag, first
    CompressedMemoryStream back;
    std::string copy = image;
    ASSERT_TRUE(back.open(StorageModeRead, "sample", 1, copy.data(), copy.size()));
    EXPECT_EQ(back.readUInt32(), 0x0A0B0C0Du);
  }
}

// A document whose bytes cannot all be written reports it at the close.
TEST(Stream, ClosingADocumentThatCouldNotBeWrittenReportsIt) {
  unsigned char room[100];
  CompressedMemoryStream small;
  ASSERT_TRUE(small.open(StorageModeWrite, "sample", 1, room, sizeof room));
  // The headers take 84 of the 100 bytes and leave 16 for data. Stored as they are, 200 bytes
  // can't fit, whereas compression would shrink 200 equal letters so far that the test might lose
  // its failure.
  small.compressedStorage().setCodec(CompressedStorage::CodecNone);
  const std::string text(200, 'x');
  small.write(text.data(), text.size());
  EXPECT_FALSE(small.close());

  CompressedMemoryStream fits;
  unsigned char enough[400];
  // 400 bytes would hold even the uncompressed form, 84 + 200 = 284.
  ASSERT_TRUE(fits.open(StorageModeWrite, "sample", 1, enough, sizeof enough));
  fits.write(text.data(), text.size());
  EXPECT_TRUE(fits.close());
  EXPECT_TRUE(fits.close());  // nothing open: nothing to report
}

}  // namespace
