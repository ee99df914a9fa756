#pragma once

// The identity of an open USB device interface.

#include <cstdint>
#include <string>

namespace YQ::Ember2 {

/// Vendor id, product id, release number and the three strings of a device.
struct USBDeviceInfo {
  std::uint16_t vendorId = 0;   ///< idVendor
  std::uint16_t productId = 0;  ///< idProduct
  std::uint16_t bcdDevice = 0;  ///< device release number
  std::string manufacturer;     ///< UTF-8, empty when the device gives none
  std::string product;          ///< UTF-8, empty when the device gives none
  std::string serialNumber;     ///< UTF-8, empty when the device gives none

  friend bool operator==(const USBDeviceInfo&, const USBDeviceInfo&) = default;
};

}  // namespace YQ::Ember2
