// Writing file containers: appends against the builder's bytes, progress,
// replacement, extraction, merging and deleting.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <utility>

#include "containers/ContainerFiles.hpp"
#include "platform/testing/small_file_system.hpp"
#include "yq/gp/containers/FileContainerStorage.hpp"

namespace {

using namespace YQ::GP;
using container_test::build;
using container_test::Content;
using container_test::Description;
using container_test::Meta;
using container_test::pattern;
using container_test::Toc;
using container_test::WatchedStorage;
using storage_test::ScratchDir;
namespace fs = std::filesystem;
// Passed as the revision where a test wants a content by name or id, whichever revision it has.
constexpr std::uint32_t Any = 0xFFFFFFFFu;

// The record borrows data and does not copy it, so the string must outlive the append. A temporary
// such as "h" is enough inside a single call, since it lives until the end of that full
// expression; records kept in a vector need a named string.
ContentInfo memoryRecord(const std::string& name, const std::string& data, std::uint32_t revision = 0,
                         std::uint64_t a1 = 0, std::uint64_t a2 = 0) {
  ContentInfo r;
  r.name = name;
  r.revision = revision;
  r.attribute1 = a1;
  r.attribute2 = a2;
  r.length = static_cast<std::int64_t>(data.size());
  // An empty content is a null pointer with length 0, which appends accept. A null pointer with a
  // length above 0 is a different case and is refused, as RefusedAppendsWriteNothing checks.
  r.data = data.empty() ? nullptr : data.data();
  return r;
}

// Takes the same values as memoryRecord, in the same order, after an id. The id is written by hand
// because assigning it is part of what the storage is tested for.
Content builderContent(std::uint32_t id, const std::string& name, const std::string& data, std::uint32_t revision = 0,
                       std::uint64_t a1 = 0, std::uint64_t a2 = 0) {
  Content c;
  c.id = id;
  c.name = name;
  c.data = data;
  c.revision = revision;
  c.attribute1 = a1;
  c.attribute2 = a2;
  return c;
}

// Puts one layout block ahead of the TOCs, as the storage does in a container it creates, so that
// build() gives bytes a test can compare with the whole file.
Description withLayout(std::vector<Toc> tocs, std::uint32_t tag = 0) {
  Description d;
  Meta layout;
  layout.tag = tag;
  d.metadata.push_back(layout);
  d.tocs = std::move(tocs);
  return d;
}

// Reads through a storage of its own, so the result is what the file holds and not what a writer
// still has in memory. Failures come back as marker text, which makes the caller's comparison fail
// and show which step went wrong.
std::string readContent(const fs::path& path, const std::string& name) {
  FileContainerStorage s;
  if (!s.open(path, "", StorageModeRead) || !s.openContent(name, Any)) return "<missing>";
  std::vector<std::uint8_t> bytes;
  if (!s.readSelectedContent(bytes)) return "<unreadable>";
  return std::string(bytes.begin(), bytes.end());
}

TEST(FileContainerWriterTest, AppendsEqualTheBuilderAndReopen) {
  ScratchDir dir;
  const auto path = dir / "bank.dat";
  const std::string first = pattern(1000, 1);
  const std::string second = pattern(77, 2);
  {
    WatchedStorage w;
    ASSERT_TRUE(w.open(path, "", StorageModeWrite));
    EXPECT_EQ(w.appendContent(memoryRecord("kick", first, 3, 11, 12), false), 1u);
    // The name has a character outside ASCII and the second attribute needs 40 bits, so a narrowed
    // field or a changed encoding would show up in the byte comparison.
    EXPECT_EQ(w.appendContent(memoryRecord("snäre", second, 0, 0, 0xFFFFFFFFFFull), false), 2u);
    EXPECT_EQ(w.progressState(), ProgressFinished);
    EXPECT_EQ(w.progressPercent(), 100u);
    // Each appendContent call writes a TOC of its own; one appendContentList call writes a single
    // TOC for the whole list.
    EXPECT_EQ(w.tocs().size(), 2u);
    // A container opened with StorageModeWrite takes its place at the path on close, so the file
    // can be compared only after this.
    w.close();
  }
  const auto expected = build(withLayout({{{builderContent(1, "kick", first, 3, 11, 12)}},
                                          {{builderContent(2, "snäre", second, 0, 0, 0xFFFFFFFFFFull)}}}));
  // The layout block fills the first 256 bytes, and the first TOC follows directly.
  EXPECT_EQ(expected.tocPositions.front(), 256u);
  EXPECT_EQ(ScratchDir::contents(path), expected.bytes);
  EXPECT_EQ(readContent(path, "kick"), first);
  EXPECT_EQ(readContent(path, "snäre"), second);

  // Appending to the reopened container continues the ids.
  WatchedStorage w;
  ASSERT_TRUE(w.open(path, "", StorageModeReadWrite));
  EXPECT_EQ(w.appendContent(memoryRecord("hat", "h"), false), 3u);
  // The writer is still open here: StorageModeReadWrite changes the file in place, so a second
  // storage sees the append without a close.
  EXPECT_EQ(readContent(path, "hat"), "h");
}

// Mixes a file source, a memory source and an empty record in one list, to show that the written
// bytes do not depend on where the data came from.
TEST(FileContainerWriterTest, ListWithMappingAndFileSource) {
  ScratchDir dir;
  const auto path = dir / "bank.dat";
  const std::string a = pattern(70000, 3);  // more than one copy chunk
  const std::string b = pattern(5, 4);
  const auto source = dir.file("a.bin", a);
  ContentInfo fromFile;
  fromFile.name = "a";
  fromFile.revision = 7;
  // The length has to match the size of the source file; an append with a length one too large is
  // refused.
  fromFile.length = static_cast<std::int64_t>(a.size());
  fromFile.sourcePath = source;
  {
    WatchedStorage w;
    ASSERT_TRUE(w.open(path, "", StorageModeWrite));
    // The second argument asks for the mapping, which is stored in the TOC with one element per
    // record, hence the size of 3 below.
    const auto ids = w.appendContentList({fromFile, memoryRecord("b", b), memoryRecord("empty", "")}, true, false);
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{1, 2, 3}));
    ASSERT_EQ(w.tocs().size(), 1u);
    ASSERT_TRUE(w.tocs()[0].mapping.has_value());
    EXPECT_EQ(w.tocs()[0].mapping->size(), 3u);
    w.close();
  }
  Toc toc{{builderContent(1, "a", a, 7), builderContent(2, "b", b), builderContent(3, "empty", "")}, true};
  EXPECT_EQ(ScratchDir::contents(path), build(withLayout({toc})).bytes);
  FileContainerStorage s;
  ASSERT_TRUE(s.open(path, "", StorageModeRead));
  ASSERT_TRUE(s.openContent(2u, Any));
  std::vector<std::uint8_t> bytes;
  ASSERT_TRUE(s.readSelectedContent(bytes));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), b);
  // Removal is not supported, even for a content that exists.
  EXPECT_FALSE(s.removeContent("a", Any));
  EXPECT_NE(s.child(), nullptr);
}

