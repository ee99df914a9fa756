// Files replaced whole: the replacement helper, and every writer of the
// library that saves over a file or appends to one (file streams and chunk
// files written anew among them), tried on a nearly full
// file system and under a file-size limit. A write that fails part way must
// report it, leave the old file byte for byte and leave nothing behind; a
// write that succeeds must be on the disk.
#include "yq/gp/files/FileReplacement.hpp"

#include <acl/libacl.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <linux/loop.h>
#include <spdlog/sinks/base_sink.h>
#include <sys/ioctl.h>
#include <sys/acl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "files/FailingSyncer.hpp"
#include "files/FileReplacementParts.hpp"
#include "platform/service.hpp"
#include "platform/testing/file_access.hpp"
#include "platform/testing/isolated_child.hpp"
#include "platform/testing/scratch_dir.hpp"
#include "platform/testing/small_file_system.hpp"
#include "platform/thread.hpp"
#include "yq/gp/containers/FileContainerStorage.hpp"
#include "yq/gp/containers/ResourceContainerWriter.hpp"
#include "yq/gp/files/FileOperations.hpp"
#include "yq/gp/storage/ChunkStream.hpp"
#include "yq/gp/storage/CompressedStream.hpp"
#include "yq/gp/storage/FileStream.hpp"
#include "yq/gp/system/StartupGlobals.hpp"
#include "yq/logging/app_client.hpp"

// Every call of umask(2) in this test program is counted here; the mask is
// set through the system call itself, so the suite's own calls still work.
namespace {
std::atomic<int> g_umaskCalls{0};
}  // namespace

extern "C" mode_t umask(mode_t mask) noexcept {
  g_umaskCalls.fetch_add(1);
  return static_cast<mode_t>(::syscall(SYS_umask, mask));
}

namespace {

namespace fs = std::filesystem;
using namespace YQ::GP;
using platform::testing::folderListing;
using platform::testing::ScratchDir;
using yq::filesystem::file_replacement;

std::string contentsOrMissing(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec) ? ScratchDir::contents(p) : std::string("<missing>");
}

void writeFile(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Bytes that do not compress.
std::string noise(std::size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(random());
  return s;
}

// ---- The helper ----

TEST(FileReplacementTest, TemporaryNamesStayBesideTheTarget) {
  EXPECT_EQ(file_replacement::temporary_name("/a/bank.dat", 0x123456789ABCull), "/a/.bank.cba987654321.dat");
  EXPECT_EQ(file_replacement::temporary_name("/a/bank", 0), "/a/.bank.000000000000");
  EXPECT_EQ(file_replacement::temporary_name("rel.tar.gz", 0xF), ".rel.tar.f00000000000.gz");
}

TEST(FileReplacementTest, CommitReplacesWithTheTargetsModeAndAbandonLeavesNothing) {
  ScratchDir dir;
  const fs::path target = dir.file("doc.txt", "old");
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  std::error_code ec;
  {
    file_replacement r;
    ASSERT_TRUE(r.begin(target, ec)) << ec.message();
    EXPECT_EQ(r.temporary().parent_path(), dir.path());
    ASSERT_TRUE(yq::filesystem::write_all(r.fd(), "new bytes", 9));
    EXPECT_EQ(ScratchDir::contents(target), "old");
    // Abandoned when it goes out of scope uncommitted.
  }
  EXPECT_EQ(folderListing(dir.path()), std::set<std::string>{"doc.txt"});
  EXPECT_EQ(ScratchDir::contents(target), "old");

  file_replacement r;
  ASSERT_TRUE(r.begin(target, ec, true));
  char copied[3] = {};
  ASSERT_EQ(::read(r.fd(), copied, 3), 3);  // the copy of the target, from its start
  EXPECT_EQ(std::string(copied, 3), "old");
  ASSERT_TRUE(yq::filesystem::write_all(r.fd(), "+", 1));
  ASSERT_TRUE(r.commit(ec)) << ec.message();
  EXPECT_EQ(ScratchDir::contents(target), "old+");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(folderListing(dir.path()), std::set<std::string>{"doc.txt"});

  // A new target gets 0666 less the umask; a folder is refused.
  const mode_t mask = ::umask(022);
  file_replacement fresh;
  ASSERT_TRUE(fresh.begin(dir / "new.txt", ec));
  ASSERT_TRUE(fresh.commit(ec));
  ::umask(mask);
  ASSERT_EQ(::stat((dir / "new.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  file_replacement folder;
  EXPECT_FALSE(folder.begin(dir.path(), ec));
  dir.folder("sub");
  EXPECT_FALSE(folder.begin(dir / "sub", ec));
  EXPECT_EQ(ec, std::errc::is_a_directory);

  // Without replacing, an existing target is kept.
  file_replacement keep;
  ASSERT_TRUE(keep.begin(target, ec));
  EXPECT_FALSE(keep.commit(ec, false));
  EXPECT_EQ(ec, std::errc::file_exists);
  EXPECT_EQ(ScratchDir::contents(target), "old+");
  EXPECT_EQ(folderListing(dir.path()), (std::set<std::string>{"doc.txt", "new.txt", "sub"}));
}

TEST(FileReplacementTest, APlantedTemporaryNameIsNeverOpened) {
  ScratchDir dir;
  const fs::path target = dir.file("doc.txt", "old");
  // Every name the first draws could give is taken by a link elsewhere: the
  // helper moves on to another name and never writes through the link.
  std::error_code ec;
  file_replacement r;
  ASSERT_TRUE(r.begin(target, ec));
  const fs::path taken = r.temporary();
  r.abandon();
  const fs::path elsewhere = dir.file("elsewhere", "untouched");
  fs::create_symlink(elsewhere, taken);
  for (int i = 0; i < 20; ++i) {
    file_replacement next;
    ASSERT_TRUE(next.begin(target, ec));
    EXPECT_NE(next.temporary(), taken);
    ASSERT_TRUE(yq::filesystem::write_all(next.fd(), "x", 1));
  }
  EXPECT_EQ(ScratchDir::contents(elsewhere), "untouched");
}

// The umask as the kernel reports it, without changing it to learn it.
mode_t umaskNow() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
  }
  return 07777;  // no such line: never a umask
}

mode_t modeOf(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 07777;
}

// Saves of new files on eight threads while another thread creates files:
// the umask is read, never set, so every file (saved or created) has 0666
// less the umask, and the umask is what it was.
TEST(FileReplacementTest, SavesOnManyThreadsLeaveTheUmaskAlone) {
  ScratchDir dir;
  const mode_t before = ::umask(027);
  const int callsBefore = g_umaskCalls.load();
  constexpr int Savers = 8;
  constexpr int Saves = 30;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < Savers; ++t) {
    threads.push_back(platform::start_thread([&, t] {
      for (int i = 0; i < Saves; ++i) {
        FileStream s;
        const fs::path p = dir / ("saved." + std::to_string(t) + "." + std::to_string(i));
        if (!s.open(p, StorageModeWrite) || s.write("bytes", 5) != 5 || !s.close()) failures.fetch_add(1);
      }
    }));
  }
  threads.push_back(platform::start_thread([&] {
    for (int i = 0; i < Savers * Saves; ++i) {
      const fs::path p = dir / ("created." + std::to_string(i));
      const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd < 0) failures.fetch_add(1);
      if (fd >= 0) ::close(fd);
    }
  }));
  for (std::thread& t : threads) platform::join_thread(t);
  const int calls = g_umaskCalls.load() - callsBefore;
  const mode_t after = umaskNow();
  ::umask(before);

  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(calls, 0) << "a save called umask(2)";
  EXPECT_EQ(after, 027u);
  std::size_t files = 0;
  for (const fs::directory_entry& e : fs::directory_iterator(dir.path())) {
    ++files;
    EXPECT_EQ(modeOf(e.path()), 0640u) << e.path().filename();
  }
  EXPECT_EQ(files, std::size_t{2 * Savers * Saves});
}

// Refused with the error when the caller may not write the file (as an
// unprivileged caller: the suites run as root). The copying start is refused
// as well; the file keeps its bytes and mode and nothing is left.
TEST(FileReplacementTest, AFileTheCallerMayNotWriteIsRefused) {
  ScratchDir dir;
  const fs::path target = dir.file("locked.txt", "old");
  ASSERT_EQ(::chmod(target.c_str(), 0444), 0);
  const fs::path writable = dir.file("open.txt", "old");
  platform::testing::WithoutFileAccessOverride unprivileged;
  ASSERT_TRUE(unprivileged.dropped() || ::geteuid() != 0) << "cannot drop CAP_DAC_OVERRIDE";
  for (const bool copy : {false, true}) {
    std::error_code ec;
    file_replacement r;
    EXPECT_FALSE(r.begin(target, ec, copy));
    EXPECT_EQ(ec, std::errc::permission_denied);
    EXPECT_FALSE(r.active());
    file_replacement w;
    EXPECT_TRUE(w.begin(writable, ec, copy)) << ec.message();
  }
  EXPECT_EQ(ScratchDir::contents(target), "old");
  EXPECT_EQ(modeOf(target), 0444u);
  EXPECT_EQ(folderListing(dir.path()), (std::set<std::string>{"locked.txt", "open.txt"}));
}

// A link is followed to the file it names, which is replaced with the
// temporary beside it; the link stays a link. A link that names nothing, a
// loop and a chain longer than the limit are refused with their errors.
TEST(FileReplacementTest, ALinkIsFollowedToTheFileItNames) {
  ScratchDir dir;
  const fs::path real = dir.file("real/doc.txt", "old");
  ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
  dir.folder("links");
  fs::create_symlink("../real/doc.txt", dir / "links/relative");
  fs::create_symlink(real, dir / "links/absolute");
  fs::create_symlink("relative", dir / "links/chained");
  std::error_code ec;
  for (const char* name : {"relative", "absolute", "chained"}) {
    SCOPED_TRACE(name);
    const fs::path link = dir / "links" / name;
    file_replacement r;
    ASSERT_TRUE(r.begin(link, ec)) << ec.message();
    EXPECT_TRUE(fs::equivalent(r.target(), real));
    EXPECT_TRUE(fs::equivalent(r.temporary().parent_path(), real.parent_path()));
    ASSERT_TRUE(yq::filesystem::write_all(r.fd(), name, std::strlen(name)));
    ASSERT_TRUE(r.commit(ec)) << ec.message();
    EXPECT_EQ(ScratchDir::contents(real), name);
    EXPECT_EQ(modeOf(real), 0640u);
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
  }
  EXPECT_EQ(folderListing(dir / "real"), std::set<std::string>{"doc.txt"});

  // Refusals: nothing is made, at the link's end or beside it.
  fs::create_symlink("missing.txt", dir / "links/dangling");
  fs::create_symlink("loop.b", dir / "links/loop.a");
  fs::create_symlink("loop.a", dir / "links/loop.b");
  fs::create_symlink("self", dir / "links/self");
  fs::create_symlink("../real", dir / "links/folder");
  const struct {
    const char* name;
    std::errc error;
  } refusals[] = {
      {"dangling", std::errc::no_such_file_or_directory},
      {"loop.a", std::errc::too_many_symbolic_link_levels},
      {"self", std::errc::too_many_symbolic_link_levels},
      {"folder", std::errc::is_a_directory},
  };
  const auto linksBefore = folderListing(dir / "links");
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.name);
    file_replacement r;
    EXPECT_FALSE(r.begin(dir / "links" / c.name, ec));
    EXPECT_EQ(ec, c.error) << ec.message();
    FileStream s;
    EXPECT_FALSE(s.open(dir / "links" / c.name, StorageModeWrite));
  }
  EXPECT_EQ(folderListing(dir / "links"), linksBefore);
  EXPECT_EQ(folderListing(dir / "real"), std::set<std::string>{"doc.txt"});

  // A chain of MaxLinks links is followed; one more is refused.
  fs::path last = real;
  for (int i = 1; i <= file_replacement::MaxLinks + 1; ++i) {
    const fs::path link = dir / "links" / ("hop" + std::to_string(i));
    fs::create_symlink(last.filename() == "doc.txt" ? fs::path("../real/doc.txt") : last.filename(), link);
    last = link;
    if (i < file_replacement::MaxLinks) continue;
    file_replacement r;
    const bool within = i == file_replacement::MaxLinks;
    EXPECT_EQ(r.begin(link, ec), within) << i;
    if (!within) {
      EXPECT_EQ(ec, std::errc::too_many_symbolic_link_levels);
    }
  }
}

