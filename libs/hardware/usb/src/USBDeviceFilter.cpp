// The interface keys of a device filter and the interface classes they name.
#include <yq/ember2/USBDeviceFilter.hpp>

#include <string_view>

#include "platform/guid.hpp"

namespace YQ::Ember2 {

// Built on the first call and kept for the rest of the program, so the returned reference stays
// valid.
const platform::Guid& hidInterfaceGuid() {
  static const platform::Guid guid = platform::hid_interface_class;
  return guid;
}

// True only for the five named keys. A GUID text gives false even if it spells the class of one of
// them, which changes how a scan matches devices.
bool USBDeviceFilter::hasMagicKey() const noexcept {
  const std::string_view key = interfaceKey.view();
  return key == InterfaceKeys::usb || key == InterfaceKeys::hid || key == InterfaceKeys::yqdfu ||
         key == InterfaceKeys::yqiap || key == InterfaceKeys::yqbd;
}

// Named keys are tried first, then the key is parsed as a GUID text. On false, guid is left as the
// caller passed it.
bool USBDeviceFilter::interfaceGuid(platform::Guid& guid) const {
  const std::string_view key = interfaceKey.view();
  if (key == InterfaceKeys::usb)
    guid = InterfaceClasses::usb;
  else if (key == InterfaceKeys::hid)
    guid = hidInterfaceGuid();
  else if (key == InterfaceKeys::yqdfu)
    guid = InterfaceClasses::yqdfu;
  else if (key == InterfaceKeys::yqiap)
    guid = InterfaceClasses::yqiap;
  else if (key == InterfaceKeys::yqbd)
    guid = InterfaceClasses::yqbd;
  else if (auto parsed = platform::parse_guid(key))
    guid = *parsed;
  else
    return false;
  return true;
}

}  // namespace YQ::Ember2
