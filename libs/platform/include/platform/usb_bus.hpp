#pragma once
// The process-wide device bus: the device interfaces present in this
// process, in place of the devices that Windows and the maker's driver expose.
// Each interface has its class GUID, its Windows-form path and a device
// (platform/bus_device.hpp) behind it: one of the simulation library's
// (platform/sim/) or a backend's. Plugging raises a device-interface arrival, unplugging a
// removal (platform/device_notify.hpp); enumerating a class lists what is
// present, as SetupAPI does; open_device (platform/usb_driver.hpp) opens a
// present path.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.hpp"
#include "platform/guid.hpp"
#include "platform/usb_driver.hpp"
#include "platform/win_error.hpp"

namespace platform {

// A fault that the bus applies to matching requests on one interface before
// the device sees them. Faults are tried in the order they were added; the
// first that matches takes the request and uses up one of its count.
struct IoFault {
  enum class Kind {
    fail,                  // the request fails at once with `error`
    delay,                 // the device's answer arrives `delay` later (a clock timer)
    short_reply,           // the device answers, but at most `bytes` bytes come back
    no_answer,             // the request stays pending until it is cancelled
    remove_while_pending,  // the request stays pending; `delay` later the interface is unplugged
  };

  Kind kind = Kind::fail;
  std::optional<std::uint32_t> code;  // only requests with this code; any when empty
  Clock::duration delay{};
  WinError error = win_error::gen_failure;
  std::uint32_t bytes = 0;
  int count = 1;  // how many requests it takes; negative: every matching request

  static IoFault failing(WinError error, std::optional<std::uint32_t> code = {}, int count = 1) {
    IoFault f;
    f.kind = Kind::fail;
    f.error = error;
    f.code = code;
    f.count = count;
    return f;
  }
  static IoFault delayed(Clock::duration delay, std::optional<std::uint32_t> code = {}, int count = 1) {
    IoFault f;
    f.kind = Kind::delay;
    f.delay = delay;
    f.code = code;
    f.count = count;
    return f;
  }
  static IoFault short_reply_of(std::uint32_t bytes, std::optional<std::uint32_t> code = {}, int count = 1) {
    IoFault f;
    f.kind = Kind::short_reply;
    f.bytes = bytes;
    f.code = code;
    f.count = count;
    return f;
  }
  static IoFault unanswered(std::optional<std::uint32_t> code = {}, int count = 1) {
    IoFault f;
    f.kind = Kind::no_answer;
    f.code = code;
    f.count = count;
    return f;
  }
  static IoFault removal_while_pending(Clock::duration delay = {}, std::optional<std::uint32_t> code = {}) {
    IoFault f;
    f.kind = Kind::remove_while_pending;
    f.delay = delay;
    f.code = code;
    return f;
  }
};

namespace detail {
void unplug_interface(const std::shared_ptr<InterfaceState>& iface);
}

// The one bus of the process (device_bus()).
class DeviceBus {
 public:
  ~DeviceBus();
  DeviceBus(const DeviceBus&) = delete;
  DeviceBus& operator=(const DeviceBus&) = delete;

  // Plugs an interface in and raises its arrival. already_exists when the
  // path (compared without ASCII case) is present; invalid_parameter for an
  // empty path or no device.
  WinError plug(const Guid& interface_class, std::u16string path, std::shared_ptr<BusDevice> device);
  // Pulls an interface out: its pending requests fail with the device's
  // removed_error(), its open handles fail every later request, and its
  // removal is raised. file_not_found when the path is not present.
  WinError unplug(std::u16string_view path);
  // Pulls out every interface of `device`; returns how many.
  std::size_t unplug_device(const BusDevice& device);
  void unplug_all();

  bool present(std::u16string_view path) const;
  // The present interfaces of a class in the order they were plugged, as
  // SetupDiGetClassDevs with DIGCF_PRESENT | DIGCF_DEVICEINTERFACE lists them.
  std::vector<std::u16string> enumerate(const Guid& interface_class) const;
  std::vector<BusInterface> interfaces() const;
  std::shared_ptr<BusDevice> device(std::u16string_view path) const;
  // Handles opened on the path and not yet closed.
  std::size_t open_handles(std::u16string_view path) const;

  // Fault injection (tests). file_not_found when the path is not present.
  WinError inject_fault(std::u16string_view path, const IoFault& fault);
  void clear_faults(std::u16string_view path);

 private:
  friend DeviceHandle open_device(std::u16string_view path, WinError* error);
  friend DeviceBus& device_bus();
  friend void detail::unplug_interface(const std::shared_ptr<detail::InterfaceState>& iface);
  DeviceBus();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The process-wide bus.
DeviceBus& device_bus();

// The parts of a device-interface path as the Windows USB and HID stacks
// form it: \\?\<bus>#vid_XXXX&pid_XXXX[&rev_XXXX][&mi_XX]#<instance>#{guid}.
struct DeviceInterfacePath {
  std::u16string bus = u"usb";  // "usb" or "hid"
  std::uint16_t vendor_id = 0;
  std::uint16_t product_id = 0;
  std::optional<std::uint16_t> revision;         // &rev_XXXX, when present
  std::optional<std::uint8_t> interface_number;  // &mi_XX, when present
  std::u16string instance;                       // the instance id, e.g. 6&1a2b3c4d&0&0000
  Guid interface_class;
};
// The path in lower case, as the enumeration hands it on.
std::u16string make_device_interface_path(const DeviceInterfacePath& parts);

// ASCII lower-casing of a path (other characters unchanged).
std::u16string lower_case_path(std::u16string_view path);

}  // namespace platform
