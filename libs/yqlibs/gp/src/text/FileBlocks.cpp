#include "text/FileBlocks.hpp"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace YQ::GP::DETAIL {
namespace {

// Sequential reads use blocks of this many bytes: large enough that the
// system calls cost little, small enough to stay in the cache for the digest.
constexpr std::size_t SequentialBlock = 256 * 1024;

// The overlapped ring: RingBlocks blocks of RingBlock bytes, a few
// milliseconds of digest work.
constexpr std::size_t RingBlock = 1024 * 1024;
constexpr std::uint64_t RingBlocks = 4;
// A reader that finds the ring full looks again after this long. The consumer
// never wakes it: waking a sleeping thread costs the waker tens of
// microseconds, or its processor for a while on a busy machine.
constexpr std::chrono::microseconds ReaderPause{500};

// read(2) retried when a signal interrupts it.
ssize_t readSome(int fd, char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t got = ::read(fd, buffer, size);
    if (got >= 0 || errno != EINTR) return got;
  }
}

std::optional<std::uint64_t> readSequentially(int fd, const BlockConsumer& consume) {
  const std::unique_ptr<char[]> buffer(new char[SequentialBlock]);
  std::uint64_t total = 0;
  for (;;) {
    const ssize_t got = readSome(fd, buffer.get(), SequentialBlock);
    if (got < 0) return std::nullopt;
    if (got == 0) return total;
    consume(buffer.get(), static_cast<std::size_t>(got));
    total += static_cast<std::uint64_t>(got);
  }
}

// The memory of a ring, RingBlocks * RingBlock bytes. It is asked for in huge
// pages: first touches of a thousand small pages can cost more than the copy
// the ring hides. One ring's memory is kept for the next file, as an allocator
// keeps freed memory, so that a run of large files maps and touches it once; a
// file read meanwhile maps its own. Null when nothing could be mapped.
class RingMemory {
 public:
  static constexpr std::size_t Size = RingBlocks * RingBlock;
  static constexpr std::size_t HugePage = 2 * 1024 * 1024;

  RingMemory() : m_data(spare().exchange(nullptr)) {
    if (m_data == nullptr) m_data = map();
  }
  RingMemory(const RingMemory&) = delete;
  RingMemory& operator=(const RingMemory&) = delete;
  ~RingMemory() {
    char* expected = nullptr;
    if (m_data != nullptr && !spare().compare_exchange_strong(expected, m_data)) ::munmap(m_data, Size);
  }

  char* data() const { return m_data; }

 private:
  static std::atomic<char*>& spare() {
    static std::atomic<char*> memory{nullptr};
    return memory;
  }

  // Size bytes on a huge page boundary: a larger mapping trimmed to them.
  static char* map() {
    void* const base = ::mmap(nullptr, Size + HugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(base);
    const std::uintptr_t aligned = (start + HugePage - 1) & ~std::uintptr_t{HugePage - 1};
    if (aligned > start) ::munmap(base, aligned - start);
    ::munmap(reinterpret_cast<void*>(aligned + Size), start + HugePage - aligned);
    char* const data = reinterpret_cast<char*>(aligned);
    ::madvise(data, Size, MADV_HUGEPAGE);
    return data;
  }

  char* m_data;
};

// Block n of the file (RingBlock bytes from start + n * RingBlock) lives in
// slot n % RingBlocks. Each block is read by whoever claims it first: the
// reader thread, up to RingBlocks ahead of the consumer, or the consumer
// itself when the reader has fallen behind, so the consumer waits only for a
// read already under way, never for a reader that has no processor. A block
// shorter than RingBlock (end of file) or failed (length -1) is the last one
// claimed.
class Ring {
 public:
  // `memory` holds RingMemory::Size bytes.
  Ring(int fd, off_t start, char* memory) : m_fd(fd), m_start(start), m_memory(memory) {}

  // Runs on the reader thread.
  void read() {
    for (;;) {
      std::uint64_t block = 0;
      {
        std::unique_lock lock(m_mutex);
        while (!m_stop && !m_end && m_claimed - m_consumed == RingBlocks) m_space.wait_for(lock, ReaderPause);
        if (m_stop || m_end) return;
        block = m_claimed++;
      }
      fill(block);
    }
  }

