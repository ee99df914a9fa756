// Writing a file container: appending TOCs, replacing and reading the
// selected content.
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "platform/little_endian.hpp"
#include "yq/gp/containers/FileContainerStorage.hpp"
#include "yq/gp/files/FileSystemHelpers.hpp"

namespace YQ::GP {

namespace fc = FileContainerFormat;
namespace fs = std::filesystem;

namespace {

// Upper bound for the buffer writeContentData uses when it copies from a file.
constexpr std::uint64_t CopyChunk = 65536;
// Exclusive limit for records whose data comes from a file; records in memory are not held to it.
constexpr std::int64_t FileCopyLimit = std::int64_t{1} << 32;

// Gives the common frame of a TOC's header and end record: zeroed, with the marker and eight fill
// bytes that differ between the two. The callers add the numbers afterwards.
std::vector<std::uint8_t> tocRecord(std::size_t r, std::uint8_t fill) {
  std::vector<std::uint8_t> rec(r, 0);
  std::fill_n(rec.begin() + fc::TocFillOffset, 8, fill);
  std::copy_n(fc::TocMarker, fc::MarkerSize, rec.begin() + fc::TocMarkerOffset);
  return rec;
}

// A record can be written: its name fits, its length is sound and its
// source (a file of exactly that size, below 4 GiB, or memory) is there.
bool writableRecord(const ContentInfo& record, std::size_t r) {
  if (record.length < 0) return false;
  // The name is encoded into a scratch field as large as the one in the entry, so a name that
  // doesn't fit is found before the append has written its first byte.
  std::vector<std::uint8_t> name(r - fc::EntryNameOffset);
  if (!fc::writeNameField(name.data(), name.size(), record.name)) return false;
  if (!record.sourcePath.empty()) {
    std::error_code ec;
    const auto size = fs::file_size(record.sourcePath, ec);
    return !ec && record.length < FileCopyLimit && size == static_cast<std::uint64_t>(record.length);
  }
  // An empty content needs no data pointer.
  return record.length == 0 || record.data != nullptr;
}

// One plain file-name component: not empty, not "." or "..", no separator.
bool plainFileName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The explicit count of 3 keeps the NUL in the set; without it the string would end before that
  // character. Both kinds of slash are refused on every platform.
  return name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

}  // namespace

// Takes ownership of the listener. A null listener turns notifications off, and the cookie is
// handed back with each of them.
void FileContainerStorage::setProgressListener(std::unique_ptr<ProgressListener> listener, std::uint32_t cookie) {
  m_progressListener = std::move(listener);
  m_progressCookie = cookie;
}

// An unchanged value triggers no call. With `notify` false the value is only stored, which suits
// the 0 and 100 set just before a state change that notifies the listener anyway.
void FileContainerStorage::setPercent(std::uint32_t percent, bool notify) {
  if (percent == m_progressPercent) return;
  m_progressPercent = percent;
  if (notify && m_progressListener) m_progressListener->progressChanged(m_progressCookie);
}

void FileContainerStorage::setProgressState(std::uint32_t state) {
  if (state == m_progressState) return;
  m_progressState = state;
  if (m_progressListener) m_progressListener->progressChanged(m_progressCookie);
}

// Selections nest, each parser owning its child, and the innermost one is the selected content.
// The result is null without a selection and stays owned by the chain, so it must not be kept past
// clearSelection.
FileContainerParser* FileContainerStorage::selectedParser() const {
  FileContainerParser* p = m_child.get();
  while (p != nullptr && p->m_child != nullptr) p = p->m_child.get();
  return p;
}

// Reports the missing selection itself, so callers just return false on null.
FileContainerParser* FileContainerStorage::startSelectedOperation() {
  setProgressState(ProgressWorking);
  FileContainerParser* selected = isOpen() ? selectedParser() : nullptr;
  if (selected == nullptr) setProgressState(ProgressNotPossible);
  return selected;
}

// Brings the container to a state where a TOC can be written at `m_appendAt`. It may already
// change the file, by writing a first layout block or cutting off a tail, even if the append
// itself is then refused.
bool FileContainerStorage::prepareAppend(bool resetSelection) {
  if (m_child != nullptr && resetSelection) clearSelection();
  if (m_metadataBlocks.empty()) {
    // A layout block goes at the start: never over contents already there.
    if (size() > 0) return false;
    if (!writeLayoutBlock(fc::KeepTag, std::string())) return false;
  }
  readMetadataBlocks();
  // The append goes where the walk over the TOCs ends, so that the reader
  // finds it: bytes after that point could not be walked past.
  m_tocs.clear();
  // The list is rebuilt from the file, and whatever stream state the walk leaves is dropped, so
  // the result below depends only on the steps that follow.
  readTocs();
  m_state = StorageOk;
  // Without any TOC the first one goes right behind the metadata. Otherwise it follows the last
  // TOC's data: a data start of 4096 and a length of 300 give 4396.
  m_appendAt = m_metadataEnd;
  if (!m_tocs.empty()) {
    const TocDescriptor& last = m_tocs.back();
    m_appendAt = last.dataStart() + static_cast<std::int64_t>(last.dataLength);
  }
  // Appends number their contents from `m_lastId` upwards, so it has to match the TOCs just read.
  computeLastId();
  const std::int64_t end = size();
  // The last TOC promises more data than the parts hold. A TOC appended at the real end would lie
  // inside that promised data, where the walk would not find it.
  if (m_appendAt > end) return false;
  if (m_appendAt < end) {
    diagnose(fmt::format("Warning: appending cuts off {} bytes after the last table of contents at {}",
                         end - m_appendAt, m_appendAt));
    if (!truncateTo(m_appendAt) || !syncParts()) return false;
  }
  return good(m_state);
}

// Cuts the container at a byte position counted across all its parts. With parts of 100, 100 and
// 50 bytes, a length of 150 keeps part 0, shortens part 1 to 50 bytes and deletes part 2.
bool FileContainerStorage::truncateTo(std::int64_t length) {
  if (length < 0) return false;
  std::int64_t start = 0;
  std::int32_t holder = -1;
  try {
    for (std::int32_t i = 0; inList(i); ++i) {
      const std::int64_t partSize = getPartSize(i);
      // A cut exactly on a boundary belongs to the earlier part: in a container of 100 and 100
      // bytes, length 100 leaves part 0 whole and drops part 1.
      if (length <= start + partSize) {
        holder = i;
        break;
      }
      start += partSize;
    }
  } catch (const fs::filesystem_error&) {
    return false;
  }
  // The length lies beyond the last part. This function only shortens, so it refuses rather than
  // padding the file.
  if (holder < 0) return false;
  const off_t keep = static_cast<off_t>(length - start);
  FileStorage* part = slot(holder);
  // A part that is open is cut through its own handle, any other by its path.
  const bool cut = part != nullptr ? ::ftruncate(::fileno(part->file()), keep) == 0
                                   : ::truncate(partFilePath(holder).c_str(), keep) == 0;
  if (!cut) return false;
  const std::size_t partsBefore = m_parts.size();
  for (std::int32_t i = holder + 1; inList(i); ++i) {
    releasePart(i);
    std::error_code ec;
    fs::remove(partFilePath(i), ec);
  }
  m_parts.resize(static_cast<std::size_t>(holder) + 1);
  m_flags |= 1u;
  // The layout block is written again only if the number of parts has changed.
  if (m_parts.size() != partsBefore && !writeLayoutBlock(fc::KeepTag, std::string())) return false;
  seek(length, SeekFromBeginning);
  return good(m_state);
}

bool FileContainerStorage::syncParts() {
  bool synced = true;
  // Slots without an open part are skipped. A failure doesn't stop the loop, so the remaining
  // parts are still synced.
  for (const auto& part : m_parts) {
    if (part != nullptr && !part->sync()) synced = false;
  }
  m_flags |= 1u;
  return synced;
}

// Takes the container back to its length and last id from before the append. `m_writeFailed` stays
// set even when the cut works, and a negative start means nothing was written that needs cutting.
void FileContainerStorage::undoAppend(std::int64_t start, std::uint32_t lastId) {
  m_lastId = lastId;
  m_writeFailed = true;
  if (start < 0) return;
  const int before = m_state;
  // truncateTo ends by checking the stream state, so an error left by the failed append would make
  // a working cut look failed.
  m_state = StorageOk;
  if (!truncateTo(start) || !syncParts()) {
    diagnose(fmt::format("Error: a failed append could not be cut off at {}", start));
    m_state = StorageFailed;
    return;
  }
  // A StorageFailed from before the cut is put back; lesser states are dropped, as the cut has
  // left the stream in order.
  m_state = before == StorageFailed ? StorageFailed : m_state;
}

// Writes one TOC entry at the current position. `offset` counts from the start of the TOC's data,
// not of the container. The id is passed separately because an append assigns a new one and
// ignores `record.id`.
bool FileContainerStorage::writeEntry(std::size_t r, std::uint64_t offset, std::uint32_t id,
                                      const ContentInfo& record) {
  std::vector<std::uint8_t> entry(r, 0);
  platform::le::put64(entry.data() + fc::EntryOffsetOffset, offset);
  platform::le::put32(entry.data() + fc::EntryIdOffset, id);
  platform::le::put32(entry.data() + fc::EntryRevisionOffset, record.revision);
  platform::le::put64(entry.data() + fc::EntryAttribute1Offset, record.attribute1);
  platform::le::put64(entry.data() + fc::EntryAttribute2Offset, record.attribute2);
  if (!fc::writeNameField(entry.data() + fc::EntryNameOffset, r - fc::EntryNameOffset, record.name)) return false;
  return write(entry.data(), r) == r;
}

// Copies exactly `record.length` bytes to the current position, from memory or from the source
// file. The result keeps read and write failures apart so that callers can name the side that
// failed.
FileContainerStorage::CopyResult FileContainerStorage::writeContentData(const ContentInfo& record) {
  const auto length = static_cast<std::uint64_t>(record.length);
  if (record.sourcePath.empty()) {
    if (length == 0) return CopyResult::Done;
    return writeLarge(record.data, length) == length ? CopyResult::Done : CopyResult::WriteFailed;
  }
  FileStorage file;
  try {
    if (!file.open(record.sourcePath, StorageModeRead, FileStorage::NoLock)) return CopyResult::ReadFailed;
  } catch (const fs::filesystem_error&) {
    return CopyResult::ReadFailed;
  }
  // No more than one chunk is held at a time: 150000 bytes are copied as 65536, 65536 and 18928.
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min(length, CopyChunk)));
  std::uint64_t left = length;
  while (left > 0) {
    const std::uint64_t n = std::min(left, CopyChunk);
    // The size was checked earlier, but the file may have shrunk since; a short read then fails
    // the copy. Bytes added in the meantime are not read.
    if (file.read(buffer.data(), n) != n) return CopyResult::ReadFailed;
    if (write(buffer.data(), n) != n) return CopyResult::WriteFailed;
    left -= n;
  }
  file.close();
  return CopyResult::Done;
}

