/*
 * Builds small containers in memory and checks where their records and data land and which bytes
 * pass for a TOC header. The expected positions are worked out from the record size of each
 * version. Part names and name fields are tested without a container, and no state passes between
 * tests.
 */
#include "yq/gp/containers/FileContainerFormat.hpp"

#include <gtest/gtest.h>

#include "containers/ContainerBuilder.hpp"

namespace {

using namespace YQ::GP;
namespace fc = YQ::GP::FileContainerFormat;
using container_test::build;
using container_test::Description;

const std::uint8_t* bytes(const std::string& s, std::size_t at = 0) {
  return reinterpret_cast<const std::uint8_t*>(s.data() + at);
}

TEST(FileContainerFormatTest, RecordsOfBothVersions) {
  for (const std::uint32_t version : {0u, 1u}) {
    Description d;
    d.version = version;
    d.metadata.push_back({});
    d.tocs.push_back({{{1, 0, "a", "xyz"}, {2, 0, "b", "12"}}, false});
    const auto built = build(d);
    const std::size_t r = version == 1 ? 640 : 160;
    EXPECT_EQ(fc::recordSize(version), r);
    EXPECT_TRUE(fc::isMetadataBlock(bytes(built.bytes)));
    ASSERT_EQ(built.tocPositions.size(), 1u);
    EXPECT_EQ(built.tocPositions[0], 256u);
    EXPECT_TRUE(fc::isTocHeader(bytes(built.bytes, 256)));
    // Header, two entries, end record, then the data.
    EXPECT_EQ(built.dataPositions[0][0], 256 + 4 * r);
    EXPECT_EQ(built.bytes.size(), 256 + 4 * r + 5);
    // The data follows four records, so the end record is the fourth: at 736 for version 0 and at
    // 2176 for version 1. It must not pass for a header, or another TOC would seem to start there.
    const std::size_t end = 256 + 3 * r;
    EXPECT_EQ(static_cast<std::uint8_t>(built.bytes[end + 8]), 0xF1);
    EXPECT_FALSE(fc::isTocHeader(bytes(built.bytes, end)));
  }
}

TEST(FileContainerFormatTest, MappingTableMovesTheData) {
  Description d;
  d.tocs.push_back({{{1, 0, "a", "x"}, {2, 0, "b", "y"}, {3, 0, "c", "z"}}, true});
  const auto mapped = build(d);
  d.tocs[0].mapping = false;
  const auto plain = build(d);
  // Three entries add three mapping items of 8 bytes each ahead of the data.
  EXPECT_EQ(mapped.dataPositions[0][0], plain.dataPositions[0][0] + 24);
}

TEST(FileContainerFormatTest, HeaderRecognition) {
  Description d;
  d.tocs.push_back({{{1, 0, "a", "x"}}, false});
  // With no metadata block the TOC header starts at byte 0, and 640 bytes hold one whole version 1
  // record. Each copy below spoils a single byte, so that byte alone explains the refusal.
  std::string header = build(d).bytes.substr(0, 640);
  EXPECT_TRUE(fc::isTocHeader(bytes(header)));
  std::string nonZero = header;
  nonZero[4] = 1;
  EXPECT_FALSE(fc::isTocHeader(bytes(nonZero)));
  std::string badFill = header;
  badFill[15] = static_cast<char>(0xF1);
  EXPECT_FALSE(fc::isTocHeader(bytes(badFill)));
  std::string badMarker = header;
  badMarker[40] = 'x';
  EXPECT_FALSE(fc::isTocHeader(bytes(badMarker)));
}

TEST(FileContainerFormatTest, PartFileNames) {
  struct Case {
    const char* stem;
    const char* extension;
    std::int32_t index;
    const char* name;
  };
  const Case cases[] = {
      {"bank", "dat", 0, "bank.dat"}, {"bank", "dat", 1, "bank.part1"}, {"bank", "dat", 12, "bank.part12"},
      {"bank", "", 0, "bank"},        {"bank", "", 1, "bank.part1"},    {"bank", "dat", -1, "bank.dat"},
  };
  // Index 0 and negative indexes keep the extension; positive ones replace it with the part
  // number. An empty extension leaves no trailing dot.
  for (const Case& c : cases) EXPECT_EQ(fc::partFileName(c.stem, c.extension, c.index), c.name);
}

TEST(FileContainerFormatTest, NameFields) {
  // A name that fills a 160-byte record's field has no terminator.
  const std::string full(64, 'n');
  std::uint8_t field[128];
  ASSERT_TRUE(fc::writeNameField(field, sizeof field, full));
  EXPECT_EQ(fc::readNameField(field, sizeof field), full);
  EXPECT_FALSE(fc::writeNameField(field, sizeof field, full + "x"));
  ASSERT_TRUE(fc::writeNameField(field, sizeof field, "\xc3\xa9t\xc3\xa9"));
  EXPECT_EQ(fc::readNameField(field, sizeof field), "\xc3\xa9t\xc3\xa9");
  // Three units of two bytes end at byte 5, so a zero at byte 6 ends the short name before any
  // rest of the 64-unit one.
  EXPECT_EQ(field[6], 0);
  EXPECT_EQ(field[127], 0);
}

}  // namespace
