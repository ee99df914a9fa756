/*
 * Checks folder lookups, UTF-8 path conversion, textual path tests, size texts and unique names.
 * The folder tests share a fixture that puts a table of known folders and a fixed environment in
 * place for the length of one test, so a test fills these first and calls the helper afterwards.
 * The other tests need no set-up and mostly walk a table in which each row holds the input beside
 * the expected result. Rows with odd input, such as an empty text or a zero base, pin down edge
 * behaviour that callers may rely on.
 */
#include "yq/gp/files/FileSystemHelpers.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <set>

#include "platform/environment.hpp"
#include "platform/known_folders.hpp"
#include "platform/testing/scratch_dir.hpp"
#include "platform/testing/table_known_folders.hpp"

namespace {

using namespace yq::filesystem;
namespace fs = std::filesystem;
using platform::testing::ScratchDir;
using platform::testing::TableKnownFolders;

// Tests change the folders and variables through the two pointers. GoogleTest builds a new fixture
// object for each test, so nothing entered by one test reaches the next.
class FoldersTest : public ::testing::Test {
 protected:
  std::shared_ptr<TableKnownFolders> known = std::make_shared<TableKnownFolders>();
  std::shared_ptr<platform::FixedEnvironment> env = std::make_shared<platform::FixedEnvironment>();
  // The scopes are built from the pointers above, so they must stay declared after them. Members
  // are destroyed in reverse order, which ends both scopes before the fixture drops its own
  // references.
  platform::ScopedKnownFolders known_scope{known};
  platform::ScopedEnvironment env_scope{env};
};

TEST_F(FoldersTest, ProductFoldersAreComposedUnderTheCompanyFolder) {
  namespace kf = platform::known_folder;
  // All seven roots differ, so a helper that asks for the wrong folder cannot give the expected
  // path by luck.
  known->folders = {{kf::documents, "/h/Docs"},
                    {kf::public_documents, "/srv/pub"},
                    {kf::local_app_data, "/h/.local/share"},
                    {kf::program_data, "/var/lib"},
                    {kf::program_files, "/opt"},
                    {kf::program_files_common, "/usr/local/lib"},
                    {kf::program_files_common_x86, "/usr/local/lib32"}};
  EXPECT_EQ(documents_folder(), fs::path("/h/Docs"));
  EXPECT_EQ(product_documents_folder(), fs::path("/h/Docs/Korvane"));
  EXPECT_EQ(user_content_folder(), fs::path("/h/Docs/Korvane/User Content"));
  // Logs go below the public documents, not below the user's own documents.
  EXPECT_EQ(logs_folder(), fs::path("/srv/pub/Korvane/Logs"));
  EXPECT_EQ(product_local_app_data_folder(), fs::path("/h/.local/share/Korvane"));
  EXPECT_EQ(product_program_data_folder(), fs::path("/var/lib/Korvane"));
  EXPECT_EQ(product_program_files_folder(), fs::path("/opt/Korvane"));
  EXPECT_EQ(product_program_files_common_folder(), fs::path("/usr/local/lib/Korvane"));
  EXPECT_EQ(product_program_files_common_x86_folder(), fs::path("/usr/local/lib32/Korvane"));
  // Compares two helpers with each other, so this line alone does not tell which path they return.
  EXPECT_EQ(common_program_files_folder(), program_files_common_folder());
}

TEST_F(FoldersTest, MissingFolderThrowsTheMessageAlone) {
  // No folder is entered in the table, so each lookup fails. The list compiles because the five
  // functions have the same type; product_documents_folder fails through the documents folder it
  // is composed from.
  for (auto fn : {&music_folder, &pictures_folder, &downloads_folder, &desktop_folder, &product_documents_folder}) {
    try {
      fn();
      ADD_FAILURE() << "no exception";
    } catch (const std::filesystem::filesystem_error& e) {
      // Standard libraries commonly add text of their own around the message of a
      // filesystem_error; the comparison of the whole string demands the bare message. The error
      // code must be the default one, which converts to false.
      EXPECT_STREQ(e.what(), "Could not retrieve known folder path");
      EXPECT_FALSE(e.code());
    }
  }
}

TEST_F(FoldersTest, HomeFallbackChain) {
  struct Case {
    const char* profile;  // nullptr: no profile folder
    std::map<std::string, std::string> vars;
    const char* home;  // nullptr: throws
  };
  // The rows go down the chain: profile folder, then USERPROFILE, then HOMEDRIVE joined with
  // HOMEPATH, then the exception. An empty USERPROFILE counts as unset, so the fourth row gives
  // "/d" + "/p" = "/d/p". One half of the pair without the other is not enough.
  const Case cases[] = {
      {"/home/u", {{"USERPROFILE", "/up"}}, "/home/u"},
      {nullptr, {{"USERPROFILE", "/up"}, {"HOMEDRIVE", "/d"}, {"HOMEPATH", "/p"}}, "/up"},
      {nullptr, {{"HOMEDRIVE", "/d"}, {"HOMEPATH", "/p"}}, "/d/p"},
      {nullptr, {{"USERPROFILE", ""}, {"HOMEDRIVE", "/d"}, {"HOMEPATH", "/p"}}, "/d/p"},
      {nullptr, {{"HOMEDRIVE", "/d"}}, nullptr},
      {nullptr, {{"HOMEPATH", "/p"}}, nullptr},
      {nullptr, {}, nullptr},
  };
  // The rows share one fixture, so both sources are reset in each pass; a "/home/u" left from the
  // first row would win in the later ones. The environment is overwritten in place because
  // env_scope was given this very object.
  for (const Case& c : cases) {
    known->folders.clear();
    // A null profile leaves the entry out altogether, which is a missing folder and not an empty
    // path.
    if (c.profile) known->folders[platform::known_folder::profile] = c.profile;
    *env = platform::FixedEnvironment(c.vars);
    if (c.home) {
      EXPECT_EQ(home_folder(), fs::path(c.home));
    } else {
      try {
        home_folder();
        ADD_FAILURE() << "no exception";
      } catch (const std::filesystem::filesystem_error& e) {
        EXPECT_STREQ(e.what(), "Home folder cannot be inferred");
      }
    }
  }
}

TEST_F(FoldersTest, TempFolderHasATrailingSeparator) {
  ScratchDir dir;
  env->set("TMPDIR", dir.path().string());
  // The native texts are compared, so exactly one separator is demanded; path equality would not
  // notice a doubled one.
  EXPECT_EQ(temp_folder().native(), dir.path().native() + "/");
  env->set("TMPDIR", "relative");
  // A relative TMPDIR is passed over in favour of /tmp, while an absolute one that does not exist
  // is an error and gets no fallback.
  EXPECT_EQ(temp_folder(), fs::path("/tmp/"));
  env->set("TMPDIR", (dir / "missing").string());
  EXPECT_THROW(temp_folder(), std::filesystem::filesystem_error);
}

TEST(PathConversionsTest, Utf8RoundTripAndGenericForm) {
  // Holds a two-byte and a four-byte UTF-8 sequence, so the round trip covers more than ASCII.
  const std::string text = "/data/Caf\xC3\xA9/\xF0\x9F\x8E\xB9.wav";
  EXPECT_EQ(path_to_utf8(path_from_utf8(text)), text);
  EXPECT_EQ(utf8_to_path(text), fs::path(text));
  EXPECT_TRUE(path_from_utf8("").empty());
  EXPECT_EQ(path_to_utf8(fs::path()), "");
  try {
    // The byte C3 opens a two-byte sequence, but the text ends there. The conversion has to report
    // this and not build a path from half a character.
    path_from_utf8("/a/\xC3");
    ADD_FAILURE() << "no exception";
  } catch (const std::filesystem::filesystem_error& e) {
    EXPECT_EQ(e.code(), std::errc::illegal_byte_sequence);
  }
  // Each run of separators shrinks to one, the leading pair included, and the trailing separator
  // stays.
  EXPECT_EQ(generic_path_to_utf8("//a///b/"), "/a/b/");
  EXPECT_EQ(generic_path_to_utf8("a//b"), "a/b");
}

TEST(PathTestsTest, AncestorFamily) {
  struct Case {
    const char* a;
    const char* b;
    // The columns differ in two ways: whether equal paths count, and whether b may lie more than
    // one level below a.
    bool ancestor_or_same, ancestor, same_or_parent, parent;
  };
  // For "/a" and "/a/b/c" the two ancestor columns hold and the two parent columns do not, as b is
  // two levels down. "/a" against "/ab" fails in all four because whole elements are compared, not
  // characters.
  const Case cases[] = {
      {"/a", "/a/b", true, true, true, true},
      {"/a", "/a", true, false, true, false},
      {"/a/b", "/a", false, false, false, false},
      {"/a/b", "/a/b", true, false, true, false},
      {"/a", "/a/b/c", true, true, false, false},
      {"/a", "/ab", false, false, false, false},
      {"/", "/", true, false, true, false},
      {"/", "/a", true, true, true, true},
      {"a", "a/b", true, true, true, true},
      {"/a", "a/b", false, false, false, false},  // only one has a root directory
      {"a", "/a/b", false, false, false, false},
      {"", "a", false, false, false, false},
      {"/A", "/a/b", false, false, false, false},  // case-sensitive
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " | " + c.b);
    EXPECT_EQ(is_ancestor_or_same(c.a, c.b), c.ancestor_or_same);
    EXPECT_EQ(is_ancestor(c.a, c.b), c.ancestor);
    EXPECT_EQ(is_same_or_parent(c.a, c.b), c.same_or_parent);
    EXPECT_EQ(is_parent(c.a, c.b), c.parent);
  }
  EXPECT_TRUE(same_root_directory("/x", "/y"));
  // Two relative paths match although neither has a root directory, yet two empty paths do not.
  EXPECT_TRUE(same_root_directory("x", "y"));
  EXPECT_FALSE(same_root_directory("/x", "y"));
  EXPECT_FALSE(same_root_directory("", ""));
}