// Writes a TOC for a single content in the order header, entry, end record, data. Returns the new
// id, or 0 on failure.
std::uint32_t FileContainerStorage::appendContent(const ContentInfo& record, bool resetSelection) {
  setPercent(0, false);
  setProgressState(ProgressWorking);
  // Sets the percentage silently and then the state, so the listener hears of the end once, with
  // both values in place.
  auto finish = [&](std::uint32_t state, std::uint32_t id) {
    setPercent(100, false);
    setProgressState(state);
    return id;
  };
  auto fail = [&](const char* what) {
    diagnose(fmt::format("Error: appendContent failed ({}), content name = {}, id = {}", what, record.name, record.id));
    return finish(ProgressFailed, 0);
  };
  if (!isOpen() || !writable()) return finish(ProgressNotPossible, 0);
  if (!prepareAppend(resetSelection)) {
    m_writeFailed = true;
    return fail("stream error");
  }
  const std::size_t r = fc::recordSize(m_tocVersion);
  // A refused record costs nothing here: no id has been taken and no byte of the TOC written, so
  // there is nothing to undo.
  if (!writableRecord(record, r)) return fail("record error");
  setPercent(1);
  seek(m_appendAt, SeekFromBeginning);
  const std::int64_t p = tell();
  if (!good(m_state) || p < 0) return fail("stream error");
  // Kept so that undoAppend can give the id back; the next append then uses the same number.
  const std::uint32_t lastId = m_lastId;
  const std::uint32_t id = ++m_lastId;
  const auto d = static_cast<std::uint64_t>(record.length);
  // A failed append is cut off: the container is as it was.
  auto failAt = [&](const char* what) {
    undoAppend(p, lastId);
    return fail(what);
  };
  std::vector<std::uint8_t> header = tocRecord(r, fc::HeaderFill);
  platform::le::put32(header.data() + fc::TocVersionOffset, m_tocVersion);
  platform::le::put32(header.data() + fc::TocCountOffset, 1);
  platform::le::put64(header.data() + fc::TocLengthOffset, d);
  if (write(header.data(), r) != r) return failAt("stream write toc start error");
  if (!writeEntry(r, 0, id, record)) return failAt("stream write toc entry error");
  std::vector<std::uint8_t> end = tocRecord(r, fc::EndFill);
  // The end record repeats the data length that the header already carries.
  platform::le::put64(end.data(), d);
  if (write(end.data(), r) != r) return failAt("stream write toc end error");
  switch (writeContentData(record)) {
    case CopyResult::ReadFailed:
      return failAt("stream read file data error");
    case CopyResult::WriteFailed:
      return failAt(record.sourcePath.empty() ? "stream write data error" : "stream write file data error");
    case CopyResult::Done:
      break;
  }
  flush();
  if (!syncParts()) return failAt("stream sync error");
  // The TOC joins the list only after the sync has succeeded, so a failed append needs no removal
  // from `m_tocs`.
  m_tocs.push_back(TocDescriptor{p, 1, d, std::nullopt, m_tocVersion});
  return finish(ProgressFinished, id);
}

