/*
 * Keeps one byte per LED channel and turns requests for colour, level, RGB, HSV and brightness
 * into those bytes. Setters end in setRaw, or in allOff, and these raise dirty_ only when a byte
 * really changed. The base class packs a byte as colour * 4 + level, while the colour and level
 * setters of LEDsV1 first ask describeLED for the type of LED and encode for that. In the V1 level
 * functions a byte with bit 7 set carries a percentage and any other byte a direct drive level.
 * The free functions at the end convert colour names, level and hue bytes, and response curves.
 */
#include "yq/ember2/LEDs.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "yq/uia/ColorConversions.hpp"

namespace YQ::Ember2 {

namespace {

// The byte vector is not locked: setters and a flush may meet on a byte, so
// every access is a relaxed atomic one (plain moves on the machine).
std::uint8_t load(const std::uint8_t& b) {
  // atomic_ref needs a non-const object here, hence the cast; the load itself writes nothing.
  return std::atomic_ref<std::uint8_t>(const_cast<std::uint8_t&>(b)).load(std::memory_order_relaxed);
}
void store(std::uint8_t& b, std::uint8_t v) { std::atomic_ref<std::uint8_t>(b).store(v, std::memory_order_relaxed); }

// The bytes a Mono LED takes for levels 0 to 3.
constexpr std::array<std::uint8_t, 4> kMonoLevels = {128, 158, 228, 255};

// x limited to lo..hi; not a number counts as lo.
float clampf(float x, float lo, float hi) {
  if (!(x > lo)) return lo;
  return x < hi ? x : hi;
}

// The percentage of a level byte with bit 7 set (229 to 255 count as 100).
std::uint8_t percentOf(std::uint8_t byte) { return std::uint8_t(std::min<std::uint8_t>(byte, 228) & 0x7F); }

}  // namespace

namespace Interfaces {

// ---------------------------------------------------------------------------
// LEDs

LEDs::LEDs(std::size_t count) : bytes_(count, 0x7C) {}

LEDs::~LEDs() = default;

bool LEDs::setRaw(std::uint32_t index, std::uint8_t value) {
  if (index >= bytes_.size()) return false;
  if (load(bytes_[index]) == value) return false;
  // The byte is stored before the flag is raised, so a flush that clears the flag and then copies
  // the bytes does not lose the change.
  store(bytes_[index], value);
  dirty_.exchange(1);
  return true;
}

std::uint8_t LEDs::raw(std::uint32_t index) const { return index < bytes_.size() ? load(bytes_[index]) : 0; }

std::size_t LEDs::copyBytes(std::span<std::uint8_t> out) const {
  const std::size_t n = std::min(out.size(), bytes_.size());
  // Bytes are read one at a time, so a copy made during a setter call can mix old and new values.
  for (std::size_t i = 0; i < n; ++i) out[i] = load(bytes_[i]);
  return n;
}

bool LEDs::decodeColorByte(std::uint32_t index, ColorByte& out) const {
  if (index >= bytes_.size()) return false;
  out = decodeColorByte(load(bytes_[index]));
  return true;
}

bool LEDs::setColorIndex(std::uint32_t index, std::uint32_t colour) {
  if (index >= bytes_.size()) return false;
  // The two low bits hold the level and are kept: 0x7E with colour 5 becomes 5 * 4 + 2 = 22.
  return setRaw(index, std::uint8_t(colour * 4 + (raw(index) & 3)));
}

bool LEDs::setColor(std::uint32_t index, std::uint32_t colour, std::uint32_t level) {
  // level must be 0 to 3, or it spills into the colour bits.
  return setRaw(index, std::uint8_t(colour * 4 + level));
}

bool LEDs::setLevel(std::uint32_t index, std::uint32_t level) {
  if (index >= bytes_.size()) return false;
  std::uint32_t k = raw(index) & 0x7C;
  // A byte without colour takes colour 31, so a level set on a dark LED has a colour to show:
  // level 2 on byte 0 gives 0x7E.
  if (k == 0) k = 0x7C;
  return setRaw(index, std::uint8_t(k + level));
}

bool LEDs::turnOff(std::uint32_t index) { return setRaw(index, 0); }

bool LEDs::allOff() {
  bool changed = false;
  for (auto& b : bytes_) {
    if (load(b) != 0) {
      store(b, 0);
      changed = true;
    }
  }
  if (changed) dirty_.exchange(1);
  return changed;
}

bool LEDs::describeLED(LEDAddress& address) {
  if (address.index >= bytes_.size()) return false;
  const std::uint32_t index = address.index;
  // Clears whatever group data the caller passed in; only the index survives.
  address = LEDAddress{};
  address.index = index;
  address.type = LEDType::Mono;
  return true;
}

bool LEDs::lookupLED(std::uint8_t, std::uint32_t, LEDAddress&) { return false; }

bool LEDs::nextInGroup(LEDAddress& a) {
  // On false the address is left unchanged, so a loop can run until the last LED of the group.
  if (a.index >= bytes_.size() || a.groupKind == 0 || a.position + 1 >= a.groupSize) return false;
  a.index += a.type == LEDType::RGB ? 3 : 1;
  a.position += 1;
  return true;
}

bool LEDs::nextInRange(LEDAddress& a) {
  if (a.index >= bytes_.size() || a.groupRows == 0 || a.row + 1 >= a.groupRows) return false;
  const std::uint32_t step = a.type == LEDType::RGB ? 3 : 1;
  a.index = a.index + step * a.groupSize - a.position;
  a.row += 1;
  return true;
}

// ---------------------------------------------------------------------------
// LEDsV1

LEDsV1::LEDsV1(std::size_t count) : LEDs(count) {
  // The base constructor fills the bytes with 0x7C, so setting each to 0 counts as a change and
  // leaves dirty_ raised for a first flush.
  for (std::uint32_t i = 0; i < count; ++i) setRaw(i, 0);
}

bool LEDsV1::setColorIndex(std::uint32_t index, std::uint32_t colour) {
  LEDAddress a;
  a.index = index;
  if (!describeLED(a) || a.type != LEDType::Indexed) return false;
  return LEDs::setColorIndex(index, colour);
}

bool LEDsV1::setColor(std::uint32_t index, std::uint32_t colour, std::uint32_t level) {
  LEDAddress a;
  a.index = index;
  if (!describeLED(a)) return false;
  const std::uint8_t c = std::uint8_t(colour), l = std::uint8_t(level);
  switch (a.type) {
    case LEDType::Mono:
      if (c == 0 || l > 3) {
        turnOff(index);
        return true;
      }
      return setRaw(index, kMonoLevels[l]);
    case LEDType::Indexed:
      return setRaw(index, std::uint8_t((c & 0x3F) * 4 + l));
    case LEDType::RGB: {
      if (c == 0) return setRGB(index, 0, 0, 0);
      // Colours 1 to 19 use entries 0 to 18. Colour 30 shares entry 17 with colour 18, and the
      // rest fall back to entry 18.
      const std::size_t entry = c >= 1 && c <= 19 ? c - 1u : c == 30 ? 17u : 18u;
      const LEDPaletteEntry& e = (*colorTable())[entry];
      // Levels 2 and 3 take the bright word, others the dim one; red is in bits 16 to 23, blue in
      // the lowest eight.
      const std::uint32_t word = l == 2 || l == 3 ? e.bright : e.dim;
      return setRGB(index, std::uint8_t(word >> 16), std::uint8_t(word >> 8), std::uint8_t(word));
    }
    default:
      return false;
  }
}

bool LEDsV1::setLevel(std::uint32_t index, std::uint32_t level) {
  LEDAddress a;
  a.index = index;
  if (!describeLED(a)) return false;
  switch (a.type) {
    case LEDType::Indexed:
      // Unlike the base version, colour 0 stays 0 here.
      return setRaw(index, std::uint8_t(level + (raw(index) & 0x7C)));
    case LEDType::Mono:
      if (level > 3) return false;
      return setRaw(index, kMonoLevels[level]);
    default:
      return false;
  }
}

bool LEDsV1::turnOff(std::uint32_t index) {
  LEDAddress a;
  a.index = index;
  if (!describeLED(a)) return false;
  switch (a.type) {
    case LEDType::Mono:
    case LEDType::Indexed:
      return setRaw(index, 0);
    case LEDType::RGB:
      // Only the index of the first component switches an RGB LED off; the other two return false.
      return a.component == 0 && setRGB(index, 0, 0, 0);
    default:
      return false;
  }
}

bool LEDsV1::setRawClamped(std::uint32_t index, std::uint8_t value) {
  // Percentages pass uncapped, because mapLevelByte scales them later. With a maximum of 100, 120
  // becomes 100 but 0x90 stays.
  if (value > maxRawLevel_ && (value & 0x80) == 0) value = maxRawLevel_;
  return setRaw(index, value);
}

bool LEDsV1::setRGB(std::uint32_t index, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  LEDAddress a;
  a.index = index;
  if (!describeLED(a) || a.type != LEDType::RGB) return false;
  const std::uint32_t first = index - a.component;
  // The results are stored before they are combined: with || directly between the calls, the first
  // change would skip the remaining channels.
  const bool changedR = setRawClamped(first, r);
  const bool changedG = setRawClamped(first + 1, g);
  const bool changedB = setRawClamped(first + 2, b);
  return changedR || changedG || changedB;
}

const LEDPalette* LEDsV1::colorTable() const { return &baseLEDPalette; }

// Gives the line percent * scale + offset used by mapLevelByte. 100 percent yields m * a and 0
// percent the dimmed share d of that. With maximum 127 and both settings at 100, a is 1 and d is
// 0.4, so the line runs from 50.8 to 127.
void LEDsV1::brightnessFactors(float& offset, float& scale) const {
  const float m = float(maxRawLevel_);
  const float a = float(brightness_) * 0.009f + 0.1f;
  const float d = float(dimming_) * 0.004f;
  offset = m * a * d;
  scale = (1.0f - d) * a * m * 0.01f;
}

std::uint8_t LEDsV1::brightnessFactorsClamped(float& offset, float& scale, float factor) const {
  const float m = float(maxRawLevel_);
  // Same line as brightnessFactors, but brightness is held to 0.5..1 and dimming to 0.25..0.5
  // before factor is applied.
  const float b = clampf(float(brightness_) * 0.01f, 0.5f, 1.0f);
  const float x = factor * clampf(float(dimming_) * 0.01f, 0.25f, 0.5f);
  offset = m * b * x;
  scale = m * b * (1.0f - x) * 0.01f;
  return maxRawLevel_;
}

void LEDsV1::setBrightnessFromRaw(std::uint8_t full, std::uint8_t dim) {
  // Inverts brightnessFactors: with maximum 100, full 55 and dim 11 give dimming 0.2 * 250 = 50
  // and brightness 0.45 * 111.11 = 50. A zero divisor leaves both settings as they are.
  if (full == 0 || maxRawLevel_ == 0) return;
  // A small full level gives a dimming far above 100 and one below a tenth
  // of the maximum a negative brightness: both are limited to 0 to 100.
  dimming_ = std::uint32_t(std::clamp(lroundf(float(dim) / float(full) * 250.0f), 0L, 100L));
  brightness_ = std::uint32_t(std::clamp(lroundf((float(full) / float(maxRawLevel_) - 0.1f) * 111.111115f), 0L, 100L));
}

std::uint32_t LEDsV1::setBrightnessFromRawClamped(std::uint8_t full, std::uint8_t dim, float factor) {
  // Inverts brightnessFactorsClamped for the same factor. Inputs that cannot be divided by keep
  // both settings, and the current dimming is returned.
  if (full == 0 || maxRawLevel_ == 0 || factor == 0.0f || std::isnan(factor)) return dimming_;
  brightness_ = std::uint32_t(lroundf(clampf(float(full) / float(maxRawLevel_), 0.5f, 1.0f) * 100.0f));
  dimming_ = std::uint32_t(lroundf(clampf(float(dim) / float(full) / factor, 0.25f, 0.5f) * 100.0f));
  return dimming_;
}

std::int32_t LEDsV1::mapLevelByte(std::uint8_t byte, float offset, float scale) const {
  if ((byte & 0x80) == 0) return std::min(byte, maxRawLevel_);
  // With offset 50.8 and scale 0.762, byte 178 means 50 percent and gives 88.9, rounded to 89.
  return std::int32_t(lroundf(float(percentOf(byte)) * scale + offset));
}

bool LEDsV1::setFraction(std::uint32_t index, float x) {
  // Stores a direct level and truncates: half of 127 becomes 63.
  return setRawClamped(index, std::uint8_t(float(maxRawLevel_) * clampf(x, 0.0f, 1.0f)));
}

bool LEDsV1::setPercent(std::uint32_t index, float x) {
  // Stores a percentage instead, so later brightness changes still apply: 0.3 becomes 128 + 30 =
  // 158.
  return setRawClamped(index, std::uint8_t(0x80 | lroundf(clampf(100.0f * x, 0.0f, 100.0f))));
}

namespace {
struct Drive {
  std::uint8_t r, g, b;
};
Drive hsvDrive(std::uint8_t hue, std::uint8_t saturation, std::uint8_t value) {
  float r = 0, g = 0, b = 0;
  UIA::hsvToRgb(hueFraction(hue), levelFraction(saturation), levelFraction(value), r, g, b);
  return {toDrive(r), toDrive(g), toDrive(b)};
}
}  // namespace

bool LEDsV1::setHSV(std::uint32_t index, std::uint8_t hue, std::uint8_t saturation, std::uint8_t value) {
  const Drive d = hsvDrive(hue, saturation, value);
  return setRGB(index, d.r, d.g, d.b);
}

bool LEDsV1::setHSVChannels(std::uint32_t indexR, std::uint32_t indexG, std::uint32_t indexB, std::uint8_t hue,
                            std::uint8_t saturation, std::uint8_t value) {
  const Drive d = hsvDrive(hue, saturation, value);
  // The three channels are written by index without asking describeLED, so they need not be
  // neighbours.
  const bool changedR = setRawClamped(indexR, d.r);
  const bool changedG = setRawClamped(indexG, d.g);
  const bool changedB = setRawClamped(indexB, d.b);
  return changedR || changedG || changedB;
}

}  // namespace Interfaces

// ---------------------------------------------------------------------------
// Colour helpers

const std::string& colorName(int number) {
  // Made on first use from the constant table; no start-up object.
  static const std::array<std::string, Interfaces::kLEDPaletteSize + 1> names = [] {
    std::array<std::string, Interfaces::kLEDPaletteSize + 1> n;
    // The numbers in ledColorNames index the array and must stay below kLEDPaletteSize, whose slot
    // holds the fallback name.
    for (const auto& [num, name] : ledColorNames) n[std::size_t(num)] = std::string(name);
    n.back() = "<Undefined>";
    return n;
  }();
  // The number is looked up before it is used as an index, so negative and unknown numbers get the
  // fallback.
  for (const auto& entry : ledColorNames)
    if (entry.number == number) return names[std::size_t(number)];
  return names.back();
}

int colorFromName(const std::string& name) {
  for (const auto& entry : ledColorNames)
    if (entry.name == name) return entry.number;
  // An unknown name gives 0.
  return 0;
}

float levelFraction(std::uint8_t byte) {
  if (byte & 0x80) return float(percentOf(byte)) * 0.01f;
  // Up to 96 the slope is 1/128, reaching 0.75; above it a slope of 1/124 takes 126 to 0.992, and
  // 127 is exactly 1.
  if (byte <= 96) return float(byte) / 128.0f;
  if (byte == 127) return 1.0f;
  return float(byte - 96) / 124.0f + 0.75f;
}

float hueFraction(std::uint8_t byte) {
  // The divisor changes by section so that whole bytes hit the sixths of the colour circle: 21/126
  // is 1/6, 43/129 is 1/3, 85/127.5 is 2/3 and 107/128.4 is 5/6. The percentages below do the same
  // with 17/102, 33/99, 67/100.5 and 83/99.6.
  if ((byte & 0x80) == 0) {
    float k;
    if (byte <= 21)
      k = 1.0f / 126.0f;
    else if (byte <= 43)
      k = 1.0f / 129.0f;
    else if (byte <= 64)
      k = 1.0f / 128.0f;
    else if (byte <= 85)
      k = 1.0f / 127.5f;
    else if (byte <= 107)
      k = float(1.0 / 128.4);
    else
      k = 1.0f / 128.0f;
    return float(byte) * k;
  }
  const std::uint8_t l = percentOf(byte);
  float k;
  if (l <= 17)
    k = 1.0f / 102.0f;
  else if (l <= 33)
    k = 1.0f / 99.0f;
  else if (l <= 50)
    k = 0.01f;
  else if (l <= 67)
    k = 1.0f / 100.5f;
  else
    k = float(1.0 / 99.6);
  return float(l) * k;
}

std::uint8_t toDrive(float x) {
  // The negated test also sends not a number to 0. Results stay at 127 or below, so bit 7 is never
  // set.
  if (!(x > 0.0f)) return 0;
  if (x >= 1.0f) return 127;
  return std::uint8_t(std::min(lroundf(x * 128.0f), 127L));
}

float levelCurve(float x, std::uint8_t curve) {
  x = clampf(x, 0.0f, 1.0f);
  const float a = 1.0f - x;
  // Curves 4 to 6 bend ever further below the straight line, and 2 down to 0 are their mirror
  // images above it: 0.5 gives 0.1625 on curve 6 and 0.8375 on curve 0. Curve 7 is full at any
  // input.
  switch (curve) {
    case 0:
      return 1.0f - (0.9f * a * a + 0.1f) * a;
    case 1:
      return 1.0f - (0.6f * a * a + 0.4f) * a;
    case 2:
      return 1.0f - (0.3f * a * a + 0.7f) * a;
    case 3:
      return x;
    case 4:
      return (0.3f * x * x + 0.7f) * x;
    case 5:
      return (0.6f * x * x + 0.4f) * x;
    case 6:
      return (0.9f * x * x + 0.1f) * x;
    case 7:
      return 1.0f;
    default:
      return x;
  }
}

}  // namespace YQ::Ember2
