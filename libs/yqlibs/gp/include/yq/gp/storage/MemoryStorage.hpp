#pragma once
// A storage over a block of memory: a caller's buffer, or an owned buffer that
// grows in blocks or by a factor as writes pass its end.
//
// The size is the buffer's capacity: reads, seeks from the end and the at-end
// state all use it, so a storage grown in blocks is usually not at its end
// after a write. A short read or write sets state 3, which stays until a
// successful seek from the beginning or the end, or a new open. A storage
// without write access refuses writes.
#include <cstdint>

#include "yq/gp/storage/IStorage.hpp"

namespace YQ::GP {

class MemoryStorage : public IStorage {
 public:
  MemoryStorage() = default;
  ~MemoryStorage() override;

  // The opens are called on a closed storage; all set position 0, the mode and
  // state 1.
  // Uses the caller's buffer: not owned, never grows.
  bool openBuffer(int mode, void* data, std::uint64_t size);
  // Allocates `initialSize` bytes (`blockSize` when 0), growing in whole
  // multiples of `blockSize`. False when the memory cannot be had.
  bool openGrowable(int mode, std::uint64_t initialSize, std::uint64_t blockSize);
  // Allocates `initialSize` bytes, growing by `factor` of the size at a time.
  bool openGrowableByFactor(int mode, std::uint64_t initialSize, float factor);
  void close();

  // Makes room for `count` bytes at the position. Returns `count`, or, when
  // the buffer cannot grow, the bytes that still fit (with state 3). The whole
  // old buffer is kept.
  std::uint64_t grow(std::uint64_t count);
  // A pointer to the byte at the position with room for `count` bytes (the
  // position does not move), or null. From then on the buffer never grows.
  unsigned char* beginDirectWrite(std::uint64_t count);
  // Makes the size at least `total`; returns whether it now is.
  bool reserve(std::uint64_t total);

  std::uint64_t read(void* buffer, std::uint64_t count) override;
  std::uint64_t write(const void* data, std::uint64_t count) override;
  std::int64_t tell() override;
  void seek(std::int64_t offset, int mode) override;

  unsigned char* data() const { return m_data; }
  std::uint64_t size() const { return m_size; }
  bool ownsBuffer() const { return m_ownsBuffer; }

 private:
  bool allocateOwned(std::uint64_t size);
  void markAtEnd();

  bool m_ownsBuffer = false;
  bool m_handedOut = false;
  unsigned char* m_data = nullptr;
  std::uint64_t m_size = 0;
  std::uint64_t m_blockSize = 0;
  float m_factor = 0.0f;
  std::uint64_t m_position = 0;
};

}  // namespace YQ::GP
