#pragma once
// A storage that compresses what is written to an inner storage, and
// decompresses what is read from it, as one zlib stream (RFC 1950).
//
// It opens with the inner storage's mode: reading needs read access, writing
// write access. Seeks are emulated by reading (see EmulatedSeekingStorage);
// a seek back rewinds the inner storage to where it stood at open. Writing is
// finished (the stream's end written) by a seek or by `close`.
//
// A corrupt stream sets state 3 and the read returns 0; a stream whose inner
// storage runs dry before its end returns what it produced, with state 3.
#include <cstdint>
#include <memory>

#include "yq/gp/storage/EmulatedSeekingStorage.hpp"

namespace YQ::GP {

class ZLibStorage : public EmulatedSeekingStorage {
 public:
  // Size of each stream's input (inflate) or output (deflate) buffer.
  static constexpr std::uint32_t BufferSize = 32768;

  ZLibStorage();
  ~ZLibStorage() override;

  // Compression level, clamped to 0..9 (9 unless changed).
  void setLevel(int level);
  int level() const { return m_level; }

  // Opens over `inner` (not owned) at its current position. `expectedSize`
  // is the unpacked size when known (0 when not): a read of exactly that many
  // bytes from the start is inflated in one go.
  bool open(IStorage* inner, std::uint64_t expectedSize);
  void close();

  std::uint64_t read(void* buffer, std::uint64_t count) override;
  std::uint64_t write(const void* data, std::uint64_t count) override;
  std::int64_t tell() override;
  void seek(std::int64_t offset, int mode) override;
  void rewind() override;

 private:
  struct Inflater;
  struct Deflater;

  std::unique_ptr<Inflater> m_inflate;
  std::unique_ptr<Deflater> m_deflate;
  IStorage* m_inner = nullptr;
  std::uint64_t m_expectedSize = 0;
  std::uint64_t m_position = 0;
  std::int64_t m_start = 0;
  bool m_inflating = false;
  bool m_deflatePending = false;
  int m_level = 9;
};

}  // namespace YQ::GP
