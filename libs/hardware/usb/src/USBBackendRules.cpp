/*
 * Turns the table of device models into the interface rules and options that the USB backend is
 * set up with. Each usable record yields a rule that ties a product id to a role and an interface
 * GUID.
 */
#include <yq/ember2/DeviceClass.hpp>
#include <yq/ember2/DeviceModel.hpp>
#include <yq/ember2/USBBackendRules.hpp>
#include <yq/ember2/USBDeviceFilter.hpp>

#include <optional>
#include <set>
#include <string_view>

namespace YQ::Ember2 {

namespace {

constexpr std::uint16_t kMakerVendorId = 0x2E5C;

/// The role of a record's interface; none for the records the backend
/// plugs without a rule (firmware update, HID, whole devices).
std::optional<platform::UsbInterfaceRole> roleOf(const USBDeviceFilter& record) {
  const std::string_view key = record.interfaceKey.view();
  switch (record.deviceClass) {
    case DeviceClass::FX2:
      return platform::UsbInterfaceRole::fx2;
    case DeviceClass::Bulk:
      return platform::UsbInterfaceRole::winusb;
    case DeviceClass::YQUC:
      // These two keys share the device class with ordinary microcontroller interfaces, so the key
      // has to be tested before the class decides the role.
      if (key == InterfaceKeys::yqdfu || key == InterfaceKeys::yqiap) return std::nullopt;
      return platform::UsbInterfaceRole::microcontroller;
    default:
      return std::nullopt;
  }
}

}  // namespace

std::vector<platform::UsbInterfaceRule> usbBackendInterfaceRules() {
  std::vector<platform::UsbInterfaceRule> rules;
  std::set<std::uint16_t> taken;
  for (const DeviceModel& model : deviceModels) {
    for (const USBDeviceFilter* record : model.interfaces) {
      // An empty slot or a record without a product id has nothing to match on.
      if (record == nullptr || record->productId == 0) continue;
      // A vendor id of 0 passes as well as the maker's own.
      if (record->vendorId != 0 && record->vendorId != kMakerVendorId) continue;
      const auto role = roleOf(*record);
      platform::Guid guid;
      // The insertion comes last, so a record without a role or GUID does not use up its product
      // id. The first complete record for a product wins.
      if (!role || !record->interfaceGuid(guid) || !taken.insert(record->productId).second) continue;
      platform::UsbInterfaceRule rule;
      rule.product_id = record->productId;
      rule.role = *role;
      rule.interface_class = guid;
      rules.push_back(rule);
    }
  }
  return rules;
}

platform::UsbBackendOptions usbBackendOptions() {
  platform::UsbBackendOptions options;
  options.vendor_id = kMakerVendorId;
  options.interfaces = usbBackendInterfaceRules();
  return options;
}

}  // namespace YQ::Ember2
