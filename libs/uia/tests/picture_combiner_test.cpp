#include "yq/uia/PictureCombiner.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "yq/uia/Picture.hpp"

namespace {

using namespace YQ::UIA;

void sized(Picture& p, int w, int h, std::uint32_t colour) {
  ASSERT_TRUE(p.setSize(w, h, false));
  p.fill(colour);
}

// Every pixel distinct and opaque: 0xFF000000 | y << 8 | x.
void numbered(Picture& p, int w, int h) {
  ASSERT_TRUE(p.setSize(w, h, false));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) *p.pixelAt(x, y) = 0xFF000000u | static_cast<std::uint32_t>(y << 8 | x);
}

std::uint32_t numberedAt(int x, int y) { return 0xFF000000u | static_cast<std::uint32_t>(y << 8 | x); }

TEST(PictureCombiner, BlendUsingAlphaCases) {
  struct Case {
    std::uint32_t destination, source, expected;
  };
  const Case cases[] = {
      {0xFF0000FF, 0xFFFF0000, 0xFFFF0000},  // opaque red onto opaque blue
      {0x000000FF, 0xFFFF0000, 0x000000FF},  // a transparent destination never changes
      {0xFF000000, 0x80FF0000, 0xFF800000},  // w = 128: red 128
      {0x80FFFFFF, 0x80000000, 0x80BFBFBF},  // w = r(128 × 128) = 64: r(255 × 191) = 191
  };
  for (const Case& c : cases) {
    Picture d, s;
    sized(d, 2, 2, c.destination);
    sized(s, 2, 2, c.source);
    blendFrame(d, 0, 0, s, 0);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(d.pixels()[i], c.expected) << std::hex << c.source << " on " << c.destination;
  }
}

TEST(PictureCombiner, DyeUsingAlphaMaskPaintsThroughTheMask) {
  Picture d, mask;
  sized(d, 3, 1, 0x80102030);
  ASSERT_TRUE(mask.setSize(3, 1, false));
  mask.pixels()[0] = 0x00FFFFFF;  // alpha 0: untouched
  mask.pixels()[1] = 0xFF000000;  // alpha 255: the dye, alpha kept
  mask.pixels()[2] = 0x80000000;  // w = 128
  PictureCombinerFunctors::DyeUsingAlphaMask dye{0xFFF0E0D0};
  PictureCombiner<PictureCombinerFunctors::DyeUsingAlphaMask>(d, dye).drawFrame(0, 0, mask, 0);
  EXPECT_EQ(d.pixels()[0], 0x80102030u);
  EXPECT_EQ(d.pixels()[1], 0x80F0E0D0u);
  // r(0x10 × 127 + 0xF0 × 128) = r(32752) = 128, r(0x20 × 127 + 0xE0 × 128) = 128,
  // r(0x30 × 127 + 0xD0 × 128) = 128.
  EXPECT_EQ(d.pixels()[2], 0x80808080u);
}

TEST(PictureCombiner, CopySourceInItsThreeRegimes) {
  // Without hasAlpha: rows copied as they are, transparent pixels too.
  Picture d, s;
  sized(d, 2, 1, 0xFF123456);
  sized(s, 2, 1, 0x00ABCDEF);
  copyPicture(d, 0, 0, 2, 1, s, 0, 0);
  EXPECT_EQ(d.pixels()[0], 0x00ABCDEFu);
  // hasAlpha with ignoresAlpha on either side: alpha 0 keeps, 255 copies,
  // else (s × a + p × (255 − a)) >> 8 with the source alpha.
  for (int side = 0; side < 2; ++side) {
    Picture dd, ss;
    sized(dd, 3, 1, 0xFF204060);
    ASSERT_TRUE(ss.setSize(3, 1, false));
    ss.pixels()[0] = 0x00FFFFFF;
    ss.pixels()[1] = 0xFF010203;
    ss.pixels()[2] = 0x80FFFFFF;
    ss.setHasAlpha(true);
    (side == 0 ? dd : ss).setIgnoresAlpha(true);
    copyPicture(dd, 0, 0, 3, 1, ss, 0, 0);
    EXPECT_EQ(dd.pixels()[0], 0xFF204060u);
    EXPECT_EQ(dd.pixels()[1], 0xFF010203u);
    // (255 × 128 + 0x20 × 127) >> 8 = 143, (32640 + 8128) >> 8 = 159, (32640 + 12192) >> 8 = 175.
    EXPECT_EQ(dd.pixels()[2], 0x808F9FAFu);
  }
}

