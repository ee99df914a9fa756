#pragma once
// A write-behind cache in front of another storage: writes collect in a ring
// of `cacheSize` bytes and reach the inner storage in large pieces.
//
// The cached bytes are written before every read and seek and on close.
// `tell` reports the inner storage's position, without the bytes still cached.
#include <cstdint>

#include "yq/gp/storage/IStorage.hpp"
#include "yq/gp/storage/RingBuffer.hpp"

namespace YQ::GP {

class CachingStorage : public IStorage {
 public:
  CachingStorage() = default;
  ~CachingStorage() override;

  // Called on a closed storage; takes the inner storage's mode, state 1.
  bool open(std::uint64_t cacheSize, IStorage* inner, bool ownsInner);
  // Writes the cached bytes to the inner storage, and then releases it.
  void close();
  // Writes up to `maxBytes` cached bytes (all when 0) to the inner storage;
  // false when it took fewer than asked.
  bool flush(std::uint64_t maxBytes);

  std::uint64_t read(void* buffer, std::uint64_t count) override;
  std::uint64_t write(const void* data, std::uint64_t count) override;
  std::int64_t tell() override;
  void seek(std::int64_t offset, int mode) override;

  const RingBuffer<unsigned char>& cache() const { return m_ring; }

 private:
  IStorage* m_inner = nullptr;
  bool m_ownsInner = false;
  RingBuffer<unsigned char> m_ring;
};

}  // namespace YQ::GP