// Writes all records under one TOC: header, optional mapping table, entries, end record, then the
// data in the same order. Either all records are added or none. The ids match the order of
// `records`; an empty result means failure unless the list was empty.
std::vector<std::uint32_t> FileContainerStorage::appendContentList(const std::vector<ContentInfo>& records,
                                                                   bool withMapping, bool resetSelection) {
  setPercent(0, false);
  setProgressState(ProgressWorking);
  std::vector<std::uint32_t> ids;
  if (!isOpen() || !writable()) {
    setPercent(100, false);
    // Adding nothing to a container that can't be written still counts as finished.
    setProgressState(records.empty() ? ProgressFinished : ProgressNotPossible);
    return ids;
  }
  // Stays negative until the append position is known, which tells `fail` that there is nothing to
  // cut off yet.
  std::int64_t p = -1;
  std::uint32_t lastId = m_lastId;
  auto fail = [&]() {
    if (p >= 0) undoAppend(p, lastId);
    ids.clear();
    setPercent(100, false);
    setProgressState(ProgressFailed);
    return ids;
  };
  if (!prepareAppend(resetSelection)) {
    m_writeFailed = true;
    return fail();
  }
  const std::size_t r = fc::recordSize(m_tocVersion);
  // Every record is checked before the first write, so one bad record at the end of the list
  // doesn't cost a rollback of large data.
  for (const ContentInfo& record : records) {
    if (!writableRecord(record, r)) return fail();
  }
  setPercent(1);
  // Read again because prepareAppend may have recomputed `m_lastId`; undoing to the older value
  // could bring back a wrong number.
  lastId = m_lastId;
  seek(m_appendAt, SeekFromBeginning);
  if (!good(m_state) || tell() < 0) return fail();
  p = tell();
  const auto n = static_cast<std::uint32_t>(records.size());
  std::uint64_t d = 0;
  // The header needs the total length and the mapping table needs the ids, so both are settled
  // before anything is written.
  for (const ContentInfo& record : records) {
    d += static_cast<std::uint64_t>(record.length);
    ids.push_back(++m_lastId);
  }
  setPercent(2);
  std::vector<std::uint8_t> header = tocRecord(r, fc::HeaderFill);
  platform::le::put32(header.data() + fc::TocVersionOffset, m_tocVersion);
  platform::le::put32(header.data() + fc::TocCountOffset, n);
  header[fc::TocFlagsOffset] = withMapping ? fc::MappingFlag : 0;
  platform::le::put64(header.data() + fc::TocLengthOffset, d);
  if (write(header.data(), r) != r) return fail();
  setPercent(3);
  std::optional<std::vector<std::pair<std::uint32_t, std::uint32_t>>> mapping;
  if (withMapping) {
    mapping.emplace();
    std::vector<std::uint8_t> table(fc::MappingItemSize * n);
    for (std::uint32_t i = 0; i < n; ++i) {
      // Each pair holds the index in the list and the id given to it: two contents with the ids 8
      // and 9 give (0, 8) and (1, 9).
      platform::le::put32(table.data() + fc::MappingItemSize * i, i);
      platform::le::put32(table.data() + fc::MappingItemSize * i + 4, ids[i]);
      mapping->emplace_back(i, ids[i]);
    }
    if (write(table.data(), table.size()) != table.size()) return fail();
    setPercent(4);
  }
  // Offsets add up the lengths before each entry: lengths of 10, 0 and 5 give 0, 10 and 10. An
  // empty content thus shares its offset with the one after it.
  std::uint64_t offset = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    if (!writeEntry(r, offset, ids[i], records[i])) return fail();
    offset += static_cast<std::uint64_t>(records[i].length);
  }
  std::vector<std::uint8_t> end = tocRecord(r, fc::EndFill);
  platform::le::put64(end.data(), d);
  if (write(end.data(), r) != r) return fail();
  setPercent(6);
  for (std::uint32_t i = 0; i < n; ++i) {
    const ContentInfo& record = records[i];
    const CopyResult copied = writeContentData(record);
    if (copied != CopyResult::Done) {
      // Only a record copied from a file is named in the diagnostics; a failed write from memory
      // shows in the state alone.
      if (!record.sourcePath.empty()) {
        diagnose(fmt::format(
            "Error: appendContentList failed ({}), content name = {}, id = {}",
            copied == CopyResult::ReadFailed ? "stream read file data error" : "stream write file data error",
            record.name, record.id));
      }
      return fail();
    }
    // Spreads the data phase over 6 to 99. Four records report 29, 52, 75 and 99, whatever their
    // sizes.
    setPercent(6 + (i + 1) * 93 / n);
  }
  flush();
  if (!syncParts()) return fail();
  m_tocs.push_back(TocDescriptor{p, n, d, std::move(mapping), m_tocVersion});
  setPercent(99);
  setPercent(100, false);
  setProgressState(ProgressFinished);
  return ids;
}

