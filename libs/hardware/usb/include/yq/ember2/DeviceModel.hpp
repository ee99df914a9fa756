#pragma once

// The table of the maker's device models and their USB interfaces.

#include <yq/ember2/USBDeviceFilter.hpp>

#include <cstdint>
#include <map>
#include <set>
#include <vector>

namespace YQ::Ember2 {

/// Vendor id of every model of the maker's range.
inline constexpr std::uint16_t yqVendorId = 0x2E5C;

/// Audio channel layout of a model: bytes a0 to a5.  a0 is a kind code
/// (0xFF when the model has no audio information), a1 and a2 count the input
/// and output channel pairs, a3 to a5 are further codes.
struct DeviceAudioInfo {
  std::uint8_t a0 = 0xFF;
  std::uint8_t a1 = 0;
  std::uint8_t a2 = 0;
  std::uint8_t a3 = 0;
  std::uint8_t a4 = 0;
  std::uint8_t a5 = 0;

  constexpr bool present() const noexcept { return a0 != 0xFF; }
  constexpr std::uint8_t inputChannelPairs() const noexcept { return a1; }
  constexpr std::uint8_t outputChannelPairs() const noexcept { return a2; }

  friend constexpr bool operator==(const DeviceAudioInfo&, const DeviceAudioInfo&) = default;
};

/// The displays of a model: kind code (0 none), number of displays, format
/// code (0xFF none), size of one display in pixels and one further code.
struct DeviceDisplayInfo {
  std::uint8_t kind = 0;
  std::uint8_t count = 0;
  std::uint8_t format = 0xFF;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::uint8_t extra = 0;

  constexpr bool present() const noexcept { return kind != 0; }

  friend constexpr bool operator==(const DeviceDisplayInfo&, const DeviceDisplayInfo&) = default;
};

/// One entry of the device-model table.
struct DeviceModel {
  /// Display name first, then the aliases (short id, other spellings,
  /// product code); one to six names.
  std::vector<const char*> names;
  /// The model's interface records in their fixed order (one to three).
  std::vector<const USBDeviceFilter*> interfaces;
  /// USB product id in application mode; 0 on the group entries.
  std::uint16_t productId = 0;
  std::uint8_t mask = 0;
  std::uint8_t flags = 0;
  /// HID report layout text (see HIDReportLayout.hpp), or null.
  const char* reportLayout = nullptr;
  DeviceAudioInfo audioInfo;
  DeviceDisplayInfo displayInfo;
};

/// The whole table: four group entries ("USB Devices", "HID Devices",
/// "YQ USB Devices", "YQ HID Devices") followed by the 64 models.  Built
/// during static initialisation and never changed; do not use it from
/// another static initialiser.
extern const std::vector<DeviceModel> deviceModels;

// All lookups scan the table from its first entry, return the first match
// and yield null on a miss.  Records and names are shared constants; the
// lookups hand out pointers to them, never copies.
//
// A device class of 0 picks an entry's first record; any other class picks
// the entry's first record of that class.

/// The record of the model with this vendor and product id (application
/// mode) and this device class.  Null when either id is 0.
const USBDeviceFilter* findModelInterface(std::uint16_t vendorId, std::uint16_t productId, int deviceClass);

/// As findModelInterface, without looking at the vendor id.  Null for 0.
const USBDeviceFilter* findModelInterfaceByProductId(std::uint16_t productId, int deviceClass);

/// The record of the entry that carries this exact name (case-sensitive),
/// chosen by device class.  Null for a null name.
const USBDeviceFilter* findModelInterfaceByName(const char* name, int deviceClass);

/// The display name of the model with this product id; null for 0 or none.
const char* modelNameForProductId(std::uint16_t productId);

/// The short id (second name) of the model with this product id; null for 0,
/// for none, and for a model that has only its display name.
const char* modelShortNameForProductId(std::uint16_t productId);

/// The first entry whose product id equals the argument; 0 yields the first
/// group entry.
const DeviceModel* findModelByProductId(int productId);

/// Product ids by product group: keys 0xF001, 0xF002, 0xF004 and 0xF008,
/// and 0xFFFF for the union of all four.  Built on first use.
const std::map<int, std::set<int>>& productIdGroups();

}  // namespace YQ::Ember2
