/*
 * Builds the byte image of a segment display panel and sends it through a controller or straight
 * to a HID display. The image holds one 16-byte block per meter, which mixes LED levels, the
 * bracket bit and the text dots, and two character rows of 16-bit segment masks. The text and
 * meter parsers go through bounds-checked setters that end in setBits(), whose masked write raises
 * dirty_ when a byte really changes. clear() raises it unconditionally, and both send() overloads
 * lower it after success, so a failed send leaves the frame marked.
 */
#include "yq/ember2/SegmentPanelFrame.hpp"

#include <cstring>
#include <string>

#include "yq/ember2/Message.hpp"

namespace YQ::Ember2 {

namespace {

// Masks of the characters 33 ('!') to 96 ('`'), then 123 ('{') to 126 ('~').
constexpr std::uint16_t kMasks33[] = {
    0x0004, 0x0204, 0x5AC0, 0x5ABB, 0x7E99, 0xA133, 0x0200, 0x00E1, 0x001E, 0xFF00, 0x5A00, 0x2000, 0x1800,
    0x0000, 0x2400, 0x24FF, 0x4231, 0x1877, 0x183F, 0x188C, 0x18BB, 0x18FB, 0x2403, 0x18FF, 0x18BF, 0x00C0,
    0x2200, 0x8400, 0x1830, 0x2100, 0x5087, 0x12F7, 0x18CF, 0x523F, 0x00F3, 0x423F, 0x18F3, 0x18C3, 0x10FB,
    0x18CC, 0x4233, 0x007C, 0x8CC0, 0x00F0, 0x05CC, 0x81CC, 0x00FF, 0x18C7, 0x80FF, 0x98C7, 0x8133, 0x4203,
    0x00FC, 0x24C0, 0xA0CC, 0xA500, 0x4500, 0x2433, 0x00E1, 0x8100, 0x001E, 0xA000, 0x0030, 0x0100};
constexpr std::uint16_t kMasks123[] = {0x8400, 0x4200, 0x2100, 0x1285};
static_assert(sizeof kMasks33 / sizeof kMasks33[0] == 96 - 33 + 1);

constexpr std::size_t kMeterBlock = 16;

// LEDs take the even bytes of a block and leave odd ones for the dots: LED 3 of meter 1 is at 16 +
// 6 = 22. LED 8 would fall on byte 16, which is LED 0 of the next meter, so it is put in byte 15
// of its own block.
std::size_t ledOffset(std::uint32_t meter, std::uint32_t led) {
  return meter * kMeterBlock + (led == 0 ? 0 : led == 8 ? 15 : 2 * led);
}

std::uint8_t levelOf(char c) {
  switch (c) {
    case '#':
      return 3;
    case '-':
      return 2;
    case '=':
      return 1;
    default:
      return 0;
  }
}

}  // namespace

// Lower-case letters fold onto the capitals: 'a' gives index 0 + 65 - 33 = 32, the entry of 'A'.
// The unsigned cast keeps bytes above 127 from turning negative; like the space, they fall through
// to 0, a blank.
std::uint16_t segmentCodeForChar(char c) {
  const int code = static_cast<unsigned char>(c);
  if (code >= 'a' && code <= 'z') return kMasks33[code - 'a' + 'A' - 33];
  if (code >= 33 && code <= 96) return kMasks33[code - 33];
  if (code >= 123 && code <= 126) return kMasks123[code - 123];
  return 0;
}

SegmentPanelFrame::SegmentPanelFrame() = default;

// The offset is not checked here, so callers must bound it first. Bits outside the mask survive,
// which lets LED 0 and the bracket, or the dots of both rows, share a byte.
void SegmentPanelFrame::setBits(std::size_t offset, std::uint8_t mask, std::uint8_t value) {
  const std::uint8_t b = std::uint8_t((image_[offset] & ~mask) | (value & mask));
  if (b == image_[offset]) return;
  image_[offset] = b;
  dirty_ = 1;
}

void SegmentPanelFrame::setMeterLED(std::uint32_t meter, std::uint32_t led, std::uint32_t level) {
  if (meter >= kGroups || led >= kLEDs) return;
  setBits(ledOffset(meter, led), 0x03, std::uint8_t(level & 3));
}

void SegmentPanelFrame::setMeterBracket(std::uint32_t meter, bool on) {
  if (meter >= kGroups) return;
  setBits(meter * kMeterBlock, 0x04, on ? 0x04 : 0x00);
}

// Row 0 uses bit 0 and row 1 bit 1 of the same byte. The last position has no dot and is refused.
// Position 2 of group 1 is byte 16 + 5 = 21.
void SegmentPanelFrame::setDot(std::uint32_t row, std::uint32_t group, std::uint32_t position, bool on) {
  if (row >= kRows || group >= kGroups || position >= kPositions - 1) return;
  const std::uint8_t bit = std::uint8_t(1u << row);
  setBits(group * kMeterBlock + 2 * position + 1, bit, on ? bit : 0);
}

void SegmentPanelFrame::setCharacter(std::uint32_t row, std::uint32_t group, std::uint32_t position,
                                     std::uint16_t mask) {
  if (row >= kRows || group >= kGroups || position >= kPositions) return;
  const std::size_t at = (row == 0 ? kRow0 : kRow1) + (group * kPositions + position) * 2;
  // The low byte goes first, whatever the byte order of the host.
  setBits(at, 0xFF, std::uint8_t(mask));
  setBits(at + 1, 0xFF, std::uint8_t(mask >> 8));
}

void SegmentPanelFrame::setCharacterFromAscii(std::uint32_t row, std::uint32_t group, std::uint32_t position, char c) {
  setCharacter(row, group, position, segmentCodeForChar(c));
  if (position <= 6) setDot(row, group, position, c == '!' || c == '.');
}

void SegmentPanelFrame::clearGroupFrom(std::uint32_t row, std::uint32_t group, std::uint32_t position) {
  for (std::uint32_t q = position; q < kPositions; ++q) {
    if (q < kPositions - 1) setDot(row, group, q, false);
    setCharacter(row, group, q, 0);
  }
}

void SegmentPanelFrame::clearRow(std::uint32_t row) {
  for (std::uint32_t g = 0; g < kGroups; ++g) clearGroupFrom(row, g, 0);
}

void SegmentPanelFrame::clearText() {
  clearRow(0);
  clearRow(1);
}

void SegmentPanelFrame::clear() {
  image_.fill(0);
  dirty_ = 1;
}

void SegmentPanelFrame::fillMeterFromStart(std::uint32_t meter, std::uint32_t n, std::uint32_t level) {
  if (meter >= kGroups || n < 1 || n > kLEDs) return;
  for (std::uint32_t k = 0; k < n; ++k) setMeterLED(meter, k, level);
}

void SegmentPanelFrame::fillMeterFromEnd(std::uint32_t meter, std::uint32_t n, std::uint32_t level) {
  if (meter >= kGroups || n < 1 || n > kLEDs) return;
  for (std::uint32_t k = kLEDs - n; k < kLEDs; ++k) setMeterLED(meter, k, level);
}

void SegmentPanelFrame::fillMeterCentred(std::uint32_t meter, std::uint32_t n, std::uint32_t level) {
  if (meter >= kGroups || n < 1 || n > kLEDs) return;
  // An even n puts the extra LED on the low side: n = 3 lights LEDs 3 to 5, n = 4 lights 2 to 5.
  const std::uint32_t from = 4 - n / 2;
  for (std::uint32_t k = from; k < from + n; ++k) setMeterLED(meter, k, level);
}

void SegmentPanelFrame::placeCharacter(std::uint32_t row, std::uint32_t group, Cursor& c, char ch) {
  if (c.i < kPositions - 1) setDot(row, group, c.i, false);
  setCharacterFromAscii(row, group, c.i, ch);
  c.last = c.i;
  ++c.i;
}

// A dot joins the character before it and takes no position of its own. When i equals last there
// is no such character, so the dot gets a blank position: "A..B" becomes A with a dot, a blank
// with a dot, then B.
void SegmentPanelFrame::placeDot(std::uint32_t row, std::uint32_t group, Cursor& c) {
  setDot(row, group, c.last, true);
  if (c.i == c.last) {
    setCharacter(row, group, c.i, 0);
    c.last = c.i = c.i + 1;
  } else {
    c.last = c.i;
  }
}

// Text too long for the group is cut off without a report, and positions it does not reach are
// blanked. A null text leaves the group as it was.
void SegmentPanelFrame::setGroupText(std::uint32_t row, std::uint32_t group, const char* text) {
  if (text == nullptr || row >= kRows || group >= kGroups) return;
  Cursor c;
  for (const char* p = text; *p != '\0' && c.i < kPositions; ++p) {
    if (*p != '.')
      placeCharacter(row, group, c, *p);
    else if (c.last < kPositions - 1)
      placeDot(row, group, c);
  }
  clearGroupFrom(row, group, c.i);
}

bool SegmentPanelFrame::parseSegmentText(std::uint32_t row, std::string_view text) {
  if (row >= kRows) return false;
  bool result = true;
  std::uint32_t group = 0;
  Cursor c;
  for (std::size_t n = 0; n < text.size(); ++n) {
    const char ch = text[n];
    if (ch == '_') {
      // A leading '_' opens group 0, which is open anyway, so "_AB_C" and "AB_C" give the same
      // row.
      if (n == 0) continue;
      clearGroupFrom(row, group, c.i);
      if (++group >= kGroups) return result;
      c = Cursor{};
      continue;
    }
    if (c.i >= kPositions) {
      // Surplus characters fail the result but parsing goes on, so the next '_' still starts its
      // group. Surplus spaces are accepted as padding.
      if (ch != ' ') result = false;
      continue;
    }
    if (ch != '.') {
      placeCharacter(row, group, c, ch);
    } else if (c.last >= kPositions - 1) {
      result = false;
    } else {
      placeDot(row, group, c);
    }
  }
  clearGroupFrom(row, group, c.i);
  for (std::uint32_t g = group + 1; g < kGroups; ++g) clearGroupFrom(row, g, 0);
  return result;
}

// '[' and '_' start a meter with the bracket on or off. "[##]_--" sets LEDs 0 and 1 of meter 0 to
// level 3 and those of meter 1 to level 2, and darkens the other LEDs.
bool SegmentPanelFrame::parseMeterPattern(std::string_view pattern) {
  bool result = true;
  std::uint32_t m = 0, k = 0;
  auto darkenFrom = [this](std::uint32_t meter, std::uint32_t led) {
    for (std::uint32_t j = led; j < kLEDs; ++j) setMeterLED(meter, j, 0);
  };
  for (std::size_t n = 0; n < pattern.size() && m < kGroups; ++n) {
    const char ch = pattern[n];
    if (ch == '[' || ch == '_') {
      if (n != 0) {
        darkenFrom(m, k);
        ++m;
        k = 0;
      }
      setMeterBracket(m, ch == '[');
    } else if (ch == ']') {
      darkenFrom(m, k);
      // Marks the meter as full, so that anything but a space before the next '[' or '_' fails the
      // result.
      k = kLEDs;
    } else if (k >= kLEDs) {
      if (ch != ' ') result = false;
    } else {
      setMeterLED(m, k, levelOf(ch));
      ++k;
    }
  }
  if (m < kGroups) darkenFrom(m, k);
  for (std::uint32_t j = m + 1; j < kGroups; ++j) darkenFrom(j, 0);
  return result;
}

bool SegmentPanelFrame::apply(std::string_view pattern, std::string_view row0, std::string_view row1) {
  // The three parts are parsed before their results are combined, so a rejected part does not keep
  // the others from being written.
  const bool a = parseMeterPattern(pattern);
  const bool b = parseSegmentText(0, row0);
  const bool c = parseSegmentText(1, row1);
  return a || b || c;
}

// The frame stays untouched until three lines have been read. The last one may end with the stream
// instead of a newline.
bool SegmentPanelFrame::read(std::istream& in) {
  if (!in) return false;
  std::string lines[3];
  for (auto& line : lines) {
    if (!std::getline(in, line)) return false;
    // A line ended by CR LF: the CR is no character of the line.
    if (!in.eof() && !line.empty() && line.back() == '\r') line.pop_back();
  }
  return apply(lines[0], lines[1], lines[2]);
}

bool SegmentPanelFrame::send(Controller& controller) {
  DisplayRegion region = allocDisplayRegion(0, RegionRect{0, 0, kCellsX, kCellsY}, std::uint32_t(kSize));
  std::memcpy(region.data, image_.data(), kSize);
  if (!controller.send(region.message) || !replyIsTrue(region.message)) return false;
  dirty_ = 0;
  return true;
}

bool SegmentPanelFrame::send(Display::GenericHID& display) {
  if (!display.writeCustomFrame(image_.data())) return false;
  dirty_ = 0;
  return true;
}

}  // namespace YQ::Ember2
