// Operations on whole container files: sub-path checks, extraction to the
// temporary folder, merging and deleting.
#include <fmt/format.h>

#include <random>
#include <system_error>

#include "yq/gp/containers/FileContainerStorage.hpp"
#include "yq/gp/files/FileSystemHelpers.hpp"

namespace YQ::GP {

namespace fs = std::filesystem;

namespace {

// Pads to 16 lower-case hex digits, so every name has the same length: 255 becomes
// "00000000000000ff".
std::string randomName(std::uint64_t value) { return fmt::format("{:016x}", value); }

// A new folder only this user can enter; creating it fails on anything that
// already stands under the chosen name, so nothing planted is reused.
bool makePrivateFolder(const fs::path& parent, fs::path& out) {
  std::random_device seed;
  std::mt19937_64 random(seed());
  // An existing entry and any other creation error are treated alike: the next random name is
  // tried, and after 100 misses the caller gets false with `out` untouched.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path candidate = parent / randomName(random());
    std::error_code ec;
    if (fs::create_directory(candidate, ec)) {
      // The mode of a new folder depends on the process umask, so it is set outright; a folder
      // whose rights can't be set is removed again and not retried.
      fs::permissions(candidate, fs::perms::owner_all, fs::perm_options::replace, ec);
      if (ec) {
        fs::remove(candidate, ec);
        return false;
      }
      out = candidate;
      return true;
    }
  }
  return false;
}

}  // namespace

bool containsSubpath(const fs::path& path, const std::string& subPath) {
  FileContainerStorage storage;
  if (!storage.open(path, std::string(), StorageModeRead)) return false;
  return storage.openContentFromSubpath(subPath, FileContainerFormat::AnyRevision);
}

bool extractContentToTemp(const fs::path& path, const std::string& subPath, fs::path& written) {
  std::error_code ec;
  const fs::path temp = fs::temp_directory_path(ec);
  if (ec || !fs::is_directory(temp, ec)) return false;
  FileContainerStorage storage;
  // The container is opened before the folder is made, so a bad path or sub-path leaves nothing
  // behind in the temporary folder.
  if (!storage.open(path, subPath, StorageModeRead)) return false;
  fs::path folder;
  if (!makePrivateFolder(temp, folder)) return false;
  // The empty file name makes the content keep its own name inside the new folder. On success the
  // folder stays, and removing it is up to the caller; on failure it goes with whatever was
  // written into it.
  if (storage.extractSelectedContent(folder, written, std::string())) return true;
  fs::remove_all(folder, ec);
  return false;
}

bool loadContentData(FileContainerStorage& source, const std::vector<ContentInfo>& items,
                     std::vector<ContentInfo>& records, std::vector<std::vector<std::uint8_t>>& buffers) {
  records.clear();
  buffers.reserve(buffers.size() + items.size());
  for (const ContentInfo& item : items) {
    ContentInfo record = item;
    record.data = nullptr;
    if (item.length > 0) {
      // `record.data` points into the inner vector's heap block. That block stays put when
      // `buffers` grows, because the inner vectors are moved, so records from an earlier call
      // remain valid as long as `buffers` lives.
      std::vector<std::uint8_t>& buffer = buffers.emplace_back(static_cast<std::size_t>(item.length));
      source.seek(item.offset, SeekFromBeginning);
      if (source.state() != StorageOk && source.state() != StorageAtEnd) return false;
      if (source.readLarge(buffer.data(), buffer.size()) != buffer.size()) return false;
      record.data = buffer.data();
    }
    records.push_back(std::move(record));
  }
  return true;
}

