/*
 * Reads built containers back through FileContainerStorage and checks the TOC walk, the lookups,
 * the sub-paths and the diagnostic texts. In most tests a Description is turned into bytes,
 * possibly damaged by hand, and Opened writes them to a scratch file and opens it read-only while
 * it collects the messages. The TOCs found by the walk feed the lookups and the listing, whose
 * offsets are then used to read the data. A nested container is reached by selecting a content
 * first and then walking the child's own TOCs.
 */
#include "yq/gp/containers/FileContainerParser.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "containers/ContainerBuilder.hpp"
#include "storage/ScratchDir.hpp"
#include "yq/gp/containers/FileContainerStorage.hpp"

namespace {

using namespace YQ::GP;
using container_test::build;
using container_test::Content;
using container_test::Description;
using container_test::Meta;
using container_test::Toc;
using storage_test::ScratchDir;
// As a revision it asks for the highest one, as an id it makes getLatestRevision go by the name,
// and as a result it means that nothing was found.
constexpr std::uint32_t Any = 0xFFFFFFFFu;

// A container file opened read-only, with the diagnostics it formats.
struct Opened {
  ScratchDir dir;
  FileContainerStorage storage;
  std::vector<std::string> texts;
  explicit Opened(const std::string& bytes) {
    // Set before the open so that messages of the open itself are kept too. The hook holds this
    // object's address, so an Opened must stay where it was constructed.
    storage.setDiagnosticHook([this](const std::string& t) { texts.push_back(t); });
    const auto path = dir.file("bank.dat", bytes);
    opened = storage.open(path, "", StorageModeRead);
  }
  // This initializer runs before the constructor body, so the result of the open stored there is
  // not overwritten.
  bool opened = false;
  std::string read(const ContentInfo& info) {
    std::string out(static_cast<std::size_t>(info.length), '\0');
    storage.seek(info.offset, SeekFromBeginning);
    // Cut to the number of bytes really read, so a short read shows up as a shorter string and not
    // as trailing zeros.
    out.resize(storage.read(out.data(), out.size()));
    return out;
  }
  bool mentions(const std::string& what) const {
    for (const auto& t : texts) {
      if (t.find(what) != std::string::npos) return true;
    }
    return false;
  }
};

// Id 7 is in both TOCs, with revision 3 in the first and 5 in the second, so a lookup has to look
// across TOCs. "nine" is empty, which puts a content of length 0 between two others.
Description twoTocs(std::uint32_t version, bool mapping) {
  Description d;
  d.version = version;
  d.metadata.push_back({});
  d.tocs.push_back({{{5, 1, "five", "55555"}, {7, 3, "seven", "seven-3"}, {8, 0, "eight", "8"}}, mapping});
  d.tocs.push_back({{{7, 5, "seven", "seven-5"}, {9, 2, "nine", ""}, {10, 0, "ten", "10"}}, mapping});
  return d;
}

TEST(FileContainerParserTest, Recognition) {
  ScratchDir dir;
  Description tocOnly;
  tocOnly.tocs.push_back({{{1, 0, "a", "x"}}, false});
  Description small = tocOnly;
  small.version = 0;
  Description metaOnly;
  metaOnly.metadata.push_back({});
  // No metadata block comes first, so byte 4 of the file is byte 4 of the TOC header.
  std::string nonZero = build(tocOnly).bytes;
  nonZero[4] = 1;
  struct Case {
    const char* name;
    std::string bytes;
    bool container;
  };
  const Case cases[] = {
      {"metadata only", build(metaOnly).bytes, true},
      {"toc only", build(tocOnly).bytes, true},
      {"version 0", build(small).bytes, true},
      {"cut version 1 header", build(tocOnly).bytes.substr(0, 600), false},
      {"non-zero field at 4", nonZero, false},
      {"empty", "", false},
      {"text", std::string(1000, 'x'), false},
  };
  for (const Case& c : cases) {
    // The distance from the start of the array is the case's index, which gives each case a file
    // of its own.
    const auto path = dir.file(std::string("f_") + std::to_string(&c - cases), c.bytes);
    std::vector<FileContainerFormat::MetadataBlock> blocks;
    EXPECT_EQ(isFileContainer(path, &blocks), c.container) << c.name;
    EXPECT_EQ(isFileContainer(path, nullptr), c.container) << c.name;
  }
  EXPECT_FALSE(isFileContainer(dir / "missing", nullptr));
}

TEST(FileContainerParserTest, WalkFindsEveryToc) {
  for (const std::uint32_t version : {0u, 1u}) {
    for (const bool mapping : {false, true}) {
      const auto built = build(twoTocs(version, mapping));
      Opened o(built.bytes);
      ASSERT_TRUE(o.opened);
      // The open may already have walked the TOCs; the walk is asked for here only when the list
      // is still empty.
      if (o.storage.tocs().empty()) {
        ASSERT_TRUE(o.storage.readTocs());
      }
      const auto& tocs = o.storage.tocs();
      ASSERT_EQ(tocs.size(), 2u);
      for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(tocs[i].position, static_cast<std::int64_t>(built.tocPositions[i]));
        EXPECT_EQ(tocs[i].entryCount, 3u);
        EXPECT_EQ(tocs[i].version, version);
        EXPECT_EQ(tocs[i].mapping.has_value(), mapping);
      }
      // The data of the first TOC: 5 bytes of "55555", 7 of "seven-3" and 1 of "8".
      EXPECT_EQ(tocs[0].dataLength, 13u);
      if (mapping) {
        // A mapping item pairs an entry's index with its id: in the second TOC, entry 1 is the
        // content with id 9.
        EXPECT_EQ((*tocs[1].mapping)[1], std::make_pair(1u, 9u));
      }
      EXPECT_EQ(o.storage.tocVersion(), version);
      EXPECT_TRUE(o.texts.empty());

      // Lookups and the listing agree on every content, also with a mapping table.
      std::vector<ContentInfo> listed;
      // A null parser lists the storage's own contents, in TOC order and then entry order. Items 0
      // to 2 come from the first TOC and 3 to 5 from the second, the empty "nine" included.
      o.storage.listContents(nullptr, listed);
      ASSERT_EQ(listed.size(), 6u);
      for (const ContentInfo& item : listed) {
        ContentInfo byName;
        ASSERT_TRUE(o.storage.findContentByName(item.name, item.revision, byName)) << item.name;
        EXPECT_EQ(byName.offset, item.offset);
        EXPECT_EQ(byName.length, item.length);
        ContentInfo byId;
        ASSERT_TRUE(o.storage.findContentById(item.id, item.revision, byId));
        EXPECT_EQ(byId.offset, item.offset);
      }
      EXPECT_EQ(listed[2].offset, static_cast<std::int64_t>(built.dataPositions[0][2]));
      EXPECT_EQ(o.read(listed[1]), "seven-3");
      EXPECT_EQ(o.read(listed[5]), "10");
    }
  }
}

