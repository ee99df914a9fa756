#pragma once
// Request codes and byte layouts of the WinUSB calls (platform/winusb.hpp)
// as they travel on a device handle, for both sides: the calls that build
// them and the simulated WinUSB devices that read them. Little-endian,
// packed. These are this layer's own codes, in a device type of their own.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/usb_driver.hpp"

namespace platform {

namespace winusb_ioctl {
inline constexpr std::uint32_t device_type = 0x8091;
// No input, no output: binds the caller to the device's first interface.
inline constexpr std::uint32_t initialize = driver_ioctl::ctl_code(device_type, 0x100);
// Input 1 byte (alternate setting index); output the 9-byte interface descriptor.
inline constexpr std::uint32_t query_interface_settings = driver_ioctl::ctl_code(device_type, 0x101);
// Input 2 bytes (alternate setting index, pipe index); output PipeInformation.
inline constexpr std::uint32_t query_pipe = driver_ioctl::ctl_code(device_type, 0x102);
// Input PipePolicyRequest; no output.
inline constexpr std::uint32_t set_pipe_policy = driver_ioctl::ctl_code(device_type, 0x103);
// Input 1 byte (pipe id); output the data read.
inline constexpr std::uint32_t read_pipe = driver_ioctl::ctl_code(device_type, 0x104);
// Input 1 byte (pipe id) followed by the data; output 4 bytes, the count written.
inline constexpr std::uint32_t write_pipe = driver_ioctl::ctl_code(device_type, 0x105);
// Input 1 byte (pipe id); no output.
inline constexpr std::uint32_t abort_pipe = driver_ioctl::ctl_code(device_type, 0x106);
// Input 4 bytes (descriptor type, index, language id u16); output the
// descriptor, cut to the buffer as a control transfer of that wLength cuts it.
inline constexpr std::uint32_t get_descriptor = driver_ioctl::ctl_code(device_type, 0x107);
}  // namespace winusb_ioctl

// USBD_PIPE_TYPE.
enum class UsbPipeType : std::uint32_t { control = 0, isochronous = 1, bulk = 2, interrupt = 3 };

// WINUSB_PIPE_INFORMATION; 8 bytes on the wire: u32 type, u8 id, u16 maximum
// packet size, u8 interval.
struct PipeInformation {
  static constexpr std::size_t size = 8;
  UsbPipeType pipe_type = UsbPipeType::control;
  std::uint8_t pipe_id = 0;
  std::uint16_t maximum_packet_size = 0;
  std::uint8_t interval = 0;

  std::array<std::uint8_t, size> encode() const;
  static std::optional<PipeInformation> decode(std::span<const std::uint8_t> bytes);
};

// Pipe policies (WinUsb_SetPipePolicy); PIPE_TRANSFER_TIMEOUT is the one the
// device classes set: a 4-byte value in milliseconds, 0 for none.
namespace pipe_policy {
inline constexpr std::uint32_t short_packet_terminate = 1;
inline constexpr std::uint32_t auto_clear_stall = 2;
inline constexpr std::uint32_t pipe_transfer_timeout = 3;
inline constexpr std::uint32_t ignore_short_packets = 4;
inline constexpr std::uint32_t allow_partial_reads = 5;
inline constexpr std::uint32_t auto_flush = 6;
inline constexpr std::uint32_t raw_io = 7;
}  // namespace pipe_policy

// Input of set_pipe_policy: u8 pipe id, u32 policy, u32 value length, value.
struct PipePolicyRequest {
  std::uint8_t pipe_id = 0;
  std::uint32_t policy = 0;
  std::vector<std::uint8_t> value;

  std::vector<std::uint8_t> encode() const;
  // No value when the bytes are short or the length field does not match.
  static std::optional<PipePolicyRequest> decode(std::span<const std::uint8_t> bytes);
};

// Input of get_descriptor.
struct WinUsbDescriptorRequest {
  static constexpr std::size_t size = 4;
  std::uint8_t type = 0;
  std::uint8_t index = 0;
  std::uint16_t language = 0;

  std::array<std::uint8_t, size> encode() const;
  static std::optional<WinUsbDescriptorRequest> decode(std::span<const std::uint8_t> bytes);
};

}  // namespace platform
