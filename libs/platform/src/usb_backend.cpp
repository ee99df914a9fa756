/*
 * Puts the USB devices of one vendor on the device bus and carries requests to them through
 * asynchronous libusb transfers. Hotplug events reach Impl::arrived, which plans interfaces from
 * the descriptors, builds an object for each and plugs it; Impl::left undoes this. The interfaces
 * of a device share one DeviceLink, which opens the libusb handle for the first user and drops it
 * after the last. A request becomes a Transfer that keeps the handle alive until its callback runs
 * on the event thread. Handles released there are retired and closed between rounds of event
 * handling, and the libusb context ends after its last handle.
 */
#include "platform/usb_backend.hpp"

#include <libusb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <atomic>
#include <chrono>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/bus_device.hpp"
#include "platform/clock.hpp"
#include "platform/dfu_requests.hpp"
#include "platform/thread.hpp"
#include "platform/little_endian.hpp"
#include "platform/usb_bus.hpp"
#include "platform/usb_driver.hpp"
#include "platform/usb_requests.hpp"
#include "usb_backend_internal.hpp"

namespace platform {

namespace usb_backend_detail {

namespace {

constexpr std::uint8_t dfu_class = 0xFE;
constexpr std::uint8_t dfu_subclass = 0x01;
constexpr std::uint8_t hid_class = 0x03;
constexpr std::uint8_t dfu_functional_descriptor = 0x21;

namespace dfu_request {
constexpr std::uint8_t detach = 0;
constexpr std::uint8_t dnload = 1;
constexpr std::uint8_t upload = 2;
constexpr std::uint8_t getstatus = 3;
constexpr std::uint8_t clrstatus = 4;
constexpr std::uint8_t getstate = 5;
constexpr std::uint8_t abort = 6;
}  // namespace dfu_request

// Handles let go of inside libusb's event handling (a transfer's callback)
// are closed after it: libusb_close must not run there.
std::mutex retired_m;
// Guarded by retired_m; filled by retire and emptied by close_retired.
std::vector<std::shared_ptr<OpenHandle>> retired;

WinError transfer_error(libusb_transfer_status status) {
  switch (status) {
    case LIBUSB_TRANSFER_COMPLETED:
      return win_error::success;
    case LIBUSB_TRANSFER_STALL:
      return win_error::gen_failure;
    case LIBUSB_TRANSFER_NO_DEVICE:
      return win_error::driver_device_removed;
    case LIBUSB_TRANSFER_CANCELLED:
      return win_error::operation_aborted;
    case LIBUSB_TRANSFER_TIMED_OUT:
      return win_error::sem_timeout;
    // Overflows and general transfer errors end up here, with the same code as a stall.
    default:
      return win_error::gen_failure;
  }
}

}  // namespace

std::string narrow(std::u16string_view s) {
  std::string out;
  // Each UTF-16 unit outside ASCII becomes one question mark, so a surrogate pair gives two.
  for (char16_t c : s) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return out;
}

WinError open_error(int libusb_error) {
  switch (libusb_error) {
    case LIBUSB_ERROR_ACCESS:
      return win_error::access_denied;
    case LIBUSB_ERROR_BUSY:
      return win_error::busy;
    case LIBUSB_ERROR_NO_DEVICE:
      return win_error::driver_device_removed;
    case LIBUSB_ERROR_NO_MEM:
      return win_error::not_enough_memory;
    default:
      return win_error::gen_failure;
  }
}

OpenHandle::~OpenHandle() {
  // The context member is released only after this body, so libusb_exit cannot come before the
  // close of a handle that uses the context.
  if (handle) libusb_close(handle);
}

void retire(std::shared_ptr<OpenHandle> h) {
  if (!h) return;
  std::lock_guard g(retired_m);
  retired.push_back(std::move(h));
}

void close_retired() {
  // Declared outside the locked block, so the handles are destroyed, and libusb_close runs, after
  // retired_m is free. Must be called outside libusb's event handling.
  std::vector<std::shared_ptr<OpenHandle>> closing;
  {
    std::lock_guard g(retired_m);
    closing.swap(retired);
  }
}

// --- The device link ----------------------------------------------------------

LibusbContext::~LibusbContext() {
  // Runs when the last owner goes: the backend, the device links and the open handles each hold a
  // share. A null ctx means that libusb_init did not succeed.
  if (ctx) libusb_exit(ctx);
}

// The reference on the device keeps the pointer valid, and its address from being reused, for as
// long as the link exists, even after the device is unplugged.
DeviceLink::DeviceLink(libusb_device* device, std::shared_ptr<LibusbContext> context)
    : context_(std::move(context)), device_(libusb_ref_device(device)) {}

DeviceLink::~DeviceLink() { libusb_unref_device(device_); }

// Adds one user to the shared handle and, for a number of zero or more, one claim on that
// interface. Each success must be matched by a close with the same number; a failure leaves the
// counts as they were.
WinError DeviceLink::open(int number, std::u16string_view path) {
  // A handle let go of here closes after the lock: libusb_close waits for
  // the event thread, which may be waiting for the lock.
  std::shared_ptr<OpenHandle> closing;
  std::lock_guard g(m_);
  if (!open_) {
    libusb_device_handle* h = nullptr;
    const int r = libusb_open(device_, &h);
    if (r != 0) {
      // The program's log says why a present device cannot be used.
      std::fprintf(stderr, "USB: cannot open %s (bus %u, address %u): %s%s\n", narrow(path).c_str(),
                   libusb_get_bus_number(device_), libusb_get_device_address(device_),
                   libusb_strerror(static_cast<libusb_error>(r)),
                   r == LIBUSB_ERROR_ACCESS ? " (no permission on its usbfs node: install the udev rule "
                                              "70-korvane-usb.rules)"
                                            : "");
      return open_error(r);
    }
    open_ = std::make_shared<OpenHandle>();
    open_->context = context_;
    open_->handle = h;
    // A kernel driver is detached only from an interface that is claimed,
    // and attached again when it is released.
    libusb_set_auto_detach_kernel_driver(h, 1);
  }
  // Only the first user of an interface claims it with libusb; later ones just raise the count. A
  // negative number opens the device without claiming anything.
  if (number >= 0 && claims_[number]++ == 0) {
    const int r = libusb_claim_interface(open_->handle, number);
    if (r != 0) {
      std::fprintf(stderr, "USB: cannot claim interface %d of %s: %s\n", number, narrow(path).c_str(),
                   libusb_strerror(static_cast<libusb_error>(r)));
      // The count was raised before the claim was tried, so the entry is taken out again. The
      // handle is dropped only if no earlier open still uses it.
      claims_.erase(number);
      if (opens_ == 0) closing = std::move(open_);
      return open_error(r);
    }
  }
  ++opens_;
  return win_error::success;
}

void DeviceLink::close(int number) {
  std::shared_ptr<OpenHandle> closing;  // closes after the lock, as above
  std::lock_guard g(m_);
  if (!open_) return;
  if (number >= 0) {
    auto it = claims_.find(number);
    // The interface is released when its count reaches zero, while the handle is still open
    // because opens_ has not been lowered yet.
    if (it != claims_.end() && --it->second == 0) {
      libusb_release_interface(open_->handle, number);
      claims_.erase(it);
    }
  }
  // Transfers in flight hold their own share of the handle, so libusb_close may come later than
  // this, once the last of them has finished.
  if (--opens_ == 0) closing = std::move(open_);
}

std::shared_ptr<OpenHandle> DeviceLink::handle() const {
  // The caller gets a share of its own, so the handle stays open while it is in use even if the
  // link is closed meanwhile. The result is null when nobody has the link open.
  std::lock_guard g(m_);
  return open_;
}

// --- Transfers ------------------------------------------------------------------

class Transfer {
 public:
  // Guards the fields below against the callback, a cancel and the submission, which can run on
  // different threads.
  std::mutex m;
  // Null once the transfer has ended or failed to start, so that no cancel touches a freed libusb
  // transfer.
  libusb_transfer* transfer = nullptr;
  bool done = false;
  bool control = false;
  TransferDone on_done;
  // Keeps the device open, and through it the context, until the callback has run.
  std::shared_ptr<OpenHandle> handle;
  // A deliberate cycle: libusb holds only a raw pointer in user_data. The callback or a failed
  // submission breaks it.
  std::shared_ptr<Transfer> self;  // alive until libusb's callback

