#pragma once
// The kernel's side of a USB device answered by a simulated one: a usbfs
// URB, as a program's libusb submits it, turned into the request the
// simulated device already understands (platform/bus_device.hpp) and its
// answer turned back into the URB. A test's usbfs stand-in (umockdev's
// ioctl handler) hands every URB here and reaps what is done.
//
// Control URBs (the 8-byte setup packet, then the data):
// - standard GET_DESCRIPTOR (device or interface recipient) -> get_descriptor
//   (a HID report descriptor by its interface number), the reply cut to
//   wLength as the wire cuts it;
// - class requests 0 to 6 to the firmware-update interface -> the DFU
//   requests (DETACH, DNLOAD as a TransferBlock, UPLOAD, GETSTATUS,
//   CLRSTATUS, GETSTATE, ABORT);
// - every other request -> vendor_request with its header (recipient
//   interface: the interface of that number).
// A USB reset of a device with a firmware-update interface is its
// return-to-runtime request. Other URB types are refused (-EINVAL).
//
// A request the device answers with success completes the URB (status 0);
// any other answer is a stall (-EPIPE), a device that is gone -ENODEV.
//
// Virtual time: from the moment the device answers a URB until the URB is
// reaped, the adapter holds the process clock still (as a participant that
// does not wait), so that the answer reaches the program before time moves.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "platform/bus_device.hpp"
#include "platform/clock.hpp"
#include "platform/device_call.hpp"

namespace platform {

class UsbfsAdapter {
 public:
  struct Interface {
    std::shared_ptr<BusDevice> device;
    BusInterface bus;
    std::uint8_t number = 0;  // bInterfaceNumber
    bool dfu = false;         // the firmware-update interface
  };

  // usbdevfs URB types.
  static constexpr std::uint8_t urb_type_interrupt = 1;
  static constexpr std::uint8_t urb_type_control = 2;
  static constexpr std::uint8_t urb_type_bulk = 3;

  // A URB that is done: what the reap hands back.
  struct Done {
    std::uint64_t id = 0;
    int status = 0;  // 0 or -errno
    int actual_length = 0;
    std::vector<std::uint8_t> buffer;  // the URB's buffer as it is now (setup first for control)
    std::optional<ClockParticipant> hold;
  };

  // `interfaces` must not be empty; the first stands for the device.
  explicit UsbfsAdapter(std::vector<Interface> interfaces);
  ~UsbfsAdapter();
  UsbfsAdapter(const UsbfsAdapter&) = delete;
  UsbfsAdapter& operator=(const UsbfsAdapter&) = delete;

  // Submits a URB identified by `id` (the program's URB address). Returns 0
  // or -errno for a URB refused at once (not submitted).
  int submit(std::uint64_t id, std::uint8_t type, std::uint8_t endpoint, std::span<const std::uint8_t> buffer);
  // Discards a submitted URB: it completes with -ENOENT. -EINVAL when it is
  // not in flight.
  int discard(std::uint64_t id);
  // The first URB that is done, if any; the clock is held until the record goes.
  std::optional<Done> reap();
  bool reapable() const;
  // USBDEVFS_RESET.
  int reset();
  // The device left: every URB in flight completes with -ENODEV, and later
  // submissions fail with -ENODEV.
  void gone();
  bool is_gone() const;

  std::uint64_t urbs_submitted() const;

 private:
  struct InFlight;
  void finish(std::uint64_t id, int status, std::span<const std::uint8_t> reply, bool cut_to_length);
  const Interface* by_number(std::uint16_t number) const;
  const Interface* dfu_interface() const;

  const std::vector<Interface> interfaces_;
  mutable std::mutex m_;
  std::map<std::uint64_t, std::shared_ptr<InFlight>> in_flight_;
  std::deque<Done> done_;
  bool gone_ = false;
  std::uint64_t submitted_ = 0;
};

}  // namespace platform
