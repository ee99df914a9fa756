/*
 * Checks listing, copying, moving, removing and opening up files and folders on a real scratch
 * folder. Failures come back as false, with the reason in an error code where the call takes one,
 * and the tests then look at the disk to see what was kept. Moves reach the system through a
 * replaceable renamer, so a move between two file systems can be played out on one. The sharing
 * tests go down to permission bits, ACLs and a child process acting as another user.
 */
#include "yq/gp/files/FileOperations.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "platform/testing/isolated_child.hpp"
#include "platform/testing/scratch_dir.hpp"
#include "platform/testing/small_file_system.hpp"

namespace {

using namespace yq::filesystem;
namespace fs = std::filesystem;
using platform::testing::ScratchDir;

// Collects names into a set because a folder is listed in no fixed order.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& e : directory_entries(folder)) names.insert(e.path().filename().string());
  return names;
}

TEST(FileOperationsTest, ListingAndCounting) {
  ScratchDir dir;
  dir.file("a", "1");
  dir.file("b", "2");
  dir.folder("sub/deeper");
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"a", "b", "sub"}));
  EXPECT_EQ(count_entries(dir.path()), 3u);
  std::size_t all = 0;
  for (const auto& e : recursive_directory_entries(dir.path())) {
    (void)e;
    ++all;
  }
  // The four are a, b, sub and sub/deeper; count_entries above gives 3 because it does not go down
  // into sub.
  EXPECT_EQ(all, 4u);
  EXPECT_EQ(count_entries(dir / "missing"), 0u);
  EXPECT_EQ(count_entries(dir / "a"), 0u);  // not a folder
  // A missing folder gives an empty range, so callers can loop over it without a check.
  auto none = recursive_directory_entries(dir / "missing");
  EXPECT_TRUE(none.begin() == none.end());
}

TEST(FileOperationsTest, CopyFilesAndFolders) {
  ScratchDir dir;
  std::error_code ec;
  const fs::path a = dir.file("a", "alpha");
  EXPECT_TRUE(copy_path(a, dir / "a2", false, ec)) << ec.message();
  EXPECT_EQ(ScratchDir::contents(dir / "a2"), "alpha");
  // a2 exists from the copy above, and a copy does not overwrite it.
  EXPECT_FALSE(copy_path(a, dir / "a2", false, ec));
  EXPECT_EQ(ec, std::errc::file_exists);

  // A folder of files into a new folder.
  dir.file("src/x", "x");
  dir.file("src/y", "y");
  EXPECT_TRUE(copy_path(dir / "src", dir / "dst", true, ec)) << ec.message();
  EXPECT_EQ(names_in(dir / "dst"), (std::set<std::string>{"x", "y"}));
  EXPECT_EQ(ScratchDir::contents(dir / "dst/y"), "y");

  // Into a folder that already holds entries: nothing copied.
  dir.file("full/keep", "k");
  EXPECT_FALSE(copy_path(dir / "src", dir / "full", true, ec));
  EXPECT_EQ(ec, std::errc::directory_not_empty);
  EXPECT_EQ(names_in(dir / "full"), std::set<std::string>{"keep"});

  // An empty folder makes an empty folder; an empty existing one is fine.
  dir.folder("empty");
  EXPECT_TRUE(copy_path(dir / "empty", dir / "empty2", true, ec));
  EXPECT_TRUE(fs::is_directory(dir / "empty2"));
  dir.folder("ready");
  // An existing destination folder is accepted as long as it is empty, unlike "full" above.
  EXPECT_TRUE(copy_path(dir / "src", dir / "ready", true, ec));
  EXPECT_EQ(names_in(dir / "ready"), (std::set<std::string>{"x", "y"}));

  // A sub-folder stops the copy.
  dir.file("nested/f", "f");
  dir.folder("nested/sub");
  EXPECT_FALSE(copy_path(dir / "nested", dir / "nested2", true, ec));
  EXPECT_TRUE(ec);
  // Only the sub-folder is checked, since f may or may not have been copied before the failure.
  EXPECT_FALSE(fs::exists(dir / "nested2/sub"));

  EXPECT_FALSE(copy_path(dir / "missing", dir / "m2", true, ec));
  EXPECT_TRUE(ec);
}

