// Files replaced whole: the replacement helper, and every writer of the
// library that saves over a file or appends to one (file streams and chunk
// files written anew among them), tried on a nearly full
// file system and under a file-size limit. A write that fails part way must
// report it, leave the old file byte for byte and leave nothing behind; a
// write that succeeds must be on the disk.
#include "yq/gp/files/FileReplacement.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <random>
#include <set>
#include <string>

#include "platform/service.hpp"
#include "platform/testing/scratch_dir.hpp"
#include "platform/testing/small_file_system.hpp"
#include "yq/gp/containers/FileContainerStorage.hpp"
#include "yq/gp/containers/ResourceContainerWriter.hpp"
#include "yq/gp/files/FileOperations.hpp"
#include "yq/gp/storage/ChunkStream.hpp"
#include "yq/gp/storage/CompressedStream.hpp"
#include "yq/gp/storage/FileStream.hpp"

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

}  // namespace
