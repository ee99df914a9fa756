/*
 * Checks how a stored file reference is read from a stream into a path and a tag, and the helpers
 * behind it. recordBytes writes a record in either byte order, a Reader opens a stream over those
 * bytes, and a FileReference built from that stream is compared with the expected text and stream
 * position. Records come in two forms, one made of volume, folder, name and extension, the other a
 * URL ending in NUL. Cut, oversized and overlong records show that reading stays bounded and keeps
 * what arrived.
 */
#include "yq/gp/files/FileReference.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/code_pages.hpp"
#define PLATFORM_TESTING_ALLOCATION_COUNTER_ONLY
#include "platform/testing/allocation_counter.hpp"
#include "yq/gp/storage/MemoryStream.hpp"

namespace {

using namespace YQ::GP;

// One stored record: the component form when `url` is unset.
struct Record {
  std::uint32_t version;
  std::uint8_t style;
  // In the component cases 1 is a file, 2 a folder, 3 a volume alone and 0 a reference that is not
  // set.
  std::int8_t kind;
  // The count must suit the kind, as recordBytes writes what it is given: four for kind 1, two for
  // kind 2, one for kind 3 and none otherwise.
  std::vector<std::string> components;
  std::optional<std::string> url = std::nullopt;  // written with its NUL
};

// The header takes 6 bytes: four for the version, one for the style and one for the kind. Each
// component follows with a four-byte length before its text, while the URL has no length and ends
// at its NUL.
std::string recordBytes(const Record& record, int order) {
  MemoryStream out;
  out.openGrowable(StorageModeReadWrite, 0, 256);
  out.setByteOrder(order);
  out.writeUInt32(record.version);
  out.writeUInt8(record.style);
  out.writeInt8(record.kind);
  for (const std::string& component : record.components) out.writeString(component);
  if (record.url) out.write(record.url->c_str(), record.url->size() + 1);
  // The growable buffer can be larger than what was written, so the write position gives the
  // length.
  const auto size = static_cast<std::size_t>(out.storage()->tell());
  return std::string(reinterpret_cast<const char*>(out.memoryStorage().data()), size);
}

// A memory stream over a copy of the bytes.
struct Reader {
  explicit Reader(const std::string& content, int order) : data(content) {
    stream.openBuffer(StorageModeRead, data.data(), data.size());
    stream.setByteOrder(order);
  }
  // Declared before the stream opened on its bytes, so it is destroyed after it.
  std::string data;
  MemoryStream stream;
};

class FileReferenceTest : public ::testing::Test {
 protected:
  // Fixes the code pages so that the results do not depend on the machine: 0xE9 in Windows-1252
  // and 0x8E in Mac Roman both decode to the same accented e.
  platform::ScopedSystemCodePages m_pages{{platform::code_page_windows_1252, platform::code_page_mac_roman}};
};

TEST_F(FileReferenceTest, RecordsOfBothFormsInBothByteOrders) {
  struct Case {
    const char* name;
    Record record;
    const char* path;
    const char* tag;
  };
  // Versions 3 and 4 use the URL form and lower ones the components. Style 1 keeps the stored
  // drive, while style 2 drops the volume name for the system drive and turns colons into
  // backslashes, so "Macintosh HD" with ":Samples:" gives C:\Samples\. Style 3 is read as Mac in
  // version 1, but with slashes in version 2. A kind of 0 empties the result in both forms.
  const Case cases[] = {
      {"url with tag", {3, 1, 1, {}, "file:///C:/Samples/kick.wav<7>"}, "C:\\Samples\\kick.wav", "<7>"},
      {"url not set", {3, 1, 0, {}, "file:///C:/Samples/kick.wav<7>"}, "", ""},
      {"url without tag", {4, 0, 1, {}, "file:///C:/Samples/kick.wav"}, "C:\\Samples\\kick.wav", ""},
      {"url of this system", {3, 1, 1, {}, "file:///home/me/a%20b.wav"}, "/home/me/a b.wav", ""},
      {"not a file url", {3, 1, 1, {}, "http://host/a.wav<3>"}, "", "<3>"},
      {"foreign host", {3, 1, -5, {}, "file://server/x.wav"}, "", ""},
      {"'<' before the last '/'", {3, 1, 1, {}, "file:///C:/a<b/c.wav"}, "C:\\a<b\\c.wav", ""},
      {"windows", {2, 1, 1, {"C:", "\\Samples", "kick", "wav"}}, "C:\\Samples\\kick.wav", ""},
      {"windows, version 0", {0, 1, 1, {"C:", "\\Samples", "kick", "wav"}}, "C:\\Samples\\kick.wav", ""},
      {"mac folder", {2, 2, 2, {"Macintosh HD", ":Samples:"}}, "C:\\Samples\\", ""},
      {"version 1 slashes read as mac", {1, 3, 2, {"Disk", ":Samples:Caf\x8E"}}, "C:\\Samples\\Caf\xC3\xA9", ""},
      {"version 2 slashes", {2, 3, 1, {"/", "/home/Caf\xE9", "kick", ".wav"}}, "C:\\home\\Caf\xC3\xA9\\kick.wav", ""},
      {"extension replaced", {2, 1, 1, {"C:", "\\Samples\\", "kick.old", "wav"}}, "C:\\Samples\\kick.wav", ""},
      {"empty folder ends the path", {2, 1, 1, {"C:", "", "kick", "wav"}}, "C:", ""},
      {"empty name drops the extension", {2, 1, 1, {"C:", "\\Samples", "", "wav"}}, "C:\\Samples", ""},
      {"drive-relative folder", {2, 1, 2, {"D:", "Samples"}}, "D:Samples", ""},
      {"volume only", {2, 1, 3, {"E:"}}, "E:", ""},
      {"mac volume only", {2, 2, 3, {"Macintosh HD"}}, "C:", ""},
      {"component form not set", {2, 1, 0, {}}, "", ""},
      {"kind outside 0-3, windows", {2, 1, 4, {}}, "", ""},
      {"negative kind, mac", {2, 2, -1, {}}, "C:", ""},
      {"unknown style is put on the system drive", {2, 9, 2, {"X:", "\\a/b"}}, "C:\\a/b", ""},
  };
  for (const Case& c : cases) {
    for (const int order : {1, 2}) {
      SCOPED_TRACE(testing::Message() << c.name << ", byte order " << order);
      const std::string bytes = recordBytes(c.record, order);
      // A byte after the record shows that the reader stops at its end.
      Reader in(bytes + "!", order);
      const FileReference reference(in.stream);
      EXPECT_EQ(reference.path.string(), c.path);
      EXPECT_EQ(reference.tag, c.tag);
      // Holds for unset and refused references as well: whatever is stored next can only be read
      // if the whole record was consumed.
      EXPECT_EQ(in.stream.storage()->tell(), static_cast<std::int64_t>(bytes.size()));
    }
  }
}

TEST_F(FileReferenceTest, ComponentsAreDecodedInTheSystemCodePages) {
  // Takes over from the fixture's code pages for this test. In 1251 the byte 0xC0 is U+0410, or D0
  // 90 in UTF-8, and 0xE9 is U+0439, or D0 B9; in Mac Roman 0xC0 is U+00BF, or C2 BF.
  const platform::ScopedSystemCodePages cyrillic({1251, platform::code_page_mac_roman});
  Reader windows(recordBytes({2, 1, 1, {"C:", "\\\xC0", "\xE9", "wav"}}, 1), 1);
  EXPECT_EQ(FileReference(windows.stream).path.string(), "C:\\\xD0\x90\\\xD0\xB9.wav");
  Reader mac(recordBytes({2, 2, 2, {"HD", ":\xC0:"}}, 1), 1);
  EXPECT_EQ(FileReference(mac.stream).path.string(), "C:\\\xC2\xBF\\");
}

TEST_F(FileReferenceTest, ShortStreamsGiveWhatTheyHold) {
  const std::string windows = recordBytes({2, 1, 1, {"C:", "\\Samples", "kick", "wav"}}, 1);
  const std::string url = recordBytes({3, 1, 1, {}, "file:///C:/Samples/kick.wav<7>"}, 1);
  struct Case {
    const std::string* record;
    std::size_t kept;
    const char* path;
    const char* tag;
  };
  // The sums count bytes: 6 of header, 4 of length, 2 for "C:", 4 of length and 4 of the folder
  // leave "\Sam". In the last case 23 bytes of text end just after "kick".
  const Case cases[] = {
      {&windows, 0, "", ""},
      {&windows, 5, "", ""},                                      // the kind is missing
      {&windows, 6 + 4 + 2 + 4 + 4, "C:\\Sam", ""},               // in the folder
      {&windows, windows.size() - 2, "C:\\Samples\\kick.w", ""},  // in the extension
      {&url, url.size() - 1, "C:\\Samples\\kick.wav", "<7>"},     // no NUL
      {&url, 6 + 23, "C:\\Samples\\kick", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kept);
    Reader in(c.record->substr(0, c.kept), 1);
    const FileReference reference(in.stream);
    EXPECT_EQ(reference.path.string(), c.path);
    EXPECT_EQ(reference.tag, c.tag);
    // The partial text is kept, and the failed state of the storage is what tells the caller that
    // the record was short.
    EXPECT_EQ(in.stream.storage()->state(), StorageFailed);
  }
  // Every cut of either record reads without harm, in either byte order.
  for (const int order : {1, 2})
    for (const Record& record : {Record{2, 2, 1, {"HD", ":a:b", "c", "d"}}, Record{3, 1, 1, {}, "file:///C:/a<b>"}}) {
      const std::string bytes = recordBytes(record, order);
      for (std::size_t kept = 0; kept < bytes.size(); ++kept) {
        Reader in(bytes.substr(0, kept), order);
        const FileReference reference(in.stream);
        // Whole, the first record would give C:\a\b\c.d, which is ten bytes; each cut loses at
        // least the last one.
        EXPECT_LE(reference.path.string().size(), 9u) << kept;
      }
    }
}

TEST_F(FileReferenceTest, AStreamWithoutStorageGivesAnEmptyReference) {
  Stream stream;
  const FileReference reference(stream);
  EXPECT_TRUE(reference.path.empty());
  EXPECT_TRUE(reference.tag.empty());
}

TEST_F(FileReferenceTest, TheUrlFormKeeps4095Bytes) {
  // The '<' of the tag at the last kept byte, then one byte past the cap.
  for (const std::size_t open : {std::size_t{4094}, std::size_t{4095}}) {
    SCOPED_TRACE(open);
    std::string text = "file:///C:/kick.wav";
    // Pads the text so that the '<' lands exactly at index open: 4094 is the last byte kept, 4095
    // the first one left behind.
    text.resize(open, 'x');
    text += "<7>";
    text.resize(5000, 'y');
    const std::string bytes = recordBytes({3, 1, 1, {}, text}, 2);
    Reader in(bytes, 2);
    const FileReference reference(in.stream);
    EXPECT_EQ(reference.tag, open == 4094 ? "<" : "");
    // The rest of the text is left in the stream; the path is too long.
    EXPECT_EQ(in.stream.storage()->tell(), 6 + 4095);
    EXPECT_TRUE(reference.path.empty());
  }
  // Within the path limit, a tag right at the cap is still split off.
  std::string text = "file:///C:/kick.wav<";
  text.resize(4095, 't');
  Reader in(recordBytes({3, 1, 1, {}, text}, 1), 1);
  const FileReference reference(in.stream);
  EXPECT_EQ(reference.path.string(), "C:\\kick.wav");
  // The text before the '<' is 19 bytes long, so the tag gets the other 4076 of the 4095.
  EXPECT_EQ(reference.tag.size(), 4095u - 19u);
  EXPECT_EQ(in.stream.readUInt8(), 0);  // the NUL after the kept bytes
}

TEST_F(FileReferenceTest, AHugeComponentLengthReadsOnlyWhatTheStreamHolds) {
  for (const int order : {1, 2}) {
    SCOPED_TRACE(order);
    MemoryStream out;
    out.openGrowable(StorageModeReadWrite, 0, 256);
    out.setByteOrder(order);
    // Written by hand because recordBytes would store the true length of the volume.
    out.writeUInt32(2);
    out.writeUInt8(1);
    out.writeInt8(1);
    out.writeUInt32(0xFFFFFFFFu);
    const std::string volume = "C:\\Samples\\" + std::string(200, 'v');
    out.write(volume.data(), volume.size());
    const auto size = static_cast<std::size_t>(out.storage()->tell());
    Reader in(std::string(reinterpret_cast<const char*>(out.memoryStorage().data()), size), order);
    // An optional lets the reference be built inside the counted block and still be checked after
    // it.
    std::optional<FileReference> reference;
    {
      platform::testing::AllocationCounter tracker;
      reference.emplace(in.stream);
      // The stored length claims almost 4 GiB, so a buffer sized from it would far exceed this 1
      // MiB limit.
      EXPECT_LT(tracker.largest_request(), 1u << 20);
    }
    // The volume is what arrived; the folder is empty, so the path ends there.
    EXPECT_EQ(reference->path.string(), volume);
    EXPECT_EQ(in.stream.storage()->state(), StorageFailed);
  }
}

// The tag starts at the first '<' after the last '/', so "a<b<c" gives "<b<c", and the "<1>" in
// "x/y<1>/z<2>" stays in the text. Where there is no such '<', the old tag is kept.
TEST(FileReferenceHelpersTest, SplitTag) {
  const char* const cases[][4] = {
      // text, tag before, text after, tag after
      {"file:///C:/a.wav<7>", "", "file:///C:/a.wav", "<7>"},
      {"file:///C:/a<b/c.wav", "old", "file:///C:/a<b/c.wav", "old"},
      {"a<b<c", "", "a", "<b<c"},
      {"<", "old", "", "<"},
      {"dir/", "old", "dir/", "old"},
      {"", "old", "", "old"},
      {"x/y<1>/z<2>", "", "x/y<1>/z", "<2>"},
  };
  for (const auto& [before, tagBefore, after, tagAfter] : cases) {
    std::string text = before;
    std::string tag = tagBefore;
    splitTag(text, tag);
    EXPECT_EQ(text, after) << before;
    EXPECT_EQ(tag, tagAfter) << before;
  }
}

TEST(FileReferenceHelpersTest, AssignFromUrlKeepsThePathUnlessTheUrlConverts) {
  const std::string longName(300, 'n');
  const char* const kept = "C:\\before";
  // The scheme matches in any case, percent escapes are decoded, and localhost counts as no host.
  // The last two cases lie on either side of the length limit: 240 characters after the drive fit,
  // 300 do not.
  const std::pair<std::string, std::string> cases[] = {
      {"file:///C:/Samples/kick.wav", "C:\\Samples\\kick.wav"},
      {"FILE:///home/me/a%20b", "/home/me/a b"},
      {"file://localhost/C:/x", "C:\\x"},
      {"file://server/C:/x", kept},
      {"http://host/a.wav", kept},
      {"C:\\Samples\\kick.wav", kept},
      {"", kept},
      {"file:///C:/" + longName, kept},
      {"file:///C:/" + longName.substr(0, 240), "C:\\" + longName.substr(0, 240)},
  };
  for (const auto& [url, expected] : cases) {
    std::filesystem::path path = kept;
    std::string text = url;
    assignFromUrl(path, text);
    EXPECT_EQ(path.string(), expected) << url;
    // The URL text is emptied in each case, even when the path is kept, so a caller that still
    // needs it must pass a copy.
    EXPECT_TRUE(text.empty()) << url;
  }
}

// The drive on which the record cases above place Mac volumes and unknown styles.
TEST(FileReferenceHelpersTest, SystemDriveName) { EXPECT_EQ(systemDriveName(), "C:"); }

}  // namespace
