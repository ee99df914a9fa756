/*
 * Checks moving items to the trash, bringing them back, and the fallback to permanent removal.
 * send_to_trash moves the item into the trash's files folder, writes a matching .trashinfo file
 * into its info folder and fills a trash_item, which restore_from_trash takes later. Failures
 * arrive as filesystem_error with a fixed message and an error code, so the tests compare both.
 * The fixture points the home trash into a scratch folder; the last test works on a mount of its
 * own inside a child process.
 */
#include "yq/gp/files/Trash.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <thread>

#include "platform/com.hpp"
#include "platform/environment.hpp"
#include "platform/known_folders.hpp"
#include "platform/testing/isolated_child.hpp"
#include "platform/testing/scratch_dir.hpp"

namespace {

using namespace yq::filesystem;
namespace fs = std::filesystem;
using platform::testing::ScratchDir;

// A trash in a scratch data home, on the scratch folder's file system.
class TrashTest : public ::testing::Test {
 protected:
  // Must stay the first member: the paths and the environment below are built from it, and it is
  // destroyed after them.
  ScratchDir dir;
  fs::path data = dir.folder("data");
  // Just a path. The folder is not made here, so a test can put something else in its place first.
  fs::path trash = data / "Trash";
  platform::ScopedEnvironment env{std::make_shared<platform::FixedEnvironment>(
      std::map<std::string, std::string>{{"XDG_DATA_HOME", data.string()}, {"HOME", dir.folder("home").string()}})};
  // Comes after the environment scope, so the system folders are set up while the scratch
  // variables are in force.
  platform::ScopedKnownFolders folders{platform::make_system_known_folders()};

  // Expects `call` to throw the module's error with `message` and `code`.
  template <class F>
  static void expect_error(F call, const char* message, std::errc code) {
    // Other exception types are not caught here and end the test as a failure of their own.
    try {
      call();
      ADD_FAILURE() << "no exception";
    } catch (const std::filesystem::filesystem_error& e) {
      EXPECT_STREQ(e.what(), message);
      // Comparing with std::errc goes through the error condition, so a system code and a generic
      // code with the same meaning both match.
      EXPECT_EQ(e.code(), code);
    }
  }
};

TEST_F(TrashTest, FileGoesToTheHomeTrashWithItsInfoFile) {
  const fs::path file = dir.file("docs/a b%\xC3\xA9.txt", "text");
  trash_item item;
  ASSERT_TRUE(send_to_trash(file, false, &item));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(item.source_path, file);
  // The name in the files folder is the original one, byte for byte; escaping applies just to the
  // info file.
  EXPECT_EQ(item.trash_path, trash / "files" / "a b%\xC3\xA9.txt");
  EXPECT_FALSE(item.is_folder);
  EXPECT_EQ(ScratchDir::contents(item.trash_path), "text");

  const std::string info = ScratchDir::contents(trash / "info" / "a b%\xC3\xA9.txt.trashinfo");
  // regex_match must cover the whole text, so an extra line or a missing final newline fails. The
  // dot does not match a newline, which keeps the captured path on one line.
  const std::regex shape("\\[Trash Info\\]\nPath=(.*)\nDeletionDate=\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}\n");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(info, m, shape)) << info;
  // The recorded folder is the resolved one, so the expected text is made canonical too, in case
  // the scratch folder is reached through a link.
  const std::string folder = fs::canonical(dir / "docs").string();
  // The space becomes %20, the percent sign %25, and é its two bytes %C3%A9. The slashes between
  // folders stay as they are.
  EXPECT_EQ(m[1].str(), folder + "/a%20b%25%C3%A9.txt");
}

TEST_F(TrashTest, FolderAndLinkItems) {
  dir.file("tree/inner/f", "f");
  trash_item item;
  ASSERT_TRUE(send_to_trash(dir / "tree/", false, &item));  // a trailing separator names the folder
  EXPECT_TRUE(item.is_folder);
  EXPECT_EQ(item.trash_path, trash / "files" / "tree");
  EXPECT_EQ(ScratchDir::contents(item.trash_path / "inner/f"), "f");
  EXPECT_FALSE(fs::exists(dir / "tree"));

  // A link goes itself, even one whose target is gone.
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  ASSERT_TRUE(send_to_trash(dir / "dangling", false, &item));
  // symlink_status looks at the link itself. A test with exists would follow it and report false,
  // because the target is missing.
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(trash / "files" / "dangling")));
}

