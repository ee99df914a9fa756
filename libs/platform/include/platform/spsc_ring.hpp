#pragma once
// JACK's lock-free ring of bytes, for one writer thread and one reader thread
// such as a real-time process callback and an ordinary thread. Each side
// copies through the ring's vectors and then moves its count, which libjack
// publishes to the other side; the thread sanitizer cannot see that inside the
// uninstrumented library, so each copy also tells it, before the count moves
// (see sanitizer_sync.hpp; nothing outside the thread sanitizer).
#include <jack/ringbuffer.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

#include "platform/sanitizer_sync.hpp"

namespace platform {

class SpscRing {
 public:
  // Holds at least `bytes` bytes.
  explicit SpscRing(std::size_t bytes) : ring_(jack_ringbuffer_create(bytes)) {
    if (!ring_) throw std::bad_alloc();
  }
  ~SpscRing() { jack_ringbuffer_free(ring_); }
  SpscRing(const SpscRing&) = delete;
  SpscRing& operator=(const SpscRing&) = delete;

  // Reader side: bytes ready to read.
  std::size_t readable() const { return jack_ringbuffer_read_space(ring_); }
  // Writer side: room left.
  std::size_t writable() const { return jack_ringbuffer_write_space(ring_); }

  // Writer side: writes both parts or nothing; the reader sees them together.
  bool write(const void* a, std::size_t n, const void* b = nullptr, std::size_t m = 0) {
    jack_ringbuffer_data_t room[2];
    jack_ringbuffer_get_write_vector(ring_, room);
    if (room[0].len + room[1].len < n + m) return false;
    {
      const ExternallyOrdered ordered(ring_);
      Cursor at{room};
      at.put(static_cast<const char*>(a), n);
      if (m) at.put(static_cast<const char*>(b), m);
    }
    jack_ringbuffer_write_advance(ring_, n + m);
    return true;
  }
  // Reader side: copies the next `n` bytes without taking them.
  bool peek(void* to, std::size_t n) const {
    jack_ringbuffer_data_t ready[2];
    jack_ringbuffer_get_read_vector(ring_, ready);
    if (ready[0].len + ready[1].len < n) return false;
    const ExternallyOrdered ordered(ring_);
    Cursor{ready}.take(static_cast<char*>(to), n);
    return true;
  }
  bool read(void* to, std::size_t n) {
    if (!peek(to, n)) return false;
    jack_ringbuffer_read_advance(ring_, n);
    return true;
  }
  // Reader side: drops `n` bytes, at most what is readable.
  void skip(std::size_t n) {
    const std::size_t ready = jack_ringbuffer_read_space(ring_);
    jack_ringbuffer_read_advance(ring_, n < ready ? n : ready);
  }

 private:
  // Walks the one or two pieces of a ring vector.
  struct Cursor {
    jack_ringbuffer_data_t* parts;
    std::size_t part = 0, offset = 0;
    void put(const char* from, std::size_t n) {
      while (n) {
        const std::size_t k = std::min(n, parts[part].len - offset);
        std::memcpy(parts[part].buf + offset, from, k);
        advance(k);
        from += k;
        n -= k;
      }
    }
    void take(char* to, std::size_t n) {
      while (n) {
        const std::size_t k = std::min(n, parts[part].len - offset);
        std::memcpy(to, parts[part].buf + offset, k);
        advance(k);
        to += k;
        n -= k;
      }
    }
    void advance(std::size_t k) {
      offset += k;
      if (offset == parts[part].len && part == 0) part = 1, offset = 0;
    }
  };

  jack_ringbuffer_t* ring_;
};

}  // namespace platform
