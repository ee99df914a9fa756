// Segment panel frames: the byte layout, the setters' dirty rule, the meter
// and text languages as tables, the three-line reader, and both ways out
// (the hardware service's display-region message and the screen's data
// reports).
#include "yq/ember2/SegmentPanelFrame.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/sim/hardware_service.hpp"
#include "platform/sim/hid_device.hpp"
#include "platform/testing/ipc_dir.hpp"
#include "platform/usb_bus.hpp"
#include "yq/ember2/ControllerListener.hpp"

namespace YQ::Ember2 {
namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// A meter takes 16 bytes: LED 0 sits at byte 0, LEDs 1 to 7 at the even bytes 2 to 14, and LED 8
// at byte 15. LED 8 of meter 8 is thus byte 8 * 16 + 15 = 143. The mask 3 drops the bracket bit,
// which shares LED 0's byte.
std::uint32_t led(const SegmentPanelFrame& f, std::uint32_t m, std::uint32_t k) {
  const std::size_t at = m * 16 + (k == 0 ? 0 : k == 8 ? 15 : 2 * k);
  return f.data()[at] & 3;
}
bool bracket(const SegmentPanelFrame& f, std::uint32_t m) { return (f.data()[m * 16] & 4) != 0; }
// Character masks are 16 bits, low byte first, in two rows of 144 bytes that follow the 144 meter
// bytes. Row 1, group 8, position 7 gives 288 + 71 * 2 = 430, the frame's last two bytes.
std::uint16_t mask(const SegmentPanelFrame& f, std::uint32_t row, std::uint32_t g, std::uint32_t p) {
  const std::size_t at = 144 * (row + 1) + (8 * g + p) * 2;
  return std::uint16_t(f.data()[at] | f.data()[at + 1] << 8);
}
// Dots live in the odd bytes between a meter's LEDs, one bit per text row. Keep p below 7:
// position 7 would land on byte 15, which holds LED 8.
bool dot(const SegmentPanelFrame& f, std::uint32_t row, std::uint32_t g, std::uint32_t p) {
  return (f.data()[g * 16 + 2 * p + 1] >> row) & 1;
}
// The nine LED levels of every meter as one string of digits.
std::string levels(const SegmentPanelFrame& f, std::uint32_t m) {
  std::string s;
  for (std::uint32_t k = 0; k < 9; ++k) s += char('0' + led(f, m, k));
  return s;
}

TEST(SegmentCodeTest, MasksOfTheCharacters) {
  // Lower case shares the mask of upper case, and characters without a glyph give 0. char(200) is
  // negative where char is signed, so the lookup has to cope with that too.
  const std::pair<char, std::uint16_t> cases[] = {
      {'!', 0x0004}, {'"', 0x0204}, {'0', 0x24FF},  {'9', 0x18BF},  {'@', 0x12F7}, {'A', 0x18CF}, {'a', 0x18CF},
      {'Z', 0x2433}, {'z', 0x2433}, {'_', 0x0030},  {'`', 0x0100},  {'{', 0x8400}, {'~', 0x1285}, {'.', 0},
      {' ', 0},      {'\0', 0},     {char(127), 0}, {char(200), 0}, {'X', 0xA500}, {'/', 0x2400}, {'M', 0x05CC}};
  // The failure message prints the character's number because several cases are unprintable.
  for (const auto& [c, m] : cases) EXPECT_EQ(segmentCodeForChar(c), m) << int(c);
}

TEST(SegmentPanelFrameTest, LayoutOffsetsAndDirtyRule) {
  SegmentPanelFrame f;
  // A new frame is dirty although it is all zero, so the flag has to be cleared before a setter's
  // effect on it can be seen.
  EXPECT_TRUE(f.dirty());
  EXPECT_EQ(f.data(), (std::array<std::uint8_t, 432>{}));
  f.setDirty(false);
  // Group 0, position 3 is byte 2 * 3 + 1 = 7, and row 1 is bit 1, hence 0x02.
  f.setDot(1, 0, 3, true);
  EXPECT_EQ(f.data()[7], 0x02);
  EXPECT_TRUE(f.dirty());
  f.setDirty(false);
  f.setDot(1, 0, 3, true);
  EXPECT_FALSE(f.dirty()) << "an unchanged byte";
  f.setCharacter(1, 8, 7, 0x1234);
  EXPECT_EQ(f.data()[430], 0x34);
  EXPECT_EQ(f.data()[431], 0x12);
  f.setCharacter(0, 0, 0, 0xBEEF);
  EXPECT_EQ(f.data()[144], 0xEF);
  f.setMeterLED(8, 8, 3);
  EXPECT_EQ(f.data()[143], 3);
  // Level and bracket of meter 2 share byte 2 * 16 = 32: level 2 plus bracket bit 4 gives 6.
  // Changing the level to 1 must keep the bracket, giving 5.
  f.setMeterLED(2, 0, 2);
  f.setMeterBracket(2, true);
  EXPECT_EQ(f.data()[32], 0x06);
  f.setMeterLED(2, 0, 1);
  EXPECT_EQ(f.data()[32], 0x05) << "only the level bits";
  f.setDot(0, 4, 6, true);
  EXPECT_EQ(f.data()[4 * 16 + 13], 0x01);
  // Out of range: nothing changes, not even dirty.
  const auto before = f.data();
  // The flag is cleared first so that a rejected call that still marked the frame would show. Each
  // call below has one index just past its limit: 9 meters, 9 LEDs, 2 rows, 9 groups, 7 dots or 8
  // characters.
  f.setDirty(false);
  f.setMeterLED(9, 0, 3);
  f.setMeterLED(0, 9, 3);
  f.setMeterBracket(9, true);
  f.setDot(2, 0, 0, true);
  f.setDot(0, 9, 0, true);
  f.setDot(0, 0, 7, true);
  f.setCharacter(2, 0, 0, 1);
  f.setCharacter(0, 9, 0, 1);
  f.setCharacter(0, 0, 8, 1);
  EXPECT_EQ(f.data(), before);
  EXPECT_FALSE(f.dirty());
  // The ASCII setter lights the dot for '!' and '.', not at position 7.
  f.setCharacterFromAscii(0, 1, 2, '!');
  EXPECT_TRUE(dot(f, 0, 1, 2));
  EXPECT_EQ(mask(f, 0, 1, 2), 0x0004);
  // Writing a character without a dot also puts out the dot that '!' left in the same cell.
  f.setCharacterFromAscii(0, 1, 2, 'B');
  EXPECT_FALSE(dot(f, 0, 1, 2));
}

TEST(SegmentPanelFrameTest, MeterFills) {
  struct Case {
    int kind;  // 0 start, 1 end, 2 centred
    std::uint32_t n;
    std::string levels;
  };
  // A count of 10 is not clamped to nine but lights nothing. A centred fill starts at (9 - n) / 2
  // rounded down, so n = 2 starts at LED 3 and an even count leans towards the start.
  const Case cases[] = {{0, 1, "200000000"}, {0, 9, "222222222"}, {0, 10, "000000000"}, {0, 0, "000000000"},
                        {1, 3, "000000222"}, {1, 9, "222222222"}, {1, 10, "000000000"}, {2, 3, "000222000"},
                        {2, 1, "000020000"}, {2, 2, "000220000"}, {2, 9, "222222222"},  {2, 10, "000000000"}};
  for (const auto& c : cases) {
    SegmentPanelFrame f;
    if (c.kind == 0) f.fillMeterFromStart(2, c.n, 2);
    if (c.kind == 1) f.fillMeterFromEnd(2, c.n, 2);
    if (c.kind == 2) f.fillMeterCentred(2, c.n, 2);
    EXPECT_EQ(levels(f, 2), c.levels) << c.kind << " " << c.n;
  }
  SegmentPanelFrame f;
  f.fillMeterFromStart(0, 9, 1);
  f.fillMeterCentred(0, 3, 3);
  EXPECT_EQ(levels(f, 0), "111333111") << "the other LEDs keep theirs";
  // There is no meter 9, so the call is ignored; byte 143 is the last byte of the meter area.
  f.fillMeterFromStart(9, 9, 1);
  EXPECT_EQ(f.data()[144 - 1], 0);
}

TEST(SegmentPanelFrameTest, MeterPatterns) {
  struct Case {
    std::string pattern;
    std::vector<std::string> meters;  // the first meters; the rest dark
    std::vector<bool> brackets;
    bool result;
  };
  // '#', '-' and '=' stand for levels 3, 2 and 1; an unknown character uses up a dark LED. '_'
  // moves to the next meter but not at the very start, and '[' after content moves on as well. A
  // tenth LED makes the result false unless it is a space; a character after ']' is dropped and
  // gives false too. A tenth meter is dropped without changing the result.
  const Case cases[] = {
      {"[##--== ]", {"332211000"}, {true}, true},
      {"##########", {"333333333"}, {false}, false},
      {"######### ", {"333333333"}, {false}, true},
      {"#_#", {"300000000", "300000000"}, {false, false}, true},
      {"#[=]-", {"300000000", "100000000"}, {false, true}, false},
      {"[#][-][=]", {"300000000", "200000000", "100000000"}, {true, true, true}, true},
      {"_#", {"300000000"}, {false}, true},
      {"", {}, {}, true},
      {"x#y", {"030000000"}, {false}, true},
      {"#_#_#_#_#_#_#_#_#_#", {"3", "3", "3", "3", "3", "3", "3", "3", "3"}, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    SegmentPanelFrame f;
    // Every meter starts lit, and meter 1 bracketed, so that a parse which failed to clear old
    // content would show up.
    for (std::uint32_t m = 0; m < 9; ++m) f.fillMeterFromStart(m, 9, 2);
    f.setMeterBracket(1, true);
    EXPECT_EQ(f.parseMeterPattern(c.pattern), c.result);
    for (std::uint32_t m = 0; m < 9; ++m) {
      const std::string want = m < c.meters.size() ? c.meters[m] : "000000000";
      // A case may give just the leading LEDs, as the "3" entries do; the comparison is cut to
      // that length.
      EXPECT_EQ(levels(f, m).substr(0, want.size()), want) << m;
      if (m < c.brackets.size()) {
        EXPECT_EQ(bracket(f, m), c.brackets[m]) << m;
      }
    }
  }
}

TEST(SegmentPanelFrameTest, SegmentTexts) {
  struct Cell {
    std::uint32_t g, p;
    char c;
    bool dot = false;
  };
  struct Case {
    std::string text;
    std::vector<Cell> cells;  // every other cell of the row is blank
    bool result;
  };
  // A dot joins the character before it; with none there, or one already dotted, it takes a blank
  // cell of its own. A ninth character or a dot on the eighth is dropped and gives false, while
  // surplus spaces are harmless. One leading '_' stays in group 0, so "__Z" lands in group 1. A
  // tenth group is dropped and the result stays true.
  const Case cases[] = {
      {"AB.C_x", {{0, 0, 'A', false}, {0, 1, 'B', true}, {0, 2, 'C', false}, {1, 0, 'X', false}}, true},
      {".A", {{0, 0, ' ', true}, {0, 1, 'A', false}}, true},
      {"A..B", {{0, 0, 'A', true}, {0, 1, ' ', true}, {0, 2, 'B', false}}, true},
      {"ABCDEFGHI",
       {{0, 0, 'A'}, {0, 1, 'B'}, {0, 2, 'C'}, {0, 3, 'D'}, {0, 4, 'E'}, {0, 5, 'F'}, {0, 6, 'G'}, {0, 7, 'H'}},
       false},
      {"ABCDEFGH.",
       {{0, 0, 'A'}, {0, 1, 'B'}, {0, 2, 'C'}, {0, 3, 'D'}, {0, 4, 'E'}, {0, 5, 'F'}, {0, 6, 'G'}, {0, 7, 'H'}},
       false},
      {"ABCDEFGH  _1",
       {{0, 0, 'A'},
        {0, 1, 'B'},
        {0, 2, 'C'},
        {0, 3, 'D'},
        {0, 4, 'E'},
        {0, 5, 'F'},
        {0, 6, 'G'},
        {0, 7, 'H'},
        {1, 0, '1'}},
       true},
      {"_Q", {{0, 0, 'Q'}}, true},
      {"1_2_3_4_5_6_7_8_9_A",
       {{0, 0, '1'},
        {1, 0, '2'},
        {2, 0, '3'},
        {3, 0, '4'},
        {4, 0, '5'},
        {5, 0, '6'},
        {6, 0, '7'},
        {7, 0, '8'},
        {8, 0, '9'}},
       true},
      {"__Z", {{1, 0, 'Z'}}, true},
      {"HI!", {{0, 0, 'H'}, {0, 1, 'I'}, {0, 2, '!', true}}, true},
      {"", {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    SegmentPanelFrame f;
    // Row 0 full of eights with dots; row 1 must stay as it is.
    for (std::uint32_t g = 0; g < 9; ++g) {
      // Eight digits and seven dots fill the group exactly, as position 7 has no dot. Old content
      // that the parse fails to blank then differs from the expected cells.
      f.setGroupText(0, g, "8.8.8.8.8.8.8.8");
      f.setGroupText(1, g, "7.7.7.7.7.7.7.7");
    }
    // Row 1's masks start at 144 * 2 = 288 and run to the end of the frame.
    const auto row1 = std::vector<std::uint8_t>(f.data().begin() + 288, f.data().end());
    EXPECT_EQ(f.parseSegmentText(0, c.text), c.result);
    for (std::uint32_t g = 0; g < 9; ++g)
      for (std::uint32_t p = 0; p < 8; ++p) {
        char want = ' ';
        bool wantDot = false;
        for (const auto& cell : c.cells)
          if (cell.g == g && cell.p == p) {
            want = cell.c;
            wantDot = cell.dot;
          }
        EXPECT_EQ(mask(f, 0, g, p), segmentCodeForChar(want)) << g << "," << p;
        // For position 7 the helper would read LED 8 of the meter instead of a dot.
        if (p < 7) {
          EXPECT_EQ(dot(f, 0, g, p), wantDot) << g << "," << p;
        }
      }
    EXPECT_EQ(std::vector<std::uint8_t>(f.data().begin() + 288, f.data().end()), row1);
  }
  SegmentPanelFrame f;
  EXPECT_FALSE(f.parseSegmentText(2, "A"));
}

TEST(SegmentPanelFrameTest, GroupText) {
  SegmentPanelFrame f;
  f.setGroupText(1, 3, "ABCDEFGH");
  // The shorter text uses two cells, since the dot shares the first; the six left over from the
  // longer text must go blank.
  f.setGroupText(1, 3, "1.2");
  EXPECT_EQ(mask(f, 1, 3, 0), segmentCodeForChar('1'));
  EXPECT_TRUE(dot(f, 1, 3, 0));
  EXPECT_EQ(mask(f, 1, 3, 1), segmentCodeForChar('2'));
  for (std::uint32_t p = 2; p < 8; ++p) EXPECT_EQ(mask(f, 1, 3, p), 0) << p;
  // Eight characters and a dot: the dot is ignored silently.
  f.setGroupText(1, 3, "ABCDEFGH.");
  EXPECT_EQ(mask(f, 1, 3, 7), segmentCodeForChar('H'));
  const auto before = f.data();
  // A null text, a row past 1 and a group past 8 are each ignored and leave the frame as it was.
  f.setGroupText(1, 3, nullptr);
  f.setGroupText(2, 3, "X");
  f.setGroupText(1, 9, "X");
  EXPECT_EQ(f.data(), before);
  f.clearText();
  for (std::size_t i = 144; i < 432; ++i) ASSERT_EQ(f.data()[i], 0) << i;
}

TEST(SegmentPanelFrameTest, ReadsThreeLines) {
  struct Case {
    std::string input;
    bool result;
    std::string meter0;
    char firstChar;
    std::uint16_t lastMaskOfGroup0;  // position 7 of row 1's group 0
  };
  // One successful parse is enough for true, so an overlong meter line can be outweighed by a good
  // text line. The last line may lack its LF, but with fewer than three lines nothing is applied,
  // not even the lines that were read.
  const Case cases[] = {
      {"###\nAB\nCDEFGHIJ\n", true, "333000000", 'A', segmentCodeForChar('J')},
      // A CR before the LF is no character: eight letters stay true (the
      // meter pattern alone is false).
      {"##########\r\nAB\r\nCDEFGHIJ\r\n", true, "333333333", 'A', segmentCodeForChar('J')},
      {"##########\r\nABCDEFGH\r\nCDEFGHIJ\r\n", true, "333333333", 'A', segmentCodeForChar('J')},
      {"##########\r\nABCDEFGHI\r\nCDEFGHIJK\r\n", false, "333333333", 'A', segmentCodeForChar('J')},
      {"###\nAB\nCDEFGHIJ", true, "333000000", 'A', segmentCodeForChar('J')},
      // Every parse false: the result is false.
      {"##########\nABCDEFGHI\nABCDEFGHI\n", false, "333333333", 'A', segmentCodeForChar('H')},
      {"###\nAB\n", false, "000000000", ' ', 0},
      {"", false, "000000000", ' ', 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    SegmentPanelFrame f;
    std::istringstream in(c.input);
    EXPECT_EQ(f.read(in), c.result);
    EXPECT_EQ(levels(f, 0), c.meter0);
    EXPECT_EQ(mask(f, 0, 0, 0), segmentCodeForChar(c.firstChar));
    EXPECT_EQ(mask(f, 1, 0, 7), c.lastMaskOfGroup0);
  }
  SegmentPanelFrame f;
  std::istringstream failed("#\nA\nB\n");
  // A stream that has already failed is refused even though its buffer holds three good lines.
  failed.setstate(std::ios::failbit);
  EXPECT_FALSE(f.read(failed));
  EXPECT_EQ(levels(f, 0), "000000000");
  // apply: true when one of the three was.
  EXPECT_TRUE(f.apply("##########", "ABCDEFGHI", ""));
  EXPECT_FALSE(f.apply("##########", "ABCDEFGHI", "ABCDEFGHI"));
}

// ---- Sending

TEST(SegmentPanelFrameTest, SentToTheHardwareService) {
  // Locals are destroyed in reverse order, so the clock and the IPC directory outlive the service,
  // the controller and its listener.
  std::optional<platform::ScopedClock> real(std::in_place, platform::make_real_clock());
  platform::testing::ScopedIpcDir dir;
  platform::SimHardwareService service;
  ASSERT_TRUE(service.start());
  Controller controller(0x1820);
  ControllerListener listener;
  ASSERT_TRUE(controller.connect("Panel test", 0x20, 0, &listener));
  const std::string port = service.session_base(1) + "Request";
  // Each call collects the matching records anew from the start of the test, so the counts below
  // are running totals.
  auto dsD = [&] {
    std::vector<platform::SimRecord> out;
    for (const auto& r : service.records_on(port))
      if (r.letters() == platform::sim_code("dsD")) out.push_back(r);
    return out;
  };

  SegmentPanelFrame f;
  f.apply("[#-=]", "HELLO", "WORLD");
  ASSERT_TRUE(f.send(controller));
  EXPECT_FALSE(f.dirty());
  auto records = dsD();
  ASSERT_EQ(records.size(), 1u);
  const auto& r = records[0];
  EXPECT_EQ(r.word(16), 0u) << "display 0";
  EXPECT_EQ(r.word(20), 0u) << "x 0, y 0";
  // The width is in the high half of the word and the height in the low half. Cells are two bytes,
  // so 72 * 3 * 2 gives the 432 of the next word.
  EXPECT_EQ(r.word(24), 72u << 16 | 3u) << "72 x 3";
  EXPECT_EQ(r.word(28), 432u);
  ASSERT_EQ(r.wire.size(), 20u + 432u);
  EXPECT_EQ(Bytes(r.wire.begin() + 20, r.wire.end()), Bytes(f.data().begin(), f.data().end()));

  // An answer other than "true" leaves the frame dirty.
  service.set_reply(platform::sim_code("dsD"), platform::SimReply{platform::SimReply::Kind::value, {0, 0, 0, 0}});
  // The successful send cleared the flag, so it is set again to tell "left dirty" from "never
  // dirty". The refused message still reaches the service, which makes the count 2.
  f.setDirty(true);
  EXPECT_FALSE(f.send(controller));
  EXPECT_TRUE(f.dirty());
  EXPECT_EQ(dsD().size(), 2u);
  controller.disconnect();
  EXPECT_FALSE(f.send(controller));
  EXPECT_TRUE(f.dirty());
  service.stop();
  for (const auto& v : service.violations()) ADD_FAILURE() << "service saw: " << v;
}

TEST(SegmentPanelFrameTest, SentAsDataReports) {
  // The bus is shared within the process; it is emptied here and again at the end so that no
  // device carries over between tests.
  platform::device_bus().unplug_all();
  // A "Custom" screen of 72 x 3 cells: feature 0xF8, output 0xE0 of 256
  // pixel bytes.
  platform::HidDeviceConfig c;
  c.product_id = 0x1200;
  c.product = u"Panel";
  c.serial_number = u"P1";
  c.report_descriptor = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x75, 0x08, 0x85, 0x01, 0x95, 0x04, 0x81, 0x02,
                         0x85, 0xF8, 0x95, 0x0A, 0xB1, 0x02, 0x85, 0xE0, 0x96, 0x08, 0x01, 0x91, 0x02, 0xC0};
  auto sim = std::make_shared<platform::SimulatedHidDevice>(c);
  sim->set_feature_report({0xF8, 72, 0, 3, 0, 16, 9, 0, 80, 50, 0});
  const std::u16string path = u"\\\\?\\hid#vid_2e5c&pid_1200&mi_00#7&3c&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
  ASSERT_EQ(platform::device_bus().plug(platform::hid_interface_class, path, sim), platform::win_error::success);
  HIDDevice device;
  ASSERT_TRUE(device.open(USBDeviceOSHandle(path)));
  // The display is given the device's address; the device is declared first and therefore outlives
  // it.
  Display::GenericHID display(0);
  display.setDevice(&device);
  display.open();

  SegmentPanelFrame f;
  // The content puts something in the meters, the dots and both text rows, so the comparison
  // covers each part of the frame.
  f.apply("[#########]_[-]", "ABCDEFGH_12345678", "_Z.Z");
  ASSERT_TRUE(f.send(display));
  EXPECT_FALSE(f.dirty());
  // The reports cover the 72 x 3 cells (two bytes each) once: put them
  // back together and compare with the frame.
  Bytes image(432, 0xEE);
  std::size_t cells = 0;
  for (const auto& rep : sim->output_reports()) {
    ASSERT_EQ(rep[0], 0xE0);
    // After the report id come x, y, width and row count as 16-bit values, low byte first; the
    // pixels start at byte 9.
    const std::uint32_t x = rep[1] | rep[2] << 8, y = rep[3] | rep[4] << 8, w = rep[5] | rep[6] << 8,
                        rows = rep[7] | rep[8] << 8;
    // These limits keep the copy inside the image. At two bytes a cell a report holds at most 128
    // cells, so the 216 cells need at least two reports.
    ASSERT_LE(x + w, 72u);
    ASSERT_LE(y + rows, 3u);
    ASSERT_LE(std::size_t(w) * rows * 2, 256u);
    // Rows are packed at w * 2 bytes in the report but lie 144 bytes apart in the image. With x =
    // 64, y = 1, w = 8, the second row goes from report byte 9 + 16 = 25 to image byte 2 * 144 +
    // 128 = 416.
    for (std::uint32_t row = 0; row < rows; ++row)
      for (std::uint32_t col = 0; col < w * 2; ++col) image[(y + row) * 144 + x * 2 + col] = rep[9 + row * w * 2 + col];
    cells += std::size_t(w) * rows;
  }
  // The total rules out cells sent twice, which the image comparison alone would not notice.
  EXPECT_EQ(cells, 72u * 3u);
  EXPECT_EQ(image, Bytes(f.data().begin(), f.data().end()));
  device.close();
  platform::device_bus().unplug_all();
}

}  // namespace
}  // namespace YQ::Ember2
