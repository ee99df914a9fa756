#pragma once
// The USB backend's parts shared by the kinds of interface it plugs: the
// link to one libusb device (its open handle and the interfaces claimed on
// it), transfers that end a pending bus request, and the base of every
// interface device. The device and firmware-update interfaces live in
// usb_backend.cpp, HID interfaces in usb_backend_hid.cpp, WinUSB interfaces
// in usb_backend_winusb.cpp and the maker's streaming interfaces (FX2 and
// microcontroller) in usb_backend_streaming.cpp.
#include <libusb.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "platform/bus_device.hpp"
#include "platform/dfu_requests.hpp"
#include "platform/usb_backend.hpp"
#include "platform/win_error.hpp"

namespace platform::usb_backend_detail {

// Paths are ASCII; for the log.
std::string narrow(std::u16string_view s);

// A libusb error of libusb_open or libusb_claim_interface as the open's
// error.
WinError open_error(int libusb_error);

class Transfer;

// The libusb context, which ends (libusb_exit) when the backend and every
// device, handle and transfer of it have let go of it, and the transfers in
// flight on it.
struct LibusbContext {
  libusb_context* ctx = nullptr;
  std::mutex m;
  std::condition_variable idle;
  std::set<Transfer*> live;

  ~LibusbContext();
  // Cancels every transfer in flight (the events still being handled).
  void cancel_all();
};

// An open libusb handle; closed when the last user (an open interface or a
// transfer in flight) lets go of it, never inside libusb's event handling.
struct OpenHandle {
  std::shared_ptr<LibusbContext> context;
  libusb_device_handle* handle = nullptr;
  ~OpenHandle();
};
// Lets go of a handle from libusb's event handling: it is closed after it.
void retire(std::shared_ptr<OpenHandle> handle);
void close_retired();

// One present USB device: the handle its open interfaces share and the
// interfaces claimed on it (a kernel driver detached only from a claimed
// interface and given back at its release).
class DeviceLink {
 public:
  DeviceLink(libusb_device* device, std::shared_ptr<LibusbContext> context);
  ~DeviceLink();
  DeviceLink(const DeviceLink&) = delete;
  DeviceLink& operator=(const DeviceLink&) = delete;

  libusb_device* device() const { return device_; }
  // Opens the device when nothing has it open and claims interface `number`
  // (none for -1); `path` names it in the log.
  WinError open(int number, std::u16string_view path);
  void close(int number);
  // The open handle; null when nothing has the device open.
  std::shared_ptr<OpenHandle> handle() const;

 private:
  const std::shared_ptr<LibusbContext> context_;
  libusb_device* device_;
  mutable std::mutex m_;
  std::shared_ptr<OpenHandle> open_;
  int opens_ = 0;
  std::map<int, int> claims_;
};

enum class Role { device, dfu, hid, winusb, fx2, yquc };

struct Endpoint {
  std::uint8_t address = 0;     // bit 7 for IN
  std::uint8_t attributes = 0;  // bits 0-1: 0 control, 1 isochronous, 2 bulk, 3 interrupt
  std::uint16_t max_packet_size = 0;
  std::uint8_t interval = 0;

  bool in() const { return (address & 0x80) != 0; }
  std::uint8_t type() const { return attributes & 3; }
};

// What the backend plugs for one interface of a device.
struct InterfacePlan {
  BusInterface bus;
  Role role = Role::device;
  int number = -1;  // the bInterfaceNumber, -1 for the device as a whole
  std::uint8_t protocol = 0;
  dfu::DriverInfo dfu_info;
  // Alternate setting 0: its 9-byte interface descriptor, its endpoints and
  // the class-specific descriptors between them (the HID descriptor).
  std::vector<std::uint8_t> interface_descriptor;
  std::vector<Endpoint> endpoints;
  std::vector<std::uint8_t> extra;
  // The device's descriptor (18 bytes), for identity queries.
  libusb_device_descriptor device_descriptor{};
};

// How a transfer ended: its status (success, gen_failure for a stall,
// driver_device_removed for a device gone, operation_aborted when
// cancelled, sem_timeout) and the bytes that came in (IN) or the count that
// went out (OUT, in `sent`).
using TransferDone = std::function<void(WinError status, std::span<const std::uint8_t> data, std::uint32_t sent)>;

// One libusb transfer in flight; cancel() ends it with operation_aborted
// (when it has not ended yet). Its `done` runs exactly once: on libusb's
// event thread, or on the calling thread when the submission fails.
class TransferRef {
 public:
  TransferRef() = default;
  explicit TransferRef(std::shared_ptr<Transfer> t) : t_(std::move(t)) {}
  void cancel() const;
  explicit operator bool() const { return !t_.expired(); }

