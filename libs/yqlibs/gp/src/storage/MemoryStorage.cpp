/*
 * Keeps storage in a block of memory: either the caller's buffer, whose size is fixed, or an owned
 * one that grows by whole blocks or by a factor. The position stays within m_size, so m_size -
 * m_position is the room left and cannot wrap. A write that needs more room asks grow, which
 * answers how many bytes may be copied. Only an owned buffer is freed on close.
 */
#include "yq/gp/storage/MemoryStorage.hpp"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace YQ::GP {

MemoryStorage::~MemoryStorage() { close(); }

bool MemoryStorage::openBuffer(int mode, void* data, std::uint64_t size) {
  m_ownsBuffer = false;
  m_data = static_cast<unsigned char*>(data);
  // A null buffer gets size zero, so no transfer ever touches it.
  m_size = data != nullptr ? size : 0;
  m_blockSize = 0;
  m_factor = 0.0f;
  m_position = 0;
  m_mode = mode;
  m_state = StorageOk;
  return true;
}

bool MemoryStorage::allocateOwned(std::uint64_t size) {
  // Every byte of the size reads back defined: zeros until written, never
  // what the heap held before.
  void* p = std::calloc(size != 0 ? size : 1, 1);
  if (p == nullptr) return false;
  m_ownsBuffer = true;
  m_data = static_cast<unsigned char*>(p);
  m_size = size;
  m_position = 0;
  return true;
}

bool MemoryStorage::openGrowable(int mode, std::uint64_t initialSize, std::uint64_t blockSize) {
  // Without an initial size the buffer starts with one block.
  if (!allocateOwned(initialSize != 0 ? initialSize : blockSize)) return false;
  m_blockSize = blockSize;
  m_factor = 0.0f;
  m_mode = mode;
  m_state = StorageOk;
  return true;
}

bool MemoryStorage::openGrowableByFactor(int mode, std::uint64_t initialSize, float factor) {
  if (!allocateOwned(initialSize)) return false;
  m_blockSize = 0;
  m_factor = factor;
  m_mode = mode;
  m_state = StorageOk;
  return true;
}

void MemoryStorage::close() {
  if (m_ownsBuffer) std::free(m_data);
  m_ownsBuffer = false;
  m_data = nullptr;
  m_position = 0;
  m_size = 0;
  m_blockSize = 0;
  m_factor = 0.0f;
  m_mode = StorageModeNone;
  m_state = StorageClosed;
}

// Makes room for count bytes at the position and returns count. When it refuses, it marks the
// storage failed and returns what still fits, so write stores that part and reports a short count.
std::uint64_t MemoryStorage::grow(std::uint64_t count) {
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t fits = m_size - m_position;
  auto refuse = [&] {
    m_state = StorageFailed;
    return fits;
  };
  if (!m_ownsBuffer || m_handedOut) return refuse();
  // Checked before the addition below, which could otherwise overflow and make the required end
  // look small.
  if (count > max - m_position) return refuse();
  const std::uint64_t required = m_position + count;

  std::uint64_t newSize = m_size;
  if (m_blockSize != 0) {
    // Rounds up to whole blocks: with blocks of 4096, a required end of 5000 takes 2 blocks, or
    // 8192 bytes.
    const std::uint64_t blocks = required / m_blockSize + (required % m_blockSize != 0 ? 1 : 0);
    if (blocks > max / m_blockSize) return refuse();
    newSize = blocks * m_blockSize;
  } else if (m_factor > 0.0f) {
    while (newSize < required) {
      // The factor is the share added, not the multiplier: from 100 bytes with factor 0.5, a
      // required end of 200 is met by going to 150 and then 225.
      const double step = std::floor(static_cast<double>(newSize) * static_cast<double>(m_factor));
      // A step of nothing would never arrive: go straight to the required end.
      if (step < 1.0 || step >= static_cast<double>(max - newSize)) {
        newSize = required;
        break;
      }
      newSize += static_cast<std::uint64_t>(step);
    }
  } else {
    return refuse();
  }

  if (newSize > m_size) {
    void* p = std::realloc(m_data, newSize);
    if (p == nullptr) return refuse();
    m_data = static_cast<unsigned char*>(p);
    // realloc leaves the added bytes undefined; they are cleared to keep the promise made in
    // allocateOwned.
    std::memset(m_data + m_size, 0, newSize - m_size);
    m_size = newSize;
  }
  m_state = StorageOk;
  return count;
}

void MemoryStorage::markAtEnd() {
  if (m_position == m_size && m_state != StorageClosed && m_state != StorageFailed) m_state = StorageAtEnd;
}

std::uint64_t MemoryStorage::read(void* buffer, std::uint64_t count) {
  if (m_state != StorageOk && m_state != StorageAtEnd) return 0;
  // A read past the end still delivers the bytes that are left, but the state stays failed because
  // markAtEnd does not override a failure.
  if (count > m_size - m_position) {
    m_state = StorageFailed;
    count = m_size - m_position;
  }
  if (count != 0) std::memcpy(buffer, m_data + m_position, count);
  m_position += count;
  markAtEnd();
  return count;
}

std::uint64_t MemoryStorage::write(const void* data, std::uint64_t count) {
  if (m_state != StorageOk && m_state != StorageAtEnd) return 0;
  if ((m_mode & StorageModeWrite) == 0) {
    m_state = StorageFailed;
    return 0;
  }
  if (count > m_size - m_position) count = grow(count);
  if (count != 0) std::memcpy(m_data + m_position, data, count);
  m_position += count;
  markAtEnd();
  return count;
}

std::int64_t MemoryStorage::tell() { return m_state != StorageClosed ? static_cast<std::int64_t>(m_position) : -1; }

void MemoryStorage::seek(std::int64_t offset, int mode) {
  // A closed storage has no buffer to move in.
  if (m_state == StorageClosed) return;
  if (mode == SeekFromCurrent && m_state == StorageFailed) return;
  // Targets are worked out in 128 bits so that no offset can wrap into range.
  __int128 target;
  switch (mode) {
    case SeekFromBeginning:
      target = offset;
      break;
    case SeekFromCurrent:
      target = static_cast<__int128>(m_position) + offset;
      break;
    case SeekFromEnd:
      target = static_cast<__int128>(m_size) + offset;
      break;
    default:
      target = m_position;
      break;
  }
  // The position just after the last byte is allowed and gives StorageAtEnd.
  if (target < 0 || target > static_cast<__int128>(m_size)) {
    m_state = StorageFailed;
    return;
  }
  m_position = static_cast<std::uint64_t>(target);
  m_state = m_position == m_size ? StorageAtEnd : StorageOk;
}

unsigned char* MemoryStorage::beginDirectWrite(std::uint64_t count) {
  if (count > m_size - m_position) {
    grow(count);
    // grow reports a refusal through the state; its return value alone would not show whether all
    // the room is there.
    if (m_state != StorageOk && m_state != StorageAtEnd) return nullptr;
  }
  // From now on grow refuses, because realloc could move the buffer away from under the returned
  // pointer.
  m_handedOut = true;
  return m_data + m_position;
}

bool MemoryStorage::reserve(std::uint64_t total) {
  // grow counts from the position: at position 10, a total of 100 asks for 90 more. The position
  // itself does not move.
  if (m_size < total) grow(total - m_position);
  return m_size >= total;
}

}  // namespace YQ::GP
