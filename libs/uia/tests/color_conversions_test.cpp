#include "yq/uia/ColorConversions.hpp"

#include "yq/uia/Picture.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace {

using YQ::UIA::hsvToRgb;
using YQ::UIA::hsvToRgbBytes;
using YQ::UIA::rgbBytesToHsl;
using YQ::UIA::rgbToHsl;

float fromBits(std::uint32_t b) { return std::bit_cast<float>(b); }
std::uint32_t bitsOf(float f) { return std::bit_cast<std::uint32_t>(f); }

// Expected values come from an independent evaluation that rounds every
// single-precision operation on its own (no fused multiply-add), written down
// by their bit patterns.
struct HsvCase {
  std::uint32_t h, s, v, r, g, b;
};

TEST(HsvToRgb, SectorsAtEachHueThresholdAndTheFloatBelowIt) {
  constexpr std::uint32_t s = 0x3F400000;  // 0.75
  constexpr std::uint32_t v = 0x3F4CCCCD;  // 0.8
  const HsvCase cases[] = {
      {0x3E2AAAAB, s, v, 0x3F4CCCCD, 0x3F4CCCCD, 0x3E4CCCCD},  // 1/6: yellow sector
      {0x3E2AAAAA, s, v, 0x3F4CCCCD, 0x3F4CCCCC, 0x3E4CCCCD},  // below 1/6: red sector
      {0x3EAAAAAB, s, v, 0x3E4CCCCD, 0x3F4CCCCD, 0x3E4CCCCD},  // 1/3
      {0x3EAAAAAA, s, v, 0x3E4CCCD0, 0x3F4CCCCD, 0x3E4CCCCD},
      {0x3F000000, s, v, 0x3E4CCCCD, 0x3F4CCCCD, 0x3F4CCCCD},  // 1/2
      {0x3EFFFFFF, s, v, 0x3E4CCCCD, 0x3F4CCCCD, 0x3F4CCCCB},
      {0x3F2AAAAB, s, v, 0x3E4CCCCD, 0x3E4CCCCD, 0x3F4CCCCD},  // 2/3
      {0x3F2AAAAA, s, v, 0x3E4CCCCD, 0x3E4CCCD4, 0x3F4CCCCD},
      {0x3F555555, s, v, 0x3F4CCCCD, 0x3E4CCCCD, 0x3F4CCCCD},  // 5/6
      {0x3F555554, s, v, 0x3F4CCCC8, 0x3E4CCCCD, 0x3F4CCCCD},
      {0x00000000, s, v, 0x3F4CCCCD, 0x3E4CCCCD, 0x3E4CCCCD},  // 0
      {0x3F800000, s, v, 0x3F4CCCCD, 0x3E4CCCCD, 0x3E4CCCCC},  // 1: the magenta row at its end
      {0x3DCCCCCD, s, v, 0x3F4CCCCD, 0x3F0F5C29, 0x3E4CCCCD},  // 0.1
      {0x3F666666, s, v, 0x3F4CCCCD, 0x3E4CCCCD, 0x3F0F5C2D},  // 0.9
      {0xBE800000, s, v, 0x3F4CCCCD, 0xBF333334, 0x3E4CCCCD},  // −0.25 extrapolates the red row
      {0x3FA00000, s, v, 0x3F4CCCCD, 0x3E4CCCCD, 0xBF333333},  // 1.25 extrapolates the magenta row
      // (c × 6) × hue + m, where a fused multiply-add gives 0x3DE4E54A and 0x3F6E4180.
      {0x3D1FF84E, 0x3F7EE294, 0x3EF0C661, 0x3EF0C661, 0x3DE4E54B, 0x3B063937},
      {0x3E1E8A41, 0x3F5B3D11, 0x3F7DB17F, 0x3F7DB17F, 0x3F6E417F, 0x3E11B88D},
      // At 1/2 the rows on either side agree for the values above; here blue
      // is value itself from 1/2 on, and c + m (one bit below) just under it.
      {0x3F000000, 0x3F4FF9E4, 0x3EAECA59, 0x3D832872, 0x3EAECA59, 0x3EAECA59},
      {0x3EFFFFFF, 0x3F4FF9E4, 0x3EAECA59, 0x3D832872, 0x3EAECA59, 0x3EAECA56},
      // Full saturation and value: hue 0 and hue 1 are red, hue 0.5 cyan.
      {0x00000000, 0x3F800000, 0x3F800000, 0x3F800000, 0x00000000, 0x00000000},
      {0x3F800000, 0x3F800000, 0x3F800000, 0x3F800000, 0x00000000, 0x00000000},
      {0x3F000000, 0x3F800000, 0x3F800000, 0x00000000, 0x3F800000, 0x3F800000},
  };
  for (const HsvCase& c : cases) {
    float r = -1, g = -1, b = -1;
    hsvToRgb(fromBits(c.h), fromBits(c.s), fromBits(c.v), r, g, b);
    SCOPED_TRACE(testing::Message() << "hue " << fromBits(c.h) << " (" << std::hex << c.h << ")");
    EXPECT_EQ(bitsOf(r), c.r) << std::hex << bitsOf(r);
    EXPECT_EQ(bitsOf(g), c.g) << std::hex << bitsOf(g);
    EXPECT_EQ(bitsOf(b), c.b) << std::hex << bitsOf(b);
  }
}

