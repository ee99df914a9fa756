#pragma once

// The device object for an interface record.

#include <yq/ember2/USBDevice.hpp>
#include <yq/ember2/USBDeviceFilter.hpp>

#include <cstdint>
#include <memory>

namespace YQ::Ember2 {

/// A new, closed device of the class the filter's deviceClass names:
/// 0 USBDevice, 1 FX2Device, 2 HIDDevice, 3 YQUCDevice, 4 USBBulkDevice
/// (interface number 255); null for any other code.
std::unique_ptr<USBDevice> createDevice(const USBDeviceFilter& filter);

/// The same for a device class code alone.
std::unique_ptr<USBDevice> createDevice(std::int32_t deviceClass);

}  // namespace YQ::Ember2