// Loads the whole selected content into `out`. The buffer is resized before the read, so after a
// false result its contents must not be used. The stream position is not put back.
bool FileContainerStorage::readSelectedContent(std::vector<std::uint8_t>& out) {
  const FileContainerParser* selected = startSelectedOperation();
  if (selected == nullptr) return false;
  const ContentInfo& content = selected->content();
  seek(content.offset, SeekFromBeginning);
  if (good(m_state)) {
    const auto length = static_cast<std::uint64_t>(content.length);
    out.resize(static_cast<std::size_t>(length));
    if (readLarge(out.data(), length) == length) {
      setProgressState(ProgressFinished);
      return true;
    }
  }
  setProgressState(ProgressNotPossible);
  return false;
}

bool FileContainerStorage::extractSelectedContent(const fs::path& folder, fs::path& written,
                                                  const std::string& fileName) {
  setProgressState(ProgressWorking);
  const FileContainerParser* selected = selectedParser();
  // A name taken from the container goes through the same check as one given by the caller, since
  // "../x" would land outside the folder.
  const std::string name = fileName.empty() && selected != nullptr ? selected->content().name : fileName;
  if (!isOpen() || selected == nullptr || !plainFileName(name)) {
    setProgressState(ProgressNotPossible);
    return false;
  }
  std::vector<std::uint8_t> bytes;
  if (!readSelectedContent(bytes)) return false;
  // readSelectedContent has just reported its own success as finished, while the file is still to
  // be written. Its failures have already set the final state, hence the plain return above.
  setProgressState(ProgressWorking);
  fs::path target;
  try {
    // An empty folder stands for the storage's own `m_folder`.
    target =
        (folder.empty() ? yq::filesystem::path_from_utf8(m_folder) : folder) / yq::filesystem::path_from_utf8(name);
  } catch (const fs::filesystem_error&) {
    setProgressState(ProgressNotPossible);
    return false;
  }
  // The content is written beside the target, which it replaces only once
  // every byte is durable: an existing file is never left torn.
  FileStorage file;
  if (!file.openReplacement(target, StorageModeWrite)) {
    setProgressState(ProgressNotPossible);
    return false;
  }
  const bool all = bytes.empty() || file.write(bytes.data(), bytes.size()) == bytes.size();
  // After a short write the replacement is given up and close is not called here. A failing close
  // counts as a failed extraction too, and `written` is set only after it succeeds.
  if (!all) file.abandonReplacement();
  if (!all || !file.close()) {
    diagnose(fmt::format("Error: extractSelectedContent failed ({})", yq::filesystem::path_to_utf8(target)));
    setProgressState(ProgressFailed);
    return false;
  }
  written = target;
  setProgressState(ProgressFinished);
  return true;
}