TEST(FileContainerParserTest, WalkEdges) {
  Description metaOnly;
  metaOnly.metadata.push_back({});
  metaOnly.metadata.push_back({1, "n", 0, 0, "payload"});
  Opened meta(build(metaOnly).bytes);
  ASSERT_TRUE(meta.opened);
  std::vector<TocDescriptor> tocs;
  // The range may be longer than the file, which has 256 + 256 + 7 = 519 bytes. Metadata blocks
  // with no TOC behind them are a valid end of the walk, so the result is true with an empty list.
  EXPECT_TRUE(FileContainerParser::getAvailableTocsFromRange(meta.storage, tocs, 0, 1000));
  EXPECT_TRUE(tocs.empty());

  // Nothing at all to read in the range.
  EXPECT_FALSE(FileContainerParser::getAvailableTocsFromRange(meta.storage, tocs, meta.storage.size(), 10));
  EXPECT_TRUE(meta.mentions("(stream read error), range offset = 519, length = 10"));

  Opened text(std::string(700, 'x'));
  ASSERT_TRUE(text.opened);
  // A plain text file opens for reading, and only the walk finds no marker. The length in the
  // message is the largest signed 64-bit value: readTocs sets no limit of its own.
  EXPECT_FALSE(text.storage.readTocs());
  EXPECT_TRUE(
      text.mentions("Error: getAvailableTocsFromRange failed (stream read marker error), range offset = 0, length = "
                    "9223372036854775807"));
}

