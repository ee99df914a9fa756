/*
 * Tests the in-memory storage in its three forms: growing by fixed blocks, growing by a factor,
 * and working on a caller's buffer. A write that runs past the end first tries to grow the storage
 * and stores what fits if it cannot. Size means allocated bytes, not bytes written, so the end
 * state depends on how far growth overshoots the data. Handing the buffer out for direct writing
 * ends growth for that object, even across a reopen.
 */
#include "yq/gp/storage/MemoryStorage.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using namespace YQ::GP;

// Cycles through 26 consecutive characters from the given first one, so lost or shifted bytes show
// up in a comparison.
std::string bytes(std::size_t n, char first = 'a') {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(first + i % 26);
  return s;
}

struct GrowthCase {
  const char* name;
  bool byFactor;
  std::uint64_t initial;
  std::uint64_t block;  // block size, when not by factor
  // The share of the current size added per step: 0.5 takes 4 to 6 and then to 9.
  float factor;
  // Bytes passed to a single write at position 0, so this is also the size the storage has to
  // reach.
  std::uint64_t write;
  std::uint64_t size;  // size afterwards
  int state;
};

const GrowthCase kGrowth[] = {
    {"blocks from nothing", false, 0, 4096, 0, 10, 4096, StorageOk},
    {"blocks round up", false, 10, 8, 0, 11, 16, StorageOk},
    {"blocks exactly", false, 8, 8, 0, 16, 16, StorageAtEnd},
    {"factor steps", true, 4, 0, 0.5f, 9, 9, StorageAtEnd},
    {"factor overshoots", true, 4, 0, 1.0f, 9, 16, StorageOk},
    {"factor from size 0", true, 0, 0, 2.0f, 5, 5, StorageAtEnd},
    {"factor too small to step", true, 4, 0, 0.1f, 7, 7, StorageAtEnd},
    {"no growth rule", true, 4, 0, 0.0f, 7, 4, StorageFailed},
};

TEST(MemoryStorageTest, GrowthRules) {
  for (const GrowthCase& c : kGrowth) {
    SCOPED_TRACE(c.name);
    MemoryStorage s;
    ASSERT_TRUE(c.byFactor ? s.openGrowableByFactor(StorageModeReadWrite, c.initial, c.factor)
                           : s.openGrowable(StorageModeReadWrite, c.initial, c.block));
    const std::string data = bytes(c.write);
    const std::uint64_t written = s.write(data.data(), data.size());
    EXPECT_EQ(s.size(), c.size);
    EXPECT_EQ(s.state(), c.state);
    // Differs from the requested count only in the last row, where min(7, 4) gives 4.
    EXPECT_EQ(written, std::min<std::uint64_t>(c.write, c.size));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(s.data()), written), data.substr(0, written));
  }
}

// The size of a growable storage is what it allocated: the bytes not yet
// written read back as zeros, never as what the heap held before (here the
// bytes of a storage just closed, whose buffer the next one may get).
TEST(MemoryStorageTest, BytesNotYetWrittenReadAsZeros) {
  for (const bool byFactor : {false, true}) {
    SCOPED_TRACE(byFactor);
    {
      MemoryStorage used;
      ASSERT_TRUE(used.openGrowable(StorageModeReadWrite, 4096, 4096));
      const std::string dirt(4096, '\xAB');
      ASSERT_EQ(used.write(dirt.data(), dirt.size()), dirt.size());
    }
    MemoryStorage m;
    ASSERT_TRUE(byFactor ? m.openGrowableByFactor(StorageModeReadWrite, 4096, 1.0f)
                         : m.openGrowable(StorageModeReadWrite, 4096, 4096));
    std::string fresh(4096, 'x');
    ASSERT_EQ(m.read(fresh.data(), fresh.size()), fresh.size());
    EXPECT_EQ(fresh, std::string(4096, '\0'));
    // Grown by a write past its end: the rest of the new size is zeros too.
    m.seek(0, SeekFromEnd);
    // One byte at position 4096 doubles the size under both rules: two blocks of 4096, or 4096 *
    // (1 + 1.0). That leaves 8192 - 4097 = 4095 bytes to read behind it.
    ASSERT_EQ(m.write("z", 1), 1u);
    EXPECT_EQ(m.size(), 8192u);
    std::string grown(4095, 'x');
    ASSERT_EQ(m.read(grown.data(), grown.size()), grown.size());
    EXPECT_EQ(grown, std::string(4095, '\0'));
  }
}

// Pieces of 1 to 13 bytes force repeated growth from a size of 3. The comparison stops at the
// bytes written, because the allocation may be larger.
TEST(MemoryStorageTest, GrowingInPiecesKeepsEveryByte) {
  MemoryStorage s;
  ASSERT_TRUE(s.openGrowableByFactor(StorageModeReadWrite, 3, 0.7f));
  std::string all;
  for (int i = 0; i < 200; ++i) {
    const std::string piece = bytes(1 + i % 13, static_cast<char>('A' + i % 7));
    ASSERT_EQ(s.write(piece.data(), piece.size()), piece.size());
    all += piece;
  }
  EXPECT_EQ(std::string(reinterpret_cast<char*>(s.data()), all.size()), all);
}

