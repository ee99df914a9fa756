#pragma once

// Device class codes: which device class of the layer serves an interface
// and which driver it is reached through.  The same numbers are the
// `deviceClass` of a USBDeviceFilter.

#include <cstdint>

namespace YQ::Ember2 {

namespace DeviceClass {
inline constexpr std::int32_t USB = 0;   ///< USBDevice: the maker's USB kernel driver, plain USB interface
inline constexpr std::int32_t FX2 = 1;   ///< FX2Device: the maker's USB kernel driver
inline constexpr std::int32_t HID = 2;   ///< HIDDevice: the system's HID class driver
inline constexpr std::int32_t YQUC = 3;  ///< YQUCDevice: the maker's own class driver (also firmware update)
inline constexpr std::int32_t Bulk = 4;  ///< USBBulkDevice: WinUSB
}  // namespace DeviceClass

/// The name of the device class that serves a class code ("USBDevice",
/// "FX2Device", "HIDDevice", "YQUCDevice", "USBBulkDevice"); "unknown" for
/// other codes.  Never null.
constexpr const char* deviceClassName(std::int32_t deviceClass) noexcept {
  switch (deviceClass) {
    case DeviceClass::USB:
      return "USBDevice";
    case DeviceClass::FX2:
      return "FX2Device";
    case DeviceClass::HID:
      return "HIDDevice";
    case DeviceClass::YQUC:
      return "YQUCDevice";
    case DeviceClass::Bulk:
      return "USBBulkDevice";
    default:
      return "unknown";
  }
}

}  // namespace YQ::Ember2
