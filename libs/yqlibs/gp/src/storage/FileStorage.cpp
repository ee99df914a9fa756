#include "yq/gp/storage/FileStorage.hpp"

#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "yq/gp/files/FileLocks.hpp"

namespace YQ::GP {
namespace {

bool descriptorSize(std::FILE* f, std::uint64_t& size) {
  struct stat st {};
  if (::fstat(::fileno(f), &st) != 0) return false;
  size = static_cast<std::uint64_t>(st.st_size);
  return true;
}

// A file with no position to tell where its data end: a pipe, a socket.
bool withoutPosition(std::FILE* f) { return ::lseek(::fileno(f), 0, SEEK_CUR) < 0 && errno == ESPIPE; }

// A refused open or save: false, with the reason in errno, as open(2) leaves
// it, whatever the cleaning up after the refusal did to errno meanwhile.
bool refuse(int error) {
  errno = error != 0 ? error : EIO;
  return false;
}

}  // namespace

FileStorage::FileStorage(std::FILE* file, int mode, int lock) : m_file(file) {
  m_mode = mode;
  m_state = StorageOk;
  if (lock != 0 && file != nullptr && !yq::filesystem::try_lock_file(file)) m_state = StorageFailed;
}

FileStorage::~FileStorage() {
  // Only `close` commits: a replacement destroyed open (an exception or an
  // early return between two writes) leaves the file as it was.
  abandonReplacement();
  close();
}

bool FileStorage::isOpen() const { return m_file != nullptr || m_mapped != nullptr; }

void FileStorage::closeForOpen() {
  // Only `close` commits: a replacement still being written when the storage
  // is opened again is abandoned, as the destructor abandons it.
  abandonReplacement();
  close();
  m_closeFailed = false;
  m_closeError = 0;
}

bool FileStorage::open(const std::filesystem::path& path, int mode, int lock) {
  closeForOpen();
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(path, ec);
  // A missing file (or a missing folder on its way) is not a failure here.
  if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory)
    return refuse(yq::filesystem::save_errno(ec));
  const bool exists = std::filesystem::exists(status);

  // "e": the descriptor is not inherited by child processes.
  const char* how = nullptr;
  switch (mode) {
    case StorageModeRead:
      if (exists && std::filesystem::is_directory(status)) return refuse(EISDIR);
      how = "rbe";
      break;
    case StorageModeWrite:
      how = "wbe";
      break;
    case StorageModeReadWrite:
      how = exists ? "r+be" : "w+be";
      break;
    default:
      return refuse(EINVAL);
  }

  std::FILE* f = std::fopen(path.c_str(), how);
  if (f == nullptr) {
    m_state = StorageFailed;
    return refuse(errno);
  }
  bool locked = true;
  if (lock == LockWithoutWaiting) {
    locked = yq::filesystem::try_lock_file(f);
  } else if (lock == LockWaiting) {
    locked = yq::filesystem::lock_file(f);
  }
  if (!locked) {
    const int error = errno;
    std::fclose(f);
    m_state = StorageFailed;
    return refuse(error);
  }

  m_file = f;
  m_locked = lock != NoLock;
  m_mode = mode;
  m_state = StorageOk;
  m_path = path;
  // The size of what was opened, not of whatever the path names now; a
  // pipe or a device has none to speak of (0).
  if (!descriptorSize(m_file, m_sizeAtOpen))
    throw std::filesystem::filesystem_error("cannot read the size of the file", path,
                                            std::error_code(errno, std::generic_category()));
  return true;
}

bool FileStorage::adopt(std::FILE* file, int mode, const std::filesystem::path& path) {
  closeForOpen();
  if (file == nullptr || mode < StorageModeRead || mode > StorageModeReadWrite) {
    m_state = StorageFailed;
    return false;
  }
  m_file = file;
  m_mode = mode;
  m_state = StorageOk;
  m_path = path;
  descriptorSize(m_file, m_sizeAtOpen);
  return true;
}

bool FileStorage::openReplacement(const std::filesystem::path& path, int mode) {
  closeForOpen();
  if (mode != StorageModeWrite && mode != StorageModeReadWrite) return refuse(EINVAL);
  std::error_code ec;
  std::FILE* f = nullptr;
  if (m_replacement.begin(path, ec, mode == StorageModeReadWrite)) {
    f = ::fdopen(m_replacement.fd(), mode == StorageModeWrite ? "wb" : "r+b");
    if (f == nullptr) ec.assign(errno, std::generic_category());
  }
  if (f == nullptr) {
    m_replacement.abandon();
    m_state = StorageFailed;
    return refuse(yq::filesystem::save_errno(ec));
  }
  m_replacement.release_fd();
  m_file = f;
  m_locked = false;
  m_mode = mode;
  m_state = StorageOk;
  m_path = path;
  m_replacementFailed = false;
  m_replacementError = 0;
  descriptorSize(m_file, m_sizeAtOpen);
  return true;
}

