/*
 * Works out report sizes from a HID report descriptor and wraps the device's HID control codes in
 * functions for feature, input and output reports. The descriptor is first fetched from the device
 * into the preparsed data, then parsed again on each caps query, so no layout is cached. The
 * parser sums bits per report id and kind, and the byte lengths are derived from those sums.
 * Reads, writes and feature requests go straight to the handle and do not check their sizes
 * against the layout.
 */
#include "platform/hid.hpp"

#include <algorithm>
#include <vector>

namespace platform {

// ---------------------------------------------------------------------------
// Report descriptors.

namespace {

// Longest report whose byte length (with the id byte) fits 16 bits.
constexpr std::uint64_t max_report_bits = std::uint64_t{65534} * 8;
// Bounds the memory that a descriptor full of Push items can claim.
constexpr std::size_t max_push_depth = 32;
// wDescriptorLength of the HID descriptor is 16 bits wide.
constexpr std::uint32_t max_descriptor_size = 0xFFFF;

// State that lasts from one main item to the next until an item changes it. Push and Pop save and
// restore it as a whole, report id included.
struct GlobalState {
  std::uint16_t usage_page = 0;
  std::uint32_t report_size = 0;
  std::uint32_t report_count = 0;
  std::uint8_t report_id = 0;
};

}  // namespace

const std::map<std::uint8_t, std::uint32_t>& HidReportLayout::bits(HidReportKind kind) const {
  switch (kind) {
    case HidReportKind::input:
      return input_bits;
    case HidReportKind::output:
      return output_bits;
    default:
      return feature_bits;
  }
}

// Gives the length in bytes, with the id byte counted even when the device uses no ids and the key
// is 0. A report of 12 bits takes (12 + 7) / 8 = 2 bytes plus 1, so 3. An id never declared for
// this kind gives nullopt.
std::optional<std::uint32_t> HidReportLayout::report_length(HidReportKind kind, std::uint8_t report_id) const {
  const auto& reports = bits(kind);
  const auto it = reports.find(report_id);
  if (it == reports.end()) return std::nullopt;
  return 1 + (it->second + 7) / 8;
}

// Longest report of the kind, or 0 when there is none. The parser's limit of 65534 data bytes
// makes the largest result 65535, so the cast loses nothing.
std::uint16_t HidReportLayout::byte_length(HidReportKind kind) const {
  std::uint32_t longest = 0;
  for (const auto& [id, bits] : bits(kind)) longest = std::max(longest, 1 + (bits + 7) / 8);
  return static_cast<std::uint16_t>(longest);
}

// Walks the items once, front to back. For example 75 08, 95 40, 81 02 sets a size of 8 and a
// count of 64, then adds 512 bits to the current input report, whose length becomes 65. Truncated
// items, unbalanced collections and oversized reports all give nullopt.
std::optional<HidReportLayout> parse_hid_report_descriptor(std::span<const std::uint8_t> d) {
  HidReportLayout layout;
  GlobalState global;
  std::vector<GlobalState> stack;
  std::uint32_t usage = 0;
  bool usage_has_page = false;  // a 4-byte usage carries its page in the high half
  int depth = 0;
  bool top_level_seen = false;
  bool reports_with_id = false;
  bool reports_without_id = false;

  std::size_t i = 0;
  while (i < d.size()) {
    const std::uint8_t prefix = d[i];
    if (prefix == 0xFE) {  // long item: size, tag, data
      // Bounds are tested by subtracting from what remains. This first test guarantees three
      // bytes, so the subtraction of 3 below cannot wrap around.
      if (d.size() - i < 3) return std::nullopt;
      const std::size_t length = d[i + 1];
      if (d.size() - i - 3 < length) return std::nullopt;
      i += 3 + length;
      continue;
    }
    // The low two bits code the data length as 0, 1, 2 or 4 bytes; code 3 means 4. The data is
    // little-endian and is not sign-extended.
    const std::size_t size = (prefix & 3) == 3 ? 4 : (prefix & 3);
    if (d.size() - i - 1 < size) return std::nullopt;
    std::uint32_t value = 0;
    for (std::size_t k = 0; k < size; ++k) value |= static_cast<std::uint32_t>(d[i + 1 + k]) << (8 * k);
    i += 1 + size;
    const int type = (prefix >> 2) & 3;
    const int tag = prefix >> 4;

    if (type == 0) {  // main
      std::map<std::uint8_t, std::uint32_t>* reports = nullptr;
      if (tag == 0x8) reports = &layout.input_bits;
      if (tag == 0x9) reports = &layout.output_bits;
      if (tag == 0xB) reports = &layout.feature_bits;
      if (reports) {
        (global.report_id != 0 ? reports_with_id : reports_without_id) = true;
        // A descriptor either numbers its reports or does not. The flags span input, output and
        // feature alike, so one unnumbered field beside a numbered one rejects the whole
        // descriptor.
        if (reports_with_id && reports_without_id) return std::nullopt;
        // Computed in 64 bits: even the largest size times the largest count, plus a sum already
        // within the limit, does not overflow before the check.
        const std::uint64_t total =
            std::uint64_t{(*reports)[global.report_id]} + std::uint64_t{global.report_size} * global.report_count;
        if (total > max_report_bits) return std::nullopt;
        (*reports)[global.report_id] = static_cast<std::uint32_t>(total);
      } else if (tag == 0xA) {  // Collection
        // The first top-level collection names the device. Later ones leave the usage alone, but
        // their reports still add to the same maps.
        if (depth == 0 && !top_level_seen) {
          top_level_seen = true;
          layout.usage = static_cast<std::uint16_t>(usage);
          layout.usage_page = usage_has_page ? static_cast<std::uint16_t>(usage >> 16) : global.usage_page;
        }
        ++depth;
      } else if (tag == 0xC) {  // End Collection
        if (depth == 0) return std::nullopt;
        --depth;
      }
      // Local state ends with each main item, whatever its tag, so a usage meant for one field
      // cannot leak into a later collection.
      usage = 0;
      usage_has_page = false;
    } else if (type == 1) {  // global
      switch (tag) {
        case 0x0:
          global.usage_page = static_cast<std::uint16_t>(value);
          break;
        case 0x7:
          global.report_size = value;
          break;
        case 0x8:
          // Id 0 is refused because report_id == 0 stands for "no id" in the maps and in the check
          // for mixed reports.
          if (value == 0 || value > 0xFF) return std::nullopt;
          global.report_id = static_cast<std::uint8_t>(value);
          break;
        case 0x9:
          global.report_count = value;
          break;
        case 0xA:
          if (stack.size() >= max_push_depth) return std::nullopt;
          stack.push_back(global);
          break;
        case 0xB:
          if (stack.empty()) return std::nullopt;
          global = stack.back();
          stack.pop_back();
          break;
        default:
          break;
      }
    } else if (type == 2 && tag == 0x0) {  // local: Usage
      usage = value;
      usage_has_page = size == 4;
    }
  }
  // An empty descriptor ends here too, as it opens no collection.
  if (depth != 0 || !top_level_seen) return std::nullopt;
  layout.uses_report_ids = reports_with_id;
  return layout;
}

// ---------------------------------------------------------------------------
// The class functions.

WinError hidd_get_preparsed_data(const DeviceHandle& handle, HidPreparsedData& data) {
  // Cleared first and filled only at the end, so every failure leaves an empty descriptor, which
  // hidp_get_caps then reports as invalid preparsed data.
  data.descriptor.clear();
  std::uint8_t info[HidCollectionInformation::size] = {};
  std::uint32_t got = 0;
  WinError e = handle.io_control(hid_ioctl::get_collection_information, nullptr, 0, info, sizeof info, &got);
  if (e != win_error::success) return e;
  const auto collection = HidCollectionInformation::decode(std::span<const std::uint8_t>(info, got));
  if (!collection || collection->descriptor_size == 0 || collection->descriptor_size > max_descriptor_size)
    return win_error::invalid_data;

  // The size the device reported decides the buffer, and the second request must return exactly
  // that many bytes; a shorter answer counts as invalid data.
  std::vector<std::uint8_t> descriptor(collection->descriptor_size);
  got = 0;
  e = handle.io_control(hid_ioctl::get_collection_descriptor, nullptr, 0, descriptor.data(),
                        static_cast<std::uint32_t>(descriptor.size()), &got);
  if (e != win_error::success) return e;
  if (got != descriptor.size()) return win_error::invalid_data;
  data.descriptor = std::move(descriptor);
  return win_error::success;
}

HidpStatus hidp_get_caps(const HidPreparsedData& data, HidCaps& caps) {
  // Reset before parsing, so a failed call leaves default values and not those of an earlier
  // device.
  caps = HidCaps{};
  const auto layout = parse_hid_report_descriptor(data.descriptor);
  if (!layout) return hidp_status_invalid_preparsed_data;
  caps.usage = layout->usage;
  caps.usage_page = layout->usage_page;
  caps.input_report_byte_length = layout->byte_length(HidReportKind::input);
  caps.output_report_byte_length = layout->byte_length(HidReportKind::output);
  caps.feature_report_byte_length = layout->byte_length(HidReportKind::feature);
  return hidp_status_success;
}

namespace {

// On entry report[0] names the wanted report. That byte alone is the request's input, while the
// whole span receives the answer, so an empty span has to be turned away before it is read.
WinError report_request(const DeviceHandle& handle, std::uint32_t code, std::span<std::uint8_t> report,
                        Overlapped* overlapped) {
  if (report.empty()) return win_error::invalid_parameter;
  const std::uint8_t id = report[0];
  return handle.io_control(code, &id, 1, report.data(), static_cast<std::uint32_t>(report.size()), nullptr, overlapped);
}

}  // namespace

WinError hidd_get_input_report(const DeviceHandle& handle, std::span<std::uint8_t> report, Overlapped* overlapped) {
  return report_request(handle, hid_ioctl::get_input_report, report, overlapped);
}

WinError hidd_get_feature(const DeviceHandle& handle, std::span<std::uint8_t> report, Overlapped* overlapped) {
  return report_request(handle, hid_ioctl::get_feature, report, overlapped);
}

WinError hidd_set_feature(const DeviceHandle& handle, std::span<const std::uint8_t> report, Overlapped* overlapped) {
  if (report.empty()) return win_error::invalid_parameter;
  return handle.io_control(hid_ioctl::set_feature, report.data(), static_cast<std::uint32_t>(report.size()), nullptr, 0,
                           nullptr, overlapped);
}

WinError read_file(const DeviceHandle& handle, std::span<std::uint8_t> buffer, std::uint32_t* bytes_read,
                   Overlapped* overlapped) {
  return handle.io_control(hid_ioctl::read_report, nullptr, 0, buffer.data(), static_cast<std::uint32_t>(buffer.size()),
                           bytes_read, overlapped);
}

WinError write_file(const DeviceHandle& handle, std::span<const std::uint8_t> report, std::uint32_t* bytes_written,
                    Overlapped* overlapped) {
  // The request returns no count of its own, so a successful write is reported as the full size.
  // Any other result, including one for an overlapped request still under way, leaves the count at
  // 0.
  if (bytes_written) *bytes_written = 0;
  if (report.empty()) return win_error::invalid_parameter;
  const auto size = static_cast<std::uint32_t>(report.size());
  const WinError e = handle.io_control(hid_ioctl::write_report, report.data(), size, nullptr, 0, nullptr, overlapped);
  if (e == win_error::success && bytes_written) *bytes_written = size;
  return e;
}

}  // namespace platform
