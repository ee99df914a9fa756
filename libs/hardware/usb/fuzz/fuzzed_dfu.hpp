#pragma once
// What the device fuzz targets share: virtual time, an emptied bus and a
// device whose answers come from the fuzz input, plugged as a TQ7-49 in
// update mode under the maker's firmware-update class.
#include <yq/ember2/USBDeviceOSHandle.hpp>

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/clock.hpp"
#include "platform/sim/fuzzed_device.hpp"
#include "platform/sim/keyboard.hpp"
#include "platform/usb_bus.hpp"

namespace fuzz_support {

struct FuzzedBus {
  std::shared_ptr<platform::VirtualClock> clock = std::make_shared<platform::VirtualClock>();
  platform::ScopedClock scoped{clock};
  std::shared_ptr<platform::FuzzedDevice> device;
  std::u16string path;

  FuzzedBus(std::span<const std::uint8_t> answers, std::uint16_t productId = 0x2102) {
    platform::device_bus().unplug_all();
    device = std::make_shared<platform::FuzzedDevice>(answers);
    path = platform::fuzzed_device_path(productId, platform::yq_dfu_interface_class);
    platform::device_bus().plug(platform::yq_dfu_interface_class, path, device);
  }
  ~FuzzedBus() { platform::device_bus().unplug_all(); }
  YQ::Ember2::USBDeviceOSHandle handle() const { return YQ::Ember2::USBDeviceOSHandle(path); }
};

}  // namespace fuzz_support