void FileStorage::abandonReplacement() {
  if (!m_replacement.active()) return;
  // A replacement marked failed is removed by the close, not committed. An
  // abandon is no failure: errno keeps what it held.
  const int error = errno;
  m_replacementFailed = true;
  close();
  errno = error;
  m_state = StorageClosed;
  m_closeFailed = false;
}

bool FileStorage::openMapped(const std::filesystem::path& path, int mode, std::uint64_t start, std::uint64_t end) {
  closeForOpen();
  if (mode < StorageModeRead || mode > StorageModeReadWrite) return false;
  auto mapped = std::make_unique<MemoryMappedStorage>();
  if (!mapped->open(path, mode) || mapped->mapView(start, end) == nullptr) {
    m_state = StorageFailed;
    return false;
  }
  m_sizeAtOpen = mapped->viewLength();
  m_mapped = std::move(mapped);
  m_mode = mode;
  m_state = StorageOk;
  m_path = path;
  return true;
}

bool FileStorage::close() {
  if (m_state == StorageClosed && m_file == nullptr && m_mapped == nullptr) return true;
  bool ok = true;
  // Why the close failed: the first failure's errno.
  int error = 0;
  const auto failed = [&error](bool fine) {
    if (!fine && error == 0) error = errno != 0 ? errno : EIO;
    return fine;
  };
  const bool replacing = m_replacement.active();
  if (m_file != nullptr) {
    if (replacing && m_replacementFailed) {
      // A failed or abandoned replacement is removed below: what the C
      // library still buffers is dropped, not written.
      ::__fpurge(m_file);
      ok = false;
      error = m_replacementError;
    } else {
      // The close writes what the C library still buffers: its failure is
      // a failed write. The commit below makes a replacement durable (fsync)
      // before it takes the file's place.
      ok = failed(std::fflush(m_file) == 0);
    }
    if (m_locked) yq::filesystem::unlock_file(m_file);
    ok = failed(std::fclose(m_file) == 0) && ok;
    m_lastWasWrite = false;
  } else if (m_mapped != nullptr) {
    // A read-only view has nothing to write back.
    ok = failed((m_mode & StorageModeWrite) == 0 || m_mapped->flush());
    m_mapped.reset();
  } else {
    // Nothing open: a failed close stays failed until the next open; after
    // a failed open there is nothing to report.
    ok = !m_closeFailed;
    error = m_closeError;
  }
  if (replacing) {
    std::error_code ec;
    if (ok) {
      ok = m_replacement.commit(ec);
      if (!ok) error = yq::filesystem::save_errno(ec);
    } else {
      m_replacement.abandon();
    }
    m_replacementFailed = false;
    m_replacementError = 0;
  }
  m_mode = StorageModeNone;
  m_closeFailed = !ok;
  m_closeError = ok ? 0 : error;
  m_state = ok ? StorageClosed : StorageFailed;
  m_file = nullptr;
  m_path.clear();
  m_sizeAtOpen = 0;
  m_locked = false;
  return ok || refuse(error);
}

void FileStorage::replacementFailed(int error) {
  if (!m_replacement.active()) return;
  if (!m_replacementFailed) m_replacementError = error != 0 ? error : EIO;
  m_replacementFailed = true;
}

bool FileStorage::flushBuffered() {
  if (std::fflush(m_file) == 0) return true;
  replacementFailed(errno);
  return false;
}

bool FileStorage::flush() {
  if (m_file != nullptr) {
    if (!flushBuffered()) {
      m_state = StorageFailed;
      return false;
    }
    descriptorSize(m_file, m_sizeAtOpen);
    return true;
  }
  if (m_mapped != nullptr) {
    if ((m_mode & StorageModeWrite) != 0 && !m_mapped->flush()) {
      m_state = StorageFailed;
      return false;
    }
    return true;
  }
  m_state = StorageFailed;
  return false;
}