TEST_F(TrashTest, NameClashesGetNumbers) {
  std::vector<trash_item> items(3);
  for (int i = 0; i < 3; ++i) {
    // The files lie in three different folders but share the name "x", so they clash only inside
    // the trash.
    const fs::path file = dir.file("f" + std::to_string(i) + "/x", std::to_string(i));
    ASSERT_TRUE(send_to_trash(file, false, &items[i]));
  }
  EXPECT_EQ(items[0].trash_path.filename(), "x");
  // Numbering starts at 2, as the first item keeps the plain name.
  EXPECT_EQ(items[1].trash_path.filename(), "x.2");
  EXPECT_EQ(items[2].trash_path.filename(), "x.3");
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(ScratchDir::contents(items[i].trash_path), std::to_string(i));
    // The info file carries the number as well, since its name is the only tie to the item.
    EXPECT_TRUE(fs::exists(trash / "info" / (items[i].trash_path.filename().string() + ".trashinfo")));
  }
  // A name held in files/ without an info file is skipped too.
  dir.file("data/Trash/files/y", "orphan");
  trash_item y;
  ASSERT_TRUE(send_to_trash(dir.file("y", "new"), false, &y));
  EXPECT_EQ(y.trash_path.filename(), "y.2");
  // The skipped name must not get an info file, which would pair the orphan with an origin that is
  // not its own.
  EXPECT_FALSE(fs::exists(trash / "info" / "y.trashinfo"));
  EXPECT_EQ(ScratchDir::contents(trash / "files" / "y"), "orphan");
}

TEST_F(TrashTest, RestoreKeepsTheTrashName) {
  trash_item first, second;
  ASSERT_TRUE(send_to_trash(dir.file("a/x", "1"), false, &first));
  ASSERT_TRUE(send_to_trash(dir.file("b/x", "2"), false, &second));
  ASSERT_EQ(second.trash_path.filename(), "x.2");

  const fs::path back = dir.folder("back");
  // Only the folder part of the destination is used. The item lands there under its trash name,
  // "x.2", and not under the last element given.
  EXPECT_TRUE(restore_from_trash(second, back / "ignored-name"));
  EXPECT_EQ(ScratchDir::contents(back / "x.2"), "2");
  EXPECT_FALSE(fs::exists(second.trash_path));
  EXPECT_FALSE(fs::exists(trash / "info" / "x.2.trashinfo"));
  // The info file of the other "x" stays, so the restore removes just its own record.
  EXPECT_TRUE(fs::exists(trash / "info" / "x.trashinfo"));

  // The item is gone from the trash now; an empty destination is no place.
  expect_error([&] { restore_from_trash(second, back / "x"); }, "filesystem: invalid path argument",
               std::errc::invalid_argument);
  expect_error([&] { restore_from_trash(first, fs::path()); }, "filesystem: invalid path argument",
               std::errc::invalid_argument);
  // The name is taken in the destination folder: nothing is replaced.
  dir.file("back/x", "mine");
  // The trash name of `first` is "x", the same as the file just made in the destination. Both
  // files must survive the refusal.
  expect_error([&] { restore_from_trash(first, back / "x"); }, "filesystem: restore from trash failed",
               std::errc::file_exists);
  EXPECT_EQ(ScratchDir::contents(back / "x"), "mine");
  EXPECT_TRUE(fs::exists(first.trash_path));
  expect_error([&] { restore_from_trash(first, dir / "no-folder" / "x"); }, "filesystem: restore from trash failed",
               std::errc::no_such_file_or_directory);
  // back/x is a regular file, so it cannot serve as the destination folder. `first` is still in
  // the trash after each failure, which lets these calls use it again.
  expect_error([&] { restore_from_trash(first, back / "x" / "y"); }, "filesystem: restore from trash failed",
               std::errc::not_a_directory);
}

TEST_F(TrashTest, BadPathsAreInvalidWhateverTheFlag) {
  // With the permanent flag a missing item must not pass for one already removed; message and code
  // are the same either way.
  for (const bool permanent : {false, true}) {
    expect_error([&] { send_to_trash(fs::path(), permanent); }, "filesystem: invalid path argument",
                 std::errc::invalid_argument);
    expect_error([&] { send_to_trash(dir / "missing", permanent); }, "filesystem: invalid path argument",
                 std::errc::invalid_argument);
  }
}

