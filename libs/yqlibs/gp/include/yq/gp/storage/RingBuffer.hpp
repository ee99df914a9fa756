#pragma once
// A ring of elements in one or more parallel channels that share one read and
// one write index.
//
// The ring is empty when both indices are 0 (they return to 0 whenever it
// drains), and full when the indices meet anywhere else, or when the read index
// is 0 and the write index stands at the capacity.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace YQ::GP {

template <typename T>
class RingBuffer {
  static_assert(std::is_trivially_copyable_v<T>, "RingBuffer holds plain elements");

 public:
  RingBuffer() = default;
  RingBuffer(const RingBuffer&) = delete;
  RingBuffer& operator=(const RingBuffer&) = delete;
  virtual ~RingBuffer() { clear(); }

  // Frees the channels and gives room for `capacity` elements in each of
  // `channelCount` channels, empty.
  void allocate(std::uint64_t capacity, std::uint32_t channelCount) {
    clear();
    m_channels = new T*[channelCount];
    for (std::uint32_t c = 0; c < channelCount; ++c) m_channels[c] = new T[capacity != 0 ? capacity : 1];
    m_channelCount = channelCount;
    m_capacity = capacity;
  }

  // Frees every channel; capacity and both indices become 0.
  void clear() {
    for (std::uint32_t c = 0; c < m_channelCount; ++c) delete[] m_channels[c];
    delete[] m_channels;
    m_channels = nullptr;
    m_channelCount = 0;
    m_capacity = 0;
    m_read = 0;
    m_write = 0;
  }

  bool empty() const { return m_read == 0 && m_write == 0; }
  bool full() const { return (m_read == m_write && m_read != 0) || (m_read == 0 && m_write == m_capacity); }
  std::uint64_t used() const {
    if (empty()) return 0;
    if (m_read < m_write) return m_write - m_read;
    return m_capacity - (m_read - m_write);
  }
  std::uint64_t free() const { return m_capacity - used(); }

  // Copies up to `count` elements of each channel into the ring (the first at
  // the write index, the rest wrapped to the start); returns the elements
  // written per channel.
  std::uint64_t write(const T* const* channels, std::uint64_t count) {
    std::uint64_t written = 0;
    while (written < count && !full()) {
      if (m_write == m_capacity) m_write = 0;  // read index is not 0 here
      const std::uint64_t room = m_write < m_read ? m_read - m_write : m_capacity - m_write;
      const std::uint64_t n = std::min(room, count - written);
      for (std::uint32_t c = 0; c < m_channelCount; ++c)
        std::memcpy(m_channels[c] + m_write, channels[c] + written, n * sizeof(T));
      m_write += n;
      written += n;
      if (m_write == m_capacity && m_read != 0) m_write = 0;
    }
    return written;
  }

  // The elements that can be taken from the read index without wrapping.
  std::uint64_t contiguousUsed() const {
    if (empty()) return 0;
    return m_read < m_write ? m_write - m_read : m_capacity - m_read;
  }

  // Drops `count` elements (at most `contiguousUsed`) at the read index.
  void consume(std::uint64_t count) {
    m_read += std::min(count, contiguousUsed());
    if (m_read == m_write) {
      m_read = 0;
      m_write = 0;
    } else if (m_read == m_capacity) {
      m_read = 0;
    }
  }

  const T* channel(std::uint32_t c) const { return m_channels[c]; }
  std::uint64_t readIndex() const { return m_read; }
  std::uint64_t writeIndex() const { return m_write; }
  std::uint64_t capacity() const { return m_capacity; }
  std::uint32_t channelCount() const { return m_channelCount; }

 private:
  std::uint64_t m_read = 0;
  std::uint64_t m_write = 0;
  std::uint64_t m_capacity = 0;
  std::uint32_t m_channelCount = 0;
  T** m_channels = nullptr;
};

}  // namespace YQ::GP
