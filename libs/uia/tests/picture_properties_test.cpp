/*
 * Checks how picture properties are set, loaded and saved as a fixed 33-byte record. A helper
 * builds that record by hand in either byte order, a memory stream feeds it to read(), and what
 * write() puts into a growable stream is compared with hand-made bytes again. A small subclass
 * counts calls of the change hook: one for a setter, one for a whole successful read, none for a
 * failed one. The byte order set on a stream has to match the record given to it.
 */
#include "yq/uia/PictureProperties.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "yq/gp/storage/MemoryStream.hpp"

namespace {

using YQ::GP::MemoryStream;
using YQ::UIA::PictureProperties;

struct Counting : PictureProperties {
  int changes = 0;
  void propertiesChanged() override { ++changes; }
};

// The 33-byte record, little-endian (or big-endian when `swapped`).
std::vector<std::uint8_t> record(std::uint32_t version, bool swapped) {
  std::vector<std::uint8_t> r;
  const auto put = [&](std::uint32_t v) {
    // Little-endian 5 becomes 05 00 00 00. When swapped, the shift starts at 24 and falls to 0,
    // which gives 00 00 00 05.
    for (int i = 0; i < 4; ++i) r.push_back(static_cast<std::uint8_t>(v >> (swapped ? 24 - 8 * i : 8 * i)));
  };
  // The order and widths of these calls are the format: 4 version bytes, 1 flag byte and seven
  // 4-byte words make 4 + 1 + 28 = 33.
  put(version);
  r.push_back(1);   // hasAlpha
  put(2);           // frameLayout
  put(5);           // frameCount
  put(7);           // insetFlags
  put(11);          // top
  put(0xFFFFFFFE);  // bottom −2
  put(13);          // left
  put(0x80000000);  // right INT32_MIN
  return r;
}

TEST(PictureProperties, SettersStoreUncheckedAndCallTheHookOnce) {
  Counting p;
  const std::vector<std::function<void()>> setters = {
      [&] { p.setHasAlpha(true); }, [&] { p.setFramesHorizontal(true); }, [&] { p.setFrameLayout(9); },
      [&] { p.setFrameCount(4); },  [&] { p.setVerticalInsets(true); },   [&] { p.setHorizontalInsets(true); },
      [&] { p.setTopInset(-1); },   [&] { p.setBottomInset(2); },         [&] { p.setLeftInset(3); },
      [&] { p.setRightInset(4); },
  };
  for (std::size_t i = 0; i < setters.size(); ++i) {
    setters[i]();
    // Comparing after each call, not once at the end, catches a setter that skips the hook even if
    // another one calls it twice.
    EXPECT_EQ(p.changes, static_cast<int>(i + 1));
  }
  EXPECT_EQ(p.hasAlpha(), 1);
  // setFrameLayout(9) ran after setFramesHorizontal(true), so the raw 9 replaced the 2 and was
  // stored without a range check.
  EXPECT_EQ(p.frameLayout(), 9u);
  EXPECT_EQ(p.frameCount(), 4u);
  EXPECT_EQ(p.insetFlags(), 3u);
  EXPECT_EQ(p.topInset(), -1);
  EXPECT_EQ(p.bottomInset(), 2);
  EXPECT_EQ(p.leftInset(), 3);
  EXPECT_EQ(p.rightInset(), 4);
  p.setFramesHorizontal(false);
  EXPECT_EQ(p.frameLayout(), 1u);
  p.setFramesHorizontal(true);
  EXPECT_EQ(p.frameLayout(), 2u);
}

TEST(PictureProperties, ClearingInsetFlagsKeepsOnlyTheOtherBit) {
  for (bool swapped : {false, true}) {
    const auto bytes = record(1, swapped);
    PictureProperties p;
    MemoryStream s;
    s.setByteOrder(swapped ? 2 : 1);
    auto copy = bytes;
    ASSERT_TRUE(s.openBuffer(YQ::GP::StorageModeRead, copy.data(), copy.size()));
    ASSERT_TRUE(p.read(s));
    // The record brings in the bit of value 4, which neither inset setter sets, so the next call
    // shows what happens to a foreign bit.
    ASSERT_EQ(p.insetFlags(), 7u);
    p.setVerticalInsets(false);
    EXPECT_EQ(p.insetFlags(), 2u);  // 0x7 & 2
    p.setHorizontalInsets(true);
    p.setVerticalInsets(true);
    p.setHorizontalInsets(false);
    // The flags were 2; setting both sides gives 3, and clearing the horizontal side leaves 3 & 1
    // = 1.
    EXPECT_EQ(p.insetFlags(), 1u);
  }
}

TEST(PictureProperties, RecordReadsInBothByteOrdersAndAnyVersion) {
  struct Case {
    std::uint32_t version;
    bool swapped;
  };
  for (const Case c : {Case{1, false}, Case{1, true}, Case{7, false}, Case{7, true}}) {
    auto bytes = record(c.version, c.swapped);
    ASSERT_EQ(bytes.size(), PictureProperties::RecordSize);
    MemoryStream s;
    s.setByteOrder(c.swapped ? 2 : 1);
    ASSERT_TRUE(s.openBuffer(YQ::GP::StorageModeRead, bytes.data(), bytes.size()));
    Counting p;
    ASSERT_TRUE(p.read(s));
    // The hook runs once for the whole record, not once per field.
    EXPECT_EQ(p.changes, 1);
    EXPECT_EQ(p.hasAlpha(), 1);
    EXPECT_EQ(p.frameLayout(), 2u);
    EXPECT_EQ(p.frameCount(), 5u);
    EXPECT_EQ(p.insetFlags(), 7u);
    EXPECT_EQ(p.topInset(), 11);
    EXPECT_EQ(p.bottomInset(), -2);
    EXPECT_EQ(p.leftInset(), 13);
    EXPECT_EQ(p.rightInset(), INT32_MIN);

    // Written back in the same byte order: the same bytes with version 1.
    MemoryStream out;
    out.setByteOrder(c.swapped ? 2 : 1);
    ASSERT_TRUE(out.openGrowable(YQ::GP::StorageModeReadWrite, 0, 64));
    EXPECT_TRUE(p.write(out));
    ASSERT_EQ(out.memoryStorage().tell(), 33);
    EXPECT_EQ(std::vector<std::uint8_t>(out.memoryStorage().data(), out.memoryStorage().data() + 33),
              record(1, c.swapped));
  }
}

TEST(PictureProperties, HasAlphaByteIsWrittenAsStored) {
  // A record's flag byte 2 is read as it stands and written back the same.
  auto bytes = record(1, false);
  // Offset 4 is the byte right after the version. The tagged chunk form is stricter and fails on a
  // flag above 1.
  bytes[4] = 2;
  MemoryStream s;
  ASSERT_TRUE(s.openBuffer(YQ::GP::StorageModeRead, bytes.data(), bytes.size()));
  PictureProperties p;
  ASSERT_TRUE(p.read(s));
  EXPECT_EQ(p.hasAlpha(), 2);
  MemoryStream out;
  ASSERT_TRUE(out.openGrowable(YQ::GP::StorageModeReadWrite, 0, 64));
  p.write(out);
  EXPECT_EQ(out.memoryStorage().data()[4], 2);
}

TEST(PictureProperties, CutRecordsAndMissingStorageReadNothing) {
  const auto full = record(1, false);
  // Tries each cut from 0 to 32 bytes. At 32 only the last byte of the right inset is lacking, yet
  // no field may keep a value from the record.
  for (std::size_t n = 0; n < full.size(); ++n) {
    auto bytes = std::vector<std::uint8_t>(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
    bytes.push_back(0);  // a buffer of n bytes (never empty)
    MemoryStream s;
    ASSERT_TRUE(s.openBuffer(YQ::GP::StorageModeRead, bytes.data(), n == 0 ? 0 : n));
    Counting p;
    EXPECT_FALSE(p.read(s)) << n << " bytes";
    EXPECT_EQ(p.changes, 0);
    EXPECT_EQ(p.hasAlpha(), 0);
    // A new object starts with frame layout 1, not 0.
    EXPECT_EQ(p.frameLayout(), 1u);
    EXPECT_EQ(p.frameCount(), 0u);
    EXPECT_EQ(p.insetFlags(), 0u);
    EXPECT_EQ(p.topInset(), 0);
    EXPECT_EQ(p.rightInset(), 0);
  }
  // 33 bytes exactly, and more than 33, are read.
  auto longer = full;
  longer.push_back(0xAA);
  MemoryStream s;
  ASSERT_TRUE(s.openBuffer(YQ::GP::StorageModeRead, longer.data(), longer.size()));
  PictureProperties p;
  EXPECT_TRUE(p.read(s));
  // A plain Stream with no storage opened makes read() return false.
  YQ::GP::Stream none;
  EXPECT_FALSE(p.read(none));
}

}  // namespace