// Answers every rename as a rename between two file systems.
class CrossDeviceRenamer final : public path_renamer {
 public:
  // Can be changed during a test, to switch from the one error that calls for a copy to one that
  // must not.
  std::errc error = std::errc::cross_device_link;
  int calls = 0;
  void rename(const fs::path&, const fs::path&, std::error_code& ec) override {
    ++calls;
    // Nothing on disk is touched, so whatever a test finds moved was copied and then removed at
    // the source.
    ec = std::make_error_code(error);
  }
};

TEST(FileOperationsTest, MoveRenamesOrCopiesAcrossFileSystems) {
  ScratchDir dir;
  std::error_code ec;
  const fs::path a = dir.file("a", "alpha");
  const fs::path b = dir.file("b", "beta");
  // A plain POSIX rename would silently replace b, so move_path has to refuse an existing
  // destination itself.
  EXPECT_FALSE(move_path(a, b, false, ec));
  EXPECT_EQ(ec, std::errc::file_exists);
  EXPECT_EQ(ScratchDir::contents(a), "alpha");
  EXPECT_EQ(ScratchDir::contents(b), "beta");
  EXPECT_FALSE(move_path(a, dir.path(), false, ec));  // an existing folder too
  EXPECT_EQ(ec, std::errc::file_exists);

  EXPECT_TRUE(move_path(a, dir / "c", false, ec)) << ec.message();
  EXPECT_FALSE(fs::exists(a));
  EXPECT_EQ(ScratchDir::contents(dir / "c"), "alpha");

  // The test keeps its own pointer to the renamer to read the call count and to change the error
  // later on. It stays installed until the end of the test.
  auto renamer = std::make_shared<CrossDeviceRenamer>();
  platform::ScopedService<path_renamer> scope(path_renamer_service(), renamer);
  EXPECT_TRUE(move_path(dir / "c", dir / "d", false, ec)) << ec.message();
  // One call shows that the rename was tried before falling back to the copy.
  EXPECT_EQ(renamer->calls, 1);
  EXPECT_FALSE(fs::exists(dir / "c"));
  EXPECT_EQ(ScratchDir::contents(dir / "d"), "alpha");

  dir.file("folder/x", "x");
  EXPECT_TRUE(move_path(dir / "folder", dir / "folder2", true, ec)) << ec.message();
  EXPECT_FALSE(fs::exists(dir / "folder"));
  EXPECT_EQ(ScratchDir::contents(dir / "folder2/x"), "x");

  // A copy that fails keeps the source and leaves no destination (nor a
  // temporary beside it).
  dir.folder("deep/sub");
  // The sub-folder makes the folder copy fail, as in the copy test, so this move cannot complete.
  dir.file("deep/a", "a");
  // Comparing whole listings catches a leftover temporary whatever its name.
  const auto before = platform::testing::folderListing(dir.path());
  EXPECT_FALSE(move_path(dir / "deep", dir / "deep2", true, ec));
  EXPECT_TRUE(fs::exists(dir / "deep/sub"));
  EXPECT_EQ(ScratchDir::contents(dir / "deep/a"), "a");
  EXPECT_FALSE(fs::exists(dir / "deep2"));
  EXPECT_EQ(platform::testing::folderListing(dir.path()), before);

  // Any other rename error is passed on as it is: no copy is made and the source stays.
  renamer->error = std::errc::permission_denied;
  EXPECT_FALSE(move_path(dir / "d", dir / "e", false, ec));
  EXPECT_EQ(ec, std::errc::permission_denied);
  EXPECT_TRUE(fs::exists(dir / "d"));
  EXPECT_FALSE(fs::exists(dir / "e"));
}

TEST(FileOperationsTest, Remove) {
  ScratchDir dir;
  std::error_code ec;
  dir.file("tree/a/b", "b");
  EXPECT_TRUE(remove_path(dir.file("f", "x"), false, ec));
  EXPECT_FALSE(fs::exists(dir / "f"));
  // Without the recursive flag a folder that has entries is refused; the same call with true
  // removes the whole tree.
  EXPECT_FALSE(remove_path(dir / "tree", false, ec));
  EXPECT_EQ(ec, std::errc::directory_not_empty);
  EXPECT_TRUE(remove_path(dir / "tree", true, ec));
  EXPECT_FALSE(fs::exists(dir / "tree"));
  // Nothing to remove counts as success, with no error left in ec.
  EXPECT_TRUE(remove_path(dir / "missing", false, ec));
  EXPECT_FALSE(ec);
}