// Holds plain pointers to the test's locals, because the storage takes ownership of the listener
// and the test could not reach results kept inside it.
struct Recorder : ProgressListener {
  std::vector<std::pair<std::uint32_t, std::uint32_t>>* seen;
  FileContainerStorage* storage;
  std::uint32_t* cookie;
  void progressChanged(std::uint32_t c) override {
    *cookie = c;
    // Percent and state are asked from the storage during the call, so the recorded pairs also
    // prove that both are already up to date when the listener is told.
    seen->emplace_back(storage->progressPercent(), storage->progressState());
  }
};

TEST(FileContainerWriterTest, ProgressOfFourRecords) {
  for (const bool mapping : {false, true}) {
    ScratchDir dir;
    FileContainerStorage w;
    ASSERT_TRUE(w.open(dir / "bank.dat", "", StorageModeWrite));
    std::vector<std::pair<std::uint32_t, std::uint32_t>> seen;
    std::uint32_t cookie = 0;
    auto listener = std::make_unique<Recorder>();
    listener->seen = &seen;
    listener->storage = &w;
    listener->cookie = &cookie;
    // The number is handed back to the listener with each notification; the last check of the loop
    // makes sure it arrives unchanged.
    w.setProgressListener(std::move(listener), 0xC0FFEE);
    const std::string data = pattern(10);
    std::vector<ContentInfo> records;
    for (int i = 0; i < 4; ++i) records.push_back(memoryRecord("r" + std::to_string(i), data));
    ASSERT_EQ(w.appendContentList(records, mapping, false).size(), 4u);

    // Pairs of percent and state, where state 1 is running and 2 is finished. The four records
    // first give 0 to 3, one step each, before the data is written.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> expected{{0, 1}, {1, 1}, {2, 1}, {3, 1}};
    // Writing the mapping adds one more step at 4 percent; without it the sequence goes from 3
    // straight to 6.
    if (mapping) expected.emplace_back(4, 1);
    expected.emplace_back(6, 1);
    // The data phase spreads 93 percent over the records, in integer arithmetic: 6 + 93/4 = 29, 6
    // + 186/4 = 52, 6 + 279/4 = 75 and 6 + 372/4 = 99. Multiplying before dividing keeps the last
    // record at exactly 99.
    for (std::uint32_t i = 1; i <= 4; ++i) expected.emplace_back(6 + i * 93 / 4, 1);
    expected.emplace_back(100, 2);
    EXPECT_EQ(seen, expected) << "mapping " << mapping;
    EXPECT_EQ(cookie, 0xC0FFEEu);
  }
}