TEST_F(TrashTest, RefusedTrashFallsBackToPermanentRemoval) {
  dir.file("data/Trash", "not a folder");  // the trash cannot be made
  const fs::path kept = dir.file("kept", "k");
  // Without the flag a trash that cannot be used means an error, and the file stays where it is.
  expect_error([&] { send_to_trash(kept, false); }, "filesystem: send to trash failed", std::errc::not_a_directory);
  EXPECT_TRUE(fs::exists(kept));

  trash_item item;
  // A marker value: any write to the item during the permanent removal would show.
  item.trash_path = "/untouched";
  EXPECT_TRUE(send_to_trash(kept, true, &item));
  EXPECT_FALSE(fs::exists(kept));
  EXPECT_EQ(item.trash_path, fs::path("/untouched"));  // not filled

  dir.file("full/f", "f");
  // Permanent removal does not empty a folder first, so one with content stays, while the empty
  // one below goes. The caller sees not_a_directory from the trash attempt, where a failed removal
  // would have meant a folder that is not empty.
  expect_error([&] { send_to_trash(dir / "full", true); }, "filesystem: send to trash failed",
               std::errc::not_a_directory);  // the trash's error, not the removal's
  EXPECT_TRUE(fs::exists(dir / "full/f"));
  dir.folder("empty");
  EXPECT_TRUE(send_to_trash(dir / "empty", true));
  EXPECT_FALSE(fs::exists(dir / "empty"));
}

TEST_F(TrashTest, ThreadInTheMultithreadedApartmentFailsWithIo) {
  const fs::path file = dir.file("f", "x");
  std::thread([&] {
    ASSERT_EQ(platform::co_initialize_ex(platform::ComModel::multithreaded), platform::hresult::s_ok);
    // The flag is left at its default here, which gives the same error as false.
    expect_error([&] { send_to_trash(file); }, "filesystem: send to trash failed", std::errc::io_error);
    EXPECT_TRUE(fs::exists(file));
    // The flag helps in this apartment too: the trash refuses, and the file is then removed for
    // good.
    EXPECT_TRUE(send_to_trash(file, true));
    EXPECT_FALSE(fs::exists(file));
    platform::co_uninitialize();
  }).join();

  // A thread without COM leaves it as it found it.
  trash_item item;
  std::thread([&] {
    ASSERT_TRUE(send_to_trash(dir.file("g", "x"), false, &item));
    EXPECT_FALSE(platform::current_com_apartment().initialized);
    // Only now does the thread enter the multithreaded apartment, so the item was trashed normally
    // and the restore is the call that gets refused.
    ASSERT_EQ(platform::co_initialize_ex(platform::ComModel::multithreaded), platform::hresult::s_ok);
    expect_error([&] { restore_from_trash(item, dir / "g"); }, "filesystem: restore from trash failed",
                 std::errc::io_error);
    platform::co_uninitialize();
  }).join();
}

