/*
 * Joins a list of separate parts into one continuous byte stream with a single position. That
 * position consists of the current part's index, the offset at which this part starts and the
 * part's own cursor; read(), write() and seek() move from part to part through selectPart(). Bit 0
 * of m_flags, set by write(), makes getPartSize() flush a part before asking for its size.
 * Transfers return the number of bytes moved, which can be short, and record outcomes in m_state.
 */
#include "yq/gp/containers/MultiPartStorage.hpp"

#include <algorithm>

#include "yq/gp/storage/FileStorage.hpp"

namespace YQ::GP {

template <class Part>
MultiPartStorage<Part>::~MultiPartStorage() {
  MultiPartStorage<Part>::close();
}

template <class Part>
void MultiPartStorage<Part>::releasePart(std::int32_t index) {
  // Only the slot is emptied. The list keeps its length, so the other parts keep their indexes; an
  // index outside the list is ignored.
  if (inList(index)) m_parts[static_cast<std::size_t>(index)].reset();
}

template <class Part>
void MultiPartStorage<Part>::close() {
  for (std::size_t i = 0; i < m_parts.size(); ++i) releasePart(static_cast<std::int32_t>(i));
  m_parts.clear();
  m_currentPart = -1;
  m_currentPartOffset = 0;
  m_mode = StorageModeNone;
  m_state = StorageClosed;
}

template <class Part>
void MultiPartStorage<Part>::flush() {}

template <class Part>
std::int64_t MultiPartStorage<Part>::size() {
  std::int64_t total = 0;
  for (std::size_t i = 0; i < m_parts.size(); ++i) total += getPartSize(static_cast<std::int32_t>(i));
  // The bit may be cleared only after the loop: it makes getPartSize() flush each part, and
  // clearing it earlier would leave later parts unflushed when measured.
  m_flags &= ~1u;
  return total;
}

template <class Part>
std::int64_t MultiPartStorage<Part>::getPartCapacity(std::int32_t index) {
  return writable() ? getMaxPartSize() : getPartSize(index);
}

template <class Part>
std::int64_t MultiPartStorage<Part>::getPartSize(std::int32_t index) {
  Part* part = slot(index);
  if (part == nullptr) return 0;
  // Bytes still buffered in the part could be missing from its size. The bit stays set because it
  // stands for all parts, not just this one.
  if ((m_flags & 1u) != 0) part->flush();
  return static_cast<std::int64_t>(part->size());
}

template <class Part>
std::int64_t MultiPartStorage<Part>::getPartOffset(std::int32_t index) {
  std::int64_t sum = 0;
  for (std::int32_t j = 0; j < index; ++j) sum += getPartSize(j);
  return sum;
}

// Moves to the start of a part, opening it if its slot is empty. An index outside the list is
// tried only when writable; the plain false at the end does not set m_state, so callers follow up
// with failNoPart().
template <class Part>
bool MultiPartStorage<Part>::selectPart(std::int32_t index) {
  if (inList(index)) {
    makeCurrent(0, 0);
    if (Part* part = slot(index)) {
      makeCurrent(index, getPartOffset(index));
      part->seek(0, SeekFromBeginning);
      return good(part->state());
    }
    if (openPart(index)) {
      makeCurrent(index, getPartOffset(index));
      slot(index)->seek(0, SeekFromBeginning);
      return true;
    }
    releasePart(index);
    makeCurrent(0, 0);
    m_state = StorageFailed;
    return false;
  }
  if (writable() && index != -1 && openPart(index)) {
    makeCurrent(index, getPartOffset(index));
    slot(index)->seek(0, SeekFromBeginning);
    return true;
  }
  return false;
}

// Reads across part borders: with parts of 100 bytes, position 90 and count 30, the first pass
// takes 10 bytes, selectPart() rewinds the next part, and the second pass takes 20.
template <class Part>
std::uint64_t MultiPartStorage<Part>::read(void* buffer, std::uint64_t count) {
  if (count == 0) return 0;
  if (m_currentPart < 0 && !selectPart(0)) {
    failNoPart();
    return 0;
  }
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::uint64_t total = 0;
  while (count > 0 && inList(m_currentPart)) {
    Part* part = slot(m_currentPart);
    if (part == nullptr) {
      if (!selectPart(m_currentPart)) {
        failNoPart();
        return total;
      }
      part = slot(m_currentPart);
    }
    const std::int64_t partSize = getPartSize(m_currentPart);
    const std::int64_t available = std::max<std::int64_t>(0, partSize - part->tell());
    const auto avail = static_cast<std::uint64_t>(available);
    if (count <= avail) {
      const std::uint64_t got = part->read(out, count);
      total += got;
      if (got < count) {
        m_state = StorageFailed;
      } else if (part->tell() == partSize) {
        m_state = StorageAtEnd;
      } else if (good(part->state())) {
        m_state = StorageOk;
      }
      return total;
    }
    if (avail > 0) {
      const std::uint64_t got = part->read(out, avail);
      total += got;
      if (got < avail) {
        m_state = StorageFailed;
        return total;
      }
      out += got;
      count -= got;
      // A read never creates a part: past the last one it stops at the end.
      if (!inList(m_currentPart + 1)) {
        m_state = StorageAtEnd;
        return total;
      }
      if (!selectPart(m_currentPart + 1)) {
        failNoPart();
        return total;
      }
      continue;
    }
    // The position is at the very end of a part, where seek() leaves it for a target on a border,
    // so step into the next part.
    if (inList(m_currentPart + 1)) {
      if (!selectPart(m_currentPart + 1)) {
        failNoPart();
        return total;
      }
      continue;
    }
    m_state = StorageAtEnd;
    return total;
  }
  return total;
}

template <class Part>
std::uint64_t MultiPartStorage<Part>::write(const void* data, std::uint64_t count) {
  // Nothing to write changes nothing.
  if (count == 0) return 0;
  if (m_currentPart < 0 && !selectPart(0)) {
    failNoPart();
    return 0;
  }
  const auto* in = static_cast<const std::uint8_t*>(data);
  std::uint64_t total = 0;
  while (count > 0 && m_currentPart >= 0) {
    if (slot(m_currentPart) == nullptr) {
      if (!openPart(m_currentPart)) {
        releasePart(m_currentPart);
        m_state = StorageFailed;
        return total;
      }
      slot(m_currentPart)->seek(0, SeekFromBeginning);
    }
    Part* part = slot(m_currentPart);
    const std::int64_t at = part->tell();
    // Room is counted from the position, not from the part's size, so existing bytes are
    // overwritten. At position 90 with a maximum of 100, a write of 30 puts 10 here and 20 into
    // the next part.
    const auto room = static_cast<std::uint64_t>(std::max<std::int64_t>(0, getPartCapacity(m_currentPart) - at));
    if (room > 0) {
      const std::uint64_t piece = std::min(count, room);
      const std::uint64_t written = part->write(in, piece);
      // Needed before the next pass: selectPart() adds up part sizes, and these must include the
      // bytes just written.
      m_flags |= 1u;
      total += written;
      if (written < piece) {
        // A part that refuses bytes ends the write.
        m_state = StorageFailed;
        return total;
      }
      in += written;
      count -= written;
      if (count == 0) break;
      continue;
    }
    // The part is full: go on in the next one. A part that can hold nothing
    // would make this loop forever.
    if (at <= 0 || !selectPart(m_currentPart + 1)) {
      failNoPart();
      return total;
    }
  }
  if (total == 0) {
    m_state = StorageFailed;
    return 0;
  }
  m_flags |= 1u;
  m_state = StorageOk;
  return total;
}

template <class Part>
std::int64_t MultiPartStorage<Part>::tell() {
  if (m_currentPart < 0) {
    m_state = StorageFailed;
    return -1;
  }
  Part* part = slot(m_currentPart);
  if (part == nullptr) return 0;
  return m_currentPartOffset + part->tell();
}

template <class Part>
void MultiPartStorage<Part>::seek(std::int64_t offset, int mode) {
  std::int64_t target = 0;
  switch (mode) {
    case SeekFromBeginning:
      target = offset;
      break;
    case SeekFromCurrent: {
      const std::int64_t at = std::max<std::int64_t>(0, tell());
      if (__builtin_add_overflow(offset, at, &target)) target = -1;
      break;
    }
    case SeekFromEnd:
      // The offset counts backwards: with a size of 240, an offset of 40 leads to 200.
      target = size() - offset;
      break;
    default:
      return;
  }
  if (target < 0) {
    m_state = StorageFailed;
    return;
  }
  // Handled apart from the loop because a writable storage with an empty list can still open its
  // first part here.
  if (target == 0) {
    if (!selectPart(0)) {
      failNoPart();
      return;
    }
  } else {
    std::int64_t sum = 0;
    bool reached = false;
    for (std::int32_t i = 0; inList(i); ++i) {
      makeCurrent(i, sum);
      if (slot(i) == nullptr && !selectPart(i)) {
        failNoPart();
        return;
      }
      const std::int64_t partSize = getPartSize(i);
      // The <= keeps a target on a border at the end of the earlier part: with parts of 100,
      // target 100 gives part 0, position 100. Without it the end of the last part could not be
      // reached.
      if (target <= sum + partSize) {
        slot(i)->seek(target - sum, SeekFromBeginning);
        reached = true;
        break;
      }
      if (partSize == 0) break;
      sum += partSize;
    }
    if (!reached) {
      // Beyond the last part: no part is created for a seek.
      failNoPart();
      return;
    }
  }
  Part* part = slot(m_currentPart);
  if (part == nullptr || !good(part->state())) {
    m_state = StorageFailed;
  } else if (!good(m_state)) {
    m_state = StorageOk;
  }
}

// The method bodies live in this source file, so each further part type needs its own
// instantiation here to link.
template class MultiPartStorage<FileStorage>;

}  // namespace YQ::GP
