/*
 * Checks what can be asked about a path: attributes, times, executable version and machine, disk
 * space and whether a file is locked. Each test builds its files in its own scratch folder and
 * also asks about missing paths, where the answer is a plain false, zero, not-a-date-time or empty
 * value. Images come from make_pe as bytes and are written out as files. The lock test goes
 * further and uses a second process, kept in step with this one by two pipes.
 */
#include "yq/gp/files/FileInfo.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "PeBuilder.hpp"
#include "platform/testing/isolated_child.hpp"
#include "platform/testing/scratch_dir.hpp"
#include "yq/gp/files/FileLocks.hpp"

namespace {

using namespace yq::filesystem;
namespace fs = std::filesystem;
namespace pt = boost::posix_time;
using platform::testing::ScratchDir;

std::string bytes_text(const std::vector<std::uint8_t>& b) { return std::string(b.begin(), b.end()); }

TEST(FileInfoTest, Attributes) {
  ScratchDir dir;
  const fs::path plain = dir.file("plain", "x");
  const fs::path dotted = dir.file(".dotted", "x");
  const fs::path folder = dir.folder(".hidden-folder");
  EXPECT_FALSE(is_read_only(plain));
  EXPECT_FALSE(is_hidden(plain));
  EXPECT_TRUE(is_hidden(dotted));
  EXPECT_TRUE(is_hidden(folder));
  // A path ending in a separator has an empty filename in std::filesystem, so the name must be
  // taken from the component before it.
  EXPECT_TRUE(is_hidden(folder.native() + "/"));
  // "." begins with a dot but stands for the folder itself, so the leading-dot rule must leave it
  // out.
  EXPECT_FALSE(is_hidden(dir.path() / "."));
  fs::permissions(plain, fs::perms::owner_read | fs::perms::group_read);
  EXPECT_TRUE(is_read_only(plain));
  fs::permissions(plain, fs::perms::owner_read | fs::perms::others_write);
  EXPECT_FALSE(is_read_only(plain));  // any write bit
  for (const fs::path& p : {plain, dotted, folder, dir / "missing", dir / ".missing"}) EXPECT_FALSE(is_system(p));
  EXPECT_FALSE(is_read_only(dir / "missing"));
  // The name alone is not enough: a dotted path that does not exist is not hidden.
  EXPECT_FALSE(is_hidden(dir / ".missing"));
}

TEST(FileInfoTest, TimesOfFilesFoldersAndTrailingSeparators) {
  ScratchDir dir;
  const fs::path file = dir.file("f", "x");
  // 2021-03-04 05:06:07.123456789 written, 2020-01-02 03:04:05.000000999 read.
  const timespec times[2] = {{1577934245, 999}, {1614834367, 123456789}};
  // utimensat takes the access time first and the modification time second, hence the older time
  // at index 0.
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  // The results are cut to whole microseconds, not rounded: 123456789 ns gives 123456 us, and the
  // 999 ns of the access time give none.
  const pt::ptime written(boost::gregorian::date(2021, 3, 4), pt::time_duration(5, 6, 7) + pt::microseconds(123456));
  const pt::ptime read(boost::gregorian::date(2020, 1, 2), pt::time_duration(3, 4, 5));
  EXPECT_EQ(yq::filesystem::last_write_time(file), written);
  EXPECT_EQ(last_access_time(file), read);
  // The system refuses a regular file's path with a trailing separator, so the functions have to
  // drop it before they ask.
  EXPECT_EQ(yq::filesystem::last_write_time(file.native() + "/"), written);
  EXPECT_EQ(last_access_time(file.native() + "/"), read);
  // The creation time, where the file system keeps one, is about now.
  const pt::ptime created = creation_time(file);
  if (!created.is_not_a_date_time()) {
    // Compared with universal time, since these functions report UTC; a local time could be hours
    // off and break the one-hour limit.
    EXPECT_LT((pt::microsec_clock::universal_time() - created).total_seconds(), 3600);
  }
  // Times are given for files only: an existing folder answers as a missing or empty path does.
  for (const fs::path& p : {dir.path(), fs::path(dir.path().native() + "/"), dir / "missing", fs::path()}) {
    EXPECT_TRUE(creation_time(p).is_not_a_date_time()) << p;
    EXPECT_TRUE(yq::filesystem::last_write_time(p).is_not_a_date_time()) << p;
    EXPECT_TRUE(last_access_time(p).is_not_a_date_time()) << p;
  }
}

TEST(FileInfoTest, VersionAndMachineOfFiles) {
  ScratchDir dir;
  files_test::PeSpec x86;
  x86.machine = 0x014C;
  x86.pe32_plus = false;
  x86.version = std::array<std::uint16_t, 4>{1, 0x1FF, 3, 4};  // one byte each: 0x1FF keeps 0xFF
  files_test::PeSpec bare;
  // Without a resource directory the version is 0, while the machine is still read from the
  // headers.
  bare.version.reset();
  const auto full = files_test::make_pe();
  struct Case {
    fs::path path;
    std::uint32_t version;
    std::uint16_t machine;
  };
  // A version is packed one byte per part, keeping the low byte: 10.2.300.4000 is 0x0A, 0x02, 0x2C
  // (300 is 0x12C) and 0xA0 (4000 is 0xFA0), so 0x0A022CA0. A machine of 255 means no readable
  // image. The cut at 0x100 falls inside the optional header, which runs from 0x58 to 0x148, so
  // the answer is 255 even though the machine field at 0x44 is present.
  const Case cases[] = {
      {dir.file("app.exe", bytes_text(full)), 0x0A022CA0, 0x8664},
      {dir.file("x86.exe", bytes_text(files_test::make_pe(x86))), 0x01FF0304, 0x014C},
      {dir.file("bare.exe", bytes_text(files_test::make_pe(bare))), 0, 0x8664},
      {dir.file("cut.exe", bytes_text(std::vector<std::uint8_t>(full.begin(), full.begin() + 0x100))), 0, 255},
      {dir.file("text.txt", "MZ? no, text\n"), 0, 255},
      {dir.file("empty", ""), 0, 255},
      {"/proc/self/exe", 0, 255},  // ELF
      {dir / "missing.exe", 0, 255},
      {dir.path(), 0, 255},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(file_version(c.path), c.version) << c.path;
    EXPECT_EQ(executable_machine(c.path), c.machine) << c.path;
  }
  EXPECT_TRUE(is_x64_executable(cases[0].path));
  EXPECT_FALSE(is_x86_executable(cases[0].path));
  EXPECT_TRUE(is_x86_executable(cases[1].path));
}

TEST(FileInfoTest, DiskSpace) {
  ScratchDir dir;
  const auto capacity = disk_capacity(dir.path());
  const auto available = disk_available(dir.path());
  const auto used = disk_used(dir.path());
  // Asserted rather than expected, because the lines below dereference all three values.
  ASSERT_TRUE(capacity && available && used);
  EXPECT_LE(*available, *capacity);
  // Capacity minus what the user may use (not minus what is free): the
  // volume may change between the calls, so compare loosely.
  const auto expected = static_cast<std::int64_t>(*capacity - *available);
  // The tolerance is 64 MiB, in either direction.
  EXPECT_LE(std::llabs(static_cast<std::int64_t>(*used) - expected), std::int64_t{64} << 20);
  EXPECT_FALSE(disk_capacity(dir / "missing").has_value());
  EXPECT_FALSE(disk_used(dir / "missing").has_value());
}

TEST(FileInfoTest, LockedFiles) {
  ScratchDir dir;
  const fs::path p = dir.file("f", "x");
  EXPECT_FALSE(is_file_locked(dir / "missing"));
  EXPECT_FALSE(is_file_locked(p));

  // A lock held through another open of this process.
  const int fd = ::open(p.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_TRUE(try_lock_file(fd));
  // The lock belongs to the open, not to the process, so the check conflicts with fd although both
  // are in one process.
  EXPECT_TRUE(is_file_locked(p));
  EXPECT_TRUE(unlock_file(fd));
  EXPECT_FALSE(is_file_locked(p));
  const int reader = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);  // a read-only open locks too
  ASSERT_TRUE(lock_file(reader));
  EXPECT_TRUE(is_file_locked(p));
  ::close(reader);  // closing the open releases its lock
  EXPECT_FALSE(is_file_locked(p));
  ::close(fd);

  // A lock held by another process: the child locks, says so, and holds the
  // lock until the parent is done looking.
  int ready[2], done[2];
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(done, O_CLOEXEC), 0);
  platform::testing::ChildProcess child([&]() -> std::string {
    const int cfd = ::open(p.c_str(), O_RDWR | O_CLOEXEC);
    const bool locked = cfd >= 0 && try_lock_file(cfd);
    // A failure is reported as well, so that the parent reads 'n' at once instead of waiting out
    // the time limit.
    const char ok = locked ? 'y' : 'n';
    (void)!::write(ready[1], &ok, 1);
    if (!locked) return "the child could not lock the file";
    char c;
    (void)!::read(done[0], &c, 1);
    return {};
  });
  // The child's ends belong to the child alone: should it die, the read of
  // `ready` ends instead of waiting for good.
  ::close(ready[1]);
  ::close(done[0]);
  pollfd readable{ready[0], POLLIN, 0};
  const int limit_ms = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(platform::testing::child_time_limit).count());
  // Waiting with a limit before the read turns a child that hangs into a failure instead of a
  // blocked test.
  ASSERT_EQ(::poll(&readable, 1, limit_ms), 1) << "the child did not lock in time";
  char ok = 0;
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  EXPECT_EQ(ok, 'y');
  EXPECT_TRUE(is_file_locked(p));
  const int mine = ::open(p.c_str(), O_RDWR | O_CLOEXEC);
  // The child holds the lock here, so the attempt must return false at once rather than wait.
  EXPECT_FALSE(try_lock_file(mine));
  ::close(mine);
  // This byte ends the child's read. The child neither unlocks nor closes its file, so the lock
  // goes when the process ends, which is why the last check comes after wait().
  ASSERT_EQ(::write(done[1], "x", 1), 1);
  const platform::testing::ChildOutcome outcome = child.wait();
  EXPECT_EQ(outcome.result, platform::testing::ChildOutcome::passed) << outcome.text;
  EXPECT_FALSE(is_file_locked(p));
  ::close(ready[0]);
  ::close(done[1]);
}

}  // namespace
