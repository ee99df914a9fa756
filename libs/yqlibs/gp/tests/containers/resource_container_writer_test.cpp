#include "yq/gp/containers/ResourceContainerWriter.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "files/FailingSyncer.hpp"
#include "platform/service.hpp"
#include "platform/testing/file_access.hpp"
#include "storage/ScratchDir.hpp"
#include "yq/gp/files/FileReplacement.hpp"

namespace {

using namespace YQ::GP;
using storage_test::ScratchDir;

std::string le32(std::uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
  return s;
}

std::string be32(std::uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (24 - 8 * i));
  return s;
}

const std::string kMagic("#YQ#RsrcContnr#\0", 16);

TEST(ResourceContainerWriter, ANewContainerStartsWithTheExactHeaderAndTakesEntries) {
  ScratchDir dir;
  const auto path = dir / "new.rsrc";
  ResourceContainerWriter writer;
  ASSERT_TRUE(writer.open(path, false));
  EXPECT_EQ(writer.state(), ResourceContainerWriter::Created);
  EXPECT_EQ(writer.addBuffer(0x0A0B0C0D, 7, "abc", 3), 3u);
  writer.reset();
  EXPECT_EQ(writer.state(), ResourceContainerWriter::Closed);

  const std::string header("\x23\x59\x51\x23RsrcContnr#\x00\x63\x72\x73\x72\x01\x00\x00\x00", 24);
  EXPECT_EQ(ScratchDir::contents(path), header + "\x0D\x0C\x0B\x0A" + le32(7) + le32(3) + "abc");
}

// A new file still open when the writer is opened again is abandoned, as
// the destructor abandons it: the old file stays, nothing is left beside it.
TEST(ResourceContainerWriter, OpeningAgainAbandonsANewFileBeingWritten) {
  ScratchDir dir;
  const auto path = dir.file("old.rsrc", "old");
  ResourceContainerWriter writer;
  ASSERT_TRUE(writer.open(path, false));
  EXPECT_EQ(writer.addBuffer(1, 2, "abc", 3), 3u);
  ASSERT_TRUE(writer.open(dir / "next.rsrc", false));
  EXPECT_EQ(ScratchDir::contents(path), "old");
  EXPECT_TRUE(writer.closeFile());
  EXPECT_EQ(ScratchDir::contents(path), "old");
  EXPECT_EQ(ScratchDir::contents(dir / "next.rsrc").size(), ResourceContainerWriter::HeaderSize);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
}

// A refused open, or a new file that did not take the old one's place,
// leaves the reason in errno, as open(2) would, new or appended to. Each
// case starts with errno 0, which is what a reason lost on the way leaves.
// As an unprivileged caller (the suites run as root).
TEST(ResourceContainerWriter, ARefusedOpenOrSaveLeavesTheReasonInErrno) {
  ScratchDir dir;
  const auto shut = dir / "shut";
  std::filesystem::create_directory(shut);
  ASSERT_EQ(::chmod(shut.c_str(), 0555), 0);
  const auto locked = dir.file("locked.rsrc", "old");
  ASSERT_EQ(::chmod(locked.c_str(), 0444), 0);
  struct Case {
    const char* what;
    std::filesystem::path path;
    bool append;
    int error;
  };
  const Case cases[] = {
      {"a new file on /dev/stdout", "/dev/stdout", false, EINVAL},
      {"a new file in a folder the caller may not write", shut / "new.rsrc", false, EACCES},
      {"a new file over one the caller may not write", locked, false, EACCES},
      {"an append to a file the caller may not write", locked, true, EACCES},
  };
  platform::testing::WithoutFileAccessOverride unprivileged;
  ASSERT_TRUE(unprivileged.dropped() || ::geteuid() != 0) << "cannot drop CAP_DAC_OVERRIDE";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResourceContainerWriter writer;
    errno = 0;
    EXPECT_FALSE(writer.open(c.path, c.append));
    EXPECT_EQ(errno, c.error) << std::strerror(errno);
  }
  EXPECT_EQ(ScratchDir::contents(locked), "old");

  ResourceContainerWriter writer;
  ASSERT_TRUE(writer.open(dir / "new.rsrc", false));
  EXPECT_EQ(writer.addBuffer(1, 2, "abc", 3), 3u);
  platform::ScopedService<yq::filesystem::file_syncer> failing(yq::filesystem::file_syncer_service(),
                                                               std::make_shared<FailingSyncer>());
  errno = 0;
  EXPECT_FALSE(writer.closeFile());
  EXPECT_EQ(errno, EIO) << std::strerror(errno);
  EXPECT_FALSE(std::filesystem::exists(dir / "new.rsrc"));
}

