// Fuzz target: a zlib stream from outside. The first four bytes give the
// expected unpacked size (0: not given); the rest is the stream.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "yq/gp/storage/MemoryStorage.hpp"
#include "yq/gp/storage/ZLibStorage.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace YQ::GP;
  if (size < 4) return 0;
  std::uint32_t expected;
  std::memcpy(&expected, data, 4);
  expected %= (1u << 20);
  std::vector<std::uint8_t> stream(data + 4, data + size);

  MemoryStorage inner;
  inner.openBuffer(StorageModeRead, stream.data(), stream.size());
  ZLibStorage z;
  if (!z.open(&inner, expected)) return 0;

  std::vector<std::uint8_t> buffer(expected != 0 ? expected : 65536);
  std::uint64_t total = z.read(buffer.data(), buffer.size());
  while (total < (1u << 20) && z.state() != StorageFailed) {
    const std::uint64_t got = z.read(buffer.data(), 4096 < buffer.size() ? 4096 : buffer.size());
    if (got == 0) break;
    total += got;
  }
  z.seek(static_cast<std::int64_t>(total / 3), SeekFromBeginning);
  z.read(buffer.data(), 1);
  z.seek(7, SeekFromCurrent);
  z.seek(0, SeekFromEnd);
  z.close();
  return 0;
}
