/*
 * Collects writes in a ring buffer in front of another storage and passes them on when room runs
 * out, on flush() and on close(). Reads and seeks flush first, and a failed flush there puts the
 * storage into the failed state, which stops further reads and writes. open() has to come first,
 * and its ownsInner decides whether close() deletes the inner storage.
 */
#include "yq/gp/storage/CachingStorage.hpp"

#include <algorithm>

namespace YQ::GP {

CachingStorage::~CachingStorage() { close(); }

bool CachingStorage::open(std::uint64_t cacheSize, IStorage* inner, bool ownsInner) {
  m_ring.allocate(cacheSize, 1);
  m_inner = inner;
  m_ownsInner = ownsInner;
  m_mode = inner != nullptr ? inner->mode() : StorageModeNone;
  m_state = StorageOk;
  return true;
}

void CachingStorage::close() {
  if (m_inner != nullptr) {
    flush(0);
    m_ring.clear();
    if (m_ownsInner) delete m_inner;
    m_inner = nullptr;
    m_ownsInner = false;
  }
  m_mode = StorageModeNone;
  m_state = StorageClosed;
}

// A maxBytes of 0 means everything. Only the bytes the inner storage took leave the ring, so after
// a short write the next flush goes on with the first unwritten byte.
bool CachingStorage::flush(std::uint64_t maxBytes) {
  if (m_inner == nullptr) return m_ring.empty();
  std::uint64_t remaining = m_ring.used();
  if (maxBytes != 0) remaining = std::min(remaining, maxBytes);
  while (remaining != 0) {
    const std::uint64_t n = std::min(m_ring.contiguousUsed(), remaining);
    const std::uint64_t written = m_inner->write(m_ring.channel(0) + m_ring.readIndex(), n);
    m_ring.consume(written);
    if (written < n) return false;
    remaining -= n;
  }
  return true;
}

std::uint64_t CachingStorage::write(const void* data, std::uint64_t count) {
  if (m_state != StorageOk && m_state != StorageAtEnd) return 0;
  const std::uint64_t capacity = m_ring.capacity();
  if (m_ring.free() < count && !flush(std::min(capacity, count))) return 0;
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  std::uint64_t direct = 0;
  // The flush above has emptied the ring in this case, so the order is kept: with capacity 100 and
  // 250 bytes, 150 go straight to the inner storage and the last 100 into the ring.
  if (count > capacity) {
    direct = count - capacity;
    const std::uint64_t written = m_inner->write(bytes, direct);
    if (written < direct) return written;
  }
  const unsigned char* rest = bytes + direct;
  m_ring.write(&rest, count - direct);
  return count;
}

std::uint64_t CachingStorage::read(void* buffer, std::uint64_t count) {
  if (m_state != StorageOk && m_state != StorageAtEnd) return 0;
  // Cached bytes go out first, so that they land where they were written.
  if (!flush(0)) {
    m_state = StorageFailed;
    return 0;
  }
  return m_inner->read(buffer, count);
}

std::int64_t CachingStorage::tell() { return m_inner != nullptr ? m_inner->tell() : -1; }

void CachingStorage::seek(std::int64_t offset, int mode) {
  if (m_inner == nullptr) return;
  if (!flush(0)) {
    m_state = StorageFailed;
    return;
  }
  m_inner->seek(offset, mode);
}

}  // namespace YQ::GP
