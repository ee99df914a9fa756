/*
 * Crops texts to a width with StringCropper, whose cropString relies on two callbacks: one
 * measures a text, the other tells how much of a text fits into a width. Most tests count one unit
 * per code point, so expected results can be checked by counting characters. The AliasedPath tests
 * also replace the known folders with a fake. The aliases built from those folders outlive a
 * single cropper, so the fixture clears them around each test.
 */
#include "yq/gp/text/StringCropper.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

#include "text/CharacterWidths.hpp"
#include "platform/environment.hpp"
#include "platform/known_folders.hpp"
#include "yq/gp/files/FileSystemHelpers.hpp"
#include "yq/gp/text/Utf8Iterator.hpp"

namespace YQ::GP {
namespace {

// One unit per character (code point).
std::int32_t characters(const char* text) { return testing::characterCount(text); }
std::int32_t prefixOf(const char* text, std::int32_t width) { return testing::characterPrefix(text, width); }

// Crops with the one-unit-per-character callbacks, so max is a number of characters in the tests
// that use it.
std::string crop(const StringCropper& c, const std::string& text, std::int32_t max) {
  return c.cropString(text, max, characters, prefixOf);
}

TEST(StringCropper, ModesTable) {
  struct Case {
    std::int32_t mode;
    const char* ellipsis;
    std::int32_t max;
    std::string text, expected;
  };
  // Mode 1 keeps the start, mode 2 the end, and mode 8 splits what the ellipsis leaves: 6 - 2 = 4
  // gives "ab..ij". Mode 9 favours the tail and writes its own one or two dots, whatever ellipsis
  // is passed. Mode 3 keeps whole path parts: "C:\...\file.txt" has 15 characters, so it fits 16,
  // but at 14 the path is cropped as in mode 2. Modes 5 and 6 drop spaces, then letters, only as
  // far as max demands. Other mode numbers return the text uncropped.
  const Case cases[] = {
      {1, "...", 6, "abcdefghij", "abc..."},
      {1, "...", 2, "abcdefghij", "ab"},  // the ellipsis does not fit
      {1, "...", 6, "abc", "abc"},
      {1, "...", 6, "", ""},
      {1, ".", 4, "h\xC3\xA9llo", "h\xC3\xA9l."},
      {1, "", 3, "abcdef", "abc"},  // no ellipsis width: the prefix alone
      {2, "...", 6, "abcdefghij", "...hij"},
      {2, "...", 2, "abcdefghij", "ij"},  // without ellipsis: from the fit of W - max
      {8, "..", 6, "abcdefghij", "ab..ij"},
      {8, "....", 3, "abcdefghij", "abc"},  // ellipsis wider than max: mode 1
      {9, "...", 7, "abcdefghijkl", "a..ijkl"},
      {9, "...", 3, "abcdefghijkl", ".kl"},
      {9, "...", 0, "abcdefghijkl", ""},
      {9, "...", 8, "a bcdefghij k", "a..ij k"},  // the space left at the end of the head goes
      {3, "...", 14, "C:\\aa\\bb\\cc\\file.txt", "...cc\\file.txt"},
      {3, "...", 16, "C:\\aa\\bb\\cc\\file.txt", "C:\\...\\file.txt"},
      {3, "...", 40, "C:\\aa\\bb\\cc\\file.txt", "C:\\aa\\bb\\cc\\file.txt"},
      {3, "...", 26, "/aaaa/bbbb/cccc/dddd/eeee/file.txt", "/.../eeee/file.txt"},       // tail widened
      {3, "...", 30, "/aaaa/bbbb/cccc/dddd/eeee/file.txt", "/aaaa/.../eeee/file.txt"},  // then the head
      {3, "...", 30, "/aaaaaaaaaaaaaaaaaaaa/b/file.txt", "/.../b/file.txt"},            // the ends meet
      {3, "...", 30, "/aaaaaaaaaaaaaaaaaaaa/b/c/file.txt", "/.../c/file.txt"},          // wider than max
      {3, "...", 6, "C:\\dir\\", "...ir\\"},    // a trailing separator and only one other: mode 2
      {3, "...", 6, "abc\\defghij", "...hij"},  // one separator: mode 2
      {5, "", 8, "Bass Drum Loop", "BsDrumLp"},
      {5, "", 10, "Bass Drum Loop", "BasDrumLop"},
      {5, "", 12, "Bass Drum Loop", "BassDrumLoop"},
      {5, "", 0, "Bass", ""},
      {5, "", 3, "Beige", "Bge"},  // the digraph "ei" goes
      {5, "", 2, "Beige", "Bg"},   // then the vowel "e"
      {6, "", 8, "kick drum 808 long", "KcDr808L"},
      {6, "", 15, "kick drum 808 long", "KickDrum808Long"},
      {6, "", 12, "kick drum 808 long", "KckDrm808Lng"},
      {0, "...", 2, "abcdef", "abcdef"},
      {10, "...", 2, "abcdef", "abcdef"},
      {-1, "...", 2, "abcdef", "abcdef"},
  };
  for (const Case& c : cases) {
    const StringCropper cropper(c.mode, c.ellipsis);
    EXPECT_EQ(crop(cropper, c.text, c.max), c.expected) << "mode " << c.mode << " max " << c.max << " " << c.text;
  }
}

TEST(StringCropper, Substitutions) {
  StringCropper cropper(StringCropper::Substitute, "...");
  cropper.setSubstitutions({{"Drum", "Dr"}});
  EXPECT_EQ(crop(cropper, "BassDrum", 8), "BassDrum");
  // Substituting gives "Bass Dr Kit", 11 characters and still over 8, so the text is then
  // abbreviated further: the spaces go, and one more letter.
  EXPECT_EQ(crop(cropper, "Bass Drum Kit", 8), "BasDrKit");
  EXPECT_EQ(crop(cropper, "Bass drum", 7), "Bass Dr");  // found without case, stops once it fits
  cropper.setSubstitutions({{"Bass", "B"}, {"Loop", "L"}});
  ASSERT_EQ(cropper.substitutions().size(), 2u);
  EXPECT_EQ(cropper.substitutions()[0].first, "Bass");
  // Pairs apply in the order given, one occurrence at a time: both "Bass" go first (19 to 13
  // characters), then one "Loop" brings it to 10 and the second stays.
  EXPECT_EQ(crop(cropper, "Bass Loop Bass Loop", 10), "B L B Loop");  // stops as soon as it fits
  // An empty search text is skipped instead of matching for ever.
  cropper.setSubstitutions({{"", "x"}, {"Drum", "Dr"}});
  EXPECT_EQ(crop(cropper, "Bass Drum Kit", 11), "Bass Dr Kit");
}

TEST(StringCropper, FitCountsPastTheEndAreClampedWhereTheTextIsStepped) {
  // Both callbacks break the contract on purpose: one claims that more fits than the text holds,
  // the other returns a negative count.
  auto tooFar = [](const char* text, std::int32_t) { return static_cast<std::int32_t>(std::strlen(text)) + 50; };
  auto negative = [](const char*, std::int32_t) { return -3; };
  for (std::int32_t mode : {1, 2, 8, 9}) {
    const StringCropper cropper(mode, "..");
    EXPECT_NO_THROW(cropper.cropString("abcdefghij", 6, characters, tooFar)) << mode;
    EXPECT_NO_THROW(cropper.cropString("abcdefghij", 6, characters, negative)) << mode;
    const std::string cropped = cropper.cropString("abcdefghij", 6, characters, tooFar);
    // At worst the whole text of 10 bytes plus the ellipsis of 2 comes back.
    EXPECT_LE(cropped.size(), 10u + 2u) << mode;
  }
  // The abbreviating modes do not clamp the count; a fit beyond the text surfaces as an exception.
  for (std::int32_t mode : {5, 6}) {
    const StringCropper cropper(mode, "");
    EXPECT_THROW(cropper.cropString("abcdefghijk", 1, characters, tooFar), std::out_of_range) << mode;
  }
}

TEST(StringCropper, MalformedTextRaisesWhereItIsStepped) {
  const StringCropper cropper(StringCropper::End, ".");
  const std::string bad =
      "abc\xFF"
      "def";
  try {
    crop(cropper, bad, 4);  // growing the prefix decodes the byte after "abc"
    FAIL() << "no exception";
  } catch (const std::out_of_range& e) {
    // The message is compared too, because std::out_of_range alone would not tell a decoding error
    // from a position past the end.
    EXPECT_STREQ(e.what(), invalidUtf8Message);
  }
  // A text that fits is never stepped.
  EXPECT_EQ(crop(cropper, bad, 10), bad);
}

TEST(StringCropper, ViewsWithoutTerminatorAndEmbeddedNul) {
  const StringCropper cropper(StringCropper::End, ".");
  const char buffer[] = {'a', 'b', 'c', 'd', 'e', 'f'};  // no NUL after the view
  EXPECT_EQ(cropper.cropString(CharSequence<char>(buffer, 6), 4, characters, prefixOf), "abc.");
  // The callbacks take a plain const char*, so they see only the bytes before the NUL. That width
  // of 2 fits into 4, and the result ends at the NUL as well instead of returning all 7 bytes.
  const std::string nul("ab\0cdef", 7);
  EXPECT_EQ(cropper.cropString(nul, 4, characters, prefixOf), "ab");
}

TEST(StringCropper, CallbacksAreCalledWithTerminatedCandidates) {
  int widthCalls = 0, fitCalls = 0;
  std::string lastMeasured;
  const StringCropper cropper(StringCropper::Middle, "..");
  const std::string out = cropper.cropString(
      "abcdefghij", 6,
      [&](const char* t) {
        ++widthCalls;
        // Copying up to the NUL records exactly what the callback could see; the last candidate
        // measured must be the text returned.
        lastMeasured = t;
        return characters(t);
      },
      [&](const char* t, std::int32_t w) {
        ++fitCalls;
        return prefixOf(t, w);
      });
  EXPECT_EQ(out, "ab..ij");
  EXPECT_EQ(fitCalls, 2);  // head and tail
  EXPECT_EQ(lastMeasured, "ab..ij");
  EXPECT_EQ(widthCalls, 2 + 3);  // text, ellipsis, then three candidates
}

// Answers from a fixed map and reports an id outside it as not found. The call counter lets a test
// see whether the folders were looked up again.
class FakeFolders : public platform::KnownFolders {
 public:
  explicit FakeFolders(std::map<platform::Guid, std::filesystem::path> folders) : folders_(std::move(folders)) {}
  std::optional<std::filesystem::path> find(const platform::Guid& id) override {
    ++calls;
    const auto it = folders_.find(id);
    if (it == folders_.end()) return std::nullopt;
    return it->second;
  }
  int calls = 0;

