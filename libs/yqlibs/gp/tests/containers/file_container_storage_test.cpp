#include "yq/gp/containers/FileContainerStorage.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>

#include "containers/ContainerFiles.hpp"
#include "files/FailingSyncer.hpp"
#include "platform/service.hpp"
#include "platform/testing/file_access.hpp"
#include "yq/gp/files/FileReplacement.hpp"

namespace {

using namespace YQ::GP;
using container_test::build;
using container_test::Description;
using container_test::get32;
using container_test::pattern;
using container_test::WatchedStorage;
using storage_test::ScratchDir;
constexpr std::uint32_t Any = 0xFFFFFFFFu;

// The container bytes after a layout block: one version-0 TOC whose content
// fills the rest of 2,500 bytes.
std::string tocOf(std::size_t total) {
  Description d;
  d.version = 0;
  d.tocs.push_back({{{1, 0, "payload", pattern(total - 256 - 480)}}, false});
  return build(d).bytes;
}

TEST(FileContainerStorageTest, ContainerWrittenInPartsOfAThousandBytes) {
  ScratchDir dir;
  const auto path = dir / "bank.dat";
  const std::string toc = tocOf(2500);
  ASSERT_EQ(toc.size(), 2244u);
  std::string expected;
  {
    // In place (mode 3 on a missing file), so that the parts can be watched.
    WatchedStorage w;
    ASSERT_TRUE(w.open(path, "", StorageModeReadWrite, 1000));
    w.seek(0, SeekFromEnd);
    // In pieces, so that sizes are asked for while parts are written.
    for (std::size_t at = 0; at < toc.size(); at += 300) {
      const std::string piece = toc.substr(at, 300);
      ASSERT_EQ(w.write(piece.data(), piece.size()), piece.size());
      EXPECT_EQ(w.size(), static_cast<std::int64_t>(256 + at + piece.size()));
    }
    EXPECT_EQ(std::filesystem::file_size(path), 1000u);
    EXPECT_EQ(std::filesystem::file_size(dir / "bank.part1"), 1000u);
    EXPECT_EQ(std::filesystem::file_size(dir / "bank.part2"), 500u);
    EXPECT_EQ(get32(ScratchDir::contents(path), 144), 3u);
    EXPECT_EQ(w.getContainerTag(), 0u);
    expected = ScratchDir::contents(path).substr(0, 256) + toc;
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "bank.part3"));
  EXPECT_EQ(get32(ScratchDir::contents(path), 144), 3u);
  EXPECT_TRUE(isMultiPartFileContainer(path, nullptr));

  WatchedStorage r;
  ASSERT_TRUE(r.open(path, "", StorageModeRead));
  EXPECT_EQ(r.partSlots(), 3u);
  std::string back(2500, '\0');
  EXPECT_EQ(r.read(back.data(), back.size()), 2500u);
  EXPECT_EQ(back, expected);
  ContentInfo info;
  ASSERT_TRUE(r.findContentByName("payload", Any, info));
  EXPECT_EQ(info.offset, 256 + 480);
  EXPECT_EQ(info.partIndex, 0u);
  ContentLocation where;
  ASSERT_TRUE(r.locateContent(info, where));
  EXPECT_EQ(where.bytesInPart, 1000 - 736);
  EXPECT_EQ(where.nextPartIndex, 1u);
  EXPECT_EQ(where.nextPartOffset, 0);
  ASSERT_TRUE(r.openContentFromSubpath("<payload", Any));
  EXPECT_EQ(r.child()->content().length, 1764);
}