TEST(PictureCombiner, CopySourceOverEqualsSetPixelOnEveryPixel) {
  std::mt19937 rng(11);
  for (int kind = 0; kind < 2; ++kind) {
    Picture d, s, expected;
    ASSERT_TRUE(d.setSize(23, 9, false));
    ASSERT_TRUE(s.setSize(23, 9, false));
    ASSERT_TRUE(expected.setSize(23, 9, false));
    for (int i = 0; i < 23 * 9; ++i) {
      d.pixels()[i] = kind == 0 ? (rng() | 0xFF000000u) : rng();  // opaque destination: the fast path
      if (kind == 1 && i % 3 == 0) d.pixels()[i] |= 0xFF000000u;
      s.pixels()[i] = rng();
      expected.pixels()[i] = d.pixels()[i];
    }
    s.setHasAlpha(true);
    for (int y = 0; y < 9; ++y)
      for (int x = 0; x < 23; ++x) expected.setPixel(x, y, s.pixel(x, y));
    copyPicture(d, 0, 0, 23, 9, s, 0, 0);
    for (int i = 0; i < 23 * 9; ++i) ASSERT_EQ(d.pixels()[i], expected.pixels()[i]) << kind << " " << i;
  }
}

TEST(PictureCombiner, DrawFrameSelectsClampsAndRefuses) {
  Picture strip;
  numbered(strip, 4, 12);
  strip.setFrameCount(3);  // vertical 4 × 4 frames
  Picture d;
  sized(d, 4, 4, 0);
  copyFrame(d, 0, 0, strip, 7);  // clamped to frame 2
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(d.pixel(x, y), numberedAt(x, 8 + y));
  // A source rect within frame 1.
  d.fill(0);
  const Rect part{1, 2, 3, 4};
  copyFrame(d, 0, 0, strip, 1, &part);
  EXPECT_EQ(d.pixel(0, 0), numberedAt(1, 6));
  EXPECT_EQ(d.pixel(1, 1), numberedAt(2, 7));
  EXPECT_EQ(d.pixel(2, 0), 0u);
  // A rect starting below the strip draws nothing.
  d.fill(0);
  const Rect below{0, 13, 2, 15};
  copyFrame(d, 0, 0, strip, 0, &below);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(d.pixels()[i], 0u);
  // Frame count 1: the rect as given.
  strip.setFrameCount(1);
  const Rect low{0, 9, 2, 11};
  copyFrame(d, 1, 1, strip, 5, &low);
  EXPECT_EQ(d.pixel(1, 1), numberedAt(0, 9));
  EXPECT_EQ(d.pixel(2, 2), numberedAt(1, 10));
  // Side by side.
  Picture wide;
  numbered(wide, 12, 2);
  wide.setFramesHorizontal(true);
  wide.setFrameCount(3);
  Picture e;
  sized(e, 4, 2, 0);
  copyFrame(e, 0, 0, wide, 1);
  EXPECT_EQ(e.pixel(0, 0), numberedAt(4, 0));
  EXPECT_EQ(e.pixel(3, 1), numberedAt(7, 1));
}

