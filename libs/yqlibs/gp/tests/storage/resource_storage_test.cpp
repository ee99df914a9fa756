/*
 * Tests the read-only storage and stream over named or numbered resources. Opening looks among the
 * module's own resources first and falls back to the process-wide registry; if both miss, it
 * prints one line to stderr and returns false. Once open, the bytes behave like a memory storage
 * without write access. The stream on top adds a byte order and owns the storage it reads from.
 * Module resources here last for a scope, registered ones for the process.
 */
#include "yq/gp/storage/ResourceStorage.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#define PLATFORM_TESTING_ALLOCATION_COUNTER_ONLY
#include "platform/testing/allocation_counter.hpp"
#include "platform/module_resources.hpp"
#include "yq/gp/storage/ResourceRegistry.hpp"
#include "yq/gp/system/SystemInfo.hpp"

namespace {

using namespace YQ::GP;

// Registered bytes live for the process, as the registry requires.
const char kRegisteredFont[] = "registered font bytes";
const char kRegisteredCatalog[] = "registered catalog";
const char kModuleFont[] = "module font bytes";
const char kModuleCatalog[] = "module catalog";

// Registered once for the whole test program (entries are never removed).
void registerOnce() {
  // The static's initialiser runs once however many tests call this, which matters because
  // registering a name a second time throws.
  static const bool done = [] {
    registerResource(yq::symbol("TTFd"), yq::symbol("rs_test_font_7301"), 7301, kRegisteredFont,
                     sizeof kRegisteredFont - 1);
    registerResource(yq::symbol("LOCA"), yq::symbol("rs_test_catalog"), 7302, kRegisteredCatalog,
                     sizeof kRegisteredCatalog - 1);
    return true;
  }();
  (void)done;
}

// Gets the size by seeking to the end, then rewinds and reads everything, so the storage is left
// at its end.
std::string readAll(IStorage& storage) {
  storage.setPosition(0, SeekFromEnd);
  const std::int32_t size = storage.position();
  storage.setPosition(0, SeekFromBeginning);
  std::string out(static_cast<std::size_t>(size), '\0');
  EXPECT_EQ(storage.read(out.data(), out.size()), out.size());
  return out;
}

TEST(ResourceStorage, AModuleResourceWinsOverARegisteredOne) {
  registerOnce();
  const platform::ModuleHandle module = SystemInfo::moduleHandle();
  {
    // The module knows numbered resources by their decimal text, so "7301" is what openById finds
    // for 7301. Both guards withdraw their resource at the end of this block, which exposes the
    // registered ones to the same lookups below.
    platform::ScopedModuleResource font("TTFd", "7301", kModuleFont, sizeof kModuleFont - 1);
    platform::ScopedModuleResource catalog("LOCA", "rs_test_catalog", kModuleCatalog, sizeof kModuleCatalog - 1);
    ASSERT_TRUE(font.registered() && catalog.registered());
    ResourceStorage byNumber, byName;
    ASSERT_TRUE(byNumber.openById(module, 7301, "TTFd"));
    EXPECT_EQ(readAll(byNumber), "module font bytes");
    ASSERT_TRUE(byName.openByName(module, "rs_test_catalog", "LOCA"));
    EXPECT_EQ(readAll(byName), "module catalog");
  }
  // Without the module's resources the registered ones are the fallback, by
  // number and type, and by name whatever the type.
  ResourceStorage byNumber, byName;
  ASSERT_TRUE(byNumber.openById(module, 7301, "TTFd"));
  EXPECT_EQ(readAll(byNumber), "registered font bytes");
  // No resource was registered under this type: the registry's lookup by name ignores it.
  ASSERT_TRUE(byName.openByName(module, "rs_test_catalog", "OTHR"));
  EXPECT_EQ(readAll(byName), "registered catalog");
}

TEST(ResourceStorage, NumbersNameModuleResourcesByTheirLow16BitsInDecimal) {
  const platform::ModuleHandle module = SystemInfo::moduleHandle();
  platform::ScopedModuleResource res("DATA", "4660", kModuleFont, 6);
  ResourceStorage storage;
  // 0x10000 + 4660 has the low 16 bits 4660 and so finds "4660". The lower-case type matches
  // "DATA" as well.
  ASSERT_TRUE(storage.openById(module, 0x10000 + 4660, "data"));
  EXPECT_EQ(readAll(storage), "module");
}

TEST(ResourceStorage, FailuresPrintTheExactText) {
  registerOnce();
  const platform::ModuleHandle module = SystemInfo::moduleHandle();
  ResourceStorage storage;
  // Each capture covers one failing call, so that its message is compared alone. A lookup by
  // number prints type and number, one by name prints the name without the type.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(storage.openById(module, 7399, "TTFd"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "cannot resolve resource: TTFd 7399\n");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(storage.openByName(module, "rs_test_nothing", "TTFd"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "cannot resolve resource: rs_test_nothing\n");
  testing::internal::CaptureStderr();
  // Unlike a name, a number is found only together with the type it was registered under.
  EXPECT_FALSE(storage.openRegisteredById(7301, "LOCA"));  // registered under another type
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "cannot resolve resource: LOCA 7301\n");
  EXPECT_FALSE(storage.isOpen());
  EXPECT_EQ(storage.tell(), -1);
}