TEST(FileContainerStorageTest, OpenCases) {
  ScratchDir dir;
  Description d;
  d.metadata.push_back({});
  d.tocs.push_back({{{1, 0, "a", "abc"}}, false});
  const std::string good = build(d).bytes;
  Description noLayout;
  noLayout.tocs = d.tocs;
  Description twoParts = d;
  twoParts.metadata[0].count = 2;
  struct Case {
    const char* name;
    std::string bytes;  // empty with `exists` false: no file
    bool exists;
    int mode;
    bool opens;
    const char* text;
  };
  const Case cases[] = {
      {"read container", good, true, StorageModeRead, true, ""},
      {"read missing", "", false, StorageModeRead, false, "Error: open failed (new file: "},
      {"read text", std::string(500, 't'), true, StorageModeRead, true, ""},
      {"read empty", "", true, StorageModeRead, false, "Error: open failed - open part (existing file: "},
      {"replace text", std::string(500, 't'), true, StorageModeWrite, true, ""},
      {"update container", good, true, StorageModeReadWrite, true, ""},
      {"update text", std::string(500, 't'), true, StorageModeReadWrite, false, "no layout block"},
      {"update without layout", build(noLayout).bytes, true, StorageModeReadWrite, false, "no layout block"},
      {"read without layout", build(noLayout).bytes, true, StorageModeRead, true, ""},
      {"missing part", build(twoParts).bytes, true, StorageModeRead, false, "missing part 1"},
      // An incomplete last TOC (an append that never finished) is skipped.
      {"truncated", good.substr(0, good.size() - 1), true, StorageModeRead, true, ""},
      {"bad sub-path", good, true, StorageModeRead, false, "Error: open failed - open subpath (existing file: "},
  };
  for (const Case& c : cases) {
    const auto path = dir / (std::string("c") + std::to_string(&c - cases) + ".fc");
    if (c.exists) dir.file(path.filename().string(), c.bytes);
    WatchedStorage s;
    const std::string sub = std::string(c.name) == "bad sub-path" ? "<zz" : "";
    EXPECT_EQ(s.open(path, sub, c.mode), c.opens) << c.name;
    EXPECT_EQ(s.isOpen(), c.opens) << c.name;
    if (c.opens) {
      EXPECT_TRUE(s.state() == StorageOk || s.state() == StorageAtEnd) << c.name;
      s.close();
      EXPECT_NE(s.state(), StorageFailed) << c.name;
    } else {
      EXPECT_TRUE(s.mentions(c.text)) << c.name;
      EXPECT_EQ(s.state(), StorageClosed) << c.name;
      if (c.exists) {
        EXPECT_EQ(ScratchDir::contents(path), c.bytes) << c.name;
      }
    }
  }
  // The text file replaced in mode 2 is now a new container.
  WatchedStorage s;
  EXPECT_TRUE(s.open(dir / "c4.fc", "", StorageModeRead));
  EXPECT_EQ(s.size(), 256);
  EXPECT_TRUE(s.tocs().empty());
}

// A refused open or a new container that did not take the old one's place
// says why: in errno, as open(2) would, and in the diagnostic text. Each
// case starts with errno 0, which is what a reason lost on the way leaves.
// As an unprivileged caller (the suites run as root).
TEST(FileContainerStorageTest, ARefusedOpenOrSaveSaysWhy) {
  ScratchDir dir;
  const auto shut = dir / "shut";
  std::filesystem::create_directory(shut);
  ASSERT_EQ(::chmod(shut.c_str(), 0555), 0);
  std::filesystem::create_symlink(dir / "nothing.fc", dir / "dangling.fc");
  struct Case {
    const char* what;
    std::filesystem::path path;
    int mode;
    int error;
  };
  const Case cases[] = {
      {"a new container on /dev/stdout", "/dev/stdout", StorageModeWrite, EINVAL},
      {"a new container in a folder the caller may not write", shut / "new.fc", StorageModeWrite, EACCES},
      {"a container through a link that names nothing", dir / "dangling.fc", StorageModeRead, ENOENT},
  };
  platform::testing::WithoutFileAccessOverride unprivileged;
  ASSERT_TRUE(unprivileged.dropped() || ::geteuid() != 0) << "cannot drop CAP_DAC_OVERRIDE";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WatchedStorage s;
    errno = 0;
    EXPECT_FALSE(s.open(c.path, "", c.mode));
    EXPECT_EQ(errno, c.error) << std::strerror(errno);
    EXPECT_TRUE(s.mentions(std::strerror(c.error)));
  }

  // Its bytes cannot be made durable: the old container stays, and the
  // close says why.
  const auto path = dir.file("bank.fc", "");
  {
    FileContainerStorage w;
    ASSERT_TRUE(w.open(path, "", StorageModeWrite));
    w.close();
  }
  const std::string old = ScratchDir::contents(path);
  WatchedStorage w;
  ASSERT_TRUE(w.open(path, "", StorageModeWrite));
  platform::ScopedService<yq::filesystem::file_syncer> failing(yq::filesystem::file_syncer_service(),
                                                               std::make_shared<FailingSyncer>());
  errno = 0;
  w.close();
  EXPECT_EQ(w.state(), StorageFailed);
  EXPECT_EQ(errno, EIO) << std::strerror(errno);
  EXPECT_TRUE(
      w.mentions(std::string("the container was not replaced (file: ") + path.string() + ": " + std::strerror(EIO)));
  EXPECT_EQ(ScratchDir::contents(path), old);
}

