// Fuzz target: a compressed document from outside. The first byte picks the
// read cache and the seeks; the rest is the document. Seeks go from either
// end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "yq/gp/storage/CompressedStorage.hpp"
#include "yq/gp/storage/MemoryStorage.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace YQ::GP;
  if (size < 1) return 0;
  const std::uint8_t control = data[0];
  std::vector<std::uint8_t> doc(data + 1, data + size);

  MemoryStorage inner;
  inner.openBuffer(StorageModeRead, doc.data(), doc.size());
  CompressedStorage storage((control & 1) != 0 ? 13 : 0);
  storage.open(&inner, "sample", 3, false);

  std::uint32_t version = 0;
  storage.checkDocument(version);
  storage.byteOrder();
  storage.blockKind();
  storage.blockSize();

  // Read everything in pieces; at most 1 MiB, so that a block claiming a huge
  // size cannot make the run slow.
  std::vector<std::uint8_t> buffer(4096);
  std::uint64_t total = 0;
  while (total < (1u << 20)) {
    const std::uint64_t got = storage.read(buffer.data(), 1 + (control >> 4) * 257);
    total += got;
    if (got == 0 || storage.state() == StorageFailed) break;
  }

  // Seeks back, forward and past the end.
  storage.seek(static_cast<std::int64_t>(total / 2), SeekFromBeginning);
  storage.read(buffer.data(), 100);
  storage.seek(1, SeekFromCurrent);
  storage.read(buffer.data(), 10);
  storage.seek(static_cast<std::int64_t>(total) + 1, SeekFromBeginning);
  // To the end and back from it: a seek that succeeds has a position.
  storage.seek(0, SeekFromEnd);
  if (storage.state() != StorageFailed && storage.tell() < 0) std::abort();
  storage.seek(-1, SeekFromEnd);
  storage.read(buffer.data(), 1);
  storage.seek(0, SeekFromBeginning);
  if ((control & 2) != 0) storage.skipBlock();
  storage.read(buffer.data(), buffer.size());
  storage.close();
  return 0;
}
