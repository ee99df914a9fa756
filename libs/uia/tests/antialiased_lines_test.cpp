#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "yq/uia/Picture.hpp"

namespace {

using YQ::UIA::Picture;

// An opaque white picture: a black line's written alpha a turns each channel
// into 255 − a (setPixel's "over" on an opaque pixel).
void white(Picture& p, int w, int h) {
  ASSERT_TRUE(p.setSize(w, h, false));
  p.fill(0xFFFFFFFF);
}

// The alpha written at each pixel of a transparent picture (alpha 0 pixels
// take the written word itself).
std::vector<std::uint32_t> alphas(const Picture& p) {
  std::vector<std::uint32_t> out;
  for (int i = 0; i < p.width() * p.height(); ++i) out.push_back(p.pixels()[i] >> 24);
  return out;
}

TEST(AntialiasedLines, IntegerLineZeroZeroToFourOne) {
  Picture p;
  ASSERT_TRUE(p.setSize(5, 2, false));
  p.fill(0);
  p.drawAntialiasedLine(0, 0, 4, 1, 0xFF000000);
  const std::vector<std::uint32_t> expected = {127, 191, 127, 63,  0,  // row 0
                                               0,   63,  127, 191, 127};
  EXPECT_EQ(alphas(p), expected);
  // The float form gives the same alphas.
  Picture q;
  ASSERT_TRUE(q.setSize(5, 2, false));
  q.fill(0);
  q.drawAntialiasedLine(0.0f, 0.0f, 4.0f, 1.0f, 0xFF000000);
  EXPECT_EQ(alphas(q), expected);
  // Reversed end points: the same line.
  Picture r;
  ASSERT_TRUE(r.setSize(5, 2, false));
  r.fill(0);
  r.drawAntialiasedLine(4, 1, 0, 0, 0xFF000000);
  EXPECT_EQ(alphas(r), expected);
}

TEST(AntialiasedLines, ShortAndStraightLines) {
  Picture p;
  ASSERT_TRUE(p.setSize(4, 3, false));
  p.fill(0);
  p.drawAntialiasedLine(0, 0, 1, 0, 0xFF000000);  // D = 1: both ends whole
  EXPECT_EQ(alphas(p), (std::vector<std::uint32_t>{255, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  // A horizontal line: all on its row; the row below gets alpha-0 writes,
  // which turn its transparent pixels into 0.
  p.fill(0x00FFFFFF);
  p.drawAntialiasedLine(0, 1, 3, 1, 0xFF000000);
  EXPECT_EQ(p.pixel(1, 1), 0xFF000000u);
  EXPECT_EQ(p.pixel(1, 2), 0x00000000u);  // written with alpha 0 over d = 0
  EXPECT_EQ(p.pixel(0, 2), 0x00FFFFFFu);  // end points have no partner pixel
  EXPECT_EQ(p.pixel(1, 0), 0x00FFFFFFu);
  // Equal end points draw nothing.
  p.fill(0x00FFFFFF);
  p.drawAntialiasedLine(2, 2, 2, 2, 0xFF000000);
  p.drawAntialiasedLine(2.0f, 2.0f, 2.0f, 2.0f, 0xFF000000);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(p.pixels()[i], 0x00FFFFFFu);
}

TEST(AntialiasedLines, AlphaZero) {
  Picture p;
  ASSERT_TRUE(p.setSize(5, 2, false));
  p.fill(0x00123456);
  p.pixels()[0] = 0xFF123456;
  // Integer form: alpha-0 writes set transparent pixels to 0, opaque ones stay.
  p.drawAntialiasedLine(0, 0, 4, 1, 0x00FFFFFF);
  EXPECT_EQ(p.pixels()[0], 0xFF123456u);
  EXPECT_EQ(p.pixels()[1], 0u);
  // Float form: nothing at all (D = 0).
  p.fill(0x00123456);
  p.drawAntialiasedLine(0.0f, 0.0f, 4.0f, 1.0f, 0x00FFFFFF);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(p.pixels()[i], 0x00123456u);
}

TEST(AntialiasedLines, ClipRejectionAndDrawableArea) {
  Picture p;
  ASSERT_TRUE(p.setSize(10, 10, false));
  p.fill(0x00ABCDEF);
  p.setClip({6, 6, 10, 10});  // misses the box of (0, 0)-(4, 1)
  p.drawAntialiasedLine(0, 0, 4, 1, 0xFF000000);
  p.drawAntialiasedLine(0.2f, 0.3f, 4.0f, 1.0f, 0xFF000000);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(p.pixels()[i], 0x00ABCDEFu);
  // A clip that meets the box: only pixels inside it are written.
  p.setClip({2, 0, 3, 2});
  p.drawAntialiasedLine(0, 0, 4, 1, 0xFF000000);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) {
      const bool inside = x == 2 && y < 2;
      if (!inside) {
        ASSERT_EQ(p.pixel(x, y), 0x00ABCDEFu) << x << "," << y;
      }
    }
  EXPECT_EQ(p.pixel(2, 0) >> 24, 127u);
  // Far-off coordinates finish at once; non-finite floats draw nothing.
  p.resetClip();
  p.drawAntialiasedLine(INT32_MIN, INT32_MIN + 3, INT32_MAX, INT32_MAX, 0xFF000000);
  p.drawAntialiasedLine(std::numeric_limits<float>::quiet_NaN(), 0.0f, 3.0f, 3.0f, 0xFF000000);
  p.drawAntialiasedLine(-1e30f, 0.0f, 1e30f, 3.0f, 0xFF000000);
}

TEST(AntialiasedLines, MirrorImagesAcrossTheMajorAxisThroughAnOrigin) {
  // Lines with negative minor coordinates (reached through the origin) and
  // their mirror images give mirrored alphas: the pixel pair sits on the
  // floor of the ideal position on both sides of zero.
  struct Case {
    std::int32_t x0, y0, x1, y1;
  };
  const Case cases[] = {{-6, -1, 6, -4}, {-7, 0, 5, -5}, {-6, -3, 7, 2}, {-1, -6, -4, 6}};
  for (const Case& c : cases)
    for (bool floats : {false, true}) {
      Picture a, b;
      white(a, 20, 20);
      white(b, 20, 20);
      a.setOrigin({10, 10});
      b.setOrigin({10, 10});
      const bool yMajor = std::abs(c.x1 - c.x0) < std::abs(c.y1 - c.y0);
      // Mirror across the major axis: negate the minor coordinates.
      const auto mx = [&](std::int32_t v) { return yMajor ? -v : v; };
      const auto my = [&](std::int32_t v) { return yMajor ? v : -v; };
      if (floats) {
        a.drawAntialiasedLine(float(c.x0), float(c.y0), float(c.x1), float(c.y1), 0xFF000000);
        b.drawAntialiasedLine(float(mx(c.x0)), float(my(c.y0)), float(mx(c.x1)), float(my(c.y1)), 0xFF000000);
      } else {
        a.drawAntialiasedLine(c.x0, c.y0, c.x1, c.y1, 0xFF000000);
        b.drawAntialiasedLine(mx(c.x0), my(c.y0), mx(c.x1), my(c.y1), 0xFF000000);
      }
      int darkened = 0;
      for (int y = -10; y < 10; ++y)
        for (int x = -10; x < 10; ++x) {
          if (a.pixel(x, y) != 0xFFFFFFFFu) ++darkened;
        }
      EXPECT_GT(darkened, 0);
      // Compare the alpha sums along the major axis and their first moments:
      // mirrored lines have equal sums and opposite minor centres.
      for (int k = -10; k < 10; ++k) {
        long sumA = 0, sumB = 0, momentA = 0, momentB = 0;
        for (int n = -10; n < 10; ++n) {
          const int xa = yMajor ? n : k, ya = yMajor ? k : n;
          const long alphaA = 255 - static_cast<long>(a.pixel(xa, ya) & 0xFF);
          const long alphaB = 255 - static_cast<long>(b.pixel(xa, ya) & 0xFF);
          sumA += alphaA;
          sumB += alphaB;
          momentA += alphaA * n;
          momentB += alphaB * n;
        }
        EXPECT_EQ(sumA, sumB) << c.x0 << "," << c.y0 << " k " << k << (floats ? " float" : "");
        // The shares are floors of fractions of 255: mirrored moments agree
        // within the rounding of two pixels.
        EXPECT_NEAR(momentA, -momentB, 2) << c.x0 << "," << c.y0 << " k " << k << (floats ? " float" : "");
      }
    }
}

}  // namespace