TEST(FileOperationsTest, GrantWriteToEveryone) {
  ScratchDir dir;
  const fs::path file = dir.file("f", "x");
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ASSERT_TRUE(grant_write_to_authenticated_users(file));
  const auto perms = fs::status(file).permissions();
  // The grant adds only write bits: 0640 becomes 0662, and others still cannot read.
  EXPECT_EQ(perms, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::group_write |
                       fs::perms::others_write);
  EXPECT_FALSE(grant_write_to_authenticated_users(dir / "missing"));

  const fs::path folder = dir.folder("shared");
  fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  if (!grant_write_to_authenticated_users(folder)) {
    acl_t probe = acl_get_file(folder.c_str(), ACL_TYPE_DEFAULT);
    // A file system without ACLs cannot pass on the access, so the test is skipped there; any
    // other failure of the grant is a real one.
    if (probe == nullptr && errno == ENOTSUP) GTEST_SKIP() << "no ACLs on this file system";
    if (probe != nullptr) acl_free(probe);
    FAIL() << "grant on a folder failed";
  }
  EXPECT_TRUE((fs::status(folder).permissions() & fs::perms::others_write) != fs::perms::none);
  // A file created in the folder later inherits the write access, whatever
  // the creating process's umask.
  const mode_t old_mask = ::umask(022);
  const int fd = ::open((folder / "new").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0666);
  ::umask(old_mask);
  ASSERT_GE(fd, 0);
  ::close(fd);
  const auto inherited = fs::status(folder / "new").permissions();
  EXPECT_TRUE((inherited & fs::perms::group_write) != fs::perms::none);
  EXPECT_TRUE((inherited & fs::perms::others_write) != fs::perms::none);
}

// Another user may add files to a folder opened to everyone, but never
// remove or replace a file that is not theirs: the folder is sticky.
TEST(FileOperationsTest, FolderOpenedToEveryoneKeepsEachUsersFiles) {
  ScratchDir dir;
  const fs::path folder = dir.folder("shared");
  // The other user must pass through the scratch folder to reach the shared one; execute
  // permission alone allows that without letting it be listed.
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::others_exec);
  fs::permissions(folder, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  if (!grant_write_to_authenticated_users(folder)) GTEST_SKIP() << "no ACLs on this file system";
  EXPECT_TRUE((fs::status(folder).permissions() & fs::perms::sticky_bit) != fs::perms::none);
  const fs::path mine = dir.file("shared/mine", "kept");
  ASSERT_TRUE(grant_write_to_authenticated_users(mine));
  EXPECT_TRUE((fs::status(mine).permissions() & fs::perms::sticky_bit) == fs::perms::none) << "files stay plain";
  if (::getuid() != 0) GTEST_SKIP() << "acting as another user needs root";

  // As another user: add a file, then try to remove and replace ours.
  const std::string theirs = (folder / "theirs").string();
  // The user is changed in a child process, so this one keeps its rights for the checks that
  // follow.
  const platform::testing::ChildOutcome outcome = platform::testing::run_in_child([&]() -> std::string {
    if (std::string e = platform::testing::become_user(65534); !e.empty()) return e;
    // O_EXCL makes sure that the file is newly created and so owned by the other user.
    const int fd = ::open(theirs.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0) return "another user cannot add a file: " + std::string(std::strerror(errno));
    ::close(fd);
    if (::unlink(mine.c_str()) == 0) return "another user removed our file";
    // The source is the other user's own file, so a refusal can only come from the sticky rule
    // protecting the target.
    if (::rename(theirs.c_str(), mine.c_str()) == 0) return "another user replaced our file";
    // The file itself stays writable by all, as granted.
    const int w = ::open(mine.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    // The file is opened but nothing is written, so its text can still be compared with "kept"
    // below.
    if (w < 0) return "another user cannot write our file: " + std::string(std::strerror(errno));
    ::close(w);
    return {};
  });
  // A child that could not act as another user has proved nothing, so skipping fails the test
  // here.
  ASSERT_NE(outcome.result, platform::testing::ChildOutcome::skipped) << outcome.text;
  EXPECT_EQ(outcome.result, platform::testing::ChildOutcome::passed) << outcome.text;
  EXPECT_EQ(ScratchDir::contents(mine), "kept");
  EXPECT_TRUE(fs::exists(folder / "theirs"));
}

}  // namespace
