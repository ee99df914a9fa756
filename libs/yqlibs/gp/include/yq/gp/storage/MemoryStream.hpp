#pragma once
// Streams that own the memory they read and write.
//
// MemoryStreamBase<Base> adds a memory storage to a stream class. Over Stream
// the memory is the stream's storage; over CompressedStream it is the
// compressed storage's inner storage (see CompressedStream.hpp).
#include <type_traits>

#include "yq/gp/storage/MemoryStorage.hpp"
#include "yq/gp/storage/Stream.hpp"

namespace YQ::GP {

template <typename Base>
class MemoryStreamBase : public Base {
 public:
  MemoryStreamBase() {
    if constexpr (std::is_same_v<Base, Stream>) this->setStorage(&m_memory);
  }
  ~MemoryStreamBase() override = default;

  MemoryStorage& memoryStorage() { return m_memory; }
  const MemoryStorage& memoryStorage() const { return m_memory; }

 protected:
  MemoryStorage m_memory;
};

class MemoryStream : public MemoryStreamBase<Stream> {
 public:
  MemoryStream() = default;
  ~MemoryStream() override;

  // The opens of MemoryStorage, on the member (a closed member only).
  bool openBuffer(int mode, void* data, std::uint64_t size);
  bool openGrowable(int mode, std::uint64_t initialSize, std::uint64_t blockSize);
  bool openGrowableByFactor(int mode, std::uint64_t initialSize, float factor);
  void close();
};

}  // namespace YQ::GP
