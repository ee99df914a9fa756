/*
 * Layers a compressed document over storage taken from another stream, a file or memory. An open
 * readies the underlying storage first, opens m_compressed on it, and ends in finishOpen, which
 * hands on the byte order and judges the state. Closing starts with the compressed layer, while
 * the storage beneath is still open. For a file opened for writing, that layer's result decides
 * whether the replacement is committed or abandoned.
 */
#include "yq/gp/storage/CompressedStream.hpp"

#include <cstdio>

namespace YQ::GP {

namespace {
// Being at the end is a position, not an error, so it counts as good.
bool good(const IStorage& storage) { return storage.state() == StorageOk || storage.state() == StorageAtEnd; }
}  // namespace

// ---- CompressedStream -------------------------------------------------------

CompressedStream::~CompressedStream() = default;

// The state is read last, so whatever the byte order calls leave in it counts towards the result.
bool CompressedStream::finishOpen(bool reading) {
  if (reading) m_compressed.byteOrder();
  setByteOrder(m_compressed.byteOrder());
  return good(m_compressed);
}

bool CompressedStream::open(Stream& other, std::string_view documentType, std::uint32_t documentVersion) {
  IStorage* inner = other.storage();
  if (!m_compressed.open(inner, documentType, documentVersion, false)) return false;
  // This tests the read bit, so a read-write storage counts as reading too; a null storage does
  // not.
  return finishOpen(inner != nullptr && (inner->mode() & StorageModeRead) != 0);
}

// ---- CompressedFileStream ---------------------------------------------------

CompressedFileStream::~CompressedFileStream() { discard(); }

void CompressedFileStream::discard() {
  // Only `close` commits: a document being written is abandoned first, so
  // the old file stays as it was (what the document still holds goes
  // nowhere).
  m_file.abandonReplacement();
  if (m_compressed.isOpen() || m_file.isOpen()) close();
}

bool CompressedFileStream::open(const std::filesystem::path& path, int mode, std::string_view documentType,
                                std::uint32_t documentVersion) {
  // A document still open from an earlier call is dropped here, not committed.
  discard();
  // The discard above may have recorded a failed close, which must not carry over into the new
  // open.
  m_closeFailed = false;
  if (mode == StorageModeWrite || mode == StorageModeReadWrite) {
    // The document is written beside the file; the file is replaced only by
    // a whole document.
    if (!m_file.openReplacement(path, mode)) return false;
  } else if (!m_file.open(path, mode, FileStorage::NoLock)) {
    return false;
  }
  // The result is not tested here because finishOpen judges the layer by its state.
  m_compressed.open(&m_file, documentType, documentVersion, false);
  return finishOpen(mode == StorageModeRead);
}

bool CompressedFileStream::close() {
  // Nothing open: a failed close stays failed until the next open.
  if (!m_compressed.isOpen() && !m_file.isOpen()) return !m_closeFailed;
  // The compressed layer closes while m_file is still open beneath it.
  const bool whole = m_compressed.close();
  releaseAuxiliaryStorage();
  bool closed = whole;
  if (!m_file.replacing()) {
    // Only a file opened for reading gets here, so the compressed layer's result alone is
    // reported.
    m_file.close();
  } else if (!whole) {
    // An incomplete document must not take the old file's place.
    m_file.abandonReplacement();
  } else {
    // This close commits the replacement, and a failed commit makes the whole close fail.
    closed = m_file.close();
  }
  m_closeFailed = !closed;
  return closed;
}

// ---- CompressedMemoryStream -------------------------------------------------

CompressedMemoryStream::~CompressedMemoryStream() { close(); }

bool CompressedMemoryStream::openDocument(int mode, std::string_view documentType, std::uint32_t documentVersion,
                                          bool fresh) {
  m_compressed.open(&m_memory, documentType, documentVersion, false);
  // A fresh growable memory holds no bytes that were ever written.
  if (fresh) m_compressed.startNewDocument();
  return finishOpen(mode == StorageModeRead);
}

bool CompressedMemoryStream::open(int mode, std::string_view documentType, std::uint32_t documentVersion, void* data,
                                  std::uint64_t size) {
  // openBuffer overwrites the data pointer without freeing it, so a growable buffer from an
  // earlier open has to be released first.
  close();
  m_memory.openBuffer(mode, data, size);
  // The caller's buffer may already hold a document, so it is not treated as fresh.
  return openDocument(mode, documentType, documentVersion, false);
}

bool CompressedMemoryStream::openGrowable(int mode, std::string_view documentType, std::uint32_t documentVersion,
                                          std::uint64_t initialSize, std::uint64_t blockSize) {
  close();
  if (!m_memory.openGrowable(mode, initialSize, blockSize)) return false;
  return openDocument(mode, documentType, documentVersion, true);
}

bool CompressedMemoryStream::openGrowableByFactor(int mode, std::string_view documentType,
                                                  std::uint32_t documentVersion, std::uint64_t initialSize,
                                                  float factor) {
  close();
  if (!m_memory.openGrowableByFactor(mode, initialSize, factor)) return false;
  return openDocument(mode, documentType, documentVersion, true);
}

bool CompressedMemoryStream::close() {
  const bool whole = m_compressed.close();
  if (m_memory.isOpen()) m_memory.close();
  return whole;
}

}  // namespace YQ::GP