// A new container refused at the close says why in errno, set after the
// clean-up: the file replaced by another meanwhile (ESTALE, which no failing
// call leaves in errno), or bytes that cannot be made durable in a folder
// the caller may no longer write, where removing the temporary fails too
// (EACCES) but the first failure (EIO) is the reason. Each case starts with
// errno 0. As an unprivileged caller.
TEST(FileContainerStorageTest, ARefusedCommitLeavesTheFirstFailureInErrno) {
  for (const RefusedCommit& c : kRefusedCommits) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    const auto folder = dir / "saves";
    std::filesystem::create_directory(folder);
    const auto path = folder / "bank.fc";
    {
      FileContainerStorage first;
      ASSERT_TRUE(first.open(path, "", StorageModeWrite));
      first.close();
      ASSERT_EQ(first.state(), StorageClosed);
    }
    std::string expected = ScratchDir::contents(path);
    WatchedStorage w;
    ASSERT_TRUE(w.open(path, "", StorageModeWrite));
    if (c.replacedMeanwhile) {
      ASSERT_EQ(std::rename(dir.file("other.fc", "other").c_str(), path.c_str()), 0);
      expected = "other";
    }
    EXPECT_EQ(closeRefused(c, folder, [&] { w.close(); }), c.error);
    EXPECT_EQ(w.state(), StorageFailed);
    // The text names the file; the library's own words may tell the reason.
    EXPECT_TRUE(w.mentions(std::string("the container was not replaced (file: ") + path.string() + ": "));
    EXPECT_EQ(ScratchDir::contents(path), expected);
  }
}

// A part cut short leaves the last TOC incomplete: the walk ends before it
// (the contents before it stay readable); a missing part fails the open.
TEST(FileContainerStorageTest, TruncatedPartFailsTheIntegrityCheck) {
  ScratchDir dir;
  const auto path = dir / "bank.dat";
  {
    WatchedStorage w;
    ASSERT_TRUE(w.open(path, "", StorageModeWrite, 1000));
    w.seek(0, SeekFromEnd);
    const std::string toc = tocOf(2500);
    ASSERT_EQ(w.write(toc.data(), toc.size()), toc.size());
    w.close();
  }
  std::filesystem::resize_file(dir / "bank.part2", 499);
  WatchedStorage r;
  ASSERT_TRUE(r.open(path, "", StorageModeRead));
  EXPECT_TRUE(r.tocs().empty());
  EXPECT_TRUE(r.mentions("skips an incomplete table of contents at 256"));
  r.close();
  std::filesystem::remove(dir / "bank.part2");
  EXPECT_FALSE(r.open(path, "", StorageModeRead));
  EXPECT_TRUE(r.mentions("missing part 2"));
}

