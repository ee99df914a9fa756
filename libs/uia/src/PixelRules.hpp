#pragma once
// Pixel rules shared by the picture library's single pixels, spans and
// rectangles.
#include <algorithm>
#include <cstdint>

namespace YQ::UIA::detail {

// The colour-only blend of a pictures that ignores alpha: each colour channel
// (p × (256 − a) + c × a) >> 8, the alpha byte 0.
inline std::uint32_t blendColourOnly(std::uint32_t p, std::uint32_t c) noexcept {
  const std::uint32_t a = c >> 24;
  std::uint32_t out = 0;
  for (int shift = 0; shift <= 16; shift += 8) {
    const std::uint32_t pc = (p >> shift) & 0xFF;
    const std::uint32_t cc = (c >> shift) & 0xFF;
    out |= ((pc * (256 - a) + cc * a) >> 8) << shift;
  }
  return out;
}

// x / 255 by shifts: exact 255 for 255 × 255.
inline std::uint32_t reduce255(std::uint32_t x) noexcept { return (x + (x >> 8) + 1) >> 8; }

// Coordinates moved by an offset stay within 32 bits (saturating).
inline std::int32_t saturate(std::int64_t v) noexcept {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
}

}  // namespace YQ::UIA::detail
