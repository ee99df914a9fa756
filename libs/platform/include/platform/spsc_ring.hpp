#pragma once
// A lock-free ring of bytes for one writer thread and one reader thread, such
// as a real-time process callback and an ordinary thread. The writer publishes
// what it copied in with a release store of its count and the reader frees
// room with a release store of its own, so each side sees the other's bytes
// complete before it uses them.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <memory>

namespace platform {

class SpscRing {
 public:
  // Holds at least `bytes` bytes (rounded up to a power of two).
  explicit SpscRing(std::size_t bytes) : size_(round_up(bytes)), data_(new char[size_]) {}
  SpscRing(const SpscRing&) = delete;
  SpscRing& operator=(const SpscRing&) = delete;

  // Reader side: bytes ready to read.
  std::size_t readable() const {
    return written_.load(std::memory_order_acquire) - read_.load(std::memory_order_relaxed);
  }
  // Writer side: room left.
  std::size_t writable() const {
    return size_ - (written_.load(std::memory_order_relaxed) - read_.load(std::memory_order_acquire));
  }

  // Writer side: writes both parts or nothing.
  bool write(const void* a, std::size_t n, const void* b = nullptr, std::size_t m = 0) {
    if (writable() < n + m) return false;
    const std::size_t at = written_.load(std::memory_order_relaxed);
    copy_in(at, a, n);
    if (m) copy_in(at + n, b, m);
    written_.store(at + n + m, std::memory_order_release);
    return true;
  }
  // Reader side: copies the next `n` bytes without taking them.
  bool peek(void* to, std::size_t n) const {
    if (readable() < n) return false;
    copy_out(read_.load(std::memory_order_relaxed), to, n);
    return true;
  }
  bool read(void* to, std::size_t n) {
    if (!peek(to, n)) return false;
    skip(n);
    return true;
  }
  // Reader side: drops `n` bytes, at most what is readable.
  void skip(std::size_t n) {
    n = std::min(n, readable());
    read_.store(read_.load(std::memory_order_relaxed) + n, std::memory_order_release);
  }

 private:
  static std::size_t round_up(std::size_t bytes) {
    std::size_t size = 1;
    while (size < bytes) size <<= 1;
    return size;
  }
  void copy_in(std::size_t at, const void* from, std::size_t n) {
    const std::size_t i = at & (size_ - 1);
    const std::size_t first = std::min(n, size_ - i);
    std::memcpy(data_.get() + i, from, first);
    std::memcpy(data_.get(), static_cast<const char*>(from) + first, n - first);
  }
  void copy_out(std::size_t at, void* to, std::size_t n) const {
    const std::size_t i = at & (size_ - 1);
    const std::size_t first = std::min(n, size_ - i);
    std::memcpy(to, data_.get() + i, first);
    std::memcpy(static_cast<char*>(to) + first, data_.get(), n - first);
  }

  const std::size_t size_;
  std::unique_ptr<char[]> data_;
  std::atomic<std::size_t> written_{0};  // total bytes written; only the writer stores it
  std::atomic<std::size_t> read_{0};     // total bytes read; only the reader stores it
};

}  // namespace platform
