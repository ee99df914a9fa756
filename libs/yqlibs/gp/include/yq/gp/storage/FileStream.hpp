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

  // FileStorage::open on the member (see there for modes and locks), except
  // that mode 2, which writes a whole file anew, goes through
  // FileStorage::openReplacement: the file at `path` stays as it was until
  // `close`, and is replaced only by a file that was written whole. No lock
  // is taken then (the temporary is the stream's own).
  bool open(const std::filesystem::path& path, int mode, int lock = FileStorage::NoLock);
  // Releases the auxiliary storage and closes the file: the file storage's
  // result. False when bytes written did not reach the file; for a file
  // written anew, the old file is then as it was. Only `close` replaces the
  // file: a stream destroyed without it leaves the old file as it was.
  bool close();
  // Ends a file being written anew without replacing the old one (see
  // FileStorage::abandonReplacement), then closes the stream.
  void abandon();
};

}  // namespace YQ::GP
