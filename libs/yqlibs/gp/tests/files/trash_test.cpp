#include "yq/gp/files/Trash.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "platform/com.hpp"
#include "platform/environment.hpp"
#include "platform/known_folders.hpp"
#include "platform/testing/scratch_dir.hpp"

namespace {

using namespace yq::filesystem;
namespace fs = std::filesystem;
using platform::testing::ScratchDir;

// A trash in a scratch data home, on the scratch folder's file system.
class TrashTest : public ::testing::Test {
 protected:
  ScratchDir dir;
  fs::path data = dir.folder("data");
  fs::path trash = data / "Trash";
  platform::ScopedEnvironment env{std::make_shared<platform::FixedEnvironment>(
      std::map<std::string, std::string>{{"XDG_DATA_HOME", data.string()}, {"HOME", dir.folder("home").string()}})};
  platform::ScopedKnownFolders folders{platform::make_system_known_folders()};

  // Expects `call` to throw the module's error with `message` and `code`.
  template <class F>
  static void expect_error(F call, const char* message, std::errc code) {
    try {
      call();
      ADD_FAILURE() << "no exception";
    } catch (const std::filesystem::filesystem_error& e) {
      EXPECT_STREQ(e.what(), message);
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
  EXPECT_EQ(item.trash_path, trash / "files" / "a b%\xC3\xA9.txt");
  EXPECT_FALSE(item.is_folder);
  EXPECT_EQ(ScratchDir::contents(item.trash_path), "text");

  const std::string info = ScratchDir::contents(trash / "info" / "a b%\xC3\xA9.txt.trashinfo");
  const std::regex shape("\\[Trash Info\\]\nPath=(.*)\nDeletionDate=\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}\n");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(info, m, shape)) << info;
  const std::string folder = fs::canonical(dir / "docs").string();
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
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(trash / "files" / "dangling")));
}

TEST_F(TrashTest, NameClashesGetNumbers) {
  std::vector<trash_item> items(3);
  for (int i = 0; i < 3; ++i) {
    const fs::path file = dir.file("f" + std::to_string(i) + "/x", std::to_string(i));
    ASSERT_TRUE(send_to_trash(file, false, &items[i]));
  }
  EXPECT_EQ(items[0].trash_path.filename(), "x");
  EXPECT_EQ(items[1].trash_path.filename(), "x.2");
  EXPECT_EQ(items[2].trash_path.filename(), "x.3");
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(ScratchDir::contents(items[i].trash_path), std::to_string(i));
    EXPECT_TRUE(fs::exists(trash / "info" / (items[i].trash_path.filename().string() + ".trashinfo")));
  }
  // A name held in files/ without an info file is skipped too.
  dir.file("data/Trash/files/y", "orphan");
  trash_item y;
  ASSERT_TRUE(send_to_trash(dir.file("y", "new"), false, &y));
  EXPECT_EQ(y.trash_path.filename(), "y.2");
  EXPECT_FALSE(fs::exists(trash / "info" / "y.trashinfo"));
  EXPECT_EQ(ScratchDir::contents(trash / "files" / "y"), "orphan");
}

TEST_F(TrashTest, RestoreKeepsTheTrashName) {
  trash_item first, second;
  ASSERT_TRUE(send_to_trash(dir.file("a/x", "1"), false, &first));
  ASSERT_TRUE(send_to_trash(dir.file("b/x", "2"), false, &second));
  ASSERT_EQ(second.trash_path.filename(), "x.2");

  const fs::path back = dir.folder("back");
  EXPECT_TRUE(restore_from_trash(second, back / "ignored-name"));
  EXPECT_EQ(ScratchDir::contents(back / "x.2"), "2");
  EXPECT_FALSE(fs::exists(second.trash_path));
  EXPECT_FALSE(fs::exists(trash / "info" / "x.2.trashinfo"));
  EXPECT_TRUE(fs::exists(trash / "info" / "x.trashinfo"));

  // The item is gone from the trash now; an empty destination is no place.
  expect_error([&] { restore_from_trash(second, back / "x"); }, "filesystem: invalid path argument",
               std::errc::invalid_argument);
  expect_error([&] { restore_from_trash(first, fs::path()); }, "filesystem: invalid path argument",
               std::errc::invalid_argument);
  // The name is taken in the destination folder: nothing is replaced.
  dir.file("back/x", "mine");
  expect_error([&] { restore_from_trash(first, back / "x"); }, "filesystem: restore from trash failed",
               std::errc::file_exists);
  EXPECT_EQ(ScratchDir::contents(back / "x"), "mine");
  EXPECT_TRUE(fs::exists(first.trash_path));
  expect_error([&] { restore_from_trash(first, dir / "no-folder" / "x"); }, "filesystem: restore from trash failed",
               std::errc::no_such_file_or_directory);
  expect_error([&] { restore_from_trash(first, back / "x" / "y"); }, "filesystem: restore from trash failed",
               std::errc::not_a_directory);
}

TEST_F(TrashTest, BadPathsAreInvalidWhateverTheFlag) {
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
  expect_error([&] { send_to_trash(kept, false); }, "filesystem: send to trash failed", std::errc::not_a_directory);
  EXPECT_TRUE(fs::exists(kept));

  trash_item item;
  item.trash_path = "/untouched";
  EXPECT_TRUE(send_to_trash(kept, true, &item));
  EXPECT_FALSE(fs::exists(kept));
  EXPECT_EQ(item.trash_path, fs::path("/untouched"));  // not filled

  dir.file("full/f", "f");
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
    expect_error([&] { send_to_trash(file); }, "filesystem: send to trash failed", std::errc::io_error);
    EXPECT_TRUE(fs::exists(file));
    EXPECT_TRUE(send_to_trash(file, true));
    EXPECT_FALSE(fs::exists(file));
    platform::co_uninitialize();
  }).join();

  // A thread without COM leaves it as it found it.
  trash_item item;
  std::thread([&] {
    ASSERT_TRUE(send_to_trash(dir.file("g", "x"), false, &item));
    EXPECT_FALSE(platform::current_com_apartment().initialized);
    ASSERT_EQ(platform::co_initialize_ex(platform::ComModel::multithreaded), platform::hresult::s_ok);
    expect_error([&] { restore_from_trash(item, dir / "g"); }, "filesystem: restore from trash failed",
                 std::errc::io_error);
    platform::co_uninitialize();
  }).join();
}

}  // namespace