TEST(PictureCombiner, SourceRectanglesAreCutToTheSourceOnAllFourSides) {
  Picture src;
  numbered(src, 6, 5);
  struct Case {
    Rect part;
    int dx, dy;  // where the source's pixel (part.left, part.top) lands, if it were there
  };
  const Case cases[] = {{{-2, 1, 3, 3}, 0, 0},
                        {{4, 1, 9, 3}, 0, 0},
                        {{1, -3, 3, 2}, 0, 0},
                        {{1, 3, 3, 9}, 0, 0},
                        {{-4, -4, 10, 10}, 0, 0}};
  for (const Case& c : cases) {
    Picture d;
    sized(d, 20, 20, 0x11111111);
    copyFrame(d, 5, 5, src, 0, &c.part);
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 20; ++x) {
        const int sx = c.part.left + x - 5, sy = c.part.top + y - 5;
        const bool inPart = sx >= c.part.left && sx < c.part.right && sy >= c.part.top && sy < c.part.bottom;
        const bool inSource = sx >= 0 && sx < 6 && sy >= 0 && sy < 5;
        ASSERT_EQ(d.pixel(x, y), inPart && inSource ? numberedAt(sx, sy) : 0x11111111u)
            << c.part.left << "," << c.part.top << " at " << x << "," << y;
      }
  }
  // Through the destination's edges (clip inactive): only what fits lands.
  Picture small;
  sized(small, 3, 3, 0);
  copyFrame(small, -2, 1, src, 0);
  EXPECT_EQ(small.pixel(0, 1), numberedAt(2, 0));
  EXPECT_EQ(small.pixel(2, 2), numberedAt(4, 1));
  EXPECT_EQ(small.pixel(0, 0), 0u);
}

TEST(PictureCombiner, ExtractRegion) {
  Picture src;
  numbered(src, 10, 10);
  Picture t;
  src.extractRegion(2, 3, 4, 5, t);
  ASSERT_EQ(t.width(), 4);
  ASSERT_EQ(t.height(), 5);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(t.pixel(x, y), numberedAt(2 + x, 3 + y));
  // Partly and wholly outside the source: only the overlap lands, the rest 0.
  src.extractRegion(8, -1, 4, 3, t);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x)
      EXPECT_EQ(t.pixel(x, y), (x < 2 && y >= 1) ? numberedAt(8 + x, y - 1) : 0u) << x << "," << y;
  src.extractRegion(100, 100, 2, 2, t);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(t.pixels()[i], 0u);
}

TEST(PictureCombiner, TilingStaysAnchoredUnderAClip) {
  Picture src;
  numbered(src, 4, 1);
  Picture d;
  sized(d, 12, 1, 0);
  d.setClip({5, 0, 12, 1});
  PictureCombinerFunctors::CopySource copy;
  PictureCombiner<PictureCombinerFunctors::CopySource>(d, copy).drawTiled(0, 0, 12, 1, src, 0, 0, 4, 1);
  for (int x = 0; x < 12; ++x) EXPECT_EQ(d.pixel(x, 0), x < 5 ? 0u : numberedAt(x % 4, 0)) << x;
  // Tiles of width or height 0 (or below) draw nothing.
  d.resetClip();
  d.fill(0);
  for (auto [tw, th] : {std::pair{0, 1}, {4, 0}, {-1, 1}})
    PictureCombiner<PictureCombinerFunctors::CopySource>(d, copy).drawTiled(0, 0, 12, 1, src, 0, 0, tw, th);
  for (int x = 0; x < 12; ++x) EXPECT_EQ(d.pixel(x, 0), 0u);
}

// 9 × 9 source, all insets 3, into 15 × 12 at (1, 2): the source column of
// each destination column and the source row of each destination row.
TEST(PictureCombiner, NineSliceAgainstAHandWrittenMap) {
  const int columns[15] = {0, 1, 2, 3, 4, 5, 3, 4, 5, 3, 4, 5, 6, 7, 8};
  const int rows[12] = {0, 1, 2, 3, 4, 5, 3, 4, 5, 6, 7, 8};
  Picture src;
  numbered(src, 9, 9);
  src.setVerticalInsets(true);
  src.setHorizontalInsets(true);
  for (auto set : {&Picture::setLeftInset, &Picture::setTopInset, &Picture::setRightInset, &Picture::setBottomInset})
    (src.*set)(3);
  Picture d;
  sized(d, 20, 16, 0);
  copyNineSlice(d, {1, 2, 16, 14}, src, 0);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 20; ++x) {
      const bool in = x >= 1 && x < 16 && y >= 2 && y < 14;
      ASSERT_EQ(d.pixel(x, y), in ? numberedAt(columns[x - 1], rows[y - 2]) : 0u) << x << "," << y;
    }
  EXPECT_FALSE(d.clipActive());  // the scope is gone

  // A masked part (the top edge, bit 1) is skipped; the others keep their place.
  src.setHasAlpha(true);
  for (int x = 3; x < 6; ++x)
    for (int y = 0; y < 3; ++y) *src.pixelAt(x, y) = 0;
  src.updatePartMasks();
  ASSERT_EQ(src.partMasks(), (std::vector<std::int32_t>{0x2}));
  d.fill(0x11111111);
  copyNineSlice(d, {1, 2, 16, 14}, src, 0);
  for (int y = 2; y < 14; ++y)
    for (int x = 1; x < 16; ++x) {
      const bool topEdge = y < 5 && x >= 4 && x < 13;
      ASSERT_EQ(d.pixel(x, y), topEdge ? 0x11111111u : src.pixel(columns[x - 1], rows[y - 2])) << x << "," << y;
    }

  // No centre: nothing at all.
  src.setLeftInset(5);
  src.setRightInset(4);
  d.fill(0x22222222);
  copyNineSlice(d, {0, 0, 20, 16}, src, 0);
  for (int i = 0; i < 20 * 16; ++i) ASSERT_EQ(d.pixels()[i], 0x22222222u);
}

