// Numeric LED displays: the digits built of LEDs, the foot controller's
// message-driven digits, characters as segment bytes, and the RGB byte
// order of the model that stores blue first.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/led_test_support.hpp"
#include "yq/ember2/models/Fretline.hpp"
#include "yq/ember2/models/LEDMaps.hpp"
#include "yq/ember2/models/LEDOutput.hpp"
#include "yq/ember2/models/Veltra.hpp"

namespace YQ::Ember2 {
namespace {

namespace LEDGroupKind = Interfaces::LEDGroupKind;
namespace LEDType = Interfaces::LEDType;

// ---- Characters.

TEST(LEDDigitsTest, CharactersAsSegmentBytes) {
  // Bit 0 is the decimal point and bits 1 to 7 are the segments. 8 is 254, all seven segments
  // without the point, and 1 is 12, bits 2 and 3 alone.
  const std::uint8_t digits[10] = {252, 12, 218, 158, 46, 182, 246, 28, 254, 190};
  for (int d = 0; d < 10; ++d) EXPECT_EQ(segmentsForChar('0' + d), digits[d]) << d;
  // The display keeps its own digit patterns apart from the character function, so both are held
  // to the same ten bytes. A pattern changed in one place alone fails here.
  for (int d = 0; d < 10; ++d) EXPECT_EQ(Interfaces::LEDDisplay::kDigitPatterns[d], digits[d]) << d;
  struct Case {
    int c;
    std::uint8_t segments;
  };
  // The characters are ints, not chars, so that the last cases can pass values outside a byte:
  // 0x100 + '8' must be cut to '8' and give 254.
  const Case cases[] = {
      {'D', 252},
      {'O', 252},
      {'I', 12},
      {'l', 12},
      {'Y', 46},
      {'y', 46},
      {'S', 182},
      {'s', 182},
      {'G', 246},
      {'B', 254},
      {'g', 190},
      {'A', 126},
      {'C', 240},
      {'(', 240},
      {'[', 240},
      {')', 156},
      {']', 156},
      {'E', 242},
      {'F', 114},
      {'f', 114},
      {'H', 110},
      {'J', 140},
      {'L', 224},
      {'N', 124},
      {'P', 122},
      {'p', 122},
      {'U', 236},
      {'a', 222},
      {'b', 230},
      {'c', 194},
      {'d', 206},
      {'e', 250},
      {'h', 102},
      {'i', 4},
      {'j', 132},
      {'n', 70},
      {'o', 198},
      {'q', 62},
      {'u', 196},
      {'-', 2},
      {'_', 128},
      {'.', 1},
      {',', 1},
      {'|', 96},
      // Without a shape.
      {'x', 0},
      {'K', 0},
      {'o' - 'a' + 'A', 252},
      {' ', 0},
      {0, 0},
      {255, 0},
      {'Z', 0},
      {'/', 0},
      // The low byte counts.
      {0x100 + '8', 254},
      {-256 + '-', 2},
  };
  for (const Case& k : cases) EXPECT_EQ(segmentsForChar(k.c), k.segments) << "character " << k.c;
  // The ten digits and the 44 cases above with a shape make 54. A shape given to a further
  // character changes this sum, so it needs a case of its own as well.
  int shaped = 0;
  for (int c = 0; c < 256; ++c) shaped += segmentsForChar(c) != 0;
  EXPECT_EQ(shaped, 54) << "the table's characters and no others";
}

// ---- Digits of LEDs.

struct DigitModel {
  std::string name;
  std::function<std::unique_ptr<ControllerBase>()> make;
  // The LED of each digit's lowest driven segment bit, in digit order. The order need not rise:
  // R60MK1's digit 2 starts at 168 and its digit 3 at 160.
  std::vector<std::uint32_t> firsts;
  unsigned firstBit;  // 1: no LED for the decimal point
};

// Hides the controller's type behind ControllerBase, so that one table can hold all the models and
// each test run builds its own fresh object.
template <class C>
std::function<std::unique_ptr<ControllerBase>()> maker() {
  return [] { return std::unique_ptr<ControllerBase>(std::make_unique<C>()); };
}

// The digits of W6 lie 7 LEDs apart, because they have no LED for the point. The digits of the
// other models take 8 LEDs each.
std::vector<DigitModel> digitModels() {
  return {
      {"R60MK1", maker<Veltra::DuctorR60MK1::Controller>(), {48, 56, 168, 160}, 0},
      {"N6MK2", maker<Veltra::DuctorN6MK2::Controller>(), {51, 59, 67, 75, 83, 91}, 0},
      {"W6", maker<Veltra::DuctorW6::Controller>(), {52, 59, 66, 73, 80, 87}, 1},
      {"G3", maker<Veltra::DuctorG3::Controller>(), {8, 0}, 0},
      {"R60MK2", maker<Veltra::DuctorR60MK2::Controller>(), {140, 148, 156, 164}, 0},
  };
}

// Sets one segment bit at a time and reads the whole LED store back, so a bit that drives a wrong
// LED, or a second one, is caught.
TEST(LEDDigitsTest, EachSegmentBitDrivesItsLED) {
  for (const DigitModel& m : digitModels()) {
    auto c = m.make();
    Interfaces::LEDDisplay& display = *c->getLEDDisplay();
    Interfaces::LEDs& leds = *c->getLEDs();
    ASSERT_EQ(display.getNumDigits(), m.firsts.size()) << m.name;
    for (std::uint32_t digit = 0; digit < m.firsts.size(); ++digit) {
      for (unsigned bit = m.firstBit; bit < 8; ++bit) {
        SCOPED_TRACE(testing::Message() << m.name << " digit " << digit << " bit " << bit);
        // For W6 the first bit is 1, so bit 1 of digit 1 is LED 59 + 1 - 1 = 59. For R60MK1 bit 7
        // of digit 0 is LED 48 + 7 = 55.
        const std::uint32_t led = m.firsts[digit] + bit - m.firstBit;
        // Without this the LED of the previous bit would rest on setSegments clearing it, and the
        // first write could already count as unchanged.
        leds.allOff();
        EXPECT_TRUE(display.setSegments(digit, std::uint8_t(1u << bit)));
        for (std::uint32_t i = 0; i < leds.numLEDs(); ++i) ASSERT_EQ(leds.raw(i) != 0, i == led) << "LED " << i;
        EXPECT_EQ(leds.raw(led), 228) << "level 2";
        EXPECT_FALSE(display.setSegments(digit, std::uint8_t(1u << bit))) << "unchanged";
        // The LED is a Digits LED at the bit's position.
        Interfaces::LEDAddress a;
        a.index = led;
        ASSERT_TRUE(leds.describeLED(a));
        EXPECT_EQ(a.groupKind, LEDGroupKind::Digits);
        EXPECT_EQ(a.position, bit - m.firstBit);
      }
    }
    // The number of digits is the first index that is out of range. Both setters must refuse it
    // and leave the cleared store dark.
    leds.allOff();
    EXPECT_FALSE(display.setSegments(std::uint32_t(m.firsts.size()), 0xFF)) << m.name;
    EXPECT_FALSE(display.setDigit(std::uint32_t(m.firsts.size()), 8, 1)) << m.name;
    for (std::uint32_t i = 0; i < leds.numLEDs(); ++i) ASSERT_EQ(leds.raw(i), 0) << m.name << " LED " << i;
  }
}

TEST(LEDDigitsTest, N6MK2DigitTwoShowsTwoWithItsPoint) {
  Veltra::DuctorN6MK2::Controller c;
  auto& leds = *c.getLEDs();
  // Lighting the whole digit first makes the write prove that it also turns LEDs off. Value 12
  // shows a 2, and 218 with the point is 219, which lacks bits 2 and 5: LEDs 67 + 2 = 69 and 67 +
  // 5 = 72.
  for (std::uint32_t i = 67; i <= 74; ++i) leds.setLevel(i, 2);
  EXPECT_TRUE(c.getLEDDisplay()->setDigit(2, 12, 1)) << "218 OR 1";
  for (std::uint32_t i = 67; i <= 74; ++i) EXPECT_EQ(leds.raw(i) != 0, i != 69 && i != 72) << "LED " << i;
}

TEST(LEDDigitsTest, W6HasNoDecimalPoint) {
  Veltra::DuctorW6::Controller c;
  auto& leds = *c.getLEDs();
  // An 8 is 254, bits 1 to 7, which are LEDs 52 to 58. LED 59 already belongs to digit 1 and must
  // stay dark.
  EXPECT_TRUE(c.getLEDDisplay()->setDigit(0, 8, 0));
  for (std::uint32_t i = 52; i <= 58; ++i) EXPECT_EQ(leds.raw(i), 228) << "LED " << i;
  EXPECT_EQ(leds.raw(59), 0);
  EXPECT_FALSE(c.getLEDDisplay()->setDigit(0, 8, 1)) << "bit 0 has no LED";
}

TEST(LEDDigitsTest, R60MK1DigitsTakeTheTable) {
  Veltra::DuctorR60MK1::Controller c;
  auto& leds = *c.getLEDs();
  // Digit 3 (LEDs 160-167) shows 7 (28: bits 2, 3, 4) with the point.
  EXPECT_TRUE(c.getLEDDisplay()->setDigit(3, 17, 1));
  // 28 with the point is 29, bits 0, 2, 3 and 4, so LEDs 160, 162, 163 and 164 are lit.
  for (std::uint32_t i = 160; i <= 167; ++i)
    EXPECT_EQ(leds.raw(i) != 0, i == 160 || i == 162 || i == 163 || i == 164) << "LED " << i;
}

// ---- The foot controller's digits.

TEST(LEDDigitsTest, FretlineSendsItsDigitsWithDigitThreeLowest) {
  led_test::ServiceSession s;
  Fretline::Controller c(0x1900, 0);
  s.connect(c);
  s.claim(true);
  EXPECT_EQ(c.getLEDDisplay()->getNumDigits(), 4u);
  // The digits start at 0, so writing 0 is no change and must not send a message.
  EXPECT_FALSE(c.getLEDDisplay()->setSegments(0, 0)) << "unchanged";
  EXPECT_TRUE(s.received(c, "dsV").empty());
  EXPECT_TRUE(c.getLEDDisplay()->setSegments(3, 0x06));
  EXPECT_TRUE(c.getLEDDisplay()->setSegments(0, 0x5B));
  const auto sent = s.received(c, "dsV");
  // One message per changed digit, each with all four digits: the second still carries the 0x06
  // that the first one set.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].word(16), 0u);
  EXPECT_EQ(sent[1].word(20), 0x5B000006u) << "digit 3 in the lowest byte, digit 0 in the highest";
  // The words go out low byte first: the tag word, the zero word, then 0x5B000006 as 06 00 00 5B.
  const led_test::Bytes wire = {0x56, 0x73, 0x64, 0x03, 0, 0, 0, 0, 0x06, 0, 0, 0x5B};
  EXPECT_EQ(sent[1].wire, wire);
  EXPECT_EQ(c.digitBytes()[0], 0x06) << "digit 3 first";
  EXPECT_EQ(c.digitBytes()[3], 0x5B);

  EXPECT_FALSE(c.getLEDDisplay()->setSegments(4, 1));
  EXPECT_FALSE(c.getLEDDisplay()->setDigit(4, 1, 0));
  EXPECT_FALSE(c.getLEDDisplay()->setDigit(1, 10, 0));
  // Digit 1 is byte 3 - 1 = 2 of digitBytes(). The byte kept for a 7 is 7, not the 28 that the
  // displays built of LEDs use.
  EXPECT_TRUE(c.getLEDDisplay()->setDigit(1, 7, 0xFF)) << "stored, the extra bits ignored";
  EXPECT_EQ(c.digitBytes()[2], 7);
  EXPECT_FALSE(c.getLEDDisplay()->setDigit(1, 7, 0)) << "unchanged";
  EXPECT_TRUE(s.received(c, "dsV").empty()) << "setDigit sends nothing";
  // The next message carries it.
  EXPECT_TRUE(c.getLEDDisplay()->setSegments(2, 0x3F));
  const auto next = s.received(c, "dsV");
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0].word(20), 0x5B073F06u) << "digits 0, 1, 2, 3 from the top byte";
  c.disconnect();
}

