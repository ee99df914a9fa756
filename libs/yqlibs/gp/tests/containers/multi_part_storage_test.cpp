/*
 * Checks storage that spreads one stream of bytes over several files of limited size, here 1000
 * bytes a part. ThreeParts writes a 2500-byte sample, closes it and gathers the raw bytes from the
 * part files; the reading tests then open the sample read-only and compare against those bytes.
 * The writing tests start from a fresh storage, let a seek, a device or the file system refuse,
 * and check both the reported state and what is left on disk.
 */
#include "yq/gp/containers/MultiPartStorage.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include <sys/resource.h>

#include "containers/ContainerFiles.hpp"

namespace {

using namespace YQ::GP;
using container_test::pattern;
using container_test::WatchedStorage;
using storage_test::ScratchDir;

// A container of three parts (1000, 1000, 500 bytes) written through the
// storage and reopened read-only.
struct ThreeParts {
  ScratchDir dir;
  std::filesystem::path path = dir / "bank.dat";
  std::string bytes;
  ThreeParts() {
    WatchedStorage w;
    EXPECT_TRUE(w.open(path, "", StorageModeWrite, 1000));
    w.seek(0, SeekFromEnd);
    // Opening has already put 256 bytes into the first part, so 2244 more give 2500: 1000 + 1000 +
    // 500.
    const std::string rest = pattern(2500 - 256);
    EXPECT_EQ(w.write(rest.data(), rest.size()), rest.size());
    w.close();
    bytes = ScratchDir::contents(path) + ScratchDir::contents(dir / "bank.part1") +
            ScratchDir::contents(dir / "bank.part2");
  }
};

TEST(MultiPartStorageTest, ReadEndingAtAPartBoundary) {
  ThreeParts t;
  ASSERT_EQ(t.bytes.size(), 2500u);
  // Not a container past its layout block, but readable.
  FileContainerStorage s;
  ASSERT_TRUE(s.open(t.path, "", StorageModeRead));
  ASSERT_EQ(s.partSlots(), 3u);
  std::string got(1000, '\0');
  EXPECT_EQ(s.read(got.data(), 1000), 1000u);
  // A read that stops exactly at the end of a part reports the end although all 1000 bytes arrived
  // and more parts follow. The next read moves on to part 1 and the state is Ok again.
  EXPECT_EQ(s.state(), StorageAtEnd);
  EXPECT_EQ(got, t.bytes.substr(0, 1000));
  EXPECT_EQ(s.read(got.data(), 10), 10u);
  EXPECT_EQ(s.state(), StorageOk);
  EXPECT_EQ(got.substr(0, 10), t.bytes.substr(1000, 10));
  EXPECT_EQ(s.currentPart(), 1);
  // Across two boundaries at once, then past the end.
  s.seek(990, SeekFromBeginning);
  std::string all(1600, '\0');
  // From 990 there are 2500 - 990 = 1510 bytes left: 10 in part 0, 1000 in part 1 and 500 in part
  // 2.
  EXPECT_EQ(s.read(all.data(), all.size()), 1510u);
  all.resize(1510);
  EXPECT_EQ(all, t.bytes.substr(990));
  EXPECT_EQ(s.state(), StorageAtEnd);
}

TEST(MultiPartStorageTest, SeekTable) {
  ThreeParts t;
  FileContainerStorage s;
  ASSERT_TRUE(s.open(t.path, "", StorageModeRead));
  struct Case {
    std::int64_t offset;
    int mode;
    int state;  // after the seek
    std::int64_t at;
    std::int32_t part;
  };
  // A boundary offset counts as the end of the earlier part: 1000 is still part 0, and 1001 is the
  // first offset in part 1. SeekFromEnd counts backwards, so 10 lands on 2490. The end itself,
  // 2500, is a valid position, but 2501 is not.
  const Case cases[] = {
      {0, SeekFromBeginning, StorageOk, 0, 0},
      {1000, SeekFromBeginning, StorageOk, 1000, 0},
      {1001, SeekFromBeginning, StorageOk, 1001, 1},
      {2000, SeekFromBeginning, StorageOk, 2000, 1},
      {2500, SeekFromBeginning, StorageOk, 2500, 2},
      {0, SeekFromEnd, StorageOk, 2500, 2},
      {10, SeekFromEnd, StorageOk, 2490, 2},
      {-490, SeekFromCurrent, StorageOk, 2000, 1},
      {2501, SeekFromBeginning, StorageFailed, -1, -1},
      {-1, SeekFromBeginning, StorageFailed, -1, -1},
  };
  for (const Case& c : cases) {
    // Gives the relative case a known start: 2490 - 490 = 2000.
    if (c.mode == SeekFromCurrent) s.seek(2490, SeekFromBeginning);
    s.seek(c.offset, c.mode);
    EXPECT_EQ(s.state(), c.state) << c.offset << "/" << c.mode;
    if (c.state == StorageFailed) {
      s.seek(0, SeekFromBeginning);
      continue;
    }
    EXPECT_EQ(s.tell(), c.at) << c.offset << "/" << c.mode;
    EXPECT_EQ(s.currentPart(), c.part) << c.offset << "/" << c.mode;
    char b = 0;
    // There is no byte to read at 2500. At 1000 the byte has to come from part 1, although the
    // seek left part 0 current.
    if (c.at < 2500) {
      EXPECT_EQ(s.read(&b, 1), 1u);
      EXPECT_EQ(b, t.bytes[static_cast<std::size_t>(c.at)]);
    }
  }
  // A mode outside 0-2 changes nothing.
  s.seek(5, SeekFromBeginning);
  s.seek(100, 7);
  EXPECT_EQ(s.tell(), 5);
}

TEST(MultiPartStorageTest, FailedSeekCreatesNoPart) {
  ScratchDir dir;
  WatchedStorage w;
  ASSERT_TRUE(w.open(dir / "bank.dat", "", StorageModeWrite, 1000));
  w.seek(5000, SeekFromBeginning);
  EXPECT_EQ(w.state(), StorageFailed);
  EXPECT_FALSE(std::filesystem::exists(dir / "bank.part1"));
  EXPECT_EQ(w.partSlots(), 1u);
}

TEST(MultiPartStorageTest, WritesThatCannotHappen) {
  ScratchDir dir;
  WatchedStorage w;
  // In place (mode 3 on a missing file), so that a part can be planted.
  ASSERT_TRUE(w.open(dir / "bank.dat", "", StorageModeReadWrite, 1000));
  w.seek(0, SeekFromEnd);
  const int before = w.state();
  EXPECT_EQ(w.write("x", 0), 0u);
  EXPECT_EQ(w.state(), before);
  EXPECT_EQ(w.size(), 256);

  // A part planted after opening as a link to a device that takes no bytes.
  std::filesystem::create_symlink("/dev/full", dir / "bank.part1");
  // The 256 bytes already there leave room for 744 in the first part, so the other 156 must go to
  // the planted link, which refuses them.
  const std::string data = pattern(900);
  EXPECT_LT(w.write(data.data(), data.size()), data.size());
  EXPECT_EQ(w.state(), StorageFailed);
  EXPECT_EQ(std::filesystem::file_size(dir / "bank.dat"), 1000u);
}

// The file-size limit makes the file system refuse bytes past 600.
TEST(MultiPartStorageTest, RefusedLastPieceFailsTheWrite) {
  ScratchDir dir;
  WatchedStorage w;
  ASSERT_TRUE(w.open(dir / "bank.dat", "", StorageModeWrite, 1000));
  w.seek(0, SeekFromEnd);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // The default action of SIGXFSZ ends the process; with the signal ignored, the write call fails
  // instead.
  const auto previous = std::signal(SIGXFSZ, SIG_IGN);
  rlimit limited = saved;
  // Only the soft limit is lowered, so the saved value can be put back afterwards.
  limited.rlim_cur = 600;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  // 256 + 500 = 756 passes the limit of 600 but stays inside the first part of 1000, so no part
  // change is involved.
  const std::string data = pattern(500);
  const std::uint64_t written = w.write(data.data(), data.size());
  const int state = w.state();
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);
  EXPECT_LT(written, data.size());
  EXPECT_EQ(state, StorageFailed);
  // The size shows what the file really holds.
  EXPECT_EQ(w.size(), 600);
}

TEST(MultiPartStorageTest, ReadLargeMatchesPlainReads) {
  ThreeParts t;
  FileContainerStorage s;
  ASSERT_TRUE(s.open(t.path, "", StorageModeRead));
  std::string got(2500, '\0');
  EXPECT_EQ(s.readLarge(got.data(), got.size()), 2500u);
  EXPECT_EQ(got, t.bytes);
  EXPECT_EQ(s.size(), 2500);
  EXPECT_EQ(s.getPartOffset(2), 2000);
  EXPECT_EQ(s.getPartCapacity(1), 1000);
}

}  // namespace
