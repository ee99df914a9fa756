// Fuzz target: a segment panel's three text lines (meter pattern, two rows)
// read from arbitrary bytes, once from a fresh frame and once over a frame
// already filled. Nothing may be written outside the 432 bytes; every
// result comes back without hanging.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "yq/ember2/SegmentPanelFrame.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using YQ::Ember2::SegmentPanelFrame;
  const std::string text(reinterpret_cast<const char*>(data), size);
  SegmentPanelFrame frame;
  std::istringstream in(text);
  frame.read(in);
  SegmentPanelFrame filled;
  filled.apply("[#########]_[#########]", "8.8.8.8.8.8.8.8_8.8.8.8.8.8.8.8", "AAAAAAAA_BBBBBBBB");
  std::istringstream again(text);
  filled.read(again);
  for (std::uint32_t g = 0; g < 9; ++g) filled.setGroupText(1, g, text.c_str());
  // Level bits only: the bytes between the meter LEDs' bit pairs stay 0.
  for (std::uint32_t m = 0; m < 9; ++m)
    if ((frame.data()[m * 16] & 0xF8) != 0) std::abort();
  return 0;
}
