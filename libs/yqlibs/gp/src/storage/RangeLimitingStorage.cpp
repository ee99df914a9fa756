/*
 * Presents a window of another storage as a storage of its own, with positions counted from the
 * window's start. The only position is the inner storage's: relativePosition derives the window's
 * from it for read, write and tell, so moving the inner storage directly moves the window as well.
 * A length of 0 means the window has no upper end.
 */
#include "yq/gp/storage/RangeLimitingStorage.hpp"

namespace YQ::GP {

RangeLimitingStorage::~RangeLimitingStorage() { close(); }

// The inner storage must already stand inside the window. With ownsInner set, a failed open
// deletes it too, so the caller must not use it afterwards.
bool RangeLimitingStorage::open(std::uint64_t start, std::uint64_t length, IStorage* inner, bool ownsInner) {
  m_start = start;
  m_length = length;
  m_inner = inner;
  m_ownsInner = ownsInner;
  m_mode = inner != nullptr ? inner->mode() : StorageModeNone;
  m_state = StorageOk;
  std::int64_t rel;
  if (inner == nullptr || !relativePosition(rel)) {
    close();
    return false;
  }
  return true;
}

void RangeLimitingStorage::close() {
  if (m_ownsInner) delete m_inner;
  m_inner = nullptr;
  m_ownsInner = false;
  m_mode = StorageModeNone;
  m_state = StorageClosed;
}

bool RangeLimitingStorage::relativePosition(std::int64_t& out) {
  if (m_inner == nullptr) return false;
  const std::int64_t at = m_inner->tell();
  if (at < 0 || static_cast<std::uint64_t>(at) < m_start) return false;
  const std::uint64_t rel = static_cast<std::uint64_t>(at) - m_start;
  // A position equal to the length is still valid: it is the window's end.
  if (m_length != 0 && rel > m_length) return false;
  out = static_cast<std::int64_t>(rel);
  return true;
}

bool RangeLimitingStorage::fit(std::uint64_t& count) {
  if (m_length == 0) return true;
  std::int64_t rel;
  if (!relativePosition(rel)) return false;
  const std::uint64_t left = m_length - static_cast<std::uint64_t>(rel);
  // With length 50 and position 45, a request for 20 bytes is cut to 5; at position 50 it becomes
  // 0.
  if (count > left) count = left;
  return true;
}

std::uint64_t RangeLimitingStorage::read(void* buffer, std::uint64_t count) {
  if (m_state != StorageOk && m_state != StorageAtEnd) return 0;
  if (!fit(count)) return 0;
  return m_inner->read(buffer, count);
}

std::uint64_t RangeLimitingStorage::write(const void* data, std::uint64_t count) {
  if (m_state != StorageOk && m_state != StorageAtEnd) return 0;
  if (!fit(count)) return 0;
  return m_inner->write(data, count);
}

std::int64_t RangeLimitingStorage::tell() {
  std::int64_t rel;
  return relativePosition(rel) ? rel : -1;
}

void RangeLimitingStorage::seek(std::int64_t offset, int mode) {
  if (m_inner == nullptr) return;
  // Offsets from the end count backwards, so they are positive too; only a move from the current
  // position may be negative.
  if (offset < 0 && mode != SeekFromCurrent) {
    m_state = StorageFailed;
    return;
  }
  switch (mode) {
    case SeekFromBeginning:
      m_inner->seek(static_cast<std::int64_t>(m_start) + offset, SeekFromBeginning);
      break;
    case SeekFromCurrent:
      m_inner->seek(offset, SeekFromCurrent);
      break;
    case SeekFromEnd:
      if (m_length != 0) {
        if (static_cast<std::uint64_t>(offset) > m_length) {
          m_state = StorageFailed;
          return;
        }
        // Start 100, length 50 and offset 10 put the inner storage at 140. The check above keeps
        // the target from falling before the start.
        m_inner->seek(static_cast<std::int64_t>(m_start + m_length - static_cast<std::uint64_t>(offset)),
                      SeekFromBeginning);
      } else {
        m_inner->seek(offset, SeekFromEnd);
      }
      break;
    default:
      break;
  }
  const int innerState = m_inner->state();
  if (innerState == StorageClosed || innerState == StorageAtEnd || innerState == StorageFailed) {
    m_state = innerState;
    return;
  }
  std::int64_t rel;
  // The inner seek can succeed and still land outside the window. That fails this storage, but the
  // inner one is not moved back.
  if (!relativePosition(rel)) {
    m_state = StorageFailed;
  } else if (m_length != 0 && static_cast<std::uint64_t>(rel) == m_length) {
    m_state = StorageAtEnd;
  } else {
    m_state = StorageOk;
  }
}

}  // namespace YQ::GP
