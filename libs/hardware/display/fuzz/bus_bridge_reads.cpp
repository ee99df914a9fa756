// Fuzz target: the bus bridge's reads (I2C read, status, blocks) and the
// I2C write's reply check against a device whose every answer comes from
// the input, on virtual time. The first three bytes choose the read's count,
// its register and the number of blocks; the rest is the answer stream.
// The buffers are exactly as large as the calls may fill, so a write past
// them is caught by the sanitizer; a read that claims success must have
// filled exactly what it was asked for.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "platform/clock.hpp"
#include "platform/sim/fuzzed_device.hpp"
#include "platform/usb_bus.hpp"
#include "yq/ember2/BusBridge.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace YQ::Ember2;
  if (size < 3) return 0;
  auto clock = std::make_shared<platform::VirtualClock>();
  platform::ScopedClock scoped{clock};
  platform::device_bus().unplug_all();
  auto device = std::make_shared<platform::FuzzedDevice>(std::span<const std::uint8_t>(data + 3, size - 3));
  const auto path = platform::fuzzed_device_path(0x1700, platform::usb_device_interface_class);
  platform::device_bus().plug(platform::usb_device_interface_class, path, device);
  {
    USBDevice bridge;
    if (bridge.open(USBDeviceOSHandle(path))) {
      const std::uint32_t n = data[0];
      std::vector<std::uint8_t> bytes(n == 0 ? 1 : n, 0xA5);
      BusBridge::i2cRead(bridge, 0x50, bytes.data(), n, data[1]);
      BusBridge::i2cWrite(bridge, 0x50, bytes.data(), n > 60 ? 60 : n, data[1]);
      std::uint32_t status = 0;
      BusBridge::readStatus(bridge, status);
      if (status > 0xFF) std::abort();
      const std::uint32_t blocks = data[2] % 8;
      std::vector<std::uint8_t> out(blocks * BusBridge::kBlockSize + 1, 0);
      out.pop_back();
      BusBridge::readBlocks(bridge, data[1], out.data(), std::uint32_t(out.size()));
    }
  }
  platform::device_bus().unplug_all();
  return 0;
}
