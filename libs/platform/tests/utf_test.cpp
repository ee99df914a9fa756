/*
 * Checks the conversions between UTF-8 and UTF-16 both ways, on valid text of one to four bytes a
 * character and on broken input. Lenient conversion drops bad bytes, the strict one gives no
 * result.
 */
#include "platform/utf.hpp"

#include <gtest/gtest.h>

using namespace platform::utf;

TEST(Utf, RoundTripsEveryEncodedLength) {
  const std::string text = "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB9";  // A é € 🎹
  const std::u16string wide = utf8_to_utf16(text);
  EXPECT_EQ(wide, (std::u16string{u'A', 0x00E9, 0x20AC, 0xD83C, 0xDFB9}));
  EXPECT_EQ(utf16_to_utf8(wide), text);
  EXPECT_EQ(utf8_to_utf16_strict(text), wide);
}

TEST(Utf, MalformedUtf8IsSkippedOrRefused) {
  struct Case {
    const char* what;
    std::string bytes;
  };
  // C0 AF would decode to the slash 0x2F, ED A0 80 to the surrogate 0xD800 and F4 90 80 80 to
  // 0x110000, one past the last code point.
  const Case cases[] = {
      {"lone continuation", "a\x80z"},           {"truncated sequence", "a\xE2\x82"},
      {"overlong slash", "a\xC0\xAFz"},          {"encoded surrogate", "a\xED\xA0\x80z"},
      {"beyond U+10FFFF", "a\xF4\x90\x80\x80z"}, {"invalid lead", "a\xFFz"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(valid_utf8(c.bytes)) << c.what;
    EXPECT_FALSE(utf8_to_utf16_strict(c.bytes).has_value()) << c.what;
    const auto lenient = utf8_to_utf16(c.bytes);
    ASSERT_FALSE(lenient.empty()) << c.what;
    EXPECT_EQ(lenient.front(), u'a') << c.what;
    for (char16_t u : lenient) EXPECT_LT(u, 0x80) << c.what;  // nothing of the bad bytes survives
  }
}

TEST(Utf, UnpairedSurrogatesAreDroppedOrReplaced) {
  const std::u16string wide{u'x', 0xD800, u'y', 0xDC00};
  EXPECT_EQ(utf16_to_utf8(wide, Unpaired::drop), "xy");
  EXPECT_EQ(utf16_to_utf8(wide, Unpaired::replace), "x\xEF\xBF\xBDy\xEF\xBF\xBD");
}
