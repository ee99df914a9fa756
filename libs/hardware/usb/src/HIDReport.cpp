/*
 * Keeps a report as one vector, the report ID in byte 0 and the payload behind it, so every
 * constructor leaves at least one byte and the vector is one longer than the payload.
 */
#include "yq/ember2/HIDReport.hpp"

#include <algorithm>

namespace YQ::Ember2 {

HIDReport::HIDReport() : bytes_(1, 0) {}

HIDReport::HIDReport(std::size_t payloadLength, std::uint8_t reportId) : bytes_(payloadLength + 1, 0) {
  bytes_[0] = reportId;
}

HIDReport::HIDReport(std::uint8_t reportId, const std::vector<std::uint8_t>& payload) {
  bytes_.reserve(payload.size() + 1);
  bytes_.push_back(reportId);
  bytes_.insert(bytes_.end(), payload.begin(), payload.end());
}

HIDReport::HIDReport(std::uint8_t reportId, const std::uint8_t* data, std::size_t length) {
  bytes_.reserve(length + 1);
  bytes_.push_back(reportId);
  if (length != 0) bytes_.insert(bytes_.end(), data, data + length);
}

// An empty vector gets an ID of 0, so that byte 0 exists here too.
HIDReport::HIDReport(std::vector<std::uint8_t>&& bytes) : bytes_(std::move(bytes)) {
  if (bytes_.empty()) bytes_.push_back(0);
}

// Resizing keeps byte 0, so the report ID survives a new payload of another length.
void HIDReport::assignPayload(const std::uint8_t* data, std::size_t length) {
  bytes_.resize(length + 1);
  if (length != 0) std::copy_n(data, length, bytes_.begin() + 1);
}

void HIDReport::resizePayload(std::size_t n, std::uint8_t fill) { bytes_.resize(n + 1, fill); }

}  // namespace YQ::Ember2
