/*
 * Checks a storage that compresses what is written to it, and decompresses what is read, on the
 * way to and from an inner storage. compressInto packs data into a growable memory, writtenBytes
 * copies the packed bytes out, and a second ZLibStorage or zlib's own functions unpack them. The
 * seek tests rest on one fact: a zlib stream can't be entered in the middle, so going back means
 * starting over from where the stream began.
 */
#include "yq/gp/storage/ZLibStorage.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>
#include <zlib.h>

#include "ZlibOracle.hpp"
#include "yq/gp/storage/MemoryStorage.hpp"

namespace {

using namespace YQ::GP;
using storage_test::deflateWhole;
using storage_test::inflateWhole;
using storage_test::textLike;

// Compresses through a ZLibStorage into `inner` (which keeps `prefix` before
// the stream) and closes it.
void compressInto(MemoryStorage& inner, const std::string& data, const std::string& prefix = "",
                  std::size_t piece = 4096, int level = 9) {
  // A failed ASSERT returns from this helper alone and not from the test that called it; the macro
  // also requires the helper to return void.
  ASSERT_TRUE(inner.openGrowableByFactor(StorageModeReadWrite, 64, 1.0f));
  // Writing the prefix moves the inner position, and the compressed stream begins there.
  inner.write(prefix.data(), prefix.size());
  ZLibStorage z;
  z.setLevel(level);
  ASSERT_TRUE(z.open(&inner, 0));
  for (std::size_t at = 0; at < data.size(); at += piece) {
    const std::size_t n = std::min(piece, data.size() - at);
    ASSERT_EQ(z.write(data.data() + at, n), n);
  }
  z.close();
}

// The inner position has to stand at the end of the packed data, as the memory may be larger than
// what was written.
std::string writtenBytes(MemoryStorage& m) {
  return std::string(reinterpret_cast<const char*>(m.data()), static_cast<std::size_t>(m.tell()));
}

TEST(ZLibStorageTest, RoundTripsAgainstZlibItself) {
  struct Case {
    std::size_t size;
    std::size_t piece;
    int level;
  };
  for (const Case& c : {Case{0, 1, 9}, Case{1, 1, 9}, Case{1000, 7, 0}, Case{300000, 65536, 9}, Case{300000, 32768, 1},
                        Case{100000, 100000, 6}}) {
    SCOPED_TRACE(std::to_string(c.size) + " in " + std::to_string(c.piece) + " level " + std::to_string(c.level));
    const std::string data = textLike(c.size);
    MemoryStorage inner;
    compressInto(inner, data, "", c.piece, c.level);
    const std::string packed = writtenBytes(inner);
    // The empty case skips the comparison with zlib but still makes the trip through ZLibStorage
    // below.
    if (c.size != 0) {
      EXPECT_EQ(inflateWhole(packed, c.size), data);
    }

    // ...and back through a ZLibStorage, in other pieces.
    MemoryStorage in;
    in.openBuffer(StorageModeRead, const_cast<char*>(packed.data()), packed.size());
    ZLibStorage z;
    ASSERT_TRUE(z.open(&in, 0));
    std::string back;
    std::vector<char> buf(1000);
    for (;;) {
      const std::uint64_t n = z.read(buf.data(), buf.size());
      back.append(buf.data(), n);
      // A short read marks the end. When the size is a multiple of 1000, as with 300000, one more
      // read returns 0 and ends the loop.
      if (n < buf.size()) break;
    }
    EXPECT_EQ(back, data);
    EXPECT_EQ(z.tell(), static_cast<std::int64_t>(data.size()));
  }
}

TEST(ZLibStorageTest, HundredThousandZerosInOneRead) {
  const std::string zeros(100000, '\0');
  MemoryStorage inner;
  {
    ASSERT_TRUE(inner.openGrowableByFactor(StorageModeReadWrite, 64, 1.0f));
    ZLibStorage z;
    ASSERT_TRUE(z.open(&inner, 0));
    ASSERT_EQ(z.write(zeros.data(), zeros.size()), zeros.size());
  }  // the destructor finishes the stream
  const std::string packed = writtenBytes(inner);
  EXPECT_LT(packed.size(), 1000u);
  EXPECT_EQ(inflateWhole(packed, zeros.size()), zeros);

  MemoryStorage in;
  in.openBuffer(StorageModeRead, const_cast<char*>(packed.data()), packed.size());
  ZLibStorage z;
  ASSERT_TRUE(z.open(&in, zeros.size()));
  std::string back(zeros.size(), 'x');
  // A few packed bytes hold all of this output, so a read that stopped once its input was used up
  // would return too little.
  EXPECT_EQ(z.read(back.data(), back.size()), zeros.size());
  EXPECT_EQ(back, zeros);
  EXPECT_NE(z.state(), StorageFailed);
}

TEST(ZLibStorageTest, SeekFromTheStartRewindsToWhereTheStreamBegan) {
  const std::string data = textLike(250000);
  MemoryStorage inner;
  compressInto(inner, data, "PREFIX!");
  // The 7 is the length of "PREFIX!". A rewind has to return here: at inner position 0 it would
  // find the prefix, which is no zlib stream.
  inner.seek(7, SeekFromBeginning);
  ZLibStorage z;
  ASSERT_TRUE(z.open(&inner, 0));
  std::string buf(5000, '\0');
  ASSERT_EQ(z.read(buf.data(), 5000), 5000u);
  ASSERT_EQ(z.read(buf.data(), 5000), 5000u);

  z.seek(0, SeekFromBeginning);
  EXPECT_EQ(z.tell(), 0);
  ASSERT_EQ(z.read(buf.data(), 10), 10u);
  EXPECT_EQ(buf.substr(0, 10), data.substr(0, 10));

  z.seek(200000, SeekFromBeginning);  // forward, past a few skip pieces
  EXPECT_EQ(z.tell(), 200000);
  ASSERT_EQ(z.read(buf.data(), 10), 10u);
  EXPECT_EQ(buf.substr(0, 10), data.substr(200000, 10));

  // The read left the position at 200010, so 100 back is 199910. Reading 10 more and moving on by
  // 90 leads to 200010 again.
  z.seek(-100, SeekFromCurrent);  // back: a rewind and a skip
  EXPECT_EQ(z.tell(), 199910);
  ASSERT_EQ(z.read(buf.data(), 10), 10u);
  EXPECT_EQ(buf.substr(0, 10), data.substr(199910, 10));

  z.seek(90, SeekFromCurrent);
  EXPECT_EQ(z.tell(), 200010);
  EXPECT_EQ(z.state(), StorageOk);

  // Seeking from the end isn't supported: it fails and leaves the position as it was.
  z.seek(0, SeekFromEnd);
  EXPECT_EQ(z.state(), StorageFailed);
  EXPECT_EQ(z.tell(), 200010);
  z.seek(5, SeekFromCurrent);  // refused while failed
  EXPECT_EQ(z.tell(), 200010);
}

TEST(ZLibStorageTest, SeekPastTheEndOfTheStreamFails) {
  const std::string data = textLike(1000);
  MemoryStorage inner;
  compressInto(inner, data);
  inner.seek(0, SeekFromBeginning);
  ZLibStorage z;
  ASSERT_TRUE(z.open(&inner, 0));
  z.seek(1001, SeekFromBeginning);
  EXPECT_EQ(z.state(), StorageFailed);
  // A seek from the beginning clears the failure, since it starts the stream afresh; the test
  // above shows a relative seek being refused in that state.
  z.seek(999, SeekFromBeginning);  // from the start again, and recovered
  char c;
  ASSERT_EQ(z.read(&c, 1), 1u);
  EXPECT_EQ(c, data[999]);
}

TEST(ZLibStorageTest, LevelIsClamped) {
  ZLibStorage z;
  EXPECT_EQ(z.level(), 9);
  // The limits are 0 and 9. The -1, which zlib itself takes as its default level, becomes 0 here.
  for (auto [given, kept] : {std::pair{12, 9}, {-1, 0}, {5, 5}, {0, 0}, {9, 9}, {100000, 9}}) {
    z.setLevel(given);
    EXPECT_EQ(z.level(), kept) << given;
  }
}

TEST(ZLibStorageTest, TruncatedStreamReturnsWhatItMadeAndFails) {
  const std::string data = textLike(200000);
  const std::string packed = deflateWhole(data);
  // A zlib stream has a header of 2 bytes and a checksum of 4 at its end, so the cuts fall before,
  // inside and right after the header, in the data, and around the checksum.
  for (std::size_t cut :
       {std::size_t{0}, std::size_t{1}, std::size_t{2}, packed.size() / 3, packed.size() - 4, packed.size() - 1}) {
    SCOPED_TRACE(cut);
    std::string part = packed.substr(0, cut);
    MemoryStorage in;
    in.openBuffer(StorageModeRead, part.data(), part.size());
    // Read in one go with the size known, and asking for more than there is.
    // (Without its trailer alone the data is all there: only a read asking
    // for more meets the end.)
    const bool dataCut = cut < packed.size() - 4;
    for (std::uint64_t expected : {std::uint64_t{0}, std::uint64_t{data.size()}}) {
      // With the size known and the data complete, the read is satisfied before it meets the
      // missing checksum, so no failure is due.
      if (expected != 0 && !dataCut) continue;
      in.seek(0, SeekFromBeginning);
      ZLibStorage z;
      ASSERT_TRUE(z.open(&in, expected));
      // One byte more than the data forces the read on to the end of the stream.
      std::string out(data.size() + 1, '\0');
      const std::uint64_t got = z.read(out.data(), expected != 0 ? expected : out.size());
      EXPECT_LE(got, data.size());
      EXPECT_EQ(out.substr(0, got), data.substr(0, got));
      EXPECT_EQ(z.state(), StorageFailed);
    }
  }
}

TEST(ZLibStorageTest, CorruptStreamFailsTheRead) {
  std::string packed = deflateWhole(textLike(5000));
  packed[0] = 0x12;  // not a zlib header
  MemoryStorage in;
  in.openBuffer(StorageModeRead, packed.data(), packed.size());
  ZLibStorage z;
  ASSERT_TRUE(z.open(&in, 0));
  char buf[100];
  // The low four bits of the first byte name the method, 8 for deflate. In 0x12 they are 2, so
  // nothing is decompressed.
  EXPECT_EQ(z.read(buf, sizeof buf), 0u);
  EXPECT_EQ(z.state(), StorageFailed);
  EXPECT_EQ(z.write("x", 1), 0u);
}

TEST(ZLibStorageTest, OpenFollowsTheInnerStoragesMode) {
  MemoryStorage closed;
  ZLibStorage z;
  EXPECT_FALSE(z.open(&closed, 0));
  EXPECT_EQ(z.state(), StorageFailed);
  EXPECT_EQ(z.mode(), 0);

  MemoryStorage writeOnly;
  ASSERT_TRUE(writeOnly.openGrowable(StorageModeWrite, 64, 64));
  ASSERT_TRUE(z.open(&writeOnly, 0));
  char c;
  EXPECT_EQ(z.read(&c, 1), 0u);
  EXPECT_EQ(z.state(), StorageFailed);
  // Opening again clears the failure left by the refused read, so the write below can succeed.
  ASSERT_TRUE(z.open(&writeOnly, 0));
  EXPECT_EQ(z.write("abc", 3), 3u);
  z.seek(0, SeekFromBeginning);  // nothing to read back through
  EXPECT_EQ(z.state(), StorageFailed);
}

TEST(ZLibStorageTest, NotOpenIsNotAPosition) {
  ZLibStorage z;
  // The answer is -1 because 0 is a real position, the start of an open stream.
  EXPECT_EQ(z.tell(), -1);
  char c;
  EXPECT_EQ(z.read(&c, 1), 0u);
  EXPECT_EQ(z.write(&c, 1), 0u);
}

}  // namespace
