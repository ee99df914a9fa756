/*
 * Writes pages of display bytes to a device, each page width bytes long, cut into as many reports
 * as needed. One report buffer is reused, so writePages sets the position and count and zeroes the
 * unused tail for each report; clear sends a uniform full image the same way.
 */
#include "yq/ember2/HIDPageWriter.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace YQ::Ember2 {

namespace {

void put16(std::uint8_t* at, std::uint32_t v) {
  at[0] = std::uint8_t(v);
  at[1] = std::uint8_t(v >> 8);
}

}  // namespace

HIDPageWriter::HIDPageWriter() : report_(kPayloadSize, kReportId) {}

bool HIDPageWriter::writePages(std::uint32_t x, std::uint32_t first, std::uint32_t width, std::uint32_t pages,
                               const std::uint8_t* data) {
  if (device_ == nullptr || width == 0 || width > kMaxData || (data == nullptr && pages != 0)) return false;
  std::uint8_t* r = report_.data();
  put16(r + 1, x);
  put16(r + 5, width);
  // At least 1, since width is at most kMaxData; a zero here would keep the loop from ending.
  const std::uint32_t perReport = kMaxData / width;
  for (std::uint32_t done = 0; done < pages;) {
    const std::uint32_t count = std::min(perReport, pages - done);
    const std::size_t bytes = std::size_t(count) * width;
    put16(r + 3, first + done);
    put16(r + 7, count);
    std::memcpy(r + kHeaderSize, data, bytes);
    std::memset(r + kHeaderSize + bytes, 0, report_.size() - kHeaderSize - bytes);
    device_->writeOutputReport(report_);
    data += bytes;
    done += count;
  }
  return true;
}

bool HIDPageWriter::clear() {
  std::array<std::uint8_t, kWidth * kPages> image;
  image.fill(inverted_ ? 0xFF : 0x00);
  return writePages(0, 0, kWidth, kPages, image.data());
}

}  // namespace YQ::Ember2
