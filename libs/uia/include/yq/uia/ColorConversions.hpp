#pragma once
// Colour conversions between RGB and the cylindrical models HSV and HSL, in
// single precision and in 8-bit form. Hues are fractions of a full turn
// (0 to 1, one sixth per colour sector: red 0, yellow 1/6, green 1/3, cyan
// 1/2, blue 2/3, magenta 5/6), never degrees. Inputs are neither checked nor
// clamped; every result is exact single precision (no fused multiply-add).
// Pure functions: any thread may call them.
#include <cstdint>

namespace YQ::UIA {

// Red, green and blue (0..1) of a hue, saturation and value (0..1). The hue is
// neither wrapped nor clamped: above 1 extrapolates the magenta sector,
// negative (or NaN) the red one.
void hsvToRgb(float h, float s, float v, float& r, float& g, float& b);

// hsvToRgb, each component times 255 truncated toward zero, low 8 bits kept
// (a value of 1.01 gives 257, stored as 1).
void hsvToRgbBytes(float h, float s, float v, std::uint8_t& r, std::uint8_t& g, std::uint8_t& b);

// Hue, saturation and lightness (0..1) of red, green and blue (0..1). A grey
// (max − min below 1e-4) has hue and saturation 0.
void rgbToHsl(float r, float g, float b, float& h, float& s, float& l);

// rgbToHsl of bytes, each multiplied by the single-precision constant nearest
// 1/255 (so white has lightness exactly 1).
void rgbBytesToHsl(std::uint8_t r, std::uint8_t g, std::uint8_t b, float& h, float& s, float& l);

}  // namespace YQ::UIA
