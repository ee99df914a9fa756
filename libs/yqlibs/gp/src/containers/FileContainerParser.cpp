/*
 * Walks a byte range of a container and collects the tables of contents found there. A parser
 * stands for one content and may hold a child for a content nested in it, which gives a chain from
 * the storage, itself the root parser, down to the innermost content. The walk passes the metadata
 * blocks, then goes from TOC to TOC by jumping over each one's records and data. All parsers share
 * the storage's single position and state, so the walk restores the position and keeps a failure
 * visible.
 */
#include "yq/gp/containers/FileContainerParser.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "platform/little_endian.hpp"
#include "yq/gp/containers/FileContainerStorage.hpp"

namespace YQ::GP {

namespace fc = FileContainerFormat;

// The storage and the parent are held as plain pointers and must outlive this parser. Part index,
// source path and data pointer are cleared from the copied description, leaving the name,
// identifiers and range.
FileContainerParser::FileContainerParser(FileContainerStorage* storage, FileContainerParser* parent,
                                         const ContentInfo& content, std::string pathText)
    : m_content(content), m_pathText(std::move(pathText)), m_storage(storage), m_parent(parent) {
  m_content.partIndex = 0;
  m_content.sourcePath.clear();
  m_content.data = nullptr;
}

FileContainerParser::~FileContainerParser() = default;

bool FileContainerParser::readTocs() {
  if (m_storage == nullptr) return false;
  // Found TOCs are appended to m_tocs, so calling this again without clearing the list would enter
  // them twice.
  return getAvailableTocsFromRange(*m_storage, m_tocs, m_content.offset, m_content.length);
}

// Lookups find nothing at this level; FileContainerStorage has its own versions, which search the
// tables of contents.
bool FileContainerParser::findContentById(std::uint32_t, std::uint32_t, ContentInfo&) { return false; }
bool FileContainerParser::findContentByName(const std::string&, std::uint32_t, ContentInfo&) { return false; }
bool FileContainerParser::selectContentById(std::uint32_t, std::uint32_t, ContentLocation&) { return false; }
bool FileContainerParser::selectContentByName(const std::string&, std::uint32_t, ContentLocation&) { return false; }

bool FileContainerParser::getParentPath(std::string& text) { return m_parent != nullptr && m_parent->getPath(text); }

bool FileContainerParser::getPath(std::string& text) {
  // The path grows from the leaf upwards by inserting at the front: with an empty text, "b" under
  // a parentless parser "a" becomes "<a<b". A lone "<" from an unnamed parser without parents does
  // not count as a path.
  const std::size_t before = text.size();
  text.reserve(text.size() + 256);
  text += "<" + m_content.name;
  for (const FileContainerParser* p = m_parent; p != nullptr; p = p->m_parent) {
    text.insert(0, p->m_content.name);
    text.insert(0, "<");
  }
  return text.size() > before + 1;
}

bool FileContainerParser::getAvailableTocsFromRange(FileContainerStorage& storage, std::vector<TocDescriptor>& tocs,
                                                    std::int64_t offset, std::int64_t length) {
  if (!storage.isOpen()) return false;
  const std::int64_t remembered = std::max<std::int64_t>(0, storage.tell());
  std::int64_t rangeEnd = 0;
  // A negative length, or an end that does not fit 64 signed bits, makes the range unbounded.
  if (length < 0 || __builtin_add_overflow(offset, length, &rangeEnd))
    rangeEnd = std::numeric_limits<std::int64_t>::max();

  // Every failure marks the storage as failed; a null text does so without a diagnostic.
  auto fail = [&](const char* what) {
    if (what != nullptr) {
      storage.diagnose(fmt::format("Error: getAvailableTocsFromRange failed ({}), range offset = {}, length = {}", what,
                                   offset, length));
    }
    storage.markFailed();
    return false;
  };
  auto good = [&] { return storage.state() == StorageOk || storage.state() == StorageAtEnd; };
  // The walk over a whole file (not over a content's range).
  const bool wholeFile = offset == 0 && rangeEnd == std::numeric_limits<std::int64_t>::max();
  const std::int64_t fileEnd = wholeFile ? storage.size() : 0;

  auto walk = [&]() -> bool {
    storage.seek(offset, SeekFromBeginning);
    if (!good()) return fail("stream error");
    fc::MetadataBlock block{};
    std::uint64_t got = storage.read(block.data(), block.size());
    if (got == 0) return fail("stream read error");
    bool partial = false;
    while (got == block.size() && fc::isMetadataBlock(block.data())) {
      const std::uint32_t skip = platform::le::get32(block.data() + fc::MetaSkipOffset);
      if (skip != 0) {
        storage.seek(skip, SeekFromCurrent);
        if (!good()) return fail("stream seek error");
      }
      if (storage.tell() >= rangeEnd) return fail(nullptr);
      got = storage.read(block.data(), block.size());
      // A container that ends right after its metadata blocks is valid and simply has no TOC.
      if (got == 0) return good() ? true : fail(nullptr);
      if (got < block.size()) {
        partial = true;
        break;
      }
    }
    if (!partial) {
      // The last block read was not metadata, so its bytes go back and are read again as a TOC
      // header.
      storage.seek(-static_cast<std::int64_t>(got), SeekFromCurrent);
      if (!good()) return fail("stream seek error");
    }

    std::vector<std::uint8_t> record(fc::LargeRecordSize);
    got = storage.read(record.data(), fc::SmallRecordSize);
    if (got < fc::SmallRecordSize) return true;
    std::size_t r = fc::SmallRecordSize;
    if (platform::le::get32(record.data()) == 1) {
      got += storage.read(record.data() + fc::SmallRecordSize, fc::LargeRecordSize - fc::SmallRecordSize);
      if (got < fc::LargeRecordSize) return true;
      r = fc::LargeRecordSize;
    }
    for (;;) {
      const std::uint32_t version = platform::le::get32(record.data() + fc::TocVersionOffset);
      // Every TOC of a container has the same record size.
      if (!fc::isTocHeader(record.data()) || fc::recordSize(version) != r) return fail("stream read marker error");
      TocDescriptor toc;
      // The header has already been read, so it began one record before the current position.
      toc.position = storage.tell() - static_cast<std::int64_t>(r);
      toc.entryCount = platform::le::get32(record.data() + fc::TocCountOffset);
      toc.dataLength = platform::le::get64(record.data() + fc::TocLengthOffset);
      toc.version = version;
      storage.m_tocVersion = version;
      // The count is widened to 64 bits before one is added: 4294967295 entries need 4294967296
      // records, which would wrap to 0 in 32 bits.
      const std::int64_t n = toc.entryCount;
      if (wholeFile) {
        // A TOC whose records or data run past the end of the file is the
        // remains of an append that never finished: the walk ends before it,
        // and every content before it stays readable.
        const bool mapped = (record[fc::TocFlagsOffset] & fc::MappingFlag) != 0;
        // Two entries take three records, since one more record closes the last entry. The data
        // length is compared with what remains after the fixed part instead of being added to it,
        // so a huge value cannot wrap and pass.
        const std::uint64_t fixed = static_cast<std::uint64_t>(n + 1) * r + (mapped ? n * fc::MappingItemSize : 0);
        const std::int64_t left = fileEnd - storage.tell();
        if (left < 0 || fixed > static_cast<std::uint64_t>(left) ||
            toc.dataLength > static_cast<std::uint64_t>(left) - fixed) {
          storage.diagnose(fmt::format("Warning: getAvailableTocsFromRange skips an incomplete table of contents at {}",
                                       toc.position));
          return true;
        }
      }
      if ((record[fc::TocFlagsOffset] & fc::MappingFlag) != 0) {
        // A table larger than the bytes left is not read.
        const std::int64_t left = std::min(rangeEnd, storage.size()) - storage.tell();
        const std::int64_t bytes = n * static_cast<std::int64_t>(fc::MappingItemSize);
        if (bytes > left) return fail("stream read mapping error");
        std::vector<std::uint8_t> table(static_cast<std::size_t>(bytes));
        if (storage.read(table.data(), table.size()) != table.size()) return fail("stream read mapping error");
        std::vector<std::pair<std::uint32_t, std::uint32_t>> mapping;
        mapping.reserve(toc.entryCount);
        for (std::int64_t i = 0; i < n; ++i) {
          const std::uint32_t index = platform::le::get32(table.data() + 8 * i);
          // findContent multiplies this index by the record size to seek straight to an entry, so
          // an index past the count would land outside the table.
          if (index >= toc.entryCount) return fail("stream read mapping error");
          mapping.emplace_back(index, platform::le::get32(table.data() + 8 * i + 4));
        }
        toc.mapping = std::move(mapping);
      }
      // The TOC is listed before its data is passed over, so a failure further down still leaves
      // it in `tocs` for the caller.
      tocs.push_back(std::move(toc));
      const std::int64_t at = storage.tell();
      const std::int64_t records = (n + 1) * static_cast<std::int64_t>(r);
      const std::uint64_t dataLength = tocs.back().dataLength;
      // The limit is lowered by the records and the position first, which keeps the sum in the
      // seek below within the signed range.
      if (at < 0 || dataLength > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() - records - at)) {
        return fail("stream seek data error");
      }
      storage.seek(records + static_cast<std::int64_t>(dataLength), SeekFromCurrent);
      if (!good()) return fail("stream seek data error");
      // A nested container whose last TOC ends with its range is complete.
      const std::int64_t next = storage.tell();
      if (next == rangeEnd) return true;
      if (next > rangeEnd) return fail("stream read outside range error");
      got = storage.read(record.data(), r);
      if (!good()) return fail("stream read data error");
      if (storage.tell() >= rangeEnd) return fail("stream read outside range error");
      // Fewer bytes than a whole record mean the end of the container, not an error.
      if (got < r) return true;
    }
  };

  const bool result = walk();
  const int before = storage.state();
  storage.seek(remembered, SeekFromBeginning);
  // The seek back may have replaced the state, so a failure met during the walk is set again.
  if (before == StorageClosed || before == StorageFailed) storage.markFailed();
  return result;
}

}  // namespace YQ::GP
