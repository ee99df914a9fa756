#pragma once
// A ready-made simulated USB device behind the maker's driver. It answers
// the driver's USB requests with their exact layouts:
//
// - get_descriptor: device descriptor (type 1, index 0), configuration
//   descriptor (type 2, index = configuration value, 1 for the first), string
//   descriptors (type 3: index 0 the language table, others by index in one
//   of the table's languages), HID report descriptors (recipient 1, type 0x22,
//   index = interface number). A descriptor that does not exist stalls
//   (gen_failure); an output buffer shorter than the whole descriptor gives
//   insufficient_buffer (the driver returns descriptors whole or not at all);
//   a short input or an unknown recipient gives invalid_parameter.
// - vendor_request: the 16-byte header, host-to-device data after it (the
//   input must be exactly 16 + wLength bytes), device-to-host data into the
//   output (which must hold wLength bytes, insufficient_buffer otherwise).
//   By default the device keeps what it is sent: a device-to-host request
//   returns the data of the last host-to-device request with the same type,
//   recipient, bRequest, wValue and wIndex (at most wLength bytes) and stalls
//   when there is none.
// - driver_request: command bytes in, reply out; replies are set per command
//   prefix (the longest matching prefix wins); an unknown command stalls, an
//   empty one gives invalid_parameter.
// - driver_version: the 12-byte reply of the configured version.
// Any other code fails as the driver fails requests it does not know
// (driver_invalid_ioctl, 0xE0000035). Derived devices override the hooks or
// io_control itself and call the base for the codes they leave alone.
#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/usb_driver.hpp"
#include "platform/usb_requests.hpp"

namespace platform {

struct UsbDeviceConfig {
  std::uint16_t vendor_id = 0x2E5C;
  std::uint16_t product_id = 0;
  std::uint16_t bcd_device = 0x0100;
  std::uint16_t bcd_usb = 0x0200;
  std::uint8_t device_class = 0;
  std::uint8_t device_subclass = 0;
  std::uint8_t device_protocol = 0;
  std::uint8_t max_packet_size0 = 64;
  // String descriptors 1, 2 and 3; an empty one gets index 0 (none).
  std::u16string manufacturer;
  std::u16string product;
  std::u16string serial_number;
  // Further string descriptors by index (4 and up).
  std::map<std::uint8_t, std::u16string> extra_strings;
  std::vector<std::uint16_t> languages{0x0409};
  // The whole configuration descriptor (with its interfaces and endpoints);
  // empty: one configuration with one vendor-specific interface and no
  // endpoints.
  std::vector<std::uint8_t> configuration;
  // HID report descriptors by interface number.
  std::map<std::uint8_t, std::vector<std::uint8_t>> report_descriptors;
  // major << 24 | minor << 16 | patch << 8, as the driver-version reply
  // carries it.
  std::uint32_t driver_version = 0x04020100;
  // Record every request (code, input, output size) for inspection.
  bool log_requests = false;
};

class GenericUsbDevice : public BusDevice {
 public:
  // Throws std::invalid_argument for a string longer than 126 UTF-16 units
  // (a string descriptor holds at most 255 bytes), an empty language table, a
  // configuration descriptor whose header does not describe its bytes, or a
  // string index of 0 or 1 to 3 among the extra strings.
  explicit GenericUsbDevice(UsbDeviceConfig config);

  void io_control(IoRequest& request) override;

  const UsbDeviceConfig& config() const noexcept { return config_; }
  const std::array<std::uint8_t, 18>& device_descriptor() const noexcept { return device_descriptor_; }
  const std::vector<std::uint8_t>& configuration_descriptor() const noexcept { return configuration_; }
  // The string descriptor bytes, or no value when the index does not exist.
  std::optional<std::vector<std::uint8_t>> string_descriptor(std::uint8_t index) const;

  // Reply of driver_request for commands beginning with `prefix`.
  void set_driver_command_reply(std::vector<std::uint8_t> prefix, std::vector<std::uint8_t> reply);
  // What a device-to-host vendor request with this setup returns.
  void set_vendor_data(std::uint8_t bm_request_type, std::uint8_t b_request, std::uint16_t w_value,
                       std::uint16_t w_index, std::vector<std::uint8_t> data);
  std::optional<std::vector<std::uint8_t>> vendor_data(std::uint8_t bm_request_type, std::uint8_t b_request,
                                                       std::uint16_t w_value, std::uint16_t w_index) const;

  struct LoggedRequest {
    std::uint32_t code = 0;
    std::vector<std::uint8_t> input;
    std::uint32_t output_size = 0;
    std::u16string path;
  };
  std::vector<LoggedRequest> logged_requests() const;
  void clear_logged_requests();

 protected:
  virtual void get_descriptor(IoRequest& request, const DescriptorRequest& what);
  virtual void vendor_request(IoRequest& request, const VendorRequestHeader& header,
                              std::span<const std::uint8_t> data_out);
  virtual void driver_request(IoRequest& request);
  virtual void driver_version(IoRequest& request);
  virtual void unknown_request(IoRequest& request) { reject_unknown(request); }

  // Answers with `descriptor` when the output holds all of it.
  static void reply_descriptor(IoRequest& request, std::span<const std::uint8_t> descriptor);

 private:
  using VendorKey = std::tuple<std::uint8_t, std::uint8_t, std::uint16_t, std::uint16_t>;
  UsbDeviceConfig config_;
  std::array<std::uint8_t, 18> device_descriptor_{};
  std::vector<std::uint8_t> configuration_;
  std::map<std::uint8_t, std::vector<std::uint8_t>> strings_;  // index -> descriptor bytes
  std::vector<std::uint8_t> language_table_;
  mutable std::mutex m_;
  std::map<VendorKey, std::vector<std::uint8_t>> vendor_data_;
  std::map<std::vector<std::uint8_t>, std::vector<std::uint8_t>> command_replies_;
  std::vector<LoggedRequest> log_;
};

}  // namespace platform
