/*
 * Packs the arguments of USB interface calls into small byte records and sends them to the device
 * as control requests. Most calls go through one helper that checks the interface first;
 * initialization, overlapped results and cancelling talk to the device directly. Structured
 * replies are checked for length before the caller's object is written, so a failed query leaves
 * that object as it was. An overlapped transfer starts in the read or write call, which marks its
 * direction in the WinUsbOverlapped, and the result call relies on that mark to find the byte
 * count.
 */
#include "platform/winusb.hpp"

#include "platform/little_endian.hpp"

#include <cstring>
#include <vector>

namespace platform {

namespace {

using le::get16;
using le::get32;
using le::put16;
using le::put32;

// The count is zeroed before the handle check, so a caller that gets invalid_handle reads 0 and
// not a count left from an earlier call.
WinError request(const WinUsbInterface& iface, std::uint32_t code, std::span<const std::uint8_t> in,
                 std::span<std::uint8_t> out, std::uint32_t* got, Overlapped* overlapped = nullptr) {
  std::uint32_t scratch = 0;
  if (!got) got = &scratch;
  *got = 0;
  if (!iface.valid()) return win_error::invalid_handle;
  return iface.device()->io_control(code, in.data(), static_cast<std::uint32_t>(in.size()), out.data(),
                                    static_cast<std::uint32_t>(out.size()), got, overlapped);
}

}  // namespace

// ---------------------------------------------------------------------------
// Layouts

std::array<std::uint8_t, PipeInformation::size> PipeInformation::encode() const {
  // Fields are packed without padding: type at 0 to 3, id at 4, packet size at 5 and 6, interval
  // at 7. A packet size of 512 becomes the bytes 00 02. The struct cannot be copied as a whole,
  // because the 16-bit field sits at an odd offset.
  std::array<std::uint8_t, size> b{};
  put32(&b[0], static_cast<std::uint32_t>(pipe_type));
  b[4] = pipe_id;
  put16(&b[5], maximum_packet_size);
  b[7] = interval;
  return b;
}

std::optional<PipeInformation> PipeInformation::decode(std::span<const std::uint8_t> bytes) {
  // Extra bytes after the record are ignored; only a short input is refused.
  if (bytes.size() < size) return std::nullopt;
  const std::uint32_t type = get32(&bytes[0]);
  // Checked while still a plain number, so no UsbPipeType outside the known range is ever made.
  // The value is unsigned and needs no lower bound.
  if (type > static_cast<std::uint32_t>(UsbPipeType::interrupt)) return std::nullopt;
  PipeInformation p;
  p.pipe_type = static_cast<UsbPipeType>(type);
  p.pipe_id = bytes[4];
  p.maximum_packet_size = get16(&bytes[5]);
  p.interval = bytes[7];
  return p;
}

std::vector<std::uint8_t> PipePolicyRequest::encode() const {
  // The header takes 9 bytes: 1 for the pipe id, 4 for the policy and 4 for the value's length. A
  // 4-byte value thus gives 13 bytes with 4 stored at offset 5.
  std::vector<std::uint8_t> b(9 + value.size());
  b[0] = pipe_id;
  put32(&b[1], policy);
  put32(&b[5], static_cast<std::uint32_t>(value.size()));
  // With an empty value the vector ends at index 8, so b[9] must not be touched.
  if (!value.empty()) std::memcpy(&b[9], value.data(), value.size());
  return b;
}

std::optional<PipePolicyRequest> PipePolicyRequest::decode(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 9) return std::nullopt;
  const std::uint32_t length = get32(&bytes[5]);
  // The stored length has to match exactly, so both a cut-off value and trailing bytes are
  // refused. The size check above keeps the subtraction from wrapping.
  if (length != bytes.size() - 9) return std::nullopt;
  PipePolicyRequest r;
  r.pipe_id = bytes[0];
  r.policy = get32(&bytes[1]);
  r.value.assign(bytes.begin() + 9, bytes.end());
  return r;
}

