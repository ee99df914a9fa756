#pragma once
// Streams that own the file they read and write.
//
// FileStreamBase<Base> adds a file storage and an optional auxiliary window
// storage (owned; nothing in the library installs one) to a stream class.
// Over Stream the file is the stream's storage; over CompressedStream the
// file is the compressed storage's inner storage (see CompressedStream.hpp).
#include <filesystem>
#include <type_traits>

#include "yq/gp/storage/FileStorage.hpp"
#include "yq/gp/storage/RangeLimitingStorage.hpp"
#include "yq/gp/storage/Stream.hpp"

namespace YQ::GP {

template <typename Base>
class FileStreamBase : public Base {
 public:
  FileStreamBase() {
    if constexpr (std::is_same_v<Base, Stream>) this->setStorage(&m_file);
  }
  ~FileStreamBase() override { releaseAuxiliaryStorage(); }

  FileStorage& fileStorage() { return m_file; }
  const FileStorage& fileStorage() const { return m_file; }

  RangeLimitingStorage* auxiliaryStorage() const { return m_auxiliary; }
  // Takes ownership of `window` (the previous one is released).
  void setAuxiliaryStorage(RangeLimitingStorage* window) {
    if (window == m_auxiliary) return;
    releaseAuxiliaryStorage();
    m_auxiliary = window;
  }

 protected:
  // Closes the auxiliary window (deleting an inner storage it owns) and
  // deletes it.
  void releaseAuxiliaryStorage() {
    if (m_auxiliary == nullptr) return;
    if (m_auxiliary->isOpen()) m_auxiliary->close();
    delete m_auxiliary;
    m_auxiliary = nullptr;
  }

  FileStorage m_file;
  RangeLimitingStorage* m_auxiliary = nullptr;
};

class FileStream : public FileStreamBase<Stream> {
 public:
  FileStream() = default;
  ~FileStream() override;

  // FileStorage::open on the member (see there for modes and locks).
  bool open(const std::filesystem::path& path, int mode, int lock = FileStorage::NoLock);
  // Releases the auxiliary storage and closes the file.
  void close();
};

}  // namespace YQ::GP