TEST(FileContainerWriterTest, RefusedAppendsWriteNothing) {
  ScratchDir dir;
  const auto path = dir / "bank.dat";
  const std::string data = pattern(64);
  {
    FileContainerStorage w;
    ASSERT_TRUE(w.open(path, "", StorageModeWrite));
    ASSERT_EQ(w.appendContent(memoryRecord("x", data), false), 1u);
    w.close();
  }
  const std::string before = ScratchDir::contents(path);
  {
    FileContainerStorage r;
    ASSERT_TRUE(r.open(path, "", StorageModeRead));
    // A storage opened for reading reports ProgressNotPossible, while a bad record in a writable
    // one gives ProgressFailed. Callers can tell the two apart although both return id 0.
    EXPECT_EQ(r.appendContent(memoryRecord("y", data), false), 0u);
    EXPECT_EQ(r.progressState(), ProgressNotPossible);
    EXPECT_TRUE(r.appendContentList({memoryRecord("y", data)}, false, false).empty());
    EXPECT_EQ(r.progressState(), ProgressNotPossible);
  }
  EXPECT_EQ(ScratchDir::contents(path), before);

  // Records that cannot be written are refused before any TOC byte.
  const auto source = dir.file("src.bin", data);
  ContentInfo wrongLength;
  wrongLength.name = "w";
  wrongLength.sourcePath = source;
  // One byte more than the file has.
  wrongLength.length = static_cast<std::int64_t>(data.size()) + 1;
  ContentInfo missingFile = wrongLength;
  missingFile.sourcePath = dir / "nothing.bin";
  ContentInfo nullData = memoryRecord("n", data);
  // Keeps the length of 64, so the record promises bytes it has no pointer to.
  nullData.data = nullptr;
  const ContentInfo longName = memoryRecord(std::string(305, 'n'), data);
  FileContainerStorage w;
  // StorageModeReadWrite matters here: it works on the file itself, so a stray write would show in
  // the comparison at once. StorageModeWrite would leave the old file in place until the close.
  ASSERT_TRUE(w.open(path, "", StorageModeReadWrite));
  for (const ContentInfo& bad : {wrongLength, missingFile, nullData, longName}) {
    EXPECT_EQ(w.appendContent(bad, false), 0u) << bad.name;
    EXPECT_EQ(w.progressState(), ProgressFailed);
    // The good record stands first on purpose. Nothing of it may be written either, so the whole
    // list has to be checked before the first byte goes out.
    EXPECT_TRUE(w.appendContentList({memoryRecord("ok", data), bad}, true, false).empty());
    EXPECT_EQ(w.progressState(), ProgressFailed);
    EXPECT_EQ(ScratchDir::contents(path), before);
  }
}

TEST(FileContainerWriterTest, EmptyContentAndEmptyList) {
  ScratchDir dir;
  const auto path = dir / "bank.dat";
  FileContainerStorage w;
  ASSERT_TRUE(w.open(path, "", StorageModeWrite));
  EXPECT_EQ(w.appendContent(memoryRecord("void", ""), false), 1u);
  // With no data bytes the position may already be at the end, which counts as success just like
  // StorageOk.
  EXPECT_TRUE(w.state() == StorageOk || w.state() == StorageAtEnd);
  // An empty result is also what a refused list returns, so the progress state is what tells
  // success from failure here.
  EXPECT_TRUE(w.appendContentList({}, false, false).empty());
  EXPECT_EQ(w.progressState(), ProgressFinished);
  w.close();
  // The empty list still leaves its mark in the file: a TOC without entries, the Toc{} after the
  // one for "void".
  EXPECT_EQ(ScratchDir::contents(path), build(withLayout({{{builderContent(1, "void", "")}}, Toc{}})).bytes);
}

// The contents lie one after the other in the file, so a replacement has to fit the old length
// exactly. Each step is compared with a freshly built container, which shows that nothing but the
// addressed entry and its data changed.
TEST(FileContainerWriterTest, ReplacementKeepsTheLengthOrChangesNothing) {
  ScratchDir dir;
  const auto path = dir / "bank.dat";
  const std::string a = pattern(300, 5);
  const std::string b = pattern(40, 6);
  {
    FileContainerStorage w;
    ASSERT_TRUE(w.open(path, "", StorageModeWrite));
    ASSERT_EQ(w.appendContentList({memoryRecord("a", a, 1), memoryRecord("b", b, 1)}, true, false).size(), 2u);
    w.close();
  }
  const std::string before = ScratchDir::contents(path);
  FileContainerStorage w;
  ASSERT_TRUE(w.open(path, "", StorageModeReadWrite));
  ASSERT_TRUE(w.openContent("b", Any));
  // 39 bytes for a content of 40.
  const std::vector<std::uint8_t> shortBytes(b.size() - 1, 0x55);
  EXPECT_FALSE(w.replaceSelectedContentData(shortBytes, 9));
  EXPECT_EQ(w.progressState(), ProgressFailed);
  EXPECT_EQ(ScratchDir::contents(path), before);

  const std::string b2 = pattern(40, 9);
  // The refused attempt kept the selection on "b", so no second openContent is needed. The second
  // argument becomes the entry's revision.
  ASSERT_TRUE(w.replaceSelectedContentData(std::vector<std::uint8_t>(b2.begin(), b2.end()), 4));
  Toc toc{{builderContent(1, "a", a, 1), builderContent(2, "b", b2, 4)}, true};
  EXPECT_EQ(ScratchDir::contents(path), build(withLayout({toc})).bytes);

  // A whole record from a file source; the selection stays on the bytes.
  const std::string a2 = pattern(300, 10);
  ContentInfo record;
  record.name = "alpha";
  record.id = 1;
  record.revision = 6;
  record.attribute1 = 99;
  record.length = static_cast<std::int64_t>(a2.size());
  record.sourcePath = dir.file("a2.bin", a2);
  ContentInfo oneShort = record;
  // Says 299 bytes, while both the source file and the stored content have 300.
  oneShort.length -= 1;
  EXPECT_FALSE(w.updateContent("a", Any, oneShort));
  // The content is looked up under its old name and the record then renames it to "alpha", so a
  // later search for "a" would have to use the new name.
  ASSERT_TRUE(w.updateContent("a", Any, record));
  toc.contents[0] = builderContent(1, "alpha", a2, 6, 99);
  EXPECT_EQ(ScratchDir::contents(path), build(withLayout({toc})).bytes);
  std::vector<std::uint8_t> bytes;
  // The last openContent was for "b"; it is updateContent that moved the selection to the updated
  // content.
  ASSERT_TRUE(w.readSelectedContent(bytes));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), a2);
}