bool FileStorage::sync() {
  if (!flush()) return false;
  if (m_file != nullptr && (m_mode & StorageModeWrite) != 0 && !yq::filesystem::sync_descriptor(::fileno(m_file))) {
    replacementFailed(errno);
    m_state = StorageFailed;
    return false;
  }
  return true;
}

std::uint64_t FileStorage::size() {
  if ((m_mode & StorageModeWrite) == 0) return m_sizeAtOpen;
  if (m_file != nullptr) {
    // Bytes still in the C library's buffer count as written.
    flushBuffered();
    descriptorSize(m_file, m_sizeAtOpen);
  } else if (m_mapped != nullptr) {
    m_sizeAtOpen = m_mapped->viewLength();
  }
  return m_sizeAtOpen;
}

std::uint64_t FileStorage::read(void* buffer, std::uint64_t count) {
  if (m_state != StorageOk && m_state != StorageAtEnd) return 0;
  if (m_file != nullptr) {
    // The C library needs a flush between writing and reading.
    if (m_lastWasWrite) flushBuffered();
    m_lastWasWrite = false;
    const std::size_t got = std::fread(buffer, 1, count, m_file);
    if (got == count) {
      m_state = std::feof(m_file) ? StorageAtEnd : StorageOk;
    } else if (std::feof(m_file) && !std::ferror(m_file) && withoutPosition(m_file)) {
      // A pipe shows its end only so (a full read may end right at it, and
      // nothing tells where it lies): the end of the data, not a failure.
      m_state = StorageAtEnd;
    } else {
      m_state = StorageFailed;
    }
    return got;
  }
  if (m_mapped != nullptr) {
    const std::uint64_t got = m_mapped->read(buffer, count);
    if (got < count) {
      m_state = StorageFailed;
    } else {
      m_state = m_mapped->state() == StorageAtEnd ? StorageAtEnd : StorageOk;
    }
    return got;
  }
  m_state = StorageFailed;
  return 0;
}

std::uint64_t FileStorage::write(const void* data, std::uint64_t count) {
  if (m_state != StorageOk && m_state != StorageAtEnd) {
    // Bytes a replacement was to hold are missing from it.
    if (count != 0) replacementFailed(EIO);
    return 0;
  }
  std::uint64_t written = 0;
  if (m_file != nullptr) {
    // ...and a seek between reading and writing.
    if (!m_lastWasWrite) ::fseeko(m_file, 0, SEEK_CUR);
    m_lastWasWrite = true;
    written = std::fwrite(data, 1, count, m_file);
  } else if (m_mapped != nullptr) {
    written = m_mapped->write(data, count);
  }
  if (written != count || (m_file == nullptr && m_mapped == nullptr)) {
    m_state = StorageFailed;
    replacementFailed(errno);
    return 0;
  }
  m_state = StorageOk;
  return count;
}

std::int64_t FileStorage::tell() {
  std::int64_t at = -1;
  if (m_file != nullptr) {
    at = ::ftello(m_file);
    // A pipe has no position: unknown, not failed, and reading goes on.
    if (at < 0 && errno == ESPIPE) return -1;
  } else if (m_mapped != nullptr) {
    at = m_mapped->tell();
  } else {
    return -1;
  }
  if (at < 0) m_state = StorageFailed;
  return at;
}

void FileStorage::seek(std::int64_t offset, int mode) {
  // Without a file or view there is nothing to move.
  if (m_file == nullptr && m_mapped == nullptr) return;
  if (mode == SeekFromCurrent && (m_state == StorageClosed || m_state == StorageFailed)) return;
  if (mode != SeekFromBeginning && mode != SeekFromCurrent && mode != SeekFromEnd) return;
  if (m_file != nullptr) {
    const int origin = mode == SeekFromBeginning ? SEEK_SET : mode == SeekFromCurrent ? SEEK_CUR : SEEK_END;
    // The seek writes out what the C library buffers first: bytes that
    // cannot be written are missing from a replacement.
    if (m_lastWasWrite && m_replacement.active()) flushBuffered();
    if (::fseeko(m_file, static_cast<off_t>(offset), origin) != 0) {
      m_state = StorageFailed;
    } else if (m_state == StorageClosed || m_state == StorageFailed) {
      m_state = StorageOk;
    }
    return;
  }
  // The view keeps its state through a seek; judge the seek alone.
  m_mapped->m_state = StorageOk;
  m_mapped->seek(offset, mode);
  m_state = m_mapped->state() == StorageOk ? StorageOk : StorageFailed;
}

}  // namespace YQ::GP
