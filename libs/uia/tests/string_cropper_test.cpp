/*
 * Checks string cropping against widths measured with a real font, for the shared display cropper
 * and for croppers built with other modes. The tests take the full width of a text, ask for
 * narrower crops and measure the results again, so that no pixel figure depends on the font's
 * details. They also feed in combining marks, malformed UTF-8, null and unterminated input.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "support/dejavu.hpp"
#include "yq/gp/text/TextConversions.hpp"
#include "yq/uia/Font.hpp"
#include "yq/uia/StringCropper.hpp"
#include "yq/unicode.hpp"

namespace {

using namespace YQ::UIA;
using uia_test::dejaVuSans;

// The font keeps the engine's address, so the engine is declared first: it is then built before
// the font and destroyed after it.
class DisplayCropper : public ::testing::Test {
 protected:
  TextEngine engine;
  Font font{dejaVuSans(), FontDescriptor{"sans", 0, 12, 0, &engine}};
  const StringCropper& cropper = displayStringCropper();
};

TEST_F(DisplayCropper, IsTheEndModeWithADot) {
  EXPECT_EQ(cropper.mode(), YQ::GP::StringCropper::End);
  EXPECT_EQ(cropper.ellipsis(), ".");
  // Both functions must hand out the same object, not equal copies.
  EXPECT_EQ(&displayStringCropper(), &initDisplayStringCropper());
}

TEST_F(DisplayCropper, KeepsAFittingTextAndCutsToWholeCharactersWithADot) {
  const int dot = font.textWidth(".");
  for (const std::string text : {"Volume", "Filter cutoff",
                                 "A\xCC\x8A"
                                 "ngstr\xC3\xB6m l\xC3\xA4nge",
                                 "WWWW"}) {
    // A text exactly as wide as the space still fits, which makes full − 1 the first width that
    // cuts.
    const int full = font.textWidth(text);
    EXPECT_EQ(cropper.cropString(text, font, full), text);
    EXPECT_EQ(cropper.cropString(text, font, full + 5), text);
    // From the dot's width upwards there is room for the dot, so each of these crops must end in
    // it.
    for (int width = dot; width < full; ++width) {
      const std::string cropped = cropper.cropString(text, font, width);
      ASSERT_FALSE(cropped.empty());
      ASSERT_EQ(cropped.back(), '.') << width;
      const std::string kept = cropped.substr(0, cropped.size() - 1);
      EXPECT_EQ(text.compare(0, kept.size(), kept), 0) << "a prefix: " << cropped;
      EXPECT_LE(font.textWidth(cropped), width) << cropped;
      // The kept part ends at a character boundary, and one more character
      // would not fit.
      yq::unicode::utf8_character_iterator it(text.c_str(), yq::unicode::character_mode::composed);
      while (!it.exhausted() && it.start() < text.c_str() + kept.size()) ++it;
      ASSERT_EQ(it.start(), text.c_str() + kept.size()) << "whole characters: " << cropped;
      // The iterator stands on the first character left out, and position() is that character's
      // end. Adding it must overflow the width, which proves the crop is the longest possible.
      const std::string longer = text.substr(0, static_cast<std::size_t>(it.position() - text.c_str())) + ".";
      EXPECT_GT(font.textWidth(longer), width) << cropped;
    }
    // Not even the dot fits: the prefix that fits, without it.
    EXPECT_EQ(cropper.cropString(text, font, dot - 1), text.substr(0, font.fitLength(text, dot - 1, true)));
  }
  EXPECT_EQ(cropper.cropString("", font, 100), "");
  EXPECT_EQ(cropper.cropString(YQ::GP::CharSequence<char>(nullptr), font, 100), "");
}

TEST_F(DisplayCropper, MalformedTextIsCroppedWithoutRaising) {
  // 0xFF never occurs in UTF-8, 0xC3 lacks its second byte, and the end breaks off inside a
  // three-byte character.
  const std::string bad = "Ga\xFFin \xC3(level\xE2\x82";
  const std::string valid = YQ::GP::toUtf8String(bad);  // the sanitising conversion
  // The bad byte is dropped, not replaced by a substitute character.
  ASSERT_EQ(valid.substr(0, 4), "Gain");
  std::string cropped;
  ASSERT_NO_THROW(cropped = cropper.cropString(bad, font, 1000));
  EXPECT_EQ(cropped, valid);
  for (int width = 0; width < font.textWidth(valid); ++width) {
    ASSERT_NO_THROW(cropped = cropper.cropString(bad, font, width)) << width;
    // Cropping the raw text must equal cropping the cleaned text, at each width too narrow for the
    // whole.
    EXPECT_EQ(cropped, cropper.cropString(valid, font, width)) << width;
  }
  // A view that is not NUL-terminated is read only within its bytes.
  const char unterminated[] = {'a', 'b', 'c', 'd', 'e'};
  // Length 3 must keep out the d and e that follow in memory.
  EXPECT_EQ(cropper.cropString(YQ::GP::CharSequence<char>(unterminated, 3), font, 1000), "abc");
}

TEST_F(DisplayCropper, AFontWithoutACacheMeasuresNothingSoEverythingFits) {
  // With all widths zero, even one pixel is enough.
  Font empty;
  EXPECT_EQ(cropper.cropString("anything at all", empty, 1), "anything at all");
}

TEST(StringCropper, OtherModesMeasureWithTheFontToo) {
  TextEngine engine;
  Font font(dejaVuSans(), FontDescriptor{"sans", 0, 12, 0, &engine});
  const StringCropper start(YQ::GP::StringCropper::Start, "..");
  const std::string text = "Master volume";
  // Half the full width forces a cut.
  const int width = font.textWidth(text) / 2;
  const std::string cropped = start.cropString(text, font, width);
  ASSERT_EQ(cropped.substr(0, 2), "..");
  EXPECT_LE(font.textWidth(cropped), width);
  // Start mode drops text from the front, so what follows the two dots must be the end of the
  // original.
  EXPECT_EQ(text.substr(text.size() - (cropped.size() - 2)), cropped.substr(2));
  const StringCropper none;
  // A cropper built without a mode returns the text whole, however narrow the space.
  EXPECT_EQ(none.cropString(text, font, 1), text);
}

}  // namespace
