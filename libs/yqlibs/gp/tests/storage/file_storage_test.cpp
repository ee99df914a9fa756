#include "yq/gp/storage/FileStorage.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "files/FailingSyncer.hpp"
#include "ScratchDir.hpp"
#include "platform/service.hpp"
#include "platform/testing/file_access.hpp"
#include "platform/testing/isolated_child.hpp"
#include "platform/testing/small_file_system.hpp"

namespace {

using namespace YQ::GP;
using platform::testing::folderListing;
using storage_test::ScratchDir;
using Names = std::set<std::string>;

TEST(FileStorageTest, OpenModes) {
  ScratchDir dir;
  const auto existing = dir.file("existing.bin", "hello world");
  const auto missing = dir / "missing.bin";
  std::filesystem::create_directory(dir / "folder");

  struct Case {
    const char* name;
    std::filesystem::path path;
    int mode;
    bool opens;
    int stateAfter;
  };
  const Case cases[] = {
      {"read existing", existing, 1, true, StorageOk},
      {"read missing", missing, 1, false, StorageFailed},
      {"read folder", dir / "folder", 1, false, StorageClosed},
      {"write folder", dir / "folder", 2, false, StorageFailed},
      {"mode 0", existing, 0, false, StorageClosed},
      {"mode 4", existing, 4, false, StorageClosed},
      {"below a file", existing / "x", 3, false, StorageFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileStorage f;
    EXPECT_EQ(f.open(c.path, c.mode, FileStorage::NoLock), c.opens);
    EXPECT_EQ(f.isOpen(), c.opens);
    EXPECT_EQ(f.state(), c.stateAfter);
  }
  EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST(FileStorageTest, WriteModesCreateTruncateOrKeep) {
  ScratchDir dir;
  {
    FileStorage f;
    ASSERT_TRUE(f.open(dir / "new.bin", StorageModeReadWrite, FileStorage::NoLock));
    EXPECT_EQ(f.write("abc", 3), 3u);
  }
  EXPECT_EQ(ScratchDir::contents(dir / "new.bin"), "abc");
  {
    FileStorage f;
    ASSERT_TRUE(f.open(dir / "new.bin", StorageModeReadWrite, FileStorage::NoLock));
    EXPECT_EQ(f.size(), 3u);
    f.seek(1, SeekFromBeginning);
    EXPECT_EQ(f.write("X", 1), 1u);
  }
  EXPECT_EQ(ScratchDir::contents(dir / "new.bin"), "aXc");
  {
    FileStorage f;
    ASSERT_TRUE(f.open(dir / "new.bin", StorageModeWrite, FileStorage::NoLock));
    EXPECT_EQ(f.size(), 0u);
    EXPECT_EQ(f.write("12345", 5), 5u);
    EXPECT_EQ(f.size(), 5u);
  }
  EXPECT_EQ(ScratchDir::contents(dir / "new.bin"), "12345");
}

TEST(FileStorageTest, ReadOnlyStorageKeepsItsSizeAndRefusesWrites) {
  ScratchDir dir;
  const auto p = dir.file("a.bin", "abcdef");
  FileStorage f;
  ASSERT_TRUE(f.open(p, StorageModeRead, FileStorage::NoLock));
  EXPECT_EQ(f.size(), 6u);
  {
    std::FILE* other = std::fopen(p.c_str(), "ab");
    std::fputs("ghi", other);
    std::fclose(other);
  }
  EXPECT_EQ(f.size(), 6u);
  EXPECT_EQ(f.write("x", 1), 0u);
  EXPECT_EQ(f.state(), StorageFailed);
}

TEST(FileStorageTest, WritingThenReadingThroughOneFile) {
  ScratchDir dir;
  const auto p = dir.file("rw.bin", "0123456789");
  FileStorage f;
  ASSERT_TRUE(f.open(p, StorageModeReadWrite, FileStorage::NoLock));
  char buf[8] = {};
  EXPECT_EQ(f.write("ab", 2), 2u);
  EXPECT_EQ(f.read(buf, 3), 3u);
  EXPECT_EQ(std::string(buf, 3), "234");
  EXPECT_EQ(f.write("XY", 2), 2u);
  EXPECT_EQ(f.tell(), 7);
  f.close();
  EXPECT_EQ(ScratchDir::contents(p), "ab234XY789");
}

TEST(FileStorageTest, ReadToTheEndOfFileIsAtEnd) {
  ScratchDir dir;
  FileStorage f;
  ASSERT_TRUE(f.open(dir.file("a.bin", "abc"), StorageModeRead, FileStorage::NoLock));
  char buf[4];
  EXPECT_EQ(f.read(buf, 3), 3u);
  EXPECT_EQ(f.state(), StorageOk);  // the C library has not met the end yet
  EXPECT_EQ(f.read(buf, 1), 0u);
  EXPECT_EQ(f.state(), StorageFailed);
}

// A pipe opens and reads to its end; it has no position, which is unknown
// rather than a failure, and a seek it cannot do fails.
TEST(FileStorageTest, APipeReadsWithoutAPosition) {
  ScratchDir dir;
  const auto fifo = dir / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string sent(5000, 'p');
  std::thread writer([&] {
    FILE* w = std::fopen(fifo.c_str(), "wb");
    if (w == nullptr) return;
    std::fwrite(sent.data(), 1, sent.size(), w);
    std::fclose(w);
  });
  FileStorage f;
  ASSERT_TRUE(f.open(fifo, StorageModeRead, FileStorage::NoLock));
  EXPECT_EQ(f.size(), 0u);
  EXPECT_EQ(f.tell(), -1);
  EXPECT_EQ(f.state(), StorageOk);
  std::string got(sent.size() + 10, '\0');
  std::uint64_t at = 0;
  while (at < got.size()) {
    const std::uint64_t n = f.read(got.data() + at, 512);
    at += n;
    if (n < 512) break;
  }
  writer.join();
  EXPECT_EQ(at, sent.size());
  EXPECT_EQ(got.substr(0, at), sent);
  f.seek(0, SeekFromBeginning);
  EXPECT_EQ(f.state(), StorageFailed);
}

// A pipe shows its end only by a read that comes short, even right after a
// full read that ended exactly at it: that read ends the data (state 2),
// it does not fail. A regular file's end stays a failure there
// (ReadToTheEndOfFileIsAtEnd): its position and size tell the end.
TEST(FileStorageTest, APipeEndsWithAReadThatComesShort) {
  ScratchDir dir;
  const auto fifo = dir / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::size_t sent : {std::size_t{1024}, std::size_t{1000}}) {
    SCOPED_TRACE(sent);
    std::thread writer([&] {
      FILE* w = std::fopen(fifo.c_str(), "wb");
      if (w == nullptr) return;
      std::fwrite(std::string(sent, 'p').data(), 1, sent, w);
      std::fclose(w);
    });
    FileStorage f;
    ASSERT_TRUE(f.open(fifo, StorageModeRead, FileStorage::NoLock));
    std::string got(512, '\0');
    EXPECT_EQ(f.read(got.data(), 512), 512u);
    EXPECT_EQ(f.state(), StorageOk);
    EXPECT_EQ(f.read(got.data(), 512), sent - 512);
    EXPECT_EQ(f.state(), sent == 1024 ? StorageOk : StorageAtEnd);
    EXPECT_EQ(f.read(got.data(), 512), 0u);
    EXPECT_EQ(f.state(), StorageAtEnd);
    EXPECT_EQ(f.read(got.data(), 512), 0u);
    EXPECT_EQ(f.state(), StorageAtEnd);
    writer.join();
  }
}

TEST(FileStorageTest, FailedOpenHoldsNothingAndIgnoresSeeks) {
  ScratchDir dir;
  FileStorage f;
  EXPECT_FALSE(f.open(dir / "none.bin", StorageModeRead, FileStorage::NoLock));
  EXPECT_FALSE(f.isOpen());
  f.seek(0, SeekFromBeginning);
  EXPECT_EQ(f.state(), StorageFailed);
  EXPECT_EQ(f.tell(), -1);
  f.flush();
  EXPECT_EQ(f.state(), StorageFailed);
  f.close();
  EXPECT_EQ(f.state(), StorageClosed);
}

TEST(FileStorageTest, AdoptsAnOpenFile) {
  ScratchDir dir;
  const auto p = dir.file("a.bin", "xyz");
  FileStorage f(std::fopen(p.c_str(), "rb"), StorageModeRead, 0);
  EXPECT_TRUE(f.isOpen());
  EXPECT_EQ(f.state(), StorageOk);
  char buf[3];
  EXPECT_EQ(f.read(buf, 3), 3u);
  EXPECT_EQ(std::string(buf, 3), "xyz");
}

TEST(FileStorageTest, MappedViewOfARange) {
  ScratchDir dir;
  std::string content(200000, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 % 251);
  const auto p = dir.file("big.bin", content);
  // Both granularities: the page size, and Windows' 64 KiB.
  for (std::uint32_t granularity : {0u, 65536u}) {
    SCOPED_TRACE(granularity);
    ScopedAllocationGranularity g(granularity);
    FileStorage f;
    ASSERT_TRUE(f.openMapped(p, StorageModeRead, 70001, 70011));
    EXPECT_EQ(f.size(), 10u);
    char buf[16];
    EXPECT_EQ(f.read(buf, 10), 10u);
    EXPECT_EQ(std::string(buf, 10), content.substr(70001, 10));
    EXPECT_EQ(f.state(), StorageAtEnd);
    f.seek(3, SeekFromEnd);
    EXPECT_EQ(f.read(buf, 3), 3u);
    EXPECT_EQ(std::string(buf, 3), content.substr(70008, 3));
  }
}

TEST(FileStorageTest, MappedViewMustLieInsideTheFile) {
  ScratchDir dir;
  const auto p = dir.file("ten.bin", "0123456789");
  struct Case {
    std::uint64_t start, end;
    bool opens;
  };
  for (const Case& c : {Case{0, 10, true}, Case{9, 0, true}, Case{10, 0, false}, Case{11, 0, false}, Case{0, 11, false},
                        Case{5, 5, false}, Case{6, 5, false}}) {
    SCOPED_TRACE(std::to_string(c.start) + ".." + std::to_string(c.end));
    FileStorage f;
    EXPECT_EQ(f.openMapped(p, StorageModeRead, c.start, c.end), c.opens);
    EXPECT_EQ(f.isOpen(), c.opens);
    EXPECT_EQ(f.state(), c.opens ? StorageOk : StorageFailed);
  }
  FileStorage empty;
  EXPECT_FALSE(empty.openMapped(dir.file("empty.bin", ""), StorageModeRead, 0, 0));
}

TEST(FileStorageTest, WritesThroughAMappedView) {
  ScratchDir dir;
  const auto p = dir.file("ten.bin", "0123456789");
  {
    FileStorage f;
    ASSERT_TRUE(f.openMapped(p, StorageModeWrite, 2, 8));
    EXPECT_EQ(f.write("abcd", 4), 4u);
    EXPECT_EQ(f.write("XYZ", 3), 0u);  // two of three would fit: nothing is reported
    EXPECT_EQ(f.state(), StorageFailed);
    f.seek(0, SeekFromBeginning);
    EXPECT_EQ(f.state(), StorageOk);
  }
  EXPECT_EQ(ScratchDir::contents(p), "01abcdXY89");
}

TEST(FileStorageTest, ALockWithoutWaitingIsRefusedWhileAnotherStorageHoldsOne) {
  ScratchDir dir;
  const auto p = dir.file("locked.bin", "data");
  FileStorage first;
  ASSERT_TRUE(first.open(p, StorageModeReadWrite, FileStorage::LockWithoutWaiting));

  FileStorage second;
  EXPECT_FALSE(second.open(p, StorageModeReadWrite, FileStorage::LockWithoutWaiting));
  EXPECT_EQ(second.state(), StorageFailed);
  EXPECT_FALSE(second.isOpen());
  // Unlocked opens are not stopped.
  FileStorage reader;
  EXPECT_TRUE(reader.open(p, StorageModeRead, FileStorage::NoLock));

  std::atomic<bool> granted{false};
  std::thread waiter([&] {
    FileStorage third;
    granted = third.open(p, StorageModeReadWrite, FileStorage::LockWaiting);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(granted.load());
  first.close();
  waiter.join();
  EXPECT_TRUE(granted.load());
}

TEST(FileStorageTest, AdoptedFileLockedByAnotherStorageIsInError) {
  ScratchDir dir;
  const auto p = dir.file("locked.bin", "data");
  FileStorage holder;
  ASSERT_TRUE(holder.open(p, StorageModeReadWrite, FileStorage::LockWithoutWaiting));
  FileStorage adopted(std::fopen(p.c_str(), "r+b"), StorageModeReadWrite, 1);
  EXPECT_EQ(adopted.state(), StorageFailed);
}

// A file whose buffered bytes cannot be written: the close reports it
// (false, state 3).
TEST(FileStorageTest, AFailedFlushOrCloseIsReported) {
  std::FILE* full = std::fopen("/dev/full", "wb");
  if (full == nullptr) GTEST_SKIP() << "no /dev/full";
  FileStorage file;
  ASSERT_TRUE(file.adopt(full, StorageModeWrite, "/dev/full"));
  EXPECT_EQ(file.write("abc", 3), 3u);  // buffered
  EXPECT_FALSE(file.close());
  EXPECT_EQ(file.state(), StorageFailed);
  EXPECT_FALSE(file.isOpen());

  FileStorage flushed;
  ASSERT_TRUE(flushed.adopt(std::fopen("/dev/full", "wb"), StorageModeWrite, "/dev/full"));
  EXPECT_EQ(flushed.write("abc", 3), 3u);
  EXPECT_FALSE(flushed.flush());
  EXPECT_EQ(flushed.state(), StorageFailed);
  flushed.close();

  FileStorage fine;
  ScratchDir dir;
  ASSERT_TRUE(fine.open(dir / "f", StorageModeWrite, FileStorage::NoLock));
  EXPECT_EQ(fine.write("abc", 3), 3u);
  EXPECT_TRUE(fine.sync());
  EXPECT_TRUE(fine.close());
  EXPECT_EQ(fine.state(), StorageClosed);
}

// ---- replacements ----

// A replacement writes beside the file, which stays as it was until a close
// after whole writes puts the new bytes in its place.
TEST(FileStorageTest, AReplacementTakesTheFilesPlaceAtTheClose) {
  ScratchDir dir;
  const auto p = dir.file("doc.bin", "old bytes");
  {
    FileStorage f;
    ASSERT_TRUE(f.openReplacement(p, StorageModeWrite));
    EXPECT_TRUE(f.replacing());
    EXPECT_EQ(f.path(), p);
    EXPECT_EQ(f.size(), 0u);  // a new file, not the old one truncated
    EXPECT_EQ(f.write("new", 3), 3u);
    EXPECT_TRUE(f.sync());
    EXPECT_EQ(ScratchDir::contents(p), "old bytes");
    EXPECT_EQ(folderListing(dir.path()).size(), 2u);  // the temporary beside it
    EXPECT_TRUE(f.close());
    EXPECT_EQ(f.state(), StorageClosed);
    EXPECT_FALSE(f.replacing());
  }
  EXPECT_EQ(ScratchDir::contents(p), "new");
  EXPECT_EQ(folderListing(dir.path()), Names{"doc.bin"});

  // Mode 3 starts from a copy of the file. Only the close replaces: a
  // storage destroyed open leaves the file as it was.
  for (const bool closed : {false, true}) {
    FileStorage f;
    ASSERT_TRUE(f.openReplacement(p, StorageModeReadWrite));
    EXPECT_EQ(f.size(), 3u);
    char copied[3] = {};
    ASSERT_EQ(f.read(copied, 3), 3u);
    EXPECT_EQ(std::string(copied, 3), "new");
    EXPECT_EQ(f.write("er", 2), 2u);
    if (closed) {
      EXPECT_TRUE(f.close());
    }
  }
  EXPECT_EQ(ScratchDir::contents(p), "newer");

  // Abandoned: the file stays, nothing is left, the storage is closed.
  FileStorage dropped;
  ASSERT_TRUE(dropped.openReplacement(p, StorageModeWrite));
  EXPECT_EQ(dropped.write("x", 1), 1u);
  dropped.abandonReplacement();
  EXPECT_FALSE(dropped.isOpen());
  EXPECT_EQ(dropped.state(), StorageClosed);
  EXPECT_TRUE(dropped.close());
  EXPECT_EQ(ScratchDir::contents(p), "newer");
  EXPECT_EQ(folderListing(dir.path()), Names{"doc.bin"});

  // A missing file is made; reading modes and folders are refused.
  FileStorage fresh;
  ASSERT_TRUE(fresh.openReplacement(dir / "fresh.bin", StorageModeWrite));
  EXPECT_FALSE(std::filesystem::exists(dir / "fresh.bin"));
  EXPECT_TRUE(fresh.close());
  EXPECT_EQ(ScratchDir::contents(dir / "fresh.bin"), "");
  FileStorage refused;
  EXPECT_FALSE(refused.openReplacement(p, StorageModeRead));
  EXPECT_FALSE(refused.openReplacement(p, StorageModeNone));
  dir.folder("sub");
  EXPECT_FALSE(refused.openReplacement(dir / "sub", StorageModeWrite));
  EXPECT_EQ(refused.state(), StorageFailed);
  EXPECT_FALSE(refused.replacing());
  EXPECT_EQ(folderListing(dir.path()), (Names{"doc.bin", "fresh.bin", "sub"}));
}

// A refused open or a save that did not take the file's place says why, in
// errno, as open(2) would: the caller learns it was not a full disk, say,
// but a target that can never be saved. Refusals of the caller's rights
// hold as an unprivileged caller (the suites run as root). Each case starts
// with errno 0, which is what a reason lost on the way leaves.
TEST(FileStorageTest, ARefusedOpenOrSaveLeavesTheReasonInErrno) {
  ScratchDir dir;
  const auto locked = dir.file("locked.bin", "old");
  ASSERT_EQ(::chmod(locked.c_str(), 0444), 0);
  const auto shut = dir.folder("shut");
  ASSERT_EQ(::chmod(shut.c_str(), 0555), 0);
  dir.folder("sub");
  struct Case {
    const char* what;
    std::function<bool(FileStorage&)> open;
    int error;
  };
  const Case cases[] = {
      {"a replacement of /dev/stdout", [](FileStorage& f) { return f.openReplacement("/dev/stdout", 2); }, EINVAL},
      {"a replacement of a file the caller may not write",
       [&](FileStorage& f) { return f.openReplacement(locked, StorageModeReadWrite); }, EACCES},
      {"a new file in a folder the caller may not write",
       [&](FileStorage& f) { return f.openReplacement(shut / "new.bin", StorageModeWrite); }, EACCES},
      {"a replacement of a folder", [&](FileStorage& f) { return f.openReplacement(dir / "sub", 2); }, EISDIR},
      {"a replacement to read", [&](FileStorage& f) { return f.openReplacement(locked, StorageModeRead); }, EINVAL},
      {"a file the caller may not write, opened to write",
       [&](FileStorage& f) { return f.open(locked, StorageModeReadWrite, FileStorage::NoLock); }, EACCES},
      {"a folder opened to read",
       [&](FileStorage& f) { return f.open(dir / "sub", StorageModeRead, FileStorage::NoLock); }, EISDIR},
      {"an open in no mode", [&](FileStorage& f) { return f.open(locked, StorageModeNone, FileStorage::NoLock); },
       EINVAL},
  };
  platform::testing::WithoutFileAccessOverride unprivileged;
  ASSERT_TRUE(unprivileged.dropped() || ::geteuid() != 0) << "cannot drop CAP_DAC_OVERRIDE";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FileStorage f;
    errno = 0;
    EXPECT_FALSE(c.open(f));
    EXPECT_EQ(errno, c.error) << std::strerror(errno);
    EXPECT_FALSE(f.isOpen());
  }
  EXPECT_EQ(ScratchDir::contents(locked), "old");
  EXPECT_EQ(folderListing(dir.path()), (Names{"locked.bin", "shut", "sub"}));

  // A save whose bytes cannot be made durable: the close says why, and
  // says it again until the next open; an abandoned one is no failure.
  FileStorage f;
  ASSERT_TRUE(f.openReplacement(dir / "new.bin", StorageModeWrite));
  EXPECT_EQ(f.write("new", 3), 3u);
  {
    platform::ScopedService<yq::filesystem::file_syncer> failing(yq::filesystem::file_syncer_service(),
                                                                 std::make_shared<FailingSyncer>());
    errno = 0;
    EXPECT_FALSE(f.close());
    EXPECT_EQ(errno, EIO) << std::strerror(errno);
  }
  errno = 0;
  EXPECT_FALSE(f.close());
  EXPECT_EQ(errno, EIO) << std::strerror(errno);
  ASSERT_TRUE(f.openReplacement(dir / "new.bin", StorageModeWrite));
  f.abandonReplacement();
  errno = 0;
  EXPECT_TRUE(f.close());
  EXPECT_EQ(errno, 0) << std::strerror(errno);
  EXPECT_FALSE(std::filesystem::exists(dir / "new.bin"));
}

// An abandoned replacement is no failure: errno keeps what it held (0 here),
// also when the replacement had failed before, whose close would say EIO.
// A close that abandons a failed replacement says the first failure, set
// after the clean-up: in a folder the caller may no longer write, removing
// the temporary fails too (EACCES), but the failed sync (EIO) is the
// reason. Each case starts with errno 0. As an unprivileged caller.
TEST(FileStorageTest, AnAbandonedReplacementLeavesErrnoAsItWasAndAFailedCloseTheFirstFailure) {
  struct Case {
    const char* what;
    bool refusedWrite;  // a write refused in state 3 marks the replacement failed
    bool close;         // closed with a failing sync in a shut folder, else abandoned
    int error;
  };
  const Case cases[] = {
      {"abandoned", false, false, 0},
      {"abandoned after a refused write", true, false, 0},
      {"closed, its bytes cannot be made durable, the temporary cannot be removed", false, true, EIO},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    const auto folder = dir.folder("saves");
    const auto p = folder / "doc.bin";
    {
      FileStorage first;
      ASSERT_TRUE(first.open(p, StorageModeWrite, FileStorage::NoLock));
      ASSERT_EQ(first.write("old", 3), 3u);
      ASSERT_TRUE(first.close());
    }
    FileStorage f;
    ASSERT_TRUE(f.openReplacement(p, StorageModeWrite));
    EXPECT_EQ(f.write("new", 3), 3u);
    if (c.refusedWrite) {
      f.seek(-1, SeekFromBeginning);
      ASSERT_EQ(f.state(), StorageFailed);
      EXPECT_EQ(f.write("x", 1), 0u);
    }
    if (c.close) {
      ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
    }
    {
      platform::testing::WithoutFileAccessOverride unprivileged;
      ASSERT_TRUE(unprivileged.dropped() || ::geteuid() != 0) << "cannot drop CAP_DAC_OVERRIDE";
      std::optional<platform::ScopedService<yq::filesystem::file_syncer>> failing;
      if (c.close) failing.emplace(yq::filesystem::file_syncer_service(), std::make_shared<FailingSyncer>());
      errno = 0;
      if (c.close) {
        EXPECT_FALSE(f.close());
      } else {
        f.abandonReplacement();
      }
      EXPECT_EQ(errno, c.error) << std::strerror(errno);
    }
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    EXPECT_FALSE(f.replacing());
    EXPECT_EQ(ScratchDir::contents(p), "old");
  }
}

// A save whose file was replaced by another while it was written leaves
// both alone and says so in errno (ESTALE), not with the save library's own
// error number.
TEST(FileStorageTest, ASaveWhoseFileChangedMeanwhileLeavesESTALE) {
  ScratchDir dir;
  const auto p = dir.file("doc.bin", "old bytes");
  const auto other = dir.file("other.bin", "other bytes");
  FileStorage f;
  ASSERT_TRUE(f.openReplacement(p, StorageModeWrite));
  EXPECT_EQ(f.write("new", 3), 3u);
  ASSERT_EQ(std::rename(other.c_str(), p.c_str()), 0);
  errno = 0;
  EXPECT_FALSE(f.close());
  EXPECT_EQ(errno, ESTALE) << std::strerror(errno);
  EXPECT_EQ(ScratchDir::contents(p), "other bytes");
  EXPECT_EQ(folderListing(dir.path()), (Names{"doc.bin"}));
}

// Opening a storage again while it writes a replacement abandons the
// replacement, as the destructor does: the file keeps its bytes and nothing
// is left beside it, whichever open comes next.
TEST(FileStorageTest, OpeningAgainAbandonsAReplacementBeingWritten) {
  ScratchDir dir;
  const auto p = dir.file("doc.bin", "old bytes");
  const auto other = dir.file("other.bin", "other");
  const struct {
    const char* what;
    std::function<bool(FileStorage&)> open;
  } opens[] = {
      {"open", [&](FileStorage& f) { return f.open(other, StorageModeRead, FileStorage::NoLock); }},
      {"openReplacement", [&](FileStorage& f) { return f.openReplacement(other, StorageModeReadWrite); }},
      {"openMapped", [&](FileStorage& f) { return f.openMapped(other, StorageModeRead, 1, 3); }},
      {"adopt", [&](FileStorage& f) { return f.adopt(std::fopen(other.c_str(), "rb"), StorageModeRead, other); }},
  };
  for (const auto& o : opens) {
    SCOPED_TRACE(o.what);
    FileStorage f;
    ASSERT_TRUE(f.openReplacement(p, StorageModeWrite));
    EXPECT_EQ(f.write("half", 4), 4u);
    ASSERT_TRUE(o.open(f));
    EXPECT_EQ(f.path(), other);
    EXPECT_EQ(ScratchDir::contents(p), "old bytes");
    EXPECT_TRUE(f.close());
    EXPECT_EQ(ScratchDir::contents(p), "old bytes");
    EXPECT_EQ(folderListing(dir.path()), (Names{"doc.bin", "other.bin"}));
    EXPECT_EQ(ScratchDir::contents(other), "other");
  }
}

// A failed close stays failed: a second close says so again (false, state
// 3) until the storage is opened again; a failed open leaves nothing to
// report.
TEST(FileStorageTest, AFailedCloseStaysFailedUntilTheNextOpen) {
  std::FILE* full = std::fopen("/dev/full", "wb");
  if (full == nullptr) GTEST_SKIP() << "no /dev/full";
  FileStorage file;
  ASSERT_TRUE(file.adopt(full, StorageModeWrite, "/dev/full"));
  EXPECT_EQ(file.write("abc", 3), 3u);  // buffered
  EXPECT_FALSE(file.close());
  EXPECT_FALSE(file.close());
  EXPECT_EQ(file.state(), StorageFailed);
  file.seek(0, SeekFromBeginning);  // nothing open: nothing to move
  EXPECT_FALSE(file.close());
  ScratchDir dir;
  ASSERT_TRUE(file.open(dir.file("f", "x"), StorageModeRead, FileStorage::NoLock));
  EXPECT_TRUE(file.close());
  EXPECT_TRUE(file.close());
  EXPECT_EQ(file.state(), StorageClosed);

  FileStorage failedOpen;
  EXPECT_FALSE(failedOpen.open(dir / "none", StorageModeRead, FileStorage::NoLock));
  EXPECT_TRUE(failedOpen.close());
}

// Under a file-size limit (SIGXFSZ ignored, in a child of its own): a write
// the limit cuts short, or buffered bytes the close cannot write, keep the
// old file byte for byte, and the close says so. A seek that clears state 3
// and later writes that go do not make the replacement whole again.
TEST(FileStorageTest, AReplacementThatLostBytesKeepsTheOldFile) {
  ScratchDir dir;
  const std::string old(6000, 'o');
  const auto p = dir.file("doc.bin", old);
  const auto outcome = platform::testing::run_in_child([&]() -> std::string {
    std::string problems;
    const auto expect = [&](bool ok, const char* what) {
      if (!ok) problems += std::string(what) + "\n";
    };
    const auto untouched = [&](const char* when) {
      if (ScratchDir::contents(p) != old) problems += std::string("the old file changed ") + when + "\n";
      if (folderListing(dir.path()) != Names{"doc.bin"}) problems += std::string("debris ") + when + "\n";
    };
    {
      // Past the limit at once, then healthy again after a seek.
      platform::testing::FileSizeLimit limit(4096);
      if (!limit.active()) return std::string(platform::testing::child_skip_prefix) + "no file-size limit";
      FileStorage f;
      expect(f.openReplacement(p, StorageModeWrite), "not opened");
      const std::string big(8192, 'b');
      expect(f.write(big.data(), big.size()) == 0, "a write past the limit went");
      expect(f.state() == StorageFailed, "no state 3 after the short write");
      f.seek(0, SeekFromBeginning);
      expect(f.state() == StorageOk, "the seek did not clear state 3");
      expect(f.write("small", 5) == 5, "a write below the limit failed");
      expect(!f.close(), "the close reported a replacement that lost bytes");
      expect(f.state() == StorageFailed, "no state 3 after the failed close");
      untouched("after a short write");
    }
    {
      // The write is taken by the C library's buffer; only the close fails.
      platform::testing::FileSizeLimit limit(200);
      FileStorage f;
      expect(f.openReplacement(p, StorageModeWrite), "not opened");
      const std::string some(418, 's');
      expect(f.write(some.data(), some.size()) == some.size(), "a buffered write failed");
      expect(!f.close(), "the close reported bytes it could not write");
      untouched("after a failed close");
    }
    {
      // Without a limit the replacement goes.
      FileStorage f;
      expect(f.openReplacement(p, StorageModeWrite), "not opened");
      expect(f.write("fits", 4) == 4, "a write failed");
      expect(f.close(), "a whole replacement was not reported");
      expect(ScratchDir::contents(p) == "fits", "the whole replacement is not in place");
    }
    return problems;
  });
  if (outcome.result == platform::testing::ChildOutcome::skipped) GTEST_SKIP() << outcome.text;
  EXPECT_EQ(outcome.result, platform::testing::ChildOutcome::passed) << outcome.text;
}

// A replacement that lost bytes stays failed until its close, whatever
// clears state 3 meanwhile: a write refused in state 3, a failed flush and
// a seek whose flush fails each keep the old file. A seek writes buffered
// bytes out before it moves.
TEST(FileStorageTest, AReplacementThatFailedOnceIsNeverCommitted) {
  ScratchDir dir;
  const std::string old(6000, 'o');
  const auto p = dir.file("doc.bin", old);
  const auto untouched = [&] {
    return ScratchDir::contents(p) == old && folderListing(dir.path()) == Names{"doc.bin"};
  };
  {
    // A short read sets state 3; the write refused then is missing from the
    // file, even when a seek clears state 3 and later writes go.
    FileStorage f;
    ASSERT_TRUE(f.openReplacement(p, StorageModeReadWrite));
    std::string more(old.size() + 1, '\0');
    EXPECT_EQ(f.read(more.data(), more.size()), old.size());
    EXPECT_EQ(f.state(), StorageFailed);
    EXPECT_EQ(f.write("lost", 4), 0u);
    f.seek(0, SeekFromBeginning);
    EXPECT_EQ(f.state(), StorageOk);
    EXPECT_EQ(f.write("kept", 4), 4u);
    EXPECT_FALSE(f.close());
    EXPECT_TRUE(untouched());
  }
  {
    // Bytes still buffered at a seek are written before it.
    FileStorage f;
    ASSERT_TRUE(f.openReplacement(dir / "seek.bin", StorageModeWrite));
    EXPECT_EQ(f.write("hello", 5), 5u);
    f.seek(0, SeekFromBeginning);
    EXPECT_EQ(f.write("J", 1), 1u);
    f.seek(0, SeekFromEnd);
    EXPECT_EQ(f.write("!", 1), 1u);
    EXPECT_TRUE(f.close());
    EXPECT_EQ(ScratchDir::contents(dir / "seek.bin"), "Jello!");
    std::filesystem::remove(dir / "seek.bin");
  }

  // Under a file-size limit the C library takes the bytes into its buffer;
  // the flush (by `flush` or by a seek) cannot write them all and drops the
  // rest, so the close that follows has nothing left to write and must still
  // refuse.
  const auto outcome = platform::testing::run_in_child([&]() -> std::string {
    std::string problems;
    const auto expect = [&](bool ok, const char* what) {
      if (!ok) problems += std::string(what) + "\n";
    };
    platform::testing::FileSizeLimit limit(200);
    if (!limit.active()) return std::string(platform::testing::child_skip_prefix) + "no file-size limit";
    const std::string some(418, 's');
    {
      FileStorage f;
      expect(f.openReplacement(p, StorageModeWrite), "not opened");
      expect(f.write(some.data(), some.size()) == some.size(), "a buffered write failed");
      expect(!f.flush(), "a flush past the limit succeeded");
      f.seek(0, SeekFromBeginning);
      expect(f.state() == StorageOk, "the seek did not clear state 3");
      expect(!f.close(), "the close committed a replacement whose flush failed");
      expect(untouched(), "the old file changed after a failed flush");
    }
    for (const int origin : {SeekFromBeginning, SeekFromCurrent, SeekFromEnd}) {
      FileStorage f;
      expect(f.openReplacement(p, StorageModeWrite), "not opened");
      expect(f.write(some.data(), some.size()) == some.size(), "a buffered write failed");
      f.seek(0, origin);
      f.seek(0, SeekFromBeginning);
      expect(f.state() == StorageOk, "a second seek did not clear state 3");
      expect(!f.close(), "the close committed a replacement whose seek lost bytes");
      expect(untouched(), "the old file changed after a seek lost bytes");
    }
    return problems;
  });
  if (outcome.result == platform::testing::ChildOutcome::skipped) GTEST_SKIP() << outcome.text;
  EXPECT_EQ(outcome.result, platform::testing::ChildOutcome::passed) << outcome.text;
}

}  // namespace
