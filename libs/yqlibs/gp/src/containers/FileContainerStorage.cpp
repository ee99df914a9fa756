/*
 * Opens, searches and replaces containers that may be split over several part files. `open` takes
 * the names and part count from the metadata, checks the TOCs and opens part 0; lookups then read
 * the cached TOCs, find an entry and turn its offset into a part. In write mode the new container
 * is built under temporary names, and only `close` moves it over the old one, so each failing path
 * must abandon the replacement before closing. Position and state are shared by all operations,
 * which is why scans remember the position and restorePosition preserves a failure.
 */
#include "yq/gp/containers/FileContainerStorage.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <system_error>

#include "platform/little_endian.hpp"
#include "platform/utf.hpp"
#include "yq/gp/files/FileSystemHelpers.hpp"
#include "yq/gp/system/StartupGlobals.hpp"
#include "yq/gp/text/NumberText.hpp"
#include "yq/logging/app_client.hpp"

namespace YQ::GP {

namespace fc = FileContainerFormat;
namespace fs = std::filesystem;

namespace {

std::string utf8(const fs::path& p) { return yq::filesystem::path_to_utf8(p); }

// The stem of a temporary named after `target`: its name without the
// target's extension.
std::string temporaryStem(const fs::path& temporary, const fs::path& target) {
  const std::string name = utf8(temporary.filename());
  // As many bytes as the target's extension has, its dot included, are cut from the end;
  // partFileName adds the extension again for part 0, which gives back the temporary's own name.
  return name.substr(0, name.size() - utf8(target.filename().extension()).size());
}

void logWarning(const std::string& text) {
  if (spdlog::logger* logger = yq::logging::app_client::find_logger(DETAIL::gpLogCategory)) {
    logger->warn("{}", text);
  }
}

// The length of a content from its offset and the offset of the record that
// follows it; none when the values contradict each other or the data area.
std::optional<std::int64_t> contentLength(const TocDescriptor& toc, std::uint64_t own, std::uint64_t following,
                                          bool followingIsEnd) {
  const std::uint64_t d = toc.dataLength;
  // With 100 bytes of data, an entry at 30 followed by one at 70 is 40 long, and a last entry at
  // 70 gets the remaining 30. An entry at 30 followed by one at 20 or at 120 has no valid length.
  if (own > d) return std::nullopt;
  if (followingIsEnd) return static_cast<std::int64_t>(d - own);
  if (following < own || following > d) return std::nullopt;
  return static_cast<std::int64_t>(following - own);
}

}  // namespace

FileContainerStorage::FileContainerStorage() : FileContainerParser(this, nullptr, ContentInfo{}, std::string()) {}

FileContainerStorage::~FileContainerStorage() {
  // The child points back to this storage, so it goes while the storage is still whole.
  m_child.reset();
  // Only `close` replaces the file: a new container destroyed before it is
  // removed with its parts, and the old one stays as it was.
  finishReplacement(false);
  close();
}

bool FileContainerStorage::finishReplacement(bool commit, int* error) {
  if (!m_replacement.active()) return true;
  // The temporary's parts and the names they take.
  const fs::path target = m_replacement.target();
  const fs::path folder = target.parent_path();
  const std::string targetStem = utf8(target.filename().stem());
  const std::string targetExtension = [&] {
    const std::string ext = utf8(target.filename().extension());
    return ext.empty() ? std::string() : ext.substr(1);
  }();
  bool whole = commit && !m_writeFailed;
  std::size_t count = std::max<std::size_t>(1, m_parts.size());
  std::vector<fs::path> temporaries;
  // The names are gathered while the folder and stems are still set; on failure the same list
  // serves to remove the temporaries.
  for (std::size_t i = 0; i < count; ++i) temporaries.push_back(partFilePath(static_cast<std::int32_t>(i)));
  // Why the new container did not take the old one's place: the first
  // failure's error.
  std::error_code ec;
  // Only the first failure is recorded, since later ones are often its consequences. EIO stands in
  // when errno says nothing.
  const auto failed = [&ec](bool fine) {
    if (!fine && !ec) ec.assign(errno != 0 ? errno : EIO, std::generic_category());
    return fine;
  };
  if (commit && m_writeFailed) ec = std::make_error_code(std::errc::io_error);
  for (std::size_t i = 0; i < m_parts.size(); ++i) {
    if (FileStorage* part = m_parts[i].get()) {
      // Data is synced before any file takes its final name, so that a name never points to
      // content still waiting to be written. After one failure further syncs are skipped, but
      // every part is still closed because the close call comes first in its expression.
      whole = whole && failed(part->sync());
      whole = failed(part->close()) && whole;
    }
  }
  if (whole) {
    // The parts first, the container file last: the old container is
    // replaced only when all its new parts are in place.
    for (std::size_t i = count; i-- > 1;) {
      const fs::path name = folder / yq::filesystem::path_from_utf8(
                                         fc::partFileName(targetStem, targetExtension, static_cast<std::int32_t>(i)));
      std::error_code renamed;
      fs::rename(temporaries[i], name, renamed);
      if (renamed) {
        ec = renamed;
        whole = false;
        break;
      }
    }
  }
  if (whole && m_replacement.commit(ec)) {
    // Parts of the old container beyond the new one's go.
    for (std::int32_t i = static_cast<std::int32_t>(count);; ++i) {
      const fs::path stale = folder / yq::filesystem::path_from_utf8(fc::partFileName(targetStem, targetExtension, i));
      if (!fs::is_regular_file(fs::symlink_status(stale, ec)) || !fs::remove(stale, ec)) break;
    }
    return true;
  }
  if (!ec) ec = std::make_error_code(std::errc::io_error);
  if (commit) {
    diagnose(fmt::format("Error: close failed - the container was not replaced (file: {}: {}).", utf8(target),
                         ec.message()));
  }
  if (error != nullptr) *error = yq::filesystem::save_errno(ec);
  std::error_code ignored;
  // Index 0 is skipped because abandoning the replacement deals with that file.
  for (std::size_t i = 1; i < temporaries.size(); ++i) fs::remove(temporaries[i], ignored);
  m_replacement.abandon();
  return false;
}

void FileContainerStorage::close() {
  int error = 0;
  // This comes first because it needs the parts, folder and stems that are cleared below.
  const bool replaced = finishReplacement(true, &error);
  m_writeFailed = false;
  m_appendAt = 0;
  m_tocs.clear();
  m_metadataBlocks.clear();
  m_metadataOffsets.clear();
  m_folder.clear();
  m_stem.clear();
  m_fileStem.clear();
  m_extension.clear();
  m_currentContentPath.clear();
  m_lastId = 0;
  m_partsAtOpen = 0;
  MultiPartStorage<FileStorage>::close();
  if (!replaced) {
    // Nothing is returned, so a failed replacement shows only in the state and in errno. Both are
    // set last, as the base class's close and the clearing before it could change them.
    m_state = StorageFailed;
    errno = error;
  }
}

void FileContainerStorage::flush() {
  if (FileStorage* part = slot(m_currentPart)) part->flush();
  m_flags |= 1u;
}

std::int64_t FileContainerStorage::getPartSize(std::int32_t index) {
  if (!isOpen() || !inList(index)) return 0;
  // The size is taken from the file on disk by name, whether or not the part is open. This
  // overload throws filesystem_error when the file cannot be measured, while a closed storage or
  // an unknown index gives 0.
  return static_cast<std::int64_t>(fs::file_size(partFilePath(index)));
}

std::string FileContainerStorage::getPartFileName(std::int32_t index) const {
  if (!isOpen()) return {};
  return fc::partFileName(m_stem, m_extension, index);
}

fs::path FileContainerStorage::partFilePath(std::int32_t index) const {
  // While a replacement is being written, m_fileStem holds the temporary's stem, so files are
  // found under their temporary names; getPartFileName keeps giving the final ones.
  if (m_fileStem.empty()) return getPartPath(index);
  return yq::filesystem::path_from_utf8(m_folder) /
         yq::filesystem::path_from_utf8(fc::partFileName(m_fileStem, m_extension, index));
}

fs::path FileContainerStorage::getPartPath(std::int32_t index) const {
  return yq::filesystem::path_from_utf8(m_folder) / yq::filesystem::path_from_utf8(getPartFileName(index));
}

void FileContainerStorage::setPathNames(const fs::path& path) {
  m_folder = utf8(path.parent_path());
  while (m_folder.size() > 1 && m_folder.back() == '/') m_folder.pop_back();
  const fs::path name = path.filename();
  if (name == "." || name == "..") {
    m_stem = utf8(name);
    m_extension.clear();
    return;
  }
  m_stem = utf8(name.stem());
  const std::string ext = utf8(name.extension());
  // The extension is kept without its dot, since partFileName adds one: "data.bin" is split into
  // "data" and "bin".
  m_extension = ext.empty() ? std::string() : ext.substr(1);
}

bool FileContainerStorage::openPart(std::int32_t index) {
  if (!isOpen()) return false;
  // Reading is limited to the parts already listed; writing may open one beyond the list, which is
  // how a container grows.
  if (!inList(index) && !writable()) return false;
  if (slot(index) != nullptr) return true;
  if (index < 0) return false;
  fs::path path;
  try {
    path = partFilePath(index);
  } catch (const fs::filesystem_error&) {
    return false;
  }
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  const bool exists = fs::exists(status);
  // A file that does not exist is expected for a new part; any other error leaves its existence
  // unknown, and going on could empty a file that is there.
  if (!exists && ec && ec != std::errc::no_such_file_or_directory) {
    diagnose(fmt::format("Error: existence test failed for path: {} with err_code {}={}", utf8(path), ec.value(),
                         ec.message()));
    return false;
  }
  // A part is a regular file (or a link to one), never a device or folder.
  if (exists && !fs::is_regular_file(status)) return false;
  try {
    // A container opened with two parts keeps the data of parts 0 and 1, while a file found under
    // the name of part 2 is emptied because it was not counted at opening.
    if (writable() && (!exists || index >= m_partsAtOpen)) {
      // A new part starts empty, also over a stale file of an earlier container.
      FileStorage create;
      if (!create.open(path, StorageModeWrite, m_lockParts ? FileStorage::LockWithoutWaiting : FileStorage::NoLock)) {
        return false;
      }
      create.flush();
      create.close();
    }
    auto part = std::make_unique<FileStorage>();
    if (!part->open(path, m_mode, m_lockParts ? FileStorage::LockWithoutWaiting : FileStorage::NoLock)) return false;
    // Unbuffered: sizes on disk are right at once and a refused write shows.
    std::setvbuf(part->file(), nullptr, _IONBF, 0);
    // An empty part has nothing to read, so it is refused in read mode; when writing, it is the
    // normal start of a new part.
    if (!writable() && part->size() == 0) return false;
    // The list grows only after the file has opened, so a failed attempt does not raise the part
    // count.
    if (static_cast<std::size_t>(index) >= m_parts.size()) m_parts.resize(static_cast<std::size_t>(index) + 1);
    if (slot(index) != nullptr) return false;
    m_parts[static_cast<std::size_t>(index)] = std::move(part);
  } catch (const fs::filesystem_error&) {
    return false;
  }
  makeCurrent(index, getPartOffset(index));
  // The part count in the layout block is brought up to date at once, as a later `open` relies on
  // it to know which files belong to the container.
  if (writable()) return writeLayoutBlock(fc::KeepTag, std::string());
  return true;
}

bool FileContainerStorage::findPart(std::int64_t offset, std::int32_t& index, std::int64_t& partStart) {
  index = 0;
  if (!isOpen()) return false;
  // While writing, each part counts with the maximum size, because a part may still be filling up;
  // while reading, its real size on disk decides.
  auto sizeOf = [&](std::int32_t i) { return writable() ? getMaxPartSize() : getPartSize(i); };
  const std::int64_t first = sizeOf(0);
  if (first == 0) return false;
  if (offset < first) {
    partStart = 0;
    return true;
  }
  // An offset on the border belongs to the next part: with a maximum of 1000, offset 999 lies in
  // part 0 and 1000 in part 1 with start 1000. When writing, that part need not exist yet.
  if (offset == first && (writable() || m_parts.size() > 1)) {
    index = 1;
    partStart = first;
    return true;
  }
  // Starts add up from part to part: with three parts of 1000, offset 2500 passes part 1, which
  // ends at 2000, and is found in part 2 with start 2000. An offset behind the last part of a
  // container being read gives false.
  std::int64_t start = first;
  for (std::int32_t i = 1; inList(i); ++i) {
    const std::int64_t size = sizeOf(i);
    if (size == 0) return false;
    if (offset < start + size) {
      index = i;
      partStart = start;
      return true;
    }
    if (offset == start + size && (writable() || inList(i + 1))) {
      index = i + 1;
      partStart = start + size;
      return true;
    }
    start += size;
  }
  return false;
}

// Needs info.partIndex to be the part that holds info.offset, as findContent sets it.
bool FileContainerStorage::locateContent(const ContentInfo& info, ContentLocation& location) {
  location.offset = info.offset;
  location.length = info.length;
  location.partIndex = info.partIndex;
  location.partOffset = info.offset - getPartOffset(static_cast<std::int32_t>(info.partIndex));
  const std::int64_t inPart =
      std::max<std::int64_t>(0, getPartSize(static_cast<std::int32_t>(info.partIndex)) - location.partOffset);
  // With parts of 1000 bytes, a content at 900 of length 300 has 100 bytes in part 0 and goes on
  // in part 1 at offset 0. Only the first continuation is given; longer contents may need further
  // parts.
  if (info.length > inPart) {
    location.bytesInPart = inPart;
    std::int32_t next = 0;
    std::int64_t start = 0;
    if (!findPart(info.offset + inPart, next, start)) return false;
    location.nextPartIndex = static_cast<std::uint32_t>(next);
    location.nextPartOffset = info.offset + inPart - start;
  } else {
    location.bytesInPart = info.length;
  }
  // A content of length 0 has its location filled in but is reported as false, so selecting or
  // opening an empty content fails.
  return info.length != 0;
}

void FileContainerStorage::restorePosition(std::int64_t position) {
  // A seek that succeeds could hide an earlier failure, so a failed state is put back afterwards
  // and the caller can still see it.
  const int before = m_state;
  seek(position, SeekFromBeginning);
  if (before == StorageFailed) m_state = StorageFailed;
}

bool FileContainerStorage::checkIntegrity() {
  if (!isOpen()) return false;
  const std::int64_t remembered = std::max<std::int64_t>(0, tell());
  if (m_tocs.empty()) readTocs();
  bool result = true;
  for (const TocDescriptor& toc : m_tocs) {
    // The header, the start of the data and its end are each sought, which shows whether the parts
    // reach that far without reading the data itself. A container without any TOC passes.
    seek(toc.position, SeekFromBeginning);
    if (good(m_state)) seek(toc.dataStart(), SeekFromBeginning);
    if (good(m_state)) {
      std::int64_t end = 0;
      // The length is unsigned in the file; it is checked before the cast, as a value above the
      // signed maximum would turn negative and move the end backwards.
      if (toc.dataLength > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ||
          __builtin_add_overflow(toc.dataStart(), static_cast<std::int64_t>(toc.dataLength), &end)) {
        m_state = StorageFailed;
      } else {
        seek(end, SeekFromBeginning);
      }
    }
    if (!good(m_state)) result = false;
  }
  restorePosition(remembered);
  return result;
}

bool FileContainerStorage::open(const fs::path& target, const std::string& subPath, int mode,
                                std::int64_t maxPartSize) {
  // Only `close` replaces the file: a new container still being written is
  // dropped, as the destructor drops it.
  finishReplacement(false);
  // The replacement is already dropped here, so this close cannot commit a half-written container.
  if (isOpen()) close();
  if (mode < StorageModeRead || mode > StorageModeReadWrite) return false;
  const std::string name = utf8(target);
  // The container's names in every mode: those of the file a link names,
  // which mode 2 replaces, so that its parts lie beside it.
  fs::path named;
  fs::path path;
  std::error_code openError;
  if (mode == StorageModeWrite) {
    // The new container is made beside the old one, which stays until the
    // new one is complete.
    if (!m_replacement.begin(target, openError)) {
      diagnose(fmt::format("Error: open failed - no temporary beside the file ({}: {}).", name, openError.message()));
      errno = yq::filesystem::save_errno(openError);
      return false;
    }
    ::close(m_replacement.release_fd());
    named = m_replacement.target();
    path = m_replacement.temporary();
  } else {
    if (!yq::filesystem::resolve_replacement_target(target, named, openError)) {
      diagnose(fmt::format("Error: open failed - the link names no file it may follow ({}: {}).", name,
                           openError.message()));
      errno = yq::filesystem::save_errno(openError);
      return false;
    }
    path = named;
  }
  auto abandon = [&] {
    m_replacement.abandon();
    return false;
  };
  // Reading is always included, because a writer has to read its own metadata blocks back before
  // it rewrites them.
  mode |= StorageModeRead;
  const bool willWrite = (mode & StorageModeWrite) != 0;
  if (willWrite) m_maxPartSize = maxPartSize;

  std::error_code existsError;
  const bool exists = fs::exists(path, existsError);
  m_metadataBlocks.clear();
  if (isFileContainer(path, &m_metadataBlocks)) {
    std::uint32_t count = 0;
    bool layout = false;
    for (const fc::MetadataBlock& b : m_metadataBlocks) {
      // The first layout block gives the part count. Later ones in the list do not change it.
      if (platform::le::get32(b.data() + fc::MetaKindOffset) == fc::LayoutBlock && !layout) {
        layout = true;
        count = platform::le::get32(b.data() + fc::MetaCountOffset);
      }
    }
    // Writing a layout block at the start of a container without one would
    // overwrite its first TOC.
    if (willWrite && !layout) {
      diagnose(fmt::format("Error: open failed - no layout block (existing file: {}).", name));
      m_metadataBlocks.clear();
      return abandon();
    }
    // Parts are numbered with signed 32-bit numbers: a larger count names
    // parts that no container can have.
    if (count > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) {
      const std::string text =
          fmt::format("Error: open failed - layout block counts {} parts (existing file: {}).", count, name);
      diagnose(text);
      logWarning(text);
      m_metadataBlocks.clear();
      return abandon();
    }
    m_mode = mode;
    m_state = StorageOk;
    // The names come from the target even when the file being written is a temporary; m_fileStem
    // below holds the difference until `close`.
    setPathNames(named);
    if (m_replacement.active()) m_fileStem = temporaryStem(path, named);
    m_currentContentPath = subPath;
    // Every part the layout block counts must be there.
    const std::int32_t parts = static_cast<std::int32_t>(std::max<std::uint32_t>(count, 1));
    for (std::int32_t i = 1; i < parts; ++i) {
      std::error_code ec;
      if (!fs::is_regular_file(partFilePath(i), ec)) {
        diagnose(fmt::format("Error: open failed - missing part {} (existing file: {}).", i, name));
        // Abandoning comes before closing because `close` commits an active replacement, which
        // would put the unfinished container in the target's place.
        m_replacement.abandon();
        close();
        return false;
      }
    }
    // The slots are still empty; only the number of parts is fixed here, and openPart fills a slot
    // with an open file.
    m_parts.resize(static_cast<std::size_t>(parts));
    m_partsAtOpen = parts;
    if (!checkIntegrity()) {
      diagnose(fmt::format("Error: open failed - integrity check (existing file: {0}).", name));
      if (existsError) {
        diagnose(
            fmt::format("Error: open failed - exists call on file: {0} erroneous: {1}", name, existsError.message()));
      }
      m_replacement.abandon();
      close();
      return false;
    }
  } else {
    // An existing file that is not recognised passes this test in read mode and is opened as a
    // single part, which isFileContainerAt needs for containers that begin further inside a file.
    if (!willWrite && !exists) {
      diagnose(fmt::format("Error: open failed (new file: {0}, subpath: {1}).", name, subPath));
      m_folder.clear();
      m_stem.clear();
      m_extension.clear();
      return abandon();
    }
    std::error_code ec;
    // A nonempty file that is not a container is never written to; an empty one may become a
    // container.
    if (willWrite && exists && fs::is_regular_file(path, ec) && fs::file_size(path, ec) > 0) {
      diagnose(fmt::format("Error: open failed - no layout block (existing file: {}).", name));
      return abandon();
    }
    m_mode = mode;
    m_state = StorageOk;
    setPathNames(named);
    if (m_replacement.active()) m_fileStem = temporaryStem(path, named);
    m_currentContentPath = subPath;
    if (m_parts.empty()) m_parts.resize(1);
    // A file that exists counts as one part, so openPart leaves it as it is; with 0, openPart
    // creates part 0.
    m_partsAtOpen = exists ? 1 : 0;
  }
  if (!openPart(0)) {
    diagnose(fmt::format(fmt::runtime(exists ? "Error: open failed - open part (existing file: {0})."
                                             : "Error: open failed - open part (new file: {0})."),
                         name));
    m_replacement.abandon();
    close();
    return false;
  }
  // The subpath is opened last, since its lookups read TOCs and need the parts. A path that cannot
  // be followed makes the whole `open` fail.
  if (!subPath.empty() && !openContentFromSubpath(subPath, fc::AnyRevision)) {
    diagnose(fmt::format(fmt::runtime(exists ? "Error: open failed - open subpath (existing file: {0}, subpath: {1})."
                                             : "Error: open failed - open subpath (new file: {0}, subpath: {1})."),
                         name, subPath));
    m_replacement.abandon();
    close();
    return false;
  }
  size();
  return true;
}

std::uint64_t FileContainerStorage::readLarge(void* buffer, std::uint64_t count) {
  constexpr std::uint64_t chunk = 4294967295u;
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::uint64_t total = 0;
  // A request of 5000000000 bytes is read as 4294967295 and then 705032705. A short chunk ends the
  // loop, and the bytes read so far are returned.
  while (count > chunk - 1) {
    const std::uint64_t got = read(out, chunk);
    total += got;
    if (got < chunk) return total;
    out += got;
    count -= got;
  }
  return total + read(out, count);
}

std::uint64_t FileContainerStorage::writeLarge(const void* data, std::uint64_t count) {
  constexpr std::uint64_t chunk = 4294967295u;
  const auto* in = static_cast<const std::uint8_t*>(data);
  std::uint64_t total = 0;
  while (count > chunk - 1) {
    const std::uint64_t put = write(in, chunk);
    // A full chunk cut short gives 0 even if earlier chunks were written, whereas a short last
    // piece gives the partial total. Comparing the result with the requested count catches both.
    if (put < chunk) return 0;
    total += put;
    in += put;
    count -= put;
  }
  return total + write(in, count);
}

// ---- Lookups ----

bool FileContainerStorage::readTocs() {
  // Offset 0 with the largest length counts as the whole file, which makes the walk stop quietly
  // before an incomplete last TOC instead of failing.
  return getAvailableTocsFromRange(*this, m_tocs, 0, std::numeric_limits<std::int64_t>::max());
}

// Reads the entries of a TOC that may qualify and hands each, with the
// record that follows it, to `visit(index, entry, following, followingIsEnd)`,
// which returns true to stop. False on a short read or a bad seek.
template <class Visit>
bool FileContainerStorage::walkEntries(const TocDescriptor& toc, std::size_t r, Visit&& visit) {
  std::vector<std::uint8_t> entry(r);
  std::vector<std::uint8_t> following(r);
  seek(toc.entriesStart(), SeekFromBeginning);
  if (!good(m_state)) return false;
  if (toc.entryCount == 0) return true;
  if (!readExactly(entry.data(), r)) return false;
  for (std::uint32_t i = 0; i < toc.entryCount; ++i) {
    if (!readExactly(following.data(), r)) return false;
    if (visit(i, entry.data(), following.data(), i + 1 == toc.entryCount)) return true;
    // The record read ahead becomes the next entry, so n entries take n + 1 reads and the last
    // entry is paired with the closing record.
    entry.swap(following);
  }
  return true;
}

bool FileContainerStorage::findContent(const std::uint32_t* id, const std::string* name, std::uint32_t revision,
                                       ContentInfo& out) {
  // The search covers only this storage's own TOCs and is refused while a child is open; callers
  // clear the selection first.
  if (m_child != nullptr || !isOpen()) return false;
  if (m_tocs.empty() && !readTocs()) return false;
  if (m_tocs.empty()) return false;

  std::optional<ContentInfo> candidate;
  bool done = false;
  bool malformed = false;
  // One record size serves for all TOCs, because the range walk rejects a container in which it
  // changes.
  const std::size_t r = m_tocs.front().recordSize();

  for (const TocDescriptor& toc : m_tocs) {
    auto consider = [&](const std::uint8_t* entry, const std::uint8_t* following, bool isEnd) -> bool {
      const std::uint32_t entryId = platform::le::get32(entry + fc::EntryIdOffset);
      const std::uint32_t entryRevision = platform::le::get32(entry + fc::EntryRevisionOffset);
      if (id != nullptr && entryId != *id) return false;
      if (revision != fc::AnyRevision && entryRevision != revision) return false;
      std::string entryName = fc::readNameField(entry + fc::EntryNameOffset, r - fc::EntryNameOffset);
      if (name != nullptr && entryName != *name) return false;
      const std::uint64_t own = platform::le::get64(entry + fc::EntryOffsetOffset);
      const auto length = contentLength(toc, own, platform::le::get64(following), isEnd);
      // A contradictory length ends the walk through the same return value as a hit; the flag
      // tells the two apart afterwards.
      if (!length) {
        malformed = true;
        return true;
      }
      // With AnyRevision all TOCs are searched and the highest revision wins: 1, 3 and 2 give 3.
      // Among equal revisions the first one found stays.
      if (!candidate || entryRevision > candidate->revision) {
        ContentInfo info;
        info.name = std::move(entryName);
        info.id = entryId;
        info.revision = entryRevision;
        info.attribute1 = platform::le::get64(entry + fc::EntryAttribute1Offset);
        info.attribute2 = platform::le::get64(entry + fc::EntryAttribute2Offset);
        info.offset = toc.dataStart() + static_cast<std::int64_t>(own);
        info.length = *length;
        info.tocPosition = toc.position;
        candidate = std::move(info);
      }
      // A specific revision is settled by its first match, which also spares the remaining TOCs.
      if (revision != fc::AnyRevision && candidate->revision == revision) done = true;
      return done;
    };

    // The mapping pairs an entry index with an id and is searched by halving, so it has to be
    // ordered by id. Names are not in it, so a search by name reads the entries one after another.
    if (toc.mapping && id != nullptr) {
      const auto& pairs = *toc.mapping;
      auto it = std::lower_bound(
          pairs.begin(), pairs.end(), *id,
          [](const std::pair<std::uint32_t, std::uint32_t>& p, std::uint32_t v) { return p.second < v; });
      std::vector<std::uint8_t> entry(r);
      std::vector<std::uint8_t> following(r);
      // One id may have several pairs, one per revision: for (4, 10), (0, 20), (2, 20), a search
      // for 20 looks at entries 0 and 2.
      for (; it != pairs.end() && it->second == *id && !done && !malformed; ++it) {
        seek(toc.entriesStart() + static_cast<std::int64_t>(it->first) * static_cast<std::int64_t>(r),
             SeekFromBeginning);
        if (!good(m_state) || !readExactly(entry.data(), r) || !readExactly(following.data(), r)) {
          m_state = StorageFailed;
          return false;
        }
        consider(entry.data(), following.data(), it->first + 1 == toc.entryCount);
      }
    } else if (!walkEntries(toc, r, [&](std::uint32_t, const std::uint8_t* e, const std::uint8_t* f, bool end) {
                 return consider(e, f, end);
               })) {
      m_state = StorageFailed;
      return false;
    }
    if (malformed) {
      m_state = StorageFailed;
      return false;
    }
    if (done) break;
  }
  // Not finding anything is an ordinary result: the state stays as it was and `out` is untouched,
  // unlike with a read error or a malformed entry.
  if (!candidate) return false;
  std::int32_t part = 0;
  std::int64_t start = 0;
  if (!findPart(candidate->offset, part, start)) {
    m_state = StorageFailed;
    return false;
  }
  candidate->partIndex = static_cast<std::uint32_t>(part);
  out = std::move(*candidate);
  return true;
}

bool FileContainerStorage::findContentById(std::uint32_t id, std::uint32_t revision, ContentInfo& out) {
  return findContent(&id, nullptr, revision, out);
}

bool FileContainerStorage::findContentByName(const std::string& name, std::uint32_t revision, ContentInfo& out) {
  return findContent(nullptr, &name, revision, out);
}

bool FileContainerStorage::selectContentById(std::uint32_t id, std::uint32_t revision, ContentLocation& out) {
  if (m_child != nullptr) return false;
  // The hit is kept in the storage's own m_content, from which openContent builds the child. It is
  // overwritten even when locating the content then fails.
  return findContentById(id, revision, m_content) && locateContent(m_content, out);
}

bool FileContainerStorage::selectContentByName(const std::string& name, std::uint32_t revision, ContentLocation& out) {
  if (m_child != nullptr) return false;
  return findContentByName(name, revision, m_content) && locateContent(m_content, out);
}

void FileContainerStorage::clearSelection() {
  m_child.reset();
  m_currentContentPath.clear();
}

bool FileContainerStorage::openContent(const std::string& name, std::uint32_t revision) {
  // This has to come first, because the selection below is refused as long as a child exists.
  clearSelection();
  ContentLocation location;
  if (!selectContentByName(name, revision, location)) {
    diagnose(fmt::format("Error: openContent failed ({}).", name));
    return false;
  }
  // The child receives a copy of the selected description, so a later selection does not change
  // its range.
  m_child = std::make_unique<FileContainerParser>(this, this, m_content, "<" + m_content.name);
  m_child->getPath(m_currentContentPath);
  return true;
}

bool FileContainerStorage::openContent(std::uint32_t id, std::uint32_t revision) {
  clearSelection();
  ContentLocation location;
  if (!selectContentById(id, revision, location)) {
    diagnose(fmt::format("Error: openContent failed ({}).", id));
    return false;
  }
  m_child = std::make_unique<FileContainerParser>(this, this, m_content, "<" + m_content.name);
  m_child->getPath(m_currentContentPath);
  return true;
}

bool FileContainerStorage::attachChild(FileContainerParser& parent, const ContentInfo& info, std::string pathText) {
  // Replacing the parent's child also destroys the one it had, together with everything nested
  // below it.
  parent.m_child = std::make_unique<FileContainerParser>(this, &parent, info, std::move(pathText));
  return true;
}

// Follows a path step by step, attaching a child for each one. A step is "<name" or, for an id,
// "<<id>", and the given revision applies to all steps. A failure at any step drops the whole
// chain, so no partly opened path remains.
bool FileContainerStorage::openContentFromSubpath(const std::string& subPath, std::uint32_t revision) {
  std::string text = subPath;
  clearSelection();
  FileContainerParser* current = this;
  auto failWith = [&](const char* what) {
    diagnose(fmt::format("Error: openContentFromSubpath failed ({} - {}).", subPath, what));
    clearSelection();
    return false;
  };
  while (!text.empty() && text.front() == '<') {
    const std::size_t next = text.find('<', 1);
    ContentInfo found;
    ContentLocation location;
    // Without a further "<" the rest of the text is the last name, so this step ends the path.
    if (next == std::string::npos) {
      const std::string name = text.substr(1);
      if (!current->findContentByName(name, revision, found) || !locateContent(found, location)) {
        return failWith("error/name not found");
      }
      attachChild(*current, found, text);
      break;
    }
    // Two "<" in a row announce an id: in "<<7><b" the ">" stands at 3, 7 is parsed from position
    // 2, and erasing four characters leaves "<b".
    if (next == 1) {
      const std::size_t close = text.find('>', 2);
      if (close == std::string::npos) return failWith("malformed/no id sep");
      std::uint32_t id = 0;
      if (parseUInt32(text, id, 2) < 0) return failWith("malformed/no id");
      if (!current->findContentById(id, revision, found) || !locateContent(found, location)) {
        return failWith("error/id not found");
      }
      attachChild(*current, found, std::string());
      current = current->m_child.get();
      text.erase(0, close + 1);
      continue;
    }
    const std::string name = text.substr(1, next - 1);
    if (!current->findContentByName(name, revision, found) || !locateContent(found, location)) {
      return failWith("error/name not found");
    }
    attachChild(*current, found, text.substr(0, next));
    current = current->m_child.get();
    text.erase(0, next);
  }
  // A text that does not begin with "<" never enters the loop and arrives here without a child,
  // which counts as a failure.
  if (m_child != nullptr) {
    m_child->getPath(m_currentContentPath);
    return true;
  }
  return failWith("error/no valid subpath");
}

template <class Visit>
void FileContainerStorage::scanAllEntries(Visit&& visit) {
  const std::int64_t remembered = std::max<std::int64_t>(0, tell());
  if (m_tocs.empty()) readTocs();
  for (const TocDescriptor& toc : m_tocs) {
    const std::size_t r = toc.recordSize();
    seek(toc.entriesStart(), SeekFromBeginning);
    if (!good(m_state)) break;
    std::vector<std::uint8_t> entry(r);
    bool stop = false;
    for (std::uint32_t i = 0; i < toc.entryCount; ++i) {
      if (!readExactly(entry.data(), r)) {
        stop = true;
        break;
      }
      visit(entry.data(), r);
    }
    if (stop) break;
  }
  restorePosition(remembered);
}

std::uint32_t FileContainerStorage::getLatestRevision(std::uint32_t id, const std::string& name) {
  if (!isOpen()) return fc::AnyRevision;
  const bool anyName = name.empty();
  std::uint32_t best = fc::AnyRevision;
  bool any = false;
  scanAllEntries([&](const std::uint8_t* entry, std::size_t r) {
    bool match = false;
    // A given id takes precedence and the name is then ignored. With neither an id nor a name
    // nothing matches, and the result is AnyRevision.
    if (id != fc::AnyRevision) {
      match = platform::le::get32(entry + fc::EntryIdOffset) == id;
    } else if (!anyName) {
      match = fc::readNameField(entry + fc::EntryNameOffset, r - fc::EntryNameOffset) == name;
    }
    const std::uint32_t rev = platform::le::get32(entry + fc::EntryRevisionOffset);
    // The flag lets the first match count whatever its revision is, because AnyRevision, the
    // starting value, may not serve as a number to compare with.
    if (match && (!any || rev > best)) {
      best = rev;
      any = true;
    }
  });
  return any ? best : fc::AnyRevision;
}

void FileContainerStorage::computeLastId() {
  if (!isOpen()) return;
  std::uint32_t largest = 0;
  scanAllEntries([&](const std::uint8_t* entry, std::size_t) {
    largest = std::max(largest, platform::le::get32(entry + fc::EntryIdOffset));
  });
  // The result is 0 when no entry exists; a closed storage keeps its earlier value.
  m_lastId = largest;
}

void FileContainerStorage::listContents(FileContainerParser* parser, std::vector<ContentInfo>& list) {
  // Null lists this storage's own contents. A child's TOCs hold positions in the same storage, so
  // its entries can be read from here too.
  if (parser == nullptr) parser = this;
  if (parser->m_tocs.empty()) parser->readTocs();
  for (const TocDescriptor& toc : parser->m_tocs) {
    const std::size_t r = toc.recordSize();
    bool stop = false;
    const bool walked = walkEntries(toc, r, [&](std::uint32_t, const std::uint8_t* e, const std::uint8_t* f, bool end) {
      const std::uint64_t own = platform::le::get64(e + fc::EntryOffsetOffset);
      const auto length = contentLength(toc, own, platform::le::get64(f), end);
      // A contradictory entry ends the listing, and the contents already added stay in the list.
      if (!length) {
        stop = true;
        return true;
      }
      ContentInfo info;
      info.name = fc::readNameField(e + fc::EntryNameOffset, r - fc::EntryNameOffset);
      info.id = platform::le::get32(e + fc::EntryIdOffset);
      info.revision = platform::le::get32(e + fc::EntryRevisionOffset);
      info.attribute1 = platform::le::get64(e + fc::EntryAttribute1Offset);
      info.attribute2 = platform::le::get64(e + fc::EntryAttribute2Offset);
      // The stored offset counts from the start of the TOC's data area and becomes a position in
      // the whole container. The part index is not set here; findContent is where it is worked
      // out.
      info.offset = toc.dataStart() + static_cast<std::int64_t>(own);
      info.length = *length;
      info.tocPosition = toc.position;
      list.push_back(std::move(info));
      return false;
    });
    if (!walked || stop) break;
  }
}

}  // namespace YQ::GP
