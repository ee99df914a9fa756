#include <yq/gp/system/StartupGlobals.hpp>

#include <yq/gp/files/FileSystemHelpers.hpp>
#include <yq/gp/diagnostics/DebugTrace.hpp>
#include <yq/gp/diagnostics/MessageBox.hpp>
#include <yq/gp/files/FileTypes.hpp>
#include <yq/gp/memory/ResourceTracker.hpp>
#include <yq/gp/notification/VolumeManager.hpp>
#include <yq/gp/text/StringCropper.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

using namespace YQ::GP;

// Puts the company name back after a test changes it.
class CompanyNameTest : public ::testing::Test {
 protected:
  void TearDown() override { setCompanyName("Korvane"); }

  static bool restIsNul(std::size_t from) {
    return std::all_of(companyName + from, companyName + sizeof companyName, [](char c) { return c == '\0'; });
  }
};

TEST_F(CompanyNameTest, StartsAsKorvaneFollowedByNuls) {
  EXPECT_STREQ(companyName, "Korvane");
  EXPECT_TRUE(restIsNul(7));
}

TEST_F(CompanyNameTest, SetterCopiesPadsAndCutsAt255Characters) {
  struct Case {
    std::string name;
    std::string kept;
  };
  const Case cases[] = {
      {"Acme", "Acme"},
      {"", ""},
      {std::string(255, 'x'), std::string(255, 'x')},
      {std::string(256, 'y'), std::string(255, 'y')},
      {std::string(300, 'z'), std::string(255, 'z')},
  };
  for (const Case& c : cases) {
    setCompanyName(std::string(200, '#').c_str());  // leave stale bytes behind
    char* result = setCompanyName(c.name.c_str());
    EXPECT_EQ(result, companyName);
    EXPECT_EQ(std::string(companyName), c.kept) << "name of " << c.name.size() << " characters";
    EXPECT_TRUE(restIsNul(c.kept.size())) << "name of " << c.name.size() << " characters";
  }
}

TEST_F(CompanyNameTest, NullNameChangesNothing) {
  setCompanyName("Acme");
  EXPECT_EQ(setCompanyName(nullptr), companyName);
  EXPECT_STREQ(companyName, "Acme");
}

TEST_F(CompanyNameTest, FileSystemCompanyFolderIsIndependentOfTheBuffer) {
  EXPECT_EQ(yq::filesystem::company_name, "Korvane");
  setCompanyName("Acme");
  EXPECT_EQ(yq::filesystem::company_name, "Korvane");
  EXPECT_EQ(&yq::filesystem::product_sub_path, &yq::filesystem::company_name);
  EXPECT_EQ(yq::filesystem::user_content_folder_name, "User Content");
  EXPECT_EQ(yq::filesystem::logs_folder_name, "Logs");
}

TEST(StartupGlobals, CategorySymbolsAreInternedWithoutCopies) {
  EXPECT_EQ(DETAIL::gpLogCategory, yq::symbol("gp"));
  EXPECT_EQ(DETAIL::resourceTrackerLogCategory, yq::symbol("gp.resource.tracker"));
  EXPECT_EQ(DETAIL::gpLogCategory.view(), "gp");
  EXPECT_EQ(DETAIL::resourceTrackerLogCategory.size(), 19u);
  // Interned from the library's own literals during start-up, before anything
  // else could intern the same texts with a copy.
  EXPECT_TRUE(DETAIL::gpLogCategory.is_borrowed());
  EXPECT_TRUE(DETAIL::resourceTrackerLogCategory.is_borrowed());
  EXPECT_FALSE(DETAIL::gpLogCategory == "gp.resource.tracker");
}

TEST(StartupGlobals, FileSystemNameMapHoldsExactlyTheFourNames) {
  const std::map<std::u16string, int> expected{{u"exFAT", 2}, {u"NTFS", 4}, {u"UDF", 6}, {u"FAT32", 7}};
  EXPECT_EQ(DETAIL::fileSystemNames, expected);
  EXPECT_EQ(DETAIL::fileSystemNames.count(u"FAT"), 0u);
  EXPECT_EQ(DETAIL::fileSystemNames.count(u"ntfs"), 0u);
}

TEST(StartupGlobals, DiagnosticsAndVolumeObjectsStartEmpty) {
  // Nothing in this suite changes them outside a test that puts them back.
  EXPECT_FALSE(DETAIL::messageBoxHandler.handler);
  EXPECT_EQ(DETAIL::traceTags.mode.load(), 0);
  EXPECT_TRUE(DETAIL::traceTags.tags.empty());
  EXPECT_TRUE(DETAIL::volumeList.volumes.empty());
  EXPECT_TRUE(DETAIL::volumeListeners.registrations.empty());
}

}  // namespace

namespace YQ::GP {
namespace {

TEST(StartupGlobals, PathDisplayCacheStartsEmpty) {
  // Filled only by the first crop with folder aliases, which reads the
  // file system's folders; start-up reads nothing.
  EXPECT_TRUE(DETAIL::pathDisplayCache.empty());
}

TEST(StartupGlobals, FileTypeTablesStartNull) {
  // The registry fills them in initFileTypes; start-up only sizes them.
  EXPECT_TRUE(DETAIL::registeredFileTypes.empty());
  EXPECT_TRUE(DETAIL::registeredFileTypeGroups.empty());
  EXPECT_EQ(DETAIL::builtInFileTypes, std::vector<FileType*>(16, nullptr));
  EXPECT_EQ(DETAIL::builtInFileTypeGroups, std::vector<FileTypeGroup*>(5, nullptr));
}

}  // namespace
}  // namespace YQ::GP
