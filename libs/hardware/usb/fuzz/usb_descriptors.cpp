// USB descriptors and driver replies: every reading of a device whose every
// answer comes from the input. What comes back never claims more bytes than
// its buffer holds.
#include <yq/ember2/USBDevice.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzzed_dfu.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz_support::FuzzedBus bus({data, size}, 0x2100);
  YQ::Ember2::USBDevice usb;
  usb.open(bus.handle());
  std::uint32_t length = 0;
  if (const std::uint8_t* d = usb.getDeviceDescriptor(length)) {
    if (length > 18) std::abort();
    volatile std::uint8_t sink = length ? d[length - 1] : 0;
    (void)sink;
  }
  if (const std::uint8_t* c = usb.getConfigurationDescriptor(length)) {
    volatile std::uint8_t sink = length ? c[length - 1] : 0;
    (void)sink;
  }
  std::string text;
  for (std::uint8_t index = 0; index < 4; ++index) usb.getStringDescriptor(index, text);
  usb.driverVersionString(text);
  std::uint32_t version = 0;
  usb.readDriverVersion(version);
  usb.dfuDetachRequest();
  usb.dfuReturnToRuntimeRequest();
  usb.close();
  return 0;
}
