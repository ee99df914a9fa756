/*
 * Checks how link file names are formed from text, then makes and resolves real links in a scratch
 * folder. The calls take the path by reference and write their result back into it: the create
 * calls put in the link file they made, and resolve_shortcut puts in the target. The tests
 * therefore read results from the variable they passed and copy a link path before resolving it.
 * The last test covers failing calls, including one on a thread in the multithreaded COM
 * apartment.
 */
#include "yq/gp/files/ShellLinks.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "platform/com.hpp"
#include "platform/testing/scratch_dir.hpp"

namespace {

using namespace yq::filesystem;
namespace fs = std::filesystem;
using platform::testing::ScratchDir;

TEST(ShellLinksTest, LinkFileNames) {
  struct Case {
    const char* link;
    const char* file;
  };
  const Case names[] = {
      {"/l/app", "/l/app.lnk"},
      {"/l/app.lnk", "/l/app.lnk"},
      {"/l/app.LNK", "/l/app.LNK.lnk"},  // the suffix test is exact
      {"/l/app.exe", "/l/app.exe.lnk"},
  };
  for (const Case& c : names) EXPECT_EQ(shortcut_file_path(c.link), fs::path(c.file)) << c.link;
  // Here `link` holds the folder, and the file name comes from the target "/t/app.exe".
  const Case folders[] = {
      {"/l", "/l/app.exe.lnk"},
      {"/l/", "/l/app.exe.lnk"},
      {"/l/.", "/l/app.exe.lnk"},
      {"/l/sub/..", "/l/sub/app.exe.lnk"},  // lexical: the ".." element is dropped
  };
  for (const Case& c : folders) {
    EXPECT_EQ(shortcut_file_in_folder("/t/app.exe", c.link), fs::path(c.file)) << c.link;
  }
  // A target that is itself a link file keeps its name and does not get a second suffix.
  EXPECT_EQ(shortcut_file_in_folder("/t/app.lnk", "/l"), fs::path("/l/app.lnk"));
}

TEST(ShellLinksTest, CreateAndResolve) {
  ScratchDir dir;
  const fs::path target = dir.file("t/app.exe", "exe");
  const fs::path links = dir.folder("l");

  fs::path link = links / "app";
  ASSERT_TRUE(create_shortcut_file(target, link));
  EXPECT_EQ(link, links / "app.lnk");
  // A copy, since resolving overwrites the path with the target.
  fs::path resolved = link;
  ASSERT_TRUE(resolve_shortcut(resolved));
  EXPECT_EQ(resolved, target);

  link = links / "app.LNK";
  ASSERT_TRUE(create_shortcut_file(target, link));
  EXPECT_EQ(link, links / "app.LNK.lnk");

  // Into an existing folder under the target's name.
  link = links;
  // `link` names an existing folder, so the new file goes inside it. "other" below does not exist
  // and is therefore taken as the link's own name.
  ASSERT_TRUE(create_shortcut(target, link));
  EXPECT_EQ(link, links / "app.exe.lnk");
  link = links / "other";
  ASSERT_TRUE(create_shortcut(target, link));
  EXPECT_EQ(link, links / "other.lnk");

  fs::path folder = links / ".";
  ASSERT_TRUE(create_shortcut_in_folder(dir / "t/../t/app.exe", folder));
  EXPECT_EQ(folder, links / "app.exe.lnk");
  resolved = folder;
  ASSERT_TRUE(resolve_shortcut(resolved));
  // The target was given with "t/.." in it, so the two spellings may differ; canonical paths show
  // that they name the same file.
  EXPECT_EQ(fs::canonical(resolved), fs::canonical(target));

  // A relative target is stored absolute; saving again replaces the link.
  const fs::path old_cwd = fs::current_path();
  fs::current_path(dir.path());
  link = "rel";
  // The working directory belongs to the whole process. The result is kept and asserted only after
  // the old directory is back, because a failing ASSERT returns at once and would leave later
  // tests in the wrong place.
  const bool made = create_shortcut_file("t/app.exe", link);
  fs::current_path(old_cwd);
  ASSERT_TRUE(made);
  resolved = dir / "rel.lnk";
  ASSERT_TRUE(resolve_shortcut(resolved));
  EXPECT_EQ(resolved, fs::absolute(dir.path() / "t/app.exe"));
  const fs::path other = dir.file("t/other.exe", "o");
  // This link already exists from the first step and pointed to app.exe.
  link = links / "app.lnk";
  ASSERT_TRUE(create_shortcut_file(other, link));
  resolved = link;
  ASSERT_TRUE(resolve_shortcut(resolved));
  EXPECT_EQ(resolved, other);
}

TEST(ShellLinksTest, FailuresLeaveTheArgument) {
  ScratchDir dir;
  fs::path missing = dir / "missing.lnk";
  EXPECT_FALSE(resolve_shortcut(missing));
  EXPECT_EQ(missing, dir / "missing.lnk");
  // The file exists and has the right extension, so here it is the content that makes resolving
  // fail.
  fs::path plain = dir.file("plain.lnk", "not a link");
  EXPECT_FALSE(resolve_shortcut(plain));
  EXPECT_EQ(plain, dir / "plain.lnk");

  fs::path nowhere = dir / "no-folder" / "app";
  EXPECT_FALSE(create_shortcut_file("/t/app.exe", nowhere));
  EXPECT_EQ(nowhere, dir / "no-folder" / "app");
  // create_shortcut hands back the path it tried.
  EXPECT_FALSE(create_shortcut("/t/app.exe", nowhere));
  EXPECT_EQ(nowhere, dir / "no-folder" / "app.lnk");

  // An apartment belongs to a thread, so a separate one keeps the test's main thread unchanged.
  // The join comes before `dir` goes out of scope, as the lambda uses it by reference.
  std::thread([&] {
    ASSERT_EQ(platform::co_initialize_ex(platform::ComModel::multithreaded), platform::hresult::s_ok);
    fs::path link = dir / "l";
    EXPECT_FALSE(create_shortcut_file("/t/app.exe", link));
    // The refusal must not leave a half-made link on disk either.
    EXPECT_FALSE(fs::exists(dir / "l.lnk"));
    platform::co_uninitialize();
  }).join();
}

}  // namespace
