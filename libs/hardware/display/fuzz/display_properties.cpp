// Fuzz target: a display's properties report from arbitrary bytes (11 bytes,
// zero-padded), printed and then drawn through: a small picture drawn in the
// resolution and format the report names, and a region of the rest of the
// input written with the header fields taken from it. Nothing may be read
// or written outside the picture, the region's bytes or the data report.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <sstream>
#include <vector>

#include "yq/ember2/HIDDisplay.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace YQ::Ember2;
  std::vector<std::uint8_t> report(DisplayProperties::kSize, 0);
  if (size > 0) std::memcpy(report.data(), data, std::min(size, report.size()));
  HIDReport properties{std::vector<std::uint8_t>(report)};
  std::ostringstream text;
  printDisplayProperties(properties, text);

  Display::GenericHID g(0);
  std::memcpy(g.properties().data(), report.data(), report.size());
  const std::size_t rest = size > report.size() ? size - report.size() : 0;
  const std::uint8_t* tail = data + report.size();
  g.setPayloadCapacity(16 + (rest > 0 ? tail[0] : 0) * 4u);
  g.open();

  YQ::UIA::Picture picture;
  if (!picture.setSize(9, 7, true)) return 0;
  for (int i = 0; i < 63; ++i) picture.pixels()[i] = 0xFF000000u | std::uint32_t(i * 0x010203);
  picture.setOrigin({1, 2});
  const std::int32_t x = rest > 1 ? std::int8_t(tail[1]) : 0, y = rest > 2 ? std::int8_t(tail[2]) : 0;
  g.draw(picture, {x, y, x + 12, y + 10}, nullptr);

  if (rest > 5) {
    const std::uint32_t width = tail[3], rows = tail[4];
    const std::vector<std::uint8_t> region(tail + 5, tail + rest);
    g.writeRegion(tail[1], tail[2], width, rows, region.empty() ? nullptr : region.data(),
                  std::uint32_t(region.size()));
  }
  return 0;
}
