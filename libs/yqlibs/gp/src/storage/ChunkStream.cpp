/*
 * Reads and writes nested chunks, each a 32-bit word, a 32-bit payload size and the payload, all
 * within one root chunk that attaching opens and detaching closes. A reader's stack holds the
 * bytes left in each open chunk; a writer's holds where the size words stand, because a size is
 * known only at the end. Over a compressed storage that cannot be patched, size words wait in a
 * ring cache or are spilled into uncompressed blocks that the inner storage can overwrite. A
 * failure sticks until the next attach. The file variant replaces its target only when it is
 * closed with success.
 */
#include "yq/gp/storage/ChunkStream.hpp"

#include <algorithm>
#include <limits>

#include "yq/gp/storage/CompressedStorage.hpp"

namespace YQ::GP {

namespace {

// The stack grows in steps of this many entries.
constexpr std::size_t StackStep = 50;
// Pending headers whose size words lie closer than this to the first one are
// written into the same uncompressed block.
constexpr std::int64_t SpillGather = 100;
constexpr std::uint64_t SizeWordBytes = 4;

void putLE32(unsigned char* out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(v >> (8 * i));
}

std::uint32_t getLE32(const unsigned char* in) {
  return std::uint32_t{in[0]} | (std::uint32_t{in[1]} << 8) | (std::uint32_t{in[2]} << 16) |
         (std::uint32_t{in[3]} << 24);
}

bool healthy(const IStorage& storage) { return storage.state() == StorageOk || storage.state() == StorageAtEnd; }

}  // namespace

ChunkStream::ChunkStream() { m_stack.reserve(StackStep); }

ChunkStream::~ChunkStream() {
  if (m_storage == nullptr) return;
  if (m_role == Role::Writer)
    detachWriter();
  else
    detachReader();
}

bool ChunkStream::setFailedIf(bool condition) {
  if (condition) m_ok = false;
  return !m_ok;
}

bool ChunkStream::fail() {
  m_ok = false;
  return false;
}

std::size_t ChunkStream::depth() const { return cached() ? m_stack.size() / 2 : m_stack.size(); }

// ---- storage helpers --------------------------------------------------------

bool ChunkStream::storageHealthy() const { return m_storage != nullptr && healthy(*m_storage); }

// got is set even when the read falls short, so that read() can charge the bytes that did arrive.
bool ChunkStream::readRaw(void* buffer, std::uint64_t count, std::uint64_t* got) {
  if (!m_ok) return false;
  const std::uint64_t n = m_storage->read(buffer, count);
  if (got != nullptr) *got = n;
  if (n != count || !storageHealthy()) return fail();
  return true;
}

bool ChunkStream::writeToStorage(const void* data, std::uint64_t count) {
  if (!m_ok) return false;
  const std::uint64_t n = m_storage->write(data, count);
  if (n != count || !storageHealthy()) return fail();
  return true;
}

// While a header waits or bytes are cached, everything goes through the cache; a direct write
// would overtake the cached bytes.
bool ChunkStream::writeRaw(const void* data, std::uint64_t count) {
  if (cached() && (headerPending() || m_used != 0)) return cacheWrite(static_cast<const unsigned char*>(data), count);
  return writeToStorage(data, count);
}

std::int64_t ChunkStream::tell() {
  const std::int64_t at = m_storage->tell();
  if (at < 0 || !storageHealthy()) fail();
  return at;
}

bool ChunkStream::seek(std::int64_t offset, int mode) {
  m_storage->seek(offset, mode);
  if (!storageHealthy()) return fail();
  return m_ok;
}

void ChunkStream::push(std::int64_t entry) {
  if (m_stack.size() == m_stack.capacity()) m_stack.reserve(m_stack.capacity() + StackStep);
  m_stack.push_back(entry);
}

bool ChunkStream::pop(std::int64_t& entry) {
  if (m_stack.empty()) return fail();
  entry = m_stack.back();
  m_stack.pop_back();
  return true;
}

void ChunkStream::resetStack() {
  m_stack.clear();
  m_inData = false;
  m_shortReadAllowed = false;
  m_pending = 0;
}

// ---- attaching ----------------------------------------------------------------

void ChunkStream::detachAny() {
  if (m_storage != nullptr) (m_role == Role::Writer) ? detachWriter() : detachReader();
  abandonStorage();
}

bool ChunkStream::attach(IStorage* storage, Role role) {
  m_ok = true;
  m_storage = storage;
  m_role = role;
  if (!storageHealthy()) fail();
  if (role == Role::Reader)
    enterChunk(RootChunk);
  else
    beginChunk(RootChunk);
  // The root chunk has been opened by here, so a storage whose root header cannot be read or
  // written is refused; forget() drops it and leaves m_ok false.
  if (!m_ok) forget();
  return m_ok;
}

void ChunkStream::abandonStorage() {
  forget();
  m_ok = false;
}

// Leaves m_ok alone, so that a detach can still return the outcome afterwards.
void ChunkStream::forget() {
  m_cache.reset();
  m_capacity = m_used = m_writeIndex = 0;
  m_compressed = nullptr;
  m_inner = nullptr;
  m_storage = nullptr;
  m_role = Role::None;
  resetStack();
}

// ---- reader -----------------------------------------------------------------

bool ChunkStream::attachReader(IStorage* storage) {
  detachAny();
  if (storage == nullptr || (storage->mode() & StorageModeRead) == 0) return false;
  return attach(storage, Role::Reader);
}

bool ChunkStream::detachReader() {
  if (m_storage == nullptr) return false;
  if (m_ok) {
    leaveChunk();
    if (!m_stack.empty()) fail();
  }
  forget();
  return m_ok;
}

std::uint32_t ChunkStream::enterChunk(std::uint32_t expected) {
  if (!m_ok || m_storage == nullptr) return 0;
  if (m_inData) return fail();
  unsigned char bytes[4];
  if (!readRaw(bytes, 4)) return 0;
  const std::uint32_t word = getLE32(bytes);
  if (expected == AnyChunk) {
    if (word == AnyChunk) return fail();
  } else {
    // The low 25 bits must match, and the top 7 hold a version that must not be 0. An expected
    // 0x04000041 wants exactly version 2, while 0x00000041 takes any version from 1 up.
    const std::uint32_t expectedVersion = expected >> 25;
    if (((word ^ expected) & 0x01FFFFFFu) != 0 || (word >> 25) == 0 ||
        (expectedVersion != 0 && expectedVersion != (word >> 25)))
      return fail();
  }
  if (!readRaw(bytes, 4)) return 0;
  const std::uint32_t size = getLE32(bytes);
  if (!m_stack.empty()) {
    // The chunk and its header must fit in what the parent has left.
    const std::int64_t needed = std::int64_t{size} + 8;
    if (needed > m_stack.back()) return fail();
    // The parent pays for the whole child at once, 20 bytes for a child of size 12, so leaving the
    // child needs no correction of the parent's count.
    m_stack.back() -= needed;
  }
  push(size);
  m_shortReadAllowed = false;
  m_inData = (expected & DataFlag) != 0;
  return word;
}

// Unread payload is skipped, so a caller may leave at any point: with 5 of 12 bytes read, this
// seeks 7 forward.
bool ChunkStream::leaveChunk() {
  if (!m_ok || m_storage == nullptr) return false;
  std::int64_t remaining = 0;
  if (!pop(remaining)) return false;
  m_inData = false;
  m_shortReadAllowed = false;
  // Always forward: a remaining count is never negative.
  if (remaining > 0) seek(remaining, SeekFromCurrent);
  return m_ok;
}

bool ChunkStream::read(void* buffer, std::uint32_t count) {
  if (!m_ok || m_storage == nullptr) return false;
  if (!m_inData || m_stack.empty()) return fail();
  // With 10 bytes left and 16 asked for, the stream fails unless short reads are allowed; then the
  // 10 bytes are read and the result is false with the stream still usable.
  const std::uint64_t n = std::min<std::uint64_t>(static_cast<std::uint64_t>(m_stack.back()), count);
  if (n < count && !m_shortReadAllowed) return fail();
  std::uint64_t got = 0;
  readRaw(buffer, n, &got);
  m_stack.back() -= static_cast<std::int64_t>(got);
  return m_ok && n == count;
}

// A marker byte other than 1 gives false without failing the stream, though the byte is used up; a
// nonzero refuse fails it before anything is read.
bool ChunkStream::readMarked(void* buffer, std::uint32_t count, int refuse) {
  if (!m_ok) return false;
  if (refuse != 0) return fail();
  unsigned char marker = 0;
  if (!read(&marker, 1)) return false;
  return marker == 1 && read(buffer, count);
}

// ---- writer -----------------------------------------------------------------

bool ChunkStream::attachWriter(IStorage* storage) {
  if (storage != nullptr && (storage->flags() & CompressedStorage::FlagNoPatching) != 0)
    return attachCachedWriter(storage, 0);
  detachAny();
  if (storage == nullptr || (storage->mode() & StorageModeWrite) == 0) return false;
  return attach(storage, Role::Writer);
}

bool ChunkStream::attachCachedWriter(IStorage* storage, std::int64_t cacheSize) {
  detachAny();
  if (storage == nullptr || (storage->mode() & StorageModeWrite) == 0 ||
      (storage->flags() & CompressedStorage::FlagNoPatching) == 0)
    return false;
  auto* compressed = dynamic_cast<CompressedStorage*>(storage);
  if (compressed == nullptr || compressed->inner() == nullptr) return false;
  // At least one size word must fit, because a spill relies on the first one being complete in the
  // cache.
  m_capacity = cacheSize < 1 ? DefaultCacheSize : std::max<std::uint64_t>(cacheSize, SizeWordBytes);
  m_cache.reset(new (std::nothrow) unsigned char[m_capacity]);
  if (!m_cache) return false;
  m_used = 0;
  m_writeIndex = 0;
  m_compressed = compressed;
  m_inner = compressed->inner();
  return attach(storage, Role::Writer);
}

bool ChunkStream::detachWriter() {
  if (m_storage == nullptr) return false;
  if (m_ok) {
    endChunk();
    if (!m_stack.empty()) fail();
  }
  forget();
  return m_ok;
}

bool ChunkStream::beginChunk(std::uint32_t word) {
  if (!m_ok || m_storage == nullptr) return false;
  // Refuses a chunk inside a data chunk, a version of 0 and a word whose low six bits are all set.
  if (m_inData || word < (1u << 25) || (word & 0x3F) == 0x3F) return fail();
  unsigned char bytes[4];
  putLE32(bytes, word);
  if (!writeRaw(bytes, 4)) return false;
  if (cached()) {
    // The -1 marks a size word that has no place in the inner storage yet; a spill replaces it.
    // Both entries go in before the size word is written, so that the header counts as pending and
    // the word stays in the cache.
    push(-1);
    push(logicalEnd());
  } else {
    const std::int64_t at = tell();
    if (!m_ok) return false;
    push(at);
  }
  putLE32(bytes, 0);
  if (!writeRaw(bytes, 4)) return false;
  m_inData = (word & DataFlag) != 0;
  return m_ok;
}

bool ChunkStream::write(const void* data, std::uint32_t count) {
  if (!m_ok || m_storage == nullptr) return false;
  if (!m_inData) return fail();
  return writeRaw(data, count);
}

bool ChunkStream::writeMarked(const void* data, std::uint32_t count) {
  const unsigned char marker = 1;
  return write(&marker, 1) && write(data, count);
}

bool ChunkStream::endChunk() {
  if (!m_ok || m_storage == nullptr) return false;
  m_inData = false;
  unsigned char bytes[4];
  if (!cached()) {
    std::int64_t sizeWordAt = 0;
    if (!pop(sizeWordAt)) return false;
    const std::int64_t end = tell();
    if (!m_ok) return false;
    // With the size word at 4 and the end at 24 the size is 16; the headers of child chunks count
    // as payload.
    const std::int64_t size = end - sizeWordAt - 4;
    if (size < 0 || size > std::numeric_limits<std::uint32_t>::max()) return fail();
    putLE32(bytes, static_cast<std::uint32_t>(size));
    return seek(sizeWordAt, SeekFromBeginning) && writeToStorage(bytes, 4) && seek(end, SeekFromBeginning);
  }

  if (m_stack.size() < 2) return fail();
  std::int64_t logicalSizeWord = 0;
  std::int64_t innerSizeWord = 0;
  pop(logicalSizeWord);
  pop(innerSizeWord);
  // A closed chunk that had been spilled lay below m_pending, which must not point past the
  // shorter stack.
  m_pending = std::min(m_pending, m_stack.size());
  const std::int64_t end = logicalEnd();
  const std::int64_t size = end - logicalSizeWord - 4;
  if (size < 0 || size > std::numeric_limits<std::uint32_t>::max()) return fail();
  putLE32(bytes, static_cast<std::uint32_t>(size));

  if (innerSizeWord >= 0) {
    // Spilled: the size word stands in an uncompressed block of the inner
    // storage.
    const std::int64_t back = m_inner->tell();
    if (back < 0) return fail();
    m_inner->seek(innerSizeWord, SeekFromBeginning);
    const bool written = healthy(*m_inner) && m_inner->write(bytes, 4) == 4;
    // The compressed storage goes on appending after this, so the inner position is put back even
    // when the write failed.
    m_inner->seek(back, SeekFromBeginning);
    if (!written || !healthy(*m_inner)) return fail();
    return m_ok;
  }

  // Still in the cache.
  const std::uint64_t distance = static_cast<std::uint64_t>(end - logicalSizeWord);
  if (distance > m_used || distance < SizeWordBytes) return fail();
  // Counted back from the write position: with capacity 16, write index 3 and distance 10 the word
  // starts at 9. Adding the capacity first keeps the unsigned difference from wrapping. The word
  // itself may run over the ring's end, hence the copy byte by byte.
  std::uint64_t index = (m_writeIndex + m_capacity - distance) % m_capacity;
  for (unsigned char b : bytes) {
    m_cache[index] = b;
    index = (index + 1) % m_capacity;
  }
  if (!headerPending()) cacheWriteOut(m_used);
  return m_ok;
}

// ---- header cache -----------------------------------------------------------

std::int64_t ChunkStream::logicalEnd() const { return m_compressed->tell() + static_cast<std::int64_t>(m_used); }

void ChunkStream::cacheCopyIn(const unsigned char* data, std::uint64_t count) {
  while (count != 0) {
    const std::uint64_t piece = std::min(count, m_capacity - m_writeIndex);
    std::copy_n(data, piece, m_cache.get() + m_writeIndex);
    m_writeIndex = (m_writeIndex + piece) % m_capacity;
    m_used += piece;
    data += piece;
    count -= piece;
  }
}

void ChunkStream::cacheCopyOut(unsigned char* out, std::uint64_t count) const {
  std::uint64_t index = (m_writeIndex + m_capacity - m_used) % m_capacity;
  while (count != 0) {
    const std::uint64_t piece = std::min(count, m_capacity - index);
    std::copy_n(m_cache.get() + index, piece, out);
    index = (index + piece) % m_capacity;
    out += piece;
    count -= piece;
  }
}

// Writes the `count` oldest cached bytes to the compressed storage and drops
// them from the cache.
bool ChunkStream::cacheWriteOut(std::uint64_t count) {
  if (count > m_used) return fail();
  std::uint64_t index = (m_writeIndex + m_capacity - m_used) % m_capacity;
  while (count != 0 && m_ok) {
    const std::uint64_t piece = std::min(count, m_capacity - index);
    writeToStorage(m_cache.get() + index, piece);
    index = (index + piece) % m_capacity;
    m_used -= piece;
    count -= piece;
  }
  return m_ok;
}

bool ChunkStream::cacheWrite(const unsigned char* data, std::uint64_t count) {
  // Each spill resolves at least one pending header, so this ends.
  while (m_ok && m_used != 0 && m_capacity - m_used < count) spillCache();
  if (!m_ok) return false;
  // Spilling can settle every header and empty the cache, as when 500 bytes meet a cache of 100;
  // they then go straight out.
  if (m_used == 0 && !headerPending()) return writeToStorage(data, count);
  if (m_capacity - m_used < count) return fail();
  cacheCopyIn(data, count);
  return true;
}

// Makes room by no longer waiting for the oldest sizes: their words are written as they stand,
// uncompressed, and their inner positions go on the stack for endChunk() to patch.
bool ChunkStream::spillCache() {
  if (!m_ok) return false;
  if (!cached() || !headerPending()) return fail();
  const std::int64_t end = logicalEnd();
  const std::int64_t first = m_stack[m_pending + 1];
  // The cache starts with the first pending size word, complete.
  if (first != end - static_cast<std::int64_t>(m_used) || first + 4 > end) return fail();

  // An uncompressed block, opened by an empty write, takes the size words.
  const std::uint32_t codec = m_compressed->codec();
  m_compressed->setCodec(CompressedStorage::CodecNone);
  const unsigned char none = 0;
  if (!writeToStorage(&none, 0)) return false;
  // The empty write has opened the block, so this is where its next byte will land.
  const std::int64_t innerAt = m_inner->tell();
  if (innerAt < 0) return fail();

  std::int64_t resolvedEnd = first + 4;
  m_stack[m_pending] = innerAt;
  m_pending += 2;
  // With size words at 200, 240 and 300 and innerAt 1000, the second is noted at 1040 and 44 bytes
  // go out in this block; the third is 100 away and stays pending.
  while (headerPending()) {
    const std::int64_t at = m_stack[m_pending + 1];
    // A header just pushed by beginChunk() can stand at end with its size word not yet written, so
    // it has to wait.
    if (at - first >= SpillGather || at + 4 > end) break;
    m_stack[m_pending] = innerAt + (at - first);
    resolvedEnd = at + 4;
    m_pending += 2;
  }
  if (!cacheWriteOut(static_cast<std::uint64_t>(resolvedEnd - first))) return false;

  // The bytes up to the next pending size word go out with the codec of
  // before.
  m_compressed->setCodec(codec);
  if (!storageHealthy()) return fail();
  // Stopping at the next pending size word keeps the rule that the cache starts with one.
  const std::int64_t next = headerPending() ? std::min(m_stack[m_pending + 1], end) : end;
  return cacheWriteOut(static_cast<std::uint64_t>(next - resolvedEnd));
}

// ---- file classes -----------------------------------------------------------

ChunkFileStream::~ChunkFileStream() { discard(); }

// The destructor needs this too: the base class's destructor runs after m_file is gone and must
// find no storage attached.
void ChunkFileStream::discard() {
  if (!m_file.isOpen()) return;
  if (!m_writer) {
    close();
    return;
  }
  // Only `close` commits: the old file stays as it was.
  abandonStorage();
  m_file.abandonReplacement();
}

bool ChunkFileStream::open(const std::filesystem::path& path) {
  discard();
  // The writer's file replaces the one at `path` only when it is whole.
  const bool opened = m_writer ? m_file.openReplacement(path, StorageModeWrite)
                               : m_file.open(path, StorageModeRead, FileStorage::NoLock);
  if (!opened) return false;
  if (m_writer ? attachWriter(&m_file) : attachReader(&m_file)) return true;
  // Given up before the close, so that closing does not put the unfinished file in place.
  m_file.abandonReplacement();
  m_file.close();
  return false;
}

bool ChunkFileStream::close() {
  if (!m_writer) {
    const bool ok = detachReader();
    m_file.close();
    return ok;
  }
  // Detaching writes the root chunk's size, so it has to come before the file is closed and put in
  // place.
  if (!detachWriter()) {
    m_file.abandonReplacement();
    return false;
  }
  return m_file.close();
}

}  // namespace YQ::GP
