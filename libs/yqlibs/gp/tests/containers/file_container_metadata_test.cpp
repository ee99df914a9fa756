// The metadata blocks of a file container and the recognition functions.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "containers/ContainerFiles.hpp"
#include "yq/gp/containers/FileContainerStorage.hpp"

namespace {

using namespace YQ::GP;
using container_test::build;
using container_test::Description;
using container_test::get32;
using container_test::Meta;
using container_test::WatchedStorage;
using storage_test::ScratchDir;
// Serves as the revision argument that asks for no particular revision, and is also what
// readFileContainerTag returns when there is no tag to read.
constexpr std::uint32_t Keep = 0xFFFFFFFFu;

// The size test comes first and keeps both the compare and the read at 132 inside the string. A
// block cut short therefore counts as no block.
bool isBlock(const std::string& bytes, std::size_t at, std::uint32_t kind) {
  return bytes.size() >= at + 256 && std::memcmp(bytes.data() + at, "/\\ YQ FC MTD  /\\", 16) == 0 &&
         get32(bytes, at + 132) == kind;
}

// The UTF-16 units of the name field of the block at `at`.
std::u16string nameUnits(const std::string& bytes, std::size_t at) {
  std::u16string units;
  // 33 units of two bytes fill bytes 66 to 131, right up to the kind at 132.
  for (std::size_t i = 0; i < 33; ++i) {
    units.push_back(platform::le::get16(reinterpret_cast<const std::uint8_t*>(bytes.data() + at + 66 + 2 * i)));
  }
  return units;
}

// Mode 3 on a missing file makes the container in place, so that its bytes
// can be watched while it is written (mode 2 writes a temporary until the
// close).
TEST(FileContainerMetadataTest, NewContainerHoldsOneLayoutBlock) {
  ScratchDir dir;
  const auto path = dir / "bank.dat";
  WatchedStorage w;
  ASSERT_TRUE(w.open(path, "", StorageModeReadWrite));
  const std::string bytes = ScratchDir::contents(path);
  ASSERT_EQ(bytes.size(), 256u);
  EXPECT_TRUE(isBlock(bytes, 0, 2));
  EXPECT_EQ(get32(bytes, 136), 0u);
  EXPECT_EQ(get32(bytes, 144), 1u);
  EXPECT_EQ(get32(bytes, 148), 0u);
  EXPECT_EQ(w.metadataBlocks().size(), 1u);
  // A lone layout block sets bit 1 and leaves bit 0 clear; the mask leaves the higher bits out of
  // the check.
  EXPECT_EQ(w.metadataFlags() & 3u, 2u);
  EXPECT_EQ(readFileContainerTag(path), 0u);

  EXPECT_TRUE(w.setContainerTag(0xABCD));
  EXPECT_EQ(w.getContainerTag(), 0xABCDu);
  // Read through the path while the storage is still open, so the tag must reach the file at once
  // and not just at the close. The size check after it shows that the block is rewritten in place,
  // not appended.
  EXPECT_EQ(readFileContainerTag(path), 0xABCDu);
  EXPECT_EQ(std::filesystem::file_size(path), 256u);
  EXPECT_FALSE(isMultiPartFileContainer(path, nullptr));
}

TEST(FileContainerMetadataTest, DescriptionBlockMovesTheLayoutBlock) {
  ScratchDir dir;
  const auto path = dir / "bank.dat";
  WatchedStorage w;
  ASSERT_TRUE(w.open(path, "", StorageModeReadWrite));
  ASSERT_TRUE(w.setContainerTag(77));
  ASSERT_TRUE(w.writeDescriptionBlock("0123456789", 10, true));
  std::string bytes = ScratchDir::contents(path);
  // 256 bytes of description block, 10 of payload and 256 of layout block. The layout block thus
  // moves from 0 to 266 and has to take the tag set before along with it.
  ASSERT_EQ(bytes.size(), 522u);
  EXPECT_TRUE(isBlock(bytes, 0, 1));
  EXPECT_EQ(get32(bytes, 144), 10u);
  EXPECT_EQ(get32(bytes, 148), 10u);
  EXPECT_EQ(bytes.substr(256, 10), "0123456789");
  EXPECT_TRUE(isBlock(bytes, 266, 2));
  EXPECT_EQ(get32(bytes, 266 + 136), 77u);
  EXPECT_EQ(get32(bytes, 266 + 144), 1u);

  // Another payload size is refused and writes nothing.
  EXPECT_FALSE(w.writeDescriptionBlock("0123", 4, true));
  EXPECT_EQ(ScratchDir::contents(path), bytes);

  // A rename from 20 units to 3 leaves nothing of the old name; the same
  // payload size replaces the payload and keeps the name.
  ASSERT_TRUE(w.setContainerName("twenty-unit-name-xyz"));
  ASSERT_TRUE(w.setContainerName("abc"));
  bytes = ScratchDir::contents(path);
  std::u16string expected = u"abc";
  // The whole field is compared, so any unit left over from the 20-unit name would show up behind
  // "abc".
  expected.resize(33, u'\0');
  EXPECT_EQ(nameUnits(bytes, 0), expected);
  ASSERT_TRUE(w.writeDescriptionBlock("9876543210", 10, true));
  bytes = ScratchDir::contents(path);
  EXPECT_EQ(bytes.size(), 522u);
  EXPECT_EQ(bytes.substr(256, 10), "9876543210");
  EXPECT_EQ(nameUnits(bytes, 0), expected);
  w.close();

  WatchedStorage r;
  ASSERT_TRUE(r.open(path, "", StorageModeRead));
  EXPECT_EQ(r.getContainerName(), "abc");
  EXPECT_EQ(r.getContainerTag(), 77u);
  // A read-only storage accepts a rename without writing.
  EXPECT_TRUE(r.setContainerName("other"));
  EXPECT_EQ(ScratchDir::contents(path), bytes);
}

// In contrast to the test above, a TOC already follows the layout block. A new block of 256 + 2
// bytes in front would shift the contents, so the call must fail and leave every byte as it was.
TEST(FileContainerMetadataTest, DescriptionBlockRefusedOverContents) {
  ScratchDir dir;
  Description d;
  d.metadata.push_back({});
  d.tocs.push_back({{{1, 0, "a", "abc"}}, false});
  const std::string original = build(d).bytes;
  const auto path = dir.file("bank.dat", original);
  WatchedStorage w;
  ASSERT_TRUE(w.open(path, "", StorageModeReadWrite));
  EXPECT_FALSE(w.writeDescriptionBlock("xx", 2, true));
  EXPECT_EQ(ScratchDir::contents(path), original);
}

TEST(FileContainerMetadataTest, RenameKeepsEveryBlockInPlace) {
  ScratchDir dir;
  Description d;
  // Two description blocks with a block of another kind between them: the rename has to reach both
  // and step over the middle one by its payload length.
  d.metadata.push_back({1, "first", 0, 0, "AAAA"});
  d.metadata.push_back({9, "", 0, 0, "unknown-kind"});
  d.metadata.push_back({1, "second", 0, 0, "BB"});
  d.metadata.push_back({2, "", 5, 1, ""});
  d.tocs.push_back({{{1, 0, "a", "abc"}}, false});
  const auto built = build(d);
  const auto path = dir.file("bank.dat", built.bytes);
  WatchedStorage w;
  ASSERT_TRUE(w.open(path, "", StorageModeReadWrite));
  // With several description blocks, the name of the last one is the container's name.
  EXPECT_EQ(w.getContainerName(), "second");
  EXPECT_EQ(w.metadataFlags(), 7u);
  ASSERT_TRUE(w.setContainerName("new"));
  const std::string bytes = ScratchDir::contents(path);
  ASSERT_EQ(bytes.size(), built.bytes.size());
  // The second description block starts at 528, after a block with 4 bytes of payload and one with
  // 12; the layout block follows at 528 + 256 + 2 = 786.
  const std::size_t second = 256 + 4 + 256 + 12;
  const std::size_t layout = second + 256 + 2;
  EXPECT_TRUE(isBlock(bytes, 0, 1));
  EXPECT_TRUE(isBlock(bytes, 260, 9));
  EXPECT_TRUE(isBlock(bytes, second, 1));
  EXPECT_TRUE(isBlock(bytes, layout, 2));
  // The explicit length 4 keeps the terminator in the comparison, so "new" must end where "first"
  // had its fourth letter.
  EXPECT_EQ(nameUnits(bytes, 0).substr(0, 4), std::u16string(u"new\0", 4));
  EXPECT_EQ(nameUnits(bytes, second).substr(0, 4), std::u16string(u"new\0", 4));
  EXPECT_EQ(bytes.substr(256, 4), "AAAA");
  EXPECT_EQ(bytes.substr(second + 256, 2), "BB");
  EXPECT_EQ(get32(bytes, layout + 136), 5u);
  EXPECT_EQ(bytes.substr(layout + 256), built.bytes.substr(layout + 256));
  ContentInfo info;
  EXPECT_TRUE(w.findContentByName("a", Keep, info));
}

TEST(FileContainerMetadataTest, Recognition) {
  ScratchDir dir;
  // At 2000 bytes the text is longer than a metadata block or a TOC header, so it is refused for
  // its contents and not for its size.
  const auto text = dir.file("text.txt", std::string(2000, 'q'));
  EXPECT_EQ(readFileContainerTag(text), Keep);
  EXPECT_EQ(readFileContainerTag(dir / "missing"), Keep);
  EXPECT_FALSE(isFileContainer(text, nullptr));

  Description inner;
  inner.metadata.push_back({2, "", 3, 1, ""});
  inner.tocs.push_back({{{1, 0, "k", "v"}}, false});
  Description outer;
  outer.metadata.push_back({});
  // The whole inner container becomes the data of one content, so its first byte lies at that
  // content's data position in the outer file.
  outer.tocs.push_back({{{1, 0, "nested", build(inner).bytes}}, false});
  const auto built = build(outer);
  const auto path = dir.file("bank.dat", built.bytes);
  std::vector<FileContainerFormat::MetadataBlock> blocks;
  EXPECT_TRUE(isFileContainerAt(path, static_cast<std::int64_t>(built.dataPositions[0][0]), &blocks));
  EXPECT_EQ(blocks.size(), 1u);
  // 256 bytes further on is the inner TOC header, behind the inner layout block. A TOC header
  // alone is enough to be recognised, whereas offset 100 falls inside the outer layout block and
  // is not.
  EXPECT_TRUE(isFileContainerAt(path, static_cast<std::int64_t>(built.dataPositions[0][0]) + 256, nullptr));
  EXPECT_FALSE(isFileContainerAt(path, 100, nullptr));
  EXPECT_FALSE(isFileContainerAt(text, 0, nullptr));
}

}  // namespace
