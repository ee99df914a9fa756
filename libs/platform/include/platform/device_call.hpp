#pragma once
// One request sent straight to a device, without the bus: for what stands in
// front of a device object in place of the bus (the simulations' usbfs
// adapter answers the kernel's side of a USB device from a simulated one).
// The device sees an ordinary IoRequest and may answer at once or defer it.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "platform/bus_device.hpp"

namespace platform {

class DeviceCall {
 public:
  // Runs once with the request's end: its status and the reply bytes (valid
  // only during the call). It may run on the caller's thread before
  // call_device returns, or later on whatever thread the device ends the
  // request on; it must not call the device back.
  using Done = std::function<void(WinError status, std::span<const std::uint8_t> reply)>;

  virtual ~DeviceCall() = default;
  // Ends a request that is still pending with `status` (the device's cancel
  // handler runs); false when it had ended.
  virtual bool abandon(WinError status = win_error::operation_aborted) = 0;
  virtual bool ended() const = 0;
};

// Sends `code` with `input` to `device` as a request on `target`, with an
// output buffer of `output_size` bytes. A handler that neither answers nor
// defers ends the request with gen_failure, as on the bus.
std::shared_ptr<DeviceCall> call_device(BusDevice& device, const BusInterface& target, std::uint32_t code,
                                        std::span<const std::uint8_t> input, std::uint32_t output_size,
                                        DeviceCall::Done done);

}  // namespace platform
