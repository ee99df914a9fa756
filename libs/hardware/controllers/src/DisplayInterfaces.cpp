/*
 * Works out what a display has to show and keeps the updates small. For LCDs, two pictures are
 * compared and only the rectangle that differs, cut to an optional clip, is drawn. For digit
 * displays, numbers become segment patterns, which go out either as levels of single LEDs or as
 * one packed word in a request.
 */
#include "yq/ember2/DisplayInterfaces.hpp"

#include <algorithm>
#include <cstring>

namespace YQ::Ember2 {

namespace {
constexpr std::uint8_t kSevenSegment[10] = {63, 6, 91, 79, 102, 109, 125, 7, 127, 111};

// Right and bottom are exclusive: a single changed pixel at x 2, y 1 gives left 2, top 1, right 3,
// bottom 2. False means either different sizes, with out untouched, or no difference, with out set
// to an empty rectangle.
bool pixelBounds(const UIA::Picture& previous, const UIA::Picture& picture, UIA::Rect& out, UIA::Picture* copyInto) {
  if (previous.width() != picture.width() || previous.height() != picture.height()) return false;
  const std::int32_t w = picture.width(), h = picture.height();
  std::int32_t left = w, top = h, right = 0, bottom = 0;
  const std::uint32_t* a = previous.pixels();
  const std::uint32_t* b = picture.pixels();
  std::uint32_t* write = copyInto != nullptr ? copyInto->pixels() : nullptr;
  if (a != nullptr && b != nullptr && w > 0) {
    const std::size_t rowBytes = std::size_t(w) * 4;
    for (std::int32_t y = 0; y < h; ++y) {
      const std::uint32_t* ra = a + std::size_t(y) * std::size_t(w);
      const std::uint32_t* rb = b + std::size_t(y) * std::size_t(w);
      // An unchanged row costs one memcmp; a changed one is searched from
      // both ends for its first and last difference.
      if (std::memcmp(ra, rb, rowBytes) == 0) continue;
      // The searches need no bounds check, because memcmp has shown that the row holds a
      // difference.
      std::int32_t first = 0, last = w - 1;
      while (ra[first] == rb[first]) ++first;
      while (ra[last] == rb[last]) --last;
      if (write != nullptr) {
        std::uint32_t* rw = write + std::size_t(y) * std::size_t(w);
        // The target may be the previous picture itself, so a row is copied only after its
        // comparison is finished.
        std::memcpy(rw + first, rb + first, std::size_t(last - first + 1) * 4);
      }
      left = std::min(left, first);
      right = std::max(right, last + 1);
      top = std::min(top, y);
      bottom = y + 1;
    }
  }
  out = UIA::Rect{left, top, right, bottom};
  return !out.isEmpty();
}
}  // namespace

std::uint32_t encodeSevenSegment(std::uint32_t number, std::uint32_t digits) {
  const std::uint32_t minimum = std::min<std::uint32_t>(digits, 4);
  std::uint32_t word = 0;
  // Digits is a minimum padded with zeros, and the lowest decimal digit takes the lowest byte. For
  // 42 with 3 digits the bytes are the patterns of 2, 4 and 0; for 12345 the leading 1 is dropped.
  for (std::uint32_t produced = 0; (number != 0 || produced < minimum) && produced < 4; ++produced) {
    word |= std::uint32_t(kSevenSegment[number % 10]) << (8 * produced);
    number /= 10;
  }
  return word;
}

namespace Interfaces {

bool LCDDisplay::changedPixelBounds(UIA::Picture& previous, const UIA::Picture& picture, UIA::Rect& out, bool copy) {
  return pixelBounds(previous, picture, out, copy ? &previous : nullptr);
}

bool LCDDisplay::changedPixelBounds(const UIA::Picture& previous, const UIA::Picture& picture, UIA::Rect& out) {
  return pixelBounds(previous, picture, out, nullptr);
}

bool LCDDisplay::drawChangedPicture(std::uint32_t display, const UIA::Picture& picture, const UIA::Rect* clip,
                                    const UIA::Picture* previous) {
  if (previous == nullptr) return drawPicture(display, picture, 0, clip);
  UIA::Rect area;
  // Nothing to draw counts as success. The previous picture is not updated here; that is left to
  // the caller.
  if (!changedPixelBounds(*previous, picture, area)) return true;
  if (clip != nullptr) {
    if (clip->isEmpty()) return true;
    // An area from 10 to 50 and a clip from 30 to 80 leave 30 to 50. Without overlap, left ends up
    // beyond right, which the empty test below catches.
    const UIA::Rect both{std::max(area.left, clip->left), std::max(area.top, clip->top),
                         std::min(area.right, clip->right), std::min(area.bottom, clip->bottom)};
    area = both;
  }
  if (area.isEmpty()) return true;
  return drawPicture(display, picture, 0, &area);
}

bool LCDDisplay::writeRawData(const std::uint8_t*, std::size_t) { return false; }

bool LEDDisplay::setDigit(std::uint32_t digit, std::uint32_t value, std::uint32_t extra) {
  return setSegments(digit, std::uint8_t(kDigitPatterns[value % 10] | (extra & 0xFF)));
}

bool setSegmentLEDs(LEDs& leds, const LEDDigitLayout& layout, std::uint32_t digit, std::uint8_t segments) {
  if (digit >= layout.bases.size()) return false;
  bool changed = false;
  for (unsigned bit = layout.firstBit; bit < 8; ++bit) {
    // With firstBit 1 and base 20, bits 1 to 7 drive LEDs 20 to 26 and bit 0 is ignored.
    const std::uint32_t index = layout.bases[digit] + bit - layout.firstBit;
    const bool lit = ((segments >> bit) & 1) != 0;
    changed |= lit ? leds.setLevel(index, 2) : leds.turnOff(index);
  }
  return changed;
}

bool FourDigitSegments::setAllDigits(Controller& controller, std::uint8_t d0, std::uint8_t d1, std::uint8_t d2,
                                     std::uint8_t d3) {
  if (!controller.isConnected()) return false;
  // Connected but without a device, the call succeeds without sending, and word_ keeps its old
  // value.
  if (!controller.deviceAvailable()) return true;
  // The first digit takes the highest byte: 1, 2, 3, 4 pack to 0x01020304.
  word_ = std::uint32_t(d0) << 24 | std::uint32_t(d1) << 16 | std::uint32_t(d2) << 8 | d3;
  Message m(24);
  initRequest(m, MessageCode::dsV, {0, word_});
  return controller.send(m);
}

}  // namespace Interfaces
}  // namespace YQ::Ember2