TEST(FileContainerStorageTest, PartNames) {
  ScratchDir dir;
  std::filesystem::create_directory(dir / "d");
  WatchedStorage s;
  EXPECT_EQ(s.getPartFileName(0), "");
  ASSERT_TRUE(s.open(dir / "d" / "bank.dat", "", StorageModeWrite));
  EXPECT_EQ(s.getPartFileName(0), "bank.dat");
  EXPECT_EQ(s.getPartFileName(3), "bank.part3");
  EXPECT_EQ(s.getPartPath(3), dir / "d" / "bank.part3");
  s.setPathNames("x/y\\z.tar.gz");
  EXPECT_EQ(s.folder(), "x");
  EXPECT_EQ(s.stem(), "y\\z.tar");
  EXPECT_EQ(s.extension(), "gz");
  s.setPathNames("bank");
  EXPECT_EQ(s.getPartFileName(0), "bank");
  EXPECT_EQ(s.getPartFileName(1), "bank.part1");
  s.setPathNames("a/..");
  EXPECT_EQ(s.stem(), "..");
}

TEST(FileContainerStorageTest, StalePartsOfAnEarlierContainer) {
  ScratchDir dir;
  dir.file("bank.part1", std::string(3000, 's'));
  dir.file("bank.part2", std::string(3000, 's'));
  const auto path = dir / "bank.dat";
  {
    WatchedStorage w;
    ASSERT_TRUE(w.open(path, "", StorageModeWrite, 1000));
    w.seek(0, SeekFromEnd);
    const std::string data = pattern(1000);
    ASSERT_EQ(w.write(data.data(), data.size()), data.size());
    EXPECT_EQ(w.size(), 1256);
    w.close();
  }
  EXPECT_EQ(ScratchDir::contents(dir / "bank.part1"), pattern(1000).substr(744));
  WatchedStorage r;
  ASSERT_TRUE(r.open(path, "", StorageModeRead));
  EXPECT_EQ(r.size(), 1256);
}

TEST(FileContainerStorageTest, ExistenceErrorBelowARegularFile) {
  ScratchDir dir;
  dir.file("plain.txt", "x");
  WatchedStorage s;
  const auto path = dir / "plain.txt" / "bank.dat";
  EXPECT_FALSE(s.open(path, "", StorageModeReadWrite));
  EXPECT_TRUE(s.mentions("Error: existence test failed for path: " + path.string() + " with err_code 20="));
  EXPECT_TRUE(s.mentions("Error: open failed - open part (new file: " + path.string() + ")."));
  EXPECT_FALSE(s.isOpen());
}

}  // namespace

namespace {

// A layout block that counts 2^31 parts or more names parts no container can
// have: every open refuses it (false, with the reason), never an exception.
// 2^31 - 1 is still a count, refused for its missing part 1.
TEST(FileContainerStorageTest, PartCountsOf2To31OrMoreAreRefused) {
  ScratchDir dir;
  struct Case {
    std::uint32_t count;
    const char* text;
  };
  const Case cases[] = {
      {0x7FFFFFFFu, "missing part 1"},
      {0x80000000u, "layout block counts 2147483648 parts"},
      {0xFFFFFFFFu, "layout block counts 4294967295 parts"},
  };
  for (const Case& c : cases) {
    Description d;
    d.metadata.push_back({});
    d.metadata[0].count = c.count;
    const auto path = dir.file("c.fc", build(d).bytes);
    for (int mode : {StorageModeRead, StorageModeReadWrite}) {
      WatchedStorage s;
      EXPECT_FALSE(s.open(path, "", mode)) << c.count;
      EXPECT_TRUE(s.mentions(c.text)) << c.count;
      EXPECT_FALSE(s.isOpen());
    }
    std::vector<FileContainerFormat::MetadataBlock> blocks;
    EXPECT_FALSE(isFileContainerAt(path, 0, &blocks)) << c.count;
    EXPECT_FALSE(isMultiPartFileContainer(path, &blocks)) << c.count;
    EXPECT_TRUE(blocks.empty());
    // The file is only read.
    EXPECT_EQ(ScratchDir::contents(path), build(d).bytes);
  }
}

}  // namespace
