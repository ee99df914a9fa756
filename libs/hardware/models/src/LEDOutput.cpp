/*
 * Scales brightness bytes, sends LED bytes to a device as output reports, and stores a colour in
 * blue, red, green order. With a shadow copy from the caller, a report goes out only when its
 * slice differs from that copy or a rewrite is asked for.
 */
#include "yq/ember2/models/LEDOutput.hpp"

#include <algorithm>
#include <cmath>

#include "yq/ember2/ControllerDevice.hpp"
#include "yq/ember2/HIDReport.hpp"

namespace YQ::Ember2::Models {

// Bytes from 128 up are scaled by `l`, those above 228 counting as 228. With l = 100, byte 128
// gives 10 and byte 228 gives 127.
std::uint8_t mapBrightnessByte(std::uint8_t byte, std::uint8_t l) {
  if (byte < 0x80) return std::min<std::uint8_t>(byte, 127);
  const float p = float(std::min<std::uint8_t>(byte, 228) - 128);
  const float level = float(l);
  const float scale = level * 0.010515599f + 0.11684f;
  const float offset = level * 0.09144f + 1.0159999f;
  // From a brightness of 213 up a full level rounds past 255: the byte
  // saturates there instead of wrapping.
  return std::uint8_t(std::min(roundf(p * scale + offset), 255.0f));
}

std::size_t writeLEDReports(ControllerDevice& device, std::span<const OutputReport> reports,
                            std::span<const std::uint8_t> bytes, std::uint32_t keys, std::span<std::uint8_t> shadow,
                            bool rewrite) {
  std::size_t written = 0;
  for (const OutputReport& r : reports) {
    // A slice past the store (a key count above the layout's) is cut at
    // the store's end.
    const std::size_t first = std::min<std::size_t>(r.first, bytes.size());
    const std::size_t length = std::min<std::size_t>(r.bytes(keys), bytes.size() - first);
    const auto payload = bytes.subspan(first, length);
    const bool cached = !shadow.empty();
    // A non-empty shadow must reach to the end of each slice, as its size is not checked here.
    if (cached && !rewrite && std::equal(payload.begin(), payload.end(), shadow.begin() + std::ptrdiff_t(first)))
      continue;
    const HIDReport report(r.id, payload.data(), payload.size());
    const bool ok = device.writeOutputReport(report);
    ++written;
    // A failed write leaves the shadow alone, so a changed slice still differs on the next call;
    // it counts in `written` all the same.
    if (ok && cached) std::copy(payload.begin(), payload.end(), shadow.begin() + std::ptrdiff_t(first));
  }
  return written;
}

bool setRGBBlueFirst(Interfaces::LEDs& leds, std::uint32_t index, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  if (index < 24 || index > 71) return false;
  // An index anywhere in a triple finds its start: 31 gives 30, so blue goes to 30, red to 31,
  // green to 32.
  const std::uint32_t first = 24 + 3 * ((index - 24) / 3);
  const bool changedB = leds.setRaw(first, b);
  const bool changedR = leds.setRaw(first + 1, r);
  const bool changedG = leds.setRaw(first + 2, g);
  return changedB || changedR || changedG;
}

}  // namespace YQ::Ember2::Models
