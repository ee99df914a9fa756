// The file-type registry: built-in types, batches and lookups.
#include "yq/gp/files/FileTypes.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace YQ::GP;

// Every test starts from a freshly initialised registry.
class FileTypesTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on to use
  // pointers from a registry that did not start.
  void SetUp() override { ASSERT_TRUE(initFileTypes()); }
  // The registry is global state. The lifecycle test at the end expects to find it empty before
  // its own init.
  void TearDown() override { shutdownFileTypes(); }
};

TEST_F(FileTypesTest, BuiltInTypesAndGroups) {
  const std::size_t types = DETAIL::registeredFileTypes.size();
  const std::size_t groups = DETAIL::registeredFileTypeGroups.size();
  EXPECT_EQ(types, 16u);
  EXPECT_EQ(groups, 20u);  // one own group per type and four more
  // A second init succeeds without adding anything: both the counts and the closed state of
  // registration stay as they were.
  ASSERT_TRUE(initFileTypes());
  EXPECT_EQ(DETAIL::registeredFileTypes.size(), types);
  EXPECT_FALSE(isFileTypeRegistrationOpen());

  FileType* jpeg = wellKnownFileType(12);
  ASSERT_NE(jpeg, nullptr);
  EXPECT_EQ(jpeg->plural, "JPEG Files");
  // The order matters, because the first extension is the one firstExtensionOfFileType hands out.
  EXPECT_EQ(jpeg->extensions, (std::vector<std::string>{"jpeg", "jpg", "jpe", "jfif", "jif"}));
  EXPECT_EQ(groupOfFileType(jpeg)->members, std::vector<FileType*>{jpeg});
  // Group 0 is the own group of type 0, whereas group 1 is a separate one that collects types 3
  // and 4.
  EXPECT_EQ(wellKnownFileTypeGroup(0), groupOfFileType(wellKnownFileType(0)));
  EXPECT_EQ(wellKnownFileTypeGroup(1)->members, (std::vector<FileType*>{wellKnownFileType(3), wellKnownFileType(4)}));
  EXPECT_TRUE(wellKnownFileTypeGroup(2)->members.empty());
  EXPECT_NE(wellKnownFileTypeGroup(3), groupOfFileType(wellKnownFileType(10)));
  EXPECT_EQ(wellKnownFileTypeGroup(4)->singular, "Midi Sequence");
  // The valid indexes are 0 to 15; one past the end gives null.
  EXPECT_EQ(wellKnownFileType(16), nullptr);
  // The null pointer is accepted by these three helpers and stands for entry 0 or for the
  // extension "*".
  EXPECT_EQ(fileTypeOrUnknown(nullptr), wellKnownFileType(0));
  EXPECT_EQ(fileTypeGroupOrAll(nullptr), wellKnownFileTypeGroup(0));
  EXPECT_EQ(firstExtensionOfFileType(nullptr), "*");
  EXPECT_EQ(firstExtensionOfFileType(wellKnownFileType(4)), "aif");
}

TEST_F(FileTypesTest, Lookups) {
  FileType* unknown = wellKnownFileType(0);
  struct Case {
    const char* extension;
    std::size_t type;
  };
  for (const Case& c : {Case{"JPG", 12}, Case{"jPeG", 12}, Case{"aiff", 4}, Case{"xml", 15}}) {
    EXPECT_EQ(uniqueFileTypeForExtension(c.extension), wellKnownFileType(c.type)) << c.extension;
    EXPECT_EQ(fileTypeForExtension(c.extension), wellKnownFileType(c.type)) << c.extension;
  }
  // The unique lookup has three results: the type for one match, the unknown type for no match,
  // and null when several types share the extension. Callers therefore have to expect null even
  // while the registry is running.
  EXPECT_EQ(uniqueFileTypeForExtension("xyz"), unknown);
  EXPECT_EQ(fileTypeForExtension(""), unknown);
  EXPECT_TRUE(fileTypesForExtension("").empty());
  // "*" is an extension of three built-in types.
  EXPECT_EQ(uniqueFileTypeForExtension("*"), nullptr);
  EXPECT_EQ(fileTypesForExtension("*").size(), 3u);

  struct PathCase {
    const char* path;
    FileType* type;
  };
  // Only what follows the last dot of the last element counts, so "photo.tar.jpg" is a JPEG. A dot
  // that starts the name, ends it or belongs to a folder gives no extension.
  const PathCase paths[] = {
      {"/music/Kick.WAV", wellKnownFileType(3)},
      {"photo.tar.jpg", wellKnownFileType(12)},
      {"README", unknown},
      {".bashrc", unknown},
      {"/home/u/.bashrc", unknown},
      {"dir.d/file", unknown},
      {"trailing.", unknown},
      {"a/.hidden.png", wellKnownFileType(13)},
  };
  for (const PathCase& p : paths) EXPECT_EQ(fileTypeForPath(p.path), p.type) << p.path;
}

