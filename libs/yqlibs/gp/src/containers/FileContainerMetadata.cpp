// The metadata blocks of a file container and the recognition of container
// files.
#include <cstring>

#include "platform/little_endian.hpp"
#include "yq/gp/containers/FileContainerStorage.hpp"

namespace YQ::GP {

namespace fc = FileContainerFormat;

namespace {

std::uint32_t field32(const fc::MetadataBlock& b, std::size_t at) { return platform::le::get32(b.data() + at); }

// The TOC test at the storage's position (steps after the metadata blocks).
template <class Storage>
bool tocHeaderFollows(Storage& storage) {
  std::uint8_t header[fc::LargeRecordSize];
  // The small record is read first because its first 32-bit value tells whether the header is a
  // large one. A file that ends inside either size is not taken for a TOC.
  std::uint64_t got = storage.read(header, fc::SmallRecordSize);
  if (got < fc::SmallRecordSize) return false;
  if (platform::le::get32(header) == 1) {
    got += storage.read(header + fc::SmallRecordSize, fc::LargeRecordSize - fc::SmallRecordSize);
    if (got != fc::LargeRecordSize) return false;
  }
  return fc::isTocHeader(header);
}

template <class Storage>
bool goodState(Storage& s) {
  // Having reached the end is still a usable state, so a file that ends right after a block or its
  // skipped bytes does not count as an error.
  return s.state() == StorageOk || s.state() == StorageAtEnd;
}

// Recognition at the storage's position; `firstBlockIsEnough` ends with true
// once one metadata block has been collected.
template <class Storage>
bool recognise(Storage& storage, std::vector<fc::MetadataBlock>* blocks, bool firstBlockIsEnough) {
  fc::MetadataBlock block{};
  std::uint64_t got = storage.read(block.data(), block.size());
  // Without a list, one marker settles the answer. With a list, every block in the run is
  // collected and its skipped bytes passed over; blocks the caller already had in the vector do
  // not count as a find.
  if (blocks != nullptr) {
    const std::size_t before = blocks->size();
    while (got == block.size() && fc::isMetadataBlock(block.data())) {
      blocks->push_back(block);
      if (firstBlockIsEnough) return true;
      const std::uint32_t skip = field32(block, fc::MetaSkipOffset);
      if (skip != 0) {
        storage.seek(skip, SeekFromCurrent);
        if (!goodState(storage)) return false;
      }
      got = storage.read(block.data(), block.size());
    }
    if (blocks->size() > before) return true;
  } else if (got == block.size() && fc::isMetadataBlock(block.data())) {
    return true;
  }
  // No metadata block stood here, so the bytes go back and the same place is tested as a TOC
  // header. The step is `got`, not the block size, because a short file may have supplied fewer
  // bytes.
  storage.seek(-static_cast<std::int64_t>(got), SeekFromCurrent);
  return tocHeaderFollows(storage);
}

}  // namespace

void FileContainerStorage::readMetadataBlocks() {
  m_metadataBlocks.clear();
  m_metadataOffsets.clear();
  m_metadataFlags &= ~3u;
  // Minus one means that no layout block was found; zero would be a valid offset, since the block
  // can stand at the start of the container.
  m_layoutOffset = -1;
  m_metadataEnd = 0;
  const std::int64_t remembered = std::max<std::int64_t>(0, tell());
  if (!m_parts.empty()) {
    seek(0, SeekFromBeginning);
  } else {
    m_parts.resize(1);
  }
  std::int64_t at = 0;
  fc::MetadataBlock block{};
  while (read(block.data(), block.size()) == block.size()) {
    if (!fc::isMetadataBlock(block.data())) break;
    const std::uint32_t kind = field32(block, fc::MetaKindOffset);
    if (kind == fc::LayoutBlock) {
      m_metadataFlags |= 2u;
      m_metadataBlocks.push_back(block);
      m_metadataOffsets.push_back(at);
      m_layoutOffset = at;
      m_containerTag = field32(block, fc::MetaTagOffset);
      // The part list grows to the count, but only over part files present.
      std::uint32_t count = field32(block, fc::MetaCountOffset);
      // With one slot and a count of 4, slots 1 and 2 are added while their files exist, and
      // growth stops at the first part that has no file.
      while (count > m_parts.size()) {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(partFilePath(static_cast<std::int32_t>(m_parts.size())), ec)) break;
        m_parts.resize(m_parts.size() + 1);
      }
    } else if (kind == fc::DescriptionBlock) {
      m_metadataFlags |= 1u;
      m_metadataBlocks.push_back(block);
      m_metadataOffsets.push_back(at);
      m_containerName = fc::readNameField(block.data() + fc::MetaNameOffset, fc::MetaNameBytes);
    } else {
      m_metadataFlags |= 4u;
    }
    // Every kind of block, the layout block too, is followed by its skip
    // field's bytes, as the readers of the container walk it.
    const std::uint32_t skip = field32(block, fc::MetaSkipOffset);
    // The next block starts after this one and its skipped bytes: a 256-byte block at 0 with a
    // skip of 100 puts it at 356. The end is recorded before the seek, so it includes those bytes
    // even if the seek fails.
    at += static_cast<std::int64_t>(block.size()) + skip;
    m_metadataEnd = at;
    if (skip != 0) {
      seek(skip, SeekFromCurrent);
      if (!good(m_state)) break;
    }
  }
  restorePosition(remembered);
}