TEST(ResourceStorage, SeekFromTheEndGivesTheSizeAndTheStorageIsReadOnly) {
  char bytes[] = "0123456789";
  ResourceStorage storage;
  ASSERT_TRUE(storage.openMemory(bytes, 10));
  EXPECT_EQ(storage.mode(), StorageModeRead);
  storage.setPosition(0, SeekFromEnd);
  EXPECT_EQ(storage.position(), 10);
  EXPECT_EQ(storage.state(), StorageAtEnd);
  char c = 0;
  EXPECT_EQ(storage.read(&c, 1), 0u);
  EXPECT_EQ(storage.state(), StorageFailed);
  storage.seek(1, SeekFromCurrent);  // refused in state 3
  EXPECT_EQ(storage.tell(), 10);

  // A seek from the beginning clears the failed state, which the relative seek above could not.
  storage.setPosition(2, SeekFromBeginning);
  EXPECT_EQ(storage.state(), StorageOk);
  EXPECT_EQ(storage.write("xx", 2), 0u);
  EXPECT_EQ(std::string(bytes), "0123456789");
  // The refused write neither moved the position nor blocked reading: the byte at 2 is still next.
  EXPECT_EQ(storage.read(&c, 1), 1u);
  EXPECT_EQ(c, '2');
  EXPECT_FALSE(storage.openMemory(nullptr, 3));
  storage.close();
  EXPECT_FALSE(storage.isOpen());
}

TEST(ResourceStorage, OpenResourceStreamReadsInTheRequestedByteOrder) {
  static const unsigned char kWords[] = {0x12, 0x34, 0x56, 0x78};
  platform::ScopedModuleResource res("TTFd", "7310", kWords, sizeof kWords);
  // Order 1 takes the low byte first, so 0x12 0x34 reads as 0x3412; order 2 takes the high byte
  // first and gives 0x1234.
  for (const int order : {1, 2}) {
    auto stream = openResourceStream(7310, "TTFd", order);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->byteOrder(), order);
    EXPECT_EQ(stream->readUInt16(), order == 1 ? 0x3412 : 0x1234);
    stream->storage()->setPosition(0, SeekFromEnd);
    EXPECT_EQ(stream->storage()->position(), 4);
  }
  ResourceStream named;
  registerOnce();
  ASSERT_TRUE(named.openRegistered("rs_test_catalog"));
  // The stream reads from a storage that is part of itself, so the pointer can still be asked
  // after close whether it is open.
  EXPECT_EQ(named.storage(), &named.resourceStorage());
  named.close();
  EXPECT_FALSE(named.storage()->isOpen());
}

TEST(ResourceStorage, AMissingResourceStreamIsNullAndLeavesNothingAllocated) {
  testing::internal::CaptureStderr();
  // A first call interns the type and settles the standard streams.
  EXPECT_EQ(openResourceStream(7398, "TTFd", 1), nullptr);
  // Declared outside the tracker's scope and checked after the capture has ended, so the checking
  // itself is not counted.
  std::int64_t live = 0;
  {
    platform::testing::AllocationCounter tracker;
    // The failed open has to release whatever it allocated on the way, leaving a live count of 0.
    EXPECT_EQ(openResourceStream(7398, "TTFd", 1), nullptr);
    live = tracker.live();
  }
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(live, 0);
}

}  // namespace
