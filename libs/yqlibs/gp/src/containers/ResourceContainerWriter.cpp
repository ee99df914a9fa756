#include "yq/gp/containers/ResourceContainerWriter.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

namespace YQ::GP {

namespace {

constexpr char Magic[16] = "#YQ#RsrcContnr#";

bool good(const IStorage& storage) { return storage.state() == StorageOk || storage.state() == StorageAtEnd; }

// A refused open or close: false, with the reason in errno.
bool refused(int error) {
  errno = error != 0 ? error : EIO;
  return false;
}

}  // namespace

ResourceContainerWriter::~ResourceContainerWriter() { discard(); }

void ResourceContainerWriter::discard() {
  // Only `closeFile` replaces the file: a new file destroyed or opened again
  // before it is removed, and the old one stays as it was.
  if (m_replacement.active()) {
    m_stream.close();
    m_replacement.abandon();
  }
  reset();
}

bool ResourceContainerWriter::storageGood() const { return good(m_stream.fileStorage()); }

bool ResourceContainerWriter::open(const std::filesystem::path& path, bool append) {
  discard();
  // Files this writer creates are in the platform's byte order; an append
  // takes the order of the file it finds.
  m_stream.setByteOrder(1);
  FileStorage& file = m_stream.fileStorage();
  if (append) {
    if (!file.open(path, StorageModeReadWrite, FileStorage::NoLock)) return false;
    // Unbuffered: a refused write shows at once, and nothing held back is
    // written after a failed entry was cut off.
    std::setvbuf(file.file(), nullptr, _IONBF, 0);
  } else {
    // A new file is made beside the old one, which stays until it is whole.
    std::error_code ec;
    if (!m_replacement.begin(path, ec)) return refused(yq::filesystem::save_errno(ec));
    std::FILE* f = ::fdopen(m_replacement.fd(), "wb");
    if (f == nullptr) {
      const int error = errno;
      m_replacement.abandon();
      return refused(error);
    }
    m_replacement.release_fd();
    file.adopt(f, StorageModeWrite, path);
  }

  if (append) {
    file.seek(0, SeekFromEnd);
    if (file.tell() != 0) {
      file.seek(0, SeekFromBeginning);
      std::uint32_t version = 0;
      if (!checkHeader(version)) {
        file.seek(0, SeekFromEnd);
        closeFile();
        return false;
      }
      m_state = Appending;
      m_storageState = file.state();
      return true;
    }
  }
  if (!writeHeader()) {
    m_writeFailed = true;
    closeFile();
    return false;
  }
  m_state = append ? Appending : Created;
  m_storageState = file.state();
  return true;
}

bool ResourceContainerWriter::writeHeader() {
  m_stream.write(Magic, sizeof Magic);
  m_stream.writeUInt32(Tag);
  m_stream.writeUInt32(Version);
  return storageGood();
}

bool ResourceContainerWriter::checkHeader(std::uint32_t& version) {
  char magic[sizeof Magic];
  if (m_stream.fileStorage().read(magic, sizeof magic) != sizeof magic) return false;
  if (std::memcmp(magic, Magic, sizeof Magic) != 0) return false;
  const std::uint32_t tag = m_stream.readUInt32();
  if (!storageGood()) return false;
  if (tag == SwappedTag)
    m_stream.setByteOrder(2);
  else if (tag != Tag)
    return false;
  version = m_stream.readUInt32();
  return storageGood() && version == Version;
}

bool ResourceContainerWriter::writeEntryHeader(std::uint32_t firstKey, std::uint32_t secondKey, std::uint32_t size) {
  m_stream.fileStorage().seek(0, SeekFromEnd);
  m_stream.writeUInt32(firstKey);
  m_stream.writeUInt32(secondKey);
  m_stream.writeUInt32(size);
  return storageGood();
}

bool ResourceContainerWriter::finishEntry(std::int64_t start, bool written) {
  FileStorage& file = m_stream.fileStorage();
  if (written && (m_state == Created || file.sync())) return true;
  // The entry is cut off: the file ends with the last whole entry.
  m_writeFailed = true;
  if (start >= 0) {
    file.flush();
    if (::ftruncate(::fileno(file.file()), static_cast<off_t>(start)) == 0) {
      file.seek(start, SeekFromBeginning);
      if (m_state == Appending) file.sync();
    }
  }
  return false;
}

std::uint64_t ResourceContainerWriter::addBuffer(std::uint32_t firstKey, std::uint32_t secondKey, const void* data,
                                                 std::uint64_t size) {
  if ((m_state != Created && m_state != Appending) || m_storageState == 0) return 0;
  // The size word holds 32 bits: a larger entry cannot be described.
  if (size > std::numeric_limits<std::uint32_t>::max()) return 0;
  if (size != 0 && data == nullptr) return 0;
  FileStorage& file = m_stream.fileStorage();
  file.seek(0, SeekFromEnd);
  const std::int64_t start = file.tell();
  if (start < 0 || !writeEntryHeader(firstKey, secondKey, static_cast<std::uint32_t>(size))) {
    finishEntry(start, false);
    return 0;
  }
  const std::uint64_t written = size == 0 ? 0 : m_stream.write(data, size);
  if (!finishEntry(start, written == size && storageGood())) return 0;
  return written;
}

bool ResourceContainerWriter::addFile(std::uint32_t firstKey, std::uint32_t secondKey,
                                      const std::filesystem::path& path) {
  if ((m_state != Created && m_state != Appending) || m_storageState == 0) return false;
  FileStream source;
  if (!source.open(path, StorageModeRead)) return false;
  FileStorage& in = source.fileStorage();
  in.seek(0, SeekFromEnd);
  const std::int64_t size = in.tell();
  // Sizes travel as signed 32-bit numbers: files of 2 GiB or more are not
  // supported.
  if (size <= 0 || size > std::numeric_limits<std::int32_t>::max() || !good(in)) return false;
  in.seek(0, SeekFromBeginning);
  if (!good(in)) return false;

  FileStorage& file = m_stream.fileStorage();
  file.seek(0, SeekFromEnd);
  const std::int64_t start = file.tell();
  if (start < 0 || !writeEntryHeader(firstKey, secondKey, static_cast<std::uint32_t>(size))) {
    return finishEntry(start, false);
  }
  std::uint64_t remaining = static_cast<std::uint64_t>(size);
  std::uint64_t chunk = std::min<std::uint64_t>(remaining, CopyBufferLimit);
  if (m_copyBuffer.size() < chunk) m_copyBuffer.resize(chunk);
  while (remaining != 0) {
    chunk = std::min(remaining, chunk);
    if (in.read(m_copyBuffer.data(), chunk) != chunk) return finishEntry(start, false);
    if (m_stream.write(m_copyBuffer.data(), chunk) != chunk || !storageGood()) return finishEntry(start, false);
    remaining -= chunk;
  }
  return finishEntry(start, true);
}

bool ResourceContainerWriter::closeFile() {
  FileStorage& file = m_stream.fileStorage();
  // Why the file was not written whole: the first failure's errno (EIO for
  // an entry that failed before).
  int error = m_writeFailed ? EIO : 0;
  const auto failed = [&error](bool fine) {
    if (!fine && error == 0) error = errno;
    return fine;
  };
  bool whole = !file.isOpen() || failed(file.sync());
  m_stream.close();
  whole = failed(file.state() != StorageFailed) && whole;
  if (m_replacement.active()) {
    std::error_code ec;
    if (whole && !m_writeFailed) return m_replacement.commit(ec) || refused(yq::filesystem::save_errno(ec));
    m_replacement.abandon();
    return refused(error);
  }
  return whole || refused(error);
}

void ResourceContainerWriter::reset() {
  if (m_stream.fileStorage().isOpen()) closeFile();
  m_replacement.abandon();
  m_writeFailed = false;
  m_copyBuffer.clear();
  m_copyBuffer.shrink_to_fit();
  m_state = Closed;
  m_storageState = 0;
}

}  // namespace YQ::GP
