#include "yq/gp/storage/MemoryStream.hpp"

namespace YQ::GP {

MemoryStream::~MemoryStream() = default;

// The storage's opens expect a closed storage: an open one is closed first,
// so that an owned buffer of its previous use is freed.
bool MemoryStream::openBuffer(int mode, void* data, std::uint64_t size) {
  close();
  return m_memory.openBuffer(mode, data, size);
}

bool MemoryStream::openGrowable(int mode, std::uint64_t initialSize, std::uint64_t blockSize) {
  close();
  return m_memory.openGrowable(mode, initialSize, blockSize);
}

bool MemoryStream::openGrowableByFactor(int mode, std::uint64_t initialSize, float factor) {
  close();
  return m_memory.openGrowableByFactor(mode, initialSize, factor);
}

void MemoryStream::close() {
  if (m_memory.isOpen()) m_memory.close();
}

}  // namespace YQ::GP