bool FileContainerStorage::writeLayoutBlock(std::uint32_t tag, const std::string& name) {
  // Offsets are taken afresh from the file, because the rewrites below go straight to them and a
  // stale offset would overwrite something else.
  readMetadataBlocks();
  // A container open only for reading is left alone, and that counts as success.
  if (!writable()) return true;
  const std::int64_t remembered = std::max<std::int64_t>(0, tell());
  auto failed = [&] {
    restorePosition(remembered);
    return false;
  };
  for (std::size_t i = 0; i < m_metadataBlocks.size(); ++i) {
    fc::MetadataBlock& block = m_metadataBlocks[i];
    if (field32(block, fc::MetaKindOffset) != fc::DescriptionBlock) continue;
    m_metadataFlags |= 1u;
    // An empty name means that the present one stays. setContainerTag and openPart depend on this
    // when they pass an empty string.
    if (name.empty()) continue;
    // Each description block is rewritten where it stands.
    if (!fc::writeNameField(block.data() + fc::MetaNameOffset, fc::MetaNameMaxUnits * 2, name)) return failed();
    seek(m_metadataOffsets[i], SeekFromBeginning);
    if (!good(m_state) || write(block.data(), block.size()) != block.size()) return failed();
    m_containerName = name;
  }
  // An existing layout block is rewritten in place; a new one goes after
  // every metadata block.
  seek(m_layoutOffset >= 0 ? m_layoutOffset : m_metadataEnd, SeekFromBeginning);
  if (!good(m_state)) return failed();
  // An existing layout block is written back as it was read (its skip field
  // and every other byte) but for the tag and the part count.
  fc::MetadataBlock layout = fc::makeMetadataBlock(fc::LayoutBlock);
  // The index keeps the list's size when there is no layout block, as no block can have the offset
  // -1; that value later selects appending over replacing.
  std::size_t layoutIndex = m_metadataBlocks.size();
  for (std::size_t i = 0; i < m_metadataBlocks.size(); ++i) {
    if (m_metadataOffsets[i] == m_layoutOffset) layoutIndex = i;
  }
  if (layoutIndex < m_metadataBlocks.size()) layout = m_metadataBlocks[layoutIndex];
  // KeepTag falls back on the tag last read. readMetadataBlocks does not reset m_containerTag, so
  // the tag survives even when a description block has just overwritten the layout block that held
  // it.
  const std::uint32_t newTag = tag == fc::KeepTag ? m_containerTag : tag;
  platform::le::put32(layout.data() + fc::MetaTagOffset, newTag);
  platform::le::put32(layout.data() + fc::MetaCountOffset,
                      static_cast<std::uint32_t>(std::max<std::size_t>(1, m_parts.size())));
  if (write(layout.data(), layout.size()) != layout.size()) return failed();
  if (layoutIndex < m_metadataBlocks.size()) {
    m_metadataBlocks[layoutIndex] = layout;
  } else {
    m_metadataBlocks.push_back(layout);
    m_metadataOffsets.push_back(m_metadataEnd);
    m_layoutOffset = m_metadataEnd;
    m_metadataFlags |= 2u;
  }
  m_containerTag = newTag;
  flush();
  restorePosition(remembered);
  return true;
}

