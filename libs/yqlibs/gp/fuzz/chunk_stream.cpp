// Fuzz target: a chunk tree from outside. The first byte picks the walk (and
// whether the tree sits in a compressed document); the rest is the tree.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "yq/gp/storage/ChunkStream.hpp"
#include "yq/gp/storage/CompressedStorage.hpp"
#include "yq/gp/storage/MemoryStorage.hpp"

namespace {

using namespace YQ::GP;

// Enters whatever comes (data chunks by their own flag) and reads or skips it,
// at most `budget` steps.
void walk(ChunkStream& r, std::uint8_t control, int& budget) {
  while (r.ok() && --budget > 0) {
    const std::uint32_t word = r.enterChunk(ChunkStream::AnyChunk);
    if (word == 0) return;
    if ((word & ChunkStream::DataFlag) != 0) {
      // The wildcard enters every chunk as a container: data chunks are
      // left at once (readData reads one by its own word).
      r.leaveChunk();
      continue;
    }
    if ((control & 4) != 0) walk(r, control, budget);
    r.leaveChunk();
  }
}

void readData(ChunkStream& r, std::uint32_t word, std::uint8_t control) {
  unsigned char buffer[64];
  if (r.enterChunk(word | ChunkStream::DataFlag) == 0) return;
  if ((control & 8) != 0) r.allowShortRead();
  while (r.read(buffer, 1 + (control >> 5) * 9)) {
  }
  r.readMarked(buffer, 4, 0);
  r.leaveChunk();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t control = data[0];
  std::vector<std::uint8_t> tree(data + 1, data + size);

  MemoryStorage memory;
  memory.openBuffer(StorageModeRead, tree.data(), tree.size());
  CompressedStorage compressed;
  IStorage* source = &memory;
  if ((control & 1) != 0) {
    compressed.open(&memory, "picture", 1, false);
    source = &compressed;
  }

  ChunkStream r;
  if (!r.attachReader(source)) return 0;
  int budget = 10000;
  walk(r, control, budget);
  r.detachReader();

  // Again, reading the first child as a data chunk with its own word.
  source->seek(0, SeekFromBeginning);
  if (!r.attachReader(source)) return 0;
  if ((control & 2) != 0 && tree.size() >= 12) {
    const std::uint32_t word = std::uint32_t{tree[8]} | (std::uint32_t{tree[9]} << 8) |
                               (std::uint32_t{tree[10]} << 16) | (std::uint32_t{tree[11]} << 24);
    readData(r, word, control);
  }
  r.detachReader();
  return 0;
}
