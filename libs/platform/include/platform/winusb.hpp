#pragma once
// WinUSB as the bulk device sees it: an interface handle made on an open
// device handle (WinUsb_Initialize), its alternate settings and pipes, the
// transfer time-out policy, reads and writes on a pipe (synchronous, or
// overlapped with a record whose event tells the end), aborting a pipe and
// reading descriptors. Each call is one request of this layer's own codes
// (platform/winusb_requests.hpp) on the device handle, so pending requests,
// cancelling, closing the handle, device removal and the bus's fault
// injection behave as for the driver's requests. Behind the handle a
// simulated WinUSB device answers them; a device that is not one refuses
// WinUsb_Initialize.
#include <array>
#include <cstdint>
#include <span>

#include "platform/event.hpp"
#include "platform/usb_driver.hpp"
#include "platform/win_error.hpp"
#include "platform/winusb_requests.hpp"

namespace platform {

// USB_INTERFACE_DESCRIPTOR.
struct UsbInterfaceDescriptor {
  std::uint8_t length = 0;
  std::uint8_t descriptor_type = 0;
  std::uint8_t interface_number = 0;
  std::uint8_t alternate_setting = 0;
  std::uint8_t num_endpoints = 0;
  std::uint8_t interface_class = 0;
  std::uint8_t interface_subclass = 0;
  std::uint8_t interface_protocol = 0;
  std::uint8_t interface_string = 0;
};

// WINUSB_INTERFACE_HANDLE: made by winusb_initialize on an open device
// handle, which must outlive it (as WinUsb_Free comes before CloseHandle).
// Move-only; free() or destruction releases it.
class WinUsbInterface {
 public:
  WinUsbInterface() noexcept = default;
  WinUsbInterface(WinUsbInterface&& other) noexcept : device_(other.device_) { other.device_ = nullptr; }
  WinUsbInterface& operator=(WinUsbInterface&& other) noexcept {
    device_ = other.device_;
    other.device_ = nullptr;
    return *this;
  }
  ~WinUsbInterface() = default;

  bool valid() const noexcept { return device_ != nullptr && device_->valid(); }
  explicit operator bool() const noexcept { return valid(); }
  // WinUsb_Free.
  void free() noexcept { device_ = nullptr; }
  const DeviceHandle* device() const noexcept { return device_; }

 private:
  friend WinUsbInterface winusb_initialize(const DeviceHandle& device, WinError* error);
  explicit WinUsbInterface(const DeviceHandle* device) noexcept : device_(device) {}
  const DeviceHandle* device_ = nullptr;
};

// The record of one overlapped pipe transfer: the Overlapped with the event
// that is set when the transfer ends, and room for the count a write
// reports. One transfer at a time.
class WinUsbOverlapped {
 public:
  explicit WinUsbOverlapped(Event* event = nullptr) noexcept : record_(event) {}
  Overlapped& record() noexcept { return record_; }
  bool completed() const { return record_.completed(); }

 private:
  friend WinError winusb_write_pipe(const WinUsbInterface&, std::uint8_t, std::span<const std::uint8_t>, std::uint32_t*,
                                    WinUsbOverlapped*);
  friend WinError winusb_read_pipe(const WinUsbInterface&, std::uint8_t, std::span<std::uint8_t>, std::uint32_t*,
                                   WinUsbOverlapped*);
  friend WinError winusb_overlapped_result(const WinUsbInterface&, WinUsbOverlapped&, std::uint32_t*, bool);
  friend WinError winusb_cancel(const WinUsbInterface&, WinUsbOverlapped&);
  Overlapped record_;
  std::array<std::uint8_t, 4> written_{};
  bool write_ = false;
};

// WinUsb_Initialize. A device that does not speak WinUSB gives
// invalid_function; a closed handle invalid_handle.
WinUsbInterface winusb_initialize(const DeviceHandle& device, WinError* error = nullptr);

// WinUsb_QueryInterfaceSettings: no_more_items past the last alternate setting.
WinError winusb_query_interface_settings(const WinUsbInterface& iface, std::uint8_t alternate_index,
                                         UsbInterfaceDescriptor& descriptor);
// WinUsb_QueryPipe: no_more_items past the last pipe of the setting.
WinError winusb_query_pipe(const WinUsbInterface& iface, std::uint8_t alternate_index, std::uint8_t pipe_index,
                           PipeInformation& pipe);
// WinUsb_SetPipePolicy.
WinError winusb_set_pipe_policy(const WinUsbInterface& iface, std::uint8_t pipe_id, std::uint32_t policy,
                                std::span<const std::uint8_t> value);
// The transfer time-out policy (milliseconds, 0 for none).
WinError winusb_set_pipe_timeout(const WinUsbInterface& iface, std::uint8_t pipe_id, std::uint32_t timeout_ms);

// WinUsb_ReadPipe / WinUsb_WritePipe. Without a record the call returns when
// the transfer has ended. With one: success (count set, event set) when it
// ended at once, io_pending when it ends later (winusb_overlapped_result
// tells how), any other number when it failed at once.
WinError winusb_read_pipe(const WinUsbInterface& iface, std::uint8_t pipe_id, std::span<std::uint8_t> buffer,
                          std::uint32_t* transferred, WinUsbOverlapped* overlapped = nullptr);
WinError winusb_write_pipe(const WinUsbInterface& iface, std::uint8_t pipe_id, std::span<const std::uint8_t> data,
                           std::uint32_t* transferred, WinUsbOverlapped* overlapped = nullptr);
// WinUsb_GetOverlappedResult: io_incomplete when the transfer has not ended
// and `wait` is clear.
WinError winusb_overlapped_result(const WinUsbInterface& iface, WinUsbOverlapped& overlapped,
                                  std::uint32_t* transferred, bool wait);
// CancelIoEx on one record: not_found when nothing is pending on it.
WinError winusb_cancel(const WinUsbInterface& iface, WinUsbOverlapped& overlapped);
// WinUsb_AbortPipe: ends the pipe's pending transfers with operation_aborted.
WinError winusb_abort_pipe(const WinUsbInterface& iface, std::uint8_t pipe_id);
// WinUsb_GetDescriptor.
WinError winusb_get_descriptor(const WinUsbInterface& iface, std::uint8_t type, std::uint8_t index,
                               std::uint16_t language, std::span<std::uint8_t> buffer, std::uint32_t* transferred);

}  // namespace platform