TEST(FileContainerWriterTest, ExtractionStaysInTheFolder) {
  ScratchDir dir;
  const auto path = dir / "bank.dat";
  const std::string data = pattern(50);
  {
    FileContainerStorage w;
    ASSERT_TRUE(w.open(path, "", StorageModeWrite));
    // Names that point out of a folder are accepted as content names. It is the extraction that
    // has to refuse them, which is why the container is filled with them here.
    ASSERT_EQ(w.appendContentList({memoryRecord("good.bin", data), memoryRecord("..", data),
                                   memoryRecord("../up.bin", data), memoryRecord("/abs.bin", data)},
                                  false, false)
                  .size(),
              4u);
    w.close();
  }
  const auto out = dir.folder("out");
  struct Case {
    const char* content;
    const char* fileName;
    bool ok;
  };
  // An empty file name means the content's own name is used, so the last three cases test names
  // that come from the container and the ones before test names given by the caller. The backslash
  // is refused too, although POSIX allows it in a file name.
  const Case cases[] = {
      {"good.bin", "", true},        {"good.bin", "copy.bin", true},
      {"good.bin", ".", false},      {"good.bin", "..", false},
      {"good.bin", "a/b", false},    {"good.bin", "a\\b", false},
      {"good.bin", "/etc/x", false}, {"..", "", false},
      {"../up.bin", "", false},      {"/abs.bin", "", false},
  };
  for (const Case& c : cases) {
    // A new storage for each case, so that a refused extraction cannot influence the next one.
    FileContainerStorage s;
    ASSERT_TRUE(s.open(path, "", StorageModeRead));
    ASSERT_TRUE(s.openContent(c.content, Any));
    fs::path written;
    EXPECT_EQ(s.extractSelectedContent(out, written, c.fileName), c.ok) << c.content << " as " << c.fileName;
    if (c.ok) {
      EXPECT_EQ(written.parent_path(), out);
      EXPECT_EQ(ScratchDir::contents(written), data);
    }
  }
  std::size_t files = 0;
  // Walks from the scratch folder and not from out, because "../up.bin" would land one level above
  // out.
  for (const auto& e : fs::recursive_directory_iterator(dir.path())) files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 3u);  // the container and the two good extractions

  // In a subpath, "<" comes before the name of a content in the container.
  EXPECT_TRUE(containsSubpath(path, "<good.bin"));
  EXPECT_FALSE(containsSubpath(path, "<bad.bin"));
  fs::path temp;
  ASSERT_TRUE(extractContentToTemp(path, "<good.bin", temp));
  EXPECT_EQ(ScratchDir::contents(temp), data);
  // The file goes into a folder made for it, not directly into the shared temporary folder, and
  // the next check requires that only the owner can enter that folder.
  EXPECT_NE(temp.parent_path(), fs::temp_directory_path());
  EXPECT_EQ(fs::status(temp.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
  // The folder outlives the call, so the caller has to remove it together with the file.
  fs::remove_all(temp.parent_path());
  EXPECT_FALSE(extractContentToTemp(path, "<..", temp));
}

TEST(FileContainerWriterTest, MergeRenumbersAndReplacesA) {
  ScratchDir dir;
  const auto pathA = dir / "a.dat";
  const auto pathB = dir / "b.dat";
  const std::string a1 = pattern(100, 1);
  const std::string a2 = pattern(3000, 2);
  const std::string b1 = pattern(20, 3);
  {
    FileContainerStorage a;
    ASSERT_TRUE(a.open(pathA, "", StorageModeWrite, 1024));  // several parts
    ASSERT_EQ(a.appendContent(memoryRecord("one", a1, 2, 5), false), 1u);
    ASSERT_EQ(a.appendContent(memoryRecord("two", a2, 3), false), 2u);
    // Same name and data as the content before, with another revision. The merge must keep both as
    // contents of their own, ids 2 and 3.
    ASSERT_EQ(a.appendContent(memoryRecord("two", a2, 4), false), 3u);
    FileContainerStorage b;
    ASSERT_TRUE(b.open(pathB, "", StorageModeWrite));
    // A gets no tag, so the tag in the merged container can only come from B.
    ASSERT_TRUE(b.setContainerTag(0x5151));
    ASSERT_EQ(b.appendContentList({memoryRecord("three", b1, 1, 0, 8)}, true, false).size(), 1u);
    a.close();
    b.close();
  }
  ASSERT_TRUE(fs::exists(dir / "a.part1"));
  ASSERT_TRUE(mergeFileContainers(pathA, pathB));
  // The three TOCs that the appends gave A become one, in the old order and with ids 1 to 3. B's
  // content had id 1 and continues as 4, in a second TOC without the mapping it had in B.
  const Toc fromA{
      {builderContent(1, "one", a1, 2, 5), builderContent(2, "two", a2, 3), builderContent(3, "two", a2, 4)}};
  const Toc fromB{{builderContent(4, "three", b1, 1, 0, 8)}};
  EXPECT_EQ(ScratchDir::contents(pathA), build(withLayout({fromA, fromB}, 0x5151)).bytes);
  // A had several parts and the merged container is a single file, so A's old parts have to go;
  // otherwise they would lie beside it as leftovers.
  EXPECT_FALSE(fs::exists(dir / "a.part1"));
  std::size_t files = 0;
  for (const auto& e : fs::directory_iterator(dir.path())) files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 2u);
}