 private:
  std::map<platform::Guid, std::filesystem::path> folders_;
};

// Clears the shared aliases before and after each test, so that folders of one test cannot leak
// into the next, or into tests without this fixture. The environment member is constructed before
// SetUp and destroyed after TearDown, so both resets run while it is in place.
class AliasedPaths : public ::testing::Test {
 protected:
  void SetUp() override { DETAIL::resetFolderAliases(); }
  void TearDown() override { DETAIL::resetFolderAliases(); }
  platform::ScopedEnvironment environment{std::make_shared<platform::FixedEnvironment>()};
};

TEST_F(AliasedPaths, KnownFoldersBecomeTheirAliases) {
  namespace kf = platform::known_folder;
  auto folders = std::make_shared<FakeFolders>(std::map<platform::Guid, std::filesystem::path>{
      {kf::program_files_common, "/usr/local/lib"},
      {kf::profile, "/home/me/"},
      {kf::documents, "/home/me/Documents"},
      {kf::music, "/home/me/Music"},
      {kf::pictures, "/srv/pictures"},
  });
  platform::ScopedKnownFolders scoped(folders);
  const StringCropper cropper(StringCropper::AliasedPath, "...");
  // The home folder comes first in byte order, so its alias covers the
  // documents folder inside it.
  EXPECT_EQ(crop(cropper, "/home/me/Documents/x.txt", 40), "[me]/Documents/x.txt");
  EXPECT_EQ(crop(cropper, "/srv/pictures/a.png", 40), "[pictures]/a.png");
  EXPECT_EQ(crop(cropper, "/usr/local/lib/x", 40), "[lib]/x");
  EXPECT_EQ(crop(cropper, "/home/meadow/x", 40), "[me]adow/x");  // a plain byte prefix
  EXPECT_EQ(crop(cropper, "/opt/x", 40), "/opt/x");
  // The alias is put in first and the shorter text is then cropped as a path. Keeping "report" as
  // well would take 25 characters, over the limit of 22, so only the file name stays after the
  // dots.
  EXPECT_EQ(crop(cropper, "/home/me/Documents/projects/2024/report/final.txt", 22), "[me]/.../final.txt");
  const int calls = folders->calls;
  crop(cropper, "/home/me/x", 40);
  // An unchanged counter proves that the second crop used the stored aliases without asking for
  // the folders.
  EXPECT_EQ(folders->calls, calls);  // filled once
  EXPECT_EQ(DETAIL::pathDisplayCache.size(), 5u);
  // The profile was given as "/home/me/"; the key is stored without the trailing separator, and
  // the alias is the last part of the path in brackets.
  EXPECT_EQ(DETAIL::pathDisplayCache.at("/home/me"), "[me]");
  // Path mode does not alias.
  EXPECT_EQ(crop(StringCropper(StringCropper::Path, "..."), "/home/me/x", 40), "/home/me/x");
}

TEST_F(AliasedPaths, WindowsStyleFolders) {
  namespace kf = platform::known_folder;
  platform::ScopedKnownFolders scoped(std::make_shared<FakeFolders>(std::map<platform::Guid, std::filesystem::path>{
      {kf::program_files_common, "C:\\Program Files\\Common Files"},
      {kf::profile, "C:\\Users\\me"},
      {kf::documents, "C:\\Users\\me\\Documents"},
      {kf::music, "C:\\Users\\me\\Music"},
      {kf::pictures, "C:\\Users\\me\\Pictures"},
  }));
  const StringCropper cropper(StringCropper::AliasedPath, "...");
  EXPECT_EQ(crop(cropper, "C:\\Users\\me\\Documents\\x.txt", 40), "[me]\\Documents\\x.txt");
  // Backslashes separate parts here whatever the platform, so the alias is the text after the last
  // one, space included.
  EXPECT_EQ(crop(cropper, "C:\\Program Files\\Common Files\\V\\a.dll", 40), "[Common Files]\\V\\a.dll");
}

TEST_F(AliasedPaths, AFailureIsRetriedOnTheNextCall) {
  namespace kf = platform::known_folder;
  // Documents, music and pictures are left out, so collecting the aliases fails part way.
  auto missing = std::make_shared<FakeFolders>(std::map<platform::Guid, std::filesystem::path>{
      {kf::program_files_common, "/usr/local/lib"},
      {kf::profile, "/home/me"},
  });
  const StringCropper cropper(StringCropper::AliasedPath, "...");
  {
    platform::ScopedKnownFolders scoped(missing);
    // One missing folder makes the whole crop throw, even though the profile folder that matches
    // this path is known.
    EXPECT_THROW(crop(cropper, "/home/me/x", 40), std::filesystem::filesystem_error);
  }
  platform::ScopedKnownFolders scoped(std::make_shared<FakeFolders>(std::map<platform::Guid, std::filesystem::path>{
      {kf::program_files_common, "/usr/local/lib"},
      {kf::profile, "/home/you"},
      {kf::documents, "/home/you/Documents"},
      {kf::music, "/home/you/Music"},
      {kf::pictures, "/home/you/Pictures"},
  }));
  // Had the failed attempt marked the aliases as filled, the new home folder would go unrecognised
  // and the path would come back unchanged.
  EXPECT_EQ(crop(cropper, "/home/you/x", 40), "[you]/x");
}

}  // namespace
}  // namespace YQ::GP
