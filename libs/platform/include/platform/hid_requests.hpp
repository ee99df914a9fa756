#pragma once
// The requests of the system's HID class driver that HidD_GetAttributes,
// HidD_GetManufacturerString, HidD_GetProductString and
// HidD_GetSerialNumberString send on an open HID interface, with the layout
// of the attributes reply, for both sides: the device classes that ask and
// the simulated HID devices that answer.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace platform {

namespace hid_ioctl {
// Device type 0x000B, buffered (attributes) and out-direct (strings).
inline constexpr std::uint32_t get_collection_information = 0x000B01A8;
inline constexpr std::uint32_t get_manufacturer_string = 0x000B01BA;
inline constexpr std::uint32_t get_product_string = 0x000B01BE;
inline constexpr std::uint32_t get_serial_number_string = 0x000B01C2;
}  // namespace hid_ioctl

// Reply of get_collection_information, 12 bytes, little-endian: uint32
// report-descriptor size, uint8 polled flag, one reserved byte, uint16
// vendor id, uint16 product id, uint16 version number. The string requests
// reply with the string's UTF-16 units followed by a terminating zero unit
// when the buffer has room for it.
struct HidCollectionInformation {
  static constexpr std::size_t size = 12;
  std::uint32_t descriptor_size = 0;
  bool polled = false;
  std::uint16_t vendor_id = 0;
  std::uint16_t product_id = 0;
  std::uint16_t version_number = 0;

  std::array<std::uint8_t, size> encode() const {
    std::array<std::uint8_t, size> b{};
    for (int i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(descriptor_size >> (8 * i));
    b[4] = polled ? 1 : 0;
    b[6] = static_cast<std::uint8_t>(vendor_id);
    b[7] = static_cast<std::uint8_t>(vendor_id >> 8);
    b[8] = static_cast<std::uint8_t>(product_id);
    b[9] = static_cast<std::uint8_t>(product_id >> 8);
    b[10] = static_cast<std::uint8_t>(version_number);
    b[11] = static_cast<std::uint8_t>(version_number >> 8);
    return b;
  }
  // No value when fewer than 12 bytes are given.
  static std::optional<HidCollectionInformation> decode(std::span<const std::uint8_t> b) {
    if (b.size() < size) return std::nullopt;
    HidCollectionInformation r;
    r.descriptor_size = static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
                        (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
    r.polled = b[4] != 0;
    r.vendor_id = static_cast<std::uint16_t>(b[6] | (b[7] << 8));
    r.product_id = static_cast<std::uint16_t>(b[8] | (b[9] << 8));
    r.version_number = static_cast<std::uint16_t>(b[10] | (b[11] << 8));
    return r;
  }
};

}  // namespace platform