// In a sticky folder everyone may write, a link is followed only when the
// caller or the folder's owner owns it (as the kernel's protected symlinks):
// another user's link there could point a save at any file.
TEST(FileReplacementTest, ASharedStickyFolderFollowsOnlyTrustedLinks) {
  if (::geteuid() != 0) GTEST_SKIP() << "links of other users need root to make";
  ScratchDir dir;
  const fs::path victim = dir.file("victim.txt", "precious");
  const fs::path shared = dir.folder("shared");
  constexpr uid_t Other = 4242;
  fs::create_symlink(victim, shared / "theirs");
  fs::create_symlink(victim, shared / "mine");
  ASSERT_EQ(::lchown((shared / "theirs").c_str(), Other, Other), 0);
  const struct {
    const char* why;
    mode_t folderMode;
    uid_t folderOwner;
    const char* link;
    bool follows;
  } cases[] = {
      {"another user's link in a shared sticky folder", 01777, 0, "theirs", false},
      {"the caller's link there", 01777, 0, "mine", true},
      {"the folder owner's link there", 01777, Other, "theirs", true},
      {"a sticky folder others may not write", 01775, 0, "theirs", true},
      {"a shared folder that is not sticky", 0777, 0, "theirs", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    ASSERT_EQ(::chown(shared.c_str(), c.folderOwner, 0), 0);
    ASSERT_EQ(::chmod(shared.c_str(), c.folderMode), 0);
    std::error_code ec;
    file_replacement r;
    EXPECT_EQ(r.begin(shared / c.link, ec), c.follows) << ec.message();
    if (!c.follows) {
      EXPECT_EQ(ec, std::errc::permission_denied);
    }
    if (c.follows) {
      EXPECT_TRUE(fs::equivalent(r.target(), victim));
    }
  }
  EXPECT_EQ(ScratchDir::contents(victim), "precious");
  EXPECT_EQ(folderListing(dir.path()), (std::set<std::string>{"shared", "victim.txt"}));
}

// ---- The writers ----

constexpr char DocumentType[] = "replacement test";

struct Writer {
  const char* name;
  // Makes, in `folder`, the file the writer works on (and what it needs);
  // returns the file that must stay as it was when the write fails.
  std::function<fs::path(const fs::path& folder, const std::string& payload)> prepare;
  // Writes the payload; true when the writer reports success.
  std::function<bool(const fs::path& target, const std::string& payload)> write;
  // After a success: empty when the file on disk holds the payload.
  std::function<std::string(const fs::path& target, const std::string& payload)> check;
};

bool writeDocument(const fs::path& target, const std::string& payload) {
  CompressedFileStream s;
  if (!s.open(target, StorageModeWrite, DocumentType, 1)) return false;
  s.write(payload.data(), payload.size());
  return s.close();
}

std::string readDocument(const fs::path& target, std::size_t size) {
  CompressedFileStream s;
  if (!s.open(target, StorageModeRead, DocumentType, 1)) return "<unreadable>";
  std::string back(size, '\0');
  back.resize(static_cast<std::size_t>(s.compressedStorage().read(back.data(), size)));
  return back;
}

ContentInfo record(const std::string& name, const std::string& data) {
  ContentInfo r;
  r.name = name;
  r.length = static_cast<std::int64_t>(data.size());
  r.data = data.data();
  return r;
}

fs::path makeContainer(const fs::path& path, const std::string& name, const std::string& data) {
  FileContainerStorage w;
  if (!w.open(path, "", StorageModeWrite) || w.appendContent(record(name, data), false) == 0) return {};
  w.close();
  return path;
}

std::string containerContent(const fs::path& path, const std::string& name) {
  FileContainerStorage r;
  std::vector<std::uint8_t> bytes;
  if (!r.open(path, "<" + name, StorageModeRead) || !r.readSelectedContent(bytes)) return "<unreadable>";
  return std::string(bytes.begin(), bytes.end());
}

const std::string kOld = "the old bytes, which must survive";

std::string resourceHeader() {
  std::string h("#YQ#RsrcContnr#\0", 16);
  const std::uint32_t words[2] = {ResourceContainerWriter::Tag, ResourceContainerWriter::Version};
  h.append(reinterpret_cast<const char*>(words), 8);
  return h;
}

std::string resourceEntry(std::uint32_t a, std::uint32_t b, const std::string& data) {
  const std::uint32_t words[3] = {a, b, static_cast<std::uint32_t>(data.size())};
  return std::string(reinterpret_cast<const char*>(words), 12) + data;
}

// A plain file holding the old bytes.
fs::path oldPlainFile(const fs::path& folder, const std::string&) {
  const fs::path p = folder / "old.bin";
  writeFile(p, kOld);
  return p;
}

constexpr std::uint32_t kChunk = 0x03000042;

// A move's source lives outside the folder; the table keeps it here.
fs::path g_moveSource;

std::vector<Writer> writers() {
  std::vector<Writer> all;
  all.push_back({"compressed document",
                 [](const fs::path& folder, const std::string&) {
                   const fs::path p = folder / "doc.cmp";
                   writeDocument(p, kOld);
                   return p;
                 },
                 writeDocument,
                 [](const fs::path& target, const std::string& payload) {
                   return readDocument(target, payload.size()) == payload ? "" : "document does not read back";
                 }});
  all.push_back(
      {"new container (mode 2)",
       [](const fs::path& folder, const std::string&) { return makeContainer(folder / "bank.fc", "old", kOld); },
       [](const fs::path& target, const std::string& payload) {
         FileContainerStorage w;
         if (!w.open(target, "", StorageModeWrite)) return false;
         const bool appended = w.appendContent(record("new", payload), false) != 0;
         w.close();
         return appended && w.state() != StorageFailed;
       },
       [](const fs::path& target, const std::string& payload) {
         return containerContent(target, "new") == payload ? "" : "new content missing";
       }});
  all.push_back(
      {"container append (mode 3)",
       [](const fs::path& folder, const std::string&) { return makeContainer(folder / "bank.fc", "old", kOld); },
       [](const fs::path& target, const std::string& payload) {
         FileContainerStorage w;
         return w.open(target, "", StorageModeReadWrite) && w.appendContent(record("new", payload), false) != 0;
       },
       [](const fs::path& target, const std::string& payload) {
         return containerContent(target, "new") == payload && containerContent(target, "old") == kOld
                    ? ""
                    : "contents missing";
       }});
  all.push_back(
      {"container list append (mode 3)",
       [](const fs::path& folder, const std::string&) { return makeContainer(folder / "bank.fc", "old", kOld); },
       [](const fs::path& target, const std::string& payload) {
         FileContainerStorage w;
         const std::string half = payload.substr(0, payload.size() / 2);
         return w.open(target, "", StorageModeReadWrite) &&
                w.appendContentList({record("new", payload), record("half", half)}, true, false).size() == 2;
       },
       [](const fs::path& target, const std::string& payload) {
         return containerContent(target, "new") == payload && containerContent(target, "old") == kOld
                    ? ""
                    : "contents missing";
       }});
  // A resource container holding the old bytes as resource (1, 1).
  const auto oldResourceContainer = [](const fs::path& folder, const std::string&) {
    ResourceContainerWriter w;
    const fs::path p = folder / "res.rsrc";
    w.open(p, false);
    w.addBuffer(1, 1, kOld.data(), kOld.size());
    w.closeFile();
    return p;
  };
  all.push_back({"new resource container", oldResourceContainer,
                 [](const fs::path& target, const std::string& payload) {
                   ResourceContainerWriter w;
                   if (!w.open(target, false)) return false;
                   const bool added = w.addBuffer(7, 8, payload.data(), payload.size()) == payload.size();
                   return w.closeFile() && added;
                 },
                 [](const fs::path& target, const std::string& payload) {
                   return ScratchDir::contents(target) == resourceHeader() + resourceEntry(7, 8, payload)
                              ? ""
                              : "bytes differ";
                 }});
  all.push_back({"resource container append", oldResourceContainer,
                 [](const fs::path& target, const std::string& payload) {
                   ResourceContainerWriter w;
                   if (!w.open(target, true)) return false;
                   const bool added = w.addBuffer(7, 8, payload.data(), payload.size()) == payload.size();
                   return w.closeFile() && added;
                 },
                 [](const fs::path& target, const std::string& payload) {
                   return ScratchDir::contents(target) ==
                                  resourceHeader() + resourceEntry(1, 1, kOld) + resourceEntry(7, 8, payload)
                              ? ""
                              : "bytes differ";
                 }});
  all.push_back({"resource container file entry",
                 [](const fs::path& folder, const std::string& payload) {
                   writeFile(folder / "source.bin", payload);
                   ResourceContainerWriter w;
                   const fs::path p = folder / "res.rsrc";
                   w.open(p, false);
                   w.addBuffer(1, 1, kOld.data(), kOld.size());
                   w.closeFile();
                   return p;
                 },
                 [](const fs::path& target, const std::string&) {
                   ResourceContainerWriter w;
                   if (!w.open(target, true)) return false;
                   const bool added = w.addFile(7, 8, target.parent_path() / "source.bin");
                   return w.closeFile() && added;
                 },
                 [](const fs::path& target, const std::string& payload) {
                   return ScratchDir::contents(target) ==
                                  resourceHeader() + resourceEntry(1, 1, kOld) + resourceEntry(7, 8, payload)
                              ? ""
                              : "bytes differ";
                 }});
  all.push_back({"file stream written anew", oldPlainFile,
                 [](const fs::path& target, const std::string& payload) {
                   FileStream s;
                   if (!s.open(target, StorageModeWrite)) return false;
                   s.write(payload.data(), payload.size());
                   return s.close();
                 },
                 [](const fs::path& target, const std::string& payload) {
                   return ScratchDir::contents(target) == payload ? "" : "bytes differ";
                 }});
  all.push_back({"chunk file", oldPlainFile,
                 [](const fs::path& target, const std::string& payload) {
                   ChunkFileWriter w;
                   if (!w.open(target)) return false;
                   const bool wrote = w.beginChunk(kChunk) &&
                                      w.write(payload.data(), static_cast<std::uint32_t>(payload.size())) &&
                                      w.endChunk();
                   return w.close() && wrote;
                 },
                 [](const fs::path& target, const std::string& payload) {
                   ChunkFileReader r;
                   std::string back(payload.size(), '\0');
                   const bool read = r.open(target) && r.enterChunk(kChunk) == kChunk &&
                                     r.read(back.data(), static_cast<std::uint32_t>(back.size()));
                   return read && back == payload ? "" : "chunk does not read back";
                 }});
  all.push_back({"extraction over a file",
                 [](const fs::path& folder, const std::string& payload) {
                   makeContainer(folder / "source.fc", "new", payload);
                   const fs::path p = folder / "out.bin";
                   writeFile(p, kOld);
                   return p;
                 },
                 [](const fs::path& target, const std::string&) {
                   FileContainerStorage r;
                   fs::path written;
                   return r.open(target.parent_path() / "source.fc", "<new", StorageModeRead) &&
                          r.extractSelectedContent(target.parent_path(), written, "out.bin") && written == target;
                 },
                 [](const fs::path& target, const std::string& payload) {
                   return ScratchDir::contents(target) == payload ? "" : "extracted bytes differ";
                 }});
  all.push_back({"move between file systems",
                 [](const fs::path& folder, const std::string& payload) {
                   writeFile(g_moveSource, payload);
                   return folder / "moved.bin";
                 },
                 [](const fs::path& target, const std::string&) {
                   std::error_code ec;
                   const bool moved = yq::filesystem::move_path(g_moveSource, target, false, ec);
                   return moved && !ec;
                 },
                 [](const fs::path& target, const std::string& payload) {
                   if (contentsOrMissing(g_moveSource) != "<missing>") return "the source stayed";
                   return ScratchDir::contents(target) == payload ? "" : "moved bytes differ";
                 }});
  return all;
}

// Runs every writer in its own folder below `root`: prepared, then written
// while `fault` holds (must fail cleanly), then written without it (must
// succeed). Problems come back as text.
std::string runTable(const fs::path& root, const std::string& payload, const std::function<void()>& startFault,
                     const std::function<void()>& endFault) {
  std::string problems;
  for (const Writer& w : writers()) {
    const fs::path folder = root / w.name;
    fs::create_directory(folder);
    const bool moving = std::string(w.name) == "move between file systems";
    const std::string sourceBefore = payload;
    const fs::path target = w.prepare(folder, payload);
    if (target.empty()) {
      problems += std::string(w.name) + ": not prepared\n";
      continue;
    }
    const std::string before = contentsOrMissing(target);
    const std::set<std::string> listing = folderListing(folder);
    startFault();
    const bool wrote = w.write(target, payload);
    endFault();
    if (wrote) problems += std::string(w.name) + ": a failed write reported success\n";
    if (contentsOrMissing(target) != before) problems += std::string(w.name) + ": the old file changed\n";
    if (folderListing(folder) != listing) problems += std::string(w.name) + ": debris left behind\n";
    if (moving && contentsOrMissing(g_moveSource) != sourceBefore) {
      problems += std::string(w.name) + ": the source changed\n";
    }
    if (!w.write(target, payload)) {
      problems += std::string(w.name) + ": the write without the fault failed\n";
      continue;
    }
    const std::string wrong = w.check(target, payload);
    if (!wrong.empty()) problems += std::string(w.name) + ": " + wrong + "\n";
    std::set<std::string> expected = listing;
    expected.insert(target.filename().string());
    if (folderListing(folder) != expected) problems += std::string(w.name) + ": debris after success\n";
  }
  return problems;
}

TEST(FileReplacementTest, WritersOnAFullDiskKeepTheOldFile) {
  // The move's source is on another file system: the scratch folder.
  ScratchDir outside;
  g_moveSource = outside / "source.bin";
  const std::string payload = noise(96 * 1024, 7);
  const auto outcome = platform::testing::runOnSmallFileSystem(4 * 1024 * 1024, [&](const fs::path& root) {
    const fs::path filler = root / "filler";
    return runTable(
        root, payload, [&] { platform::testing::fillFileSystem(root, 16 * 1024); }, [&] { fs::remove(filler); });
  });
  if (!outcome.ran) GTEST_SKIP() << "no private tmpfs: " << outcome.problems;
  EXPECT_EQ(outcome.problems, "");
}

class CrossDeviceRenamer final : public yq::filesystem::path_renamer {
 public:
  void rename(const fs::path&, const fs::path&, std::error_code& ec) override {
    ec = std::make_error_code(std::errc::cross_device_link);
  }
};

TEST(FileReplacementTest, WritersUnderAFileSizeLimitKeepTheOldFile) {
  ScratchDir dir;
  g_moveSource = dir / "source.bin";
  // Moves here answer as between two file systems.
  platform::ScopedService<yq::filesystem::path_renamer> scope(yq::filesystem::path_renamer_service(),
                                                              std::make_shared<CrossDeviceRenamer>());
  const std::string payload = noise(96 * 1024, 11);
  std::unique_ptr<platform::testing::FileSizeLimit> limit;
  const std::string problems = runTable(
      dir.path(), payload, [&] { limit = std::make_unique<platform::testing::FileSizeLimit>(48 * 1024); },
      [&] { limit.reset(); });
  EXPECT_EQ(problems, "");
}

TEST(FileReplacementTest, WritersWhoseSyncFailsKeepTheOldFile) {
  ScratchDir outside;
  g_moveSource = outside / "source.bin";
  platform::ScopedService<yq::filesystem::path_renamer> renamer(yq::filesystem::path_renamer_service(),
                                                                std::make_shared<CrossDeviceRenamer>());
  ScratchDir dir;
  std::unique_ptr<platform::ScopedService<yq::filesystem::file_syncer>> failing;
  const std::string problems = runTable(
      dir.path(), noise(20 * 1024, 13),
      [&] {
        failing = std::make_unique<platform::ScopedService<yq::filesystem::file_syncer>>(
            yq::filesystem::file_syncer_service(), std::make_shared<FailingSyncer>());
      },
      [&] { failing.reset(); });
  EXPECT_EQ(problems, "");

  // The helper itself: the commit fails with the sync's error.
  const fs::path target = dir.file("plain.txt", "old");
  std::error_code ec;
  file_replacement r;
  ASSERT_TRUE(r.begin(target, ec));
  ASSERT_TRUE(yq::filesystem::write_all(r.fd(), "new", 3));
  {
    platform::ScopedService<yq::filesystem::file_syncer> scope(yq::filesystem::file_syncer_service(),
                                                               std::make_shared<FailingSyncer>());
    EXPECT_FALSE(r.commit(ec));
  }
  EXPECT_EQ(ec, std::errc::io_error);
  EXPECT_FALSE(r.active());
  EXPECT_EQ(ScratchDir::contents(target), "old");

  // A storage whose sync failed is never committed, though a later sync
  // succeeds: a failed sync may have dropped the bytes it could not write.
  FileStorage f;
  ASSERT_TRUE(f.openReplacement(target, StorageModeWrite));
  EXPECT_EQ(f.write("new", 3), 3u);
  {
    platform::ScopedService<yq::filesystem::file_syncer> scope(yq::filesystem::file_syncer_service(),
                                                               std::make_shared<FailingSyncer>());
    EXPECT_FALSE(f.sync());
  }
  EXPECT_FALSE(f.close());
  EXPECT_EQ(ScratchDir::contents(target), "old");
  for (const std::string& name : folderListing(dir.path())) EXPECT_NE(name.rfind(".plain.", 0), 0u) << name;
}

// Every writer, through a link to its file (in a folder beside it): the
// file the link names is written, its temporary beside it, and the link
// stays a link.
TEST(FileReplacementTest, WritersThroughALinkWriteTheFileItNames) {
  ScratchDir dir;
  const std::string payload = noise(20 * 1024, 17);
  std::string problems;
  for (const Writer& w : writers()) {
    if (std::string(w.name) == "move between file systems") continue;
    const fs::path folder = dir / w.name;
    fs::create_directory(folder);
    const fs::path target = w.prepare(folder, payload);
    const fs::path real = folder / "real" / target.filename();
    fs::create_directory(folder / "real");
    fs::rename(target, real);
    fs::create_symlink(fs::path("real") / target.filename(), target);
    const std::set<std::string> listing = folderListing(folder);
    const auto problem = [&](const std::string& what) { problems += std::string(w.name) + ": " + what + "\n"; };
    if (!w.write(target, payload)) {
      problem("the write through the link failed");
      continue;
    }
    const std::string wrong = w.check(target, payload);
    if (!wrong.empty()) problem(wrong);
    if (!fs::is_symlink(fs::symlink_status(target))) problem("the link was replaced");
    if (folderListing(folder) != listing) problem("debris beside the link");
    if (folderListing(folder / "real") != std::set<std::string>{target.filename().string()}) {
      problem("debris beside the file");
    }
  }
  EXPECT_EQ(problems, "");
}

// Every writer over a file with a second name: the file keeps its inode, so
// both names hold what was written, and nothing is left behind.
TEST(FileReplacementTest, WritersKeepAFilesOtherNames) {
  ScratchDir dir;
  const std::string payload = noise(20 * 1024, 31);
  std::string problems;
  for (const Writer& w : writers()) {
    if (std::string(w.name) == "move between file systems") continue;
    const fs::path folder = dir / w.name;
    fs::create_directory(folder);
    const fs::path target = w.prepare(folder, payload);
    const fs::path other = folder / "other";
    fs::create_directory(other);
    fs::create_hard_link(target, other / target.filename());
    const std::set<std::string> listing = folderListing(folder);
    const auto problem = [&](const std::string& what) { problems += std::string(w.name) + ": " + what + "\n"; };
    if (!w.write(target, payload)) {
      problem("the write failed");
      continue;
    }
    const std::string wrong = w.check(other / target.filename(), payload);
    if (!wrong.empty()) problem("the other name: " + wrong);
    if (fs::hard_link_count(target) != 2) problem("the names were parted");
    if (folderListing(folder) != listing) problem("debris left behind");
  }
  EXPECT_EQ(problems, "");
}

// Every writer, as a caller who may not write the file (0444): refused, the
// file as it was, nothing left behind.
TEST(FileReplacementTest, WritersRefuseAFileTheCallerMayNotWrite) {
  ScratchDir dir;
  const std::string payload = noise(20 * 1024, 19);
  std::string problems;
  platform::testing::WithoutFileAccessOverride unprivileged;
  ASSERT_TRUE(unprivileged.dropped() || ::geteuid() != 0) << "cannot drop CAP_DAC_OVERRIDE";
  for (const Writer& w : writers()) {
    if (std::string(w.name) == "move between file systems") continue;
    const fs::path folder = dir / w.name;
    fs::create_directory(folder);
    const fs::path target = w.prepare(folder, payload);
    ::chmod(target.c_str(), 0444);
    const std::string before = contentsOrMissing(target);
    const std::set<std::string> listing = folderListing(folder);
    if (w.write(target, payload)) problems += std::string(w.name) + ": a read-only file was written\n";
    if (contentsOrMissing(target) != before) problems += std::string(w.name) + ": the file changed\n";
    if (modeOf(target) != 0444u) problems += std::string(w.name) + ": the mode changed\n";
    if (folderListing(folder) != listing) problems += std::string(w.name) + ": debris left behind\n";
  }
  EXPECT_EQ(problems, "");
}

// Writers destroyed open (an exception between two writes): only a close
// commits, so the old file stays byte for byte and no temporary is left.
TEST(FileReplacementTest, WritersDestroyedWithoutACloseKeepTheOldFile) {
  const std::string payload = noise(96 * 1024, 23);
  const std::string half = payload.substr(0, payload.size() / 2);
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> writeAndThrow;
  };
  const auto thrown = [] { throw std::runtime_error("between two writes"); };
  const Case cases[] = {
      {"file storage, mode 2",
       [&](const fs::path& p) {
         FileStorage f;
         if (!f.openReplacement(p, StorageModeWrite) || f.write(half.data(), half.size()) != half.size()) return;
         thrown();
       }},
      {"file storage, mode 3",
       [&](const fs::path& p) {
         FileStorage f;
         if (!f.openReplacement(p, StorageModeReadWrite) || f.write(half.data(), half.size()) != half.size()) return;
         thrown();
       }},
      {"file stream",
       [&](const fs::path& p) {
         FileStream s;
         if (!s.open(p, StorageModeWrite) || s.write(half.data(), half.size()) != half.size()) return;
         thrown();
       }},
      {"chunk file",
       [&](const fs::path& p) {
         ChunkFileWriter w;
         // A whole chunk written: a close now would commit a valid file.
         if (!w.open(p) || !w.beginChunk(kChunk) || !w.write(half.data(), static_cast<std::uint32_t>(half.size())) ||
             !w.endChunk())
           return;
         thrown();
       }},
      {"compressed document",
       [&](const fs::path& p) {
         CompressedFileStream s;
         if (!s.open(p, StorageModeWrite, DocumentType, 1) || s.write(half.data(), half.size()) != half.size()) return;
         thrown();
       }},
      {"new resource container",
       [&](const fs::path& p) {
         ResourceContainerWriter w;
         if (!w.open(p, false) || w.addBuffer(7, 8, half.data(), half.size()) != half.size()) return;
         thrown();
       }},
      {"new container (mode 2)",
       [&](const fs::path& p) {
         FileContainerStorage w;
         if (!w.open(p, "", StorageModeWrite) || w.appendContent(record("new", half), false) == 0) return;
         thrown();
       }},
  };
  ScratchDir dir;
  const fs::path p = oldPlainFile(dir.path(), "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(c.writeAndThrow(p), std::runtime_error);
    EXPECT_TRUE(ScratchDir::contents(p) == kOld) << "the old file changed";
    EXPECT_EQ(folderListing(dir.path()), std::set<std::string>{"old.bin"});
  }
}