std::array<std::uint8_t, WinUsbDescriptorRequest::size> WinUsbDescriptorRequest::encode() const {
  std::array<std::uint8_t, size> b{};
  b[0] = type;
  b[1] = index;
  put16(&b[2], language);
  return b;
}

std::optional<WinUsbDescriptorRequest> WinUsbDescriptorRequest::decode(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < size) return std::nullopt;
  WinUsbDescriptorRequest r;
  r.type = bytes[0];
  r.index = bytes[1];
  r.language = get16(&bytes[2]);
  return r;
}

// ---------------------------------------------------------------------------
// Calls

WinUsbInterface winusb_initialize(const DeviceHandle& device, WinError* error) {
  WinError scratch = 0;
  if (!error) error = &scratch;
  if (!device.valid()) {
    *error = win_error::invalid_handle;
    return {};
  }
  std::uint32_t got = 0;
  // Initialization carries no data either way; only the result code tells whether the driver
  // accepts the request.
  WinError e = device.io_control(winusb_ioctl::initialize, nullptr, 0, nullptr, 0, &got);
  // A device behind another driver does not know the request.
  if (e == win_error::driver_invalid_ioctl) e = win_error::invalid_function;
  *error = e;
  if (e != win_error::success) return {};
  return WinUsbInterface(&device);
}

WinError winusb_query_interface_settings(const WinUsbInterface& iface, std::uint8_t alternate_index,
                                         UsbInterfaceDescriptor& d) {
  // A USB interface descriptor is 9 single-byte fields, so the reply maps to the struct in order
  // with no byte-order conversion.
  std::array<std::uint8_t, 9> out{};
  std::uint32_t got = 0;
  const WinError e = request(iface, winusb_ioctl::query_interface_settings, {&alternate_index, 1}, out, &got);
  if (e != win_error::success) return e;
  if (got < out.size()) return win_error::invalid_data;
  d = UsbInterfaceDescriptor{out[0], out[1], out[2], out[3], out[4], out[5], out[6], out[7], out[8]};
  return win_error::success;
}

WinError winusb_query_pipe(const WinUsbInterface& iface, std::uint8_t alternate_index, std::uint8_t pipe_index,
                           PipeInformation& pipe) {
  const std::uint8_t in[2] = {alternate_index, pipe_index};
  std::array<std::uint8_t, PipeInformation::size> out{};
  std::uint32_t got = 0;
  const WinError e = request(iface, winusb_ioctl::query_pipe, in, out, &got);
  if (e != win_error::success) return e;
  // Only the bytes the device returned are passed on, so a short reply fails the size check in
  // decode and its missing fields are not read as zeros.
  const auto decoded = PipeInformation::decode(std::span<const std::uint8_t>(out.data(), got));
  if (!decoded) return win_error::invalid_data;
  pipe = *decoded;
  return win_error::success;
}

WinError winusb_set_pipe_policy(const WinUsbInterface& iface, std::uint8_t pipe_id, std::uint32_t policy,
                                std::span<const std::uint8_t> value) {
  PipePolicyRequest r;
  r.pipe_id = pipe_id;
  r.policy = policy;
  r.value.assign(value.begin(), value.end());
  const auto in = r.encode();
  return request(iface, winusb_ioctl::set_pipe_policy, in, {}, nullptr);
}

WinError winusb_set_pipe_timeout(const WinUsbInterface& iface, std::uint8_t pipe_id, std::uint32_t timeout_ms) {
  std::uint8_t value[4];
  // The policy value travels as four little-endian bytes: 1000 ms is E8 03 00 00.
  put32(value, timeout_ms);
  return winusb_set_pipe_policy(iface, pipe_id, pipe_policy::pipe_transfer_timeout, value);
}