TEST(PathTestsTest, TextPrefix) {
  struct Case {
    const char* a;
    const char* b;
    bool prefix;
  };
  // Here characters count, unlike in the ancestor tests. The prefix must be shorter than the text
  // and not empty: equal texts and "" both give false.
  const Case cases[] = {
      {"/a", "/ab", true},  // no element boundary
      {"/a", "/a/b", true}, {"/a", "a/b", false}, {"a", "/a/b", false}, {"/a", "/a", false},
      {"", "/a", false},    {"a", "ab", true},    {"/b", "/ab", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_text_prefix(c.a, c.b), c.prefix) << c.a << " | " << c.b;
}

TEST(PathTestsTest, DotRules) {
  struct Case {
    const char* path;
    bool dot, dot_dot;
    const char* stripped;
  };
  // A trailing separator counts as a dot element, so "/x/" is stripped to "/x" just as "/x/." is,
  // but the root "/" stays whole. ".." is also recognised after '\' or ':', while in "a.." it is
  // part of a name. "C:.." is one element on this platform, so stripping it leaves nothing.
  const Case cases[] = {
      {"..", false, true, ""},        {"a/..", false, true, "a"},
      {"a\\..", false, true, ""},  // '\' is no separator here: the parent of the one element is empty
      {"C:..", false, true, ""},      {"a..", false, false, "a.."},
      {"a...", false, false, "a..."}, {"/x/.", true, false, "/x"},
      {"/x/..", false, true, "/x"},   {"/x/", true, false, "/x"},
      {"a/.", true, false, "a"},      {"/", false, false, "/"},
      {"/x", false, false, "/x"},     {".", true, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(is_dot_element(c.path), c.dot);
    EXPECT_EQ(ends_with_dot_dot(c.path), c.dot_dot);
    fs::path p = c.path;
    // Works on its argument in place, hence a new path object for each row.
    strip_dot_element(p);
    EXPECT_EQ(p, fs::path(c.stripped));
  }
  // The suffix test minds case, and a text shorter than the suffix is simply false.
  EXPECT_TRUE(ends_with("/a/b.lnk", ".lnk"));
  EXPECT_FALSE(ends_with("/a/b.LNK", ".lnk"));
  EXPECT_FALSE(ends_with("nk", ".lnk"));
}

TEST(PathTestsTest, ShortcutNamesAndNativeLooks) {
  // Goes by the extension without regard to case. "x.lnk/" ends in an empty element, which has no
  // extension.
  const std::pair<const char*, bool> shortcuts[] = {
      {"x.LNK", true},   {"x.Lnk", true}, {"/a/x.lnk", true},
      {"x.lnk2", false}, {"x.lk", false}, {".lnk", false},  // a hidden file without extension
      {"x.lnk/", false}, {"..", false},
  };
  for (const auto& [p, expected] : shortcuts) EXPECT_EQ(is_shortcut_file(p), expected) << p;
  // "C:\x" and "C:" pass, while "a:/b" and "/a:b", which contain a forward slash, do not.
  const std::pair<const char*, bool> natives[] = {
      {"C:\\x", true}, {"a:/b", false}, {"x", false}, {"", false}, {"C:", true}, {"/a:b", false},
  };
  for (const auto& [t, expected] : natives) EXPECT_EQ(looks_like_native_path(t), expected) << t;
}

TEST(PathTestsTest, ComposedForms) {
  // The same visible name in two spellings: é as one code point (C3 A9), and a plain e followed by
  // a combining accent (CC 81). The bytes differ, so ordinary path equality tells them apart;
  // equal_composed must not, but it must still see that "Cafe" lacks the accent.
  const fs::path composed = "/m/Caf\xC3\xA9";
  const fs::path decomposed = "/m/Cafe\xCC\x81";
  EXPECT_TRUE(is_precomposed(composed));
  EXPECT_FALSE(is_precomposed(decomposed));
  EXPECT_TRUE(equal_composed(composed, decomposed));
  EXPECT_FALSE(equal_composed(composed, "/m/Cafe"));
}

TEST(SizeTextsTest, FormatSize) {
  struct Case {
    std::uint64_t bytes;
    std::uint8_t decimals;
    std::uint32_t base;
    const char* text;
  };
  // 1536 / 1024 = 1.5 gives "1.5 kB". Values below the base stay in Bytes but still get their
  // decimals. The largest value is just under 16 * 1024^6, so it rounds to "16 EB". With base 10
  // it is divided eight times, down to YB, and keeps a long number. Bases 0 and 1 cannot scale
  // anything, so the bytes are printed as they are.
  const Case cases[] = {
      {1536, 1, 1024, "1.5 kB"},
      {500, 2, 1024, "500.00 Bytes"},
      {1023, 0, 1024, "1023 Bytes"},
      {1024, 0, 1024, "1 kB"},
      {1000, 1, 1000, "1.0 kB"},
      {1500000, 2, 1000, "1.50 MB"},
      {0, 0, 1024, "0 Bytes"},
      {std::numeric_limits<std::uint64_t>::max(), 0, 1024, "16 EB"},
      {std::numeric_limits<std::uint64_t>::max(), 1, 10, "184467440737.1 YB"},  // stops at the last unit
      {12345, 0, 1, "12345 Bytes"},
      {12345, 0, 0, "12345 Bytes"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_size(c.bytes, c.decimals, c.base), c.text) << c.bytes << " base " << c.base;
  }
}

TEST(SizeTextsTest, SizeInUnits) {
  struct Case {
    std::uint64_t bytes;
    std::uint8_t exponent;
    std::int32_t base;
    std::uint64_t units;
  };
  constexpr auto max = std::numeric_limits<std::uint64_t>::max();
  // The result is bytes / base^exponent, rounded: 1535 / 1024 is just under 1.5 and gives 1. A
  // negative quotient such as 1536 / -1024 = -1.5 gives 0, not a wrapped unsigned number. Base 0
  // gives 0 even with exponent 0.
  const Case cases[] = {
      {1536, 1, 1024, 2},  // a half rounds away from zero
      {1535, 1, 1024, 1},  {3 * 1024 * 1024, 2, 1024, 3}, {999, 0, 1024, 999}, {1536, 1, 0, 0},  // no division by zero
      {1536, 0, 0, 0},     {1536, 1, -1024, 0},           {1536, 2, -1024, 0},                   // 0.0015 rounds to 0
      {max, 0, 1000, max},  // rounds up to 2^64: saturated
      {max, 1, 1, max},
  };
  for (const Case& c : cases) {
    // The unary plus makes the 8-bit exponent print as a number; otherwise the stream would write
    // it as a character.
    EXPECT_EQ(size_in_units(c.bytes, c.exponent, c.base), c.units) << c.bytes << "/" << c.base << "^" << +c.exponent;
  }
}

TEST(SizeTextsTest, UniqueNameIsARandomVersion4Uuid) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string name = unique_name();
    // "yq_" and 32 hex digits without hyphens make 35 characters. This is a fatal check because
    // the substr and index calls below need the full length.
    ASSERT_EQ(name.size(), 35u);
    ASSERT_EQ(name.substr(0, 3), "yq_");
    const std::string digits = name.substr(3);
    EXPECT_EQ(digits.find_first_not_of("0123456789ABCDEF"), std::string::npos) << name;
    // Without hyphens the version digit of a UUID is at index 8 + 4 = 12 and the variant digit at
    // 16. The variant's top two bits are 10, which leaves 8, 9, A or B.
    EXPECT_EQ(digits[12], '4') << name;
    EXPECT_NE(std::string("89AB").find(digits[16]), std::string::npos) << name;
    seen.insert(name);
  }
  // The set drops duplicates, so a single repeated name would lower the count.
  EXPECT_EQ(seen.size(), 200u);
}

}  // namespace