TEST(FileContainerParserTest, CraftedValuesFailAtOnce) {
  Description d;
  d.tocs.push_back({{{1, 0, "a", "abc"}, {2, 0, "b", "de"}}, true});
  const auto built = build(d);

  std::string hugeCount = built.bytes;
  // The TOC starts at 0, so its entry count lies at 16. That many records of 640 bytes would need
  // about 2.7 TB, far beyond the file.
  container_test::put32(hugeCount, 16, 0xFFFFFFFFu);
  // Counts and lengths that run past the end of the file: the walk ends
  // before such a TOC (as before the remains of an unfinished append).
  Opened a(hugeCount);
  ASSERT_TRUE(a.opened);
  EXPECT_TRUE(a.storage.readTocs());
  EXPECT_TRUE(a.mentions("skips an incomplete table of contents at 0"));
  EXPECT_TRUE(a.storage.tocs().empty());

  std::string hugeLength = built.bytes;
  // The data length at 24 is 16 short of 2^64. Added to any position from 16 on, it would wrap to
  // a small number and seem to fit, yet the TOC has to be taken as running past the end.
  container_test::put64(hugeLength, 24, 0xFFFFFFFFFFFFFFF0ull);
  Opened b(hugeLength);
  EXPECT_TRUE(b.storage.readTocs());
  EXPECT_TRUE(b.mentions("skips an incomplete table of contents at 0"));
  EXPECT_TRUE(b.storage.tocs().empty());

  std::string badIndex = built.bytes;
  // The mapping table follows the 640-byte header, so item 1 starts at 648 with its entry index.
  // With two entries only 0 and 1 are valid. Unlike a TOC that runs past the end, which is skipped
  // with success, this makes the whole walk fail.
  container_test::put32(badIndex, 640 + 8, 2);  // second mapping item points past N
  Opened c(badIndex);
  EXPECT_FALSE(c.storage.readTocs());
  EXPECT_TRUE(c.mentions("(stream read mapping error)"));
  ContentInfo info;
  EXPECT_FALSE(c.storage.findContentById(2, Any, info));
}

TEST(FileContainerParserTest, RevisionSelection) {
  Description d = twoTocs(1, false);
  // Repeats id 7 with revisions that already exist, 5 in the same TOC and 3 in the earlier one.
  // The data with the "b" suffix must never be returned: among equal revisions the first one found
  // wins.
  d.tocs[1].contents.push_back({7, 5, "seven", "seven-5b"});
  d.tocs[1].contents.push_back({7, 3, "seven", "seven-3b"});
  for (const bool mapping : {false, true}) {
    d.tocs[0].mapping = d.tocs[1].mapping = mapping;
    Opened o(build(d).bytes);
    ASSERT_TRUE(o.opened);
    struct Case {
      std::uint32_t revision;
      bool found;
      const char* data;
    };
    // Any selects the highest revision, 5. A given revision must match exactly, so 4 is not found
    // although 3 and 5 exist.
    const Case cases[] = {{Any, true, "seven-5"}, {3, true, "seven-3"}, {5, true, "seven-5"}, {4, false, ""}};
    for (const Case& c : cases) {
      ContentInfo byId;
      ContentInfo byName;
      ASSERT_EQ(o.storage.findContentById(7, c.revision, byId), c.found) << c.revision;
      ASSERT_EQ(o.storage.findContentByName("seven", c.revision, byName), c.found) << c.revision;
      if (!c.found) continue;
      EXPECT_EQ(o.read(byId), c.data);
      EXPECT_EQ(o.read(byName), c.data);
    }
    // An id is enough with an empty name; the next calls pass no id and search by name.
    EXPECT_EQ(o.storage.getLatestRevision(7, ""), 5u);
    EXPECT_EQ(o.storage.getLatestRevision(Any, "seven"), 5u);
    EXPECT_EQ(o.storage.getLatestRevision(Any, "eleven"), Any);
  }
}

TEST(FileContainerParserTest, NamesAreExact) {
  Opened o(build(twoTocs(0, false)).bytes);
  ASSERT_TRUE(o.opened);
  ContentInfo info;
  EXPECT_TRUE(o.storage.findContentByName("seven", Any, info));
  EXPECT_EQ(info.id, 7u);
  EXPECT_EQ(info.name, "seven");
  // The comparison is case-sensitive and covers the whole name, so neither a shorter nor a longer
  // name matches.
  EXPECT_FALSE(o.storage.findContentByName("Seven", Any, info));
  EXPECT_FALSE(o.storage.findContentByName("seve", Any, info));
  EXPECT_FALSE(o.storage.findContentByName("sevens", Any, info));
}

TEST(FileContainerParserTest, EmptyContents) {
  Description d;
  d.tocs.push_back({{{1, 0, "empty", ""}, {2, 0, "full", "data"}, {3, 0, "tail", "t"}}, false});
  Opened o(build(d).bytes);
  ASSERT_TRUE(o.opened);
  ContentInfo info;
  ASSERT_TRUE(o.storage.findContentByName("empty", Any, info));
  EXPECT_EQ(info.length, 0);
  // Found, but an empty content cannot be opened.
  EXPECT_FALSE(o.storage.openContent("empty", Any));
  EXPECT_TRUE(o.mentions("Error: openContent failed (empty)."));
  EXPECT_FALSE(o.storage.openContent(1, Any));
  EXPECT_TRUE(o.mentions("Error: openContent failed (1)."));
  ASSERT_TRUE(o.storage.openContent("full", Any));
  EXPECT_EQ(o.storage.child()->content().length, 4);
  std::vector<ContentInfo> listed;
  o.storage.listContents(nullptr, listed);
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].length, 0);
  EXPECT_EQ(listed[1].length, 4);
  EXPECT_EQ(listed[2].length, 1);
}