TEST(HsvToRgb, GreyForZeroSaturationAndBlackForZeroValue) {
  for (float h : {0.0f, 0.1f, 0.2f, 0.4f, 0.55f, 0.7f, 0.9f, 1.0f}) {
    float r, g, b;
    hsvToRgb(h, 0.0f, 0.6f, r, g, b);
    EXPECT_EQ(r, 0.6f);
    EXPECT_EQ(g, 0.6f);
    EXPECT_EQ(b, 0.6f);
    hsvToRgb(h, 0.8f, 0.0f, r, g, b);
    EXPECT_EQ(r, 0.0f);
    EXPECT_EQ(g, 0.0f);
    EXPECT_EQ(b, 0.0f);
  }
}

TEST(HsvToRgb, NanHueTakesTheRedRow) {
  float r, g, b;
  hsvToRgb(std::numeric_limits<float>::quiet_NaN(), 1.0f, 1.0f, r, g, b);
  EXPECT_EQ(r, 1.0f);
  EXPECT_TRUE(std::isnan(g));
  EXPECT_EQ(b, 0.0f);
}

TEST(HsvToRgbBytes, TruncatesAndKeepsTheLowEightBits) {
  struct Case {
    float h, s, v;
    std::uint8_t r, g, b;
  };
  const Case cases[] = {
      {0.0f, 0.0f, 1.0f, 255, 255, 255},    {0.0f, 0.0f, 1.01f, 1, 1, 1},  // 257.55 truncates to 257, stored as 1
      {0.0f, 1.0f, 1.0f, 255, 0, 0},        {0.5f, 1.0f, 1.0f, 0, 255, 255},
      {0.0f, 0.0f, 0.5f, 127, 127, 127},     // 127.5 truncates
      {0.1f, 0.75f, 0.8f, 204, 142, 51},     // 142.8 truncates to 142
      {-0.25f, 0.75f, 0.8f, 204, 0x4E, 51},  // −178.5 truncates to −178, low byte 0x4E
  };
  for (const Case& c : cases) {
    std::uint8_t r = 9, g = 9, b = 9;
    hsvToRgbBytes(c.h, c.s, c.v, r, g, b);
    SCOPED_TRACE(testing::Message() << c.h << " " << c.s << " " << c.v);
    EXPECT_EQ(r, c.r);
    EXPECT_EQ(g, c.g);
    EXPECT_EQ(b, c.b);
  }
}

struct HslCase {
  std::uint32_t r, g, b, h, s, l;
};

TEST(RgbToHsl, CasesByBitPattern) {
  const HslCase cases[] = {
      // Magenta: red wins the tie with blue, h' = −1, hue 5/6.
      {0x3F800000, 0x00000000, 0x3F800000, 0x3F555556, 0x3F800000, 0x3F000000},
      // Pure blue: hue 2/3, saturation 1, lightness 0.5.
      {0x00000000, 0x00000000, 0x3F800000, 0x3F2AAAAB, 0x3F800000, 0x3F000000},
      // Yellow: the tie goes to red, hue 1/6.
      {0x3F800000, 0x3F800000, 0x00000000, 0x3E2AAAAB, 0x3F800000, 0x3F000000},
      // A grey: hue and saturation 0, lightness the mean.
      {0x3E800000, 0x3E800000, 0x3E800000, 0x00000000, 0x00000000, 0x3E800000},
      // max − min of exactly 1e-4 is a colour; the float below it is grey.
      {0x38D1B717, 0x00000000, 0x00000000, 0x00000000, 0x3F800000, 0x3851B717},
      {0x38D1B716, 0x00000000, 0x00000000, 0x00000000, 0x00000000, 0x3851B716},
      // Green is the maximum, but red is within 1e-4 of it and is taken first.
      {0x3F000000, 0x3F0005E6, 0x3DCCCCCD, 0x3E2AAAAB, 0x3F2AADF1, 0x3E999F80},
      // Green (+2), red (h' < 0, +6) and blue (+4) maxima; both saturation formulas.
      {0x3E4CCCCD, 0x3F19999A, 0x3E99999A, 0x3EC00000, 0x3F000001, 0x3ECCCCCD},
      {0x3F666666, 0x3E99999A, 0x3F000000, 0x3F71C71C, 0x3F3FFFFF, 0x3F19999A},
      {0x3DCCCCCD, 0x3E99999A, 0x3F666666, 0x3F200000, 0x3F4CCCCC, 0x3F000000},
      {0x3F333333, 0x3F4CCCCD, 0x3F400000, 0x3ED55556, 0x3E4CCCCE, 0x3F400000},
      // Lightness exactly 0.5 takes d / ((2 − max) − min), here two units in the
      // last place below d / (max + min).
      {0x3F3F8855, 0x3E80EF55, 0x3E99999A, 0x3F7BDBE2, 0x3EFE2153, 0x3F000000},
  };
  for (const HslCase& c : cases) {
    float h = -1, s = -1, l = -1;
    rgbToHsl(fromBits(c.r), fromBits(c.g), fromBits(c.b), h, s, l);
    SCOPED_TRACE(testing::Message() << fromBits(c.r) << " " << fromBits(c.g) << " " << fromBits(c.b));
    EXPECT_EQ(bitsOf(h), c.h) << std::hex << bitsOf(h);
    EXPECT_EQ(bitsOf(s), c.s) << std::hex << bitsOf(s);
    EXPECT_EQ(bitsOf(l), c.l) << std::hex << bitsOf(l);
  }
}

