/*
 * Reads a USB device's ids, release number and strings from three sources: the device descriptor
 * asked of the driver, the HID collection information, and the text of the device path. The two
 * readers that take a handle clear the result first and fail on an invalid handle or an unanswered
 * id request. Strings come after the ids, and a string that cannot be read stays empty without
 * failing the call. Driver and HID requests share one helper, and so one time-out. Path parsing
 * needs no handle and reports no failure; an id it cannot find becomes 0.
 */
#include <yq/ember2/USBDeviceIdentity.hpp>

#include <algorithm>
#include <cstring>

#include "platform/hid_requests.hpp"
#include "platform/usb_driver.hpp"
#include "platform/utf.hpp"
#include "platform/usb_requests.hpp"
#include "platform/win_error.hpp"

namespace YQ::Ember2 {

namespace {

namespace we = platform::win_error;

// A string descriptor gives its length in one byte, so even the longest, 255 bytes, fits whole.
constexpr std::uint32_t kStringReplyBuffer = 258;
constexpr std::uint32_t kHidStringBuffer = 1024;
constexpr std::uint16_t kUsEnglish = 0x0409;

std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

/// One request, waiting for the driver's answer (bounded by the identity
/// time-out, so that a device that never answers cannot hold the caller).
platform::WinError ask(const platform::DeviceHandle& handle, std::uint32_t code, const void* in, std::uint32_t inSize,
                       void* out, std::uint32_t outSize, std::uint32_t* got) {
  return platform::device_io_control(handle, code, in, inSize, out, outSize, got, kIdentityTimeoutMs);
}

int hexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

/// The up to four hexadecimal digits after `tag` (found first), provided
/// the path reaches at least to the fourth digit's place.
std::uint16_t idAfter(std::u16string_view path, std::u16string_view tag) {
  // Tags must be exactly five units long, because the digits are taken from p + 5 to p + 8. A path
  // ending in "#vid_12ab" gives 0x12ab, while one ending in "#vid_12a" is one unit short and gives
  // 0. With more path behind it, "#vid_12a#x" stops at the '#' and gives 0x12a. The tag is matched
  // case-sensitively, the digits are not.
  const std::size_t p = path.find(tag);
  if (p == std::u16string_view::npos || p + 8 >= path.size()) return 0;
  std::uint32_t value = 0;
  for (std::size_t i = p + 5; i < p + 9 && i < path.size(); ++i) {
    const int digit = hexDigit(path[i]);
    if (digit < 0) break;
    value = value * 16 + static_cast<std::uint32_t>(digit);
  }
  return static_cast<std::uint16_t>(value);
}

/// A HID string reply: UTF-16 units up to the first zero unit.
bool readHidString(const platform::DeviceHandle& handle, std::uint32_t code, std::string& text) {
  text.clear();
  std::uint8_t reply[kHidStringBuffer] = {};
  std::uint32_t got = 0;
  if (ask(handle, code, nullptr, 0, reply, sizeof reply, &got) != we::success) return false;
  // The count bounds the loop below, so it is held to the buffer's size whatever the driver
  // reports.
  got = std::min<std::uint32_t>(got, sizeof reply);
  std::u16string units;
  // Testing i + 1 leaves out an odd last byte: with 5 bytes, the units at 0 and 2 are read and
  // byte 4 is ignored.
  for (std::uint32_t i = 0; i + 1 < got; i += 2) {
    const char16_t unit = static_cast<char16_t>(le16(reply + i));
    if (unit == 0) break;
    units.push_back(unit);
  }
  text = utf16ToUtf8(units);
  return true;
}

}  // namespace

std::string utf16ToUtf8(std::u16string_view text) {
  return platform::utf::utf16_to_utf8(text, platform::utf::Unpaired::drop);
}

bool stringDescriptorText(const std::uint8_t* reply, std::uint32_t bytesReturned, std::u16string& text) {
  text.clear();
  if (!reply || bytesReturned < 2) return false;
  const std::uint32_t bLength = reply[0];
  if (bLength < 2) return false;  // no text, and (bLength / 2) - 1 would wrap
  // The first two bytes are the header, so neither count includes them. The smaller one wins,
  // which keeps the loop inside what really arrived: a bLength of 10 promises 4 units, but with 8
  // bytes returned only 3 are read.
  const std::uint32_t units = std::min(bLength / 2 - 1, (bytesReturned - 2) / 2);
  text.reserve(units);
  for (std::uint32_t i = 0; i < units; ++i) text.push_back(static_cast<char16_t>(le16(reply + 2 + 2 * i)));
  return true;
}

bool readInfoFromDriver(const platform::DeviceHandle& handle, USBDeviceInfo& info, bool withStrings) {
  // Cleared before the handle is looked at, so a failed call never leaves an earlier device's
  // identity behind.
  info = USBDeviceInfo{};
  if (!handle.valid()) return false;

  std::uint8_t descriptor[18] = {};
  std::uint32_t got = 0;
  const auto request = platform::DescriptorRequest{0, platform::usb_descriptor::device, 0, 0}.encode();
  // A short reply counts as a failure too: the fields are picked from fixed offsets, and missing
  // bytes would read as zeros from the cleared buffer.
  if (ask(handle, platform::driver_ioctl::get_descriptor, request.data(), request.size(), descriptor, sizeof descriptor,
          &got) != we::success ||
      got < sizeof descriptor)
    return false;

  info.vendorId = le16(descriptor + 8);
  info.productId = le16(descriptor + 10);
  info.bcdDevice = le16(descriptor + 12);

  if (withStrings) {
    // Index 0 means that the device has no such string, so no request is spent on it. The results
    // are ignored on purpose: a failed read leaves its field empty, and the ids already read still
    // make the call succeed.
    if (descriptor[15] != 0) readStringFromDriver(handle, descriptor[15], info.product);
    if (descriptor[14] != 0) readStringFromDriver(handle, descriptor[14], info.manufacturer);
    if (descriptor[16] != 0) readStringFromDriver(handle, descriptor[16], info.serialNumber);
  }
  return true;
}

bool readStringFromDriver(const platform::DeviceHandle& handle, std::uint8_t index, std::string& text) {
  text.clear();
  std::uint8_t reply[kStringReplyBuffer] = {};
  std::uint32_t got = 0;
  const auto request = platform::DescriptorRequest{0, platform::usb_descriptor::string, index, kUsEnglish}.encode();
  // Four bytes are the two-byte header and one UTF-16 unit, the least that can carry text.
  if (ask(handle, platform::driver_ioctl::get_descriptor, request.data(), request.size(), reply, sizeof reply, &got) !=
          we::success ||
      got < 4)
    return false;
  std::u16string units;
  if (!stringDescriptorText(reply, std::min<std::uint32_t>(got, sizeof reply), units)) return false;
  text = utf16ToUtf8(units);
  return true;
}

// Overwrites only the three ids and leaves the strings in info as they are, so a caller wanting a
// clean result clears it first.
void parseIdsFromPath(std::u16string_view path, USBDeviceInfo& info) {
  info.vendorId = idAfter(path, u"#vid_");
  info.productId = idAfter(path, u"&pid_");
  info.bcdDevice = idAfter(path, u"&rev_");
}

bool readHidInfo(const platform::DeviceHandle& handle, USBDeviceInfo& info, bool withStrings) {
  info = USBDeviceInfo{};
  if (!handle.valid()) return false;

  std::uint8_t reply[platform::HidCollectionInformation::size] = {};
  std::uint32_t got = 0;
  if (ask(handle, platform::hid_ioctl::get_collection_information, nullptr, 0, reply, sizeof reply, &got) !=
      we::success)
    return false;
  // Only the bytes that came back are handed to the decoder, so the zeroed rest of the buffer is
  // not taken for part of the answer.
  const auto attributes = platform::HidCollectionInformation::decode(
      std::span<const std::uint8_t>(reply, std::min<std::uint32_t>(got, sizeof reply)));
  if (!attributes) return false;
  info.vendorId = attributes->vendor_id;
  info.productId = attributes->product_id;
  info.bcdDevice = attributes->version_number;

  if (withStrings) {
    // Each string has its own request code, so there is no index to test first as with the device
    // descriptor. A string that fails stays empty and does not change the result.
    readHidString(handle, platform::hid_ioctl::get_manufacturer_string, info.manufacturer);
    readHidString(handle, platform::hid_ioctl::get_product_string, info.product);
    readHidString(handle, platform::hid_ioctl::get_serial_number_string, info.serialNumber);
  }
  return true;
}

}  // namespace YQ::Ember2
