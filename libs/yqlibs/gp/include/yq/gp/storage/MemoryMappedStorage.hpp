#pragma once
// A storage over one view of a memory-mapped file.
//
// `open` opens an existing, non-empty file; `mapView` maps the bytes from
// `start` to `end` (to the end of the file when `end` is 0) and the storage
// reads and writes them by copying. Positions are relative to `start`. Views
// start on the allocation granularity (the page size unless a test sets
// another multiple of it); the storage hides the difference.
//
// The storage is open while a file is open; it reaches state 1 only when a
// view is mapped. Seeks accept targets strictly inside the view and leave the
// state as it is; a short read or write sets state 3.
#include <cstdint>
#include <filesystem>

#include "yq/gp/storage/IStorage.hpp"

namespace YQ::GP {

class FileStorage;

class MemoryMappedStorage : public IStorage {
 public:
  MemoryMappedStorage() = default;
  ~MemoryMappedStorage() override;

  // Opens an existing file of at least one byte, for reading (mode 1) or for
  // reading and writing (modes 2 and 3). False on failure, with nothing open.
  bool open(const std::filesystem::path& path, int mode);
  // Maps [start, end) (to the end of the file when end is 0) and returns a
  // pointer to the byte at start, or null when no file is open or the range
  // does not lie inside the file.
  unsigned char* mapView(std::uint64_t start, std::uint64_t end);
  void unmapView();
  // Writes the view's changed pages to the file; false on failure.
  bool flush();
  void close();

  bool isOpen() const override { return m_fileSize != 0; }
  std::uint64_t read(void* buffer, std::uint64_t count) override;
  std::uint64_t write(const void* data, std::uint64_t count) override;
  std::int64_t tell() override;
  void seek(std::int64_t offset, int mode) override;

  std::uint64_t fileSize() const { return m_fileSize; }
  std::uint64_t viewLength() const { return m_viewLength; }

  // The granularity views start on. `setAllocationGranularity` replaces it
  // for the process (0 restores the page size) and returns the previous one;
  // it refuses (returns 0, changing nothing) a value that is not a multiple of
  // the page size.
  static std::uint32_t allocationGranularity();
  static std::uint32_t setAllocationGranularity(std::uint32_t granularity);

 private:
  friend class FileStorage;

  int m_fd = -1;
  unsigned char* m_base = nullptr;
  std::uint64_t m_mappedLength = 0;
  std::uint64_t m_position = 0;
  std::uint64_t m_fileSize = 0;
  std::uint64_t m_viewLength = 0;
  std::uint32_t m_delta = 0;
  bool m_writable = false;
};

// Sets the view granularity for the life of the object.
class ScopedAllocationGranularity {
 public:
  explicit ScopedAllocationGranularity(std::uint32_t granularity)
      : m_previous(MemoryMappedStorage::setAllocationGranularity(granularity)) {}
  ~ScopedAllocationGranularity() { MemoryMappedStorage::setAllocationGranularity(m_previous); }
  ScopedAllocationGranularity(const ScopedAllocationGranularity&) = delete;
  ScopedAllocationGranularity& operator=(const ScopedAllocationGranularity&) = delete;

 private:
  std::uint32_t m_previous;
};

}  // namespace YQ::GP