TEST(RgbToHsl, RoundTripsThroughHsvForSaturatedColours) {
  // Property: a fully saturated colour of value 1 has HSL saturation 1,
  // lightness 0.5 and the same hue (within rounding).
  for (int i = 0; i < 600; ++i) {
    const float hue = i / 600.0f;
    float r, g, b, h, s, l;
    hsvToRgb(hue, 1.0f, 1.0f, r, g, b);
    rgbToHsl(r, g, b, h, s, l);
    EXPECT_NEAR(h, hue, 1e-5f) << i;
    EXPECT_NEAR(s, 1.0f, 1e-6f) << i;
    EXPECT_NEAR(l, 0.5f, 1e-6f) << i;
  }
}

TEST(RgbBytesToHsl, ScalesByTheNearestFloatToOne255th) {
  struct Case {
    std::uint8_t r, g, b;
    std::uint32_t h, s, l;
  };
  const Case cases[] = {
      {255, 255, 255, 0x00000000, 0x00000000, 0x3F800000},  // lightness exactly 1
      {255, 0, 0, 0x00000000, 0x3F800000, 0x3F000000},     {12, 200, 99, 0x3ED227F2, 0x3F6304D5, 0x3ED4D4D6},
      {0, 0, 0, 0x00000000, 0x00000000, 0x00000000},       {128, 128, 129, 0x3F2AAAAB, 0x3B81848E, 0x3F010102},
  };
  for (const Case& c : cases) {
    float h = -1, s = -1, l = -1;
    rgbBytesToHsl(c.r, c.g, c.b, h, s, l);
    SCOPED_TRACE(testing::Message() << int(c.r) << " " << int(c.g) << " " << int(c.b));
    EXPECT_EQ(bitsOf(h), c.h) << std::hex << bitsOf(h);
    EXPECT_EQ(bitsOf(s), c.s) << std::hex << bitsOf(s);
    EXPECT_EQ(bitsOf(l), c.l) << std::hex << bitsOf(l);
  }
}

TEST(PictureTint, BlueWeightsColourAGreenColourBRedIsAGreyBase) {
  struct Case {
    bool hasAlpha;
    std::uint32_t pixel, a, b, expected;
  };
  const Case cases[] = {
      {false, 0xFF0000FF, 0x00123456, 0x00FFFFFF, 0xFF123456},  // pure blue takes colour A
      {false, 0xFF00FF00, 0x00FFFFFF, 0x00123456, 0xFF123456},  // pure green takes colour B
      {false, 0x80FF0000, 0x00123456, 0x00ABCDEF, 0x80FFFFFF},  // pure red: white, alpha kept
      {false, 0xFF000000, 0xFFFFFFFF, 0xFFFFFFFF, 0xFF000000},  // black stays black
      // red 0x10 + (0x80 × 0x40 + 0x40 × 0x80) / 255 = 0x10 + 64 = 0x50 per channel.
      {false, 0x20104080, 0x00404040, 0x00808080, 0x20505050},
      // Sums above 255 stop there: 0xC0 + (0xFF × 0xFF) / 255 = 0x1BF.
      {false, 0xFFC000FF, 0x00FF0000, 0x00000000, 0xFFFFC0C0},
      // With hasAlpha, transparent pixels are left alone; without, tinted.
      {true, 0x000000FF, 0x00123456, 0x00000000, 0x000000FF},
      {false, 0x000000FF, 0x00123456, 0x00000000, 0x00123456},
      {true, 0x010000FF, 0x00123456, 0x00000000, 0x01123456},
  };
  for (const Case& c : cases) {
    YQ::UIA::Picture p;
    ASSERT_TRUE(p.setSize(2, 2, false));
    p.fill(c.pixel);
    p.setHasAlpha(c.hasAlpha);
    p.setOrigin({1, 1});
    p.setClip({0, 0, 1, 1});  // neither clip nor origin limits the tint
    p.tint(c.a, c.b);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(p.pixels()[i], c.expected) << std::hex << c.pixel << " -> " << p.pixels()[i];
  }
}

}  // namespace