TEST(FileContainerWriterTest, FailedMergeLeavesA) {
  ScratchDir dir;
  const auto pathA = dir / "a.dat";
  const auto pathB = dir / "b.dat";
  const std::string big = pattern(200000, 1);
  {
    FileContainerStorage a;
    ASSERT_TRUE(a.open(pathA, "", StorageModeWrite));
    ASSERT_EQ(a.appendContent(memoryRecord("big", big), false), 1u);
    FileContainerStorage b;
    ASSERT_TRUE(b.open(pathB, "", StorageModeWrite));
    ASSERT_EQ(b.appendContent(memoryRecord("more", big), false), 1u);
    a.close();
    b.close();
  }
  const std::string before = ScratchDir::contents(pathA);
  // Writes beyond this size fail: the merged file cannot be completed.
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the write
  // fail with an error that the merge can handle.
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  // Leaves room for A and 1000 bytes more, while the merged file needs over 400000, so the failure
  // comes in the middle of writing. Only the soft limit is lowered, which allows raising it again
  // without privileges.
  small.rlim_cur = before.size() + 1000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool merged = mergeFileContainers(pathA, pathB);
  // The limit holds for the whole process, so it is lifted before the checks and the result is
  // kept in a variable until then.
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_FALSE(merged);
  EXPECT_EQ(ScratchDir::contents(pathA), before);
  std::size_t files = 0;
  for (const auto& e : fs::directory_iterator(dir.path())) files += e.is_regular_file() ? 1 : 0;
  // Just a.dat and b.dat: the unfinished merged file has been removed.
  EXPECT_EQ(files, 2u);
}

TEST(FileContainerWriterTest, DeleteRemovesEveryPart) {
  ScratchDir dir;
  const auto path = dir / "bank.dat";
  {
    FileContainerStorage w;
    ASSERT_TRUE(w.open(path, "", StorageModeWrite, 1000));
    ASSERT_EQ(w.appendContent(memoryRecord("x", pattern(2500)), false), 1u);
    std::vector<std::string> parts;
    ASSERT_TRUE(w.listPartFiles(parts));
    // The 2500 data bytes, the 256 of the layout block and the TOC together exceed three parts of
    // 1000 bytes.
    EXPECT_GE(parts.size(), 4u);
    w.close();
  }
  // The container file itself is part 0, so part3 is the fourth file.
  ASSERT_TRUE(fs::exists(dir / "bank.part3"));
  // Shares the stem "bank" but is not a part, so deleting must go by the full part names.
  const auto unrelated = dir.file("bank.txt", "keep");
  EXPECT_TRUE(deleteFileContainer(path));
  for (const auto& e : fs::directory_iterator(dir.path())) EXPECT_EQ(e.path(), unrelated);
  EXPECT_FALSE(deleteFileContainer(path));
}

}  // namespace

