/*
 * Gives storage that can only read forward and rewind a seek: seekTarget turns the request into an
 * absolute position, and seekTo reads and drops bytes until it gets there.
 */
#include "yq/gp/storage/EmulatedSeekingStorage.hpp"

#include <algorithm>

namespace YQ::GP {

EmulatedSeekingStorage::~EmulatedSeekingStorage() = default;

std::int64_t EmulatedSeekingStorage::seekTarget(std::int64_t offset, int mode) {
  // With no usable position to count from, the request is dropped and the state stays as it is.
  if (mode == SeekFromCurrent && (m_state == StorageClosed || m_state == StorageFailed)) return -1;
  std::int64_t target;
  switch (mode) {
    case SeekFromBeginning:
      target = offset;
      break;
    case SeekFromCurrent:
      target = tell() + offset;
      break;
    case SeekFromEnd:
      m_state = StorageFailed;
      return -1;
    // An unknown mode stays at the current position.
    default:
      target = tell();
      break;
  }
  if (target < 0) {
    m_state = StorageFailed;
    return -1;
  }
  return target;
}

void EmulatedSeekingStorage::seekTo(std::int64_t target) {
  const std::int64_t at = tell();
  std::uint64_t distance;
  // A failed stream is read again from the start.
  if (at >= 0 && target >= at && m_state != StorageFailed) {
    // From 100 to 250 this skips 150 bytes; from 100 to 40 the other branch rewinds and skips 40.
    distance = static_cast<std::uint64_t>(target - at);
  } else {
    rewind();
    distance = static_cast<std::uint64_t>(target);
  }
  if (distance != 0 && m_skipBuffer == nullptr) m_skipBuffer = std::make_unique<unsigned char[]>(SkipPiece);
  while (distance != 0) {
    const std::uint64_t piece = std::min(distance, SkipPiece);
    if (read(m_skipBuffer.get(), piece) != piece) {
      m_state = StorageFailed;
      return;
    }
    distance -= piece;
  }
}

void EmulatedSeekingStorage::seek(std::int64_t offset, int mode) {
  const std::int64_t target = seekTarget(offset, mode);
  if (target >= 0) seekTo(target);
}

}  // namespace YQ::GP