// ---- What a save keeps ----

constexpr uid_t Nobody = 65534;
constexpr uid_t Other = 4242;
constexpr gid_t Users = 100;

// The file's access ACL as text ("" when it has none beyond its mode).
std::string aclText(const fs::path& p) {
  if (acl_extended_file_nofollow(p.c_str()) <= 0) return "";
  acl_t acl = acl_get_file(p.c_str(), ACL_TYPE_ACCESS);
  if (acl == nullptr) return "<unreadable>";
  char* text = acl_to_any_text(acl, nullptr, ',', 0);
  std::string s = text != nullptr ? text : "<unreadable>";
  acl_free(text);
  acl_free(acl);
  return s;
}

bool setAcl(const fs::path& p, const char* text, acl_type_t type = ACL_TYPE_ACCESS) {
  acl_t acl = acl_from_text(text);
  const bool set = acl != nullptr && acl_set_file(p.c_str(), type, acl) == 0;
  if (acl != nullptr) acl_free(acl);
  return set;
}

// Every extended attribute of the file, name=value, in order.
std::string attributes(const fs::path& p) {
  char names[4096];
  const ssize_t size = ::llistxattr(p.c_str(), names, sizeof names);
  std::set<std::string> all;
  for (ssize_t at = 0; at < size;) {
    const std::string name(names + at);
    char value[4096];
    const ssize_t length = ::lgetxattr(p.c_str(), name.c_str(), value, sizeof value);
    all.insert(name + "=" + (length < 0 ? "<unreadable>" : std::string(value, static_cast<std::size_t>(length))));
    at += static_cast<ssize_t>(name.size()) + 1;
  }
  std::string text;
  for (const std::string& a : all) text += a + ";";
  return text;
}

// What everyone sees of a file.
struct Facts {
  uid_t uid = 0;
  gid_t gid = 0;
  mode_t mode = 0;
  ino_t inode = 0;
  nlink_t links = 0;
  std::string acl;
  std::string attributes;
};

Facts factsOf(const fs::path& p) {
  struct stat st {};
  Facts f;
  if (::lstat(p.c_str(), &st) != 0) return f;
  f = {st.st_uid, st.st_gid, st.st_mode, st.st_ino, st.st_nlink, aclText(p), attributes(p)};
  return f;
}

std::string describe(const Facts& f) {
  char text[128];
  std::snprintf(text, sizeof text, "%u:%u %o links %lu", f.uid, f.gid, f.mode, static_cast<unsigned long>(f.links));
  return std::string(text) + " acl [" + f.acl + "] attributes [" + f.attributes + "]";
}

// Saves `bytes` over `target` through the helper; "" or what went wrong.
std::string save(const fs::path& target, const std::string& bytes) {
  std::error_code ec;
  file_replacement r;
  if (!r.begin(target, ec)) return "begin: " + ec.message();
  if (!yq::filesystem::write_all(r.fd(), bytes.data(), bytes.size())) return "write failed";
  if (!r.commit(ec)) return "commit: " + ec.message();
  return {};
}

// In a child: becomes `uid` with the primary group `gid` and the
// supplementary `groups`, with no capabilities. "" on success.
std::string becomeUser(uid_t uid, gid_t gid, const std::vector<gid_t>& groups) {
  if (::setgroups(groups.size(), groups.data()) != 0 || ::setresgid(gid, gid, gid) != 0 ||
      ::setresuid(uid, uid, uid) != 0) {
    return std::string(platform::testing::child_skip_prefix) + "cannot act as another user: " + std::strerror(errno);
  }
  return {};
}

// Whether the scratch file system takes ACLs and user and trusted
// attributes (a skip text when not).
std::string attributeSupport(const fs::path& folder) {
  const fs::path probe = folder / "probe";
  writeFile(probe, "");
  const bool acl = setAcl(probe, "u::rw-,u:65534:r--,g::---,m::r--,o::---");
  const bool user = ::setxattr(probe.c_str(), "user.probe", "1", 1, 0) == 0;
  const bool trusted = ::setxattr(probe.c_str(), "trusted.probe", "1", 1, 0) == 0;
  fs::remove(probe);
  if (!acl || !user || !trusted) return "the scratch file system takes no ACL, user or trusted attribute";
  return {};
}