  static void LIBUSB_CALL callback(libusb_transfer* t);
};

// Only asks for cancellation; each transfer still ends through its callback. The locks are taken
// in the order context, transfer, so no code may take the context's mutex while it holds a
// transfer's.
void LibusbContext::cancel_all() {
  std::lock_guard g(m);
  // The raw pointers are valid here because a transfer leaves the set before its last reference is
  // dropped.
  for (Transfer* x : live) {
    std::lock_guard t(x->m);
    if (!x->done && x->transfer) libusb_cancel_transfer(x->transfer);
  }
}

namespace {

void enter(LibusbContext& context, Transfer* x) {
  std::lock_guard g(context.m);
  context.live.insert(x);
}

void leave(LibusbContext& context, Transfer* x) {
  std::lock_guard g(context.m);
  context.live.erase(x);
  // Wakes the backend's destructor, which waits for the set to become empty.
  if (context.live.empty()) context.idle.notify_all();
}

}  // namespace

// Runs once for each transfer that was submitted successfully, inside libusb's event handling. It
// takes ownership out of the Transfer, reports the result, frees the libusb transfer and last lets
// go of the handle.
void LIBUSB_CALL Transfer::callback(libusb_transfer* t) {
  auto* raw = static_cast<Transfer*>(t->user_data);
  std::shared_ptr<Transfer> x;
  TransferDone on_done;
  std::shared_ptr<OpenHandle> handle;
  {
    // Waits for submit to leave its locked block if the transfer completes before
    // libusb_submit_transfer has returned there.
    std::lock_guard g(raw->m);
    x = std::move(raw->self);
    // Set before the result is reported, so a cancel that arrives during on_done finds nothing to
    // do.
    x->done = true;
    x->transfer = nullptr;
    on_done = std::move(x->on_done);
    handle = std::move(x->handle);
  }
  const WinError status = transfer_error(t->status);
  const auto length = static_cast<std::uint32_t>(std::max(t->actual_length, 0));
  // Bit 7 gives the direction. A control transfer has it in the first setup byte, the other kinds
  // in the endpoint address: 0x81 is an IN endpoint, 0x01 an OUT one.
  const bool in = x->control ? (t->buffer[0] & 0x80) != 0 : (t->endpoint & 0x80) != 0;
  const std::uint8_t* data = x->control ? libusb_control_transfer_get_data(t) : t->buffer;
  // IN transfers report the received bytes, OUT transfers only a count. The span points into the
  // transfer's buffer, so on_done must copy what it wants to keep.
  if (on_done) {
    if (in)
      on_done(status, std::span<const std::uint8_t>(data, length), 0);
    else
      on_done(status, {}, length);
  }
  // Frees the buffer too, because of the flag set in submit, so it has to follow on_done.
  libusb_free_transfer(t);
  // Comes after on_done, so an empty live set means that every completion has been reported. The
  // local handle still keeps the context alive for this call.
  leave(*handle->context, x.get());
  // This may be the last share of the handle, and letting it go here would call libusb_close
  // inside event handling.
  retire(std::move(handle));
}

void TransferRef::cancel() const {
  // The reference is weak: once the transfer has ended and gone, a cancel does nothing.
  if (auto t = t_.lock()) {
    std::lock_guard g(t->m);
    if (!t->done && t->transfer) libusb_cancel_transfer(t->transfer);
  }
}

namespace {

// Submits a filled transfer whose buffer is freed with it.
TransferRef submit(libusb_transfer* t, bool control, const std::shared_ptr<OpenHandle>& handle, TransferDone done) {
  auto x = std::make_shared<Transfer>();
  x->transfer = t;
  x->control = control;
  x->on_done = std::move(done);
  x->handle = handle;
  t->user_data = x.get();
  t->callback = &Transfer::callback;
  t->flags = LIBUSB_TRANSFER_FREE_BUFFER;
  // Must be set before the submission, since the callback can run on the event thread before
  // libusb_submit_transfer returns.
  x->self = x;  // libusb's callback takes it over
  LibusbContext& context = *handle->context;
  // Entered before the submission so that the callback's leave cannot come first and strand a
  // finished transfer in the set.
  enter(context, x.get());
  int r;
  {
    // Held across the submission so that neither the callback nor a cancel sees the fields half
    // updated when libusb refuses the transfer.
    std::lock_guard g(x->m);
    r = libusb_submit_transfer(t);
    if (r != 0) {
      x->self.reset();
      x->transfer = nullptr;
      x->done = true;
      x->handle.reset();
    }
  }
  // libusb does not call back for a refused transfer, so the callback's work is done here: leave
  // the set, free the transfer and report the error. The context is still alive through the
  // caller's handle.
  if (r != 0) leave(context, x.get());
  if (r != 0) {
    libusb_free_transfer(t);
    // Called with no lock held and before submit returns. The caller then gets an empty
    // TransferRef.
    TransferDone on_done = std::move(x->on_done);
    if (on_done)
      on_done(r == LIBUSB_ERROR_NO_DEVICE ? win_error::driver_device_removed : win_error::gen_failure, {}, 0);
    return {};
  }
  return TransferRef(x);
}

}  // namespace

// Sends one control transfer without a timeout. The outgoing data is copied, so the caller's span
// need only last for this call. The done function runs once on each path, and on an early failure
// it runs before this returns.
TransferRef submit_control(const std::shared_ptr<OpenHandle>& handle, std::uint8_t bm_request_type,
                           std::uint8_t b_request, std::uint16_t w_value, std::uint16_t w_index,
                           std::span<const std::uint8_t> data_out, std::uint16_t in_length, TransferDone done) {
  const bool in = (bm_request_type & 0x80) != 0;
  // The setup packet's length field has 16 bits: an IN transfer asks for in_length bytes, while
  // outgoing data beyond 65535 bytes is cut off.
  const auto length = static_cast<std::uint16_t>(in ? in_length : std::min<std::size_t>(data_out.size(), 0xFFFF));
  libusb_transfer* t = libusb_alloc_transfer(0);
  // The 8-byte setup packet and the data share one block, as libusb expects. It comes from malloc
  // because LIBUSB_TRANSFER_FREE_BUFFER releases it with free.
  auto* buffer = static_cast<unsigned char*>(std::malloc(LIBUSB_CONTROL_SETUP_SIZE + length));
  if (!t || !buffer) {
    if (t) libusb_free_transfer(t);
    std::free(buffer);
    if (done) done(win_error::not_enough_memory, {}, 0);
    return {};
  }
  libusb_fill_control_setup(buffer, bm_request_type, b_request, w_value, w_index, length);
  if (!in && length) std::memcpy(buffer + LIBUSB_CONTROL_SETUP_SIZE, data_out.data(), length);
  libusb_fill_control_transfer(t, handle->handle, buffer, nullptr, nullptr, 0);
  return submit(t, true, handle, std::move(done));
}

// The counterpart of submit_control for interrupt and bulk endpoints: bit 7 of the endpoint
// address decides whether in_length or data_out sets the size. Any type other than interrupt is
// sent as bulk.
TransferRef submit_pipe(const std::shared_ptr<OpenHandle>& handle, std::uint8_t endpoint, unsigned char type,
                        std::span<const std::uint8_t> data_out, std::uint32_t in_length, TransferDone done) {
  const bool in = (endpoint & 0x80) != 0;
  const std::size_t length = in ? in_length : data_out.size();
  // libusb keeps the length in an int, so a larger size would turn into a wrong value in the casts
  // below.
  if (length > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    if (done) done(win_error::invalid_parameter, {}, 0);
    return {};
  }
  libusb_transfer* t = libusb_alloc_transfer(0);
  // At least one byte, because malloc(0) may return null and a zero-length transfer would then be
  // reported as out of memory.
  auto* buffer = static_cast<unsigned char*>(std::malloc(std::max<std::size_t>(length, 1)));
  if (!t || !buffer) {
    if (t) libusb_free_transfer(t);
    std::free(buffer);
    if (done) done(win_error::not_enough_memory, {}, 0);
    return {};
  }
  if (!in && length) std::memcpy(buffer, data_out.data(), length);
  if (type == LIBUSB_TRANSFER_TYPE_INTERRUPT)
    libusb_fill_interrupt_transfer(t, handle->handle, endpoint, buffer, static_cast<int>(length), nullptr, nullptr, 0);
  else
    libusb_fill_bulk_transfer(t, handle->handle, endpoint, buffer, static_cast<int>(length), nullptr, nullptr, 0);
  return submit(t, false, handle, std::move(done));
}

void cancel_with(PendingIo& pending, TransferRef transfer) {
  // An empty reference means that the transfer never started and its done function has already
  // run, so there is nothing left to cancel.
  if (!transfer) return;
  // The handler holds only the weak reference, so a request that keeps it does not keep the
  // transfer alive.
  pending.set_cancel_handler([transfer] { transfer.cancel(); });
}

// Defers the request and completes it from the transfer's callback. With whole_descriptor set, an
// answer longer than the caller's buffer fails; otherwise it is cut to fit.
void control_request(IoRequest& request, const std::shared_ptr<OpenHandle>& handle, std::uint8_t bm_request_type,
                     std::uint8_t b_request, std::uint16_t w_value, std::uint16_t w_index,
                     std::span<const std::uint8_t> data_out, std::uint16_t in_length, bool whole_descriptor) {
  PendingIo pending = request.defer();
  const auto output_size = static_cast<std::uint32_t>(pending.output_size());
  TransferRef t = submit_control(handle, bm_request_type, b_request, w_value, w_index, data_out, in_length,
                                 [pending, output_size, whole_descriptor](
                                     WinError status, std::span<const std::uint8_t> data, std::uint32_t) mutable {
                                   // Possible only when the caller asked the device for more than
                                   // the buffer holds: 34 bytes received for an 18-byte buffer
                                   // fail here instead of returning the first 18.
                                   if (status == win_error::success && whole_descriptor && data.size() > output_size)
                                     return static_cast<void>(pending.fail(win_error::insufficient_buffer));
                                   if (status != win_error::success) return static_cast<void>(pending.fail(status));
                                   pending.finish_with(win_error::success, [&](std::span<std::uint8_t> out) {
                                     // OUT requests arrive here with empty data, so they complete
                                     // with a length of 0.
                                     const std::size_t n = std::min(data.size(), out.size());
                                     if (n) std::memcpy(out.data(), data.data(), n);
                                     return static_cast<std::uint32_t>(n);
                                   });
                                 });
  cancel_with(pending, t);
}

// --- Interfaces -------------------------------------------------------------------

WinError InterfaceDevice::on_open(const BusInterface& interface) {
  // The link is opened first so that opened() already finds a handle and a claimed interface. If
  // it fails, the open count stays untouched.
  const WinError e = link_->open(plan_.number, interface.path);
  if (e != win_error::success) return e;
  std::lock_guard g(open_m_);
  // opened() runs for the first user only, and under open_m_, so that it cannot overlap the
  // closing() of a last user.
  if (opens_++ == 0) opened();
  return win_error::success;
}

void InterfaceDevice::on_close(const BusInterface&) {
  {
    std::lock_guard g(open_m_);
    // closing() runs while the link is still open and the interface still claimed; the link is
    // closed after it.
    if (opens_ > 0 && --opens_ == 0) closing();
  }
  link_->close(plan_.number);
}

// Answers the requests common to the interfaces built on this class and hands the rest to
// role_request. The share of the handle taken here keeps the device open until the request has
// been passed on.
void MakerInterface::io_control(IoRequest& request) {
  const std::shared_ptr<OpenHandle> h = handle();
  if (!h) return request.fail(win_error::invalid_handle);
  const std::uint32_t code = request.code();
  if (code == driver_ioctl::driver_version) {
    const auto reply = encode_driver_version(UsbBackend::driver_version);
    return request.reply(reply);
  }
  if (code == driver_ioctl::get_descriptor) {
    auto what = DescriptorRequest::decode(request.input());
    // Only recipient 0, the device, and 1, an interface, are accepted.
    if (!what || what->recipient > 1) return request.fail(win_error::invalid_parameter);
    // A HID report descriptor is asked of its interface, by number.
    const bool report = what->recipient == 1 && what->type == usb_descriptor::hid_report;
    // The driver names a configuration by its value (1 for the first); the
    // wire by its zero-based index.
    const bool configuration = what->type == usb_descriptor::configuration;
    // Configuration values start at 1, and without this check the subtraction below would wrap 0
    // to 255.
    if (configuration && what->index == 0) return request.fail(win_error::gen_failure);
    const std::uint8_t wire_index = configuration ? static_cast<std::uint8_t>(what->index - 1) : what->index;
    // The high byte is the descriptor type and the low byte the index. Configuration 1 has type 2
    // and wire index 0, which gives 0x0200; string 3 has type 3, which gives 0x0303.
    const std::uint16_t value = static_cast<std::uint16_t>((what->type << 8) | (report ? 0 : wire_index));
    // For a report descriptor the interface number goes here and the low byte of the value is 0;
    // for other descriptors this carries the language.
    const std::uint16_t index = report ? what->index : what->language;
    // Whole descriptors: ask for more than the caller holds, so that a
    // longer one is seen and refused.
    const std::uint32_t want = std::max<std::uint32_t>(static_cast<std::uint32_t>(request.output().size()) + 1, 255);
    // An 18-byte output buffer makes want 255, and a 400-byte one makes it 401. The cap keeps it
    // within the 16-bit length field.
    const auto length = static_cast<std::uint16_t>(std::min<std::uint32_t>(want, 0xFFFF));
    return control_request(request, h, static_cast<std::uint8_t>(0x80 | what->recipient), 6, value, index, {}, length,
                           true);
  }
  if (code == driver_ioctl::vendor_request) {
    auto header = VendorRequestHeader::decode(request.input());
    if (!header) return request.fail(win_error::invalid_parameter);
    const auto data = request.input().subspan(VendorRequestHeader::size);
    // A set direction reads from the device, and the output must have room for the full length
    // announced in the header. Otherwise the bytes after the header are sent, and their number
    // must equal that length exactly.
    if (header->direction) {
      if (request.output().size() < header->length) return request.fail(win_error::insufficient_buffer);
      return control_request(request, h, header->bm_request_type(), header->request, header->value, header->index, {},
                             header->length);
    }
    if (data.size() != header->length) return request.fail(win_error::invalid_parameter);
    return control_request(request, h, header->bm_request_type(), header->request, header->value, header->index, data,
                           0);
  }
  role_request(request, h);
}

namespace {

// The firmware-update interface: the DFU requests as DFU 1.1 class requests.
class DfuInterface final : public MakerInterface {
 public:
  using MakerInterface::MakerInterface;

