#pragma once
// The LED parts of the models (the classes LEDs and LEDsV1 are defined in
// ControllerBase.hpp): the templates that fix a model's LED count, the
// service-side flush ('lu'), the base palette with its colour names, and the
// colour helpers of the HSV and level operations.
//
// The helpers compute in single precision as written.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "yq/ember2/Controller.hpp"
#include "yq/ember2/ControllerBase.hpp"
#include "yq/ember2/Message.hpp"

namespace YQ::Ember2 {

// ---- Colours.

// The base palette, entries 0 to 18 for colour numbers 1 to 19.
inline constexpr Interfaces::LEDPalette baseLEDPalette{{
    {0xFF7F0000, 0xFF190000, 0xFFFF0000},  // Red
    {0xFF7F1E05, 0xFF190601, 0xFFFF6E41},  // Orange
    {0xFF7F3200, 0xFF190A00, 0xFFFF9A12},  // Light Orange
    {0xFF7F5A00, 0xFF191200, 0xFFFFD700},  // Warm Yellow
    {0xFF7F7F00, 0xFF191900, 0xFFFFFF00},  // Yellow
    {0xFF407F00, 0xFF0D1900, 0xFFACFF2F},  // Lime
    {0xFF007F00, 0xFF001900, 0xFF00FF00},  // Green
    {0xFF007F28, 0xFF001908, 0xFF00FFAC},  // Mint
    {0xFF007F7F, 0xFF001919, 0xFF00FFFF},  // Cyan
    {0xFF00287F, 0xFF000819, 0xFF00CAFF},  // Turquoise
    {0xFF00007F, 0xFF000019, 0xFF0030FF},  // Blue
    {0xFF0F007F, 0xFF030019, 0xFF4232D2},  // Plum
    {0xFF28007F, 0xFF080019, 0xFF7430D3},  // Violet
    {0xFF40007F, 0xFF0D0019, 0xFFD232F5},  // Purple
    {0xFF7F007F, 0xFF190019, 0xFFFF00FF},  // Magenta
    {0xFF7F0028, 0xFF190008, 0xFFFF0088},  // Fuchsia
    {0xFF000000, 0xFF000000, 0xFF000000},  // Black
    {0xFF404040, 0xFF0D0D0D, 0xFF5A5A5A},  // Grey
    {0xFF7F7F7F, 0xFF191919, 0xFFFFFFFF},  // White
}};

// The colour names by palette entry (colour number - 1), searched both ways
// by colorName and colorFromName.
struct LEDColorName {
  int number;
  std::string_view name;
};
inline constexpr std::array<LEDColorName, Interfaces::kLEDPaletteSize> ledColorNames{{
    {0, "Red"},      {1, "Orange"}, {2, "Light Orange"}, {3, "Warm Yellow"}, {4, "Yellow"},
    {5, "Lime"},     {6, "Green"},  {7, "Mint"},         {8, "Cyan"},        {9, "Turquoise"},
    {10, "Blue"},    {11, "Plum"},  {12, "Violet"},      {13, "Purple"},     {14, "Magenta"},
    {15, "Fuchsia"}, {16, "Black"}, {17, "Grey"},        {18, "White"},
}};

// The name of a palette entry; "<Undefined>" for a number without one.
const std::string& colorName(int number);
// The palette entry of a name (exact, case-sensitive); 0 for an unknown name.
int colorFromName(const std::string& name);

// A level byte as a fraction: bit 7 set: (min(byte, 228) AND 0x7F) x 0.01;
// 0 to 96: byte / 128; 97 to 126: (byte - 96) / 124 + 0.75; 127: 1.
float levelFraction(std::uint8_t byte);
// A hue byte as a fraction of the colour circle, by ranges: bit 7 clear:
// byte x k per range of 0 to 127; bit 7 set: a percentage (min(byte, 228)
// AND 0x7F) x k per range of 0 to 100.
float hueFraction(std::uint8_t byte);
// A fraction to a 7-bit drive value: 0 for x not above 0 (or not a number),
// 127 from 1, otherwise min(round(x x 128), 127).
std::uint8_t toDrive(float x);
// Response curves 0 to 7 over x clamped to 0..1 (a = 1 - x): 0 to 2 rise
// fast (1 - (c a^2 + 1 - c) a, c = 0.9, 0.6, 0.3), 3 is linear, 4 to 6 rise
// slowly ((c x^2 + 1 - c) x, c = 0.3, 0.6, 0.9), 7 is always 1; others x.
float levelCurve(float x, std::uint8_t curve);

namespace Interfaces {

// The plain LED part with the model's LED count.
template <std::size_t N>
class NumLEDs : public LEDs {
 public:
  static constexpr std::size_t kNumLEDs = N;
  NumLEDs() : LEDs(N) {}
};

// The LED part of the later models with the model's LED count.
template <std::size_t N>
class NumLEDsV1 : public LEDsV1 {
 public:
  static constexpr std::size_t kNumLEDs = N;
  NumLEDsV1() : LEDsV1(N) {}

  // A level byte to a drive value: bit 7 clear: min(byte, maximum raw
  // level); bit 7 set: round(L x scale + offset), L = min(byte, 228) AND
  // 0x7F (brightnessFactors gives offset and scale).
  std::int32_t mapLevel(std::uint8_t byte, float offset, float scale) const {
    return mapLevelByte(byte, offset, scale);
  }
};

// The service-side flush of a model's controller: T is the model's
// controller class over Controller holding an LED part; N the LED bytes that
// travel. A flush sends one 'lu' request with the first N LED bytes when the
// controller is connected, the service granted output (the claim or the
// 'Ist' flag) and the part is dirty or the flush forced; otherwise the dirty
// flag stays as it was. An N above the part's byte count sends nothing.
template <class T, std::size_t N>
class LEDsImplClient : public T {
 public:
  using T::T;

  void flush(bool force) override {
    if (N > this->numLEDs()) return;
    if (!this->isConnected()) return;
    if (!this->deviceAvailable() && !this->istFlag()) return;
    if (!force && !this->isDirty()) return;
    this->takeDirty();
    std::array<std::uint8_t, N> bytes{};
    this->copyBytes(bytes);
    Message message(20 + N);
    initLedState(message, bytes);
    this->send(message);
  }
};

}  // namespace Interfaces
}  // namespace YQ::Ember2
