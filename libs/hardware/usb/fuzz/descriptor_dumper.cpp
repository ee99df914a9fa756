// Fuzz target: descriptor buffers of any length and content through the
// descriptor dumper. Byte 0 picks what the rest is: even, a buffer of
// concatenated descriptors; odd, a HID report descriptor. The dumper must
// read nothing outside the buffer (the sanitizers tell) and never hang.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "yq/ember2/USBDescriptorDumper.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static std::FILE* sink = std::fopen("/dev/null", "w");
  // An exact-size copy, so that a read past the end leaves the heap block.
  const std::vector<std::uint8_t> buffer(data + 1, data + size);
  YQ::Ember2::USBDescriptorDumper dumper(sink);
  if (data[0] % 2 == 0)
    dumper.dumpDescriptorList(buffer.data(), static_cast<std::uint32_t>(buffer.size()));
  else
    dumper.dumpReportDescriptor(buffer.data(), static_cast<std::uint32_t>(buffer.size()));
  return 0;
}