bool FileContainerStorage::writeDescriptionBlock(const void* payload, std::uint32_t payloadSize, bool atStart) {
  if (!isOpen() || !writable()) return false;
  // The block goes to the start of the container, or to the start of the innermost open content
  // when a child is open and `atStart` is false.
  std::int64_t place = 0;
  if (!atStart && m_child != nullptr) {
    const FileContainerParser* innermost = m_child.get();
    while (innermost->child() != nullptr) innermost = innermost->child();
    place = innermost->content().offset;
  }
  const std::string name = getContainerName();
  readMetadataBlocks();
  std::int64_t layoutEnd = 0;
  // A layout block at 0 without skipped bytes gives an end of 256. A file longer than the metadata
  // holds something else, which the check further down refuses to overwrite.
  for (std::size_t i = 0; i < m_metadataBlocks.size(); ++i) {
    if (m_metadataOffsets[i] == m_layoutOffset) {
      layoutEnd = m_layoutOffset + 256 + field32(m_metadataBlocks[i], fc::MetaSkipOffset);
    }
  }
  seek(place, SeekFromBeginning);
  if (!good(m_state)) return false;
  fc::MetadataBlock existing{};
  const std::uint64_t got = read(existing.data(), existing.size());
  const bool replacing = got == existing.size() && fc::isMetadataBlock(existing.data()) &&
                         field32(existing, fc::MetaKindOffset) == fc::DescriptionBlock;
  // An existing block is replaced only by one with an equally long payload; another length would
  // run over the data behind it or leave a gap that the walk over the blocks would misread.
  if (replacing && field32(existing, fc::MetaSkipOffset) != payloadSize) return false;
  // A new block at the start may only replace the layout block of a
  // container without contents: anything else would be overwritten.
  if (!replacing && place == 0 && size() > std::max(m_metadataEnd, layoutEnd)) return false;
  seek(place, SeekFromBeginning);
  if (!good(m_state)) return false;

  fc::MetadataBlock block = fc::makeMetadataBlock(fc::DescriptionBlock);
  platform::le::put32(block.data() + fc::MetaCountOffset, payloadSize);
  platform::le::put32(block.data() + fc::MetaSkipOffset, payloadSize);
  // The container keeps its name.
  fc::writeNameField(block.data() + fc::MetaNameOffset, fc::MetaNameMaxUnits * 2, name);
  if (write(block.data(), block.size()) != block.size()) return false;
  flush();
  if (payloadSize != 0 && write(payload, payloadSize) != payloadSize) return false;
  // When the new block took the layout block's place, this call finds none in the file and appends
  // a new one behind the payload, with the remembered tag and the part count.
  if (!writeLayoutBlock(fc::KeepTag, std::string())) return false;
  // The position was restored to the end of the payload, which is where a newly appended layout
  // block begins, so it is stepped over before the caller writes on.
  if ((m_metadataFlags & 2u) != 0) seek(256, SeekFromCurrent);
  flush();
  return true;
}

std::uint32_t FileContainerStorage::getContainerTag() {
  // Zero stands for a tag not read yet, so a container whose tag really is zero is scanned again
  // on each call. An empty name works the same way in getContainerName.
  if (m_containerTag == 0) readMetadataBlocks();
  return m_containerTag;
}

std::string FileContainerStorage::getContainerName() {
  if (m_containerName.empty()) readMetadataBlocks();
  return m_containerName;
}

bool FileContainerStorage::setContainerTag(std::uint32_t tag) { return writeLayoutBlock(tag, std::string()); }

bool FileContainerStorage::setContainerName(const std::string& name) { return writeLayoutBlock(fc::KeepTag, name); }

bool isFileContainer(const std::filesystem::path& path, std::vector<fc::MetadataBlock>* blocks) {
  FileStorage file;
  try {
    // The probe takes no lock, and a filesystem error while opening means "not a container"
    // instead of reaching the caller.
    if (!file.open(path, StorageModeRead, FileStorage::NoLock) || !goodState(file)) return false;
  } catch (const std::filesystem::filesystem_error&) {
    return false;
  }
  return recognise(file, blocks, false);
}

bool isFileContainerAt(const std::filesystem::path& path, std::int64_t offset, std::vector<fc::MetadataBlock>* blocks) {
  // Going through the storage makes `offset` count across all parts. Read mode also accepts a
  // nonempty file that is not recognised as a container at its start, so the offset may lie inside
  // some other kind of file.
  FileContainerStorage storage;
  if (!storage.open(path, std::string(), StorageModeRead)) return false;
  storage.seek(offset, SeekFromBeginning);
  if (!goodState(storage)) return false;
  return recognise(storage, blocks, true);
}

bool isMultiPartFileContainer(const std::filesystem::path& path, std::vector<fc::MetadataBlock>* blocks) {
  FileContainerStorage storage;
  if (!storage.open(path, std::string(), StorageModeRead) || storage.partSlots() < 2) return false;
  if (blocks != nullptr)
    blocks->insert(blocks->end(), storage.metadataBlocks().begin(), storage.metadataBlocks().end());
  return true;
}

// KeepTag doubles as the answer for "no tag": it is returned both for a file that is not
// recognised and for a container without a layout block. Otherwise the first layout block decides.
std::uint32_t readFileContainerTag(const std::filesystem::path& path) {
  std::vector<fc::MetadataBlock> blocks;
  if (!isFileContainer(path, &blocks)) return fc::KeepTag;
  for (const fc::MetadataBlock& b : blocks) {
    if (field32(b, fc::MetaKindOffset) == fc::LayoutBlock) return field32(b, fc::MetaTagOffset);
  }
  return fc::KeepTag;
}

}  // namespace YQ::GP
