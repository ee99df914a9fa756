#pragma once
// Real USB devices on the device bus (platform/usb_bus.hpp), through libusb
// over the kernel's usbfs. The backend finds the maker's devices (one vendor
// id, every product id: application and update mode alike), plugs one bus
// interface per interface a device class drives, follows arrivals and
// removals through libusb's hotplug events and answers the driver's request
// codes from the device:
//
// - The firmware-update interface (class 0xFE, subclass 1) under
//   usb_backend_dfu_interface_class, path
//   \\?\usb#vid_XXXX&pid_XXXX[&mi_XX]#<instance>#{class} (&mi_XX when the
//   configuration has more than one interface). It answers the driver
//   information from its DFU functional descriptor and DETACH, DNLOAD,
//   UPLOAD, GETSTATUS, CLRSTATUS, GETSTATE and ABORT as DFU 1.1 class
//   requests; return-to-runtime is a USB reset.
// - A device with no such interface is plugged whole under the USB device
//   interface class (no &mi_).
// - A HID interface (class 3) under the HID interface class, path
//   \\?\hid#vid_XXXX&pid_XXXX[&mi_XX]#<instance>#{class}, answering the
//   HID class driver's requests (platform/hid_requests.hpp).
// - A vendor-specific interface that one of the options' rules names, under
//   the rule's class, as a WinUSB interface (platform/winusb_requests.hpp)
//   or as one of the maker's streaming interfaces (FX2 or microcontroller,
//   platform/usb_stream_wire.hpp).
// - Every interface answers get_descriptor (a GET_DESCRIPTOR control
//   request; whole descriptors or insufficient_buffer), vendor_request (the
//   control request its header describes, either direction) and
//   driver_version (this backend's own version).
//
// The instance part of a path is "lx&<bus>&<ports>" (the hub ports from the
// root, dot-separated; the device address when libusb has no ports), so a
// device keeps its paths on the same port across re-enumeration.
//
// Requests stay pending on the bus while libusb's asynchronous transfer
// runs; cancel, handle close and removal end them as the bus's contract
// says (the transfer is cancelled). A stall is gen_failure, a device gone
// driver_device_removed. Opening an interface opens the device and claims
// the interface (detaching a kernel driver only then, and giving it back on
// close): a device that cannot be opened fails the open with access_denied,
// a claimed interface with busy.
//
// libusb's events are handled on one thread of the backend, started through
// platform::start_thread; it waits for the device descriptors off the
// clock, so that under a virtual clock only its handling holds time still.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/dfu_requests.hpp"
#include "platform/guid.hpp"
#include "platform/win_error.hpp"

namespace platform {

// The maker's firmware-update interface class ("yqdfu-guid-magic").
inline constexpr Guid usb_backend_dfu_interface_class{
    0xF7402EBF, 0xC310, 0x0DA9, {0x24, 0x02, 0x28, 0x3B, 0x7D, 0x86, 0x19, 0x5A}};

// The driver information of a firmware-update interface: its DFU
// functional descriptor (type 0x21, at least 7 bytes: bmAttributes,
// wDetachTimeOut, wTransferSize) found among the interface's extra
// descriptor bytes, walked by bLength (a length below 2 or past the end
// ends the walk), and the mode its protocol gives (2: the update mode). No
// value when there is none.
std::optional<dfu::DriverInfo> dfu_info_from_descriptors(std::span<const std::uint8_t> extra, std::uint8_t protocol);

// The length of a HID interface's report descriptor: wDescriptorLength of
// the report descriptor (type 0x22) its HID descriptor (type 0x21, at least
// 9 bytes) lists, found among the interface's extra descriptor bytes walked
// by bLength (a length below 2 or past the end ends the walk; only the
// entries the HID descriptor's bLength holds count). No value when there is
// none.
std::optional<std::uint16_t> hid_report_descriptor_length(std::span<const std::uint8_t> extra);

// What a vendor-specific interface is driven as.
enum class UsbInterfaceRole { hid, winusb, fx2, microcontroller };

// Which interfaces are plugged under which class and driven how: a device's
// interfaces are matched against the rules in order, the first match wins.
struct UsbInterfaceRule {
  std::uint16_t product_id = 0;  // 0: any
  int interface_number = -1;     // -1: any vendor-specific one (class 0xFF)
  UsbInterfaceRole role = UsbInterfaceRole::winusb;
  Guid interface_class;
};

struct UsbBackendOptions {
  std::uint16_t vendor_id = 0x2E5C;
  std::vector<UsbInterfaceRule> interfaces;
};

class UsbBackend {
 public:
  // The version the driver-version request reports: 1.0.0 as
  // major << 24 | minor << 16 | patch << 8.
  static constexpr std::uint32_t driver_version = 0x01000000;
  // The interface version a microcontroller interface reports
  // (driver_interface_version).
  static constexpr std::uint32_t interface_version = 3;

  // Starts libusb, plugs the devices present and follows arrivals and
  // removals. Null when libusb cannot start (no usbfs, no hotplug), with the
  // reason in `error`.
  static std::unique_ptr<UsbBackend> start(UsbBackendOptions options = {}, std::string* error = nullptr);
  // Stops following devices and pulls every interface it plugged.
  ~UsbBackend();
  UsbBackend(const UsbBackend&) = delete;
  UsbBackend& operator=(const UsbBackend&) = delete;

  // Devices on the bus through this backend now.
  std::size_t devices() const;

  struct Impl;

 private:
  explicit UsbBackend(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace platform
