#pragma once
// A simulated device of the maker's own class driver (a microcontroller
// device): a GenericUsbDevice that also answers the streaming requests with
// their exact layouts:
//
// - driver_interface_version: 4 bytes, the uint32 interface version (an
//   output shorter than 4 bytes: insufficient_buffer).
// - start_streaming: input exactly the uint32 10 (invalid_parameter
//   otherwise); stop_streaming ends the pending reads with
//   operation_aborted.
// - read_framed_messages: as many whole framed messages as fit the reply
//   buffer, each a 12-byte header (bytes 0-3 a sequence number, byte 8 the
//   type, bytes 10-11 the payload length) and the payload. It pends until a
//   message is pushed and fails with bad_command while not streaming.
// - pipe_write: the data (at least one byte), recorded.
// Every request is recorded (logged_requests), in order.
#include <cstdint>
#include <span>
#include <vector>

#include "platform/sim/message_stream.hpp"
#include "platform/sim/usb_device.hpp"

namespace platform {

struct YqucDeviceConfig {
  UsbDeviceConfig usb;
  std::uint32_t interface_version = 3;
};

// Longest payload a 1024-byte framed reply can carry.
inline constexpr std::size_t yquc_max_payload = 1024 - 12;

class SimulatedYqucDevice : public GenericUsbDevice {
 public:
  explicit SimulatedYqucDevice(YqucDeviceConfig config);

  // The device sends a framed message. Throws std::invalid_argument for a
  // payload longer than yquc_max_payload.
  void push_message(std::uint8_t type, std::vector<std::uint8_t> payload);
  // The next read gets exactly these bytes.
  void push_raw_reply(std::vector<std::uint8_t> reply);

  bool streaming() const;
  std::size_t pending_reads() const { return stream_.pending_reads(); }
  std::vector<std::vector<std::uint8_t>> pipe_writes() const;

 protected:
  void unknown_request(IoRequest& request) override;

 private:
  const std::uint32_t interface_version_;
  MessageStream stream_;
  mutable std::mutex m_;
  bool streaming_ = false;
  std::uint32_t sequence_ = 0;
  std::vector<std::vector<std::uint8_t>> pipe_writes_;
};

}  // namespace platform
