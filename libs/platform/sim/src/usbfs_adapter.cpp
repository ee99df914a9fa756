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

int urb_status(WinError e) {
  if (e == win_error::success) return 0;
  if (e == win_error::driver_device_removed || e == win_error::device_not_connected) return -ENODEV;
  if (e == win_error::operation_aborted) return -ENOENT;
  return -EPIPE;
}
}  // namespace

struct UsbfsAdapter::InFlight {
  std::vector<std::uint8_t> buffer;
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

const UsbfsAdapter::Interface* UsbfsAdapter::dfu_interface() const {
  for (const auto& i : interfaces_)
    if (i.dfu) return &i;
  return nullptr;
}

int UsbfsAdapter::submit(std::uint64_t id, std::uint8_t type, std::uint8_t, std::span<const std::uint8_t> buffer) {
  if (type != urb_type_control || buffer.size() < setup_size) return -EINVAL;
  const std::uint8_t bm = buffer[0];
  const std::uint8_t request = buffer[1];
  const std::uint16_t value = le16(&buffer[2]);
  const std::uint16_t index = le16(&buffer[4]);
  const std::uint16_t length = le16(&buffer[6]);
  const bool in = (bm & 0x80) != 0;
  if (buffer.size() < setup_size + length) return -EINVAL;
  const auto data = buffer.subspan(setup_size, length);
  const std::uint8_t kind = (bm >> 5) & 3;
  const std::uint8_t recipient = bm & 0x1F;

  const Interface* target = &interfaces_.front();
  std::uint32_t code = driver_ioctl::vendor_request;
  std::vector<std::uint8_t> input;
  std::uint32_t output_size = in ? length : 0;
  bool cut = false;

  const Interface* dfu_if = dfu_interface();
  if (kind == 0 && request == 6 && in && recipient <= 1) {
    // GET_DESCRIPTOR: the simulated driver hands descriptors whole; the wire
    // cuts them to wLength.
    DescriptorRequest d;
    d.recipient = recipient;
    d.type = static_cast<std::uint8_t>(value >> 8);
    const bool report = recipient == 1 && d.type == usb_descriptor::hid_report;
    d.index = report ? static_cast<std::uint8_t>(index) : static_cast<std::uint8_t>(value);
    // The wire counts configurations from 0, the driver by their value.
    if (d.type == usb_descriptor::configuration) ++d.index;
    d.language = report ? 0 : index;
    if (recipient == 1)
      if (const Interface* i = by_number(index)) target = i;
    const auto bytes = d.encode();
    code = driver_ioctl::get_descriptor;
    input.assign(bytes.begin(), bytes.end());
    output_size = 0xFFFF;
    cut = true;
  } else if (kind == 1 && recipient == 1 && dfu_if && (index & 0xFF) == dfu_if->number && request <= 6) {
    namespace io = driver_ioctl;
    target = dfu_if;
    switch (request) {
      case 0:
        code = io::dfu_detach;
        break;
      case 1: {
        code = io::dfu_download;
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

  auto flight = std::make_shared<InFlight>();
  flight->buffer.assign(buffer.begin(), buffer.end());
  {
    std::lock_guard g(m_);
    if (gone_) return -ENODEV;
    if (in_flight_.count(id)) return -EINVAL;
    in_flight_.emplace(id, flight);
    ++submitted_;
  }
  auto call = call_device(*target->device, target->bus, code, input, output_size,
                          [this, id, cut](WinError status, std::span<const std::uint8_t> reply) {
                            finish(id, urb_status(status), reply, cut);
                          });
  std::lock_guard g(m_);
  if (!call->ended()) flight->call = std::move(call);
  return 0;
}

void UsbfsAdapter::finish(std::uint64_t id, int status, std::span<const std::uint8_t> reply, bool) {
  std::lock_guard g(m_);
  auto it = in_flight_.find(id);
  if (it == in_flight_.end()) return;
  Done d;
  d.id = id;
  d.status = status;
  d.buffer = std::move(it->second->buffer);
  in_flight_.erase(it);
  const std::uint8_t bm = d.buffer[0];
  const std::uint16_t length = le16(&d.buffer[6]);
  if (status == 0) {
    if (bm & 0x80) {
      const std::size_t n = std::min<std::size_t>(reply.size(), length);
      std::copy_n(reply.begin(), n, d.buffer.begin() + setup_size);
      d.actual_length = static_cast<int>(n);
    } else {
      d.actual_length = length;
    }
  }
  d.hold.emplace(ClockParticipant::for_new_thread());
  done_.push_back(std::move(d));
}

int UsbfsAdapter::discard(std::uint64_t id) {
  std::shared_ptr<DeviceCall> call;
  {
    std::lock_guard g(m_);
    auto it = in_flight_.find(id);
    if (it == in_flight_.end()) return -EINVAL;
    call = it->second->call;
  }
  if (!call || !call->abandon(win_error::operation_aborted)) finish(id, -ENOENT, {}, false);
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
  call_device(*dfu_if->device, dfu_if->bus, driver_ioctl::dfu_return_to_runtime, {}, 0, nullptr);
  return 0;
}

void UsbfsAdapter::gone() {
  std::vector<std::pair<std::uint64_t, std::shared_ptr<DeviceCall>>> calls;
  {
    std::lock_guard g(m_);
    gone_ = true;
    for (auto& [id, f] : in_flight_) calls.emplace_back(id, f->call);
  }
  for (auto& [id, call] : calls)
    if (!call || !call->abandon(win_error::driver_device_removed)) finish(id, -ENODEV, {}, false);
}

bool UsbfsAdapter::is_gone() const {
  std::lock_guard g(m_);
  return gone_;
}

std::uint64_t UsbfsAdapter::urbs_submitted() const {
  std::lock_guard g(m_);
  return submitted_;
}

}  // namespace platform
