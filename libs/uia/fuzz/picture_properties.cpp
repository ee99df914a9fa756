// Fuzz target: a picture properties record from outside, in the byte order
// the first byte picks; a successful read is written and read back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "yq/gp/storage/MemoryStream.hpp"
#include "yq/uia/PictureProperties.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const int order = (data[0] & 1) ? 2 : 1;
  std::vector<std::uint8_t> bytes(data + 1, data + size);
  if (bytes.empty()) bytes.push_back(0);
  YQ::GP::MemoryStream in;
  in.setByteOrder(order);
  in.openBuffer(YQ::GP::StorageModeRead, bytes.data(), size - 1);
  YQ::UIA::PictureProperties p;
  if (!p.read(in)) {
    if (size - 1 >= YQ::UIA::PictureProperties::RecordSize) std::abort();
    return 0;
  }
  if (size - 1 < YQ::UIA::PictureProperties::RecordSize) std::abort();
  YQ::GP::MemoryStream out;
  out.setByteOrder(order);
  out.openGrowable(YQ::GP::StorageModeReadWrite, 0, 64);
  p.write(out);
  out.memoryStorage().seek(0, YQ::GP::SeekFromBeginning);
  YQ::UIA::PictureProperties q;
  if (!q.read(out) || q.hasAlpha() != p.hasAlpha() || q.frameLayout() != p.frameLayout() ||
      q.frameCount() != p.frameCount() || q.insetFlags() != p.insetFlags() || q.topInset() != p.topInset() ||
      q.bottomInset() != p.bottomInset() || q.leftInset() != p.leftInset() || q.rightInset() != p.rightInset())
    std::abort();
  return 0;
}