WinError winusb_read_pipe(const WinUsbInterface& iface, std::uint8_t pipe_id, std::span<std::uint8_t> buffer,
                          std::uint32_t* transferred, WinUsbOverlapped* overlapped) {
  // Set before the request starts, so that winusb_overlapped_result takes the device's byte count
  // as the number of bytes read.
  if (overlapped) overlapped->write_ = false;
  return request(iface, winusb_ioctl::read_pipe, {&pipe_id, 1}, buffer, transferred,
                 overlapped ? &overlapped->record_ : nullptr);
}

// The request holds the pipe id followed by the data, and the reply is a 4-byte count of what was
// written. Writing 64 bytes sends 65, and on full success `got` is 4 while the reply holds 64.
WinError winusb_write_pipe(const WinUsbInterface& iface, std::uint8_t pipe_id, std::span<const std::uint8_t> data,
                           std::uint32_t* transferred, WinUsbOverlapped* overlapped) {
  std::uint32_t scratch = 0;
  if (!transferred) transferred = &scratch;
  *transferred = 0;
  // A record still in flight is refused before its state changes: the code below clears written_,
  // where the running request's reply goes.
  if (overlapped && !overlapped->completed()) return win_error::invalid_parameter;
  std::vector<std::uint8_t> in(1 + data.size());
  in[0] = pipe_id;
  if (!data.empty()) std::memcpy(&in[1], data.data(), data.size());
  // A local reply buffer serves a call without a record. An overlapped reply may arrive after this
  // function has returned, so it goes into the record, which must stay alive until the request
  // completes.
  std::array<std::uint8_t, 4> local{};
  std::span<std::uint8_t> out = local;
  if (overlapped) {
    overlapped->write_ = true;
    overlapped->written_ = {};
    out = overlapped->written_;
  }
  std::uint32_t got = 0;
  const WinError e =
      request(iface, winusb_ioctl::write_pipe, in, out, &got, overlapped ? &overlapped->record_ : nullptr);
  // Any result but success leaves the count at 0; for an overlapped write that finishes later,
  // winusb_overlapped_result supplies it.
  if (e == win_error::success) *transferred = got >= 4 ? get32(out.data()) : 0;
  return e;
}

WinError winusb_overlapped_result(const WinUsbInterface& iface, WinUsbOverlapped& overlapped,
                                  std::uint32_t* transferred, bool wait) {
  std::uint32_t scratch = 0;
  if (!transferred) transferred = &scratch;
  *transferred = 0;
  if (!iface.valid()) return win_error::invalid_handle;
  std::uint32_t got = 0;
  const WinError e = iface.device()->overlapped_result(overlapped.record_, &got, wait);
  // The request is still running, so the count stays 0 and the reply buffer is not read yet.
  if (e == win_error::io_incomplete) return e;
  // For a write, `got` is the size of the reply and the real count lies in written_. A failed
  // write reports 0, while a failed read still passes on the bytes the device counted.
  if (overlapped.write_)
    *transferred = (e == win_error::success && got >= 4) ? get32(overlapped.written_.data()) : 0;
  else
    *transferred = got;
  return e;
}

// Addresses one request through its record, where winusb_abort_pipe names a whole pipe.
WinError winusb_cancel(const WinUsbInterface& iface, WinUsbOverlapped& overlapped) {
  if (!iface.valid()) return win_error::invalid_handle;
  return iface.device()->cancel_io(overlapped.record_);
}

WinError winusb_abort_pipe(const WinUsbInterface& iface, std::uint8_t pipe_id) {
  return request(iface, winusb_ioctl::abort_pipe, {&pipe_id, 1}, {}, nullptr);
}

WinError winusb_get_descriptor(const WinUsbInterface& iface, std::uint8_t type, std::uint8_t index,
                               std::uint16_t language, std::span<std::uint8_t> buffer, std::uint32_t* transferred) {
  // The descriptor lands in the caller's buffer as raw bytes; nothing here checks its length or
  // contents.
  const auto in = WinUsbDescriptorRequest{type, index, language}.encode();
  return request(iface, winusb_ioctl::get_descriptor, in, buffer, transferred);
}

}  // namespace platform
