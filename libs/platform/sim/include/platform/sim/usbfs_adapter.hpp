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
// return-to-runtime request. Isochronous URBs are refused (-EINVAL).
//
// A request the device answers with success completes the URB (status 0);
// any other answer is a stall (-EPIPE), a device that is gone -ENODEV.
//
// An interface with a translator (HID, WinUSB, the maker's streaming
// interfaces) has its class and vendor requests and the bulk and interrupt
// URBs of its endpoints turned into its device's requests by the
// translator; bulk and interrupt URBs on an endpoint no interface owns are
// refused (-ENOENT).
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

// The 8-byte setup packet of a control URB.
struct UsbSetup {
  std::uint8_t request_type = 0;  // bmRequestType
  std::uint8_t request = 0;       // bRequest
  std::uint16_t value = 0;
  std::uint16_t index = 0;
  std::uint16_t length = 0;

  bool in() const { return (request_type & 0x80) != 0; }
  std::uint8_t kind() const { return (request_type >> 5) & 3; }  // 0 standard, 1 class, 2 vendor
  std::uint8_t recipient() const { return request_type & 0x1F; }
};

// A device's answer as a URB's status: 0 for success, -ENODEV for a device
// that is gone, -ENOENT for a request cancelled, else a stall (-EPIPE).
int usbfs_status(WinError error);

// How one URB ends.
struct UsbfsResult {
  int status = 0;                  // 0 or -errno
  std::vector<std::uint8_t> data;  // IN: the bytes that arrived (more than the URB holds: -EOVERFLOW)
  std::size_t sent = 0;            // OUT: the bytes the device took
};

// What a translator makes of a URB: refused at once, ended at once, or a
// request to the interface's device whose answer `answer` turns into the
// URB's end (none: success carries the reply as IN data and takes all OUT
// data; a failure as the adapter maps it).
struct UsbfsCall {
  int refuse = 0;  // -errno: not submitted
  std::optional<UsbfsResult> at_once;
  std::uint32_t code = 0;
  std::vector<std::uint8_t> input;
  std::uint32_t output_size = 0;
  std::function<UsbfsResult(WinError status, std::span<const std::uint8_t> reply)> answer;
};

struct UsbfsInterface;

// Turns an interface's URBs into its simulated device's requests. One
// translator serves one interface; it may keep state (a reply held for a
// later read, messages not yet taken) and is called from any thread.
class UsbfsTranslator {
 public:
  virtual ~UsbfsTranslator() = default;
  // A class or vendor control request to the interface (recipient
  // interface, wIndex its number), or a standard GET_DESCRIPTOR of a class
  // descriptor (type 0x21 and up) of it. No value: the adapter's own
  // handling (a vendor request to the device).
  virtual std::optional<UsbfsCall> control(const UsbfsInterface& interface, const UsbSetup& setup,
                                           std::span<const std::uint8_t> data_out) {
    return std::nullopt;
  }
  // A bulk or interrupt URB on one of the interface's endpoints: OUT data,
  // or the length an IN URB holds.
  virtual UsbfsCall transfer(const UsbfsInterface& interface, std::uint8_t type, std::uint8_t endpoint,
                             std::span<const std::uint8_t> data_out, std::size_t in_length) = 0;
};

struct UsbfsInterface {
  std::shared_ptr<BusDevice> device;
  BusInterface bus;
  std::uint8_t number = 0;  // bInterfaceNumber
  bool dfu = false;         // the firmware-update interface
  // Its class requests and endpoints' URBs; none: vendor requests only.
  std::shared_ptr<UsbfsTranslator> translator;
  // The addresses of its endpoints (bit 7 for IN).
  std::vector<std::uint8_t> endpoints;
};

// The translators of the interface kinds the simulations offer:
// - HID (a SimulatedHidDevice): the HID class requests GET_REPORT,
//   SET_REPORT, SET_IDLE and the report descriptor; interrupt IN URBs read
//   input reports, interrupt OUT URBs write output reports.
// - WinUSB (a SimulatedWinUsbDevice): bulk and interrupt URBs read and
//   write its pipes.
// - FX2 and microcontroller (SimulatedFx2Device, SimulatedYqucDevice): the
//   streaming interfaces' wire requests (platform/usb_stream_wire.hpp).
std::shared_ptr<UsbfsTranslator> make_hid_translator();
std::shared_ptr<UsbfsTranslator> make_winusb_translator();
std::shared_ptr<UsbfsTranslator> make_fx2_translator();
std::shared_ptr<UsbfsTranslator> make_microcontroller_translator();

class UsbfsAdapter {
 public:
  using Interface = UsbfsInterface;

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
  void finish(std::uint64_t id, const UsbfsResult& result);
  int start(std::uint64_t id, std::uint8_t type, bool in, std::span<const std::uint8_t> buffer, const Interface& target,
            UsbfsCall call);
  const Interface* by_number(std::uint16_t number) const;
  const Interface* by_endpoint(std::uint8_t endpoint) const;
  const Interface* dfu_interface() const;

  const std::vector<Interface> interfaces_;
  mutable std::mutex m_;
  std::map<std::uint64_t, std::shared_ptr<InFlight>> in_flight_;
  std::deque<Done> done_;
  bool gone_ = false;
  std::uint64_t submitted_ = 0;
};

}  // namespace platform
