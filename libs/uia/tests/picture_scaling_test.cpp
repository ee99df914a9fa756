/*
 * Checks scaled(), which builds a new picture from a source, a factor and a choice between nearest
 * and linear filtering. The tests compare the result's size, insets, other properties and pixels
 * with values worked out by hand or by a separate double-precision interpolation. They also fix
 * what happens at the limits, where a refused factor still yields a picture object, but one of
 * size 0 × 0. Random pixels come from generators with fixed seeds, so a failing run can be
 * repeated.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <limits>
#include <random>
#include <set>
#include <vector>

#include "yq/uia/Picture.hpp"

namespace {

using YQ::UIA::Picture;

// Treats the pixels as one unbroken run of width × height values. Each draw is a full 32 bits, so
// all four channels vary, alpha included.
void randomPixels(Picture& p, std::mt19937& rng) {
  for (std::int32_t i = 0; i < p.width() * p.height(); ++i) p.pixels()[i] = rng();
}

TEST(PictureScaling, SizesAndInsetsRoundHalfAwayFromZero) {
  Picture p;
  ASSERT_TRUE(p.setSize(10, 7, false));
  p.fill(0xFF336699);
  p.setTopInset(3);
  p.setBottomInset(1);
  p.setLeftInset(-3);
  p.setRightInset(0);
  // 1.5 is exact in binary, so 7 × 1.5 = 10.5 and 3 × 1.5 = 4.5 are true ties and really test the
  // rounding direction.
  const auto s = p.scaled(1.5f, false);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->width(), 15);
  EXPECT_EQ(s->height(), 11);   // 10.5 rounds up
  EXPECT_EQ(s->topInset(), 5);  // 4.5 rounds up
  EXPECT_EQ(s->bottomInset(), 2);
  EXPECT_EQ(s->leftInset(), -5);  // −4.5 rounds away from zero
  EXPECT_EQ(s->rightInset(), 0);
  EXPECT_EQ(p.width(), 10);  // the source is not changed
}

TEST(PictureScaling, CopiesThePropertiesAndNothingElse) {
  Picture p;
  ASSERT_TRUE(p.setSize(8, 24, false));
  p.fill(0x00000000);
  p.setHasAlpha(true);
  p.setFrameLayout(1);
  p.setFrameCount(3);
  p.setVerticalInsets(true);
  p.setHorizontalInsets(true);
  p.setTopInset(2);
  p.setBottomInset(2);
  p.setLeftInset(2);
  p.setRightInset(2);
  // Needs the layout and frame count set above; three frames give the three masks checked next.
  // They give the source something that the copy must not take over.
  p.updatePartMasks();
  ASSERT_EQ(p.partMasks().size(), 3u);
  p.setIgnoresAlpha(true);
  p.setOrigin({2, 3});
  p.setClip({0, 0, 4, 4});
  const auto s = p.scaled(2.0f, true);
  EXPECT_EQ(s->hasAlpha(), 1);
  EXPECT_EQ(s->frameLayout(), 1u);
  EXPECT_EQ(s->frameCount(), 3u);
  EXPECT_EQ(s->insetFlags(), 3u);
  EXPECT_EQ(s->topInset(), 4);
  // 24 rows in 3 frames are 8 rows each; doubled, 48 / 3 = 16. This works because the frame count
  // is copied unscaled while the height grows.
  EXPECT_EQ(s->frameHeight(), 16u);  // a film strip stays one
  EXPECT_TRUE(s->partMasks().empty());
  EXPECT_FALSE(s->ignoresAlpha());
  EXPECT_EQ(s->origin(), (YQ::UIA::Point{0, 0}));
  EXPECT_FALSE(s->clipActive());
  // The source's 4 × 4 clip is not carried over; the new picture's clip is its own full area, 8 ×
  // 2 by 24 × 2.
  EXPECT_EQ(s->clip(), (YQ::UIA::Rect{0, 0, 16, 48}));
}

TEST(PictureScaling, FactorOneKeepsThePixels) {
  std::mt19937 rng(7);
  Picture p;
  ASSERT_TRUE(p.setSize(13, 9, false));
  randomPixels(p, rng);
  for (bool nearest : {true, false}) {
    const auto s = p.scaled(1.0f, nearest);
    ASSERT_EQ(s->width(), 13);
    ASSERT_EQ(s->height(), 9);
    // Even at factor 1 the result has its own pixel buffer, so writing to it cannot change the
    // source.
    EXPECT_NE(s->pixels(), p.pixels());
    EXPECT_TRUE(std::equal(p.pixels(), p.pixels() + 13 * 9, s->pixels())) << nearest;
  }
}

TEST(PictureScaling, NearestAtTwoGivesTwoByTwoBlocks) {
  std::mt19937 rng(8);
  Picture p;
  ASSERT_TRUE(p.setSize(7, 5, false));
  randomPixels(p, rng);
  const auto s = p.scaled(2.0f, true);
  ASSERT_EQ(s->width(), 14);
  ASSERT_EQ(s->height(), 10);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 14; ++x) ASSERT_EQ(s->pixel(x, y), p.pixel(x / 2, y / 2)) << x << "," << y;
}

// Bilinear interpolation in double precision between source pixel centres,
// pixels outside the source taken from the nearest edge.
std::uint32_t bilinearReference(const Picture& p, int dw, int dh, int x, int y) {
  // Maps the centre of a target pixel into source coordinates. Halving 8 columns to 4, x = 0 gives
  // 0.5 × 8 / 4 − 0.5 = 0.5, midway between source columns 0 and 1.
  const double sx = (x + 0.5) * p.width() / dw - 0.5;
  const double sy = (y + 0.5) * p.height() / dh - 0.5;
  // Doubling gives −0.25 at x = 0. floor makes that −1 with fraction 0.75, while a plain cast
  // would give 0 and a negative weight.
  const int x0 = static_cast<int>(std::floor(sx));
  const int y0 = static_cast<int>(std::floor(sy));
  const double fx = sx - x0;
  const double fy = sy - y0;
  const auto at = [&](int xx, int yy) {
    // Clamps the position and not the weight, so at −1 and 0 both samples are column 0 and the
    // edge colour comes out unmixed.
    xx = std::clamp(xx, 0, p.width() - 1);
    yy = std::clamp(yy, 0, p.height() - 1);
    return p.pixel(xx, yy);
  };
  std::uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const auto ch = [&](std::uint32_t v) { return static_cast<double>((v >> shift) & 0xFF); };
    const double top = ch(at(x0, y0)) * (1 - fx) + ch(at(x0 + 1, y0)) * fx;
    const double bottom = ch(at(x0, y0 + 1)) * (1 - fx) + ch(at(x0 + 1, y0 + 1)) * fx;
    const double v = top * (1 - fy) + bottom * fy;
    // v is a weighted mean of values from 0 to 255, so the rounded result fits its 8 bits and
    // cannot spill into the next channel.
    out |= static_cast<std::uint32_t>(std::lround(v)) << shift;
  }
  return out;
}

// The kit's bilinear weights have 7 bits (truncated) and its positions 16.16
// fixed point: each axis's fraction may be up to 1/128 short, which moves a
// channel by up to 255 × 2/128 ≈ 4 levels between pixels of full contrast.
TEST(PictureScaling, LinearFollowsABilinearReferenceWithEdgeReplication) {
  std::mt19937 rng(9);
  std::uniform_int_distribution<int> side(1, 40);
  std::uniform_real_distribution<float> factor(0.3f, 3.5f);
  int worst = 0;
  for (int round = 0; round < 60; ++round) {
    Picture p;
    ASSERT_TRUE(p.setSize(side(rng), side(rng), false));
    randomPixels(p, rng);
    const float f = factor(rng);
    const auto s = p.scaled(f, false);
    ASSERT_EQ(s->width(), std::lround(p.width() * f));
    ASSERT_EQ(s->height(), std::lround(p.height() * f));
    // A side of 1 at a factor below 0.5 rounds to 0. These loops then do nothing, and the
    // reference never divides by a zero size.
    for (int y = 0; y < s->height(); ++y)
      for (int x = 0; x < s->width(); ++x) {
        const std::uint32_t want = bilinearReference(p, s->width(), s->height(), x, y);
        const std::uint32_t got = s->pixel(x, y);
        for (int shift = 0; shift < 32; shift += 8) {
          // Both channels become int before the subtraction; unsigned values would wrap when got
          // is the larger.
          const int d = std::abs(static_cast<int>((want >> shift) & 0xFF) - static_cast<int>((got >> shift) & 0xFF));
          worst = std::max(worst, d);
          ASSERT_LE(d, 4) << p.width() << "x" << p.height() << " by " << f << " at " << x << "," << y << std::hex
                          << " want " << want << " got " << got;
        }
      }
  }
  EXPECT_GT(worst, 0);  // pixman's own weights, not a copy of the reference
  std::printf("largest channel difference from the reference: %d\n", worst);
}

TEST(PictureScaling, NearestPicksOnlySourcePixelsAndLinearAveragesNeighbours) {
  std::mt19937 rng(10);
  for (float f : {0.5f, 0.37f, 1.7f, 3.0f}) {
    Picture p;
    ASSERT_TRUE(p.setSize(21, 17, false));
    randomPixels(p, rng);
    // At most 357 distinct values out of 2^32, so a blended pixel would almost surely not be among
    // them.
    const std::set<std::uint32_t> source(p.pixels(), p.pixels() + 21 * 17);
    const auto s = p.scaled(f, true);
    for (int i = 0; i < s->width() * s->height(); ++i) ASSERT_TRUE(source.count(s->pixels()[i])) << f;
  }
  // Halving a column pattern of 0 and 200 with the linear filter averages.
  Picture stripes;
  ASSERT_TRUE(stripes.setSize(8, 2, false));
  for (int x = 0; x < 8; ++x)
    for (int y = 0; y < 2; ++y) *stripes.pixelAt(x, y) = (x % 2) ? 0xC8C8C8C8u : 0u;
  const auto half = stripes.scaled(0.5f, false);
  ASSERT_EQ(half->width(), 4);
  // Each target pixel lies midway between a 0 and a 200 column: (0 + 200) / 2 = 100 = 0x64. A
  // weight of one half is exact in 7 bits, so no tolerance is needed.
  for (int x = 0; x < 4; ++x) EXPECT_EQ(half->pixel(x, 0), 0x64646464u);
  const auto picked = stripes.scaled(0.5f, true);
  // The sample point falls exactly on the border of two source columns, so either one is accepted,
  // but no mix of them.
  for (int x = 0; x < 4; ++x) EXPECT_TRUE(picked->pixel(x, 0) == 0u || picked->pixel(x, 0) == 0xC8C8C8C8u);
}

// Fails if the filter weights do not add up to a whole or if anything from outside the picture is
// blended in at the edges. The four channels of the colour differ, so swapped channels would show
// too.
TEST(PictureScaling, AConstantPictureStaysConstant) {
  for (float f : {0.25f, 0.8f, 1.3f, 2.0f, 4.5f})
    for (bool nearest : {true, false}) {
      Picture p;
      ASSERT_TRUE(p.setSize(11, 6, false));
      p.fill(0x7F10E0A5);
      const auto s = p.scaled(f, nearest);
      ASSERT_GT(s->width() * s->height(), 0);
      for (int i = 0; i < s->width() * s->height(); ++i) ASSERT_EQ(s->pixels()[i], 0x7F10E0A5u) << f;
    }
}

TEST(PictureScaling, RefusedFactorsGiveAnEmptyPictureWithTheProperties) {
  Picture p;
  ASSERT_TRUE(p.setSize(10, 7, false));
  p.fill(0xFFFFFFFF);
  p.setFrameCount(2);
  p.setTopInset(3);
  const float refused[] = {0.0f,
                           -0.0f,
                           -1.0f,
                           std::numeric_limits<float>::quiet_NaN(),
                           std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity(),
                           1e6f,      // 10^7 × 7·10^6 pixels: beyond a 32-bit buffer
                           4e9f,      // beyond a 32-bit size
                           3300.0f};  // 33000 × 23100: within a buffer, beyond the kit's extents
  for (float f : refused) {
    const auto s = p.scaled(f, false);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->width(), 0) << f;
    EXPECT_EQ(s->height(), 0) << f;
    EXPECT_EQ(s->frameCount(), 2u);
    // With a refused factor the insets are copied as they are; a normal scaling would have
    // multiplied this 3.
    EXPECT_EQ(s->topInset(), 3);
  }
  // A factor that rounds a side to 0 gives an empty picture of the other side.
  const auto tiny = p.scaled(0.05f, false);
  EXPECT_EQ(tiny->width(), 1);   // 0.5 rounds up
  EXPECT_EQ(tiny->height(), 0);  // 0.35 rounds down
  // An empty source scales to an empty picture.
  Picture empty;
  const auto e = empty.scaled(2.0f, false);
  EXPECT_EQ(e->width(), 0);
  EXPECT_EQ(e->height(), 0);
}

}  // namespace
