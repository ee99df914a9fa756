#include "yq/gp/storage/CompressedStorage.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

namespace YQ::GP {
namespace {

constexpr char Signature[17] = "#YQ#CS#Document#";

void put32(unsigned char* p, std::uint32_t v) { std::memcpy(p, &v, 4); }
std::uint32_t get32(const unsigned char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

}  // namespace

CompressedStorage::CompressedStorage(std::uint64_t readCacheSize) : m_cacheSize(readCacheSize) {
  m_flags = FlagNoPatching;
}

CompressedStorage::~CompressedStorage() { close(); }

std::uint32_t CompressedStorage::toDisk(std::uint32_t v) const { return m_byteOrder == 1 ? v : __builtin_bswap32(v); }
std::uint32_t CompressedStorage::fromDisk(std::uint32_t v) const { return toDisk(v); }

bool CompressedStorage::readable() const { return m_inner != nullptr && (m_inner->mode() & StorageModeRead) != 0; }

bool CompressedStorage::open(IStorage* inner, std::string_view documentType, std::uint32_t documentVersion,
                             bool ownsInner) {
  if (m_inner != nullptr) close();
  m_inner = inner;
  m_ownsInner = ownsInner;
  m_info = Info{};
  std::memcpy(m_info.signature, Signature, sizeof m_info.signature);
  const std::size_t typeLength = std::min<std::size_t>(documentType.size(), TypeSize);
  std::memcpy(m_info.type, documentType.data(), typeLength);
  m_info.documentVersion = documentVersion;
  std::memcpy(m_expectedType, m_info.type, TypeSize);
  m_expectedVersion = documentVersion;
  m_infoProcessed = false;
  m_firstHeaderFailed = false;
  m_byteOrder = 1;
  m_logical = 0;
  m_historyFilled = 0;
  m_documentSize = -1;
  m_endInner = -1;
  m_endLogical = 0;
  m_positionLost = false;
  m_stoppedAtEnd = false;
  m_afterEnd = 0;
  m_blockOpen = false;
  m_headerRead = false;
  m_writeFailed = false;
  setCodec(CodecZLib);
  m_mode = inner != nullptr ? inner->mode() : StorageModeNone;
  m_state = inner != nullptr ? inner->state() : StorageClosed;
  return true;
}

bool CompressedStorage::close() {
  bool whole = !m_writeFailed;
  if (m_blockOpen && m_inner != nullptr && !finishBlock()) whole = false;
  m_writeFailed = false;
  // The codec may still read through the window: it goes before the inner storage.
  closeBlockCodec();
  if (m_ownsInner) delete m_inner;
  m_inner = nullptr;
  m_ownsInner = false;
  m_blockOpen = false;
  m_headerRead = false;
  m_parked = -1;
  m_historyFilled = 0;
  m_mode = StorageModeNone;
  m_state = StorageClosed;
  return whole;
}

// ---- writing ----------------------------------------------------------------

std::uint64_t CompressedStorage::write(const void* data, std::uint64_t count) {
  if (m_state == StorageClosed) return 0;
  if (m_state == StorageFailed) {
    // The bytes go nowhere: the document is not the one the writer meant.
    if (count != 0) m_writeFailed = true;
    return 0;
  }
  if (!m_blockOpen && !standAtEnd()) {
    // Refused: nothing was written, the document stays as it was, but it
    // is not the one the writer meant.
    m_state = StorageFailed;
    m_writeFailed = true;
    return 0;
  }
  m_documentSize = -1;
  m_historyFilled = 0;
  m_stoppedAtEnd = false;
  // A block whose start does not fit, or that takes none of the bytes, is
  // taken back, and the bytes kept from the end (keepAfterEnd) are put back:
  // a refused write leaves the inner storage as it was.
  const bool begins = !m_blockOpen;
  const bool info = m_infoProcessed;
  if (begins && !beginBlock()) {
    refuseBlock(info);
    return 0;
  }
  const std::int64_t innerBefore = m_inner->tell();
  std::uint64_t written = m_codec->write(data, count);
  if (written == 0 && count != 0) {
    if (m_inner->tell() == innerBefore) {
      // Nothing reached the inner storage.
      if (begins) {
        refuseBlock(info);
        return 0;
      }
    } else {
      // A zlib block took the bytes into its stream, whose output the inner
      // storage did not hold: they are taken, and lost with the block.
      written = count;
      m_state = StorageFailed;
      m_writeFailed = true;
    }
  }
  m_blockWritten += written;
  m_logical += written;
  if (written < count) {
    // The block cannot be finished: it is dropped when it would be.
    m_state = StorageFailed;
    m_writeFailed = true;
  }
  return written;
}

void CompressedStorage::keepAfterEnd() {
  m_afterEnd = 0;
  if (m_endInner < 0 || !readable() || (m_inner->mode() & StorageModeWrite) == 0) return;
  const std::int64_t back = m_inner->tell();
  m_inner->seek(m_endInner, SeekFromBeginning);
  if (m_inner->state() == StorageOk || m_inner->state() == StorageAtEnd)
    m_afterEnd = m_inner->read(m_afterEndBytes, sizeof m_afterEndBytes);
  m_inner->seek(back >= 0 ? back : m_endInner, SeekFromBeginning);
}

void CompressedStorage::refuseBlock(bool infoBefore) {
  m_blockOpen = false;
  // Whatever a codec still holds goes nowhere.
  m_window.close();
  closeBlockCodec();
  m_infoProcessed = infoBefore;
  m_state = StorageFailed;
  m_writeFailed = true;
  // The block began at the end (standAtEnd put the inner storage there).
  m_inner->seek(m_endInner, SeekFromBeginning);
  bool restored = m_inner->state() == StorageOk || m_inner->state() == StorageAtEnd;
  if (restored && m_afterEnd != 0) {
    restored = m_inner->write(m_afterEndBytes, m_afterEnd) == m_afterEnd;
    m_inner->seek(m_endInner, SeekFromBeginning);
  }
  // The end stays where it was while the inner storage is as it was.
  if (!restored || m_inner->state() == StorageFailed) m_endInner = -1;
}

bool CompressedStorage::standAtEnd() {
  if (m_parked >= 0 && m_endInner >= 0 && static_cast<std::uint64_t>(m_parked) == m_endLogical) {
    // A seek to the end that moved nothing yet: the end is reached without
    // a walk. Any other target is moved to first, as for a read.
    closeBlockCodec();
    m_headerRead = false;
    m_parked = -1;
    m_logical = m_endLogical;
  }
  if (!settle() || m_positionLost) return false;
  if (m_endInner < 0) {
    if (readable()) {
      // A document where the inner storage stands is found as `byteOrder`
      // finds it.
      readFirstHeader();
      if (!findEnd()) return false;
    } else if (!m_infoProcessed && !m_headerRead && m_logical == 0) {
      // Nothing written yet and nothing to read back: a new document.
      m_endInner = m_inner->tell();
      m_endLogical = 0;
      if (m_endInner < 0) return false;
      keepAfterEnd();
    } else {
      return false;
    }
  }
  if (m_logical != m_endLogical) return false;
  // Empty blocks the blocks may stand before are passed over.
  if (m_headerRead) {
    closeBlockCodec();
    m_headerRead = false;
  }
  if (m_inner->tell() != m_endInner || m_inner->state() == StorageFailed) {
    m_inner->seek(m_endInner, SeekFromBeginning);
    if (m_inner->state() != StorageOk && m_inner->state() != StorageAtEnd) return false;
  }
  return true;
}

bool CompressedStorage::findEnd() {
  const std::int64_t innerAt = m_inner->tell();
  if (innerAt < 0) return false;
  if (m_firstHeaderFailed && !m_infoProcessed && !m_headerRead && m_logical == 0) {
    // No document stands there: a new one starts there.
    m_endInner = innerAt;
    m_endLogical = 0;
    keepAfterEnd();
    return true;
  }
  std::uint64_t size = 0;
  std::int64_t end = -1;
  if (!walkFromHere(size, end) || end < 0) return false;
  m_endInner = end;
  m_endLogical = size;
  keepAfterEnd();
  return true;
}

bool CompressedStorage::beginBlock() {
  if (!m_infoProcessed) {
    unsigned char info[InfoSize];
    put32(info, toDisk(m_info.tag));
    put32(info + 4, toDisk(m_info.formatVersion));
    std::memcpy(info + 8, m_info.signature, 16);
    std::memcpy(info + 24, m_info.type, TypeSize);
    put32(info + 56, toDisk(m_info.documentVersion));
    if (m_inner->write(info, InfoSize) != InfoSize) return false;
    m_infoProcessed = true;
  }
  m_blockStart = m_inner->tell();
  m_blockLogicalStart = m_logical;
  const unsigned char zeros[BlockHeaderSize] = {};
  if (m_blockStart < 0 || m_inner->write(zeros, BlockHeaderSize) != BlockHeaderSize) return false;
  m_dataStart = m_blockStart + BlockHeaderSize;
  m_header = BlockHeader{m_nextKind, m_nextCodec, 0, 0};
  if (!startBlockCodec(m_header)) return false;
  m_blockOpen = true;
  m_blockWritten = 0;
  return true;
}

bool CompressedStorage::finishBlock() {
  if (!m_blockOpen) return true;
  m_blockOpen = false;
  closeBlockCodec();  // a zlib codec writes the end of its stream here
  auto fail = [&] {
    dropBlock();
    return false;
  };
  // The end of the codec's stream is written by the close above.
  if (m_inner->state() == StorageFailed) return fail();
  const std::int64_t end = m_inner->tell();
  if (end < m_blockStart + static_cast<std::int64_t>(BlockHeaderSize)) return fail();
  const std::uint64_t packed = static_cast<std::uint64_t>(end - m_blockStart) - BlockHeaderSize;
  constexpr std::uint64_t max32 = std::numeric_limits<std::uint32_t>::max();
  if (packed > max32 || m_blockWritten > max32) return fail();

  unsigned char header[BlockHeaderSize];
  put32(header, toDisk(BlockTag));
  put32(header + 4, toDisk(2));
  put32(header + 8, toDisk(m_header.kind));
  put32(header + 12, toDisk(m_header.codec));
  put32(header + 16, toDisk(static_cast<std::uint32_t>(packed)));
  put32(header + 20, toDisk(static_cast<std::uint32_t>(m_blockWritten)));
  m_inner->seek(m_blockStart, SeekFromBeginning);
  if (m_inner->state() != StorageOk && m_inner->state() != StorageAtEnd) return fail();
  if (m_inner->write(header, BlockHeaderSize) != BlockHeaderSize) return fail();
  m_inner->seek(end, SeekFromBeginning);
  if (m_inner->state() != StorageOk && m_inner->state() != StorageAtEnd) return fail();
  // Blocks begin only at the document's end: it is now this block's end.
  m_endInner = end;
  m_endLogical = m_logical;
  keepAfterEnd();
  return true;
}

void CompressedStorage::dropBlock() {
  // The bytes written into the block are lost; its header was never
  // written, so the document ends where the block began, as before it.
  m_state = StorageFailed;
  m_writeFailed = true;
  m_logical = m_blockLogicalStart;
  m_endInner = m_blockStart;
  m_endLogical = m_blockLogicalStart;
  m_documentSize = -1;
  m_parked = -1;
  m_historyFilled = 0;
  m_inner->seek(m_blockStart, SeekFromBeginning);
  if (m_inner->state() != StorageOk && m_inner->state() != StorageAtEnd) m_endInner = -1;
  keepAfterEnd();
}

void CompressedStorage::setCodec(std::uint32_t code) {
  if (code == m_nextCodec) return;
  if (code != CodecNone && code != CodecZLib) {
    m_state = StorageFailed;
    return;
  }
  if (!finishBlock()) m_state = StorageFailed;
  m_nextCodec = code;
}

void CompressedStorage::setBlockKind(std::uint32_t code) {
  if (!finishBlock()) m_state = StorageFailed;
  m_nextKind = code;
}

void CompressedStorage::newBlock() {
  if (!finishBlock()) m_state = StorageFailed;
  m_nextKind = KindGeneric;
}

// ---- block codec ------------------------------------------------------------

bool CompressedStorage::startBlockCodec(const BlockHeader& header) {
  closeBlockCodec();
  const std::int64_t at = m_inner->tell();
  if (at < 0 || !m_window.open(static_cast<std::uint64_t>(at), header.packed, m_inner, false)) return false;
  if (header.codec == CodecZLib) {
    m_zlib = std::make_unique<ZLibStorage>();
    m_zlib->setLevel(m_level);
    if (!m_zlib->open(&m_window, header.unpacked)) {
      m_zlib.reset();
      m_window.close();
      return false;
    }
    m_codec = m_zlib.get();
  } else {
    m_codec = &m_window;
  }
  if (header.packed != 0 && m_cacheSize != 0 && m_cache == nullptr)
    m_cache = std::make_unique<unsigned char[]>(m_cacheSize);
  m_codecRead = 0;
  m_cacheFilled = 0;
  m_cacheIndex = 0;
  return true;
}

void CompressedStorage::closeBlockCodec() {
  m_zlib.reset();
  m_codec = nullptr;
  m_window.close();
  m_cacheFilled = 0;
  m_cacheIndex = 0;
}

// ---- reading headers --------------------------------------------------------

bool CompressedStorage::readTag(Tag& tag, std::uint32_t& version) {
  unsigned char raw[4];
  if (m_inner->read(raw, 4) != 4) return false;
  const std::uint32_t v = get32(raw);
  const std::uint32_t swapped = __builtin_bswap32(v);
  if (v == InfoTag || v == BlockTag || v == OldBlockTag) {
    m_byteOrder = 1;
  } else if (swapped == InfoTag || swapped == BlockTag || swapped == OldBlockTag) {
    m_byteOrder = 2;
  } else {
    return false;
  }
  const std::uint32_t value = m_byteOrder == 1 ? v : swapped;
  tag = value == InfoTag ? Tag::Info : value == BlockTag ? Tag::Block : Tag::OldBlock;
  if (tag == Tag::OldBlock) {
    unsigned char rest[4];
    if (m_inner->read(rest, 4) != 4) return false;
    version = rest[0];
    return true;
  }
  if (m_inner->read(raw, 4) != 4) return false;
  version = fromDisk(get32(raw));
  return true;
}

bool CompressedStorage::readInfo(std::uint32_t formatVersion) {
  unsigned char rest[InfoSize - 8];
  if (m_inner->read(rest, sizeof rest) != sizeof rest) return false;
  m_info.tag = InfoTag;
  m_info.formatVersion = formatVersion;
  std::memcpy(m_info.signature, rest, 16);
  std::memcpy(m_info.type, rest + 16, TypeSize);
  m_info.documentVersion = fromDisk(get32(rest + 48));
  return true;
}

bool CompressedStorage::parseBlockHeader(BlockHeader& parsed, std::int64_t& blockStart, std::int64_t& dataStart) {
  blockStart = m_inner->tell();
  Tag tag;
  std::uint32_t version;
  if (blockStart < 0 || !readTag(tag, version)) return false;
  if (tag == Tag::Info) {
    if (!readInfo(version)) return false;
    m_infoProcessed = true;
    blockStart = m_inner->tell();
    if (!readTag(tag, version) || tag == Tag::Info) return false;
  }

  BlockHeader header;
  if (version == 1) {
    unsigned char raw[12];
    if (m_inner->read(raw, sizeof raw) != sizeof raw) return false;
    if (raw[0] == 0) {
      header.codec = CodecNone;
    } else if (raw[0] == 1) {
      header.codec = CodecZLib;
    } else {
      return false;
    }
    header.kind = KindGeneric;
    header.packed = fromDisk(get32(raw + 4));
    header.unpacked = fromDisk(get32(raw + 8));
  } else if (version == 2) {
    unsigned char raw[16];
    if (m_inner->read(raw, sizeof raw) != sizeof raw) return false;
    header.kind = fromDisk(get32(raw));
    header.codec = fromDisk(get32(raw + 4));
    header.packed = fromDisk(get32(raw + 8));
    header.unpacked = fromDisk(get32(raw + 12));
    if (header.codec != CodecNone && header.codec != CodecZLib) return false;
  } else {
    return false;
  }
  // Sizes that cannot describe a block: plain bytes of another length, or
  // bytes out of nothing.
  if (header.codec == CodecNone && header.packed != header.unpacked) return false;
  if (header.packed == 0 && header.unpacked != 0) return false;
  // Deflate codes at most 258 bytes in two bits: more than 1032 bytes out of
  // one cannot come from a zlib block, and the block sizes are what a seek
  // from the end adds up.
  if (header.codec == CodecZLib && header.unpacked > std::uint64_t{MaxZLibRatio} * header.packed) return false;
  if (m_inner->state() != StorageOk && m_inner->state() != StorageAtEnd) return false;

  dataStart = m_inner->tell();
  if (dataStart < 0) return false;
  parsed = header;
  return true;
}

bool CompressedStorage::readBlockHeader() {
  m_blockLogicalStart = m_logical;
  BlockHeader header;
  std::int64_t dataStart;
  if (!parseBlockHeader(header, m_blockStart, dataStart)) return false;
  m_dataStart = dataStart;
  m_header = header;
  m_headerRead = true;
  return true;
}

bool CompressedStorage::ensureBlock() {
  if (m_headerRead) return true;
  if (!readBlockHeader()) return false;
  if (!startBlockCodec(m_header)) {
    m_headerRead = false;
    return false;
  }
  return true;
}

void CompressedStorage::readFirstHeader() {
  if ((m_state != StorageOk && m_state != StorageAtEnd) || !readable()) return;
  if (m_infoProcessed || m_headerRead || m_blockOpen || m_firstHeaderFailed || logicalPosition() != 0) return;
  const std::int64_t start = m_inner->tell();
  if (!ensureBlock()) {
    m_firstHeaderFailed = true;
    // What was read to look for a document is not skipped: a document
    // written now starts where the storage stood.
    if (start >= 0) m_inner->seek(start, SeekFromBeginning);
  }
}

bool CompressedStorage::endReadBlock() {
  closeBlockCodec();
  m_headerRead = false;
  m_inner->seek(m_dataStart + m_header.packed, SeekFromBeginning);
  return m_inner->state() == StorageOk || m_inner->state() == StorageAtEnd;
}

// ---- reading ----------------------------------------------------------------

std::uint64_t CompressedStorage::readCodec(unsigned char* buffer, std::uint64_t count) {
  // A zlib stream that meets corrupt bytes yields nothing for the read that
  // meets them, also what it made before them; it checks its end as it
  // yields its last byte. The last byte is asked for alone, and a read that
  // yields nothing is made again a byte at a time from where it began, so
  // that the bytes a block yields are the same whatever the reads ask for.
  const bool zlib = m_header.codec == CodecZLib;
  std::uint64_t got = 0;
  if (zlib && count > 1 && m_codecRead + count == m_header.unpacked) {
    got = m_codec->read(buffer, count - 1);
    if (got == count - 1) got += m_codec->read(buffer + got, 1);
  } else {
    got = m_codec->read(buffer, count);
  }
  if (got == 0 && count > 1 && zlib) {
    m_codec->seek(static_cast<std::int64_t>(m_codecRead), SeekFromBeginning);
    if (m_codec->state() == StorageOk || m_codec->state() == StorageAtEnd) {
      while (got < count && m_codec->read(buffer + got, 1) == 1) ++got;
    }
    if (got < count) m_codec->markFailed();
  }
  m_codecRead += got;
  return got;
}

std::uint64_t CompressedStorage::readFromBlock(unsigned char* buffer, std::uint64_t count) {
  std::uint64_t delivered = 0;
  if (m_cache == nullptr) {
    delivered = readCodec(buffer, count);
  } else {
    while (delivered < count) {
      if (m_cacheIndex == m_cacheFilled) {
        const std::uint64_t want = std::min<std::uint64_t>(m_cacheSize, m_header.unpacked - m_codecRead);
        if (want == 0) break;
        const std::uint64_t got = readCodec(m_cache.get(), want);
        m_cacheFilled = got;
        m_cacheIndex = 0;
        if (got == 0) break;
      }
      const std::uint64_t n = std::min(count - delivered, m_cacheFilled - m_cacheIndex);
      std::memcpy(buffer + delivered, m_cache.get() + m_cacheIndex, n);
      m_cacheIndex += n;
      delivered += n;
    }
  }
  keepHistory(buffer, delivered);
  m_logical += delivered;
  if (m_logical == m_blockLogicalStart + m_header.unpacked) endReadBlock();
  return delivered;
}

std::uint64_t CompressedStorage::read(void* buffer, std::uint64_t count) {
  if (m_state != StorageOk && m_state != StorageAtEnd) return 0;
  if (m_blockOpen && !finishBlock()) {
    m_state = StorageFailed;
    return 0;
  }
  if (m_parked >= 0 && m_parked == m_documentSize) {
    // At the end: nothing to read, and nothing needs to move for that.
    if (count != 0) m_state = StorageFailed;
    return 0;
  }
  unsigned char* out = static_cast<unsigned char*>(buffer);
  // Bytes kept from before come first; the blocks move only for more.
  const bool kept = inHistory(m_parked);
  std::uint64_t delivered = kept ? readHistory(out, count) : 0;
  if (kept && delivered == count) return delivered;
  if (!settle()) return delivered;
  while (delivered < count) {
    if (!m_headerRead) {
      const std::int64_t boundary = m_inner->tell();
      if (!ensureBlock()) {
        // The document ends here. The inner storage goes back to where the
        // header that cannot be read begins, where a block written next
        // goes: the blocks stand at the end, as after a read of exactly
        // the bytes there are.
        m_state = StorageFailed;
        if (boundary >= 0) {
          m_inner->seek(boundary, SeekFromBeginning);
          m_stoppedAtEnd = m_inner->state() == StorageOk || m_inner->state() == StorageAtEnd;
        }
        break;
      }
    }
    const std::uint64_t left = m_blockLogicalStart + m_header.unpacked - m_logical;
    if (left == 0) {
      // An empty block yields nothing: on to the next.
      if (!endReadBlock()) {
        m_state = StorageFailed;
        break;
      }
      continue;
    }
    const std::uint64_t want = std::min(left, count - delivered);
    const std::uint64_t got = readFromBlock(out + delivered, want);
    delivered += got;
    if (got < want) {
      m_state = StorageFailed;
      break;
    }
  }
  return delivered;
}

std::int64_t CompressedStorage::tell() {
  return m_state != StorageClosed && !m_positionLost ? static_cast<std::int64_t>(logicalPosition()) : -1;
}

// ---- seeking ----------------------------------------------------------------

void CompressedStorage::seek(std::int64_t offset, int mode) {
  if (m_inner == nullptr || m_state == StorageClosed) return;
  // From the current position only while there is one.
  if (mode == SeekFromCurrent && m_positionLost) return;
  auto fail = [&] { m_state = StorageFailed; };
  // A seek that fails once the blocks began to move leaves no position.
  auto lose = [&] {
    m_parked = -1;
    m_positionLost = true;
    m_state = StorageFailed;
  };
  // A block that cannot be finished is dropped (`close` reports it) and the
  // position goes back to where it began; the seek goes on in the document
  // as it stands, from where the caller stood.
  const auto current = static_cast<std::int64_t>(logicalPosition());
  if (m_blockOpen) finishBlock();

  std::int64_t target;
  if (mode == SeekFromBeginning) {
    target = offset;
  } else if (mode == SeekFromCurrent) {
    target = current + offset;
  } else if (mode == SeekFromEnd) {
    if (offset > 0) return fail();
    if (!findDocumentSize()) return lose();
    target = m_documentSize + offset;
  } else {
    return;
  }
  if (target < 0) return fail();
  // Back over bytes just read, from a sound position: they are delivered
  // again from memory, and the blocks stay where they stand.
  if (m_state != StorageFailed && !m_positionLost && inHistory(target)) {
    m_parked = target;
    return;
  }
  // Inside the known document, from a sound position: the blocks move at the
  // next read, if they must move at all.
  if (m_documentSize >= 0 && target <= m_documentSize && m_state != StorageFailed && !m_positionLost &&
      static_cast<std::uint64_t>(target) != m_logical) {
    m_parked = target;
    return;
  }
  m_parked = -1;
  if (!moveTo(static_cast<std::uint64_t>(target))) return lose();
  m_positionLost = false;
}

bool CompressedStorage::settle() {
  if (m_parked < 0) return true;
  const auto to = static_cast<std::uint64_t>(m_parked);
  m_parked = -1;
  if (moveTo(to)) return true;
  m_positionLost = true;
  m_state = StorageFailed;
  return false;
}

void CompressedStorage::keepHistory(const unsigned char* bytes, std::uint64_t count) {
  if (count == 0) return;
  if (m_history == nullptr) m_history = std::make_unique<unsigned char[]>(HistorySize);
  m_historyFilled = std::min(HistorySize, m_historyFilled + count);
  // Only the last HistorySize bytes stay.
  std::uint64_t at = m_logical;
  if (count > HistorySize) {
    at += count - HistorySize;
    bytes += count - HistorySize;
    count = HistorySize;
  }
  const std::uint64_t slot = at % HistorySize;
  const std::uint64_t first = std::min(count, HistorySize - slot);
  std::memcpy(m_history.get() + slot, bytes, first);
  std::memcpy(m_history.get(), bytes + first, count - first);
}

bool CompressedStorage::inHistory(std::int64_t at) const {
  return at >= 0 && static_cast<std::uint64_t>(at) < m_logical &&
         m_logical - static_cast<std::uint64_t>(at) <= m_historyFilled;
}

std::uint64_t CompressedStorage::readHistory(unsigned char* buffer, std::uint64_t count) {
  const auto from = static_cast<std::uint64_t>(m_parked);
  const std::uint64_t n = std::min(count, m_logical - from);
  const std::uint64_t slot = from % HistorySize;
  const std::uint64_t first = std::min(n, HistorySize - slot);
  std::memcpy(buffer, m_history.get() + slot, first);
  std::memcpy(buffer + first, m_history.get(), n - first);
  m_parked = from + n == m_logical ? -1 : static_cast<std::int64_t>(from + n);
  return n;
}

bool CompressedStorage::rewindDocument() {
  closeBlockCodec();
  m_headerRead = false;
  m_historyFilled = 0;
  m_inner->seek(0, SeekFromBeginning);
  if (m_inner->state() != StorageOk && m_inner->state() != StorageAtEnd) return false;
  m_logical = 0;
  m_state = StorageOk;
  return true;
}

bool CompressedStorage::moveTo(std::uint64_t to) {
  const bool stoppedAtEnd = m_stoppedAtEnd;
  m_stoppedAtEnd = false;
  if (to == m_logical && (m_state != StorageFailed || stoppedAtEnd)) {
    // A read that stopped at the document's end left the blocks there.
    if (m_state == StorageFailed) m_state = StorageOk;
    return true;
  }

  // Forward inside the current block: the codec skips.
  if (m_headerRead && m_state != StorageFailed && to > m_logical && to < m_blockLogicalStart + m_header.unpacked) {
    std::uint64_t skip = to - m_logical;
    const std::uint64_t cached = std::min(skip, m_cacheFilled - m_cacheIndex);
    m_cacheIndex += cached;
    skip -= cached;
    if (skip != 0) {
      m_codec->seek(static_cast<std::int64_t>(skip), SeekFromCurrent);
      if (m_codec->state() != StorageOk && m_codec->state() != StorageAtEnd) return false;
      m_codecRead += skip;
    }
    // The bytes passed over were not read: what is kept ends before them.
    m_historyFilled = 0;
    m_logical = to;
    m_state = StorageOk;
    return true;
  }

  // Anywhere else: walk the blocks from the start of the document.
  if (!rewindDocument()) return false;
  while (m_logical < to) {
    if (!readBlockHeader()) return false;
    const std::uint64_t end = m_blockLogicalStart + m_header.unpacked;
    if (to < end) {
      if (!startBlockCodec(m_header)) {
        m_headerRead = false;
        return false;
      }
      const std::uint64_t inBlock = to - m_blockLogicalStart;
      m_codec->seek(static_cast<std::int64_t>(inBlock), SeekFromBeginning);
      if (m_codec->state() != StorageOk && m_codec->state() != StorageAtEnd) return false;
      m_codecRead = inBlock;
      m_logical = to;
      return true;
    }
    if (!endReadBlock()) return false;
    m_logical = end;
  }
  return true;
}

bool CompressedStorage::passBlock(std::int64_t dataStart, std::uint32_t packed) {
  m_inner->seek(dataStart + packed - (packed != 0 ? 1 : 0), SeekFromBeginning);
  if (m_inner->state() == StorageFailed) return false;
  unsigned char last;
  return packed == 0 || m_inner->read(&last, 1) == 1;
}

bool CompressedStorage::walkBlocks(std::uint64_t& size, std::int64_t& end) {
  BlockHeader header;
  std::int64_t dataStart;
  while (parseBlockHeader(header, end, dataStart)) {
    if (!passBlock(dataStart, header.packed)) return false;
    size += header.unpacked;
  }
  return true;
}

bool CompressedStorage::findDocumentSize() {
  if (m_documentSize >= 0) return true;
  if (!readable()) {
    // Nothing written can be read back to walk over, and writing only ever
    // appends: the position is the end.
    if ((m_mode & StorageModeWrite) == 0) return false;
    m_documentSize = static_cast<std::int64_t>(m_logical);
    return true;
  }
  // The blocks are walked, headers read and data skipped. The document ends
  // where no further block header can be read, which is where reads end too.
  // Each block's last byte is read, so that the size counts no block the
  // inner storage does not hold whole.
  std::uint64_t size = 0;
  std::int64_t end = -1;
  if ((m_headerRead || m_logical != 0) && m_state != StorageFailed && !m_positionLost && m_inner->tell() >= 0) {
    if (!walkFromHere(size, end)) return false;
  } else {
    if (!rewindDocument() || !walkBlocks(size, end)) return false;
    // The last attempt read part of a header, or none: the document ends
    // before it.
    m_inner->seek(end, SeekFromBeginning);
    m_logical = size;
    if (m_inner->state() != StorageOk && m_inner->state() != StorageAtEnd) return false;
  }
  m_documentSize = static_cast<std::int64_t>(size);
  if (end >= 0 && end != m_endInner) {
    m_endInner = end;
    m_endLogical = size;
    keepAfterEnd();
  }
  return true;
}

bool CompressedStorage::walkFromHere(std::uint64_t& size, std::int64_t& end) {
  // The blocks stand in the document, those before the current one read or
  // walked over to get there: the walk starts after the current block, and
  // the inner storage goes back to where it stood for the current block's
  // codec to go on. The current block's last byte, or the byte before a
  // block's end the blocks stand at (a seek may have passed the end of a
  // file there), must be there as well.
  const std::int64_t innerAt = m_inner->tell();
  if (innerAt < 0) return false;
  size = m_logical;
  if (m_headerRead) {
    size = m_blockLogicalStart + m_header.unpacked;
    if (!passBlock(m_dataStart, m_header.packed)) return false;
  } else if (m_logical != 0 && !passBlock(innerAt - 1, 1)) {
    return false;
  }
  if (!walkBlocks(size, end)) return false;
  m_inner->seek(innerAt, SeekFromBeginning);
  return m_inner->state() == StorageOk || m_inner->state() == StorageAtEnd;
}

// ---- document and block queries ---------------------------------------------

int CompressedStorage::byteOrder() {
  readFirstHeader();
  return m_byteOrder;
}

int CompressedStorage::checkDocument(std::uint32_t& version) {
  readFirstHeader();
  version = 0;
  if (!m_infoProcessed && m_firstHeaderFailed) return -1;
  if (m_info.formatVersion == 1) return 0;
  if (std::memcmp(m_info.signature, Signature, sizeof m_info.signature) != 0) return -1;
  if (m_info.formatVersion != 2) return -2;
  version = m_info.documentVersion;
  if (std::memcmp(m_info.type, m_expectedType, TypeSize) != 0) return -3;
  if (m_info.documentVersion > m_expectedVersion) return -4;
  return 1;
}

bool CompressedStorage::documentVersion(std::uint32_t& version) const {
  if (!m_infoProcessed) return false;
  version = m_info.documentVersion;
  return true;
}

void CompressedStorage::findCurrentBlock() {
  if (m_state != StorageOk || !settle()) return;
  if (!m_headerRead && !m_blockOpen && readable()) ensureBlock();
}

std::uint32_t CompressedStorage::blockKind() {
  findCurrentBlock();
  return m_headerRead || m_blockOpen ? m_header.kind : CodecNone;
}

std::uint64_t CompressedStorage::blockPosition() {
  findCurrentBlock();
  return m_headerRead || m_blockOpen ? m_logical - m_blockLogicalStart : 0;
}

std::uint64_t CompressedStorage::blockSize() {
  findCurrentBlock();
  if (m_blockOpen) return m_blockWritten;
  return m_headerRead ? m_header.unpacked : 0;
}

bool CompressedStorage::skipBlock() {
  if (!readable() || m_blockOpen) return false;
  m_stoppedAtEnd = false;
  if (!settle() || !ensureBlock()) return false;
  const std::uint64_t end = m_blockLogicalStart + m_header.unpacked;
  if (!endReadBlock()) {
    m_state = StorageFailed;
    return false;
  }
  m_logical = end;
  m_historyFilled = 0;
  return true;
}

}  // namespace YQ::GP
