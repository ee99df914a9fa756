/*
 * Presents simulated device interfaces as usbfs URBs: submit decodes a URB, start registers it and
 * calls the device, finish turns the answer into a completed entry, and reap hands entries out. An
 * interface's translator is asked first; control requests it leaves go to the driver as
 * descriptor, DFU or vendor requests. A URB sits in in_flight_ until finish removes it, so
 * whichever of answer, discard or gone comes first decides its status and later ones do nothing.
 * m_ guards in_flight_, done_, gone_ and submitted_, and is not held during calls into a device.
 */
#include "platform/sim/usbfs_adapter.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "platform/dfu_requests.hpp"
#include "platform/usb_driver.hpp"
#include "platform/usb_requests.hpp"

namespace platform {

namespace {
constexpr std::size_t setup_size = 8;

std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

}  // namespace

// A failure that is neither a lost device nor an abort reaches the host as a stall, -EPIPE; a
// vendor read with nothing stored is one.
int usbfs_status(WinError e) {
  if (e == win_error::success) return 0;
  if (e == win_error::driver_device_removed || e == win_error::device_not_connected) return -ENODEV;
  if (e == win_error::operation_aborted) return -ENOENT;
  return -EPIPE;
}

struct UsbfsAdapter::InFlight {
  std::uint8_t type = 0;
  bool in = false;  // a bulk or interrupt URB of an IN endpoint
  std::vector<std::uint8_t> buffer;
  // Null until start stores the running call under m_; while it is null, discard and gone end the
  // URB through finish directly.
  std::shared_ptr<DeviceCall> call;
};

UsbfsAdapter::UsbfsAdapter(std::vector<Interface> interfaces) : interfaces_(std::move(interfaces)) {
  if (interfaces_.empty()) throw std::invalid_argument("a usbfs adapter needs an interface");
}

UsbfsAdapter::~UsbfsAdapter() { gone(); }

const UsbfsAdapter::Interface* UsbfsAdapter::by_number(std::uint16_t number) const {
  for (const auto& i : interfaces_)
    if (i.number == (number & 0xFF)) return &i;
  return nullptr;
}

const UsbfsAdapter::Interface* UsbfsAdapter::by_endpoint(std::uint8_t endpoint) const {
  for (const auto& i : interfaces_)
    if (std::find(i.endpoints.begin(), i.endpoints.end(), endpoint) != i.endpoints.end()) return &i;
  return nullptr;
}

const UsbfsAdapter::Interface* UsbfsAdapter::dfu_interface() const {
  for (const auto& i : interfaces_)
    if (i.dfu) return &i;
  return nullptr;
}

// A non-zero return means this URB was not registered and will not be reaped; once registered, its
// result, even a failure, arrives through done_.
int UsbfsAdapter::start(std::uint64_t id, std::uint8_t type, bool in, std::span<const std::uint8_t> buffer,
                        const Interface& target, UsbfsCall call) {
  if (call.refuse) return call.refuse;
  auto flight = std::make_shared<InFlight>();
  flight->type = type;
  flight->in = in;
  flight->buffer.assign(buffer.begin(), buffer.end());
  {
    std::lock_guard g(m_);
    if (gone_) return -ENODEV;
    if (in_flight_.count(id)) return -EINVAL;
    // Registered before the device is called, because the answer may come during call_device and
    // finish drops ids it cannot find.
    in_flight_.emplace(id, flight);
    ++submitted_;
  }
  if (call.at_once) {
    finish(id, *call.at_once);
    return 0;
  }
  auto answer = std::move(call.answer);
  auto dc = call_device(*target.device, target.bus, call.code, call.input, call.output_size,
                        [this, id, answer](WinError status, std::span<const std::uint8_t> reply) {
                          if (answer) return finish(id, answer(status, reply));
                          UsbfsResult r;
                          r.status = usbfs_status(status);
                          if (r.status == 0) r.data.assign(reply.begin(), reply.end());
                          r.sent = static_cast<std::size_t>(-1);  // all of it
                          finish(id, r);
                        });
  // The device may have gone, or the URB been discarded, while the call
  // started: neither saw the call, so it is abandoned here (its answer then
  // finds the URB ended already), else it would stay pending for good.
  WinError abandon_with = win_error::success;
  {
    std::lock_guard g(m_);
    if (!dc->ended()) {
      // The pointer comparison catches an id that ended and was submitted again meanwhile: the
      // entry found then belongs to the newer URB.
      const auto it = in_flight_.find(id);
      if (!gone_ && it != in_flight_.end() && it->second == flight) {
        flight->call = dc;
      } else {
        abandon_with = gone_ ? win_error::driver_device_removed : win_error::operation_aborted;
      }
    }
  }
  if (abandon_with != win_error::success) dc->abandon(abandon_with);
  return 0;
}

void UsbfsAdapter::finish(std::uint64_t id, const UsbfsResult& result) {
  std::lock_guard g(m_);
  auto it = in_flight_.find(id);
  if (it == in_flight_.end()) return;
  Done d;
  d.id = id;
  d.status = result.status;
  const bool control = it->second->type == urb_type_control;
  const bool in = it->second->in;
  d.buffer = std::move(it->second->buffer);
  in_flight_.erase(it);
  if (control) {
    // The data stage follows the setup packet, cut to wLength as the wire cuts it.
    const std::uint8_t bm = d.buffer[0];
    // submit lets in only control buffers of at least 8 + wLength bytes, which keeps these reads
    // and the copy below in bounds.
    const std::size_t length = le16(&d.buffer[6]);
    if (result.status == 0) {
      if (bm & 0x80) {
        // An 18-byte descriptor read with wLength 9 copies 9 bytes behind the setup packet and
        // reports 9, not 17.
        const std::size_t n = std::min(result.data.size(), length);
        std::copy_n(result.data.begin(), n, d.buffer.begin() + setup_size);
        d.actual_length = static_cast<int>(n);
      } else {
        d.actual_length = static_cast<int>(std::min(result.sent, length));
      }
    }
  } else if (in) {
    const std::size_t n = std::min(result.data.size(), d.buffer.size());
    std::copy_n(result.data.begin(), n, d.buffer.begin());
    d.actual_length = static_cast<int>(n);
    // A device that sends more than the buffer holds is an overflow: 70 bytes into 64 deliver the
    // first 64 with -EOVERFLOW.
    if (result.status == 0 && result.data.size() > d.buffer.size()) d.status = -EOVERFLOW;
  } else if (result.status == 0) {
    d.actual_length = static_cast<int>(std::min(result.sent, d.buffer.size()));
  }
  d.hold.emplace(ClockParticipant::for_new_thread());
  done_.push_back(std::move(d));
}

int UsbfsAdapter::submit(std::uint64_t id, std::uint8_t type, std::uint8_t endpoint,
                         std::span<const std::uint8_t> buffer) {
  if (type == urb_type_bulk || type == urb_type_interrupt) {
    const Interface* owner = by_endpoint(endpoint);
    if (!owner || !owner->translator) return -ENOENT;
    const bool in = (endpoint & 0x80) != 0;
    UsbfsCall call = owner->translator->transfer(*owner, type, endpoint, in ? std::span<const std::uint8_t>() : buffer,
                                                 in ? buffer.size() : 0);
    return start(id, type, in, buffer, *owner, std::move(call));
  }
  if (type != urb_type_control || buffer.size() < setup_size) return -EINVAL;
  const std::uint8_t bm = buffer[0];
  const std::uint8_t request = buffer[1];
  const std::uint16_t value = le16(&buffer[2]);
  const std::uint16_t index = le16(&buffer[4]);
  const std::uint16_t length = le16(&buffer[6]);
  const bool in = (bm & 0x80) != 0;
  // With wLength 64 the buffer needs at least 72 bytes, for IN as well, since the reply is written
  // into it.
  if (buffer.size() < setup_size + length) return -EINVAL;
  const auto data = buffer.subspan(setup_size, length);
  const std::uint8_t kind = (bm >> 5) & 3;
  const std::uint8_t recipient = bm & 0x1F;

  // An interface's own requests go to its translator first.
  {
    const Interface* owner = nullptr;
    if (recipient == 1)
      owner = by_number(index);
    else if (recipient == 2)
      owner = by_endpoint(static_cast<std::uint8_t>(index));
    // Of the standard requests, only reads of descriptor types from 0x21 up are offered to the
    // translator: wValue 0x2200 is type 0x22 and qualifies, a device or string descriptor does
    // not.
    const bool class_descriptor = kind == 0 && request == 6 && in && (value >> 8) >= 0x21;
    if (owner && owner->translator && (kind != 0 || class_descriptor)) {
      const UsbSetup setup{bm, request, value, index, length};
      // An empty optional leaves the request to the general handling below. The false passed to
      // start matters for bulk and interrupt URBs only; finish reads a control URB's direction
      // from its setup packet.
      if (auto call = owner->translator->control(*owner, setup, in ? std::span<const std::uint8_t>() : data)) {
        return start(id, urb_type_control, false, buffer, *owner, std::move(*call));
      }
    }
  }

  const Interface* target = &interfaces_.front();
  std::uint32_t code = driver_ioctl::vendor_request;
  std::vector<std::uint8_t> input;
  std::uint32_t output_size = in ? length : 0;

  const Interface* dfu_if = dfu_interface();
  if (kind == 0 && request == 6 && in && recipient <= 1) {
    // GET_DESCRIPTOR: the simulated driver hands descriptors whole; the wire
    // cuts them to wLength.
    DescriptorRequest d;
    d.recipient = recipient;
    d.type = static_cast<std::uint8_t>(value >> 8);
    const bool report = recipient == 1 && d.type == usb_descriptor::hid_report;
    // A report descriptor is asked for by interface, so wIndex gives the driver's index; otherwise
    // the low byte of wValue is the index and wIndex holds the language.
    d.index = report ? static_cast<std::uint8_t>(index) : static_cast<std::uint8_t>(value);
    // The wire counts configurations from 0, the driver by their value.
    if (d.type == usb_descriptor::configuration) ++d.index;
    d.language = report ? 0 : index;
    if (recipient == 1)
      if (const Interface* i = by_number(index)) target = i;
    const auto bytes = d.encode();
    code = driver_ioctl::get_descriptor;
    input.assign(bytes.begin(), bytes.end());
    // GenericUsbDevice refuses a buffer smaller than the descriptor, so the largest wLength is
    // offered here and finish does the cutting.
    output_size = 0xFFFF;
  } else if (kind == 1 && recipient == 1 && dfu_if && (index & 0xFF) == dfu_if->number && request <= 6) {
    namespace io = driver_ioctl;
    target = dfu_if;
    switch (request) {
      case 0:
        code = io::dfu_detach;
        break;
      case 1: {
        code = io::dfu_download;
        // The driver takes a block of fixed size: block number, then data length, both low byte
        // first, then the data. Block 0x0102 with 16 bytes starts 02 01 10 00, and the unused tail
        // stays zero.
        input.assign(dfu::transfer_block_size, 0);
        input[0] = static_cast<std::uint8_t>(value);
        input[1] = static_cast<std::uint8_t>(value >> 8);
        if (length > dfu::transfer_data_size) return -EINVAL;
        input[2] = static_cast<std::uint8_t>(length);
        input[3] = static_cast<std::uint8_t>(length >> 8);
        if (length) std::memcpy(input.data() + dfu::transfer_header_size, data.data(), length);
        break;
      }
      case 2:
        code = io::dfu_upload;
        input = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8)};
        break;
      case 3:
        code = io::dfu_get_status;
        break;
      case 4:
        code = io::dfu_clear_status;
        break;
      case 5:
        code = io::dfu_get_state;
        break;
      default:
        code = io::dfu_abort;
        break;
    }
  } else {
    if (recipient == 1)
      if (const Interface* i = by_number(index)) target = i;
    const auto header = VendorRequestHeader::from_setup(bm, request, value, index, length);
    const auto bytes = header.encode();
    input.assign(bytes.begin(), bytes.end());
    if (!in) input.insert(input.end(), data.begin(), data.end());
  }

  UsbfsCall call;
  call.code = code;
  call.input = std::move(input);
  call.output_size = output_size;
  return start(id, urb_type_control, false, buffer, *target, std::move(call));
}

