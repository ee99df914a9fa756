// Fuzz target: a text from outside, drawn and cropped in DejaVu Sans (read
// from fonts-dejavu-core) at 12 pixels. Byte 0 picks the width, byte 1 the
// drawing flags; the rest is the text. Cropping with the display cropper
// never raises and gives a text no wider than the width; fitted lengths stay
// within the text; one line and several lines are drawn, never outside the
// rectangle.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "yq/uia/Font.hpp"
#include "yq/uia/Picture.hpp"
#include "yq/uia/StringCropper.hpp"

namespace {

constexpr std::uint32_t kBackground = 0xFF102030;

YQ::UIA::Font& dejaVu() {
  static YQ::UIA::TextEngine engine;
  static YQ::UIA::Font font = [] {
    std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return YQ::UIA::Font(std::move(bytes), YQ::UIA::FontDescriptor{"DejaVu Sans", 0, 12, 0, &engine});
  }();
  return font;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const YQ::UIA::Font& font = dejaVu();
  if (!font.loaded()) std::abort();  // the font file must be there
  if (size < 2) return 0;
  const std::int32_t width = data[0];
  const std::int32_t flags = (data[1] & 0x11) | (data[1] & 0x22) << 3 | (data[1] & 0x44) << 6;
  const std::string text(reinterpret_cast<const char*>(data + 2), size - 2);

  std::string cropped;
  try {
    cropped = YQ::UIA::displayStringCropper().cropString(text, font, width);
  } catch (...) {
    std::abort();
  }
  if (font.textWidth(cropped) > width) std::abort();
  for (std::int32_t mode = 0; mode <= 2; ++mode) {
    const std::int32_t n = font.fitLength(text, width, mode);
    if (n < 0 || static_cast<std::size_t>(n) > text.size()) std::abort();
  }
  (void)font.maxLineWidth(text);
  (void)font.alignmentOffset(text, flags, width);

  YQ::UIA::Picture picture;
  if (!picture.setSize(64, 40, false)) std::abort();
  picture.fill(kBackground);
  const YQ::UIA::Rect r{3, 2, 3 + std::max(1, width / 4), 38};
  font.drawText(picture, r, cropped, 0xFFFFFFFF, flags);
  font.drawText(picture, r, text, 0x80FFFFFF, flags);
  font.drawMultilineText(picture, r, std::string_view(text), 0xFF00FF00, flags, data[1] >> 4);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 64; ++x)
      if ((x < r.left || x >= r.right || y < r.top || y >= r.bottom) && picture.pixel(x, y) != kBackground)
        std::abort();
  return 0;
}