 protected:
  void role_request(IoRequest& request, const std::shared_ptr<OpenHandle>& h) override {
    namespace io = driver_ioctl;
    // The upper 16 bits of the code have to match before the switch looks at the full value.
    if ((request.code() >> 16) != 0x8086) return reject_unknown(request);
    const auto in = request.input();
    const std::size_t out = request.output().size();
    const auto iface = static_cast<std::uint16_t>(plan().number);
    const dfu::DriverInfo& info = plan().dfu_info;
    // Request types for a class request to an interface: 0x20 for class plus 0x01 for interface,
    // with 0x80 added when data comes from the device. The equal value of the functional
    // descriptor type above is unrelated.
    constexpr std::uint8_t class_out = 0x21;
    constexpr std::uint8_t class_in = 0xA1;
    switch (request.code()) {
      case io::dfu_driver_info: {
        if (out < dfu::driver_info_size) return request.fail(win_error::insufficient_buffer);
        const auto bytes = info.encode();
        return request.reply(bytes);
      }
      // These two complete at once without output and without traffic to the device.
      case io::dfu_request_909:
      case io::dfu_request_90a:
        return request.complete();
      case io::dfu_detach:
        return control_request(request, h, class_out, dfu_request::detach, info.detach_timeout, iface, {}, 0);
      case io::dfu_download: {
        // The input is a fixed-size block whatever the payload. The size is tested first so that
        // the length field at offset 2 is there to read, and the limit then keeps the subspan
        // below inside the block.
        if (in.size() != dfu::transfer_block_size || le::get16(&in[2]) > dfu::transfer_data_size)
          return request.fail(win_error::invalid_parameter);
        const std::uint16_t length = le::get16(&in[2]);
        // The block number at offset 0 goes out as the request's value. A length of 0 is passed on
        // as well, since DFU ends a download with an empty block.
        return control_request(request, h, class_out, dfu_request::dnload, le::get16(&in[0]), iface,
                               in.subspan(dfu::transfer_header_size, length), 0);
      }
      case io::dfu_upload: {
        if (in.size() != dfu::upload_request_size) return request.fail(win_error::invalid_parameter);
        // The caller's buffer decides how much is read: 4096 bytes ask for 4096, and 70000 are
        // capped at 65535.
        const auto length = static_cast<std::uint16_t>(std::min<std::size_t>(out, 0xFFFF));
        return control_request(request, h, class_in, dfu_request::upload, le::get16(&in[0]), iface, {}, length);
      }
      case io::dfu_get_status:
        if (out < dfu::status_size) return request.fail(win_error::insufficient_buffer);
        return control_request(request, h, class_in, dfu_request::getstatus, 0, iface, {}, dfu::status_size);
      case io::dfu_clear_status:
        return control_request(request, h, class_out, dfu_request::clrstatus, 0, iface, {}, 0);
      case io::dfu_get_state:
        if (out < 1) return request.fail(win_error::insufficient_buffer);
        return control_request(request, h, class_in, dfu_request::getstate, 0, iface, {}, 1);
      case io::dfu_abort:
        return control_request(request, h, class_out, dfu_request::abort, 0, iface, {}, 0);
      case io::dfu_return_to_runtime: {
        // Leaving the update mode is a bus reset; the device then comes back
        // as a new device (its removal and arrival reach the bus).
        const int r = libusb_reset_device(h->handle);
        // libusb returns NOT_FOUND when the device has to be enumerated again after the reset.
        // That, or a device already gone, is the expected outcome here, so it counts as success.
        if (r == 0 || r == LIBUSB_ERROR_NOT_FOUND || r == LIBUSB_ERROR_NO_DEVICE) return request.complete();
        return request.fail(win_error::gen_failure);
      }
      default:
        return reject_unknown(request);
    }
  }
};

}  // namespace

std::shared_ptr<InterfaceDevice> make_maker_interface(std::shared_ptr<DeviceLink> link, InterfacePlan plan) {
  // Only the firmware-update role needs its own class; any other role passed here gets the common
  // requests of MakerInterface.
  if (plan.role == Role::dfu) return std::make_shared<DfuInterface>(std::move(link), std::move(plan));
  return std::make_shared<MakerInterface>(std::move(link), std::move(plan));
}

}  // namespace usb_backend_detail

using namespace usb_backend_detail;

// Walks the descriptors that follow an interface and decodes the first DFU functional one. For the
// bytes 09 21 0B FF 00 00 08 10 01 it gives attributes 0x0B, a detach timeout of 255 and a
// transfer size of 2048. Without a usable descriptor the result is empty.
std::optional<dfu::DriverInfo> dfu_info_from_descriptors(std::span<const std::uint8_t> extra, std::uint8_t protocol) {
  std::size_t at = 0;
  while (extra.size() - at >= 2) {
    const std::size_t length = extra[at];
    // A length below 2 would not even cover the length and type bytes, and 0 would loop forever. A
    // length past the end would read outside the data and make the subtraction in the loop
    // condition wrap.
    if (length < 2 || length > extra.size() - at) break;
    // Seven bytes reach to the end of the transfer size, the last field read; a shorter descriptor
    // is stepped over.
    if (extra[at + 1] == dfu_functional_descriptor && length >= 7) {
      dfu::DriverInfo info;
      // Protocol 2 marks an interface that is already in update mode.
      info.mode = protocol == 2 ? dfu::mode::dfu : dfu::mode::runtime;
      info.attributes = extra[at + 2];
      info.detach_timeout = le::get16(&extra[at + 3]);
      info.transfer_size = le::get16(&extra[at + 5]);
      return info;
    }
    at += length;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------

// The interfaces the backend plugged for one device.
struct PluggedDevice {
  std::shared_ptr<DeviceLink> link;
  std::vector<std::shared_ptr<InterfaceDevice>> interfaces;
};

// The state shared by the backend object, the event thread and the hotplug callback. The last two
// hold only raw pointers to it, so the event thread must be joined and the callback deregistered
// before it goes.
struct UsbBackend::Impl {
  UsbBackendOptions options;
  std::shared_ptr<LibusbContext> context = std::make_shared<LibusbContext>();
  libusb_hotplug_callback_handle hotplug = 0;
  bool hotplug_registered = false;
  // An eventfd that the destructor writes to in order to wake the event thread from its poll and
  // end it.
  int stop_fd = -1;
  std::atomic<bool> stopping{false};
  std::thread events;

  mutable std::mutex m;
  // Guarded by m. The keys stay unique because each entry's link holds a reference on its device.
  std::map<libusb_device*, PluggedDevice> devices;

  ~Impl();
  void run_events();
  void arrived(libusb_device* dev);
  void left(libusb_device* dev);
  void unplug(PluggedDevice& device);
};

namespace {

// Names a device by where it is plugged in: bus 1, port 2 and then port 4 of a hub give lx&1&2.4.
// The name stays the same when the device returns to the same port. Without port numbers the
// address is used, so address 5 on bus 1 gives lx&1&a5.
std::u16string instance_of(libusb_device* dev) {
  std::string s = "lx&" + std::to_string(libusb_get_bus_number(dev)) + "&";
  std::uint8_t ports[8];
  const int n = libusb_get_port_numbers(dev, ports, sizeof ports);
  if (n > 0) {
    for (int i = 0; i < n; ++i) {
      if (i) s += '.';
      s += std::to_string(ports[i]);
    }
  } else {
    s += "a" + std::to_string(libusb_get_device_address(dev));
  }
  return std::u16string(s.begin(), s.end());
}

Role role_of(UsbInterfaceRole role) {
  switch (role) {
    case UsbInterfaceRole::hid:
      return Role::hid;
    case UsbInterfaceRole::winusb:
      return Role::winusb;
    case UsbInterfaceRole::fx2:
      return Role::fx2;
    case UsbInterfaceRole::microcontroller:
      return Role::yquc;
  }
  return Role::device;
}

// The rule that takes a vendor-specific interface, if any.
const UsbInterfaceRule* rule_for(const UsbBackendOptions& options, std::uint16_t product_id,
                                 const libusb_interface_descriptor& alt) {
  // The first match wins, so the order of the options matters. A product id of 0 fits any product.
  for (const auto& rule : options.interfaces) {
    if (rule.product_id != 0 && rule.product_id != product_id) continue;
    // A rule with an interface number takes that interface whatever its class. A negative number
    // takes any interface of the vendor-specific class 0xFF instead.
    if (rule.interface_number >= 0 ? rule.interface_number != alt.bInterfaceNumber : alt.bInterfaceClass != 0xFF)
      continue;
    return &rule;
  }
  return nullptr;
}

// The interfaces a device is plugged under, from its cached descriptors.
std::vector<InterfacePlan> plan_interfaces(libusb_device* dev, const UsbBackendOptions& options) {
  std::vector<InterfacePlan> plans;
  libusb_device_descriptor dd{};
  // Without a device descriptor nothing is plugged at all. A missing configuration still leaves
  // the entry for the whole device that is added at the end.
  if (libusb_get_device_descriptor(dev, &dd) != 0) return plans;
  DeviceInterfacePath path;
  path.vendor_id = dd.idVendor;
  path.product_id = dd.idProduct;
  path.instance = instance_of(dev);

  libusb_config_descriptor* config = nullptr;
  // A device that is not configured has no active descriptor, so its first configuration is used
  // in that case.
  if (libusb_get_active_config_descriptor(dev, &config) != 0 && libusb_get_config_descriptor(dev, 0, &config) != 0)
    config = nullptr;
  if (config) {
    for (int i = 0; i < config->bNumInterfaces; ++i) {
      const libusb_interface& itf = config->interface[i];
      if (itf.num_altsetting < 1) continue;
      // Only the first alternate setting is considered, for the class as well as the endpoints.
      const libusb_interface_descriptor& alt = itf.altsetting[0];
      InterfacePlan plan;
      plan.number = alt.bInterfaceNumber;
      plan.protocol = alt.bInterfaceProtocol;
      plan.device_descriptor = dd;
      DeviceInterfacePath p = path;
      // The interface number becomes part of the path only when there are several interfaces to
      // tell apart.
      if (config->bNumInterfaces > 1) p.interface_number = alt.bInterfaceNumber;
      const UsbInterfaceRule* rule = rule_for(options, dd.idProduct, alt);
      // Configured rules come before the class checks, so a rule can also claim an interface that
      // would otherwise be taken as DFU or HID.
      if (rule) {
        plan.role = role_of(rule->role);
        p.interface_class = rule->interface_class;
        if (plan.role == Role::hid) p.bus = u"hid";
      } else if (alt.bInterfaceClass == dfu_class && alt.bInterfaceSubClass == dfu_subclass) {
        plan.role = Role::dfu;
        const auto info = dfu_info_from_descriptors(
            std::span<const std::uint8_t>(alt.extra, static_cast<std::size_t>(std::max(alt.extra_length, 0))),
            alt.bInterfaceProtocol);
        if (info) {
          plan.dfu_info = *info;
        } else {
          // Without a functional descriptor only the mode is known, again from the protocol; the
          // other fields keep their defaults.
          plan.dfu_info.mode = alt.bInterfaceProtocol == 2 ? dfu::mode::dfu : dfu::mode::runtime;
        }
        p.interface_class = usb_backend_dfu_interface_class;
      } else if (alt.bInterfaceClass == hid_class) {
        plan.role = Role::hid;
        p.bus = u"hid";
        p.interface_class = hid_interface_class;
      } else {
        continue;
      }
      plan.interface_descriptor = {
          alt.bLength,         alt.bDescriptorType,    alt.bInterfaceNumber,   alt.bAlternateSetting, alt.bNumEndpoints,
          alt.bInterfaceClass, alt.bInterfaceSubClass, alt.bInterfaceProtocol, alt.iInterface};
      for (int e = 0; e < alt.bNumEndpoints; ++e) {
        const libusb_endpoint_descriptor& ep = alt.endpoint[e];
        plan.endpoints.push_back(Endpoint{ep.bEndpointAddress, ep.bmAttributes, ep.wMaxPacketSize, ep.bInterval});
      }
      // Copied because alt points into the configuration, which is freed after the loop.
      if (alt.extra && alt.extra_length > 0) plan.extra.assign(alt.extra, alt.extra + alt.extra_length);
      plan.bus = BusInterface{p.interface_class, make_device_interface_path(p)};
      plans.push_back(std::move(plan));
    }
    libusb_free_config_descriptor(config);
  }
  const bool maker_interface =
      std::any_of(plans.begin(), plans.end(), [](const InterfacePlan& p) { return p.role == Role::dfu; });
  if (!maker_interface) {
    // A device without a firmware-update interface is plugged whole too.
    InterfacePlan plan;
    plan.device_descriptor = dd;
    DeviceInterfacePath p = path;
    p.interface_class = usb_device_interface_class;
    plan.bus = BusInterface{p.interface_class, make_device_interface_path(p)};
    // Placed at the front so that the whole device is plugged before its interfaces.
    plans.insert(plans.begin(), std::move(plan));
  }
  return plans;
}

std::shared_ptr<InterfaceDevice> make_interface(std::shared_ptr<DeviceLink> link, InterfacePlan plan) {
  // The two streaming roles share one implementation; the device and firmware-update roles go on
  // to make_maker_interface.
  switch (plan.role) {
    case Role::hid:
      return make_hid_interface(std::move(link), std::move(plan));
    case Role::winusb:
      return make_winusb_interface(std::move(link), std::move(plan));
    case Role::fx2:
    case Role::yquc:
      return make_streaming_interface(std::move(link), std::move(plan));
    case Role::device:
    case Role::dfu:
      break;
  }
  return make_maker_interface(std::move(link), std::move(plan));
}

int LIBUSB_CALL hotplug_event(libusb_context*, libusb_device* dev, libusb_hotplug_event event, void* user) {
  auto* impl = static_cast<UsbBackend::Impl*>(user);
  if (event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED)
    impl->arrived(dev);
  else
    impl->left(dev);
  // Zero keeps the callback registered; any other value would make libusb remove it.
  return 0;
}

}  // namespace

void UsbBackend::Impl::arrived(libusb_device* dev) {
  // Runs on the thread that calls start for devices already present, and later on the event
  // thread, which starts only after registration. The two therefore never add devices at the same
  // time.
  if (stopping.load(std::memory_order_acquire)) return;
  libusb_device_descriptor dd{};
  if (libusb_get_device_descriptor(dev, &dd) != 0 || dd.idVendor != options.vendor_id) return;
  {
    std::lock_guard g(m);
    // A device reported a second time is ignored, so it is not plugged twice.
    if (devices.count(dev)) return;
  }
  PluggedDevice device;
  device.link = std::make_shared<DeviceLink>(dev, context);
  for (auto& plan : plan_interfaces(dev, options)) device.interfaces.push_back(make_interface(device.link, plan));
  {
    std::lock_guard g(m);
    // Stored before plugging, and the bus is then called with m released, so code that runs from
    // plug can ask for the device count.
    devices.emplace(dev, device);
  }
  for (const auto& i : device.interfaces) device_bus().plug(i->plan().bus.interface_class, i->plan().bus.path, i);
}

void UsbBackend::Impl::unplug(PluggedDevice& device) {
  for (const auto& i : device.interfaces) device_bus().unplug_device(*i);
}

void UsbBackend::Impl::left(libusb_device* dev) {
  PluggedDevice device;
  {
    std::lock_guard g(m);
    auto it = devices.find(dev);
    if (it == devices.end()) return;
    // Taken out of the map under the lock but unplugged after it. If the destructor has already
    // emptied the map, the lookup fails and the device is not unplugged twice.
    device = std::move(it->second);
    devices.erase(it);
  }
  unplug(device);
}

void UsbBackend::Impl::run_events() {
  for (;;) {
    // Built anew each round because libusb's set of descriptors changes as devices are opened and
    // closed. The stop descriptor always comes first, which the check after the poll relies on.
    std::vector<pollfd> fds;
    fds.push_back(pollfd{stop_fd, POLLIN, 0});
    if (const libusb_pollfd** list = libusb_get_pollfds(context->ctx)) {
      for (const libusb_pollfd** p = list; *p; ++p)
        fds.push_back(pollfd{(*p)->fd, static_cast<short>((*p)->events), 0});
      libusb_free_pollfds(list);
    }
    {
      // Waiting for the devices holds no virtual time still; handling what
      // they sent does.
      OffClock off;
      ::poll(fds.data(), fds.size(), -1);
    }
    if (fds[0].revents) break;
    // The poll has already waited, so libusb only handles what is ready. The endless poll misses
    // no transfer timeout, as the transfers submitted above have none.
    timeval zero{0, 0};
    libusb_handle_events_timeout_completed(context->ctx, &zero, nullptr);
    // The callbacks of this round have returned, so the handles they retired can be closed now.
    close_retired();
  }
}

UsbBackend::Impl::~Impl() {
  if (stop_fd >= 0) ::close(stop_fd);
}

UsbBackend::UsbBackend(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::unique_ptr<UsbBackend> UsbBackend::start(UsbBackendOptions options, std::string* error) {
  auto impl = std::make_shared<Impl>();
  impl->options = options;
  // Leaving through this drops the only share of impl, which closes the eventfd and ends the
  // libusb context if it was started.
  auto fail = [&](std::string why) -> std::unique_ptr<UsbBackend> {
    if (error) *error = std::move(why);
    return nullptr;
  };
  if (int r = libusb_init(&impl->context->ctx); r != 0) {
    // Keeps the context's destructor from calling libusb_exit after an init that failed.
    impl->context->ctx = nullptr;
    return fail(std::string("libusb cannot start: ") + libusb_strerror(static_cast<libusb_error>(r)));
  }
  if (!libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG)) return fail("libusb has no hotplug events here");
  impl->stop_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (impl->stop_fd < 0) return fail("no eventfd for the USB event thread");
  // With the enumerate flag, devices already present are reported through hotplug_event during
  // this call, so they are on the bus before start returns. Only the configured vendor is matched;
  // product and class are left open.
  const int r = libusb_hotplug_register_callback(
      impl->context->ctx,
      static_cast<libusb_hotplug_event>(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
      LIBUSB_HOTPLUG_ENUMERATE, options.vendor_id, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY, hotplug_event,
      impl.get(), &impl->hotplug);
  if (r != 0) return fail(std::string("libusb hotplug: ") + libusb_strerror(static_cast<libusb_error>(r)));
  impl->hotplug_registered = true;
  // A raw pointer is enough because the destructor joins the thread while it still holds impl. A
  // shared one would let the thread prolong the life of its own state.
  Impl* raw = impl.get();
  impl->events = start_thread([raw] { raw->run_events(); });
  return std::unique_ptr<UsbBackend>(new UsbBackend(std::move(impl)));
}

UsbBackend::~UsbBackend() {
  // No device arrives from now on; those present leave the bus, which ends
  // their pending requests and cancels their transfers.
  impl_->stopping.store(true, std::memory_order_release);
  // Swapped out so that unplugging runs without the mutex, and so that a device leaving meanwhile
  // is no longer found by left.
  std::map<libusb_device*, PluggedDevice> devices;
  {
    std::lock_guard g(impl_->m);
    devices.swap(impl_->devices);
  }
  for (auto& [dev, device] : devices) impl_->unplug(device);
  if (impl_->events.joinable()) {
    // Transfers that handles still open keep running (their readers) are
    // cancelled too; the event thread sees every one end before it stops.
    LibusbContext& context = *impl_->context;
    OffClock off;
    // At most 50 rounds of 100 ms, about 5 seconds. Cancelling is repeated because a transfer
    // submitted after one pass, such as a reader's next one, is missed by it. The event thread
    // must still be running, since it delivers the callbacks that empty the set.
    for (int round = 0; round < 50; ++round) {
      context.cancel_all();
      std::unique_lock lock(context.m);
      if (context.idle.wait_for(lock, std::chrono::milliseconds(100), [&] { return context.live.empty(); })) break;
    }
    const std::uint64_t one = 1;
    // An eventfd takes exactly 8 bytes; the nonzero count makes it readable and ends the poll.
    [[maybe_unused]] auto n = ::write(impl_->stop_fd, &one, sizeof one);
    join_thread(impl_->events);
  }
  if (impl_->hotplug_registered) libusb_hotplug_deregister_callback(impl_->context->ctx, impl_->hotplug);
  timeval zero{0, 0};
  // One last pass after the event thread has ended, so that libusb can deal with anything still
  // pending. Handles retired by it are closed right after, as no thread is left to do so.
  libusb_handle_events_timeout_completed(impl_->context->ctx, &zero, nullptr);
  close_retired();
  // The context ends once the handles still open (the bus's handles on the
  // devices that left) are closed.
}

std::size_t UsbBackend::devices() const {
  std::lock_guard g(impl_->m);
  // Counts physical devices, not the interfaces plugged for them.
  return impl_->devices.size();
}

}  // namespace platform
