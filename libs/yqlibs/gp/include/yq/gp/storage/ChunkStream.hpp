#pragma once
// A tree of tagged chunks over a storage.
//
// A chunk is a 32-bit chunk word, a 32-bit size (the bytes after the size
// word up to the chunk's end) and its contents: nested chunks, or plain bytes
// in a data chunk. Both words are little-endian whatever the streams around
// them do. Chunk word bits:
//   0-23   chunk id
//   24     data flag (1: plain bytes, 0: nested chunks)
//   25-31  version (0 is rejected)
// The whole tree sits inside the root chunk RootChunk, which attaching a
// writer begins and attaching a reader enters.
//
// A writer patches each chunk's size when the chunk ends. Over a compressed
// storage, which cannot patch what it has compressed, the writer keeps the
// chunk headers in a cache and, when the cache fills, writes them into
// uncompressed blocks whose bytes it then patches in the compressed
// storage's own inner storage.
//
// A reader checks each chunk word against the one it expects and never reads
// past the end of a data chunk or lets a chunk claim more than its parent
// holds.
//
// The first failure clears the ok flag for good (until the next attach); every
// operation then does nothing and reports failure. Nothing throws.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "yq/gp/storage/FileStorage.hpp"
#include "yq/gp/storage/IStorage.hpp"

namespace YQ::GP {

class CompressedStorage;

class ChunkStream {
 public:
  static constexpr std::uint32_t RootChunk = 0x029349BA;
  // Expected by enterChunk, accepts any chunk word but itself.
  static constexpr std::uint32_t AnyChunk = 0x007DF7DF;
  static constexpr std::uint32_t DataFlag = 1u << 24;
  static constexpr std::uint32_t DefaultCacheSize = 200000;

  ChunkStream();
  // Detaches when a storage is attached.
  virtual ~ChunkStream();
  ChunkStream(const ChunkStream&) = delete;
  ChunkStream& operator=(const ChunkStream&) = delete;

  // Clears the ok flag when `condition` holds; returns whether the stream
  // has failed.
  bool setFailedIf(bool condition);
  bool ok() const { return m_ok; }

  // The storage must be open for reading and healthy; enters the root chunk.
  bool attachReader(IStorage* storage);
  // A compressed storage gets the cached writer with the default cache;
  // any other storage must be open for writing. Begins the root chunk.
  bool attachWriter(IStorage* storage);
  // Over a compressed storage open for writing; a cache size below 1 means
  // the default, and the cache holds at least one size word.
  bool attachCachedWriter(IStorage* storage, std::int64_t cacheSize);
  // Leaves the root chunk (failing when other chunks are still open) and
  // forgets the storage. Returns the ok flag.
  bool detachReader();
  // Ends the root chunk (failing when other chunks are still open), frees the
  // cache and forgets the storage. Returns the ok flag.
  bool detachWriter();

  // Reader. The chunk word read, or 0 when the stream has failed.
  std::uint32_t enterChunk(std::uint32_t expected);
  // Skips what is left of the current chunk and closes it.
  bool leaveChunk();
  // Reads `count` bytes of the current data chunk; true only when all came.
  // A request longer than the rest of the chunk fails the stream, unless
  // allowShortRead was called since the chunk was entered: then the rest is
  // delivered and the result is false.
  bool read(void* buffer, std::uint32_t count);
  void allowShortRead() { m_shortReadAllowed = true; }
  // A one-byte marker, then (when it is 1) `count` bytes; fails when
  // `refuse` is non-zero.
  bool readMarked(void* buffer, std::uint32_t count, int refuse);

  // Writer.
  bool beginChunk(std::uint32_t word);
  bool endChunk();
  bool write(const void* data, std::uint32_t count);
  // The byte 1, then the data.
  bool writeMarked(const void* data, std::uint32_t count);

  bool isAttached() const { return m_storage != nullptr; }
  bool isOpen() const { return m_storage != nullptr && m_storage->isOpen(); }
  IStorage* storage() const { return m_storage; }
  // Chunks currently entered or begun, the root included.
  std::size_t depth() const;

  // Writes the cached headers out (see the class comment). Fails when no
  // header is pending.
  bool spillCache();

 protected:
  // Forgets the storage without ending the chunks still open or writing
  // the cache out (a writer whose file is abandoned); not ok afterwards.
  void abandonStorage();

 private:
  enum class Role { None, Reader, Writer };

  bool fail();
  // Detaches in whatever role; not ok afterwards.
  void detachAny();
  // Takes the storage in the role and enters or begins the root chunk;
  // forgets everything when that fails.
  bool attach(IStorage* storage, Role role);
  // Drops the storage, the cache and the stack (the ok flag stays).
  void forget();
  bool readRaw(void* buffer, std::uint64_t count, std::uint64_t* got = nullptr);
  bool writeRaw(const void* data, std::uint64_t count);
  bool writeToStorage(const void* data, std::uint64_t count);
  bool storageHealthy() const;
  std::int64_t tell();
  bool seek(std::int64_t offset, int mode);
  void push(std::int64_t entry);
  bool pop(std::int64_t& entry);
  void resetStack();

  bool cached() const { return m_cache != nullptr; }
  bool headerPending() const { return m_stack.size() > m_pending; }
  std::int64_t logicalEnd() const;
  bool cacheWrite(const unsigned char* data, std::uint64_t count);
  void cacheCopyIn(const unsigned char* data, std::uint64_t count);
  void cacheCopyOut(unsigned char* out, std::uint64_t count) const;
  bool cacheWriteOut(std::uint64_t count);

  Role m_role = Role::None;
  std::vector<std::int64_t> m_stack;
  bool m_ok = false;
  bool m_inData = false;
  IStorage* m_storage = nullptr;

  // Reader.
  bool m_shortReadAllowed = false;

  // Cached writer.
  CompressedStorage* m_compressed = nullptr;
  IStorage* m_inner = nullptr;
  std::unique_ptr<unsigned char[]> m_cache;
  std::uint64_t m_capacity = 0;
  std::uint64_t m_used = 0;
  std::uint64_t m_writeIndex = 0;
  std::size_t m_pending = 0;
};

// A chunk stream over a file it owns: the reader or the writer below.
class ChunkFileStream : public ChunkStream {
 public:
  ~ChunkFileStream() override;
  // Opens the file and attaches; the file is closed again when attaching
  // fails. The reader reads the file; the writer writes a new one through
  // FileStorage::openReplacement, so an existing file stays as it was until
  // `close`. A file still open is closed first; a writer's is abandoned, as
  // by the destructor, never committed.
  bool open(const std::filesystem::path& path);
  // Detaches (the writer ends the root chunk) and closes the file; returns
  // what detaching returned. The writer's file replaces the old one only
  // when detaching and the close succeeded, and the result says whether it
  // did. A writer destroyed without `close` abandons its file: the old one
  // stays as it was.
  bool close();

 protected:
  explicit ChunkFileStream(bool writer) : m_writer(writer) {}

 private:
  // Closes a reader; abandons a writer's file (the old one stays).
  void discard();

  bool m_writer;
  FileStorage m_file;
};

class ChunkFileReader : public ChunkFileStream {
 public:
  ChunkFileReader() : ChunkFileStream(false) {}
};

class ChunkFileWriter : public ChunkFileStream {
 public:
  ChunkFileWriter() : ChunkFileStream(true) {}
};

}  // namespace YQ::GP
