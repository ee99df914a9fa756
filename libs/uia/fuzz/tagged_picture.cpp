// Fuzz target: a tagged picture stream from outside, read into a picture
// that already holds pixels; a successful read is written back and read again
// (the round trip must give the same picture), and the part masks are
// computed from whatever properties arrived.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "yq/gp/storage/ChunkStream.hpp"
#include "yq/gp/storage/MemoryStorage.hpp"
#include "yq/uia/Picture.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> bytes(data, data + size);
  if (bytes.empty()) bytes.push_back(0);
  YQ::GP::MemoryStorage memory;
  memory.openBuffer(YQ::GP::StorageModeRead, bytes.data(), size);
  YQ::GP::ChunkStream reader;
  YQ::UIA::Picture picture;
  picture.setSize(3, 2, false);
  picture.fill(0xFF102030);
  const bool ok = reader.attachReader(&memory) && picture.readTagged(reader);
  if (!ok && (picture.width() != 3 || picture.height() != 2 || picture.pixels()[5] != 0xFF102030)) std::abort();
  picture.updatePartMasks();
  if (!ok) return 0;

  YQ::GP::MemoryStorage out;
  out.openGrowable(YQ::GP::StorageModeReadWrite, 0, 4096);
  YQ::GP::ChunkStream writer;
  if (!writer.attachWriter(&out) || !picture.writeTagged(writer) || !writer.detachWriter()) std::abort();
  out.seek(0, YQ::GP::SeekFromBeginning);
  YQ::GP::ChunkStream again;
  YQ::UIA::Picture copy;
  if (!again.attachReader(&out) || !copy.readTagged(again)) std::abort();
  const std::size_t n = static_cast<std::size_t>(picture.width()) * picture.height();
  if (copy.width() != picture.width() || copy.height() != picture.height() ||
      (n != 0 && std::memcmp(copy.pixels(), picture.pixels(), n * 4) != 0))
    std::abort();
  return 0;
}
