#pragma once
// A simple 1-bit 128 x 64 HID display: pages of "MONO-C" bytes (one byte a
// column, bit k row page x 8 + k) in output reports of its data report id:
//
//   byte 0    report id (0xE0)
//   1-2, 3-4  x, first page (16-bit little-endian)
//   5-6, 7-8  width in columns, number of pages
//   9 ...     the pages, one after the other (at most 256 bytes), then 0
#include <cstdint>

#include "yq/ember2/HIDDevice.hpp"
#include "yq/ember2/HIDReport.hpp"

namespace YQ::Ember2 {

class HIDPageWriter {
 public:
  static constexpr std::uint8_t kReportId = 0xE0;
  static constexpr std::size_t kPayloadSize = 264;
  static constexpr std::size_t kHeaderSize = 9;
  static constexpr std::uint32_t kMaxData = 256;
  static constexpr std::uint32_t kWidth = 128, kPages = 8;
  static constexpr std::uint32_t kInitialBacklight = 42;

  // No device, a data report of zeros, backlight 42, not inverted.
  HIDPageWriter();

  // `pages` pages of `width` columns from page `first` at column x, as
  // many pages a report as fit 256 bytes. False, nothing sent, without a
  // device or for a width of 0 or above 256.
  bool writePages(std::uint32_t x, std::uint32_t first, std::uint32_t width, std::uint32_t pages,
                  const std::uint8_t* data);
  // All 8 pages of 128 columns 0x00 (0xFF when inverted).
  bool clear();
  // Both only store (the backlight at most 100).
  void setInverted(bool inverted) { inverted_ = inverted; }
  void setBacklight(std::uint32_t value) { backlight_ = value > 100 ? 100 : value; }

  HIDDevice* device() const { return device_; }
  void setDevice(HIDDevice* device) { device_ = device; }
  const HIDReport& report() const { return report_; }
  std::uint32_t backlight() const { return backlight_; }
  bool inverted() const { return inverted_; }

 private:
  HIDDevice* device_ = nullptr;
  HIDReport report_;
  std::uint32_t backlight_ = kInitialBacklight;
  bool inverted_ = false;
};

using MonoHIDDisplay = HIDPageWriter;

}  // namespace YQ::Ember2
