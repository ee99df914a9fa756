// Fuzz target: the extra descriptor bytes of a firmware-update interface as
// a device reports them, searched for its DFU functional descriptor. The
// first byte is the interface protocol.
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/usb_backend.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t protocol = data[0];
  const auto info = platform::dfu_info_from_descriptors(std::span<const std::uint8_t>(data + 1, size - 1), protocol);
  if (info) {
    const std::uint8_t mode = protocol == 2 ? platform::dfu::mode::dfu : platform::dfu::mode::runtime;
    if (info->mode != mode) __builtin_trap();
  }
  return 0;
}
