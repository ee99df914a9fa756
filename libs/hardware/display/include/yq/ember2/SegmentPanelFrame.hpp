#pragma once
// The frame of a panel of 16-segment characters with dots and short LED
// level meters (the "Custom" pixel format): 432 bytes in nine groups, each
// with a meter of nine LEDs and, on two rows, eight character cells with a
// dot after each of the first seven.
//
//   0-143    nine 16-byte meter blocks, group g at 16 g: byte 0 bits 0-1
//            LED 0 and bit 2 the bracket; byte 2k (k 1..7) LED k; byte 15
//            LED 8; byte 2p + 1 (p 0..6) the dot after position p, bit 0
//            row 0 and bit 1 row 1
//   144-287  row 0: 72 masks (16-bit little-endian), group g position p at
//            144 + (8 g + p) x 2
//   288-431  row 1 the same from 288
//
// A frame is sent as a display-region message of 72 x 3 two-byte cells to
// the hardware service, or on the direct side through the screen's data
// reports. `dirty` is set by every change and cleared when a send succeeds.
#include <array>
#include <cstdint>
#include <istream>
#include <string_view>

#include "yq/ember2/Controller.hpp"
#include "yq/ember2/HIDDisplay.hpp"

namespace YQ::Ember2 {

// The 16-segment mask of a character (bit i lights segment i; bits 0-7 the
// outer frame, 8-15 the inner segments); lower-case letters as upper-case;
// 0 for the space, the full stop and every code outside 33..126.
std::uint16_t segmentCodeForChar(char c);

class SegmentPanelFrame {
 public:
  static constexpr std::size_t kSize = 432;
  static constexpr std::uint32_t kGroups = 9, kLEDs = 9, kPositions = 8, kRows = 2;
  static constexpr std::size_t kRow0 = 144, kRow1 = 288;
  static constexpr std::int32_t kCellsX = 72, kCellsY = 3;

  // All zeros, dirty.
  SegmentPanelFrame();

  // Arguments out of range are ignored (meter or group above 8, row above
  // 1, LED above 8, position above 7, dot position above 6); `dirty` is set
  // only when a byte changes.
  void setMeterLED(std::uint32_t meter, std::uint32_t led, std::uint32_t level);
  void setMeterBracket(std::uint32_t meter, bool on);
  void setDot(std::uint32_t row, std::uint32_t group, std::uint32_t position, bool on);
  void setCharacter(std::uint32_t row, std::uint32_t group, std::uint32_t position, std::uint16_t mask);
  // The character's mask; at positions 0..6 its dot lit for '!' and '.'.
  void setCharacterFromAscii(std::uint32_t row, std::uint32_t group, std::uint32_t position, char c);
  void clearGroupFrom(std::uint32_t row, std::uint32_t group, std::uint32_t position);
  void clearRow(std::uint32_t row);
  void clearText();
  void clear();

  // n LEDs (1..9) of a meter at the level: from LED 0, ending at LED 8, or
  // centred on LED 4; the other LEDs keep theirs.
  void fillMeterFromStart(std::uint32_t meter, std::uint32_t n, std::uint32_t level);
  void fillMeterFromEnd(std::uint32_t meter, std::uint32_t n, std::uint32_t level);
  void fillMeterCentred(std::uint32_t meter, std::uint32_t n, std::uint32_t level);

  // Up to eight characters into a group, a '.' lighting the dot of the
  // character before it (or of a blank cell); the rest of the group blanked.
  void setGroupText(std::uint32_t row, std::uint32_t group, const char* text);

  // Meter levels: '#' 3, '-' 2, '=' 1, other characters 0; '[' or '_'
  // starts the next meter (with or without its bracket), ']' ends the
  // meter's lit part. False when a character was dropped (a space past the
  // ninth LED is not counted).
  bool parseMeterPattern(std::string_view pattern);
  // A row's groups separated by '_' (a leading '_' ignored), each as
  // setGroupText; a tenth group and what follows are ignored. False when a
  // character was dropped (past position 7, a space excepted) or a '.'
  // followed position 7.
  bool parseSegmentText(std::uint32_t row, std::string_view text);
  // All three parses; true when at least one was.
  bool apply(std::string_view pattern, std::string_view row0, std::string_view row1);
  // Three lines (a CR before the LF dropped): pattern, row 0, row 1; false
  // when the stream failed before or while reading them.
  bool read(std::istream& in);

  // A display-region message for display 0 over {0, 0, 72, 3} with the
  // 432 bytes; true (dirty cleared) when the service answered "true".
  bool send(Controller& controller);
  // The 432 bytes over the screen's whole area as its data reports; dirty
  // cleared when they went out.
  bool send(Display::GenericHID& display);

  const std::array<std::uint8_t, kSize>& data() const { return image_; }
  bool dirty() const { return dirty_ != 0; }
  void setDirty(bool dirty) { dirty_ = dirty ? 1 : 0; }

 private:
  void setBits(std::size_t offset, std::uint8_t mask, std::uint8_t value);
  // The group-text rules shared by setGroupText and parseSegmentText.
  struct Cursor {
    std::uint32_t i = 0, last = 0;
  };
  void placeCharacter(std::uint32_t row, std::uint32_t group, Cursor& c, char ch);
  void placeDot(std::uint32_t row, std::uint32_t group, Cursor& c);

  std::array<std::uint8_t, kSize> image_{};
  std::uint8_t dirty_ = 1;
};

}  // namespace YQ::Ember2
