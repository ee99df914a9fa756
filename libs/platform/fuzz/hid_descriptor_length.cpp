// Fuzz target: the extra descriptor bytes of a HID interface as a device
// reports them, searched for the report descriptor's length in its HID
// descriptor.
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/usb_backend.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto length = platform::hid_report_descriptor_length(std::span<const std::uint8_t>(data, size));
  // A length is only ever read from bytes that are there.
  if (length && size < 9) __builtin_trap();
  return 0;
}