TEST(PictureCombiner, NineSlicePartsOfNoSizeDrawNothing) {
  Picture src;
  numbered(src, 9, 9);
  src.setVerticalInsets(true);
  src.setHorizontalInsets(true);
  src.setLeftInset(-2);  // negative: the left parts and every part starting left of the frame
  src.setTopInset(3);
  src.setRightInset(3);
  src.setBottomInset(3);
  Picture d;
  sized(d, 20, 20, 0);
  copyNineSlice(d, {0, 0, 15, 12}, src, 0);
  // Only the right column (corners and edge) lands.
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) {
      const bool right = x >= 12 && x < 15 && y < 12;
      if (!right) {
        ASSERT_EQ(d.pixel(x, y), 0u) << x << "," << y;
      }
    }
  EXPECT_EQ(d.pixel(12, 0), numberedAt(6, 0));
  EXPECT_EQ(d.pixel(14, 11), numberedAt(8, 8));
  // A destination smaller than the insets: the edges and centre have no
  // room; the corners overlap and nothing breaks.
  src.setLeftInset(3);
  d.fill(0);
  copyNineSlice(d, {0, 0, 4, 4}, src, 0);
  EXPECT_EQ(d.pixel(0, 0), numberedAt(0, 0));
  EXPECT_EQ(d.pixel(4, 4), 0u);
}

TEST(PictureCombiner, NineSliceOfTheWholeSourceBlendsOnce) {
  // Destination rectangle equal to the whole source: the nine slices alone,
  // no direct frame first (a blend would otherwise happen twice).
  Picture src;
  sized(src, 9, 9, 0x80FF0000);
  src.setVerticalInsets(true);
  src.setHorizontalInsets(true);
  for (auto set : {&Picture::setLeftInset, &Picture::setTopInset, &Picture::setRightInset, &Picture::setBottomInset})
    (src.*set)(3);
  Picture once, nine;
  sized(once, 9, 9, 0xFF000000);
  sized(nine, 9, 9, 0xFF000000);
  blendFrame(once, 0, 0, src, 0);
  blendNineSlice(nine, {0, 0, 9, 9}, src, 0);
  for (int i = 0; i < 81; ++i) ASSERT_EQ(nine.pixels()[i], once.pixels()[i]);
  EXPECT_EQ(nine.pixels()[40], 0xFF800000u);
}

TEST(PictureCombiner, NineSliceWithoutInsetsDrawsTheFrameInsideTheClip) {
  Picture src;
  numbered(src, 4, 4);
  Picture d;
  sized(d, 8, 8, 0);
  const Rect clip{0, 0, 3, 8};
  copyNineSlice(d, {1, 1, 100, 100}, src, 0, &clip);
  EXPECT_EQ(d.pixel(1, 1), numberedAt(0, 0));
  EXPECT_EQ(d.pixel(2, 4), numberedAt(1, 3));
  EXPECT_EQ(d.pixel(3, 1), 0u);  // clipped
  EXPECT_FALSE(d.clipActive());
}

}  // namespace
