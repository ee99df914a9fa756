/*
 * Turns a device class number into a newly made device object of the matching type, owned by the
 * caller and not yet opened.
 */
#include <yq/ember2/FX2Device.hpp>
#include <yq/ember2/HIDDevice.hpp>
#include <yq/ember2/USBBulkDevice.hpp>
#include <yq/ember2/USBDeviceCreate.hpp>
#include <yq/ember2/YQUCDevice.hpp>

namespace YQ::Ember2 {

namespace {
/// The interface number a bulk device made for an interface record carries.
constexpr std::uint8_t kAnyInterface = 255;
}  // namespace

std::unique_ptr<USBDevice> createDevice(const USBDeviceFilter& filter) {
  switch (filter.deviceClass) {
    case DeviceClass::USB:
      return std::make_unique<USBDevice>();
    case DeviceClass::FX2:
      return std::make_unique<FX2Device>();
    case DeviceClass::HID:
      return std::make_unique<HIDDevice>();
    case DeviceClass::YQUC:
      return std::make_unique<YQUCDevice>();
    case DeviceClass::Bulk:
      return std::make_unique<USBBulkDevice>(kAnyInterface);
    // A class not listed above gives null, so callers must test the result.
    default:
      return nullptr;
  }
}

// Only the class matters here: the switch reads no other filter field, so the rest stay zero or
// empty.
std::unique_ptr<USBDevice> createDevice(std::int32_t deviceClass) {
  return createDevice(USBDeviceFilter{deviceClass, 0, 0, {}, {}});
}

}  // namespace YQ::Ember2