namespace {

// The names and data of every content the walk over the container finds.
std::vector<std::pair<std::string, std::string>> walkedContents(const fs::path& path) {
  std::vector<std::pair<std::string, std::string>> out;
  FileContainerStorage r;
  if (!r.open(path, "", StorageModeRead)) return out;
  std::vector<ContentInfo> list;
  r.listContents(nullptr, list);
  for (const ContentInfo& info : list) {
    std::string data(static_cast<std::size_t>(info.length), '\0');
    r.seek(info.offset, SeekFromBeginning);
    // The string is cut to the number of bytes really read, so a content that ends early shows up
    // as shorter data and not as zero padding.
    data.resize(static_cast<std::size_t>(r.readLarge(data.data(), data.size())));
    out.emplace_back(info.name, data);
  }
  return out;
}

using Walked = std::vector<std::pair<std::string, std::string>>;

// A layout block followed by bytes (its skip field) keeps them through a
// read-write open and an append: every content stays findable.
TEST(FileContainerWriterTest, ALayoutBlockWithBytesAfterItKeepsThemThroughWriting) {
  ScratchDir dir;
  Description d = withLayout({Toc{{builderContent(1, "a", "alpha")}, false}}, 9);
  d.metadata[0].payload = "extra bytes after the layout block";
  const auto path = dir.file("c.fc", build(d).bytes);
  // Taken before the writer touches the file. The field lies inside the layout block, which
  // setContainerTag changes, so writing the block back without it would lose the way to the first
  // TOC.
  const std::string skip = dir.contents(path).substr(148, 4);
  {
    WatchedStorage w;
    ASSERT_TRUE(w.open(path, "", StorageModeReadWrite));
    // The id follows on from the content behind the extra bytes, so the writer must have found
    // that TOC past them.
    EXPECT_EQ(w.appendContent(memoryRecord("b", "beta"), false), 2u);
    EXPECT_TRUE(w.setContainerTag(10));
  }
  const std::string bytes = dir.contents(path);
  EXPECT_EQ(bytes.substr(148, 4), skip);
  EXPECT_EQ(bytes.substr(256, 34), "extra bytes after the layout block");
  EXPECT_EQ(readFileContainerTag(path), 10u);
  EXPECT_EQ(walkedContents(path), (Walked{{"a", "alpha"}, {"b", "beta"}}));
}

// Bytes after the last TOC (the remains of an append that never finished):
// an append goes where the walk ends, over them, and is found again; the
// walk reaches every content.
TEST(FileContainerWriterTest, AnAppendAfterStrayBytesIsFoundAgain) {
  ScratchDir dir;
  const std::string good = build(withLayout({Toc{{builderContent(1, "a", "alpha")}, false}})).bytes;
  const std::string shortStray = "stray";                // less than a record
  const std::string longStray = std::string(2000, 's');  // more than a record, no TOC
  // Keeps 2020 bytes of a second TOC that announces 5000 bytes of data, so its start looks valid
  // and only its extent shows that it is incomplete.
  const std::string partialToc = build(withLayout({Toc{{builderContent(1, "a", "alpha")}, false},
                                                   Toc{{builderContent(2, "lost", pattern(5000))}, false}}))
                                     .bytes.substr(0, good.size() + 640 * 3 + 100);
  for (const std::string& bytes : {good + shortStray, good + longStray, partialToc}) {
    const auto path = dir.file("c.fc", bytes);
    EXPECT_EQ(walkedContents(path), (Walked{{"a", "alpha"}})) << bytes.size();
    WatchedStorage w;
    ASSERT_TRUE(w.open(path, "", StorageModeReadWrite));
    // The byte comparison below requires id 2, the very id "lost" had in the partial TOC: a
    // content that the walk does not reach does not use up an id.
    const std::uint32_t id = w.appendContent(memoryRecord("b", "beta"), false);
    ASSERT_NE(id, 0u);
    EXPECT_TRUE(w.mentions("appending cuts off"));
    ContentInfo found;
    // Checked twice: here in the writer's own list, and after the close by a storage that knows
    // only the file.
    EXPECT_TRUE(w.findContentById(id, Any, found));
    w.close();
    EXPECT_EQ(walkedContents(path), (Walked{{"a", "alpha"}, {"b", "beta"}})) << bytes.size();
    // Nothing of the stray bytes is left after the new TOC.
    EXPECT_EQ(
        dir.contents(path),
        build(withLayout({Toc{{builderContent(1, "a", "alpha")}, false}, Toc{{builderContent(2, "b", "beta")}, false}}))
            .bytes);
  }
}

// A crash part way through an append leaves an incomplete last TOC: the
// container still opens with every earlier content.
TEST(FileContainerWriterTest, AnIncompleteLastTocLosesOnlyTheAppend) {
  ScratchDir dir;
  const std::string whole = build(withLayout({Toc{{builderContent(1, "a", "alpha")}, true},
                                              Toc{{builderContent(2, "b", pattern(3000))}, true}}))
                                .bytes;
  const std::size_t first = build(withLayout({Toc{{builderContent(1, "a", "alpha")}, true}})).bytes.size();
  // Every cut inside the second TOC: its header, mapping, entries and data.
  for (std::size_t cut : {first + 1, first + 639, first + 640, first + 644, first + 648 + 640, whole.size() - 1}) {
    const auto path = dir.file("c.fc", whole.substr(0, cut));
    EXPECT_EQ(walkedContents(path), (Walked{{"a", "alpha"}})) << cut;
  }
  const auto path = dir.file("c.fc", whole);
  // The uncut file gives both contents, so the losses above come from the cuts alone.
  EXPECT_EQ(walkedContents(path).size(), 2u);
}

// In-place replacement writes the data, durable, before the entry: a write
// that fails part way (past the file-size limit) leaves the old revision.
TEST(FileContainerWriterTest, AFailedReplacementKeepsTheOldRevision) {
  ScratchDir dir;
  const std::string data = pattern(40000);
  const auto path = dir.file("c.fc", build(withLayout({Toc{{builderContent(1, "a", data, 4)}, false}})).bytes);
  WatchedStorage w;
  ASSERT_TRUE(w.open(path, "", StorageModeReadWrite));
  ASSERT_TRUE(w.openContent("a", Any));
  const std::string next = pattern(40000, 9);
  {
    // The limit lies within the 40000 bytes of data, so the write starts and then fails. It ends
    // with the block, before the close.
    platform::testing::FileSizeLimit limit(20000);
    ASSERT_TRUE(limit.active());
    EXPECT_FALSE(w.replaceSelectedContentData(std::vector<std::uint8_t>(next.begin(), next.end()), 5));
  }
  w.close();
  FileContainerStorage r;
  ASSERT_TRUE(r.open(path, "", StorageModeRead));
  // The check is on the revision and not on the data: the replacement works in place, so bytes
  // below the limit may already be overwritten.
  EXPECT_EQ(r.getLatestRevision(1, ""), 4u);

  // Without the limit the new revision names the new bytes.
  ASSERT_TRUE(w.open(path, "", StorageModeReadWrite));
  ASSERT_TRUE(w.openContent("a", Any));
  EXPECT_TRUE(w.replaceSelectedContentData(std::vector<std::uint8_t>(next.begin(), next.end()), 5));
  w.close();
  EXPECT_EQ(walkedContents(path), (Walked{{"a", next}}));
  // Opened again so that the entry is read from the changed file.
  ASSERT_TRUE(r.open(path, "", StorageModeRead));
  EXPECT_EQ(r.getLatestRevision(1, ""), 5u);
}

}  // namespace