// An item on another file system goes to that file system's trash. Each case
// runs on a private tmpfs (a mount namespace of its own); another user (uid
// 4242, in a forked child) prepares what the case needs. A per-user folder
// that is not the user's own, or is open to others, is never used.
TEST_F(TrashTest, ItemsOnAnotherMountGoToItsOwnedTrash) {
  constexpr uid_t other = 4242;
  const fs::path mount = dir.folder("mnt");
  // The other user needs the execute right on the scratch folder to pass through it to the mount.
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  const std::string uid = std::to_string(::getuid());
  // "theirs" means owned by the other user and "open" means mode 0755 instead of 0700. The sticky
  // cases differ in the per-user folder below a shared .Trash; the own cases put something in
  // place of the .Trash-uid folder at the top of the mount.
  enum Setup { nothing, sticky, sticky_theirs, sticky_open, sticky_files_theirs, not_sticky, own_theirs, own_link };
  struct Case {
    Setup setup;
    const char* trash;  // below the mount, "" when the item is refused
  };
  // For uid 1000 these are ".Trash/1000" and ".Trash-1000". The cases keep c_str() pointers into
  // both strings, so the strings must outlive the table and stay unchanged.
  const std::string shared = ".Trash/" + uid, own = ".Trash-" + uid;
  // The shared folder wins only if .Trash is sticky and the user's folder in it, with its files
  // folder, is private and their own. Otherwise the .Trash-uid folder is used, and if that is
  // unfit too, the item is refused.
  const Case cases[] = {
      {nothing, own.c_str()},
      {sticky, shared.c_str()},
      {sticky_theirs, own.c_str()},
      {sticky_open, own.c_str()},
      {sticky_files_theirs, own.c_str()},
      {not_sticky, own.c_str()},
      {own_theirs, ""},
      {own_link, ""},
  };
  // The body reports through its return value, empty for success and a text for failure, because
  // GoogleTest assertions made in a child process would not reach the parent's result.
  const platform::testing::ChildOutcome outcome = platform::testing::run_in_child([&]() -> std::string {
    if (std::string e = platform::testing::mount_private_tmpfs(mount, 1 << 20); !e.empty()) return e;
    for (const Case& c : cases) {
      const std::string where = "case " + std::to_string(c.setup) + ": ";
      // The mount serves all cases, so whatever the last one left is cleared first.
      for (const auto& e : fs::directory_iterator(mount)) fs::remove_all(e.path());
      const fs::path outside = dir.folder("outside-" + std::to_string(c.setup));
      // What the other user makes, as that user.
      const auto prepared = platform::testing::run_in_child([&]() -> std::string {
        // The umask can take bits away from the mode given to mkdir; the chmod sets it exactly,
        // sticky bit included.
        auto make = [](const fs::path& p, mode_t mode) {
          if (::mkdir(p.c_str(), mode) != 0 || ::chmod(p.c_str(), mode) != 0) throw std::runtime_error(p.string());
        };
        if (c.setup == sticky || c.setup == sticky_theirs || c.setup == sticky_open || c.setup == sticky_files_theirs)
          make(mount / ".Trash", 01777);
        if (c.setup == not_sticky) make(mount / ".Trash", 0777);
        if (::chmod(mount.c_str(), 01777) != 0) return "chmod failed";  // a top every user may write
        // Everything made above this line belongs to the starting user, everything below it to uid
        // 4242. The change of user is confined to this inner child, so the cases go on under the
        // starting user.
        if (std::string e = platform::testing::become_user(other); !e.empty()) return e;
        if (c.setup == sticky_theirs) make(mount / shared, 0700);
        if (c.setup == own_theirs) make(mount / own, 0700);
        return {};
      });
      if (prepared.result != platform::testing::ChildOutcome::passed) return where + prepared.text;
      // The folder has the right owner, so the mode 0755 alone must rule it out.
      if (c.setup == sticky_open) {
        ::mkdir((mount / shared).c_str(), 0700);
        ::chmod((mount / shared).c_str(), 0755);
      }
      if (c.setup == sticky_files_theirs) {
        ::mkdir((mount / shared).c_str(), 0700);
        ::mkdir((mount / shared / "files").c_str(), 0700);
        // The per-user folder itself passes here; only the files folder inside has the wrong
        // owner, so a check of the top level would not be enough.
        if (::chown((mount / shared / "files").c_str(), other, other) != 0) return where + "chown failed";
      }
      // The link leads to a folder that the user does own, so a check that follows links would
      // accept it.
      if (c.setup == own_link) fs::create_directory_symlink(outside, mount / own);

      const fs::path item = mount / "doc.txt";
      { std::ofstream(item) << "secret"; }
      trash_item got;
      bool sent = false;
      try {
        sent = send_to_trash(item, false, &got);
      } catch (const std::filesystem::filesystem_error& e) {
        if (*c.trash != '\0') return where + "refused: " + e.what();
        // A refusal is right only for the cases with an empty trash name, and only with this code.
        // `sent` then stays false for the checks below.
        if (e.code() != std::errc::permission_denied) return where + "wrong error: " + e.code().message();
      }
      if (*c.trash == '\0') {
        if (sent || !fs::exists(item)) return where + "the item left for a trash not the user's own";
        // A refusal must also come before anything is created: the link's target and the other
        // user's folder are both still empty.
        if (!fs::is_empty(outside)) return where + "something made through the link";
        if (c.setup == own_theirs && !fs::is_empty(mount / own)) return where + "something made in their folder";
        continue;
      }
      const fs::path root = mount / c.trash;
      if (!sent || got.trash_path != root / "files" / "doc.txt") return where + "in " + got.trash_path.string();
      if (ScratchDir::contents(got.trash_path) != "secret") return where + "content";
      const std::string info = ScratchDir::contents(root / "info" / "doc.txt.trashinfo");
      // A trash on a mount records the path relative to the top of that mount, hence the bare
      // name, unlike the full path in the home trash.
      if (info.find("\nPath=doc.txt\n") == std::string::npos) return where + "info " + info;
      for (const fs::path& p : {root, root / "files", root / "info"}) {
        struct stat st {};
        // lstat does not follow links, so a link to a private folder would not pass as one. The
        // mask 0777 leaves the type bits out of the comparison.
        if (::lstat(p.c_str(), &st) != 0 || st.st_uid != ::getuid() || (st.st_mode & 0777) != 0700)
          return where + p.string() + " not private";
      }
      // The other user's folders hold nothing of the victim's.
      if (c.setup == sticky_theirs && !fs::is_empty(mount / shared)) return where + "in their folder";
      // The user's item went to the .Trash-uid folder, so the rejected files folder must still be
      // empty.
      if (c.setup == sticky_files_theirs && !fs::is_empty(mount / shared / "files")) return where + "in their files";
    }
    return {};
  });
  // GTEST_SKIP returns from the test, so a skipped child is not counted as a failure by the check
  // below.
  if (outcome.result == platform::testing::ChildOutcome::skipped) GTEST_SKIP() << outcome.text;
  EXPECT_EQ(outcome.result, platform::testing::ChildOutcome::passed) << outcome.text;
}

}  // namespace