// Positions the storage just past the entry record of the selected content
// in its TOC, leaving the record in `entry`.
bool FileContainerStorage::findSelectedEntry(const ContentInfo& selected, std::size_t& r,
                                             std::vector<std::uint8_t>& entry, bool& headerRead) {
  // Tells the callers that the TOC header was sound even if no entry matches. A false result can
  // leave the stream anywhere, so they restore the position themselves.
  headerRead = false;
  const auto toc = std::find_if(m_tocs.begin(), m_tocs.end(),
                                [&](const TocDescriptor& t) { return t.position == selected.tocPosition; });
  if (toc == m_tocs.end()) return false;
  // The record size comes from this TOC and not from `m_tocVersion`, which is the version used for
  // new appends.
  r = toc->recordSize();
  seek(toc->position, SeekFromBeginning);
  std::vector<std::uint8_t> header(r);
  if (!good(m_state) || !readExactly(header.data(), r) || !fc::isTocHeader(header.data())) return false;
  headerRead = true;
  const std::uint32_t n = platform::le::get32(header.data() + fc::TocCountOffset);
  if ((header[fc::TocFlagsOffset] & fc::MappingFlag) != 0) {
    // The mapping table stands between header and entries and is skipped when the flag announces
    // it.
    seek(static_cast<std::int64_t>(fc::MappingItemSize) * n, SeekFromCurrent);
    if (!good(m_state)) return false;
  }
  entry.resize(r);
  for (std::uint32_t i = 0; i < n; ++i) {
    if (!readExactly(entry.data(), r)) return false;
    // Entries store offsets relative to the TOC's data, while a selection holds the position in
    // the container. Both id and position must match, because an empty content can share its
    // position with its neighbour.
    const std::int64_t at =
        toc->dataStart() + static_cast<std::int64_t>(platform::le::get64(entry.data() + fc::EntryOffsetOffset));
    if (platform::le::get32(entry.data() + fc::EntryIdOffset) == selected.id && at == selected.offset) return true;
  }
  return false;
}

