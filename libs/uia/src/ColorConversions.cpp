/*
 * Converts colours from HSV to RGB and from RGB to HSL, and recolours a picture in place. Hue runs
 * from 0 to 1 for a full turn, and the other float components are full at 1. The byte versions
 * only scale and call the float ones. The picture routine uses neither and works in integers on
 * packed pixels with alpha in the top byte.
 */
#include "yq/uia/ColorConversions.hpp"

#include <algorithm>

#include "yq/uia/Picture.hpp"

#include <bit>
#include <cmath>
#include <cstdint>

namespace YQ::UIA {
namespace {

// The constants by their bit patterns, so that no decimal spelling can move
// them by a unit in the last place.
constexpr float kOneSixth = std::bit_cast<float>(std::uint32_t{0x3E2AAAAB});
constexpr float kOneThird = std::bit_cast<float>(std::uint32_t{0x3EAAAAAB});
constexpr float kOneHalf = 0.5f;
constexpr float kTwoThirds = std::bit_cast<float>(std::uint32_t{0x3F2AAAAB});
constexpr float kFiveSixths = std::bit_cast<float>(std::uint32_t{0x3F555555});
constexpr float kGreyTolerance = std::bit_cast<float>(std::uint32_t{0x38D1B717});  // 1e-4
constexpr float kByteScale = std::bit_cast<float>(std::uint32_t{0x3B808081});      // nearest 1/255

// True when a and b differ by less than 1e-4 (NaN counts as near).
bool near(float a, float b) { return !(std::fabs(a - b) >= kGreyTolerance); }

}  // namespace

// Hue picks a sixth of the turn, tested from the top down. It is not wrapped: a hue above 1 takes
// the first branch, a negative or NaN one the last. Hue 0.25 with s = v = 1 gives m = 0 and c = 1,
// so r = 1 - 0.5 = 0.5, g = 1, b = 0.
void hsvToRgb(float h, float s, float v, float& r, float& g, float& b) {
  const float m = (1.0f - s) * v;
  const float c = v - m;
  if (h >= kFiveSixths) {
    r = v;
    g = m;
    b = v - (h * 6.0f - 5.0f) * c;
  } else if (h >= kTwoThirds) {
    r = (h * 6.0f - 4.0f) * c + m;
    g = m;
    b = v;
  } else if (h >= kOneHalf) {
    r = m;
    g = v - (h * 6.0f - 3.0f) * c;
    b = v;
  } else if (h >= kOneThird) {
    r = m;
    g = v;
    b = c * (h * 6.0f - 2.0f) + m;
  } else if (h >= kOneSixth) {
    r = v - c * (h * 6.0f - 1.0f);
    g = v;
    b = m;
  } else {
    r = v;
    g = (c * 6.0f) * h + m;
    b = m;
  }
}

void hsvToRgbBytes(float h, float s, float v, std::uint8_t& r, std::uint8_t& g, std::uint8_t& b) {
  float rf = 0, gf = 0, bf = 0;
  hsvToRgb(h, s, v, rf, gf, bf);
  // Truncation toward zero, low 8 bits kept. A float beyond the range of a
  // 64-bit integer (or NaN) has no defined conversion; it stores 0.
  const auto toByte = [](float f) -> std::uint8_t {
    // 0.5 gives 127; 1.5 gives 382, which wraps to 126.
    const float scaled = f * 255.0f;
    if (!(std::fabs(scaled) < 9.2e18f)) return 0;
    return static_cast<std::uint8_t>(static_cast<std::int64_t>(scaled));
  };
  r = toByte(rf);
  g = toByte(gf);
  b = toByte(bf);
}

void rgbToHsl(float r, float g, float b, float& h, float& s, float& l) {
  float max = g > b ? g : b;
  max = r > max ? r : max;
  float min = g < b ? g : b;
  min = r < min ? r : min;
  l = (max + min) * 0.5f;
  // Greys leave here with l already set, which keeps a zero d out of the divisions below.
  if (near(min, max)) {
    h = 0.0f;
    s = 0.0f;
    return;
  }
  const float d = max - min;
  s = l >= 0.5f ? d / ((2.0f - max) - min) : d / (max + min);
  float raw;
  if (near(r, max)) {
    raw = (g - b) / d;
  } else if (near(g, max)) {
    raw = (b - r) / d + 2.0f;
  } else {
    raw = (r - g) / d + 4.0f;
  }
  // Only the red case can go negative: r = 1, g = 0, b = 0.5 gives -0.5, then 5.5, so h is about
  // 0.917.
  if (raw < 0.0f) raw += 6.0f;
  h = raw * kOneSixth;
}

void rgbBytesToHsl(std::uint8_t r, std::uint8_t g, std::uint8_t b, float& h, float& s, float& l) {
  // One byte step is about 0.0039, far above the 1e-4 tolerance, so only three equal bytes count
  // as grey.
  rgbToHsl(r * kByteScale, g * kByteScale, b * kByteScale, h, s, l);
}

void Picture::tint(std::uint32_t colourA, std::uint32_t colourB) {
  std::uint32_t* p = pixels();
  if (p == nullptr) return;
  const bool keepTransparent = hasAlpha() != 0;
  const std::size_t count = static_cast<std::size_t>(width()) * height();
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t px = p[i];
    const std::uint32_t a = px >> 24;
    if (keepTransparent && a == 0) continue;
    const std::uint32_t b = px & 0xFF;
    const std::uint32_t g = (px >> 8) & 0xFF;
    const std::uint32_t r = (px >> 16) & 0xFF;
    std::uint32_t out = a << 24;
    for (int shift = 0; shift <= 16; shift += 8) {
      const std::uint32_t ak = (colourA >> shift) & 0xFF;
      const std::uint32_t bk = (colourB >> shift) & 0xFF;
      // Blue weights colourA, green weights colourB, and red is added to every channel as plain
      // brightness. The sum can reach 765, hence the clamp. With r = 16, b = 64, g = 0 and ak =
      // 255 the channel becomes 80.
      out |= std::min<std::uint32_t>(255, r + (b * ak + g * bk) / 255) << shift;
    }
    p[i] = out;
  }
}

}  // namespace YQ::UIA
