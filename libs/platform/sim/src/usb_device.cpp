/*
 * Answers the USB driver's control requests for a simulated device from tables held in memory. The
 * constructor checks the configuration and builds the descriptors once; nothing below changes them
 * afterwards, so they are read without a lock. io_control is the entry: it records the request if
 * asked, checks its shape and hands it to the handler for its code, which ends it with fail,
 * complete or reply. Vendor data, command replies and the log can change at run time, through
 * setters as well as requests, so m_ guards them.
 */
#include "platform/sim/usb_device.hpp"

#include "platform/little_endian.hpp"

#include <stdexcept>

namespace platform {

namespace {

using le::get16;
using le::get32;
using le::put16;
using le::put32;

std::vector<std::uint8_t> make_string_descriptor(const std::u16string& text) {
  // The length byte counts the two header bytes too: 126 units give 254, while 127 would give 256
  // and wrap to 0.
  if (text.size() > 126) throw std::invalid_argument("string descriptor text longer than 126 UTF-16 units");
  std::vector<std::uint8_t> d(2 + 2 * text.size());
  d[0] = static_cast<std::uint8_t>(d.size());
  d[1] = usb_descriptor::string;
  for (std::size_t i = 0; i < text.size(); ++i) put16(&d[2 + 2 * i], static_cast<std::uint16_t>(text[i]));
  return d;
}

}  // namespace

// ---------------------------------------------------------------------------

GenericUsbDevice::GenericUsbDevice(UsbDeviceConfig config) : config_(std::move(config)) {
  if (config_.languages.empty() || config_.languages.size() > 126)
    throw std::invalid_argument("the language table needs 1 to 126 entries");
  // String descriptor 0 lists the language ids: a single 0x0409 gives the bytes 04 03 09 04. The
  // limit of 126 entries keeps the length byte from wrapping.
  language_table_.resize(2 + 2 * config_.languages.size());
  language_table_[0] = static_cast<std::uint8_t>(language_table_.size());
  language_table_[1] = usb_descriptor::string;
  for (std::size_t i = 0; i < config_.languages.size(); ++i) put16(&language_table_[2 + 2 * i], config_.languages[i]);

  std::uint8_t i_manufacturer = 0, i_product = 0, i_serial = 0;
  // An index is set only when its text exists, and 0 in the device descriptor means no such
  // string. With only a product name, byte 15 becomes 2 while bytes 14 and 16 stay 0.
  if (!config_.manufacturer.empty()) strings_[i_manufacturer = 1] = make_string_descriptor(config_.manufacturer);
  if (!config_.product.empty()) strings_[i_product = 2] = make_string_descriptor(config_.product);
  if (!config_.serial_number.empty()) strings_[i_serial = 3] = make_string_descriptor(config_.serial_number);
  for (const auto& [index, text] : config_.extra_strings) {
    if (index < 4) throw std::invalid_argument("extra string descriptors start at index 4");
    strings_[index] = make_string_descriptor(text);
  }

  auto& d = device_descriptor_;
  d[0] = 18;
  d[1] = usb_descriptor::device;
  put16(&d[2], config_.bcd_usb);
  d[4] = config_.device_class;
  d[5] = config_.device_subclass;
  d[6] = config_.device_protocol;
  d[7] = config_.max_packet_size0;
  put16(&d[8], config_.vendor_id);
  put16(&d[10], config_.product_id);
  put16(&d[12], config_.bcd_device);
  d[14] = i_manufacturer;
  d[15] = i_product;
  d[16] = i_serial;
  d[17] = 1;  // one configuration

  // The 18 in the built-in header is the total of the two 9-byte descriptors, so adding an
  // interface or endpoint means raising it along with the bytes.
  if (config_.configuration.empty()) {
    // Configuration 1 with one vendor-specific interface and no endpoints.
    configuration_ = {9, usb_descriptor::configuration, 18, 0, 1, 1,    0, 0x80, 50,
                      9, usb_descriptor::interface,     0,  0, 0, 0xFF, 0, 0,    0};
  } else {
    configuration_ = config_.configuration;
    // The size test comes first so that the reads after it stay inside the vector. A 32-byte
    // configuration must carry 32, 0 in bytes 2 and 3.
    if (configuration_.size() < 9 || configuration_[0] != 9 || configuration_[1] != usb_descriptor::configuration ||
        get16(&configuration_[2]) != configuration_.size())
      throw std::invalid_argument("configuration descriptor: header does not describe its bytes");
  }
}

std::optional<std::vector<std::uint8_t>> GenericUsbDevice::string_descriptor(std::uint8_t index) const {
  if (index == 0) return language_table_;
  auto it = strings_.find(index);
  if (it == strings_.end()) return std::nullopt;
  return it->second;
}

void GenericUsbDevice::set_driver_command_reply(std::vector<std::uint8_t> prefix, std::vector<std::uint8_t> reply) {
  std::lock_guard g(m_);
  command_replies_[std::move(prefix)] = std::move(reply);
}

// Bit 7, the direction, is dropped from the key, so 0xC0 and 0x40 name the same entry: what the
// host writes is what it and vendor_data later read back.
void GenericUsbDevice::set_vendor_data(std::uint8_t bm_request_type, std::uint8_t b_request, std::uint16_t w_value,
                                       std::uint16_t w_index, std::vector<std::uint8_t> data) {
  std::lock_guard g(m_);
  vendor_data_[VendorKey(static_cast<std::uint8_t>(bm_request_type & 0x7F), b_request, w_value, w_index)] =
      std::move(data);
}

// nullopt means nothing has been stored under the key; an empty vector means a zero-length write
// or an empty set.
std::optional<std::vector<std::uint8_t>> GenericUsbDevice::vendor_data(std::uint8_t bm_request_type,
                                                                       std::uint8_t b_request, std::uint16_t w_value,
                                                                       std::uint16_t w_index) const {
  std::lock_guard g(m_);
  auto it =
      vendor_data_.find(VendorKey(static_cast<std::uint8_t>(bm_request_type & 0x7F), b_request, w_value, w_index));
  if (it == vendor_data_.end()) return std::nullopt;
  return it->second;
}

std::vector<GenericUsbDevice::LoggedRequest> GenericUsbDevice::logged_requests() const {
  std::lock_guard g(m_);
  return log_;
}

void GenericUsbDevice::clear_logged_requests() {
  std::lock_guard g(m_);
  log_.clear();
}

void GenericUsbDevice::io_control(IoRequest& request) {
  // Logged before any check, so refused requests appear too. The lock ends with this block because
  // the handlers lock m_ themselves.
  if (config_.log_requests) {
    std::lock_guard g(m_);
    log_.push_back(LoggedRequest{request.code(),
                                 std::vector<std::uint8_t>(request.input().begin(), request.input().end()),
                                 static_cast<std::uint32_t>(request.output().size()), request.target().path});
  }
  switch (request.code()) {
    case driver_ioctl::get_descriptor: {
      auto what = DescriptorRequest::decode(request.input());
      if (!what) return request.fail(win_error::invalid_parameter);
      return get_descriptor(request, *what);
    }
    case driver_ioctl::vendor_request: {
      auto header = VendorRequestHeader::decode(request.input());
      if (!header || header->direction > 1 || header->type > 3 || header->recipient > 3)
        return request.fail(win_error::invalid_parameter);
      const auto data = request.input().subspan(VendorRequestHeader::size);
      const bool host_to_device = header->direction == 0 && header->length > 0;
      // Trailing bytes must match exactly: a host-to-device request of length 4 needs 4 of them,
      // and a read or a zero-length write needs none.
      if (data.size() != (host_to_device ? header->length : 0u)) return request.fail(win_error::invalid_parameter);
      if (header->direction == 1 && request.output().size() < header->length)
        return request.fail(win_error::insufficient_buffer);
      return vendor_request(request, *header, data);
    }
    case driver_ioctl::driver_request:
      return driver_request(request);
    case driver_ioctl::driver_version:
      return driver_version(request);
    default:
      return unknown_request(request);
  }
}

void GenericUsbDevice::reply_descriptor(IoRequest& request, std::span<const std::uint8_t> descriptor) {
  // All or nothing: an 18-byte descriptor asked for with a 9-byte buffer fails instead of being
  // cut, so callers must offer ample room.
  if (request.output().size() < descriptor.size()) return request.fail(win_error::insufficient_buffer);
  request.reply(descriptor);
}

void GenericUsbDevice::get_descriptor(IoRequest& request, const DescriptorRequest& what) {
  if (what.recipient == 0) {
    switch (what.type) {
      case usb_descriptor::device:
        if (what.index != 0) return request.fail(win_error::gen_failure);
        return reply_descriptor(request, device_descriptor_);
      case usb_descriptor::configuration:
        // The index is compared with the configuration's own value in byte 5, not with a position
        // counted from 0.
        if (what.index != configuration_[5]) return request.fail(win_error::gen_failure);
        return reply_descriptor(request, configuration_);
      case usb_descriptor::string: {
        // Answered whatever language was asked for, since a host learns the valid languages from
        // this table.
        if (what.index == 0) return reply_descriptor(request, language_table_);
        bool known_language = false;
        for (auto l : config_.languages) known_language |= l == what.language;
        auto it = strings_.find(what.index);
        if (!known_language || it == strings_.end()) return request.fail(win_error::gen_failure);
        return reply_descriptor(request, it->second);
      }
      default:
        return request.fail(win_error::gen_failure);
    }
  }
  if (what.recipient == 1) {
    if (what.type != usb_descriptor::hid_report) return request.fail(win_error::gen_failure);
    auto it = config_.report_descriptors.find(what.index);
    if (it == config_.report_descriptors.end()) return request.fail(win_error::gen_failure);
    return reply_descriptor(request, it->second);
  }
  request.fail(win_error::invalid_parameter);
}

void GenericUsbDevice::vendor_request(IoRequest& request, const VendorRequestHeader& header,
                                      std::span<const std::uint8_t> data_out) {
  const VendorKey key(static_cast<std::uint8_t>(header.bm_request_type() & 0x7F), header.request, header.value,
                      header.index);
  std::lock_guard g(m_);
  if (header.direction == 0) {
    // A write replaces the whole entry, and a zero-length write leaves an empty one, after which a
    // read succeeds with 0 bytes instead of failing.
    vendor_data_[key].assign(data_out.begin(), data_out.end());
    return request.complete(0);
  }
  if (header.length == 0) return request.complete(0);
  auto it = vendor_data_.find(key);
  if (it == vendor_data_.end()) return request.fail(win_error::gen_failure);
  // The shorter side wins: 10 stored bytes give 4 to a request for 4 and 10 to a request for 64.
  const std::size_t n = std::min<std::size_t>(it->second.size(), header.length);
  request.reply(std::span<const std::uint8_t>(it->second.data(), n));
}

void GenericUsbDevice::driver_request(IoRequest& request) {
  const auto command = request.input();
  if (command.empty()) return request.fail(win_error::invalid_parameter);
  // Held through the reply because best points into command_replies_, which a setter could change.
  std::lock_guard g(m_);
  const std::vector<std::uint8_t>* best = nullptr;
  std::size_t best_length = 0;
  for (const auto& [prefix, reply] : command_replies_) {
    // The longest matching prefix wins: with 01 and 01 02 registered, the command 01 02 03 gets
    // the second reply. An empty prefix matches any command and so serves as the fallback.
    if (prefix.size() > command.size() || (best && prefix.size() <= best_length)) continue;
    if (std::equal(prefix.begin(), prefix.end(), command.begin())) {
      best = &reply;
      best_length = prefix.size();
    }
  }
  if (!best) return request.fail(win_error::gen_failure);
  request.reply(*best);
}

void GenericUsbDevice::driver_version(IoRequest& request) {
  if (request.output().size() < driver_version_reply_size) return request.fail(win_error::insufficient_buffer);
  const auto reply = encode_driver_version(config_.driver_version);
  request.reply(reply);
}

}  // namespace platform
