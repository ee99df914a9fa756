#pragma once
// The bytes of one HID report: byte 0 is the report id, the payload follows.
// Copied and moved like a vector; a report that was moved from holds no byte
// and must be assigned before it is read again.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace YQ::Ember2 {

class HIDReport {
 public:
  // One byte: report id 0.
  HIDReport();
  // payloadLength + 1 zero bytes, byte 0 = reportId.
  HIDReport(std::size_t payloadLength, std::uint8_t reportId);
  // reportId followed by the payload.
  HIDReport(std::uint8_t reportId, const std::vector<std::uint8_t>& payload);
  // reportId followed by `length` bytes from `data`.
  HIDReport(std::uint8_t reportId, const std::uint8_t* data, std::size_t length);
  // Takes the bytes over as they are (byte 0 is the report id); an empty
  // vector becomes the single byte 0.
  explicit HIDReport(std::vector<std::uint8_t>&& bytes);

  // length + 1 bytes with the data behind byte 0; byte 0 stays.
  void assignPayload(const std::uint8_t* data, std::size_t length);
  // n + 1 bytes; bytes added take `fill`; byte 0 stays.
  void resizePayload(std::size_t n, std::uint8_t fill = 0);

  std::uint8_t reportId() const { return bytes_[0]; }
  void setReportId(std::uint8_t id) { bytes_[0] = id; }

  // The whole report, report id included.
  std::size_t size() const { return bytes_.size(); }
  const std::uint8_t* data() const { return bytes_.data(); }
  std::uint8_t* data() { return bytes_.data(); }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  std::uint8_t operator[](std::size_t i) const { return bytes_[i]; }
  std::uint8_t& operator[](std::size_t i) { return bytes_[i]; }

  // The bytes after the report id.
  std::size_t payloadSize() const { return bytes_.size() - 1; }
  std::span<const std::uint8_t> payload() const { return {bytes_.data() + 1, bytes_.size() - 1}; }
  std::span<std::uint8_t> payload() { return {bytes_.data() + 1, bytes_.size() - 1}; }

  friend bool operator==(const HIDReport&, const HIDReport&) = default;

 private:
  std::vector<std::uint8_t> bytes_;  // never empty
};

}  // namespace YQ::Ember2
