#pragma once
// Reading an open file block by block for a digest. Large regular files are
// read on a second thread into a small ring of blocks while the calling thread
// consumes the blocks already read, so that the copy out of the page cache (or
// the wait for the medium) overlaps the digest instead of adding to it.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

namespace YQ::GP::DETAIL {

// Receives the blocks in file order; a block is valid only during the call.
using BlockConsumer = std::function<void(const char* data, std::size_t size)>;

enum class BlockReading {
  // Overlapped for a regular file of at least OverlappedFrom bytes, else
  // sequential.
  Auto,
  // read(2) from the descriptor's position.
  Sequential,
  // pread(2) from the descriptor's position, which is left as it was; a
  // descriptor that cannot seek is read sequentially.
  Overlapped,
};

inline constexpr std::uint64_t OverlappedFrom = std::uint64_t{8} << 20;

// Hands the bytes from the descriptor's position to its end to `consume` and
// returns their count; nothing on a read error (blocks handed over before it
// stay handed over). When `consume` throws, the reading stops and the
// exception passes on (the reading thread is joined first).
std::optional<std::uint64_t> readFileBlocks(int fd, const BlockConsumer& consume,
                                            BlockReading how = BlockReading::Auto);

}  // namespace YQ::GP::DETAIL
