#pragma once

// Readers of a device's identity, shared by the device classes and the
// enumeration.

#include <yq/ember2/USBDeviceInfo.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {
class DeviceHandle;
}

namespace YQ::Ember2 {

/// Longest wait for the driver's answer to an identity or version read.
inline constexpr std::uint32_t kIdentityTimeoutMs = 5000;

/// Asks the maker's driver for the device descriptor (and, with strings, the
/// product, manufacturer and serial-number strings).  `info` is emptied
/// first; false for an invalid handle, a failed request or a descriptor
/// shorter than 18 bytes.  A string index of 0 or an unreadable string
/// leaves its field empty.
bool readInfoFromDriver(const platform::DeviceHandle& handle, USBDeviceInfo& info, bool withStrings);

/// String descriptor `index` in US English (0x0409) as UTF-8.  `text` is
/// emptied first; false when the request fails, the reply is shorter than
/// 4 bytes or its length byte is below 2.
bool readStringFromDriver(const platform::DeviceHandle& handle, std::uint8_t index, std::string& text);

/// Takes vendor id, product id and bcdDevice from the "#vid_", "&pid_" and
/// "&rev_" parts of a device path (0 for each part that is missing or cut
/// short).  Always succeeds.
void parseIdsFromPath(std::u16string_view path, USBDeviceInfo& info);

/// Asks the HID class driver for the attributes (and, with strings, the
/// manufacturer, product and serial-number strings).  `info` is emptied
/// first; false for an invalid handle or failed attributes.
bool readHidInfo(const platform::DeviceHandle& handle, USBDeviceInfo& info, bool withStrings);

/// The string descriptor text of a reply: the (bLength / 2) - 1 UTF-16 units
/// after the two header bytes, bounded by the bytes actually returned.  False
/// (text empty) when the reply is shorter than 2 bytes or bLength is below 2:
/// such a reply holds no text.
bool stringDescriptorText(const std::uint8_t* reply, std::uint32_t bytesReturned, std::u16string& text);

/// UTF-16 to UTF-8; unpaired surrogates are dropped.
std::string utf16ToUtf8(std::u16string_view text);

}  // namespace YQ::Ember2