TEST(FileContainerParserTest, SubPaths) {
  Description inner;
  inner.tocs.push_back({{{1, 0, "kick", "boom"}}, false});
  Description outer;
  outer.metadata.push_back({});
  outer.tocs.push_back({{{12, 0, "a", build(inner).bytes}, {13, 0, "b", "bbb"}}, false});
  Opened o(build(outer).bytes);
  ASSERT_TRUE(o.opened);
  struct Case {
    std::string path;
    bool ok;
    std::string text;
    std::string selected;
  };
  // "<<id>" selects by id and ignores what follows the closing bracket; "<name" selects by name. A
  // second "<" does not lead into a nested container: "<a<kick" fails although the container in
  // "a" holds "kick".
  const Case cases[] = {
      {"<<12>", true, "", "a"},
      {"<<13>rest", true, "", "b"},
      {"<b", true, "", "b"},
      {"<<12", false, "Error: openContentFromSubpath failed (<<12 - malformed/no id sep).", ""},
      {"<<x>", false, "Error: openContentFromSubpath failed (<<x> - malformed/no id).", ""},
      {"<<99>", false, "Error: openContentFromSubpath failed (<<99> - error/id not found).", ""},
      {"b", false, "Error: openContentFromSubpath failed (b - error/no valid subpath).", ""},
      {"<", false, "Error: openContentFromSubpath failed (< - error/name not found).", ""},
      {"<a<kick", false, "Error: openContentFromSubpath failed (<a<kick - error/name not found).", ""},
      {"<a<b", false, "Error: openContentFromSubpath failed (<a<b - error/name not found).", ""},
      {"<B", false, "Error: openContentFromSubpath failed (<B - error/name not found).", ""},
  };
  for (const Case& c : cases) {
    // Emptied for each case, because a failure must give exactly one message.
    o.texts.clear();
    EXPECT_EQ(o.storage.openContentFromSubpath(c.path, Any), c.ok) << c.path;
    if (c.ok) {
      ASSERT_NE(o.storage.child(), nullptr) << c.path;
      EXPECT_EQ(o.storage.child()->content().name, c.selected);
      EXPECT_FALSE(o.storage.currentContentPath().empty());
    } else {
      // The first failing case follows one that selected "b", so a failed call must also drop the
      // earlier selection.
      EXPECT_EQ(o.storage.child(), nullptr) << c.path;
      ASSERT_EQ(o.texts.size(), 1u) << c.path;
      EXPECT_EQ(o.texts[0], c.text);
    }
  }
  o.storage.clearSelection();
  EXPECT_EQ(o.storage.child(), nullptr);
  EXPECT_TRUE(o.storage.currentContentPath().empty());
}

TEST(FileContainerParserTest, NestedContainerEndingWithItsRange) {
  Description inner;
  inner.version = 1;
  inner.tocs.push_back({{{1, 0, "kick", "boom"}, {2, 0, "snare", "tss"}}, false});
  Description outer;
  // "after" follows the inner container in the file, so the nested walk has to stop at the end of
  // its own range, without a message, and not read on into the neighbour.
  outer.tocs.push_back({{{12, 0, "sounds", build(inner).bytes}, {13, 0, "after", "xyz"}}, false});
  Opened o(build(outer).bytes);
  ASSERT_TRUE(o.opened);
  ASSERT_TRUE(o.storage.openContentFromSubpath("<sounds", Any));
  FileContainerParser* nested = o.storage.child();
  ASSERT_NE(nested, nullptr);
  EXPECT_TRUE(nested->readTocs());
  EXPECT_TRUE(o.texts.empty());
  ASSERT_EQ(nested->tocs().size(), 1u);
  std::vector<ContentInfo> listed;
  // Given the child, the listing covers the nested contents. Their offsets count from the start of
  // the outer storage, which is why o.read can use them directly.
  o.storage.listContents(nested, listed);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(o.read(listed[0]), "boom");
  EXPECT_EQ(o.read(listed[1]), "tss");
  // A plain parser does not search.
  ContentInfo info;
  EXPECT_FALSE(nested->findContentByName("kick", Any, info));
  std::string path;
  EXPECT_TRUE(nested->getPath(path));
  // Only the last 7 characters are compared, since the part before them depends on the scratch
  // folder.
  EXPECT_EQ(path.substr(path.size() - 7), "<sounds");
}

}  // namespace
