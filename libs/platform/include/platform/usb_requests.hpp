#pragma once
// Byte layouts of the maker's driver requests (little-endian, packed), for
// both sides: the device classes that build them and the simulated devices
// that read them.
#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace platform {

// Input of get_descriptor (0x80892004), 8 bytes: uint32 recipient (0 device,
// 1 interface), uint8 descriptor type, uint8 index, uint16 language id.
struct DescriptorRequest {
  static constexpr std::size_t size = 8;
  std::uint32_t recipient = 0;
  std::uint8_t type = 0;
  std::uint8_t index = 0;
  std::uint16_t language = 0;

  std::array<std::uint8_t, size> encode() const;
  // No value when fewer than 8 bytes are given.
  static std::optional<DescriptorRequest> decode(std::span<const std::uint8_t> bytes);
};

// The 16-byte header of vendor_request (0x80892014): uint8 direction (bit 7
// of bmRequestType), uint32 type (bits 5-6), uint32 recipient (bits 0-1),
// uint8 bRequest, uint16 wValue, uint16 wIndex, uint16 wLength. Host-to-device
// data follows the header in the input; device-to-host data is the output.
struct VendorRequestHeader {
  static constexpr std::size_t size = 16;
  std::uint8_t direction = 0;  // 1 device-to-host
  std::uint32_t type = 0;      // 0 standard, 1 class, 2 vendor
  std::uint32_t recipient = 0;
  std::uint8_t request = 0;
  std::uint16_t value = 0;
  std::uint16_t index = 0;
  std::uint16_t length = 0;

  static VendorRequestHeader from_setup(std::uint8_t bm_request_type, std::uint8_t b_request, std::uint16_t w_value,
                                        std::uint16_t w_index, std::uint16_t w_length);
  std::uint8_t bm_request_type() const {
    return static_cast<std::uint8_t>((direction ? 0x80 : 0) | ((type & 3) << 5) | (recipient & 3));
  }
  std::array<std::uint8_t, size> encode() const;
  // No value when fewer than 16 bytes are given.
  static std::optional<VendorRequestHeader> decode(std::span<const std::uint8_t> bytes);
};

// The 12-byte reply of driver_version (0x80892804). The version the device
// classes read from it is (byte 2 << 24) | (byte 3 << 16) | (le32 at 4 << 8).
inline constexpr std::size_t driver_version_reply_size = 12;
std::array<std::uint8_t, driver_version_reply_size> encode_driver_version(std::uint32_t version);
std::uint32_t decode_driver_version(std::span<const std::uint8_t, driver_version_reply_size> reply);

// Standard USB descriptor types.
namespace usb_descriptor {
inline constexpr std::uint8_t device = 1;
inline constexpr std::uint8_t configuration = 2;
inline constexpr std::uint8_t string = 3;
inline constexpr std::uint8_t interface = 4;
inline constexpr std::uint8_t endpoint = 5;
inline constexpr std::uint8_t hid = 0x21;
inline constexpr std::uint8_t hid_report = 0x22;
}  // namespace usb_descriptor

}  // namespace platform