 private:
  std::weak_ptr<Transfer> t_;
};

// A control transfer: the setup, OUT data or an IN length.
TransferRef submit_control(const std::shared_ptr<OpenHandle>& handle, std::uint8_t bm_request_type,
                           std::uint8_t b_request, std::uint16_t w_value, std::uint16_t w_index,
                           std::span<const std::uint8_t> data_out, std::uint16_t in_length, TransferDone done);
// A bulk or interrupt transfer on `endpoint` (LIBUSB_TRANSFER_TYPE_BULK or
// _INTERRUPT): OUT data, or an IN length.
TransferRef submit_pipe(const std::shared_ptr<OpenHandle>& handle, std::uint8_t endpoint, unsigned char type,
                        std::span<const std::uint8_t> data_out, std::uint32_t in_length, TransferDone done);

// The transfer that a request of several transfers waits on now: when the
// request ends without the device, whichever transfer runs then is
// cancelled, and one set after that is cancelled at once.
class TransferStage {
 public:
  void set(TransferRef t) {
    bool cancel;
    {
      std::lock_guard g(m_);
      current_ = t;
      cancel = cancelled_;
    }
    if (cancel) t.cancel();
  }
  void cancel() {
    TransferRef t;
    {
      std::lock_guard g(m_);
      cancelled_ = true;
      t = current_;
    }
    t.cancel();
  }

 private:
  std::mutex m_;
  TransferRef current_;
  bool cancelled_ = false;
};

// A control transfer that ends `request` (deferred here): success copies
// the IN data into its output (an IN reply longer than `whole_limit` ends it
// with insufficient_buffer when `whole_limit` is set); cancel, close and
// removal of the request cancel the transfer.
void control_request(IoRequest& request, const std::shared_ptr<OpenHandle>& handle, std::uint8_t bm_request_type,
                     std::uint8_t b_request, std::uint16_t w_value, std::uint16_t w_index,
                     std::span<const std::uint8_t> data_out, std::uint16_t in_length, bool whole_descriptor = false);

// Cancels `transfer` when `pending` ends without the device (cancelled,
// closed, removed).
void cancel_with(PendingIo& pending, TransferRef transfer);

// Base of every interface the backend plugs: opening it opens the device
// and claims the interface through the link; opened() runs when its first
// handle opens and closing() before its last one closes.
class InterfaceDevice : public BusDevice {
 public:
  InterfaceDevice(std::shared_ptr<DeviceLink> link, InterfacePlan plan)
      : link_(std::move(link)), plan_(std::move(plan)) {}

  const InterfacePlan& plan() const { return plan_; }
  WinError on_open(const BusInterface& interface) override;
  void on_close(const BusInterface& interface) override;

 protected:
  virtual void opened() {}
  virtual void closing() {}
  // The open handle (null when the interface is not open).
  std::shared_ptr<OpenHandle> handle() const { return link_->handle(); }
  const std::shared_ptr<DeviceLink>& link() const { return link_; }

 private:
  const std::shared_ptr<DeviceLink> link_;
  const InterfacePlan plan_;
  std::mutex open_m_;
  int opens_ = 0;
};

// An interface behind the maker's driver: answers driver_version,
// get_descriptor and vendor_request itself and hands every other request to
// role_request (which refuses it as the driver refuses an unknown code).
class MakerInterface : public InterfaceDevice {
 public:
  using InterfaceDevice::InterfaceDevice;
  void io_control(IoRequest& request) final;

 protected:
  virtual void role_request(IoRequest& request, const std::shared_ptr<OpenHandle>& handle) { reject_unknown(request); }
};

// The interface devices of each role: the device as a whole and the
// firmware-update interface; HID; WinUSB; FX2 and microcontroller.
std::shared_ptr<InterfaceDevice> make_maker_interface(std::shared_ptr<DeviceLink> link, InterfacePlan plan);
std::shared_ptr<InterfaceDevice> make_hid_interface(std::shared_ptr<DeviceLink> link, InterfacePlan plan);
std::shared_ptr<InterfaceDevice> make_winusb_interface(std::shared_ptr<DeviceLink> link, InterfacePlan plan);
std::shared_ptr<InterfaceDevice> make_streaming_interface(std::shared_ptr<DeviceLink> link, InterfacePlan plan);

}  // namespace platform::usb_backend_detail
