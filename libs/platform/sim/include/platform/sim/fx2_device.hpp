#pragma once
// A simulated FX2 device behind the maker's driver: a GenericUsbDevice
// (identity, descriptors, vendor requests, driver version) that also
// answers the FX2 streaming requests with their exact layouts:
//
// - driver_request command 01 00: the 15-byte firmware information (an
//   output shorter than 15 bytes: insufficient_buffer); command 05 with up
//   to 512 data bytes: control data; command 0B FF <B> <A> (exactly 4
//   bytes): the streaming settings. Other commands as GenericUsbDevice.
// - start_streaming: input exactly the uint32 10 (invalid_parameter
//   otherwise); stop_streaming ends the pending reads with
//   operation_aborted.
// - read_queued_messages: uint32 count, then per message uint32 length,
//   uint64 performance-counter ticks at which the driver received it, the
//   message bytes; as many whole messages as fit the reply buffer. A driver
//   without queued reads refuses it with driver_invalid_ioctl (0xE0000035).
// - read_message: one message, its bytes alone.
// Both reads pend until a message is pushed and fail with bad_command while
// the device is not streaming.
// - channel_value: exactly 5 bytes, uint8 channel and int32 value.
// - audio_driver_values (0x8087240C), the audio driver's probe: no input,
//   the 32 configured bytes into an output of at least 32 bytes
//   (insufficient_buffer otherwise); a device without them refuses the
//   probe as a driver that does not know it (driver_invalid_ioctl).
// Every request is recorded (logged_requests), in order.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "platform/sim/message_stream.hpp"
#include "platform/sim/usb_device.hpp"

namespace platform {

// The 15 bytes of the firmware information: byte 3 the firmware, bytes 4
// and 5 the availability of settings A and B, bytes 6 and 7, three
// big-endian 16-bit values at 8, 10 and 12.
struct Fx2FirmwareInfo {
  std::uint8_t firmware = 0x21;
  bool setting_a_available = true;
  bool setting_b_available = true;
  std::uint8_t byte6 = 0;
  std::uint8_t byte7 = 0;
  std::array<std::uint16_t, 3> values{};

  std::array<std::uint8_t, 15> encode() const;
};

struct Fx2DeviceConfig {
  UsbDeviceConfig usb;
  Fx2FirmwareInfo firmware;
  bool queued_reads = true;
  // The reply to the audio driver's probe; no value: the probe is refused.
  std::optional<std::array<std::uint8_t, 32>> audio_probe;
};

// Longest message a 1024-byte queued reply can carry.
inline constexpr std::size_t fx2_max_message = 1024 - 4 - 12;

class SimulatedFx2Device : public GenericUsbDevice {
 public:
  explicit SimulatedFx2Device(Fx2DeviceConfig config);

  // The device sends a message (byte 0 its type), stamped with the
  // performance counter now or with the given ticks. Throws
  // std::invalid_argument for an empty message or one longer than
  // fx2_max_message.
  void push_message(std::vector<std::uint8_t> message, std::optional<std::int64_t> ticks = std::nullopt);
  // The next read gets exactly these bytes.
  void push_raw_reply(std::vector<std::uint8_t> reply);

  bool streaming() const;
  std::size_t pending_reads() const { return stream_.pending_reads(); }
  // Control data (without the command byte), channel values and settings
  // (B, A) as received, in order.
  std::vector<std::vector<std::uint8_t>> control_data() const;
  std::vector<std::pair<std::uint8_t, std::int32_t>> channel_values() const;
  std::vector<std::pair<std::uint8_t, std::uint8_t>> settings() const;

 protected:
  void driver_request(IoRequest& request) override;
  void unknown_request(IoRequest& request) override;

 private:
  const Fx2FirmwareInfo firmware_;
  const bool queued_reads_;
  const std::optional<std::array<std::uint8_t, 32>> audio_probe_;
  MessageStream stream_;
  mutable std::mutex m_;
  bool streaming_ = false;
  std::vector<std::vector<std::uint8_t>> control_;
  std::vector<std::pair<std::uint8_t, std::int32_t>> channels_;
  std::vector<std::pair<std::uint8_t, std::uint8_t>> settings_;
};

}  // namespace platform
