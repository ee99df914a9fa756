/*
 * Checks a write-back cache placed in front of another storage, by looking at what has reached the
 * inner storage after each step. Writes collect in a ring of fixed capacity and go out when it
 * overflows, when a read or seek needs the true position, or on flush and close. The inner storage
 * is either borrowed or owned, as the last argument of open says.
 */
#include "yq/gp/storage/CachingStorage.hpp"

#include <gtest/gtest.h>

#include <string>

#include "ScratchDir.hpp"
#include "yq/gp/storage/FileStorage.hpp"
#include "yq/gp/storage/MemoryStorage.hpp"

namespace {

using namespace YQ::GP;
using storage_test::ScratchDir;

std::string innerBytes(const MemoryStorage& m) {
  return std::string(reinterpret_cast<const char*>(m.data()), static_cast<std::size_t>(m.size()));
}

TEST(CachingStorageTest, LongWriteGoesPastTheCacheExceptItsLastCapacity) {
  MemoryStorage inner;
  ASSERT_TRUE(inner.openGrowableByFactor(StorageModeReadWrite, 8, 1.0f));
  CachingStorage c;
  ASSERT_TRUE(c.open(16, &inner, false));
  EXPECT_EQ(c.mode(), StorageModeReadWrite);
  std::string data;
  for (int i = 0; i < 40; ++i) data += static_cast<char>('A' + i % 26);
  EXPECT_EQ(c.write(data.data(), data.size()), 40u);
  EXPECT_EQ(inner.tell(), 24);
  // tell gives the inner position and leaves out the 16 bytes still cached.
  EXPECT_EQ(c.tell(), 24);
  EXPECT_EQ(c.cache().used(), 16u);
  EXPECT_EQ(innerBytes(inner).substr(0, 24), data.substr(0, 24));

  // A full cache sends out just enough of its oldest bytes to take a small write.
  EXPECT_EQ(c.write("0123", 4), 4u);
  EXPECT_EQ(c.tell(), 28);
  EXPECT_EQ(c.cache().used(), 16u);
  c.close();
  // Close sends the cached rest: 28 + 16 = 44.
  EXPECT_EQ(inner.tell(), 44);
  EXPECT_EQ(innerBytes(inner).substr(0, 44), data + "0123");
}

TEST(CachingStorageTest, MixedWritesAndReadsLeaveTheRightBytesInTheFile) {
  ScratchDir dir;
  const auto p = dir.file("f.bin", "0123456789abcdefghij");
  {
    // Owned by the cache, whose destructor at the end of this block also writes the pending "W".
    auto* file = new FileStorage;
    ASSERT_TRUE(file->open(p, StorageModeReadWrite, FileStorage::NoLock));
    CachingStorage c;
    ASSERT_TRUE(c.open(16, file, true));
    char buf[8] = {};
    EXPECT_EQ(c.write("XXXXX", 5), 5u);
    EXPECT_EQ(c.read(buf, 3), 3u);  // the five cached bytes land first
    EXPECT_EQ(std::string(buf, 3), "567");
    EXPECT_EQ(c.write("YY", 2), 2u);
    // The cached "YY" belongs at offset 8 and has to land before the position moves.
    c.seek(15, SeekFromBeginning);
    EXPECT_EQ(c.write("ZZZ", 3), 3u);
    EXPECT_EQ(c.read(buf, 2), 2u);
    EXPECT_EQ(std::string(buf, 2), "ij");
    EXPECT_EQ(c.write("W", 1), 1u);
  }
  EXPECT_EQ(ScratchDir::contents(p), "XXXXX567YYabcdeZZZijW");
}

TEST(CachingStorageTest, FlushWritesAsMuchAsAsked) {
  MemoryStorage inner;
  ASSERT_TRUE(inner.openGrowable(StorageModeReadWrite, 64, 64));
  CachingStorage c;
  ASSERT_TRUE(c.open(8, &inner, false));
  EXPECT_EQ(c.write("abcdef", 6), 6u);
  EXPECT_TRUE(c.flush(4));
  EXPECT_EQ(inner.tell(), 4);
  // Two bytes were left, so six more fill the ring of eight exactly.
  EXPECT_EQ(c.write("ghijkl", 6), 6u);  // wraps around the ring
  EXPECT_TRUE(c.flush(0));
  EXPECT_EQ(innerBytes(inner).substr(0, 12), "abcdefghijkl");
  EXPECT_TRUE(c.cache().empty());
}

TEST(CachingStorageTest, InnerStorageThatTakesFewerBytesFailsTheFlush) {
  char small[10];
  MemoryStorage inner;
  inner.openBuffer(StorageModeWrite, small, sizeof small);
  CachingStorage c;
  ASSERT_TRUE(c.open(8, &inner, false));
  EXPECT_EQ(c.write("abcdefgh", 8), 8u);
  EXPECT_EQ(c.write("ijklmnop", 8), 8u);  // the first eight go out
  EXPECT_FALSE(c.flush(0));               // two of the next eight fit
  // The failed flush leaves the cache unable to carry on, and the state reports it after this
  // seek.
  c.seek(0, SeekFromBeginning);
  EXPECT_EQ(c.state(), StorageFailed);
  EXPECT_EQ(std::string(small, 10), "abcdefghij");
}

}  // namespace