int UsbfsAdapter::discard(std::uint64_t id) {
  std::shared_ptr<DeviceCall> call;
  {
    std::lock_guard g(m_);
    auto it = in_flight_.find(id);
    if (it == in_flight_.end()) return -EINVAL;
    call = it->second->call;
  }
  // With no call stored yet, or one that can no longer be abandoned, the URB is ended here. When
  // abandoning works, the call's answer ends it instead. Either way the entry still has to be
  // reaped.
  if (!call || !call->abandon(win_error::operation_aborted)) finish(id, UsbfsResult{-ENOENT, {}, 0});
  return 0;
}

std::optional<UsbfsAdapter::Done> UsbfsAdapter::reap() {
  std::lock_guard g(m_);
  if (done_.empty()) return std::nullopt;
  Done d = std::move(done_.front());
  done_.pop_front();
  return d;
}

bool UsbfsAdapter::reapable() const {
  std::lock_guard g(m_);
  return !done_.empty();
}

int UsbfsAdapter::reset() {
  {
    std::lock_guard g(m_);
    if (gone_) return -ENODEV;
  }
  const Interface* dfu_if = dfu_interface();
  if (!dfu_if) return 0;
  // The driver's reply is dropped, so reset returns 0 whatever the answer, and it ends no URB in
  // flight itself.
  call_device(*dfu_if->device, dfu_if->bus, driver_ioctl::dfu_return_to_runtime, {}, 0, nullptr);
  return 0;
}

void UsbfsAdapter::gone() {
  std::vector<std::pair<std::uint64_t, std::shared_ptr<DeviceCall>>> calls;
  {
    std::lock_guard g(m_);
    gone_ = true;
    // The flag and the snapshot share one lock, so a URB is either in the list or refused by
    // start. Abandoning waits until the lock is released because finish takes it.
    for (auto& [id, f] : in_flight_) calls.emplace_back(id, f->call);
  }
  for (auto& [id, call] : calls)
    if (!call || !call->abandon(win_error::driver_device_removed)) finish(id, UsbfsResult{-ENODEV, {}, 0});
}

bool UsbfsAdapter::is_gone() const {
  std::lock_guard g(m_);
  return gone_;
}

// Counts registered URBs, those answered at once included; refused ones are left out.
std::uint64_t UsbfsAdapter::urbs_submitted() const {
  std::lock_guard g(m_);
  return submitted_;
}

}  // namespace platform