  // Runs on the calling thread.
  std::optional<std::uint64_t> consume(const BlockConsumer& consumer) {
    std::uint64_t total = 0;
    for (std::uint64_t block = 0;; ++block) {
      ssize_t got = 0;
      {
        std::unique_lock lock(m_mutex);
        if (m_claimed == block) {
          ++m_claimed;
          lock.unlock();
          fill(block);
          lock.lock();
        } else if (!m_filled[block % RingBlocks]) {
          m_consumerWaits = true;
          m_ready.wait(lock, [&] { return m_filled[block % RingBlocks]; });
          m_consumerWaits = false;
        }
        got = m_length[block % RingBlocks];
        m_filled[block % RingBlocks] = false;
      }
      if (got < 0) return std::nullopt;
      if (got > 0) consumer(slot(block), static_cast<std::size_t>(got));
      total += static_cast<std::uint64_t>(got);
      if (static_cast<std::size_t>(got) < RingBlock) return total;
      const std::lock_guard lock(m_mutex);
      m_consumed = block + 1;
    }
  }

  // Makes the reader return once a read under way has finished.
  void stop() {
    {
      const std::lock_guard lock(m_mutex);
      m_stop = true;
    }
    m_space.notify_one();
  }

 private:
  char* slot(std::uint64_t block) { return m_memory + (block % RingBlocks) * RingBlock; }

  // Reads a claimed block whole: short only at the end of the file.
  void fill(std::uint64_t block) {
    char* const buffer = slot(block);
    const off_t offset = m_start + static_cast<off_t>(block * RingBlock);
    ssize_t length = 0;
    while (static_cast<std::size_t>(length) < RingBlock) {
      const ssize_t got = ::pread(m_fd, buffer + length, RingBlock - static_cast<std::size_t>(length), offset + length);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) length = -1;
      if (got <= 0) break;
      length += got;
    }
    bool wake = false;
    {
      const std::lock_guard lock(m_mutex);
      m_length[block % RingBlocks] = length;
      m_filled[block % RingBlocks] = true;
      if (length < 0 || static_cast<std::size_t>(length) < RingBlock) m_end = true;
      wake = m_consumerWaits;
    }
    if (wake) m_ready.notify_one();
  }

  const int m_fd;
  const off_t m_start;
  char* const m_memory;
  std::mutex m_mutex;
  std::condition_variable m_space;  // the reader pauses on it; stop() wakes it
  std::condition_variable m_ready;  // the consumer waits for a block being read
  std::uint64_t m_claimed = 0;
  std::uint64_t m_consumed = 0;
  std::array<ssize_t, RingBlocks> m_length{};
  std::array<bool, RingBlocks> m_filled{};
  bool m_end = false;
  bool m_consumerWaits = false;
  bool m_stop = false;
};

std::optional<std::uint64_t> readOverlapped(int fd, const BlockConsumer& consume) {
  // Blocks are read at their offsets, so the descriptor must be seekable.
  const off_t start = ::lseek(fd, 0, SEEK_CUR);
  if (start < 0) return readSequentially(fd, consume);
  const RingMemory memory;
  if (memory.data() == nullptr) return readSequentially(fd, consume);
  Ring ring(fd, start, memory.data());
  std::thread reader;
  try {
    reader = std::thread([&ring] { ring.read(); });
  } catch (const std::system_error&) {
    return ring.consume(consume);  // no thread to spare: the consumer reads every block
  }
  // However the consumer leaves (end, read error, exception), the reader is
  // stopped and joined before the ring goes.
  struct Joiner {
    Ring& ring;
    std::thread& reader;
    ~Joiner() {
      ring.stop();
      reader.join();
    }
  } joiner{ring, reader};
  return ring.consume(consume);
}

}  // namespace

std::optional<std::uint64_t> readFileBlocks(int fd, const BlockConsumer& consume, BlockReading how) {
  if (how == BlockReading::Auto) {
    struct stat status {};
    const bool large = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
                       static_cast<std::uint64_t>(status.st_size) >= OverlappedFrom;
    how = large ? BlockReading::Overlapped : BlockReading::Sequential;
  }
  return how == BlockReading::Overlapped ? readOverlapped(fd, consume) : readSequentially(fd, consume);
}

}  // namespace YQ::GP::DETAIL