TEST_F(FileTypesTest, BatchesAndAmbiguousExtensions) {
  // Init leaves no batch open, and outside a batch both calls refuse with null.
  EXPECT_EQ(registerFileType("Outside", "Outside", "out"), nullptr);
  EXPECT_EQ(createFileTypeGroup("Outside", "Outside"), nullptr);

  FileTypeRegistrationScope first = beginFileTypeRegistration();
  ASSERT_TRUE(first.valid());
  // Batches do not nest: the second begin gives an invalid scope, and the first batch stays open
  // for the calls below.
  EXPECT_FALSE(beginFileTypeRegistration().valid());
  FileType* bmp2 = registerFileType("Other Bitmap", "Other Bitmaps", "bmp");
  ASSERT_NE(bmp2, nullptr);
  // The extension with a non-ASCII letter is left out, while "BMX" is kept in the case it was
  // given.
  addFileTypeExtension("bmpé", bmp2);
  addFileTypeExtension("BMX", bmp2);
  EXPECT_EQ(bmp2->extensions, (std::vector<std::string>{"bmp", "BMX"}));
  endFileTypeRegistration(first);
  EXPECT_FALSE(isFileTypeRegistrationOpen());
  // Two types now claim "bmp". The unique lookup gives null, the plain one picks the type
  // registered first, and the list keeps the order of registration.
  EXPECT_EQ(uniqueFileTypeForExtension("bmp"), nullptr);
  EXPECT_EQ(fileTypeForExtension("bmp"), wellKnownFileType(10));
  EXPECT_EQ(fileTypesForExtension("BMP"), (std::vector<FileType*>{wellKnownFileType(10), bmp2}));

  FileTypeRegistrationScope second = beginFileTypeRegistration();
  ASSERT_NE(registerFileType("Patch", "Patches", "syx"), nullptr);
  endFileTypeRegistration(second);

  // Only the latest batch can be taken back.
  FileTypeRegistrationScope older = first;
  // The call gets a copy, so `first` would survive a change to it. A refused revert leaves both
  // the scope and the types as they were; once `second` is taken back, `first` is the latest batch
  // and can go too.
  revertFileTypeRegistration(older);
  EXPECT_TRUE(older.valid());
  EXPECT_EQ(uniqueFileTypeForExtension("bmp"), nullptr);
  revertFileTypeRegistration(second);
  EXPECT_FALSE(second.valid());
  EXPECT_EQ(uniqueFileTypeForExtension("syx"), wellKnownFileType(0));
  revertFileTypeRegistration(first);
  EXPECT_FALSE(first.valid());
  EXPECT_EQ(uniqueFileTypeForExtension("bmp"), wellKnownFileType(10));
}

TEST_F(FileTypesTest, RevertedTypesLeaveEveryGroup) {
  FileTypeGroup* audio = wellKnownFileTypeGroup(1);
  // A copy, because the group's own vector changes while types come and go.
  const std::vector<FileType*> before = audio->members;
  FileTypeRegistrationScope scope = beginFileTypeRegistration();
  FileTypeGroup* extra = createFileTypeGroup("Extra", "Extras");
  FileType* flac = registerFileTypeInGroup("FLAC File", "FLAC Files", "flac", audio);
  ASSERT_NE(flac, nullptr);
  // The batch mixes old and new: a new type in a built-in group, the same type in a new group, and
  // a built-in type in that new group. The built-in group outlives the revert, so it must lose its
  // pointer to the deleted type.
  addFileTypeToGroup(flac, extra);
  addFileTypeToGroup(wellKnownFileType(3), extra);
  endFileTypeRegistration(scope);
  EXPECT_EQ(audio->members.back(), flac);
  revertFileTypeRegistration(scope);
  EXPECT_EQ(audio->members, before);
  // Reading every member of every group touches no deleted type.
  for (const auto& group : DETAIL::registeredFileTypeGroups) {
    for (const FileType* member : group->members) EXPECT_FALSE(member->singular.empty());
  }
}

// Uses no fixture, so nothing has run init yet. In that state even the lookup for a path gives
// null instead of the unknown type.
TEST(FileTypesLifecycleTest, NothingBeforeInitOrAfterShutdown) {
  EXPECT_EQ(wellKnownFileType(0), nullptr);
  EXPECT_EQ(fileTypeForPath("a.wav"), nullptr);
  ASSERT_TRUE(initFileTypes());
  EXPECT_NE(fileTypeForPath("a.wav"), nullptr);
  shutdownFileTypes();
  EXPECT_TRUE(DETAIL::registeredFileTypes.empty());
  EXPECT_TRUE(DETAIL::registeredFileTypeGroups.empty());
  EXPECT_EQ(wellKnownFileTypeGroup(1), nullptr);
  // The table of built-in descriptions is separate from the registry and keeps its 16 rows after
  // shutdown.
  EXPECT_EQ(DETAIL::builtInFileTypes.size(), 16u);
}

}  // namespace