// Builds one container holding A's contents followed by B's, each group under its own TOC, and
// puts it in place of A; B is only read. The contents get fresh ids from the append, and the
// container tag is taken from B.
bool mergeFileContainers(const fs::path& pathA, const fs::path& pathB) {
  FileContainerStorage a;
  FileContainerStorage b;
  if (!a.open(pathA, std::string(), StorageModeRead) || !b.open(pathB, std::string(), StorageModeRead)) return false;
  std::vector<ContentInfo> itemsA;
  std::vector<ContentInfo> itemsB;
  a.listContents(nullptr, itemsA);
  b.listContents(nullptr, itemsB);
  std::vector<ContentInfo> recordsA;
  std::vector<ContentInfo> recordsB;
  std::vector<std::vector<std::uint8_t>> buffers;
  // Everything is held in memory before either source is closed, since the append below reads its
  // data from these buffers.
  if (!loadContentData(a, itemsA, recordsA, buffers) || !loadContentData(b, itemsB, recordsB, buffers)) return false;
  const std::uint32_t tag = b.getContainerTag();
  std::vector<std::string> oldParts;
  a.listPartFiles(oldParts);
  a.close();
  b.close();

  // The merged container is written beside A's file (the one a link names)
  // and replaces it when complete.
  const fs::path fileA = yq::filesystem::path_from_utf8(oldParts.front());
  const fs::path folder = fileA.parent_path();
  fs::path merged;
  {
    std::random_device seed;
    std::mt19937_64 random(seed());
    std::error_code ec;
    do {
      // For a file "photos.bin" this gives a name like "photos.00000000000000ff.merge". Checking
      // the link status makes a dangling link count as taken too.
      merged = folder / (fileA.stem().string() + "." + randomName(random()) + ".merge");
    } while (fs::exists(fs::symlink_status(merged, ec)));
  }
  FileContainerStorage out;
  bool good = out.open(merged, std::string(), StorageModeWrite) && out.setContainerTag(tag);
  if (good) {
    // An empty result from appendContentList means failure, but an empty list also returns no ids,
    // so a source without contents is counted as appended without the call.
    const bool appendedA = recordsA.empty() || !out.appendContentList(recordsA, false, true).empty();
    const bool appendedB = recordsB.empty() || !out.appendContentList(recordsB, false, true).empty();
    out.flush();
    good = appendedA && appendedB && (out.state() == StorageOk || out.state() == StorageAtEnd);
  }
  std::vector<std::string> newParts;
  out.listPartFiles(newParts);
  // Mode 2 writes beside `merged`: an incomplete container never gets there.
  if (!good) out.markWriteFailed();
  out.close();
  good = good && out.state() != StorageFailed;
  std::error_code ec;
  // The rename below moves a single file, so a merged container spread over several parts can't be
  // put in place and is discarded.
  if (!good || newParts.size() != 1) {
    for (const std::string& part : newParts) fs::remove(yq::filesystem::path_from_utf8(part), ec);
    fs::remove(merged, ec);
    return false;
  }
  fs::rename(merged, fileA, ec);
  if (ec) {
    fs::remove(merged, ec);
    return false;
  }
  // Part 0 has just been replaced by the merged file. The further parts of the old A go only now,
  // because until the rename succeeds they still belong to a usable container.
  for (std::size_t i = 1; i < oldParts.size(); ++i) fs::remove(yq::filesystem::path_from_utf8(oldParts[i]), ec);
  return true;
}

bool deleteFileContainer(const fs::path& path) {
  std::vector<std::string> parts;
  {
    FileContainerStorage storage;
    // What can't be opened as a container is deleted as an ordinary path, and the result then
    // tells whether anything was there.
    if (!storage.open(path, std::string(), StorageModeRead)) return fs::remove(path);
    storage.listPartFiles(parts);
    storage.close();
  }
  for (const std::string& part : parts) fs::remove(yq::filesystem::path_from_utf8(part));
  // A link to the container goes with it.
  std::error_code ec;
  // The link status looks at the link itself, so it is still found once its target has been
  // deleted above.
  if (fs::is_symlink(fs::symlink_status(path, ec))) fs::remove(path, ec);
  return true;
}

}  // namespace YQ::GP
