// Fuzz target: a TGA file from outside, read into a picture that already holds
// pixels. Every byte may be anything: the reader fails cleanly or gives a
// picture whose size matches what it holds. A TGA file is little-endian
// whatever the stream's byte order: read through a stream of either order it
// gives the same result.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "yq/gp/storage/MemoryStream.hpp"
#include "yq/uia/Picture.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> bytes(size + 1);
  if (size != 0) std::memcpy(bytes.data(), data, size);
  YQ::UIA::Picture pictures[2];
  bool read[2];
  for (int i = 0; i < 2; ++i) {
    pictures[i].setSize(3, 2, false);
    pictures[i].fill(0xFF102030);
    YQ::GP::MemoryStream stream;
    stream.openBuffer(YQ::GP::StorageModeRead, bytes.data(), size);
    stream.setByteOrder(i + 1);
    read[i] = pictures[i].loadTGA(stream, true);
  }
  if (read[0] != read[1]) std::abort();
  if (!read[0]) return 0;
  const YQ::UIA::Picture& a = pictures[0];
  const YQ::UIA::Picture& b = pictures[1];
  if (a.width() < 0 || a.height() < 0) std::abort();
  if (a.width() != b.width() || a.height() != b.height() || a.hasAlpha() != b.hasAlpha()) std::abort();
  const std::size_t n = static_cast<std::size_t>(a.width()) * a.height();
  if (n != 0 && (a.pixels() == nullptr || a.capacity() < 40 + 4 * n)) std::abort();
  if (n != 0 && std::memcmp(a.pixels(), b.pixels(), n * 4) != 0) std::abort();  // every pixel readable
  return 0;
}