namespace {

// Mode 2 over a container of five parts: a write that fails part way leaves
// every old part and no temporary; a complete one takes the old container's
// place, and the old parts beyond the new container's go.
TEST(FileContainerWriterTest, ANewContainerReplacesEveryPartOrNone) {
  ScratchDir dir;
  const auto path = dir / "bank.dat";
  {
    FileContainerStorage w;
    ASSERT_TRUE(w.open(path, "", StorageModeWrite, 1000));
    ASSERT_EQ(w.appendContent(memoryRecord("old", pattern(2500)), false), 1u);
    w.close();
  }
  const std::string part0 = dir.contents(path);
  const std::string part2 = dir.contents(dir / "bank.part2");
  const auto listing = platform::testing::folderListing(dir.path());
  // Makes sure the old container really has five files, part 0 to part 4, so the later checks have
  // parts to lose.
  ASSERT_TRUE(listing.count("bank.part2") == 1 && listing.count("bank.part4") == 1);
  {
    const std::string big = pattern(100000, 3);
    // Declared before the storage, so it is still in force during the close and the destructor,
    // and the cleanup has to work under it as well.
    platform::testing::FileSizeLimit limit(20000);
    WatchedStorage w;
    ASSERT_TRUE(w.open(path, "", StorageModeWrite));
    EXPECT_EQ(w.appendContent(memoryRecord("new", big), false), 0u);
    w.close();
    // The close must remember the failed append. Finishing normally would put an incomplete
    // container in the place of the old one.
    EXPECT_EQ(w.state(), StorageFailed);
    EXPECT_TRUE(w.mentions("the container was not replaced"));
  }
  EXPECT_EQ(dir.contents(path), part0);
  EXPECT_EQ(dir.contents(dir / "bank.part2"), part2);
  EXPECT_EQ(platform::testing::folderListing(dir.path()), listing);
  {
    FileContainerStorage w;
    ASSERT_TRUE(w.open(path, "", StorageModeWrite));
    // The name is already the final one, although the data is still kept apart from the old
    // container.
    EXPECT_EQ(w.getPartFileName(0), "bank.dat");
    ASSERT_EQ(w.appendContent(memoryRecord("new", "fresh"), false), 1u);
    // The old container stays readable until the close.
    EXPECT_EQ(walkedContents(path), (Walked{{"old", pattern(2500)}}));
    w.close();
    EXPECT_NE(w.state(), StorageFailed);
  }
  EXPECT_EQ(platform::testing::folderListing(dir.path()), std::set<std::string>{"bank.dat"});
  EXPECT_EQ(walkedContents(path), (Walked{{"new", "fresh"}}));
  EXPECT_FALSE(isMultiPartFileContainer(path, nullptr));
}

// A container saved through a symbolic link is the file the link names,
// with its parts beside that file, in every mode: it is read, appended to,
// merged and deleted through the link, which stays a link until deleted.
TEST(FileContainerWriterTest, AContainerThroughALinkIsTheFileItNames) {
  ScratchDir dir;
  const auto data = dir.folder("data");
  const auto link = dir / "bank.dat";
  std::ofstream(data / "real.dat").flush();  // a link that names nothing is refused (below)
  // A relative target counts from the folder of the link, not from the working directory, so the
  // storage must resolve it that way too.
  fs::create_symlink(fs::path("data") / "real.dat", link);
  const std::string big = pattern(2500);
  {
    FileContainerStorage w;
    ASSERT_TRUE(w.open(link, "", StorageModeWrite, 1000));
    ASSERT_EQ(w.appendContent(memoryRecord("x", big), false), 1u);
    w.close();
    ASSERT_NE(w.state(), StorageFailed);
  }
  // Renaming the finished file onto the given path would replace the link itself; the target has
  // to be resolved first.
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(platform::testing::folderListing(dir.path()), (std::set<std::string>{"bank.dat", "data"}));
  // The parts take their names from real.dat and not from the link's bank.dat.
  EXPECT_EQ(platform::testing::folderListing(data),
            (std::set<std::string>{"real.dat", "real.part1", "real.part2", "real.part3", "real.part4"}));
  EXPECT_TRUE(isMultiPartFileContainer(link, nullptr));
  EXPECT_EQ(readContent(link, "x"), big);
  {
    FileContainerStorage r;
    ASSERT_TRUE(r.open(link, "", StorageModeRead));
    EXPECT_EQ(r.getPartPath(1), data / "real.part1");
  }
  {
    FileContainerStorage w;
    ASSERT_TRUE(w.open(link, "", StorageModeReadWrite));
    EXPECT_EQ(w.appendContent(memoryRecord("y", "appended"), false), 2u);
  }
  EXPECT_EQ(readContent(link, "x"), big);
  EXPECT_EQ(readContent(link, "y"), "appended");

  const auto other = dir / "other.dat";
  {
    FileContainerStorage w;
    ASSERT_TRUE(w.open(other, "", StorageModeWrite));
    ASSERT_EQ(w.appendContent(memoryRecord("z", "merged"), false), 1u);
    w.close();
  }
  // The merged file replaces the target, the link stays, and the four further parts disappear. The
  // merge source is left alone, as the last listing with other.dat shows.
  ASSERT_TRUE(mergeFileContainers(link, other));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(platform::testing::folderListing(data), std::set<std::string>{"real.dat"});
  EXPECT_EQ(walkedContents(link), (Walked{{"x", big}, {"y", "appended"}, {"z", "merged"}}));

  // Deleting removes both the target and the link.
  EXPECT_TRUE(deleteFileContainer(link));
  EXPECT_TRUE(platform::testing::folderListing(data).empty());
  EXPECT_EQ(platform::testing::folderListing(dir.path()), (std::set<std::string>{"data", "other.dat"}));

  // A link that names nothing is refused in every mode, and nothing is made.
  fs::create_symlink(fs::path("data") / "gone.dat", link);
  // StorageModeWrite is the case to watch, since it would otherwise create gone.dat through the
  // link.
  for (const int mode : {StorageModeRead, StorageModeWrite, StorageModeReadWrite}) {
    FileContainerStorage s;
    EXPECT_FALSE(s.open(link, "", mode)) << mode;
  }
  EXPECT_TRUE(platform::testing::folderListing(data).empty());
}

// A new container still being written when the storage is opened again is
// dropped with its parts, as by the destructor: the old one stays.
TEST(FileContainerWriterTest, OpeningAgainDropsANewContainerBeingWritten) {
  ScratchDir dir;
  const auto path = dir / "bank.dat";
  {
    FileContainerStorage w;
    ASSERT_TRUE(w.open(path, "", StorageModeWrite));
    ASSERT_EQ(w.appendContent(memoryRecord("old", "kept"), false), 1u);
    w.close();
  }
  const std::string old = dir.contents(path);
  FileContainerStorage w;
  // With 1000 bytes per part the unfinished container has several files, and all of them must go.
  ASSERT_TRUE(w.open(path, "", StorageModeWrite, 1000));
  ASSERT_EQ(w.appendContent(memoryRecord("new", pattern(2500)), false), 1u);
  // There is no close before this, since a close would have put the new container in place.
  ASSERT_TRUE(w.open(path, "", StorageModeRead));
  EXPECT_EQ(platform::testing::folderListing(dir.path()), std::set<std::string>{"bank.dat"});
  EXPECT_EQ(dir.contents(path), old);
  // This closes the storage opened for reading; it must not bring back the dropped container, so
  // "old" is still found afterwards.
  w.close();
  EXPECT_NE(w.state(), StorageFailed);
  EXPECT_EQ(walkedContents(path), (Walked{{"old", "kept"}}));
}

}  // namespace
