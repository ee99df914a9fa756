/*
 * Tests a window that exposes part of another storage, here a memory storage, under positions of
 * its own. The window keeps no separate place: its position is the inner storage's position less
 * the window's start, and -1 when that lies outside. Seeks, reads and writes therefore move the
 * inner storage, which has to stand inside the window before opening. A length of 0 lets the
 * window run to the inner storage's end.
 */
#include "yq/gp/storage/RangeLimitingStorage.hpp"

#include <gtest/gtest.h>

#include <string>

#include "yq/gp/storage/MemoryStorage.hpp"

namespace {

using namespace YQ::GP;

// Each byte holds its own index, so a value read tells where it came from; this stays unique up to
// 256 bytes.
std::string numbered(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i);
  return s;
}

struct WindowSeek {
  std::uint64_t length;
  std::int64_t startAt;  // inner position before the seek
  // 0 counts from the beginning, 1 from the current position and 2 back from the end; 9 is no
  // valid mode and leaves position and state as they were.
  int mode;
  std::int64_t offset;
  std::int64_t inner;  // inner position after
  std::int64_t tell;
  int state;
};

// A window from 100 over a 200-byte memory storage.
const WindowSeek kWindowSeeks[] = {
    {50, 100, 0, 20, 120, 20, StorageOk},     {50, 100, 0, 50, 150, 50, StorageAtEnd},
    {50, 100, 0, 60, 160, -1, StorageFailed}, {50, 100, 0, -1, 100, 0, StorageFailed},
    {50, 140, 1, -5, 135, 35, StorageOk},     {50, 110, 1, -20, 90, -1, StorageFailed},
    {50, 100, 2, 10, 140, 40, StorageOk},     {50, 100, 2, 0, 150, 50, StorageAtEnd},
    {50, 100, 2, 50, 100, 0, StorageOk},      {50, 100, 2, 51, 100, 0, StorageFailed},
    {50, 100, 2, -1, 100, 0, StorageFailed},  {50, 120, 9, 0, 120, 20, StorageOk},
    {0, 100, 0, 90, 190, 90, StorageOk},      {0, 100, 0, 100, 200, 100, StorageAtEnd},  // the inner storage's end
    {0, 100, 2, 0, 200, 100, StorageAtEnd},   {0, 100, 2, 1, 100, 0, StorageFailed},
};

TEST(RangeLimitingStorageTest, SeekTable) {
  for (const WindowSeek& c : kWindowSeeks) {
    SCOPED_TRACE("length " + std::to_string(c.length) + " at " + std::to_string(c.startAt) + " seek(" +
                 std::to_string(c.offset) + ", " + std::to_string(c.mode) + ")");
    std::string data = numbered(200);
    MemoryStorage inner;
    inner.openBuffer(StorageModeReadWrite, data.data(), data.size());
    // Has to come before open, which takes the inner position as it finds it and refuses one
    // outside the window.
    inner.seek(c.startAt, SeekFromBeginning);
    RangeLimitingStorage w;
    ASSERT_TRUE(w.open(100, c.length, &inner, false));
    w.seek(c.offset, c.mode);
    // A failed seek may still have moved the inner storage: offset 60 in a window of 50 leaves it
    // at 160, where the window reports -1. A negative offset from the beginning, or one from the
    // end larger than the window, leaves it at 100.
    EXPECT_EQ(inner.tell(), c.inner);
    EXPECT_EQ(w.tell(), c.tell);
    EXPECT_EQ(w.state(), c.state);
  }
}

TEST(RangeLimitingStorageTest, OpensOnlyInsideTheWindowAndNeverMovesTheInnerStorage) {
  std::string data = numbered(200);
  MemoryStorage inner;
  inner.openBuffer(StorageModeRead, data.data(), data.size());
  RangeLimitingStorage w;
  inner.seek(99, SeekFromBeginning);
  EXPECT_FALSE(w.open(100, 50, &inner, false));
  EXPECT_EQ(w.state(), StorageClosed);
  inner.seek(151, SeekFromBeginning);
  EXPECT_FALSE(w.open(100, 50, &inner, false));
  // The position right behind the last byte, 100 + 50, still counts as inside, while 99 and 151 do
  // not.
  inner.seek(150, SeekFromBeginning);
  EXPECT_TRUE(w.open(100, 50, &inner, false));
  EXPECT_EQ(w.mode(), StorageModeRead);
  EXPECT_EQ(inner.tell(), 150);
  EXPECT_EQ(w.tell(), 50);
}

TEST(RangeLimitingStorageTest, ReadsAndWritesStopAtTheWindowEnd) {
  std::string data = numbered(200);
  MemoryStorage inner;
  inner.openBuffer(StorageModeReadWrite, data.data(), data.size());
  inner.seek(100, SeekFromBeginning);
  RangeLimitingStorage w;
  ASSERT_TRUE(w.open(100, 50, &inner, false));
  // Ten bytes before the window's end is inner position 140, so a request for 20 bytes gets 10.
  w.seek(10, SeekFromEnd);
  char buf[20];
  EXPECT_EQ(w.read(buf, 20), 10u);
  EXPECT_EQ(buf[0], static_cast<char>(140));
  EXPECT_EQ(w.state(), StorageOk);  // a window's reads leave its state alone

  w.seek(45, SeekFromBeginning);
  const std::string ones(20, '\x7f');
  EXPECT_EQ(w.write(ones.data(), ones.size()), 5u);
  EXPECT_EQ(data.substr(145, 5), std::string(5, '\x7f'));
  // The write was cut at 150, so the inner bytes behind the window must be untouched.
  EXPECT_EQ(data.substr(150), numbered(200).substr(150));
  EXPECT_EQ(w.write(ones.data(), 1), 0u);
}

TEST(RangeLimitingStorageTest, OwnedInnerStorageGoesWithTheWindow) {
  auto* inner = new MemoryStorage;
  ASSERT_TRUE(inner->openGrowable(StorageModeReadWrite, 16, 16));
  RangeLimitingStorage w;
  // Passing true hands the inner storage over to the window, so the pointer must not be used after
  // the close below.
  ASSERT_TRUE(w.open(0, 0, inner, true));
  EXPECT_EQ(w.write("abc", 3), 3u);
  EXPECT_EQ(w.tell(), 3);
  w.close();  // frees the inner storage (leak checkers see it otherwise)
  EXPECT_EQ(w.tell(), -1);
  EXPECT_EQ(w.state(), StorageClosed);
}

}  // namespace
