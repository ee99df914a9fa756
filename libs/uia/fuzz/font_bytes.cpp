// Fuzz target: a font file from outside. Byte 0 picks the pixel size (1 to
// 40), byte 1 the style (bit 0 hinted, bit 1 underline); the rest is the
// font. It is loaded into an engine of its own, measured, and drawn as one
// line and as several lines into a small picture, at two scales; nothing
// may land outside the rectangle drawn into.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "yq/uia/Font.hpp"
#include "yq/uia/Picture.hpp"

namespace {

constexpr std::uint32_t kBackground = 0xFF102030;

void drawAndCheck(const YQ::UIA::Font& font) {
  const char* const text = "Ag\xC3\xA9?e\xCC\x81 \xE2\x82\xAC\x7F";
  YQ::UIA::Picture picture;
  if (!picture.setSize(24, 14, false)) std::abort();
  picture.fill(kBackground);
  const YQ::UIA::Rect r{2, 1, 22, 13};
  font.drawText(picture, r, text, 0xFFFFFFFF, 0);
  font.drawText(picture, r, text, 0x80FF0000, 0x111);
  font.drawMultilineText(picture, r, "Ag\n\nq\xC3\xA9", 0xFF00FF00, 0x10, 1);
  for (int y = 0; y < 14; ++y)
    for (int x = 0; x < 24; ++x)
      if ((x < r.left || x >= r.right || y < r.top || y >= r.bottom) && picture.pixel(x, y) != kBackground)
        std::abort();
  const std::int32_t width = font.textWidth(text);
  const std::int32_t fit = font.fitLength(text, width > 0 ? width / 2 : 1, YQ::UIA::Font::FitNearest);
  if (fit < 0 || fit > static_cast<std::int32_t>(std::string(text).size())) std::abort();
  (void)font.maxLineWidth("a\nbb\n");
  (void)font.alignmentOffset(text, 1, 20);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  YQ::UIA::TextEngine engine;
  YQ::UIA::FontDescriptor descriptor;
  descriptor.name = "fuzzed";
  descriptor.pixelSize = 1 + data[0] % 40;
  descriptor.flags = ((data[1] & 1) != 0 ? YQ::UIA::FontDescriptor::Hinted : 0u) |
                     ((data[1] & 2) != 0 ? YQ::UIA::FontDescriptor::Underline : 0u);
  descriptor.engine = &engine;
  YQ::UIA::Font font(std::vector<std::uint8_t>(data + 2, data + size), descriptor);
  if (font.loaded() && font.lineHeight() != font.renderCache()->lineHeight()) std::abort();
  if (!font.loaded() && font.lineHeight() != 10) std::abort();
  drawAndCheck(font);
  font.setScale(1.5f);
  drawAndCheck(font);
  return 0;
}