// Overwrites the selected content in place, so the new bytes must have exactly the old length;
// other contents may follow directly behind. Of the entry, only the revision changes.
bool FileContainerStorage::replaceSelectedContentData(const std::vector<std::uint8_t>& bytes, std::uint32_t revision) {
  FileContainerParser* selected = startSelectedOperation();
  if (selected == nullptr) return false;
  ContentInfo& content = selected->m_content;
  // A failing tell gives a negative value, which would be no valid position to return to.
  const std::int64_t remembered = std::max<std::int64_t>(0, tell());
  auto fail = [&] {
    setProgressState(ProgressFailed);
    return false;
  };
  if (!writable() || static_cast<std::int64_t>(bytes.size()) != content.length) return fail();
  std::size_t r = 0;
  std::vector<std::uint8_t> entry;
  bool headerRead = false;
  if (!findSelectedEntry(content, r, entry, headerRead)) {
    restorePosition(remembered);
    return fail();
  }
  // The data first, durable, then the entry naming its new revision: a
  // failure part way never labels torn bytes with the new revision.
  const std::int64_t entryAt = tell() - static_cast<std::int64_t>(r);
  platform::le::put32(entry.data() + fc::EntryRevisionOffset, revision);
  seek(content.offset, SeekFromBeginning);
  if (!good(m_state) || (!bytes.empty() && writeLarge(bytes.data(), bytes.size()) != bytes.size())) return fail();
  flush();
  if (!syncParts()) return fail();
  seek(entryAt, SeekFromBeginning);
  if (!good(m_state) || write(entry.data(), r) != r) return fail();
  flush();
  if (!syncParts()) return fail();
  // The selection in memory takes the new revision only when both the data and the entry have been
  // synced.
  content.revision = revision;
  setProgressState(ProgressFinished);
  return true;
}

