/*
 * Checks how folder ids become paths: first the parser for user-dirs lines, then the lookup, which
 * draws on environment values, that file and fixed defaults. The fixture puts a FixedEnvironment
 * in place before it makes the lookup, so tests steer it through env and through files in a
 * scratch folder. One lookup object is asked again after env or a file has changed and must give
 * the new answer, so it may not hold on to earlier results.
 */
#include "platform/known_folders.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include "platform/environment.hpp"
#include "platform/testing/scratch_dir.hpp"

namespace {

using namespace platform;
namespace fs = std::filesystem;
using platform::testing::ScratchDir;

TEST(KnownFoldersTest, UserDirsLines) {
  struct Case {
    const char* line;
    const char* name;  // nullptr: the line is skipped
    const char* path;
  };
  // A value has to be quoted and start with $HOME as a whole word or with a slash: $HOMEX/d and
  // relative/d are both skipped. Escaped quotes are unescaped, and "$HOME/" gives /h without the
  // trailing slash.
  const Case cases[] = {
      {"XDG_DOCUMENTS_DIR=\"$HOME/Documents\"", "DOCUMENTS", "/h/Documents"},
      {"  XDG_MUSIC_DIR = \"$HOME/My Music\"  # trailing", "MUSIC", "/h/My Music"},
      {"XDG_DESKTOP_DIR=\"$HOME\"", "DESKTOP", "/h"},
      {"XDG_DESKTOP_DIR=\"$HOME/\"", "DESKTOP", "/h"},
      {"XDG_PICTURES_DIR=\"/data/pic \\\"1\\\"\"", "PICTURES", "/data/pic \"1\""},
      {"XDG_DOWNLOAD_DIR=\"$HOMEX/d\"", nullptr, nullptr},
      {"XDG_DOWNLOAD_DIR=\"relative/d\"", nullptr, nullptr},
      {"XDG_DOWNLOAD_DIR=\"/unterminated", nullptr, nullptr},
      {"XDG_DOWNLOAD_DIR=/no/quotes", nullptr, nullptr},
      {"XDG__DIR=\"/x\"", nullptr, nullptr},
      {"# XDG_DOCUMENTS_DIR=\"/x\"", nullptr, nullptr},
      {"OTHER_DIR=\"/x\"", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const auto dirs = parse_user_dirs(c.line, "/h");
    if (c.name == nullptr) {
      EXPECT_TRUE(dirs.empty());
    } else {
      ASSERT_EQ(dirs.size(), 1u);
      EXPECT_EQ(dirs.begin()->first, c.name);
      EXPECT_EQ(dirs.begin()->second, fs::path(c.path));
    }
  }
  // The first line ends in a carriage return, which must not spoil it, and the unreadable line in
  // the middle is passed over without ending the parse.
  const auto both = parse_user_dirs("XDG_MUSIC_DIR=\"/a\"\r\nbad\nXDG_MUSIC_DIR=\"/b\"\n", "/h");
  ASSERT_EQ(both.size(), 1u);
  EXPECT_EQ(both.at("MUSIC"), fs::path("/b"));  // the last line wins
}

class SystemKnownFoldersTest : public ::testing::Test {
 protected:
  ScratchDir dir;
  // The order of these members matters: env exists before scope installs it, and folders is made
  // under it. Destruction runs the other way round, so the environment outlives the lookup.
  std::shared_ptr<FixedEnvironment> env = std::make_shared<FixedEnvironment>();
  ScopedEnvironment scope{env};
  std::shared_ptr<KnownFolders> folders = make_system_known_folders();
};

TEST_F(SystemKnownFoldersTest, UserFoldersComeFromHomeAndTheUserDirsFile) {
  const fs::path home = dir.folder("home");
  env->set("HOME", home.string());
  EXPECT_EQ(folders->find(known_folder::profile), home);
  // Without the file there is no guess at a documents folder under the home, while local_app_data
  // on the next line does have a default there.
  EXPECT_EQ(folders->find(known_folder::documents), std::nullopt);  // no user-dirs file
  EXPECT_EQ(folders->find(known_folder::local_app_data), home / ".local" / "share");

  dir.folder("home/.config");
  dir.file("home/.config/user-dirs.dirs",
           "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\nXDG_DOWNLOAD_DIR=\"/dl\"\n"
           "XDG_DESKTOP_DIR=\"$HOME/Desk\"\nXDG_MUSIC_DIR=\"$HOME/M\"\n");
  EXPECT_EQ(folders->find(known_folder::documents), home / "Docs");
  EXPECT_EQ(folders->find(known_folder::downloads), fs::path("/dl"));
  EXPECT_EQ(folders->find(known_folder::desktop), home / "Desk");
  EXPECT_EQ(folders->find(known_folder::music), home / "M");
  EXPECT_EQ(folders->find(known_folder::pictures), std::nullopt);  // not in the file

  // XDG_CONFIG_HOME moves the file; a relative value is ignored.
  const fs::path config = dir.folder("config");
  dir.file("config/user-dirs.dirs", "XDG_PICTURES_DIR=\"$HOME/P\"\n");
  env->set("XDG_CONFIG_HOME", "relative");
  // The relative value falls back to .config under the home, whose file names no pictures folder.
  EXPECT_EQ(folders->find(known_folder::pictures), std::nullopt);
  env->set("XDG_CONFIG_HOME", config.string());
  EXPECT_EQ(folders->find(known_folder::pictures), home / "P");
  // The moved file replaces the one under the home; the two are not merged, so the documents entry
  // from before is gone.
  EXPECT_EQ(folders->find(known_folder::documents), std::nullopt);

  env->set("XDG_DATA_HOME", "/data/share");
  EXPECT_EQ(folders->find(known_folder::local_app_data), fs::path("/data/share"));
}

TEST_F(SystemKnownFoldersTest, ProfileFallsBackToThePasswordEntry) {
  const auto profile = folders->find(known_folder::profile);  // no HOME in the environment
  ASSERT_TRUE(profile.has_value());
  EXPECT_TRUE(profile->is_absolute());
}

TEST_F(SystemKnownFoldersTest, MachineFoldersHaveDefaultsAndOverrides) {
  EXPECT_EQ(folders->find(known_folder::program_data), fs::path("/var/lib"));
  EXPECT_EQ(folders->find(known_folder::program_files), fs::path("/opt"));
  EXPECT_EQ(folders->find(known_folder::public_documents), fs::path("/srv/public"));
  env->set("YQ_PROGRAM_DATA_DIR", "/etc/yq-data").set("YQ_PROGRAM_FILES_DIR", "not/absolute");
  EXPECT_EQ(folders->find(known_folder::program_data), fs::path("/etc/yq-data"));
  // The override is not an absolute path, so the default stays in force.
  EXPECT_EQ(folders->find(known_folder::program_files), fs::path("/opt"));
  // An id that stands for no known folder gives an empty result.
  EXPECT_EQ(folders->find(Guid{1, 2, 3, {}}), std::nullopt);
}

}  // namespace
