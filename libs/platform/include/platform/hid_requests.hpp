#pragma once
// The requests of the system's HID class driver on an open HID interface,
// with their layouts, for both sides: the device classes that ask
// (platform/hid.hpp) and the simulated HID devices that answer.
//
// - get_collection_information (HidD_GetAttributes): no input; the 12-byte
//   HidCollectionInformation below.
// - get_manufacturer_string, get_product_string, get_serial_number_string:
//   no input; the string's UTF-16 units followed by a terminating zero unit
//   when the buffer has room for it.
// - get_collection_descriptor (HidD_GetPreparsedData): no input; the report
//   descriptor, whose size get_collection_information gives. The report
//   descriptor is what this layer keeps as preparsed data.
// - get_input_report (HidD_GetInputReport), get_feature (HidD_GetFeature):
//   input 1 byte, the report id; output the caller's report buffer; the reply
//   is the report, id first, of the length the report descriptor gives it.
// - set_feature (HidD_SetFeature): input the report, id first; no output.
// - read_report, write_report: this layer's own codes (device type 0x8092)
//   that carry ReadFile and WriteFile on a HID handle, so that pending
//   reads and writes, CancelIo, closing the handle and removal behave as
//   for any other request. read_report: no input; the reply is the next
//   input report, InputReportByteLength bytes, id first. write_report: input
//   the output report, id first; no output.
//
// The driver refuses a report buffer shorter than the report with
// invalid_user_buffer and a report id the descriptor does not declare with
// invalid_parameter; once the device is gone every request fails with
// device_not_connected.
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>

namespace platform {

namespace hid_ioctl {
constexpr std::uint32_t ctl_code(std::uint32_t device_type, std::uint32_t function, std::uint32_t method) {
  return (device_type << 16) | (function << 2) | method;
}
// Device type 0x000B: buffered (0), in-direct (1), out-direct (2), neither (3).
inline constexpr std::uint32_t get_collection_information = ctl_code(0x000B, 106, 0);  // 0x000B01A8
inline constexpr std::uint32_t get_manufacturer_string = ctl_code(0x000B, 110, 2);     // 0x000B01BA
inline constexpr std::uint32_t get_product_string = ctl_code(0x000B, 111, 2);          // 0x000B01BE
inline constexpr std::uint32_t get_serial_number_string = ctl_code(0x000B, 112, 2);    // 0x000B01C2
inline constexpr std::uint32_t get_collection_descriptor = ctl_code(0x000B, 100, 3);   // 0x000B0193
inline constexpr std::uint32_t set_feature = ctl_code(0x000B, 100, 1);                 // 0x000B0191
inline constexpr std::uint32_t get_feature = ctl_code(0x000B, 100, 2);                 // 0x000B0192
inline constexpr std::uint32_t get_input_report = ctl_code(0x000B, 104, 2);            // 0x000B01A2
// ReadFile and WriteFile on a HID handle.
inline constexpr std::uint32_t read_report = ctl_code(0x8092, 0x001, 0);   // 0x80920004
inline constexpr std::uint32_t write_report = ctl_code(0x8092, 0x002, 0);  // 0x80920008
}  // namespace hid_ioctl

// The HID class's requests on the wire: class requests to the interface
// (wIndex its number); GET_REPORT and SET_REPORT name the report by its
// type (wValue's high byte) and id (its low byte).
namespace hid_wire {
inline constexpr std::uint8_t get_report = 0x01;
inline constexpr std::uint8_t set_report = 0x09;
inline constexpr std::uint8_t set_idle = 0x0A;
inline constexpr std::uint8_t report_type_input = 1;
inline constexpr std::uint8_t report_type_output = 2;
inline constexpr std::uint8_t report_type_feature = 3;
}  // namespace hid_wire

// Reply of get_collection_information, 12 bytes, little-endian: uint32
// report-descriptor size, uint8 polled flag, one reserved byte, uint16
// vendor id, uint16 product id, uint16 version number.
struct HidCollectionInformation {
  static constexpr std::size_t size = 12;
  std::uint32_t descriptor_size = 0;
  bool polled = false;
  std::uint16_t vendor_id = 0;
  std::uint16_t product_id = 0;
  std::uint16_t version_number = 0;

  std::array<std::uint8_t, size> encode() const {
    std::array<std::uint8_t, size> b{};
    for (int i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(descriptor_size >> (8 * i));
    b[4] = polled ? 1 : 0;
    b[6] = static_cast<std::uint8_t>(vendor_id);
    b[7] = static_cast<std::uint8_t>(vendor_id >> 8);
    b[8] = static_cast<std::uint8_t>(product_id);
    b[9] = static_cast<std::uint8_t>(product_id >> 8);
    b[10] = static_cast<std::uint8_t>(version_number);
    b[11] = static_cast<std::uint8_t>(version_number >> 8);
    return b;
  }
  // No value when fewer than 12 bytes are given.
  static std::optional<HidCollectionInformation> decode(std::span<const std::uint8_t> b) {
    if (b.size() < size) return std::nullopt;
    HidCollectionInformation r;
    r.descriptor_size = static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
                        (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
    r.polled = b[4] != 0;
    r.vendor_id = static_cast<std::uint16_t>(b[6] | (b[7] << 8));
    r.product_id = static_cast<std::uint16_t>(b[8] | (b[9] << 8));
    r.version_number = static_cast<std::uint16_t>(b[10] | (b[11] << 8));
    return r;
  }
};

// The three kinds of report a HID interface has.
enum class HidReportKind { input, output, feature };

// What a report descriptor declares: the top-level collection's usage and,
// for each kind, the size in bits of every report by id (id 0 when the
// descriptor uses no report ids).
struct HidReportLayout {
  std::uint16_t usage_page = 0;
  std::uint16_t usage = 0;
  bool uses_report_ids = false;
  std::map<std::uint8_t, std::uint32_t> input_bits;
  std::map<std::uint8_t, std::uint32_t> output_bits;
  std::map<std::uint8_t, std::uint32_t> feature_bits;

  const std::map<std::uint8_t, std::uint32_t>& bits(HidReportKind kind) const;
  // The report's length in bytes with its id byte (1 + its bits rounded up
  // to bytes); no value when the descriptor has no such report.
  std::optional<std::uint32_t> report_length(HidReportKind kind, std::uint8_t report_id) const;
  // The longest report of the kind plus the id byte, as HidP_GetCaps gives
  // InputReportByteLength and its kin; 0 when the kind has no report.
  std::uint16_t byte_length(HidReportKind kind) const;
};

// Reads a HID report descriptor: Report ID, Report Size, Report Count, Push
// and Pop global items, Usage Page and Usage for the top-level collection,
// Input, Output and Feature main items and the collections (long items are
// skipped). No value for a descriptor that cannot be read: an item cut
// short, a collection not closed or closed twice, a Report ID of 0 or above
// 255, report ids on some reports only, a Pop without Push, Push nested
// deeper than 32, no top-level collection, or a report longer than 65534
// bytes.
std::optional<HidReportLayout> parse_hid_report_descriptor(std::span<const std::uint8_t> descriptor);

}  // namespace platform
