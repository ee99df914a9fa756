/*
 * Reads and writes a regular file through a shared memory mapping. open takes only the descriptor
 * and the size; mapView must follow before there are bytes to transfer. Positions count from the
 * start of the view, which lies m_delta bytes after m_base because mmap accepts only page-aligned
 * offsets. The view has a fixed length, so a transfer cannot extend the file.
 */
#include "yq/gp/storage/MemoryMappedStorage.hpp"

#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace YQ::GP {
namespace {

std::uint32_t pageSize() {
  static const std::uint32_t size = static_cast<std::uint32_t>(::sysconf(_SC_PAGESIZE));
  return size;
}

// Zero means that nothing was set, and the page size applies.
std::atomic<std::uint32_t>& granularitySetting() {
  static std::atomic<std::uint32_t> value{0};
  return value;
}

}  // namespace

std::uint32_t MemoryMappedStorage::allocationGranularity() {
  const std::uint32_t g = granularitySetting().load();
  return g != 0 ? g : pageSize();
}

// Takes zero, which restores the page size, or a multiple of the page size, and returns the
// previous setting. With 4096-byte pages 65536 is accepted, while 5000 changes nothing and returns
// 0.
std::uint32_t MemoryMappedStorage::setAllocationGranularity(std::uint32_t granularity) {
  if (granularity != 0 && granularity % pageSize() != 0) return 0;
  const std::uint32_t previous = granularitySetting().exchange(granularity);
  return previous;
}

MemoryMappedStorage::~MemoryMappedStorage() { close(); }

bool MemoryMappedStorage::open(const std::filesystem::path& path, int mode) {
  if (m_fileSize != 0 || m_fd >= 0) close();
  if (mode < StorageModeRead || mode > StorageModeReadWrite) return false;
  const bool writable = (mode & StorageModeWrite) != 0;
  // A shared writable mapping needs a descriptor open for reading too.
  const int fd = ::open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  // An empty file is refused as well, since mmap cannot map a length of zero.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
    ::close(fd);
    return false;
  }
  m_fd = fd;
  m_fileSize = static_cast<std::uint64_t>(st.st_size);
  m_writable = writable;
  m_mode = mode;
  return true;
}

unsigned char* MemoryMappedStorage::mapView(std::uint64_t start, std::uint64_t end) {
  // The old view goes first: pointers into it become invalid even if the new mapping fails.
  unmapView();
  if (m_fd < 0 || m_fileSize == 0) return nullptr;
  // Linux maps past the end of a file and faults on access: check the range
  // against the file first.
  if (start >= m_fileSize) return nullptr;
  // An end of zero means the end of the file.
  if (end != 0 && (end <= start || end > m_fileSize)) return nullptr;
  const std::uint64_t length = end != 0 ? end - start : m_fileSize - start;
  const std::uint32_t granularity = allocationGranularity();
  // With start 5000, end 9000 and granularity 4096, delta is 904: the mapping begins at 4096 and
  // is 4904 bytes long, and the returned pointer skips the first 904.
  const std::uint32_t delta = static_cast<std::uint32_t>(start % granularity);
  const std::uint64_t mapped = length + delta;
  void* p = ::mmap(nullptr, mapped, PROT_READ | (m_writable ? PROT_WRITE : 0), MAP_SHARED, m_fd,
                   static_cast<off_t>(start - delta));
  if (p == MAP_FAILED) return nullptr;
  m_base = static_cast<unsigned char*>(p);
  m_mappedLength = mapped;
  m_viewLength = length;
  m_delta = delta;
  m_position = 0;
  m_state = StorageOk;
  return m_base + delta;
}

// The descriptor stays open, so another view of the same file can be mapped afterwards.
void MemoryMappedStorage::unmapView() {
  if (m_base != nullptr) ::munmap(m_base, m_mappedLength);
  m_base = nullptr;
  m_mappedLength = 0;
  m_position = 0;
  m_viewLength = 0;
  m_delta = 0;
  m_state = StorageClosed;
}

bool MemoryMappedStorage::flush() {
  if (m_base == nullptr) return false;
  // MS_SYNC waits until the changed pages are written, so a write error shows in the result.
  return ::msync(m_base, m_mappedLength, MS_SYNC) == 0;
}

void MemoryMappedStorage::close() {
  unmapView();
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
  m_fileSize = 0;
  m_writable = false;
  m_mode = StorageModeNone;
  m_state = StorageClosed;
}

std::uint64_t MemoryMappedStorage::read(void* buffer, std::uint64_t count) {
  if (m_base == nullptr) {
    m_state = StorageFailed;
    return 0;
  }
  // The position never passes the view's length, so this subtraction cannot wrap.
  const std::uint64_t left = m_viewLength - m_position;
  const std::uint64_t n = count <= left ? count : left;
  if (n != 0) std::memcpy(buffer, m_base + m_delta + m_position, n);
  m_position += n;
  if (n < count) {
    m_state = StorageFailed;
  } else if (m_position == m_viewLength) {
    m_state = StorageAtEnd;
  }
  return n;
}

std::uint64_t MemoryMappedStorage::write(const void* data, std::uint64_t count) {
  if (m_base == nullptr || !m_writable) {
    m_state = StorageFailed;
    return 0;
  }
  const std::uint64_t left = m_viewLength - m_position;
  const std::uint64_t n = count <= left ? count : left;
  if (n != 0) std::memcpy(m_base + m_delta + m_position, data, n);
  m_position += n;
  // The bytes that fit are already copied and the position has moved, yet a short write reports 0.
  if (n < count) {
    m_state = StorageFailed;
    return 0;
  }
  if (m_position == m_viewLength) m_state = StorageAtEnd;
  return n;
}

std::int64_t MemoryMappedStorage::tell() { return m_base != nullptr ? static_cast<std::int64_t>(m_position) : -1; }

void MemoryMappedStorage::seek(std::int64_t offset, int mode) {
  std::uint64_t target;
  switch (mode) {
    case SeekFromBeginning:
      target = static_cast<std::uint64_t>(offset);
      break;
    case SeekFromCurrent:
      target = m_position + static_cast<std::uint64_t>(offset);
      break;
    case SeekFromEnd:
      target = m_viewLength - static_cast<std::uint64_t>(offset);
      break;
    default:
      return;
  }
  // Targets are unsigned, so one below the start wraps to a huge value and this single test
  // catches it too. A refused seek leaves the position where it was.
  if (target >= m_viewLength) {
    m_state = StorageFailed;
    return;
  }
  // The state is not touched, so an earlier failure outlasts a successful seek.
  m_position = target;
}

}  // namespace YQ::GP