// A new file refused at the close says why in errno, set after the
// clean-up: the file replaced by another meanwhile (ESTALE, which no failing
// call leaves in errno), or bytes that cannot be made durable in a folder
// the caller may no longer write, where removing the temporary fails too
// (EACCES) but the first failure (EIO) is the reason. Each case starts with
// errno 0. As an unprivileged caller.
TEST(ResourceContainerWriter, ARefusedCommitLeavesTheFirstFailureInErrno) {
  for (const RefusedCommit& c : kRefusedCommits) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    const auto folder = dir / "saves";
    std::filesystem::create_directory(folder);
    const auto path = folder / "bank.rsrc";
    {
      std::error_code ec;
      std::filesystem::copy_file(dir.file("old.rsrc", "old"), path, ec);
      ASSERT_FALSE(ec);
    }
    ResourceContainerWriter writer;
    ASSERT_TRUE(writer.open(path, false));
    EXPECT_EQ(writer.addBuffer(1, 2, "abc", 3), 3u);
    std::string expected = "old";
    if (c.replacedMeanwhile) {
      ASSERT_EQ(std::rename(dir.file("other.rsrc", "other").c_str(), path.c_str()), 0);
      expected = "other";
    }
    bool closed = true;
    EXPECT_EQ(closeRefused(c, folder, [&] { closed = writer.closeFile(); }), c.error);
    EXPECT_FALSE(closed);
    EXPECT_EQ(ScratchDir::contents(path), expected);
  }
}

TEST(ResourceContainerWriter, AppendingFollowsTheFilesByteOrder) {
  ScratchDir dir;
  // Written in the other byte order: tag bytes 72 73 72 63.
  const std::string swapped = kMagic + be32(ResourceContainerWriter::Tag) + be32(1) + be32(1) + be32(2) + be32(1) + "q";
  const auto path = dir.file("swapped.rsrc", swapped);
  ResourceContainerWriter writer;
  ASSERT_TRUE(writer.open(path, true));
  EXPECT_EQ(writer.state(), ResourceContainerWriter::Appending);
  EXPECT_EQ(writer.addBuffer(0x01020304, 5, "xy", 2), 2u);
  writer.reset();
  EXPECT_EQ(ScratchDir::contents(path), swapped + be32(0x01020304) + be32(5) + be32(2) + "xy");

  // A native file appended to, and a new file after that, are native again.
  const std::string native = kMagic + le32(ResourceContainerWriter::Tag) + le32(1);
  const auto nativePath = dir.file("native.rsrc", native);
  ASSERT_TRUE(writer.open(nativePath, true));
  EXPECT_EQ(writer.addBuffer(9, 8, "z", 1), 1u);
  writer.reset();
  EXPECT_EQ(ScratchDir::contents(nativePath), native + le32(9) + le32(8) + le32(1) + "z");
}

TEST(ResourceContainerWriter, AppendingToAnEmptyOrMissingFileWritesTheHeader) {
  ScratchDir dir;
  for (const auto& path : {dir.file("empty.rsrc", ""), dir / "missing.rsrc"}) {
    ResourceContainerWriter writer;
    ASSERT_TRUE(writer.open(path, true));
    EXPECT_EQ(writer.state(), ResourceContainerWriter::Appending);
    writer.reset();
    EXPECT_EQ(ScratchDir::contents(path), kMagic + le32(ResourceContainerWriter::Tag) + le32(1));
  }
}

TEST(ResourceContainerWriter, AppendRefusesForeignHeadersAndLeavesTheFileUnchanged) {
  ScratchDir dir;
  const std::pair<const char*, std::string> cases[] = {
      {"version 2", kMagic + le32(ResourceContainerWriter::Tag) + le32(2)},
      {"version 2 swapped", kMagic + be32(ResourceContainerWriter::Tag) + be32(2)},
      {"other magic", std::string("#YQ#RsrcContnr!\0", 16) + le32(ResourceContainerWriter::Tag) + le32(1)},
      {"other tag", kMagic + le32(0x72737264) + le32(1)},
      {"cut short", kMagic + le32(ResourceContainerWriter::Tag)},
      {"a few bytes", "abc"},
  };
  for (const auto& [name, content] : cases) {
    SCOPED_TRACE(name);
    const auto path = dir.file("foreign.rsrc", content + "entry data");
    ResourceContainerWriter writer;
    EXPECT_FALSE(writer.open(path, true));
    EXPECT_EQ(writer.state(), ResourceContainerWriter::Closed);
    EXPECT_FALSE(writer.stream().fileStorage().isOpen());
    EXPECT_EQ(writer.addBuffer(1, 2, "x", 1), 0u);
    EXPECT_EQ(ScratchDir::contents(path), content + "entry data");
  }
}

