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

#include "yq/gp/files/FileReplacement.hpp"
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
  // Closes the file; a new file not yet closed by `closeFile` is abandoned
  // (the old one stays as it was), never committed.
  ~ResourceContainerWriter();
  ResourceContainerWriter(const ResourceContainerWriter&) = delete;
  ResourceContainerWriter& operator=(const ResourceContainerWriter&) = delete;

  // Without `append`, starts a new file with the header: it is written to a
  // temporary beside `path`, which replaces the file at `closeFile` only when
  // every entry was written (an existing file stays as it was until then).
  // With `append`, opens the file for reading and writing in place (creating
  // it when missing): an empty file gets a header, any other must start with
  // a header of version 1 or the open fails and leaves it unchanged. A new
  // file still open is abandoned first, as by the destructor, never
  // committed; a file appended to is closed. A file refused (one the caller
  // may not write, /dev/stdout, a folder it may not write in) leaves the
  // reason in errno, as open(2) does.
  bool open(const std::filesystem::path& path, bool append);
  // Appends an entry; returns the data bytes written. Nothing is written
  // (0) unless the writer is open, nor for data of 4 GiB or more. An entry
  // that cannot be written whole is cut off again (0); an appended entry is
  // durable (fsync) when reported.
  std::uint64_t addBuffer(std::uint32_t firstKey, std::uint32_t secondKey, const void* data, std::uint64_t size);
  // Appends the whole file at `path` as an entry. False, and nothing written,
  // unless the writer is open, for a file that cannot be read, an empty one
  // and one of 2 GiB or more. False too when the copy fails part-way (a
  // short read of the source, a failed write); the partial entry is then cut
  // off again.
  bool addFile(std::uint32_t firstKey, std::uint32_t secondKey, const std::filesystem::path& path);
  // Closes the file; back to state 0.
  void reset();
  // Closes the file. A new file replaces the old one here; false when it
  // does not (an entry or the close failed: the old file is as it was) or
  // when the appended file could not be written out; errno then tells the
  // first failure (EIO for an entry that failed before).
  bool closeFile();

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
  // Ends an entry begun at `start`: durable when appending in place, cut
  // off again (and remembered) when it failed.
  bool finishEntry(std::int64_t start, bool written);
  // Abandons a new file (the old one stays), closes a file appended to.
  void discard();

  // A new file: the temporary that replaces the target at the close.
  yq::filesystem::file_replacement m_replacement;
  bool m_writeFailed = false;

  int m_state = Closed;
  int m_storageState = 0;
  FileStream m_stream;
  std::vector<unsigned char> m_copyBuffer;
};

}  // namespace YQ::GP
