#pragma once
// Streams over a compressed document (CompressedStorage.hpp).
//
// The stream's storage is its compressed storage; the document lives in
// another stream's storage, in an owned file or in owned memory. A stream
// opened for reading takes over the byte order the document was written in;
// one opened for writing writes in the platform's order.
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "yq/gp/storage/CompressedStorage.hpp"
#include "yq/gp/storage/FileStream.hpp"
#include "yq/gp/storage/MemoryStream.hpp"
#include "yq/gp/storage/Stream.hpp"

namespace YQ::GP {

class CompressedStream : public Stream {
 public:
  CompressedStream() : Stream(&m_compressed) {}
  ~CompressedStream() override;

  // Opens the compressed storage over `other`'s storage (not owned). True
  // when the compressed storage is then in state 1 or 2.
  bool open(Stream& other, std::string_view documentType, std::uint32_t documentVersion);

  CompressedStorage& compressedStorage() { return m_compressed; }

 protected:
  // Takes over the document's byte order when reading (`reading`), the
  // compressed storage's otherwise; true when the storage is in state 1 or 2.
  bool finishOpen(bool reading);

  CompressedStorage m_compressed;
};

class CompressedFileStream : public FileStreamBase<CompressedStream> {
 public:
  CompressedFileStream() = default;
  ~CompressedFileStream() override;

  // Opens the file (no lock; see FileStorage::open for the modes), then the
  // compressed document in it. False when the file cannot be opened.
  // Writing (modes 2 and 3) goes to a temporary beside the file (holding a
  // copy of the document in mode 3), which replaces the file at `close`
  // (FileStorage::openReplacement). A document still being written is
  // abandoned first, as by the destructor, never committed.
  bool open(const std::filesystem::path& path, int mode, std::string_view documentType, std::uint32_t documentVersion);
  // Closes the document (finishing a block being written), releases the
  // auxiliary storage and closes the file. A document being written replaces
  // the file only when every write, the close and the sync succeeded; else
  // the file stays as it was and the result is false (and stays false for
  // a second close, until the stream is opened again). The stream can be
  // opened again. A stream destroyed without `close` abandons a document
  // being written: the file stays as it was.
  bool close();

 private:
  // Abandons a document being written, then closes the stream.
  void discard();

  // The last close failed.
  bool m_closeFailed = false;
};

class CompressedMemoryStream : public MemoryStreamBase<CompressedStream> {
 public:
  CompressedMemoryStream() = default;
  ~CompressedMemoryStream() override;

  // Opens the memory member (MemoryStorage::openBuffer, openGrowable or
  // openGrowableByFactor), then the document in it.
  bool open(int mode, std::string_view documentType, std::uint32_t documentVersion, void* data, std::uint64_t size);
  bool openGrowable(int mode, std::string_view documentType, std::uint32_t documentVersion, std::uint64_t initialSize,
                    std::uint64_t blockSize);
  bool openGrowableByFactor(int mode, std::string_view documentType, std::uint32_t documentVersion,
                            std::uint64_t initialSize, float factor);
  // Closes the document, then the memory; false when the document being
  // written is not whole.
  bool close();

 private:
  bool openDocument(int mode, std::string_view documentType, std::uint32_t documentVersion, bool fresh);
};

}  // namespace YQ::GP
