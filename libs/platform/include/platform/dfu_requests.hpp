#pragma once
// Byte layouts and values of the maker's firmware-update (DFU 1.1) driver
// requests (device type 0x8086, platform/usb_driver.hpp), for both sides:
// the device classes that send them and the devices that answer them.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace platform {

// DFU 1.1 values as the maker's driver passes them.
namespace dfu {
namespace state {
inline constexpr std::uint8_t app_idle = 0;
inline constexpr std::uint8_t app_detach = 1;
inline constexpr std::uint8_t dfu_idle = 2;
inline constexpr std::uint8_t dnload_sync = 3;
inline constexpr std::uint8_t dnbusy = 4;
inline constexpr std::uint8_t dnload_idle = 5;
inline constexpr std::uint8_t manifest_sync = 6;
inline constexpr std::uint8_t manifest = 7;
inline constexpr std::uint8_t manifest_wait_reset = 8;
inline constexpr std::uint8_t upload_idle = 9;
inline constexpr std::uint8_t error = 10;
}  // namespace state
namespace status {
inline constexpr std::uint8_t ok = 0;
inline constexpr std::uint8_t err_target = 1;
inline constexpr std::uint8_t err_file = 2;
inline constexpr std::uint8_t err_write = 3;
inline constexpr std::uint8_t err_erase = 4;
inline constexpr std::uint8_t err_check_erased = 5;
inline constexpr std::uint8_t err_prog = 6;
inline constexpr std::uint8_t err_verify = 7;
inline constexpr std::uint8_t err_address = 8;
inline constexpr std::uint8_t err_notdone = 9;
inline constexpr std::uint8_t err_firmware = 10;
inline constexpr std::uint8_t err_vendor = 11;
inline constexpr std::uint8_t err_usbr = 12;
inline constexpr std::uint8_t err_por = 13;
inline constexpr std::uint8_t err_unknown = 14;
inline constexpr std::uint8_t err_stalledpkt = 15;
}  // namespace status
// bmAttributes bits of the DFU functional descriptor.
namespace attribute {
inline constexpr std::uint8_t can_download = 0x01;
inline constexpr std::uint8_t can_upload = 0x02;
inline constexpr std::uint8_t manifestation_tolerant = 0x04;
inline constexpr std::uint8_t will_detach = 0x08;
}  // namespace attribute
// The `mode` byte of the driver information.
namespace mode {
inline constexpr std::uint8_t none = 0;
inline constexpr std::uint8_t runtime = 1;
inline constexpr std::uint8_t dfu = 2;
}  // namespace mode

// Buffer layouts of the driver's DFU requests.
inline constexpr std::size_t driver_info_size = 7;        // mode, bmAttributes, le16 detach, le16 transfer, 1 unused
inline constexpr std::size_t driver_info_used = 6;        // the bytes that carry values (the last is unused)
inline constexpr std::size_t status_size = 6;             // bStatus, le24 bwPollTimeout, bState, iString
inline constexpr std::size_t transfer_data_size = 8192;   // data bytes of a TransferBlock
inline constexpr std::size_t transfer_header_size = 4;    // le16 block number, le16 length
inline constexpr std::size_t transfer_block_size = 8196;  // the header and 8192 data bytes
inline constexpr std::size_t upload_request_size = 2;     // le16 block number

// The reply of dfu_driver_info (0x80862400).
struct DriverInfo {
  std::uint8_t mode = mode::none;
  std::uint8_t attributes = 0;
  std::uint16_t detach_timeout = 0;
  std::uint16_t transfer_size = 0;

  std::array<std::uint8_t, driver_info_size> encode() const {
    return {mode,
            attributes,
            static_cast<std::uint8_t>(detach_timeout),
            static_cast<std::uint8_t>(detach_timeout >> 8),
            static_cast<std::uint8_t>(transfer_size),
            static_cast<std::uint8_t>(transfer_size >> 8),
            0};
  }
  // No value when fewer than the used bytes are given.
  static std::optional<DriverInfo> decode(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < driver_info_used) return std::nullopt;
    DriverInfo info;
    info.mode = bytes[0];
    info.attributes = bytes[1];
    info.detach_timeout = static_cast<std::uint16_t>(bytes[2] | (bytes[3] << 8));
    info.transfer_size = static_cast<std::uint16_t>(bytes[4] | (bytes[5] << 8));
    return info;
  }
};
}  // namespace dfu

}  // namespace platform
