#pragma once
// Writes resource containers: append-only files of keyed byte entries.
//
// Layout (numbers are 32-bit, in the file's byte order; files this writer
// creates are little-endian):
//   header, 24 bytes: magic "#YQ#RsrcContnr#" and a zero byte, tag 'rsrc'
//     (0x72737263), version 1
//   entries, back to back: first key, second key, size S, S bytes of data
// A tag that reads 0x63727372 marks a file written in the other byte order;
// entries appended to it are written in that order too.
#include <cstdint>
#include <filesystem>
#include <vector>

#include "yq/gp/storage/FileStream.hpp"

namespace YQ::GP {

class ResourceContainerWriter {
 public:
  static constexpr std::uint32_t Tag = 0x72737263;
  static constexpr std::uint32_t SwappedTag = 0x63727372;
  static constexpr std::uint32_t Version = 1;
  static constexpr std::uint32_t HeaderSize = 24;
  // addFile copies through a buffer of at most this many bytes.
  static constexpr std::uint32_t CopyBufferLimit = 524288;

  // States.
  enum : int { Closed = 0, Created = 2, Appending = 3 };

  ResourceContainerWriter() = default;
  ~ResourceContainerWriter();
  ResourceContainerWriter(const ResourceContainerWriter&) = delete;
  ResourceContainerWriter& operator=(const ResourceContainerWriter&) = delete;

  // Without `append`, creates (or truncates) the file and writes the header.
  // With `append`, opens the file for reading and writing (creating it when
  // missing): an empty file gets a header, any other must start with a
  // header of version 1 or the open fails and leaves it unchanged.
  bool open(const std::filesystem::path& path, bool append);
  // Appends an entry; returns the data bytes written. Nothing is written
  // (0) unless the writer is open, nor for data of 4 GiB or more.
  std::uint64_t addBuffer(std::uint32_t firstKey, std::uint32_t secondKey, const void* data, std::uint64_t size);
  // Appends the whole file at `path` as an entry. False, and nothing written,
  // unless the writer is open, for a file that cannot be read, an empty one
  // and one of 2 GiB or more. False too when the copy fails part-way (a
  // short read of the source, a failed write); the entry is then incomplete.
  bool addFile(std::uint32_t firstKey, std::uint32_t secondKey, const std::filesystem::path& path);
  // Closes the file; back to state 0.
  void reset();
  void closeFile();

  // The header at the stream's position: true for a header of version 1
  // (which `version` receives). A swapped tag switches the stream to byte
  // order 2.
  bool checkHeader(std::uint32_t& version);
  // Writes the header at the stream's position; true when the storage is
  // still healthy.
  bool writeHeader();

  int state() const { return m_state; }
  FileStream& stream() { return m_stream; }

 private:
  bool writeEntryHeader(std::uint32_t firstKey, std::uint32_t secondKey, std::uint32_t size);
  bool storageGood() const;

  int m_state = Closed;
  int m_storageState = 0;
  FileStream m_stream;
  std::vector<unsigned char> m_copyBuffer;
};

}  // namespace YQ::GP
