#pragma once

// What the USB backend of the device bus (platform/usb_backend.hpp) needs to
// know of the range: under which interface class and as what it plugs each
// model's vendor-specific interface.

#include <vector>

#include "platform/usb_backend.hpp"

namespace YQ::Ember2 {

/// The backend's rules for the vendor-specific interfaces of every model of
/// the device-model table, in the table's order: each FX2 record as an FX2
/// interface, each record of the maker's own driver keyed by a GUID or by
/// the bulk-display key as a microcontroller interface, each WinUSB bulk
/// record as a WinUSB interface, under the record's interface class and for
/// its product id. Firmware-update and HID interfaces need no rule. A model
/// with more than one such record has its vendor-specific interfaces
/// plugged under its first (the table does not say which interface number
/// each record is).
std::vector<platform::UsbInterfaceRule> usbBackendInterfaceRules();

/// Backend options for the range: the maker's vendor id and these rules.
platform::UsbBackendOptions usbBackendOptions();

}  // namespace YQ::Ember2
