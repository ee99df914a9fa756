#pragma once
// A simulated USB device behind WinUSB (platform/winusb.hpp), as strict as the
// real stack:
//
// - Its interface settings and pipes come from its configuration descriptor:
//   the alternate settings of one interface (the first one by default) and
//   the endpoints that follow each of them. Transfers use alternate setting 0.
// - An IN transfer pends until the device has sent enough: it ends at a
//   short packet (a zero-length one included) or when the buffer is full;
//   what does not fit a buffer stays for the next read. Pending reads are
//   served in the order they came. A transfer fails with 121 (sem_timeout)
//   when the pipe's transfer time-out (PIPE_TRANSFER_TIMEOUT, 0: none) passes
//   on platform::clock().
// - OUT transfers, zero-length packets included, are recorded per pipe in the
//   order they end; a pipe may be made to hold them (NAK) or to take a while
//   for each.
// - WinUsb_AbortPipe ends the pipe's pending transfers with 995
//   (operation_aborted); a transfer on an unknown pipe or in the wrong
//   direction, and a policy for an unknown pipe, fail with 87
//   (invalid_parameter); past the last setting or pipe the queries give 259
//   (no_more_items).
// - WinUsb_GetDescriptor answers the device, configuration and string
//   descriptors, cut to the caller's buffer; an unknown one stalls (31).
// The maker's driver requests are refused as WinUSB refuses them
// (invalid_function).
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/clock.hpp"
#include "platform/sim/usb_device.hpp"
#include "platform/winusb_requests.hpp"

namespace platform {

class SimulatedWinUsbDevice : public GenericUsbDevice {
 public:
  // Throws std::invalid_argument when the configuration has no such interface
  // or an endpoint descriptor is malformed.
  explicit SimulatedWinUsbDevice(UsbDeviceConfig config, std::optional<std::uint8_t> interface_number = {});
  ~SimulatedWinUsbDevice() override;

  void io_control(IoRequest& request) override;

  // The pipes of alternate setting 0.
  std::vector<PipeInformation> pipes() const;

  // The device sends `data` on an IN pipe, in packets of the pipe's maximum
  // size; with `zero_length_packet` an empty packet follows when the data
  // fill whole packets. Throws std::invalid_argument for an unknown or OUT pipe.
  void send(std::uint8_t pipe_id, std::vector<std::uint8_t> data, bool zero_length_packet = false);
  // Bytes sent on an IN pipe that no read has taken yet.
  std::size_t unread(std::uint8_t pipe_id) const;

  // The OUT transfers the pipe received, in order (a zero-length packet is an
  // empty entry).
  std::vector<std::vector<std::uint8_t>> received(std::uint8_t pipe_id) const;
  // While held, OUT transfers on the pipe stay pending (and time out); a
  // release ends the held ones in order.
  void hold_out(std::uint8_t pipe_id, bool hold);
  // Each OUT transfer on the pipe takes `d` of clock time to end.
  void set_out_delay(std::uint8_t pipe_id, Clock::duration d);

  // Every PIPE_TRANSFER_TIMEOUT value given for the pipe, in order.
  std::vector<std::uint32_t> timeout_history(std::uint8_t pipe_id) const;
  // Transfers pending on the pipe.
  std::size_t pending(std::uint8_t pipe_id) const;
  // WinUsb_Initialize calls answered.
  int initializations() const;

 private:
  // What timers and cancel handlers reach, shared so that they outlive
  // neither the device's state nor each other.
  struct State;
  std::uint8_t interface_number_ = 0;
  std::vector<std::vector<std::uint8_t>> settings_;  // interface descriptors by alternate index
  std::vector<std::vector<PipeInformation>> setting_pipes_;
  std::shared_ptr<State> state_;
};

}  // namespace platform