// A save gives the file back its owner, group, mode, ACL and attributes:
// by a rename where the saver can give them to the temporary (root, or the
// owner for its own ACL and attributes), else by writing in place. Either
// way everyone sees the same file, with the new bytes; which way is pinned
// by the inode.
TEST(FileReplacementKeepsTest, OwnerGroupModeAclAndAttributes) {
  if (::geteuid() != 0) GTEST_SKIP() << "files of other users need root to make";
  ScratchDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  if (const std::string no = attributeSupport(dir.path()); !no.empty()) GTEST_SKIP() << no;
  struct Case {
    const char* why;
    uid_t owner;
    gid_t group;
    mode_t mode;
    const char* acl;        // nullptr: none
    const char* attribute;  // an attribute name set to "kept", or nullptr
    uid_t saver;            // 0: root
    std::vector<gid_t> saverGroups;
    bool inPlace;
  };
  const Case cases[] = {
      {"root saves another user's file", Other, Other, 0640, nullptr, nullptr, 0, {}, false},
      {"root saves another user's file with an ACL",
       Other,
       Other,
       0600,
       "u::rw-,u:65534:r--,g::---,m::r--,o::---",
       nullptr,
       0,
       {},
       false},
      {"root saves a file with a user attribute", Other, Other, 0644, nullptr, "user.tag", 0, {}, false},
      {"root saves a file with a trusted attribute", Other, Other, 0644, nullptr, "trusted.tag", 0, {}, false},
      {"a member of the file's group saves it", Other, Users, 0660, nullptr, nullptr, Nobody, {Users}, true},
      {"a user the ACL names saves the file",
       Other,
       Other,
       0600,
       "u::rw-,u:65534:rw-,g::---,m::rw-,o::---",
       nullptr,
       Nobody,
       {},
       true},
      {"the owner saves a file whose ACL names another user",
       Nobody,
       Nobody,
       0640,
       "u::rw-,u:4242:r--,g::r--,m::r--,o::---",
       nullptr,
       Nobody,
       {},
       false},
      {"the owner saves a file with a user attribute", Nobody, Nobody, 0644, nullptr, "user.tag", Nobody, {}, false},
      {"the owner saves a file of a group it is not in", Nobody, Other, 0664, nullptr, nullptr, Nobody, {}, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const fs::path folder = dir.folder("case" + std::to_string(n++));
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    const fs::path target = dir.file(folder.filename() / "doc.txt", "old bytes");
    ASSERT_EQ(::chown(target.c_str(), c.owner, c.group), 0);
    ASSERT_EQ(::chmod(target.c_str(), c.mode), 0);
    if (c.acl != nullptr) {
      ASSERT_TRUE(setAcl(target, c.acl));
    }
    if (c.attribute != nullptr) {
      ASSERT_EQ(::setxattr(target.c_str(), c.attribute, "kept", 4, 0), 0);
    }
    const Facts before = factsOf(target);
    const auto outcome = platform::testing::run_in_child([&]() -> std::string {
      if (c.saver != 0) {
        if (std::string no = becomeUser(c.saver, c.saver, c.saverGroups); !no.empty()) return no;
      }
      return save(target, "new bytes");
    });
    if (outcome.result == platform::testing::ChildOutcome::skipped) GTEST_SKIP() << outcome.text;
    EXPECT_EQ(outcome.result, platform::testing::ChildOutcome::passed) << outcome.text;
    EXPECT_EQ(ScratchDir::contents(target), "new bytes");
    const Facts after = factsOf(target);
    EXPECT_EQ(describe(after), describe(before));
    EXPECT_EQ(after.inode == before.inode, c.inPlace);
    EXPECT_EQ(folderListing(folder), std::set<std::string>{"doc.txt"});
  }
}

// A new file gets what any new file in its folder gets: the umask, or the
// folder's default ACL, which the kernel applies to a file created 0666.
TEST(FileReplacementKeepsTest, ANewFileGetsTheFoldersDefaultAcl) {
  ScratchDir dir;
  if (const std::string no = attributeSupport(dir.path()); !no.empty()) GTEST_SKIP() << no;
  const fs::path folder = dir.folder("shared");
  ASSERT_TRUE(setAcl(folder, "u::rwx,g::rwx,o::---", ACL_TYPE_DEFAULT));
  const mode_t mask = ::umask(022);
  const std::string saved = save(folder / "saved.txt", "new");
  const int fd = ::open((folder / "touched.txt").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  ::umask(mask);
  ASSERT_GE(fd, 0);
  ::close(fd);
  EXPECT_EQ(saved, "");
  EXPECT_EQ(modeOf(folder / "saved.txt"), modeOf(folder / "touched.txt"));
  EXPECT_EQ(modeOf(folder / "saved.txt"), 0660u);
  EXPECT_EQ(aclText(folder / "saved.txt"), aclText(folder / "touched.txt"));
}

// Writable files no rename may replace, saved by an unprivileged user: the
// bytes go into the file itself, which keeps its inode, owner, mode and
// other names; nothing is left behind, beside the file or in the temporary
// folder.
TEST(FileReplacementKeepsTest, WritableFilesNoRenameMayReplaceAreWrittenInPlace) {
  if (::geteuid() != 0) GTEST_SKIP() << "files of other users need root to make";
  ScratchDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const fs::path temporaries = dir.folder("tmp");
  ASSERT_EQ(::chmod(temporaries.c_str(), 01777), 0);
  // The user's own file in a folder the user may not write.
  const fs::path closed = dir.file("closed/own.txt", "old");
  ASSERT_EQ(::chown(closed.c_str(), Nobody, Nobody), 0);
  // A link to the first, in a folder the user may write.
  const fs::path links = dir.folder("links");
  ASSERT_EQ(::chown(links.c_str(), Nobody, Nobody), 0);
  fs::create_symlink(closed, links / "to-own.txt");
  // A file with two names, in a folder the user may write.
  const fs::path linked = dir.file("links/first.txt", "old");
  ASSERT_EQ(::chown(linked.c_str(), Nobody, Nobody), 0);
  fs::create_hard_link(linked, links / "second.txt");
  const struct {
    const char* why;
    fs::path target;
    fs::path file;
  } cases[] = {
      {"the user's own file in a folder the user may not write", closed, closed},
      {"a link to a file in a folder the user may not write", links / "to-own.txt", closed},
      {"a file with another name", linked, links / "second.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const Facts before = factsOf(c.file);
    const auto listing = folderListing(c.file.parent_path());
    const std::string bytes = std::string("new bytes for ") + c.why;
    const auto outcome = platform::testing::run_in_child([&]() -> std::string {
      ::setenv("TMPDIR", temporaries.c_str(), 1);
      ::unsetenv("XDG_RUNTIME_DIR");
      if (std::string no = becomeUser(Nobody, Nobody, {}); !no.empty()) return no;
      return save(c.target, bytes);
    });
    if (outcome.result == platform::testing::ChildOutcome::skipped) GTEST_SKIP() << outcome.text;
    EXPECT_EQ(outcome.result, platform::testing::ChildOutcome::passed) << outcome.text;
    EXPECT_EQ(ScratchDir::contents(c.file), bytes);
    EXPECT_EQ(describe(factsOf(c.file)), describe(before));
    EXPECT_EQ(factsOf(c.file).inode, before.inode);
    EXPECT_EQ(folderListing(c.file.parent_path()), listing);
    EXPECT_EQ(folderListing(temporaries), std::set<std::string>{});
  }
  EXPECT_EQ(ScratchDir::contents(links / "second.txt"), "new bytes for a file with another name");
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(links / "to-own.txt")));

  // Shorter bytes than before: the file is cut to them.
  const auto outcome = platform::testing::run_in_child([&]() -> std::string {
    if (std::string no = becomeUser(Nobody, Nobody, {}); !no.empty()) return no;
    return save(closed, "x");
  });
  EXPECT_EQ(outcome.result, platform::testing::ChildOutcome::passed) << outcome.text;
  EXPECT_EQ(ScratchDir::contents(closed), "x");
}

// A file bind-mounted over another (as containers mount a configuration
// file) is written in place: the mount stays and the mounted file holds the
// new bytes. Saved through the mount point and through a link to it.
TEST(FileReplacementKeepsTest, ABindMountedFileIsWrittenInPlace) {
  ScratchDir dir;
  const fs::path source = dir.file("host/config.txt", "old");
  const fs::path mounted = dir.file("container/config.txt", "hidden");
  fs::create_symlink(mounted, dir / "container/link.txt");
  const auto outcome = platform::testing::run_in_child([&]() -> std::string {
    if (std::string no = platform::testing::detail::enter_private_mount_namespace(); !no.empty()) return no;
    if (::mount(source.c_str(), mounted.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      return std::string(platform::testing::child_skip_prefix) + "no bind mount: " + std::strerror(errno);
    }
    std::string problems;
    for (const fs::path& target : {mounted, dir / "container/link.txt"}) {
      const std::string bytes = "new through " + target.filename().string();
      if (std::string failed = save(target, bytes); !failed.empty()) problems += failed + "\n";
      if (ScratchDir::contents(mounted) != bytes) problems += "the mount shows other bytes\n";
      if (ScratchDir::contents(source) != bytes) problems += "the mounted file has other bytes\n";
    }
    if (folderListing(dir / "container") != std::set<std::string>{"config.txt", "link.txt"}) {
      problems += "debris beside the mount\n";
    }
    return problems;
  });
  if (outcome.result == platform::testing::ChildOutcome::skipped) GTEST_SKIP() << outcome.text;
  EXPECT_EQ(outcome.result, platform::testing::ChildOutcome::passed) << outcome.text;
  EXPECT_EQ(ScratchDir::contents(source), "new through link.txt");
  EXPECT_EQ(ScratchDir::contents(mounted), "hidden");
}

// The folder is the one opened at `begin`, though a link on the path turns
// to another folder meanwhile: the commit replaces the file there, an
// abandon removes the temporary there, and the other folder is untouched.
TEST(FileReplacementKeepsTest, AFolderLinkThatTurnsDuringASaveLeavesNothingBehind) {
  ScratchDir dir;
  const fs::path first = dir.file("first/doc.txt", "first old");
  const fs::path second = dir.file("second/doc.txt", "second old");
  const auto pointAt = [&](const char* folder) {
    fs::create_symlink(folder, dir / "current.new");
    fs::rename(dir / "current.new", dir / "current");
  };
  for (const bool commit : {true, false}) {
    SCOPED_TRACE(commit ? "commit" : "abandon");
    pointAt("first");
    std::error_code ec;
    file_replacement r;
    ASSERT_TRUE(r.begin(dir / "current/doc.txt", ec)) << ec.message();
    ASSERT_TRUE(yq::filesystem::write_all(r.fd(), "new", 3));
    pointAt("second");
    if (commit) {
      EXPECT_TRUE(r.commit(ec)) << ec.message();
    } else {
      r.abandon();
    }
    EXPECT_EQ(ScratchDir::contents(first), commit ? "new" : "first old");
    EXPECT_EQ(ScratchDir::contents(second), "second old");
    EXPECT_EQ(folderListing(dir / "first"), std::set<std::string>{"doc.txt"});
    EXPECT_EQ(folderListing(dir / "second"), std::set<std::string>{"doc.txt"});
    writeFile(first, "first old");
  }
}

// Every name the folder takes can be saved: the temporary's stem is cut (at
// a character's start) so that its name fits NAME_MAX.
TEST(FileReplacementKeepsTest, NamesUpToTheLongestAreSaved) {
  // 241 bytes: the temporary (14 more) is exactly NAME_MAX, the stem whole.
  const std::string whole(237, 's');
  EXPECT_EQ(file_replacement::temporary_name("/a/" + whole + ".txt", 0).filename().string(),
            "." + whole + ".000000000000.txt");
  // 242 bytes: one byte of the stem goes.
  EXPECT_EQ(file_replacement::temporary_name("/a/" + whole + "s.txt", 0).filename().string(),
            "." + whole + ".000000000000.txt");
  // A character of two bytes is never cut in half.
  const std::string accented = std::string(236, 's') + "\xC3\xA9";  // 238 bytes, ending in 'é'
  EXPECT_EQ(file_replacement::temporary_name("/a/" + accented + ".txt", 0).filename().string(),
            "." + std::string(236, 's') + ".000000000000.txt");
  // A name that is all extension gives up some of it.
  EXPECT_EQ(file_replacement::temporary_name("/a/s." + std::string(253, 'e'), 0).filename().string().size(),
            std::size_t{NAME_MAX});

  ScratchDir dir;
  for (const std::size_t length : {241u, 242u, 250u, 255u}) {
    SCOPED_TRACE(length);
    const std::string name = std::string(length - 4, 'n') + ".dat";
    const fs::path target = dir.file(name, "old");
    EXPECT_EQ(save(target, "new"), "");
    EXPECT_EQ(ScratchDir::contents(target), "new");
    EXPECT_EQ(save(dir / ("new" + name.substr(3)), "fresh"), "");
    fs::remove(target);
    fs::remove(dir / ("new" + name.substr(3)));
    EXPECT_EQ(folderListing(dir.path()), std::set<std::string>{});
  }
}

// A named pipe or a device is never a save's target: a rename would put a
// regular file in its place.
TEST(FileReplacementKeepsTest, APipeOrADeviceIsRefused) {
  ScratchDir dir;
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0666), 0);
  const bool device = ::geteuid() == 0 && ::mknod((dir / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
  for (const char* name : {"pipe", "null"}) {
    SCOPED_TRACE(name);
    if (std::string(name) == "null" && !device) continue;
    std::error_code ec;
    file_replacement r;
    EXPECT_FALSE(r.begin(dir / name, ec));
    EXPECT_EQ(ec, std::errc::invalid_argument) << ec.message();
    FileStream s;
    EXPECT_FALSE(s.open(dir / name, StorageModeWrite));
  }
  struct stat st {};
  ASSERT_EQ(::lstat((dir / "pipe").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  if (device) {
    ASSERT_EQ(::lstat((dir / "null").c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
  }
  EXPECT_EQ(folderListing(dir.path()).size(), device ? 2u : 1u);
}

// /dev/stdout names a descriptor, not a path: a save there is refused
// whatever stdout is, and a log appended to keeps every line. The text of
// the descriptor's link (the log's path, or "pipe:[n]") is never taken as a
// path.
TEST(FileReplacementKeepsTest, ADescriptorsLinkIsRefusedAndTheLogKeepsItsLines) {
  ScratchDir dir;
  const fs::path log = dir.file("jobs.log", "earlier line\n");
  const auto outcome = platform::testing::run_in_child([&]() -> std::string {
    std::string problems;
    const int appended = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (appended < 0 || ::dup2(appended, 1) != 1) return "cannot redirect stdout";
    for (const char* target : {"/dev/stdout", "/proc/self/fd/1"}) {
      std::error_code ec;
      file_replacement r;
      if (r.begin(target, ec)) {
        yq::filesystem::write_all(r.fd(), "saved\n", 6);
        r.commit(ec);
        problems += std::string(target) + ": saved\n";
      } else if (ec != std::errc::invalid_argument) {
        problems += std::string(target) + ": " + ec.message() + "\n";
      }
    }
    if (!yq::filesystem::write_all(1, "later line\n", 11)) problems += "cannot print\n";
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0 || ::dup2(pipe_fds[1], 1) != 1) return "cannot make a pipe";
    std::error_code ec;
    file_replacement r;
    if (r.begin("/dev/stdout", ec)) problems += "a pipe was taken as a file\n";
    if (ec != std::errc::invalid_argument) problems += "a pipe: " + ec.message() + "\n";
    return problems;
  });
  EXPECT_EQ(outcome.result, platform::testing::ChildOutcome::passed) << outcome.text;
  EXPECT_EQ(ScratchDir::contents(log), "earlier line\nlater line\n");
  EXPECT_EQ(folderListing(dir.path()), std::set<std::string>{"jobs.log"});
}

// On a small file system nearly full: a file with a second name (so it is
// written in place) first meets no room for `payload`, then room; what went
// wrong, in words, or nothing.
platform::testing::SmallFileSystemOutcome saveInPlaceOnAFullDisk(const std::string& payload) {
  return platform::testing::runOnSmallFileSystem(4 * 1024 * 1024, [&](const fs::path& root) {
    std::string problems;
    const fs::path target = root / "doc.bin";
    writeFile(target, kOld);
    fs::create_hard_link(target, root / "other.bin");
    platform::testing::fillFileSystem(root, 160 * 1024);
    if (save(target, payload).empty()) problems += "a save with no room reported success\n";
    if (contentsOrMissing(target) != kOld) problems += "the old bytes changed\n";
    fs::remove(root / "filler");
    if (folderListing(root) != std::set<std::string>{"doc.bin", "other.bin"}) problems += "debris left behind\n";
    if (const std::string failed = save(target, payload); !failed.empty()) problems += failed + "\n";
    if (contentsOrMissing(root / "other.bin") != payload) problems += "the other name has other bytes\n";
    return problems;
  });
}

// A write in place on a nearly full disk: the temporary takes the new
// bytes, but the file has no room for them. The space is reserved before a
// byte of the file changes, so the save fails with the old bytes whole and
// nothing left behind; with room, the same save succeeds.
TEST(FileReplacementKeepsTest, AWriteInPlaceOnAFullDiskKeepsTheOldBytes) {
  const std::string payload = noise(96 * 1024, 29);
  const auto outcome = saveInPlaceOnAFullDisk(payload);
  if (!outcome.ran) GTEST_SKIP() << "no private tmpfs: " << outcome.problems;
  EXPECT_EQ(outcome.problems, "");
}

// A link given by a bare name is judged in the working folder: in a shared
// sticky one, another user's link is refused and the caller's followed.
TEST(FileReplacementKeepsTest, ALinkByABareNameIsJudgedInTheWorkingFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "links of other users need root to make";
  ScratchDir dir;
  const fs::path victim = dir.file("victim.txt", "precious");
  const fs::path shared = dir.folder("shared");
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  fs::create_symlink(victim, shared / "theirs");
  fs::create_symlink(victim, shared / "mine");
  ASSERT_EQ(::lchown((shared / "theirs").c_str(), Other, Other), 0);
  const auto outcome = platform::testing::run_in_child([&]() -> std::string {
    if (::chdir(shared.c_str()) != 0) return "cannot enter the folder";
    std::string problems;
    std::error_code ec;
    file_replacement theirs;
    if (theirs.begin("theirs", ec) || ec != std::errc::permission_denied) problems += "another user's link followed\n";
    file_replacement mine;
    if (!mine.begin("mine", ec)) problems += "the caller's link refused: " + ec.message() + "\n";
    return problems;
  });
  EXPECT_EQ(outcome.result, platform::testing::ChildOutcome::passed) << outcome.text;
  EXPECT_EQ(ScratchDir::contents(victim), "precious");
}

// A sync that fails on folders only: the file's bytes reach the disk, the
// rename's record may not.
class FolderSyncFails final : public yq::filesystem::file_syncer {
 public:
  bool sync(int fd) override {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
      errno = EIO;
      return false;
    }
    return ::fsync(fd) == 0;
  }
};

// A folder sync that fails after the rename is reported: the new bytes are
// in place, but whether the rename survives a crash is not known.
TEST(FileReplacementKeepsTest, AFailedFolderSyncAfterTheRenameIsReported) {
  ScratchDir dir;
  const fs::path target = dir.file("doc.txt", "old");
  platform::ScopedService<yq::filesystem::file_syncer> scope(yq::filesystem::file_syncer_service(),
                                                             std::make_shared<FolderSyncFails>());
  std::error_code ec;
  file_replacement r;
  ASSERT_TRUE(r.begin(target, ec));
  ASSERT_TRUE(yq::filesystem::write_all(r.fd(), "new", 3));
  EXPECT_FALSE(r.commit(ec));
  EXPECT_EQ(ec, std::errc::io_error);
  EXPECT_EQ(ScratchDir::contents(target), "new");
  EXPECT_EQ(folderListing(dir.path()), std::set<std::string>{"doc.txt"});
}

// ---- The file a save checked is the file it writes ----

using yq::filesystem::save_error;

// The name changes between `begin` and `commit` (the content is written
// meanwhile): a link to another file, a hard link to a root-only file, a
// named pipe, another file. Whether the save would rename or write in place
// (a file with a second name), it touches nothing there and fails saying
// the file changed; the other file keeps its bytes and mode, the name keeps
// what was put there, and no temporary is left. A name that holds nothing
// by then is saved as a new file.
TEST(FileReplacementIdentityTest, ANameThatChangesDuringTheSaveReceivesNothing) {
  struct Change {
    const char* why;
    std::function<void(const fs::path& name, const fs::path& secret)> make;
    mode_t type;  // what the name holds afterwards (0: nothing)
  };
  const Change changes[] = {
      {"turned into a link to another file",
       [](const fs::path& name, const fs::path& secret) {
         fs::remove(name);
         fs::create_symlink(secret, name);
       },
       S_IFLNK},
      {"replaced by a hard link to a root-only file",
       [](const fs::path& name, const fs::path& secret) {
         fs::remove(name);
         fs::create_hard_link(secret, name);
       },
       S_IFREG},
      {"turned into a named pipe",
       [](const fs::path& name, const fs::path&) {
         fs::remove(name);
         ASSERT_EQ(::mkfifo(name.c_str(), 0644), 0);
       },
       S_IFIFO},
      {"replaced by another file",
       [](const fs::path& name, const fs::path&) {
         writeFile(name.string() + ".new", "planted");
         fs::rename(name.string() + ".new", name);
       },
       S_IFREG},
  };
  for (const bool secondName : {false, true}) {
    for (const Change& c : changes) {
      SCOPED_TRACE(std::string(c.why) + (secondName ? ", a file with two names" : ", a file with one name"));
      ScratchDir dir;
      const fs::path target = dir.file("doc.txt", "old");
      const fs::path secret = dir.file("secret", "root's secret");
      ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
      if (secondName) fs::create_hard_link(target, dir / "second.txt");
      const auto listing = folderListing(dir.path());
      std::error_code ec;
      file_replacement r;
      ASSERT_TRUE(r.begin(target, ec)) << ec.message();
      EXPECT_EQ(r.in_place(), secondName);
      ASSERT_TRUE(yq::filesystem::write_all(r.fd(), "saved bytes", 11));
      c.make(target, secret);
      EXPECT_FALSE(r.commit(ec));
      EXPECT_EQ(ec, save_error::file_changed) << ec.message();
      EXPECT_EQ(ec.message(), "the file changed during the save");
      EXPECT_EQ(r.failure(), "the file changed during the save");
      EXPECT_EQ(ScratchDir::contents(secret), "root's secret");
      EXPECT_EQ(modeOf(secret), 0600u);
      struct stat st {};
      ASSERT_EQ(::lstat(target.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & S_IFMT, c.type);
      if (c.type == S_IFLNK) {
        EXPECT_EQ(st.st_mode & 07777, 0777u);
      }
      EXPECT_EQ(folderListing(dir.path()), listing);
      if (secondName) {
        EXPECT_EQ(ScratchDir::contents(dir / "second.txt"), "old");
      }
    }
    SCOPED_TRACE(secondName ? "removed, a file with two names" : "removed, a file with one name");
    ScratchDir dir;
    const fs::path target = dir.file("doc.txt", "old");
    if (secondName) fs::create_hard_link(target, dir / "second.txt");
    std::error_code ec;
    file_replacement r;
    ASSERT_TRUE(r.begin(target, ec)) << ec.message();
    ASSERT_TRUE(yq::filesystem::write_all(r.fd(), "saved bytes", 11));
    fs::remove(target);
    EXPECT_TRUE(r.commit(ec)) << ec.message();
    EXPECT_EQ(ScratchDir::contents(target), "saved bytes");
    EXPECT_EQ(modeOf(target), 0600u);
    if (secondName) {
      EXPECT_EQ(ScratchDir::contents(dir / "second.txt"), "old");
    }
  }
}

// A new file whose name was taken during the save is not replaced.
TEST(FileReplacementIdentityTest, ANewFileWhoseNameIsTakenMeanwhileIsNotReplaced) {
  ScratchDir dir;
  std::error_code ec;
  file_replacement r;
  ASSERT_TRUE(r.begin(dir / "new.txt", ec)) << ec.message();
  ASSERT_TRUE(yq::filesystem::write_all(r.fd(), "saved", 5));
  writeFile(dir / "new.txt", "planted");
  EXPECT_FALSE(r.commit(ec));
  EXPECT_EQ(ec, save_error::file_changed);
  EXPECT_EQ(ScratchDir::contents(dir / "new.txt"), "planted");
  EXPECT_EQ(folderListing(dir.path()), std::set<std::string>{"new.txt"});
}

// The file system's renames, with another program changing the target's
// name at the last moment: `before` runs once, just before the first rename,
// exchange or link, `after` once, just after the first that succeeded,
// `beforeSwapBack` once, just before the second exchange. With
// `noExchange` (EINVAL, ENOSYS) the exchange fails with it and does nothing,
// as on a file system or kernel that cannot exchange two names; so do a
// rename that keeps an existing name with `noNoReplace` and a hard link with
// `noLink` (EPERM: FAT, many FUSE file systems).
class NameChangesMeanwhile final : public yq::filesystem::file_renamer {
 public:
  std::function<void()> before;
  std::function<void()> after;
  std::function<void()> beforeSwapBack;  // just before the second exchange
  int noExchange = 0;
  int noNoReplace = 0;
  int noLink = 0;
  int exchanges = 0;  // the exchanges tried
  int calls = 0;      // the renames, exchanges and links tried

  bool rename(int fromFolder, const char* from, int toFolder, const char* to) override {
    return attempt(0, [&] { return file_renamer::rename(fromFolder, from, toFolder, to); });
  }
  bool exchange(int fromFolder, const char* from, int toFolder, const char* to) override {
    if (++exchanges == 2) change(beforeSwapBack);
    return attempt(noExchange, [&] { return file_renamer::exchange(fromFolder, from, toFolder, to); });
  }
  bool rename_no_replace(int fromFolder, const char* from, int toFolder, const char* to) override {
    return attempt(noNoReplace, [&] { return file_renamer::rename_no_replace(fromFolder, from, toFolder, to); });
  }
  bool link(int fromFolder, const char* from, int toFolder, const char* to) override {
    return attempt(noLink, [&] { return file_renamer::link(fromFolder, from, toFolder, to); });
  }

 private:
  static void change(std::function<void()>& what) {
    if (!what) return;
    const std::function<void()> once = std::move(what);
    what = nullptr;
    once();
  }
  // One call: counted, `before` first, then refused with `refusal` (doing
  // nothing) or made, and `after` once it succeeded.
  template <typename Call>
  bool attempt(int refusal, const Call& call) {
    ++calls;
    change(before);
    if (refusal != 0) {
      errno = refusal;
      return false;
    }
    const bool renamed = call();
    const int error = errno;
    if (renamed) change(after);
    errno = error;
    return renamed;
  }
};

fs::path linkText(const fs::path& p) {
  std::error_code ec;
  return fs::read_symlink(p, ec);
}

ino_t inodeOf(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Another program changes the name between the save's last check and the
// rename: it moves the file aside and puts a link to another file there, a
// hard link to another file, a named pipe or a file of its own; or, just
// after the temporary took the name, it swaps the old file (now under the
// temporary's name) for a link, or moves it away. The save fails saying
// the file changed: what the other program put at the name is there as it
// made it (a name whose old file was moved away holds nothing), the other
// file keeps its bytes, mode and names, the old file is where it was moved,
// as it was, and no temporary is left.
TEST(FileReplacementIdentityTest, ANameChangedJustBeforeTheRenameReceivesNothing) {
  struct Paths {
    fs::path name, aside, secret, temporary;
  };
  struct Change {
    const char* why;
    bool afterTheRename;
    std::function<void(const Paths&)> make;
    mode_t type;  // what the name holds afterwards
    // What else shows that the name holds what was put there (the name's
    // lstat), where its type does not.
    std::function<void(const Paths&, const struct stat&)> asMade;
  };
  const auto linkToSecret = [](const Paths& p, const struct stat&) { EXPECT_EQ(linkText(p.name), p.secret); };
  const Change changes[] = {
      {"turned into a link to another file", false,
       [](const Paths& p) {
         fs::rename(p.name, p.aside);
         fs::create_symlink(p.secret, p.name);
       },
       S_IFLNK, linkToSecret},
      {"turned into a hard link to another file", false,
       [](const Paths& p) {
         fs::rename(p.name, p.aside);
         fs::create_hard_link(p.secret, p.name);
       },
       S_IFREG,
       [](const Paths& p, const struct stat& st) {
         EXPECT_EQ(st.st_ino, inodeOf(p.secret));
         EXPECT_EQ(st.st_nlink, 2u);
       }},
      {"turned into a named pipe", false,
       [](const Paths& p) {
         fs::rename(p.name, p.aside);
         ASSERT_EQ(::mkfifo(p.name.c_str(), 0644), 0);
       },
       S_IFIFO, [](const Paths&, const struct stat&) {}},
      {"replaced by another file", false,
       [](const Paths& p) {
         writeFile(p.name.string() + ".new", "planted");
         fs::rename(p.name, p.aside);
         fs::rename(p.name.string() + ".new", p.name);
       },
       S_IFREG, [](const Paths& p, const struct stat&) { EXPECT_EQ(ScratchDir::contents(p.name), "planted"); }},
      {"the old file under the temporary's name turned into a link", true,
       [](const Paths& p) {
         std::error_code ec;  // (where the temporary was renamed, there is nothing to move)
         fs::rename(p.temporary, p.aside, ec);
         if (!ec) fs::create_symlink(p.secret, p.temporary);
       },
       S_IFLNK, linkToSecret},
      {"the old file under the temporary's name moved away", true,
       [](const Paths& p) {
         std::error_code ec;
         fs::rename(p.temporary, p.aside, ec);
       },
       0, nullptr},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.why);
    ScratchDir dir;
    Paths p{dir.file("doc.txt", "old"), dir / "doc.txt.old", dir.file("secret", "root's secret"), {}};
    ASSERT_EQ(::chmod(p.name.c_str(), 0640), 0);
    ASSERT_EQ(::chmod(p.secret.c_str(), 0600), 0);
    const ino_t old = inodeOf(p.name);
    std::error_code ec;
    file_replacement r;
    ASSERT_TRUE(r.begin(p.name, ec)) << ec.message();
    ASSERT_FALSE(r.in_place());
    p.temporary = r.temporary();
    ASSERT_TRUE(yq::filesystem::write_all(r.fd(), "saved bytes", 11));
    auto renamer = std::make_shared<NameChangesMeanwhile>();
    (c.afterTheRename ? renamer->after : renamer->before) = [&] { c.make(p); };
    platform::ScopedService<yq::filesystem::file_renamer> scope(yq::filesystem::file_renamer_service(), renamer);
    EXPECT_FALSE(r.commit(ec));
    EXPECT_EQ(ec, save_error::file_changed) << ec.message();
    EXPECT_EQ(r.failure(), "the file changed during the save");
    EXPECT_EQ(ScratchDir::contents(p.secret), "root's secret");
    EXPECT_EQ(modeOf(p.secret), 0600u);
    std::set<std::string> listing{"doc.txt.old", "secret"};
    struct stat st {};
    if (c.type == 0) {
      EXPECT_NE(::lstat(p.name.c_str(), &st), 0);
    } else {
      ASSERT_EQ(::lstat(p.name.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & S_IFMT, c.type);
      c.asMade(p, st);
      listing.insert("doc.txt");
    }
    EXPECT_EQ(inodeOf(p.aside), old);
    EXPECT_EQ(ScratchDir::contents(p.aside), "old");
    EXPECT_EQ(modeOf(p.aside), 0640u);
    EXPECT_EQ(folderListing(dir.path()), listing);
  }
}

// Whether or not the file system can exchange two names (EINVAL: a file
// system that cannot; ENOSYS: a kernel that cannot), a save replaces the
// file: the name holds the new bytes with the old mode, the old file has no
// name left and no other name is there. A name turned into a link just
// before the rename receives nothing.
TEST(FileReplacementIdentityTest, ASaveReplacesTheFileWhetherOrNotNamesCanBeExchanged) {
  for (const int noExchange : {0, EINVAL, ENOSYS}) {
    SCOPED_TRACE(noExchange == 0 ? "names are exchanged" : std::strerror(noExchange));
    {
      ScratchDir dir;
      const fs::path target = dir.file("doc.txt", "old");
      ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
      const int oldFile = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(oldFile, 0);
      auto renamer = std::make_shared<NameChangesMeanwhile>();
      renamer->noExchange = noExchange;
      platform::ScopedService<yq::filesystem::file_renamer> scope(yq::filesystem::file_renamer_service(), renamer);
      std::error_code ec;
      file_replacement r;
      ASSERT_TRUE(r.begin(target, ec)) << ec.message();
      ASSERT_TRUE(yq::filesystem::write_all(r.fd(), "saved bytes", 11));
      EXPECT_TRUE(r.commit(ec)) << ec.message();
      EXPECT_EQ(ScratchDir::contents(target), "saved bytes");
      EXPECT_EQ(modeOf(target), 0640u);
      struct stat old {};
      ASSERT_EQ(::fstat(oldFile, &old), 0);
      ::close(oldFile);
      EXPECT_EQ(old.st_nlink, 0u);
      EXPECT_NE(inodeOf(target), old.st_ino);
      EXPECT_EQ(folderListing(dir.path()), std::set<std::string>{"doc.txt"});
    }
    ScratchDir dir;
    const fs::path target = dir.file("doc.txt", "old");
    const fs::path secret = dir.file("secret", "root's secret");
    std::error_code ec;
    file_replacement r;
    ASSERT_TRUE(r.begin(target, ec)) << ec.message();
    ASSERT_TRUE(yq::filesystem::write_all(r.fd(), "saved bytes", 11));
    auto renamer = std::make_shared<NameChangesMeanwhile>();
    renamer->noExchange = noExchange;
    renamer->before = [&] {
      fs::rename(target, dir / "doc.txt.old");
      fs::create_symlink(secret, target);
    };
    platform::ScopedService<yq::filesystem::file_renamer> scope(yq::filesystem::file_renamer_service(), renamer);
    EXPECT_FALSE(r.commit(ec));
    EXPECT_EQ(ec, save_error::file_changed) << ec.message();
    EXPECT_GE(renamer->exchanges, 1);
    EXPECT_EQ(linkText(target), secret);
    EXPECT_EQ(ScratchDir::contents(secret), "root's secret");
    EXPECT_EQ(ScratchDir::contents(dir / "doc.txt.old"), "old");
    EXPECT_EQ(folderListing(dir.path()), (std::set<std::string>{"doc.txt", "doc.txt.old", "secret"}));
  }
}

// ---- What a commit moves ----

// A name that holds another file at commit (a file put there in its place,
// or a second name of another user's file) is neither renamed, exchanged nor
// linked: the other file keeps its names, owner and mode, and is never moved
// (not even there and back), and the save fails saying the file changed.
TEST(FileReplacementCommitTest, AFileThatIsNotTheOneBegunIsNeverMoved) {
  for (const bool hardLink : {false, true}) {
    SCOPED_TRACE(hardLink ? "a second name of another file" : "another file put in its place");
    ScratchDir dir;
    const fs::path target = dir.file("doc.txt", "old");
    const fs::path other = dir.file("other.txt", "another file");
    ASSERT_EQ(::chmod(other.c_str(), 0604), 0);
    if (::geteuid() == 0) {
      ASSERT_EQ(::chown(other.c_str(), Nobody, Nobody), 0);
    }
    std::error_code ec;
    file_replacement r;
    ASSERT_TRUE(r.begin(target, ec)) << ec.message();
    ASSERT_FALSE(r.in_place());
    ASSERT_TRUE(yq::filesystem::write_all(r.fd(), "saved bytes", 11));
    fs::remove(target);
    if (hardLink) {
      fs::create_hard_link(other, target);
    } else {
      fs::rename(other, target);
    }
    const Facts before = factsOf(target);
    auto renamer = std::make_shared<NameChangesMeanwhile>();
    platform::ScopedService<yq::filesystem::file_renamer> scope(yq::filesystem::file_renamer_service(), renamer);
    EXPECT_FALSE(r.commit(ec));
    EXPECT_EQ(ec, save_error::file_changed) << ec.message();
    EXPECT_EQ(renamer->calls, 0) << "the other file was moved";
    EXPECT_EQ(describe(factsOf(target)), describe(before));
    EXPECT_EQ(ScratchDir::contents(target), "another file");
    const std::set<std::string> names =
        hardLink ? std::set<std::string>{"doc.txt", "other.txt"} : std::set<std::string>{"doc.txt"};
    EXPECT_EQ(folderListing(dir.path()), names);
  }
}

// A name emptied during the save (the file removed before the commit, just
// before the exchange, or just before the rename where names cannot be
// exchanged) takes the new bytes as a new file: the caller's, owner-only
// (0600), without the old file's ACL, whoever owned the old file and
// whatever its mode.
TEST(FileReplacementCommitTest, ANameEmptiedDuringTheSaveTakesANewOwnerOnlyFile) {
  const struct {
    const char* why;
    bool beforeTheCommit;
    int noExchange;
  } cases[] = {
      {"removed before the commit", true, 0},
      {"removed just before the exchange", false, 0},
      {"removed just before the rename, where names cannot be exchanged", false, EINVAL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    ScratchDir dir;
    const bool acl = attributeSupport(dir.path()).empty();
    const fs::path target = dir.file("doc.txt", "old");
    ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
    if (::geteuid() == 0) {
      ASSERT_EQ(::chown(target.c_str(), Nobody, Nobody), 0);
    }
    if (acl) {
      ASSERT_TRUE(setAcl(target, "u::rw-,u:4242:rw-,g::r--,m::rw-,o::r--"));
    }
    std::error_code ec;
    file_replacement r;
    ASSERT_TRUE(r.begin(target, ec)) << ec.message();
    ASSERT_FALSE(r.in_place());
    ASSERT_TRUE(yq::filesystem::write_all(r.fd(), "saved bytes", 11));
    auto renamer = std::make_shared<NameChangesMeanwhile>();
    renamer->noExchange = c.noExchange;
    if (c.beforeTheCommit) {
      fs::remove(target);
    } else {
      renamer->before = [&] { fs::remove(target); };
    }
    platform::ScopedService<yq::filesystem::file_renamer> scope(yq::filesystem::file_renamer_service(), renamer);
    EXPECT_TRUE(r.commit(ec)) << ec.message();
    EXPECT_EQ(contentsOrMissing(target), "saved bytes");
    const Facts saved = factsOf(target);
    EXPECT_EQ(saved.uid, ::geteuid());
    EXPECT_EQ(saved.gid, ::getegid());
    EXPECT_EQ(saved.mode & 07777, 0600u);
    EXPECT_EQ(saved.acl, "");
    EXPECT_EQ(folderListing(dir.path()), std::set<std::string>{"doc.txt"});
  }
}

// On a file system that can neither keep a name from being replaced by a
// rename (no RENAME_NOREPLACE), nor make hard links (EPERM as on FAT, ENOSYS
// or EOPNOTSUPP as on FUSE file systems without them), nor exchange two
// names, new files are still saved: the name is checked to hold nothing
// right before a plain rename. A name found taken is not replaced (the
// moment between the check and the rename stays, as where names cannot be
// exchanged), a file removed during the save comes back as a new file, and
// rename_no_replace keeps an existing name. A link that fails otherwise is
// the save's failure, and the name is left alone.
TEST(FileReplacementCommitTest, WithoutNoReplaceRenamesOrHardLinksNewFilesAreSaved) {
  for (const int noLink : {EPERM, ENOSYS, EOPNOTSUPP}) {
    SCOPED_TRACE(std::strerror(noLink));
    auto renamer = std::make_shared<NameChangesMeanwhile>();
    renamer->noExchange = EINVAL;
    renamer->noNoReplace = EINVAL;
    renamer->noLink = noLink;
    platform::ScopedService<yq::filesystem::file_renamer> scope(yq::filesystem::file_renamer_service(), renamer);
    ScratchDir dir;
    EXPECT_EQ(save(dir / "new.txt", "fresh"), "");
    EXPECT_EQ(contentsOrMissing(dir / "new.txt"), "fresh");
    EXPECT_EQ(folderListing(dir.path()), std::set<std::string>{"new.txt"});

    std::error_code ec;
    file_replacement taken;
    ASSERT_TRUE(taken.begin(dir / "taken.txt", ec)) << ec.message();
    ASSERT_TRUE(yq::filesystem::write_all(taken.fd(), "saved", 5));
    renamer->before = [&] { writeFile(dir / "taken.txt", "planted"); };
    EXPECT_FALSE(taken.commit(ec));
    EXPECT_EQ(ec, save_error::file_changed) << ec.message();
    EXPECT_EQ(ScratchDir::contents(dir / "taken.txt"), "planted");

    const fs::path target = dir.file("doc.txt", "old");
    file_replacement removed;
    ASSERT_TRUE(removed.begin(target, ec)) << ec.message();
    ASSERT_TRUE(yq::filesystem::write_all(removed.fd(), "saved bytes", 11));
    fs::remove(target);
    EXPECT_TRUE(removed.commit(ec)) << ec.message();
    EXPECT_EQ(contentsOrMissing(target), "saved bytes");
    EXPECT_EQ(modeOf(target), 0600u);
    EXPECT_EQ(folderListing(dir.path()), (std::set<std::string>{"doc.txt", "new.txt", "taken.txt"}));

    EXPECT_FALSE(yq::filesystem::rename_no_replace(dir / "new.txt", target, ec));
    EXPECT_EQ(ec, std::errc::file_exists) << ec.message();
    EXPECT_TRUE(yq::filesystem::rename_no_replace(dir / "new.txt", dir / "moved.txt", ec)) << ec.message();
    EXPECT_EQ(ScratchDir::contents(target), "saved bytes");
    EXPECT_EQ(ScratchDir::contents(dir / "moved.txt"), "fresh");
    EXPECT_EQ(folderListing(dir.path()), (std::set<std::string>{"doc.txt", "moved.txt", "taken.txt"}));
  }
  auto renamer = std::make_shared<NameChangesMeanwhile>();
  renamer->noNoReplace = EINVAL;
  renamer->noLink = EIO;
  platform::ScopedService<yq::filesystem::file_renamer> scope(yq::filesystem::file_renamer_service(), renamer);
  ScratchDir dir;
  EXPECT_EQ(save(dir / "new.txt", "fresh"), "commit: " + std::string(std::strerror(EIO)));
  EXPECT_EQ(folderListing(dir.path()), std::set<std::string>{});
}

// A save whose temporary is in a private folder elsewhere (the file's folder
// took none, so the save writes in place) never renames it to the file's
// name: a name emptied meanwhile stays empty and the save fails saying the
// file changed, the temporary gone, even where the two folders are on one
// file system and the file's folder takes names again by then.
TEST(FileReplacementCommitTest, ATemporaryElsewhereNeverTakesAnEmptiedName) {
  ScratchDir dir;
  const fs::path closed = dir.folder("closed");
  const fs::path target = dir.file("closed/doc.txt", "old");
  const fs::path private_folder = dir.folder("private");
  ASSERT_EQ(::chmod(private_folder.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(closed.c_str(), 0555), 0);
  const auto outcome = platform::testing::run_in_child([&]() -> std::string {
    ::setenv("TMPDIR", private_folder.c_str(), 1);
    ::unsetenv("XDG_RUNTIME_DIR");
    platform::testing::WithoutFileAccessOverride unprivileged;
    if (!unprivileged.dropped() && ::geteuid() == 0) return "cannot drop CAP_DAC_OVERRIDE";
    std::error_code ec;
    file_replacement r;
    if (!r.begin(target, ec)) return "begin: " + r.failure();
    if (r.temporary().parent_path() != private_folder) return "the temporary is in " + r.temporary().string();
    if (!yq::filesystem::write_all(r.fd(), "saved bytes", 11)) return "write failed";
    if (::chmod(closed.c_str(), 0755) != 0 || ::unlink(target.c_str()) != 0) return "cannot empty the name";
    if (r.commit(ec)) return "saved from the temporary elsewhere";
    if (ec != save_error::file_changed) return "commit: " + ec.message();
    return {};
  });
  ::chmod(closed.c_str(), 0755);
  if (outcome.result == platform::testing::ChildOutcome::skipped) GTEST_SKIP() << outcome.text;
  EXPECT_EQ(outcome.result, platform::testing::ChildOutcome::passed) << outcome.text;
  EXPECT_EQ(folderListing(closed), std::set<std::string>{});
  EXPECT_EQ(folderListing(private_folder), std::set<std::string>{});
}

// In a sticky folder others or its group may write (/tmp, a team's 1770
// folder), a file owned by neither the caller nor the folder's owner was
// planted by another user: refused at `begin` with EACCES whatever the
// kernel's protected_regular says (its strictest setting guards both), for
// root and for a user the file's mode lets write it. The caller's file, the
// folder owner's and files in folders that are not both sticky and shared
// are saved.
TEST(FileReplacementIdentityTest, AFileAnotherUserPlantedInASharedStickyFolderIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "files of other users need root to make";
  const struct {
    const char* why;
    mode_t folderMode;
    uid_t folderOwner;
    uid_t fileOwner;
    uid_t saver;  // 0: root
    bool saved;
    std::vector<gid_t> saverGroups = {};  // the folder's group is Users
  } cases[] = {
      {"root saves another user's file in a shared sticky folder", 01777, 0, Other, 0, false},
      {"a user saves another user's world-writable file there", 01777, 0, Other, Nobody, false},
      {"root saves its own file there", 01777, 0, 0, 0, true},
      {"a user saves its own file there", 01777, 0, Nobody, Nobody, true},
      {"root saves the folder owner's file there", 01777, Other, Other, 0, true},
      {"root saves another user's file in a sticky folder its group may write", 01770, 0, Other, 0, false},
      {"root saves another user's file in a sticky folder its group may write, others read", 01775, 0, Other, 0, false},
      {"a member of the group saves another member's file there", 01770, 0, Other, Nobody, false, {Users}},
      {"a member of the group saves its own file there", 01770, 0, Nobody, Nobody, true, {Users}},
      {"a member of the group saves the folder owner's file there", 01770, Other, Other, Nobody, true, {Users}},
      {"root saves another user's file in a sticky folder only its owner may write", 01755, 0, Other, 0, true},
      {"root saves another user's file in a group's folder that is not sticky", 0770, 0, Other, 0, true},
      {"root saves another user's file in a shared folder that is not sticky", 0777, 0, Other, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    ScratchDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const fs::path shared = dir.folder("shared");
    const fs::path target = dir.file("shared/report.txt", "alice's report");
    ASSERT_EQ(::chown(target.c_str(), c.fileOwner, c.fileOwner), 0);
    ASSERT_EQ(::chmod(target.c_str(), 0666), 0);
    ASSERT_EQ(::chown(shared.c_str(), c.folderOwner, Users), 0);
    ASSERT_EQ(::chmod(shared.c_str(), c.folderMode), 0);
    const auto outcome = platform::testing::run_in_child([&]() -> std::string {
      if (c.saver != 0) {
        if (std::string no = becomeUser(c.saver, c.saver, c.saverGroups); !no.empty()) return no;
      }
      std::error_code ec;
      file_replacement r;
      const bool begun = r.begin(target, ec);
      if (begun != c.saved) return "begin: " + (begun ? std::string("accepted") : ec.message());
      if (!begun) return ec == std::errc::permission_denied ? "" : "refused with " + ec.message();
      if (!yq::filesystem::write_all(r.fd(), "saver's bytes", 13) || !r.commit(ec)) return "commit: " + ec.message();
      return {};
    });
    if (outcome.result == platform::testing::ChildOutcome::skipped) GTEST_SKIP() << outcome.text;
    EXPECT_EQ(outcome.result, platform::testing::ChildOutcome::passed) << outcome.text;
    EXPECT_EQ(ScratchDir::contents(target), c.saved ? "saver's bytes" : "alice's report");
    EXPECT_EQ(folderListing(shared), std::set<std::string>{"report.txt"});
  }
}

// ---- What a write in place that fails leaves ----

// A file system that cannot reserve space (ext3, NFSv3, many FUSE file
// systems), with `free` blocks of `block` bytes free (negative: what
// fstatvfs says).
class NoReservation final : public yq::filesystem::file_space {
 public:
  explicit NoReservation(long long free = -1, std::uint64_t block = 4096) : free_(free), block_(block) {}
  bool reserve(int, off_t) override {
    errno = EOPNOTSUPP;
    return false;
  }
  bool available(int fd, free_blocks& space) override {
    if (free_ < 0) return file_space::available(fd, space);
    space.count = static_cast<std::uint64_t>(free_);
    space.size = block_;
    return true;
  }

 private:
  long long free_;
  std::uint64_t block_;
};

// Where no space can be reserved, the free space is checked before the
// first byte: the blocks the file lacks must be free, for the new bytes (in
// whole blocks) and for the blocks of block numbers that list them beyond
// the inode's 12, as ext2 and ext3 map a file (one for the next
// block/4 blocks, then one of such blocks, then one of those). One block
// short, the save fails with ENOSPC and the file keeps its old bytes; just
// enough, it is saved. On a nearly full small file system the same holds
// with what the file system reports.
TEST(FileReplacementInPlaceTest, WhereNoSpaceCanBeReservedTheFreeSpaceIsChecked) {
  ScratchDir dir;
  const fs::path target = dir.file("doc.bin", kOld);
  fs::create_hard_link(target, dir / "other.bin");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  ASSERT_GT(st.st_blocks, 0);
  const struct {
    std::uint64_t block;
    std::uint64_t size;  // the new bytes (zeros, written sparse into the temporary)
    long long blocks;    // what the file takes, counted by hand
  } cases[] = {
      {4096, 40000, 10},                        // the last block part full
      {1024, 12 * 1024, 12},                    // the inode lists all
      {1024, 12 * 1024 + 1, 13 + 1},            // a block of numbers
      {1024, 268 * 1024, 268 + 1},              // that block full
      {1024, 268 * 1024 + 1, 269 + 1 + 1 + 1},  // a block of such blocks, and one below it
      {4096, 12 * 4096 + 1, 13 + 1},
      // 12 + 128 + 128² + 1 blocks of 512 bytes: the third level begins.
      {512, 16525 * 512, 16525 + 1 + (1 + 128) + (1 + 1 + 1)},
  };
  for (const auto& c : cases) {
    const long long has = 1;  // the old bytes fill part of one block
    const long long lacking = c.blocks - has;
    ASSERT_GT(lacking, 0);
    for (const long long free : {lacking - 1, lacking}) {
      SCOPED_TRACE(std::to_string(c.size) + " bytes in blocks of " + std::to_string(c.block) + ", " +
                   std::to_string(free) + " free");
      platform::ScopedService<yq::filesystem::file_space> scope(yq::filesystem::file_space_service(),
                                                                std::make_shared<NoReservation>(free, c.block));
      std::error_code ec;
      file_replacement r;
      ASSERT_TRUE(r.begin(target, ec)) << ec.message();
      ASSERT_EQ(::ftruncate(r.fd(), static_cast<off_t>(c.size)), 0);
      const bool enough = free == lacking;
      EXPECT_EQ(r.commit(ec), enough) << ec.message();
      struct stat now {};
      ASSERT_EQ(::stat(target.c_str(), &now), 0);
      EXPECT_EQ(static_cast<std::uint64_t>(now.st_size), enough ? c.size : kOld.size());
      if (!enough) {
        EXPECT_EQ(ec, std::errc::no_space_on_device);
        EXPECT_EQ(r.kept(), fs::path());
        EXPECT_EQ(ScratchDir::contents(target), kOld);
      }
      EXPECT_EQ(folderListing(dir.path()), (std::set<std::string>{"doc.bin", "other.bin"}));
      writeFile(target, kOld);
      ASSERT_EQ(::stat(target.c_str(), &now), 0);
      ASSERT_EQ(now.st_blocks, st.st_blocks);
    }
  }

  const std::string big = noise(96 * 1024, 41);
  platform::ScopedService<yq::filesystem::file_space> scope(yq::filesystem::file_space_service(),
                                                            std::make_shared<NoReservation>());
  const auto outcome = saveInPlaceOnAFullDisk(big);
  if (!outcome.ran) GTEST_SKIP() << "no private tmpfs: " << outcome.problems;
  EXPECT_EQ(outcome.problems, "");
}

// In a child: a small ext2 file system of `bytes` (blocks of 1 KiB, none
// kept for root, inodes of 128 bytes that keep no attributes) made by mke2fs in the file `image` and mounted at `at` in
// a private mount namespace, through a loop device that goes with the mount.
// "" when mounted; a skip text where the machine has no mke2fs, no loop
// device or no ext2.
std::string mountSmallExt2(const fs::path& image, const fs::path& at, off_t bytes) {
  const std::string skip = platform::testing::child_skip_prefix;
  const int made = ::open(image.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (made < 0 || ::ftruncate(made, bytes) != 0) return "cannot make the image: " + std::string(std::strerror(errno));
  ::close(made);
  const char* program = nullptr;
  for (const char* candidate : {"/usr/sbin/mke2fs", "/sbin/mke2fs"}) {
    if (::access(candidate, X_OK) == 0) program = candidate;
  }
  if (program == nullptr) return skip + "no mke2fs";
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    ::execl(program, program, "-q", "-F", "-t", "ext2", "-b", "1024", "-I", "128", "-m", "0", image.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  if (pid < 0 || platform::testing::wait_for_program(pid).result != platform::testing::ChildOutcome::passed) {
    return skip + "mke2fs failed";
  }
  if (std::string no = platform::testing::detail::enter_private_mount_namespace(); !no.empty()) return no;
  const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
  if (control < 0) return skip + "no loop devices: " + std::strerror(errno);
  const int file = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
  std::string why = "no free loop device";
  for (int attempt = 0; attempt < 10; ++attempt) {
    const int number = ::ioctl(control, LOOP_CTL_GET_FREE);
    if (number < 0) break;
    const std::string device = "/dev/loop" + std::to_string(number);
    const int loop = ::open(device.c_str(), O_RDWR | O_CLOEXEC);
    if (loop < 0) continue;
    loop_config config{};
    config.fd = static_cast<__u32>(file);
    config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
    if (::ioctl(loop, LOOP_CONFIGURE, &config) != 0) {
      why = "cannot attach " + device + ": " + std::strerror(errno);
      ::close(loop);
      continue;  // taken meanwhile by another program
    }
    const bool mounted = ::mount(device.c_str(), at.c_str(), "ext2", 0, nullptr) == 0;
    if (!mounted) why = "cannot mount ext2: " + std::string(std::strerror(errno));
    ::close(loop);  // the mount holds it; it goes with the mount
    ::close(file);
    ::close(control);
    return mounted ? "" : skip + why;
  }
  ::close(file);
  ::close(control);
  return skip + why;
}

// Leaves exactly `room` blocks free on the file system of `folder` (whose
// blocks are 1 KiB), with a large file and files of one block each; false
// when it cannot.
bool leaveFreeBlocks(const fs::path& folder, std::uint64_t room) {
  const auto free = [&] {
    struct statvfs st {};
    return ::statvfs(folder.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.f_bavail) : 0;
  };
  if (free() < room) return false;
  if (free() > room + 600) writeFile(folder / "filler", std::string((free() - room - 600) * 1024, 'f'));
  int files = 0;
  while (free() > room) writeFile(folder / ("block" + std::to_string(files++)), std::string(1024, 'b'));
  // A folder block taken with the last file: one file goes again.
  while (free() < room && files > 0) fs::remove(folder / ("block" + std::to_string(--files)));
  return free() == room;
}

// On ext2, which cannot reserve space, the free-space check counts what the
// file system itself takes: the blocks of block numbers it allocates as the
// file grows are those `blocks_to_map` counts (the file system is the
// oracle), and a write in place of 1 MiB (1024 blocks and 5 of block
// numbers) over a file of one block (and one more for its attributes) is
// refused before a byte changes when one block less than the 1028 it lacks
// is free, and done when they are.
TEST(FileReplacementInPlaceTest, OnExt2TheFreeSpaceCountsTheBlocksThatMapTheFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "a loop device needs root";
  ScratchDir dir;
  const fs::path image = dir / "ext2.img";
  const fs::path root = dir.folder("mounted");
  const auto outcome = platform::testing::run_in_child([&]() -> std::string {
    if (std::string no = mountSmallExt2(image, root, 8 << 20); !no.empty()) return no;
    std::string problems;
    for (const std::uint64_t size :
         {12u << 10, (12u << 10) + 1, 268u << 10, (268u << 10) + 1, 524u << 10, (524u << 10) + 1, (1u << 20) + 1}) {
      const fs::path probe = root / "probe";
      writeFile(probe, std::string(size, 'p'));
      struct stat st {};
      if (::stat(probe.c_str(), &st) != 0) return "cannot look at the probe";
      const std::uint64_t counted = yq::filesystem::replacement::blocks_to_map(size, 1024);
      if (static_cast<std::uint64_t>(st.st_blocks) / 2 != counted) {
        problems += std::to_string(size) + " bytes take " + std::to_string(st.st_blocks / 2) + " blocks, counted " +
                    std::to_string(counted) + "\n";
      }
      fs::remove(probe);
    }
    // An attribute in a block of its own, which maps nothing.
    const fs::path target = root / "doc.bin";
    writeFile(target, kOld);
    if (::setxattr(target.c_str(), "user.tag", "kept", 4, 0) != 0) return "cannot set an attribute";
    fs::create_hard_link(target, root / "other.bin");
    struct stat held {};
    if (::stat(target.c_str(), &held) != 0 || held.st_blocks != 4) {
      return "the file holds " + std::to_string(held.st_blocks / 2) + " blocks, not its own and its attributes'";
    }
    const std::string payload = noise(1 << 20, 43);
    for (const bool enough : {false, true}) {
      const std::string which = enough ? "with just enough room: " : "one block short: ";
      std::error_code ec;
      file_replacement r;
      if (!r.begin(target, ec)) return which + "begin: " + ec.message();
      if (!r.in_place()) return which + "not written in place";
      if (!yq::filesystem::write_all(r.fd(), payload.data(), payload.size())) return which + "cannot write";
      if (!leaveFreeBlocks(root, enough ? 1028 : 1027)) return which + "cannot fill the file system";
      const bool saved = r.commit(ec);
      if (saved != enough) problems += which + (saved ? "saved\n" : "not saved: " + r.failure() + "\n");
      if (contentsOrMissing(target) != (enough ? payload : kOld)) problems += which + "the file holds other bytes\n";
      if (attributes(target) != "user.tag=kept;") problems += which + "the attribute is lost\n";
      if (!enough && ec != std::errc::no_space_on_device) problems += which + "failed with " + ec.message() + "\n";
      if (!r.kept().empty()) fs::remove(r.kept());
      for (const auto& entry : fs::directory_iterator(root)) {
        const std::string name = entry.path().filename().string();
        if (name != "doc.bin" && name != "other.bin" && name != "lost+found") fs::remove(entry.path());
      }
      writeFile(target, kOld);
    }
    return problems;
  });
  if (outcome.result == platform::testing::ChildOutcome::skipped) GTEST_SKIP() << outcome.text;
  EXPECT_EQ(outcome.result, platform::testing::ChildOutcome::passed) << outcome.text;
}

// Every line the gp log receives while it lives.
class CapturedLog {
 public:
  CapturedLog() : sink_(std::make_shared<Sink>()) {
    yq::logging::app_client::config setup;
    setup.add_logger(std::make_shared<spdlog::logger>(std::string(YQ::GP::DETAIL::gpLogCategory.view()), sink_));
    yq::logging::app_client::initialize(std::move(setup));
  }
  ~CapturedLog() { yq::logging::app_client::shutdown(); }
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;
  std::string text() const {
    std::lock_guard<std::mutex> lock(sink_->mutex_);
    return sink_->text;
  }

 private:
  struct Sink final : spdlog::sinks::base_sink<std::mutex> {
    std::string text;
    void sink_it_(const spdlog::details::log_msg& m) override {
      text.append(m.payload.data(), m.payload.size()) += '\n';
    }
    void flush_() override {}
    using spdlog::sinks::base_sink<std::mutex>::mutex_;
  };
  std::shared_ptr<Sink> sink_;
};

// Another program that moves names between the save's exchange and the
// exchange back (a user swapping doc.txt and other.txt in her folder and
// back while the save runs, say) can keep the save from undoing its
// exchange. The save still fails saying the file changed; the failure, the
// gp log and `kept()` say where the file it began with and the new bytes are
// now (and where what the name held at the exchange went, when not back at
// the name), and each is there as said: the file the save began with is
// never left under the temporary's hidden name unreported, and what that
// name holds is kept.
TEST(FileReplacementCommitTest, NamesMovedBetweenTheExchangesAreReported) {
  struct Paths {
    fs::path name, other, aside, moved, temporary;
  };
  const auto swap = [](const fs::path& a, const fs::path& b) {
    ASSERT_EQ(::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE), 0) << std::strerror(errno);
  };
  const auto plant = [](const Paths& p) {
    fs::rename(p.name, p.aside);
    writeFile(p.name.string() + ".new", "planted");
    fs::rename(p.name.string() + ".new", p.name);
  };
  const struct {
    const char* why;
    std::function<void(const Paths&)> before, after;
    // Where each is said to be and found (empty: no name left).
    std::function<fs::path(const Paths&)> began, newBytes, held;
    // The temporary came back under its name, the name did not get back
    // what it held: the temporary goes.
    bool newBytesRemoved = false;
  } cases[] = {
      {"swapped with another name before the exchange and back after it",
       [&](const Paths& p) { swap(p.name, p.other); }, [&](const Paths& p) { swap(p.name, p.other); },
       [](const Paths& p) { return p.temporary; }, [](const Paths& p) { return p.other; }, nullptr},
      {"replaced before the exchange, the new bytes moved away after it", plant,
       [](const Paths& p) { fs::rename(p.name, p.moved); }, [](const Paths& p) { return p.aside; },
       [](const Paths& p) { return p.moved; }, [](const Paths& p) { return p.temporary; }},
      {"replaced before the exchange, the new bytes removed after it", plant,
       [](const Paths& p) { fs::remove(p.name); }, [](const Paths& p) { return p.aside; },
       [](const Paths&) { return fs::path(); }, [](const Paths& p) { return p.temporary; }},
      {"replaced before the exchange, what the exchange hid moved away before the swap back and another file put "
       "there",
       plant, nullptr, [](const Paths& p) { return p.aside; }, [](const Paths&) { return fs::path(); },
       [](const Paths& p) { return p.moved; }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    ScratchDir dir;
    Paths p{dir.file("doc.txt", "old"),
            dir.file("other.txt", "her other file"),
            dir / "doc.txt.old",
            dir / "moved.txt",
            {}};
    const ino_t old = inodeOf(p.name);
    CapturedLog log;
    std::error_code ec;
    file_replacement r;
    ASSERT_TRUE(r.begin(p.name, ec)) << ec.message();
    ASSERT_FALSE(r.in_place());
    p.temporary = r.temporary();
    ASSERT_TRUE(yq::filesystem::write_all(r.fd(), "saved bytes", 11));
    auto renamer = std::make_shared<NameChangesMeanwhile>();
    renamer->before = [&] { c.before(p); };
    if (c.after) renamer->after = [&] { c.after(p); };
    if (c.newBytesRemoved) {
      renamer->beforeSwapBack = [&] {
        fs::rename(p.temporary, p.moved);
        writeFile(p.temporary, "hers");
      };
    }
    platform::ScopedService<yq::filesystem::file_renamer> scope(yq::filesystem::file_renamer_service(), renamer);
    EXPECT_FALSE(r.commit(ec));
    EXPECT_EQ(ec, save_error::file_changed) << ec.message();
    const std::string said = r.failure();
    EXPECT_EQ(said.rfind("the file changed during the save", 0), 0u) << said;
    const std::string folder = dir.path().string();
    const auto place = [&](const fs::path& at, const char* is, const char* has) {
      return at.empty() ? std::string(has) + " no name in " + folder : is + at.string();
    };
    const fs::path began = c.began(p);
    EXPECT_NE(said.find("the file the save began with " + place(began, "is at ", "has")), std::string::npos) << said;
    EXPECT_EQ(inodeOf(began), old);
    EXPECT_EQ(ScratchDir::contents(began), "old");
    const fs::path newBytes = c.newBytes(p);
    const std::string newBytesSaid = c.newBytesRemoved ? "are not kept" : place(newBytes, "are at ", "have");
    EXPECT_NE(said.find("the new bytes " + newBytesSaid), std::string::npos) << said;
    if (c.newBytesRemoved) {
      EXPECT_EQ(ScratchDir::contents(p.name), "hers");
      r.abandon();
      EXPECT_FALSE(fs::exists(p.temporary));
    }
    EXPECT_EQ(r.kept(), newBytes);
    if (!newBytes.empty()) {
      EXPECT_EQ(ScratchDir::contents(newBytes), "saved bytes");
    }
    if (c.held) {
      EXPECT_NE(said.find("the file the name held at the exchange is at " + c.held(p).string()), std::string::npos)
          << said;
      EXPECT_EQ(ScratchDir::contents(c.held(p)), "planted");
    } else {
      EXPECT_EQ(said.find("the name held"), std::string::npos) << said;
    }
    EXPECT_NE(log.text().find(said), std::string::npos) << log.text();
  }
}

// A write in place that fails part way (here a file-size limit, after a
// short write) leaves the file part written: its first bytes are the new
// ones, written at their offsets. The temporary, the only whole copy of the
// new bytes, is kept, and the failure and the log say where.
TEST(FileReplacementInPlaceTest, AWriteInPlaceThatFailsPartWayKeepsTheNewBytes) {
  ScratchDir dir;
  const fs::path target = dir.file("doc.bin", "old");
  fs::create_hard_link(target, dir / "other.bin");
  const std::string payload = noise(100 * 1024, 43);
  constexpr std::size_t Limit = 40000;  // within the first 64 KiB piece: a short write
  CapturedLog log;
  std::error_code ec;
  file_replacement r;
  ASSERT_TRUE(r.begin(target, ec)) << ec.message();
  ASSERT_TRUE(yq::filesystem::write_all(r.fd(), payload.data(), payload.size()));
  bool committed = false;
  {
    platform::testing::FileSizeLimit limit(Limit);
    ASSERT_TRUE(limit.active());
    committed = r.commit(ec);
  }
  EXPECT_FALSE(committed);
  EXPECT_EQ(ec, std::errc::file_too_large) << ec.message();
  const std::string written = ScratchDir::contents(target);
  EXPECT_EQ(written.size(), Limit);
  EXPECT_TRUE(written == payload.substr(0, Limit)) << "the part written is not the new bytes' start";
  ASSERT_FALSE(r.kept().empty());
  EXPECT_EQ(r.kept().parent_path(), dir.path());
  EXPECT_TRUE(ScratchDir::contents(r.kept()) == payload) << "the kept temporary is not the whole new content";
  EXPECT_EQ(modeOf(r.kept()), 0600u);
  EXPECT_NE(r.failure().find(r.kept().string()), std::string::npos) << r.failure();
  EXPECT_NE(log.text().find(r.kept().string()), std::string::npos) << log.text();
  fs::remove(r.kept());
  EXPECT_EQ(folderListing(dir.path()), (std::set<std::string>{"doc.bin", "other.bin"}));
}

// A sync that fails for one file only, as a disk failing where that file is.
class OneFileSyncFails final : public yq::filesystem::file_syncer {
 public:
  explicit OneFileSyncFails(ino_t inode) : inode_(inode) {}
  bool sync(int fd) override {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_ino == inode_) {
      errno = EIO;
      return false;
    }
    return ::fsync(fd) == 0;
  }

 private:
  ino_t inode_;
};

// The file's sync after a write in place fails: reported, and the new
// bytes are kept in the temporary (the file may not hold them after a
// crash).
TEST(FileReplacementInPlaceTest, AFailedSyncOfTheFileWrittenInPlaceIsReported) {
  ScratchDir dir;
  const fs::path target = dir.file("doc.txt", "old");
  fs::create_hard_link(target, dir / "other.txt");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  platform::ScopedService<yq::filesystem::file_syncer> scope(yq::filesystem::file_syncer_service(),
                                                             std::make_shared<OneFileSyncFails>(st.st_ino));
  std::error_code ec;
  file_replacement r;
  ASSERT_TRUE(r.begin(target, ec));
  ASSERT_TRUE(yq::filesystem::write_all(r.fd(), "new", 3));
  EXPECT_FALSE(r.commit(ec));
  EXPECT_EQ(ec, std::errc::io_error);
  ASSERT_FALSE(r.kept().empty());
  EXPECT_EQ(ScratchDir::contents(r.kept()), "new");
  fs::remove(r.kept());
}

// Before a write in place touches the file, the temporary is made durable:
// should the write fail part way, it is the only whole copy of the new
// bytes. A disk failing where the temporary is fails the save with the file
// untouched and nothing kept.
TEST(FileReplacementInPlaceTest, ATemporaryThatCannotBeMadeDurableLeavesTheFileUntouched) {
  ScratchDir dir;
  const fs::path target = dir.file("doc.txt", "old");
  fs::create_hard_link(target, dir / "other.txt");
  std::error_code ec;
  file_replacement r;
  ASSERT_TRUE(r.begin(target, ec));
  ASSERT_TRUE(r.in_place());
  struct stat st {};
  ASSERT_EQ(::stat(r.temporary().c_str(), &st), 0);
  platform::ScopedService<yq::filesystem::file_syncer> scope(yq::filesystem::file_syncer_service(),
                                                             std::make_shared<OneFileSyncFails>(st.st_ino));
  ASSERT_TRUE(yq::filesystem::write_all(r.fd(), "new", 3));
  EXPECT_FALSE(r.commit(ec));
  EXPECT_EQ(ec, std::errc::io_error);
  EXPECT_EQ(r.kept(), fs::path());
  EXPECT_EQ(ScratchDir::contents(target), "old");
  EXPECT_EQ(folderListing(dir.path()), (std::set<std::string>{"doc.txt", "other.txt"}));
}

// A sync of the file system instead of the folder's: the stand-in fails it.
class FileSystemSyncFails final : public yq::filesystem::file_syncer {
 public:
  bool sync(int fd) override { return ::fsync(fd) == 0; }
  bool sync_file_system(int) override {
    errno = EIO;
    return false;
  }
};

// In a folder the caller may write but not read (a spool), the rename is
// made durable by a sync of the file system (the folder cannot be opened to
// sync): the save succeeds, and fails only when that sync fails.
TEST(FileReplacementInPlaceTest, ASaveInAFolderTheCallerMayNotReadIsDurable) {
  ScratchDir dir;
  const fs::path spool = dir.folder("spool");
  const fs::path target = dir.file("spool/job.txt", "old");
  ASSERT_EQ(::chmod(spool.c_str(), 0333), 0);
  std::string first;
  std::string second;
  std::error_code secondError;
  {
    platform::testing::WithoutFileAccessOverride unprivileged;
    ASSERT_TRUE(unprivileged.dropped() || ::geteuid() != 0) << "cannot drop CAP_DAC_OVERRIDE";
    ASSERT_LT(::open(spool.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), 0) << "the folder can be read";
    first = save(target, "first");
    platform::ScopedService<yq::filesystem::file_syncer> scope(yq::filesystem::file_syncer_service(),
                                                               std::make_shared<FileSystemSyncFails>());
    file_replacement r;
    if (r.begin(target, secondError) && yq::filesystem::write_all(r.fd(), "second", 6)) r.commit(secondError);
  }
  EXPECT_EQ(first, "");
  EXPECT_EQ(secondError, std::errc::io_error);
  EXPECT_EQ(ScratchDir::contents(target), "second");
  ASSERT_EQ(::chmod(spool.c_str(), 0755), 0);
  EXPECT_EQ(folderListing(spool), std::set<std::string>{"job.txt"});
}

// ---- Inode flags and folders that only grow ----

bool getFlags(const fs::path& p, unsigned& flags) {
  const int fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  int value = 0;
  const bool got = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &value) == 0;
  if (fd >= 0) ::close(fd);
  flags = static_cast<unsigned>(value);
  return got;
}

bool setFlags(const fs::path& p, unsigned add, unsigned remove = 0) {
  unsigned flags = 0;
  if (!getFlags(p, flags)) return false;
  const int fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  int value = static_cast<int>((flags | add) & ~remove);
  const bool set = fd >= 0 && ::ioctl(fd, FS_IOC_SETFLAGS, &value) == 0;
  if (fd >= 0) ::close(fd);
  return set;
}

// Clears the append-only flag of what it holds at its end (else the scratch
// folder could not be removed).
struct AppendOnly {
  fs::path path;
  bool set = false;
  explicit AppendOnly(fs::path p) : path(std::move(p)), set(setFlags(path, FS_APPEND_FL)) {}
  ~AppendOnly() {
    if (set) setFlags(path, 0, FS_APPEND_FL);
  }
};

constexpr unsigned KeptFlags = FS_NODUMP_FL | FS_NOATIME_FL | FS_SYNC_FL;

// No-dump, no-atime and synchronous updates are kept (by the rename as by a
// write in place); an append-only file is refused at `begin` with EPERM,
// before a byte is written.
TEST(FileReplacementFlagsTest, InodeFlagsAreKeptAndAnAppendOnlyFileIsRefused) {
  ScratchDir dir;
  const fs::path probe = dir.file("probe", "");
  if (!setFlags(probe, KeptFlags)) GTEST_SKIP() << "the scratch file system takes no inode flags (chattr)";
  {
    AppendOnly appendable(probe);
    if (!appendable.set) GTEST_SKIP() << "no append-only flag here (CAP_LINUX_IMMUTABLE)";
  }
  fs::remove(probe);
  for (const bool secondName : {false, true}) {
    SCOPED_TRACE(secondName ? "two names" : "one name");
    const fs::path target = dir.file("flagged.txt", "old");
    ASSERT_TRUE(setFlags(target, KeptFlags));
    if (secondName) fs::create_hard_link(target, dir / "second.txt");
    EXPECT_EQ(save(target, "new"), "");
    EXPECT_EQ(ScratchDir::contents(target), "new");
    unsigned flags = 0;
    ASSERT_TRUE(getFlags(target, flags));
    EXPECT_EQ(flags & KeptFlags, KeptFlags);
    fs::remove(target);
    fs::remove(dir / "second.txt");
  }
  const fs::path log = dir.file("append.log", "line\n");
  AppendOnly appendOnly(log);
  ASSERT_TRUE(appendOnly.set);
  for (const bool copy : {false, true}) {
    std::error_code ec;
    file_replacement r;
    EXPECT_FALSE(r.begin(log, ec, copy));
    EXPECT_EQ(ec, std::errc::operation_not_permitted) << ec.message();
    EXPECT_FALSE(r.active());
  }
  EXPECT_EQ(ScratchDir::contents(log), "line\n");
  EXPECT_EQ(folderListing(dir.path()), std::set<std::string>{"append.log"});
}

// A folder that only grows (append-only) lets no name go: the temporary goes
// elsewhere and the file is written in place (a new file created), leaving
// nothing beside it. A folder made append-only during the save refuses the
// rename (EPERM): the file is written in place then.
TEST(FileReplacementFlagsTest, AFolderThatOnlyGrowsKeepsNoTemporary) {
  ScratchDir dir;
  const fs::path folder = dir.folder("journal");
  const fs::path target = dir.file("journal/doc.txt", "old");
  struct stat before {};
  ASSERT_EQ(::stat(target.c_str(), &before), 0);
  {
    AppendOnly growing(folder);
    if (!growing.set) GTEST_SKIP() << "the scratch file system takes no append-only folder (chattr +a)";
    EXPECT_EQ(save(target, "new"), "");
    EXPECT_EQ(save(folder / "fresh.txt", "fresh"), "");
    EXPECT_EQ(folderListing(folder), (std::set<std::string>{"doc.txt", "fresh.txt"}));
  }
  EXPECT_EQ(ScratchDir::contents(target), "new");
  EXPECT_EQ(ScratchDir::contents(folder / "fresh.txt"), "fresh");
  struct stat after {};
  ASSERT_EQ(::stat(target.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);

  std::error_code ec;
  file_replacement r;
  ASSERT_TRUE(r.begin(target, ec)) << ec.message();
  EXPECT_FALSE(r.in_place());
  ASSERT_TRUE(yq::filesystem::write_all(r.fd(), "later", 5));
  const fs::path temporary = r.temporary();
  bool committed = false;
  {
    AppendOnly growing(folder);
    ASSERT_TRUE(growing.set);
    committed = r.commit(ec);
  }
  EXPECT_TRUE(committed) << ec.message();
  EXPECT_TRUE(r.in_place());
  EXPECT_EQ(ScratchDir::contents(target), "later");
  ASSERT_EQ(::stat(target.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  fs::remove(temporary);  // it could not be removed while the folder only grew
}

// ---- Where the temporary goes ----

// The temporary of an existing file is the caller's alone (0600) while the
// save runs, beside the file and in a private folder elsewhere.
TEST(FileReplacementTemporaryTest, ATemporaryIsTheCallersAlone) {
  ScratchDir dir;
  const fs::path target = dir.file("doc.txt", "old");
  ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
  const fs::path closed = dir.file("closed/doc.txt", "old");
  ASSERT_EQ(::chmod(closed.c_str(), 0644), 0);
  ASSERT_EQ(::chmod(closed.parent_path().c_str(), 0555), 0);
  const mode_t mask = ::umask(022);
  std::error_code ec;
  file_replacement beside;
  ASSERT_TRUE(beside.begin(target, ec)) << ec.message();
  EXPECT_EQ(beside.temporary().parent_path(), dir.path());
  EXPECT_EQ(modeOf(beside.temporary()), 0600u);
  {
    platform::testing::WithoutFileAccessOverride unprivileged;
    ASSERT_TRUE(unprivileged.dropped() || ::geteuid() != 0) << "cannot drop CAP_DAC_OVERRIDE";
    file_replacement elsewhere;
    ASSERT_TRUE(elsewhere.begin(closed, ec)) << ec.message();
    EXPECT_NE(elsewhere.temporary().parent_path(), closed.parent_path());
    EXPECT_EQ(modeOf(elsewhere.temporary()), 0600u);
  }
  ::umask(mask);
  ::chmod(closed.parent_path().c_str(), 0755);
}

// A temporary folder ($TMPDIR) that is missing is passed over for /tmp;
// when no folder takes the temporary, the failure names each folder tried.
TEST(FileReplacementTemporaryTest, AnUnusableTemporaryFolderFallsBackToTmp) {
  if (::geteuid() != 0) GTEST_SKIP() << "files of other users need root to make";
  ScratchDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const fs::path own = dir.file("closed/own.txt", "old");
  ASSERT_EQ(::chown(own.c_str(), Nobody, Nobody), 0);
  for (const bool tmpUsable : {true, false}) {
    SCOPED_TRACE(tmpUsable ? "/tmp takes it" : "no folder takes it");
    const auto outcome = platform::testing::run_in_child([&]() -> std::string {
      if (::chdir(dir.path().c_str()) != 0) return "cannot enter the folder";
      ::setenv("TMPDIR", "/missing-temporary-folder", 1);
      ::unsetenv("XDG_RUNTIME_DIR");
      if (!tmpUsable) {
        if (std::string no = platform::testing::mount_private_tmpfs("/tmp", 1 << 20, 0755); !no.empty()) return no;
      }
      if (std::string no = becomeUser(Nobody, Nobody, {}); !no.empty()) return no;
      std::error_code ec;
      file_replacement r;
      const bool begun = r.begin("closed/own.txt", ec);
      if (tmpUsable) {
        if (!begun) return "begin: " + r.failure();
        if (r.temporary().parent_path() != "/tmp") return "the temporary is in " + r.temporary().string();
        if (!yq::filesystem::write_all(r.fd(), "new", 3) || !r.commit(ec)) return "commit: " + ec.message();
        return {};
      }
      if (begun) return "a temporary was made in " + r.temporary().string();
      if (r.failure().find("/missing-temporary-folder") == std::string::npos ||
          r.failure().find("/tmp") == std::string::npos) {
        return "the failure names not every folder tried: " + r.failure();
      }
      return {};
    });
    if (outcome.result == platform::testing::ChildOutcome::skipped) GTEST_SKIP() << outcome.text;
    EXPECT_EQ(outcome.result, platform::testing::ChildOutcome::passed) << outcome.text;
    EXPECT_EQ(ScratchDir::contents(own), "new");  // saved the first time, untouched the second
  }
}

// The caller's runtime folder ($XDG_RUNTIME_DIR) is tried first, before the
// temporary folder ($TMPDIR), and only when nobody but the caller may enter
// it: one its group or others may enter is passed over for $TMPDIR.
TEST(FileReplacementTemporaryTest, ARuntimeFolderOnlyTheCallerMayEnterComesFirst) {
  if (::geteuid() != 0) GTEST_SKIP() << "files of other users need root to make";
  const struct {
    mode_t mode;
    bool used;
  } cases[] = {{0700, true}, {0710, false}, {0701, false}, {0750, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.mode));
    ScratchDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const fs::path own = dir.file("closed/own.txt", "old");
    ASSERT_EQ(::chown(own.c_str(), Nobody, Nobody), 0);
    const fs::path runtime = dir.folder("runtime");
    const fs::path temporary = dir.folder("temporary");
    for (const auto& [folder, mode] : {std::pair{runtime, c.mode}, std::pair{temporary, mode_t{0700}}}) {
      ASSERT_EQ(::chown(folder.c_str(), Nobody, Nobody), 0);
      ASSERT_EQ(::chmod(folder.c_str(), mode), 0);
    }
    const auto outcome = platform::testing::run_in_child([&]() -> std::string {
      ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
      ::setenv("TMPDIR", temporary.c_str(), 1);
      if (std::string no = becomeUser(Nobody, Nobody, {}); !no.empty()) return no;
      std::error_code ec;
      file_replacement r;
      if (!r.begin(own, ec)) return "begin: " + r.failure();
      const fs::path expected = c.used ? runtime : temporary;
      if (r.temporary().parent_path() != expected) return "the temporary is in " + r.temporary().string();
      if (!yq::filesystem::write_all(r.fd(), "new", 3) || !r.commit(ec)) return "commit: " + ec.message();
      return {};
    });
    if (outcome.result == platform::testing::ChildOutcome::skipped) GTEST_SKIP() << outcome.text;
    EXPECT_EQ(outcome.result, platform::testing::ChildOutcome::passed) << outcome.text;
    EXPECT_EQ(ScratchDir::contents(own), "new");
    EXPECT_EQ(folderListing(runtime), std::set<std::string>{});
    EXPECT_EQ(folderListing(temporary), std::set<std::string>{});
  }
}

// ---- The attributes the temporary must not keep or lose ----

// What the temporary got from the folder's default ACL (another user named
// in it) and the file lacks is removed: the file comes back without an ACL.
TEST(FileReplacementKeepsTest, TheFoldersDefaultAclIsNotGivenToASavedFile) {
  ScratchDir dir;
  if (const std::string no = attributeSupport(dir.path()); !no.empty()) GTEST_SKIP() << no;
  const fs::path folder = dir.folder("shared");
  const fs::path target = folder / "doc.txt";
  writeFile(target, "old");
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  ASSERT_TRUE(setAcl(folder, "u::rwx,u:4242:rwx,g::r-x,m::rwx,o::---", ACL_TYPE_DEFAULT));
  ASSERT_EQ(aclText(target), "");
  const Facts before = factsOf(target);
  EXPECT_EQ(save(target, "new"), "");
  EXPECT_EQ(describe(factsOf(target)), describe(before));
}

// Without /proc (a chroot, a small container) a save goes the same way:
// the file's attributes are read through a descriptor of it opened to read,
// so it is replaced by a rename and keeps its ACL and attributes. Only a
// file the caller can no longer open to read when the save ends (its mode
// changed meanwhile) has no way left to read them: it is written in place
// and keeps them too.
TEST(FileReplacementKeepsTest, WithoutProcTheAttributesAreKept) {
  ScratchDir dir;
  if (const std::string no = attributeSupport(dir.path()); !no.empty()) GTEST_SKIP() << no;
  for (const bool unreadableAtTheEnd : {false, true}) {
    SCOPED_TRACE(unreadableAtTheEnd ? "the file turns unreadable during the save" : "a file the caller may read");
    const fs::path target = dir.file("doc.txt", "old");
    ASSERT_TRUE(setAcl(target, "u::rw-,u:65534:r--,g::---,m::r--,o::---"));
    ASSERT_EQ(::setxattr(target.c_str(), "user.tag", "kept", 4, 0), 0);
    const Facts before = factsOf(target);
    const auto outcome = platform::testing::run_in_child([&]() -> std::string {
      if (std::string no = platform::testing::detail::enter_private_mount_namespace(); !no.empty()) return no;
      if (::mount("tmpfs", "/proc", "tmpfs", MS_NOSUID | MS_NODEV, "size=65536") != 0) {
        return std::string(platform::testing::child_skip_prefix) + "cannot hide /proc: " + std::strerror(errno);
      }
      platform::testing::WithoutFileAccessOverride unprivileged;
      if (!unprivileged.dropped() && ::geteuid() == 0) return "cannot drop CAP_DAC_OVERRIDE";
      std::error_code ec;
      file_replacement r;
      if (!r.begin(target, ec)) return "begin: " + ec.message();
      if (r.in_place()) return "written in place from the start";
      if (unreadableAtTheEnd && ::chmod(target.c_str(), 0200) != 0) return "cannot change the mode";
      if (!yq::filesystem::write_all(r.fd(), "new", 3) || !r.commit(ec)) return "commit: " + ec.message();
      if (r.in_place() != unreadableAtTheEnd) return r.in_place() ? "written in place" : "replaced by a rename";
      if (unreadableAtTheEnd && ::chmod(target.c_str(), before.mode & 07777) != 0) return "cannot restore the mode";
      return {};
    });
    if (outcome.result == platform::testing::ChildOutcome::skipped) GTEST_SKIP() << outcome.text;
    EXPECT_EQ(outcome.result, platform::testing::ChildOutcome::passed) << outcome.text;
    EXPECT_EQ(ScratchDir::contents(target), "new");
    EXPECT_EQ(describe(factsOf(target)), describe(before));
    EXPECT_EQ(factsOf(target).inode == before.inode, unreadableAtTheEnd);
    fs::remove(target);
  }
}

}  // namespace