// The controller is never connected here. The digit is stored all the same, which is why the
// second, equal call reports no change.
TEST(LEDDigitsTest, FretlineStoresWhenTheSendCannotGo) {
  Fretline::Controller c(0x1900, 0);
  EXPECT_TRUE(c.getLEDDisplay()->setSegments(2, 0x7F)) << "true whatever the send reports";
  EXPECT_EQ(c.digitBytes()[1], 0x7F);
  EXPECT_FALSE(c.getLEDDisplay()->setSegments(2, 0x7F));
}

// ---- The RGB order of G3.

TEST(LEDDigitsTest, G3StoresBlueFirst) {
  Veltra::DuctorG3::Controller c;
  auto& v1 = *c.getLEDsV1();
  struct Case {
    std::uint32_t index, first;
  };
  // Any byte of a triple may be named and the write starts at its first: 25 and 26 both write 24
  // to 26, and 71, the last RGB byte, writes 69 to 71.
  for (const Case& k : {Case{24, 24}, Case{25, 24}, Case{26, 24}, Case{27, 27}, Case{71, 69}}) {
    v1.allOff();
    EXPECT_TRUE(v1.setRGB(k.index, 0x11, 0x22, 0x33)) << k.index;
    EXPECT_EQ(v1.raw(k.first), 0x33) << "blue";
    EXPECT_EQ(v1.raw(k.first + 1), 0x11) << "red";
    EXPECT_EQ(v1.raw(k.first + 2), 0x22) << "green";
    EXPECT_FALSE(v1.setRGB(k.index, 0x11, 0x22, 0x33)) << "unchanged";
  }
  v1.allOff();
  // 23 and 72 are the neighbours of the RGB range 24 to 71. An index outside it must be refused
  // without touching a byte.
  for (std::uint32_t index : {0u, 23u, 72u, 79u, 1000u}) EXPECT_FALSE(v1.setRGB(index, 1, 2, 3)) << index;
  for (std::uint32_t i = 0; i < v1.numLEDs(); ++i) ASSERT_EQ(v1.raw(i), 0) << "LED " << i;
}

TEST(LEDDigitsTest, G3ButtonLightGoesOffOnlyByItsFirstComponent) {
  Veltra::DuctorG3::Controller c;
  auto& v1 = *c.getLEDsV1();
  Interfaces::LEDAddress a;
  ASSERT_TRUE(v1.lookupLED(LEDControlKind::Button, 0, a));
  EXPECT_EQ(a.index, 45u);
  EXPECT_EQ(a.type, LEDType::RGB);
  EXPECT_EQ(a.component, 2) << "the blue byte, first of the triple";
  EXPECT_TRUE(v1.setColor(a.index, 1, 3));
  EXPECT_EQ(v1.raw(46), 0x7F) << "red";
  // The button's own index, 45, is the blue byte with component 2, so turnOff leaves the light as
  // it is. Putting it out takes setColor with colour 0.
  EXPECT_FALSE(v1.turnOff(a.index)) << "the base off refuses a component other than 0";
  EXPECT_EQ(v1.raw(46), 0x7F) << "nothing lost";
  EXPECT_TRUE(v1.setColor(a.index, 0, 0)) << "colour 0 is black";
  EXPECT_EQ(v1.raw(46), 0);
}

}  // namespace
}  // namespace YQ::Ember2
