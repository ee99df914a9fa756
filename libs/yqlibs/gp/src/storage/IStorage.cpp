/*
 * Holds the storage interface's shared defaults: an open test based on the state alone, and 32-bit
 * position calls built on tell and seek.
 */
#include "yq/gp/storage/IStorage.hpp"

#include <stdexcept>

namespace YQ::GP {

IStorage::~IStorage() = default;

bool IStorage::isOpen() const { return m_state != StorageClosed; }

// An unknown position of -1 is still -1 after the narrowing.
std::int32_t IStorage::position() { return static_cast<std::int32_t>(static_cast<std::uint64_t>(tell())); }

void IStorage::setPosition(std::int32_t offset, int mode) { seek(static_cast<std::int64_t>(offset), mode); }

int toSeekMode(int mode) {
  if (mode == SeekFromBeginning || mode == SeekFromCurrent || mode == SeekFromEnd) return mode;
  throw std::invalid_argument("GP::toSeekMode: unknown seek mode");
}

}  // namespace YQ::GP