TEST(ResourceContainerWriter, RefusedBuffersWriteNothing) {
  ScratchDir dir;
  ResourceContainerWriter writer;
  EXPECT_EQ(writer.addBuffer(1, 2, "abc", 3), 0u);  // closed
  EXPECT_FALSE(writer.addFile(1, 2, dir.file("src", "abc")));

  const auto path = dir / "c.rsrc";
  ASSERT_TRUE(writer.open(path, false));
  char byte = 'x';
  // 4 GiB cannot be described by the size word: refused before any byte.
  EXPECT_EQ(writer.addBuffer(1, 2, &byte, std::uint64_t{1} << 32), 0u);
  writer.reset();
  EXPECT_EQ(ScratchDir::contents(path).size(), ResourceContainerWriter::HeaderSize);
}

TEST(ResourceContainerWriter, AddFileCopiesWholeFilesAndRefusesEmptyAndHugeOnes) {
  ScratchDir dir;
  std::string big(ResourceContainerWriter::CopyBufferLimit * 2 + 1234, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 511);
  const auto bigPath = dir.file("big.bin", big);
  const auto emptyPath = dir.file("empty.bin", "");
  const auto sparsePath = dir / "sparse.bin";
  { std::ofstream(sparsePath, std::ios::binary).put('s'); }
  std::filesystem::resize_file(sparsePath, std::uint64_t{1} << 31);

  const auto path = dir / "c.rsrc";
  ResourceContainerWriter writer;
  ASSERT_TRUE(writer.open(path, false));
  EXPECT_FALSE(writer.addFile(1, 1, emptyPath));
  EXPECT_FALSE(writer.addFile(1, 2, sparsePath));
  EXPECT_FALSE(writer.addFile(1, 3, dir / "missing.bin"));
  // (A new file is written beside the path until it is closed.)
  EXPECT_EQ(writer.stream().fileStorage().size(), ResourceContainerWriter::HeaderSize);
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_TRUE(writer.addFile(0x11, 0x22, bigPath));
  EXPECT_TRUE(writer.addFile(0x33, 0x44, dir.file("small.bin", "tiny")));
  writer.reset();

  const std::string header = kMagic + le32(ResourceContainerWriter::Tag) + le32(1);
  EXPECT_TRUE(ScratchDir::contents(path) == header + le32(0x11) + le32(0x22) +
                                                le32(static_cast<std::uint32_t>(big.size())) + big + le32(0x33) +
                                                le32(0x44) + le32(4) + "tiny");
}

}  // namespace

namespace {

// A source that yields fewer bytes than its size (a kernel attribute file:
// its size is a page, its text a few bytes): the copy falls short part way,
// addFile reports it and the partial entry is cut off, in a new file and in
// an appended one.
TEST(ResourceContainerWriter, AShortReadOfTheSourceCutsTheEntryOff) {
  std::filesystem::path shortSource;
  for (const char* candidate : {"/sys/kernel/mm/transparent_hugepage/enabled", "/sys/power/state",
                                "/sys/kernel/uevent_seqnum", "/sys/kernel/profiling"}) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(candidate, ec);
    if (!ec && size > ScratchDir::contents(candidate).size() && !ScratchDir::contents(candidate).empty()) {
      shortSource = candidate;
      break;
    }
  }
  if (shortSource.empty()) GTEST_SKIP() << "no file that reads shorter than its size";
  ScratchDir dir;
  const auto path = dir / "c.rsrc";
  const std::string entry = le32(1) + le32(2) + le32(3) + "abc";
  const std::string header = kMagic + le32(ResourceContainerWriter::Tag) + le32(1);

  ResourceContainerWriter writer;
  ASSERT_TRUE(writer.open(path, false));
  ASSERT_EQ(writer.addBuffer(1, 2, "abc", 3), 3u);
  EXPECT_FALSE(writer.addFile(5, 6, shortSource));
  // Nothing of the failed entry is in the file; the new file does not
  // replace the path.
  EXPECT_EQ(writer.stream().fileStorage().size(), header.size() + entry.size());
  EXPECT_FALSE(writer.closeFile());
  EXPECT_FALSE(std::filesystem::exists(path));

  ASSERT_TRUE(writer.open(path, false));
  ASSERT_EQ(writer.addBuffer(1, 2, "abc", 3), 3u);
  EXPECT_TRUE(writer.closeFile());
  ASSERT_TRUE(writer.open(path, true));
  EXPECT_FALSE(writer.addFile(5, 6, shortSource));
  EXPECT_EQ(ScratchDir::contents(path), header + entry);
  EXPECT_EQ(writer.addBuffer(7, 8, "de", 2), 2u);
  EXPECT_TRUE(writer.closeFile());
  EXPECT_EQ(ScratchDir::contents(path), header + entry + le32(7) + le32(8) + le32(2) + "de");
}

}  // namespace
