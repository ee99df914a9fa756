// Fuzz target: stored file references from outside documents. The first byte
// picks the byte order; the rest is the record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "yq/gp/files/FileReference.hpp"
#include "yq/gp/storage/MemoryStream.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace YQ::GP;
  if (size < 1) return 0;
  std::vector<std::uint8_t> bytes(data + 1, data + size);
  MemoryStream stream;
  stream.openBuffer(StorageModeRead, bytes.data(), bytes.size());
  stream.setByteOrder((data[0] & 1) != 0 ? 2 : 1);
  const FileReference reference(stream);
  // A tag is cut from the kept text (at most 4,095 bytes) at a '<'; the path
  // grows no faster than the bytes it is decoded from.
  if (!reference.tag.empty() && (reference.tag.front() != '<' || reference.tag.size() > 4095)) std::abort();
  if (reference.path.native().size() > 3 * bytes.size() + 8) std::abort();
  if (stream.storage()->tell() > static_cast<std::int64_t>(bytes.size())) std::abort();
  return 0;
}
