/*
 * Runs the memory-mapped storage over small scratch files. Opening a file and mapping a view are
 * separate steps: bytes move only through a view, and positions count from the view's start, not
 * the file's. The state constants tell the stages apart, from closed without a view, through ok
 * and at end, to failed. The last test covers the process-wide allocation granularity.
 */
#include "yq/gp/storage/MemoryMappedStorage.hpp"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

#include "ScratchDir.hpp"

namespace {

using namespace YQ::GP;
using storage_test::ScratchDir;

TEST(MemoryMappedStorageTest, ViewEndRules) {
  ScratchDir dir;
  MemoryMappedStorage m;
  ASSERT_TRUE(m.open(dir.file("ten.bin", "0123456789"), StorageModeRead));
  EXPECT_TRUE(m.isOpen());
  EXPECT_EQ(m.state(), StorageClosed);  // no view yet
  // The arguments are a start and an exclusive end within the file, and an end of 0 means the
  // file's end, so this view holds the 7 bytes from offset 3.
  const unsigned char* p = m.mapView(3, 0);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), 7), "3456789");
  EXPECT_EQ(m.state(), StorageOk);

  // A seek to the view's length fails and leaves the position at 0, so the last byte is the
  // furthest valid target.
  m.seek(7, SeekFromBeginning);  // exactly the length
  EXPECT_EQ(m.state(), StorageFailed);
  EXPECT_EQ(m.tell(), 0);
  m.seek(1, SeekFromEnd);  // the last byte
  EXPECT_EQ(m.tell(), 6);
  char c = 0;
  EXPECT_EQ(m.read(&c, 1), 1u);
  EXPECT_EQ(c, '9');
  EXPECT_EQ(m.state(), StorageAtEnd);
  EXPECT_EQ(m.read(&c, 1), 0u);
  EXPECT_EQ(m.state(), StorageFailed);
}

TEST(MemoryMappedStorageTest, WritesNeedAWritableView) {
  ScratchDir dir;
  const auto p = dir.file("ten.bin", "0123456789");
  {
    MemoryMappedStorage m;
    ASSERT_TRUE(m.open(p, StorageModeRead));
    ASSERT_NE(m.mapView(0, 0), nullptr);
    EXPECT_EQ(m.write("x", 1), 0u);
    EXPECT_EQ(m.state(), StorageFailed);
  }
  {
    MemoryMappedStorage m;
    ASSERT_TRUE(m.open(p, StorageModeReadWrite));
    // Bytes 4 and 5 form a view of two bytes, which is why writing "ab" already reaches the end.
    ASSERT_NE(m.mapView(4, 6), nullptr);
    EXPECT_EQ(m.write("ab", 2), 2u);
    EXPECT_EQ(m.state(), StorageAtEnd);
    EXPECT_TRUE(m.flush());
  }
  EXPECT_EQ(ScratchDir::contents(p), "0123ab6789");
}

TEST(MemoryMappedStorageTest, UnmappedOrClosedStorageDeliversNothing) {
  ScratchDir dir;
  MemoryMappedStorage m;
  EXPECT_EQ(m.mapView(0, 0), nullptr);
  EXPECT_FALSE(m.open(dir / "missing", StorageModeRead));
  EXPECT_FALSE(m.open(dir.file("empty", ""), StorageModeRead));
  ASSERT_TRUE(m.open(dir.file("ten", "0123456789"), StorageModeRead));
  char c;
  EXPECT_EQ(m.read(&c, 1), 0u);
  EXPECT_EQ(m.state(), StorageFailed);
  EXPECT_EQ(m.tell(), -1);
  ASSERT_NE(m.mapView(0, 2), nullptr);
  m.unmapView();
  EXPECT_EQ(m.state(), StorageClosed);
  EXPECT_TRUE(m.isOpen());
  m.close();
  EXPECT_FALSE(m.isOpen());
  EXPECT_EQ(m.mode(), 0);
}

TEST(MemoryMappedStorageTest, GranularityMustBeAMultipleOfThePage) {
  const std::uint32_t page = static_cast<std::uint32_t>(::sysconf(_SC_PAGESIZE));
  EXPECT_EQ(MemoryMappedStorage::allocationGranularity(), page);
  {
    ScopedAllocationGranularity g(65536);
    EXPECT_EQ(MemoryMappedStorage::allocationGranularity(), 65536u);
    // One byte more than a page is no multiple of it: the setter returns 0 and the earlier value
    // stays.
    EXPECT_EQ(MemoryMappedStorage::setAllocationGranularity(page + 1), 0u);
    EXPECT_EQ(MemoryMappedStorage::allocationGranularity(), 65536u);
  }
  EXPECT_EQ(MemoryMappedStorage::allocationGranularity(), page);
}

}  // namespace