// Unlike replaceSelectedContentData, this rewrites the whole entry, so id, name, revision and
// attributes all come from `record`. Only the length has to stay the same.
bool FileContainerStorage::replaceSelectedContent(const ContentInfo& record) {
  FileContainerParser* selected = startSelectedOperation();
  if (selected == nullptr) return false;
  ContentInfo& content = selected->m_content;
  auto fail = [&] {
    setProgressState(ProgressFailed);
    return false;
  };
  const std::int64_t remembered = std::max<std::int64_t>(0, tell());
  std::size_t r = 0;
  std::vector<std::uint8_t> entry;
  bool headerRead = false;
  const bool found = writable() && findSelectedEntry(content, r, entry, headerRead);
  // Reported even if the entry is then not found, since it marks the header as read.
  if (headerRead) setPercent(1);
  // The name is checked against the record size of this TOC before any data is overwritten,
  // because nothing rolls back once the copy below has begun.
  if (!found || record.length != content.length || !writableRecord(record, r)) {
    restorePosition(remembered);
    return fail();
  }
  // The data first, durable, then the entry describing it.
  const std::int64_t entryAt = tell() - static_cast<std::int64_t>(r);
  seek(content.offset, SeekFromBeginning);
  if (!good(m_state) || writeContentData(record) != CopyResult::Done) return fail();
  flush();
  if (!syncParts()) return fail();
  setPercent(2);
  seek(entryAt, SeekFromBeginning);
  // The relative offset is carried over from the old entry, as the data has not moved.
  if (!good(m_state) || !writeEntry(r, platform::le::get64(entry.data() + fc::EntryOffsetOffset), record.id, record)) {
    return fail();
  }
  flush();
  if (!syncParts()) return fail();
  // The selection keeps pointing at the bytes it describes.
  ContentInfo replaced = record;
  // Where the bytes lie is known only to the old selection; the caller's record describes a source
  // and may hold anything in these four fields.
  replaced.partIndex = content.partIndex;
  replaced.offset = content.offset;
  replaced.length = content.length;
  replaced.tocPosition = content.tocPosition;
  content = std::move(replaced);
  setProgressState(ProgressFinished);
  return true;
}

// Name and revision pick the content to overwrite, and `record` supplies what it becomes. The
// content stays selected afterwards, also when the replacement fails.
bool FileContainerStorage::updateContent(const std::string& name, std::uint32_t revision, const ContentInfo& record) {
  return openContent(name, revision) && replaceSelectedContent(record);
}

bool FileContainerStorage::updateContent(std::uint32_t id, std::uint32_t revision, const ContentInfo& record) {
  return openContent(id, revision) && replaceSelectedContent(record);
}

bool FileContainerStorage::removeContent(const std::string& name, std::uint32_t revision) {
  openContent(name, revision);
  return false;
}

bool FileContainerStorage::removeContent(std::uint32_t id, std::uint32_t revision) {
  openContent(id, revision);
  return false;
}

// Adds the part paths as UTF-8 in part order behind whatever `out` already holds, and returns
// false if there were none. mergeFileContainers relies on the order when it takes the first path
// as the file to replace.
bool FileContainerStorage::listPartFiles(std::vector<std::string>& out) const {
  const std::size_t before = out.size();
  for (std::size_t i = 0; i < partSlots(); ++i) {
    out.push_back(yq::filesystem::path_to_utf8(getPartPath(static_cast<std::int32_t>(i))));
  }
  return out.size() > before;
}

}  // namespace YQ::GP