TEST(MemoryStorageTest, ReserveInsideTheDataLosesNothing) {
  MemoryStorage s;
  ASSERT_TRUE(s.openGrowableByFactor(StorageModeReadWrite, 8, 1.0f));
  ASSERT_EQ(s.write("abcdefgh", 8), 8u);
  // With the position at 2, the six bytes behind it are existing data that growing must carry
  // over, and the position itself must not move.
  s.seek(2, SeekFromBeginning);
  EXPECT_TRUE(s.reserve(100));
  EXPECT_GE(s.size(), 100u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(s.data()), 8), "abcdefgh");
  EXPECT_EQ(s.tell(), 2);
}

TEST(MemoryStorageTest, BlockGrowthLeavesTheStorageShortOfItsEnd) {
  MemoryStorage s;
  ASSERT_TRUE(s.openGrowable(StorageModeReadWrite, 0, 4096));
  ASSERT_EQ(s.write("0123456789", 10), 10u);
  EXPECT_EQ(s.size(), 4096u);
  EXPECT_EQ(s.tell(), 10);
  EXPECT_EQ(s.state(), StorageOk);
  // The end is that of the allocated block, so this lands on 4096 and not behind the ten bytes
  // written.
  s.seek(0, SeekFromEnd);
  EXPECT_EQ(s.tell(), 4096);
  EXPECT_EQ(s.state(), StorageAtEnd);
}

TEST(MemoryStorageTest, CallersBufferNeverGrows) {
  char buffer[64] = {};
  MemoryStorage s;
  ASSERT_TRUE(s.openBuffer(StorageModeWrite, buffer, sizeof buffer));
  const std::string data = bytes(100);
  // A write that does not fit is cut short rather than refused: 64 of the 100 bytes arrive, and
  // the state reports the failure.
  EXPECT_EQ(s.write(data.data(), data.size()), 64u);
  EXPECT_EQ(s.state(), StorageFailed);
  EXPECT_EQ(std::string(buffer, 64), data.substr(0, 64));
}

TEST(MemoryStorageTest, HandedOutBufferNoLongerGrows) {
  MemoryStorage s;
  ASSERT_TRUE(s.openGrowable(StorageModeReadWrite, 16, 16));
  // Asking for 20 bytes grows 16 to the next block multiple, 32, while the position stays at 0.
  // From here on the pointer is in the caller's hands.
  unsigned char* p = s.beginDirectWrite(20);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(s.size(), 32u);
  std::memset(p, 'z', 20);
  EXPECT_EQ(s.tell(), 0);
  s.seek(30, SeekFromBeginning);
  // Only bytes 30 and 31 are left, so 2 of the 10 are stored and the size stays at 32.
  EXPECT_EQ(s.write("0123456789", 10), 2u);
  EXPECT_EQ(s.state(), StorageFailed);
  EXPECT_EQ(s.size(), 32u);
  // Still refused after a close and a new open: the buffer was handed out.
  s.close();
  ASSERT_TRUE(s.openGrowable(StorageModeReadWrite, 4, 4));
  EXPECT_EQ(s.write("0123456789", 10), 4u);
  EXPECT_EQ(s.beginDirectWrite(100), nullptr);
}

TEST(MemoryStorageTest, ReadsAtTheEnd) {
  std::string data = "abc";
  MemoryStorage s;
  s.openBuffer(StorageModeRead, data.data(), data.size());
  char buf[8];
  EXPECT_EQ(s.read(buf, 3), 3u);
  EXPECT_EQ(s.state(), StorageAtEnd);
  // Reading nothing at the end is no failure and keeps the state; asking for one byte there is
  // what turns it into failed.
  EXPECT_EQ(s.read(buf, 0), 0u);
  EXPECT_EQ(s.state(), StorageAtEnd);
  EXPECT_EQ(s.read(buf, 1), 0u);
  EXPECT_EQ(s.state(), StorageFailed);
}

TEST(MemoryStorageTest, WithoutWriteAccessWritesAreRefused) {
  std::string data = "abcdef";
  MemoryStorage s;
  s.openBuffer(StorageModeRead, data.data(), data.size());
  EXPECT_EQ(s.write("XY", 2), 0u);
  EXPECT_EQ(s.state(), StorageFailed);
  EXPECT_EQ(data, "abcdef");
}

TEST(MemoryStorageTest, ClosedStorageIgnoresSeeksAndTransfers) {
  MemoryStorage s;
  // Without an open storage the seek is ignored and the state stays closed instead of becoming
  // failed.
  s.seek(0, SeekFromBeginning);
  EXPECT_EQ(s.state(), StorageClosed);
  EXPECT_FALSE(s.isOpen());
  char c;
  EXPECT_EQ(s.read(&c, 1), 0u);
  EXPECT_EQ(s.write("x", 1), 0u);
  EXPECT_EQ(s.tell(), -1);
}

}  // namespace
