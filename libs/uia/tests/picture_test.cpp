/*
 * Runs Picture and its ClipScope guard through sizing, clipping, blending, filling, flipping,
 * frame division and part masks, and compares the results with values worked out by hand. Most
 * tests walk a table of cases and build a new picture for each case, so that an origin, clip or
 * flag set by one cannot reach the next. Where pixels or clips matter the picture is sized first,
 * because both depend on its dimensions. Drawing coordinates become pixel positions by adding the
 * origin, and the expected clips and pixel indexes rest on that sum.
 */
#include "yq/uia/Picture.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "yq/gp/storage/MemoryStream.hpp"

namespace {

using YQ::UIA::ClipScope;
using YQ::UIA::Picture;
using YQ::UIA::Point;
using YQ::UIA::Rect;

// Copies the pixels out, so that a later comparison does not read the same buffer it is meant to
// check. The area is multiplied as size_t to keep it clear of 32-bit overflow.
std::vector<std::uint32_t> pixelsOf(const Picture& p) {
  return std::vector<std::uint32_t>(p.pixels(), p.pixels() + static_cast<std::size_t>(p.width()) * p.height());
}

// Gives each pixel its own opaque value, so that a moved or lost pixel shows up: a 4 × 3 picture
// holds 0xFF000000 to 0xFF00000B.
void numberPixels(Picture& p) {
  for (std::int32_t i = 0; i < p.width() * p.height(); ++i) p.pixels()[i] = 0xFF000000u + static_cast<std::uint32_t>(i);
}

TEST(Picture, StartsEmptyWithTheLeadInAndAnInactiveWholeClip) {
  Picture p;
  EXPECT_EQ(p.width(), 0);
  EXPECT_EQ(p.height(), 0);
  EXPECT_EQ(p.buffer(), nullptr);
  EXPECT_EQ(p.pixels(), nullptr);
  EXPECT_EQ(p.leadIn(), 40u);
  EXPECT_FALSE(p.clipActive());
  EXPECT_EQ(p.clip(), (Rect{0, 0, 0, 0}));
  EXPECT_EQ(p.frameLayout(), 1u);
  // Sizing to 0 × 0 gives a buffer of exactly the lead-in.
  ASSERT_TRUE(p.setSize(0, 0, true));
  EXPECT_EQ(p.capacity(), 40u);
  // pixels() points just past the lead-in even when no pixel follows it.
  EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(p.pixels()), p.buffer() + 40);
}

TEST(Picture, ReusesTheBufferForTheSameOrASmallerSize) {
  Picture p;
  ASSERT_TRUE(p.setSize(10, 20, false));
  numberPixels(p);
  // Kept for its address, which tells reuse from reallocation.
  const std::uint8_t* buffer = p.buffer();
  const auto before = pixelsOf(p);
  // Same byte size: same buffer, same bytes.
  ASSERT_TRUE(p.setSize(20, 10, false));
  EXPECT_EQ(p.buffer(), buffer);
  EXPECT_EQ(pixelsOf(p), before);
  // 10 × 20 pixels of four bytes make 800, and the lead-in counts towards the capacity.
  EXPECT_EQ(p.capacity(), 40u + 800u);
  // Smaller without allowShrink: the larger buffer stays, bytes too.
  ASSERT_TRUE(p.setSize(5, 5, false));
  EXPECT_EQ(p.buffer(), buffer);
  EXPECT_EQ(p.capacity(), 840u);
  // The first 25 numbers still follow each other from the start: a new size reinterprets the bytes
  // and does not carry pixels to their old rows and columns.
  EXPECT_EQ(std::memcmp(p.pixels(), before.data(), 25 * 4), 0);
  // Smaller with allowShrink: a buffer of exactly the new size.
  ASSERT_TRUE(p.setSize(5, 5, true));
  EXPECT_EQ(p.capacity(), 40u + 100u);
  // Larger: a new buffer.
  ASSERT_TRUE(p.setSize(30, 30, false));
  EXPECT_EQ(p.capacity(), 40u + 3600u);
}

TEST(Picture, RefusesSizesBeyondThirtyTwoBitBuffersAndNegativeSizes) {
  // lead-in 40 + 4 × area must stay within 2^32 − 1: area 1073741813 is the
  // largest that fits.
  EXPECT_TRUE(Picture::fitsAllocation(1073741813, 1));
  // One pixel more makes 40 + 4294967256 = 4294967296, which is exactly 2^32.
  EXPECT_FALSE(Picture::fitsAllocation(1073741814, 1));
  EXPECT_TRUE(Picture::fitsAllocation(1, 1073741813));
  EXPECT_FALSE(Picture::fitsAllocation(1, 1073741814));
  EXPECT_TRUE(Picture::fitsAllocation(65536, 16383));
  EXPECT_FALSE(Picture::fitsAllocation(65536, 16384));  // wraps to 40 bytes in 32 bits
  EXPECT_FALSE(Picture::fitsAllocation(32768, 32768));
  // This area fits in 64 bits but four times it does not, so the case also probes wider
  // arithmetic.
  EXPECT_FALSE(Picture::fitsAllocation(UINT32_MAX, UINT32_MAX));
  // With one side zero there is just the lead-in to hold, however long the other side is.
  EXPECT_TRUE(Picture::fitsAllocation(0, UINT32_MAX));

  Picture p;
  ASSERT_TRUE(p.setSize(4, 3, false));
  numberPixels(p);
  // An origin other than (0, 0) shows whether a refused call resets it.
  p.setOrigin(Point{1, 1});
  const std::uint8_t* buffer = p.buffer();
  const auto before = pixelsOf(p);
  struct Case {
    std::int32_t w, h;
  };
  // The last case has area zero, so it has to be refused for its sign and not for its size.
  for (const Case c : {Case{65536, 16384}, Case{32768, 32768}, Case{-1, 5}, Case{5, -1}, Case{INT32_MIN, 0}}) {
    // Shrinking is allowed here, so the refusal must come before the old buffer is exchanged for
    // another.
    EXPECT_FALSE(p.setSize(c.w, c.h, true)) << c.w << " x " << c.h;
    EXPECT_EQ(p.width(), 4);
    EXPECT_EQ(p.height(), 3);
    EXPECT_EQ(p.buffer(), buffer);
    EXPECT_EQ(p.capacity(), 40u + 48u);
    EXPECT_EQ(p.origin(), (Point{1, 1}));
    EXPECT_EQ(pixelsOf(p), before);
  }
  EXPECT_FALSE(p.allocate(65536, 16384, true));
  EXPECT_EQ(p.buffer(), buffer);
  EXPECT_EQ(p.width(), 4);
}

// Clips go in and come out in drawing coordinates, cut to the picture and to drawing (0, 0). The
// active flag is checked apart from the rectangle, because an empty clip and no clip at all mean
// opposite things.
TEST(Picture, ClipAndOriginCases) {
  struct Case {
    const char* name;
    std::function<void(Picture&)> act;
    Rect clip;
    bool active;
  };
  const Case cases[] = {
      {"origin (5, 5), clip far around",
       [](Picture& p) {
         // The 20 pixels across cover drawing −5 to 15. The part below 0 is cut, which leaves 0 to
         // 15.
         p.setOrigin({5, 5});
         p.setClip({-10, -10, 100, 100});
       },
       {0, 0, 15, 15},
       true},
      {"origin (-5, -5), clip far around",
       [](Picture& p) {
         // Here the pixels cover drawing 5 to 25, none of it below 0, so the whole picture stays
         // inside the clip.
         p.setOrigin({-5, -5});
         p.setClip({-10, -10, 100, 100});
       },
       {5, 5, 25, 25},
       true},
      {"empty rectangle activates an empty clip",
       [](Picture& p) {
         // Left equals right, so the rectangle holds nothing. It is stored as all zeros, and being
         // active it shuts out drawing where an inactive clip would let it through.
         p.setClip({3, 3, 3, 9});
       },
       {0, 0, 0, 0},
       true},
      {"no overlap",
       [](Picture& p) {
         p.setClip({30, 0, 40, 10});
       },
       {0, 0, 0, 0},
       true},
      {"picture wholly left of drawing (0, 0)",
       [](Picture& p) {
         // The pixels cover drawing −25 to −5 across, so the cut at 0 leaves nothing.
         p.setOrigin({25, 0});
         p.setClip({-100, -100, 100, 100});
       },
       {0, 0, 0, 0},
       true},
      {"plain clip",
       [](Picture& p) {
         p.setClip({2, 3, 12, 13});
       },
       {2, 3, 12, 13},
       true},
      {"resetClip ignores the origin",
       [](Picture& p) {
         // The reset clip is the plain 0 to 20 of the picture and not the −3 to 17 that this
         // origin would give.
         p.setOrigin({3, 4});
         p.setClip({1, 1, 2, 2});
         p.resetClip();
       },
       {0, 0, 20, 20},
       false},
      {"moving the origin keeps an active clip over its pixels",
       [](Picture& p) {
         // At origin (0, 0) the clip covers pixels 4 to 10 across and 5 to 12 down. Taking off the
         // new origin gives 1 to 7 and 1 to 8 for those same pixels.
         p.setClip({4, 5, 10, 12});
         p.setOrigin({3, 4});
       },
       {1, 1, 7, 8},
       true},
      {"and back",
       [](Picture& p) {
         // Nothing fell below drawing 0 on the way out, so the way back restores the clip in full.
         p.setClip({4, 5, 10, 12});
         p.setOrigin({3, 4});
         p.resetOrigin();
       },
       {4, 5, 10, 12},
       true},
      {"a move past drawing (0, 0) cuts the clip there",
       [](Picture& p) {
         // The move turns 2 to 10 into −1 to 7 across and −2 to 6 down, and both are cut at 0.
         // Moving back adds 3 and 4, which gives 3 and 4 as the near edges: what was cut stays
         // lost.
         p.setClip({2, 2, 10, 10});
         p.setOrigin({3, 4});
         p.resetOrigin();
       },
       {3, 4, 10, 10},
       true},
      {"an inactive clip does not move",
       [](Picture& p) {
         p.setOrigin({7, 7});
       },
       {0, 0, 20, 20},
       false},
      {"an extreme origin leaves nothing visible",
       [](Picture& p) {
         // The negation of INT32_MIN does not fit in 32 bits. Pixel 0 lies at drawing 2^31, just
         // past the largest clip edge that can be given.
         p.setOrigin({INT32_MIN, INT32_MIN});
         p.setClip({0, 0, INT32_MAX, INT32_MAX});
       },
       {0, 0, 0, 0},
       true},
  };
  for (const Case& c : cases) {
    Picture p;
    ASSERT_TRUE(p.setSize(20, 20, false));
    c.act(p);
    EXPECT_EQ(p.clip(), c.clip) << c.name << ": " << p.clip().left << "," << p.clip().top << "," << p.clip().right
                                << "," << p.clip().bottom;
    EXPECT_EQ(p.clipActive(), c.active) << c.name;
  }
}

// clipRect narrows the caller's rectangle in place and reports whether anything is left; if not,
// the rectangle becomes all zeros. The cuts are the old near edge minus the new one, so −3 clipped
// to 0 gives −3. Reversed rectangles keep their direction.
TEST(Picture, ClipRectCases) {
  struct Case {
    Rect in;
    Rect out;
    bool result;
    std::int32_t cutLeft, cutTop;
  };
  const Case cases[] = {
      {{10, 10, 0, 0}, {5, 5, 0, 0}, true, 0, 0},    // reversed: clipped, returned reversed
      {{-3, -2, 4, 4}, {0, 0, 4, 4}, true, -3, -2},  // negative cuts
      {{4, -2, -3, 4}, {4, 0, 0, 4}, true, -3, -2},  // reversed across, cut still counted
      {{1, 1, 3, 3}, {1, 1, 3, 3}, true, 0, 0},      // inside: unchanged
      {{3, 1, 1, 3}, {3, 1, 1, 3}, true, 0, 0},      // inside reversed: unchanged
      {{2, -4, 9, 3}, {2, 0, 5, 3}, true, 0, -4},    // cut at the right only counts nothing
      {{6, 6, 9, 9}, {0, 0, 0, 0}, false, 0, 0},     // outside
      {{2, 2, 2, 4}, {0, 0, 0, 0}, false, 0, 0},     // empty
  };
  Picture p;
  ASSERT_TRUE(p.setSize(20, 20, false));
  p.setClip({0, 0, 5, 5});
  for (const Case& c : cases) {
    Rect r = c.in;
    // No case expects 99, so a cut left unwritten is noticed, also where the result is false.
    std::int32_t cutLeft = 99, cutTop = 99;
    EXPECT_EQ(p.clipRect(r, &cutLeft, &cutTop), c.result);
    EXPECT_EQ(r, c.out) << c.in.left << "," << c.in.top << "," << c.in.right << "," << c.in.bottom << " -> " << r.left
                        << "," << r.top << "," << r.right << "," << r.bottom;
    EXPECT_EQ(cutLeft, c.cutLeft);
    EXPECT_EQ(cutTop, c.cutTop);
    // The first call changed r, so the second one needs a new copy of the input.
    Rect again = c.in;
    EXPECT_EQ(p.clipRect(again), c.result);  // the cuts are optional
    EXPECT_EQ(again, c.out);
  }
}

// Each case writes one pixel over a known one. For the last case a = 64, so red is (32 × 192 + 255
// × 64) >> 8 = 87 = 0x57, and green and blue follow in the same way from 64 and 96.
TEST(Picture, SetPixelInItsThreeRegimes) {
  struct Case {
    bool ignoresAlpha;
    std::uint32_t pixel, colour, expected;
  };
  const Case cases[] = {
      // Opaque colours replace, whatever the mode.
      {false, 0x80123456, 0xFF654321, 0xFF654321},
      {true, 0x80123456, 0xFF654321, 0xFF654321},
      // "over": half red over opaque black.
      {false, 0xFF000000, 0x80FF0000, 0xFF800000},
      // "over": alpha 0 on a transparent pixel writes 0.
      {false, 0x00123456, 0x00ABCDEF, 0x00000000},
      // "over": half red over half blue: t = 64, A = 192,
      // red (32640 + 96) / 192 = 170, blue (16256 + 96) / 192 = 85.
      {false, 0x800000FF, 0x80FF0000, 0xC0AA0055},
      // Colour-only blend: alpha 0 changes nothing.
      {true, 0x80123456, 0x00FFFFFF, 0x80123456},
      // Weights 256 − a and a, >> 8, alpha byte 0: 255 × 255 >> 8 = 254.
      {true, 0xFFFFFFFF, 0x01000000, 0x00FEFEFE},
      {true, 0xFF204060, 0x40FFFFFF, 0x00576F87},
  };
  for (const Case& c : cases) {
    Picture p;
    ASSERT_TRUE(p.setSize(3, 2, false));
    p.fill(0x11111111);
    p.setIgnoresAlpha(c.ignoresAlpha);
    // Drawing (1, 0) now means pixel (2, 1), which is index 1 × 3 + 2 = 5. A write that ignored
    // the origin would land on index 1.
    p.setOrigin({1, 1});
    *p.pixelAt(1, 0) = c.pixel;
    p.setPixel(1, 0, c.colour);
    EXPECT_EQ(p.pixels()[5], c.expected) << std::hex << c.pixel << " + " << c.colour << " -> " << p.pixels()[5];
    // The pixels before the target must keep the fill value.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(p.pixels()[i], 0x11111111u);
  }
}

TEST(Picture, FillAndFillRectInDrawingCoordinates) {
  Picture p;
  ASSERT_TRUE(p.setSize(6, 4, false));
  p.setOrigin({1, 1});
  // fill covers the whole picture, including the row and column that lie at negative drawing
  // coordinates here.
  p.fill(0xFF000000);
  for (std::uint32_t v : pixelsOf(p)) EXPECT_EQ(v, 0xFF000000u);
  p.fillRect({1, 0, 3, 2}, 0xFFFFFFFF);  // pixels (2..3, 1..2)
  p.fillRect({0, 0, 0, 5}, 0x12345678);  // width 0: nothing
  p.fillRect({0, 0, 5, 0}, 0x12345678);  // height 0: nothing
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) {
      // Adding the origin to {1, 0, 3, 2} gives {2, 1, 4, 3}, with the right and bottom edges left
      // out.
      const bool inside = x >= 2 && x < 4 && y >= 1 && y < 3;
      EXPECT_EQ(p.pixels()[y * 6 + x], inside ? 0xFFFFFFFFu : 0xFF000000u) << x << "," << y;
    }
}

TEST(Picture, FlipVerticalSwapsRowsAroundTheMiddle) {
  // The heights cover an empty picture, a single row, and odd heights whose middle row must stay
  // where it is.
  for (int h : {0, 1, 2, 3, 4}) {
    Picture p;
    ASSERT_TRUE(p.setSize(3, h, false));
    numberPixels(p);
    const auto before = pixelsOf(p);
    p.flipVertical();
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < 3; ++x) EXPECT_EQ(p.pixels()[y * 3 + x], before[(h - 1 - y) * 3 + x]) << h;
  }
}

TEST(Picture, FrameSizes) {
  struct Case {
    std::int32_t w, h;
    std::uint32_t layout, count, fw, fh;
  };
  // Layout 1 divides the height by the count, while 2 and 7 divide the width. Counts 0 and 1 both
  // mean the whole picture. Division drops the rest, so 91 / 3 is 30, and 5 rows for 6 frames give
  // height 0.
  const Case cases[] = {
      {30, 90, 1, 0, 30, 90}, {30, 90, 1, 1, 30, 90}, {30, 90, 1, 3, 30, 30}, {30, 91, 1, 3, 30, 30},
      {90, 30, 2, 3, 30, 30}, {90, 30, 7, 3, 30, 30}, {90, 30, 2, 0, 90, 30}, {5, 5, 1, 6, 5, 0},
  };
  for (const Case& c : cases) {
    Picture p;
    ASSERT_TRUE(p.setSize(c.w, c.h, false));
    p.setFrameLayout(c.layout);
    p.setFrameCount(c.count);
    EXPECT_EQ(p.frameWidth(), c.fw);
    EXPECT_EQ(p.frameHeight(), c.fh);
  }
}

// A 9 × 27 vertical strip of three 9 × 9 frames, transparent but for:
// frame 1 an opaque centre pixel; frame 2 pixels in the top-right corner,
// the bottom edge's middle and the left edge's middle.
void partMaskFixture(Picture& p) {
  // A failed ASSERT leaves this helper but not the test that called it.
  ASSERT_TRUE(p.setSize(9, 27, false));
  // White with alpha 0: a slice has to count as transparent by its alpha, whatever its colour.
  p.fill(0x00FFFFFF);
  p.setFrameCount(3);
  p.setHasAlpha(true);
  *p.pixelAt(4, 9 + 4) = 0xFF000000;
  *p.pixelAt(8, 18 + 0) = 0x01000000;
  *p.pixelAt(4, 18 + 8) = 0x80000000;
  *p.pixelAt(0, 18 + 4) = 0x80000000;
}

// Each mask has nine bits, one per slice, row by row from the top left, and a set bit means fully
// transparent. Frame 1 has just its centre pixel, so bit 4 is clear: 0x1EF. Frame 2 touches top
// right, left and bottom, so bits 2, 3 and 7 are clear: 0x173.
TEST(Picture, UpdatePartMasksMarksTransparentSlices) {
  struct Case {
    const char* name;
    std::function<void(Picture&)> set;
    std::vector<std::int32_t> masks;
  };
  // The cases hold this helper by reference, so it must be declared before them and outlive them.
  const auto insets = [](Picture& p, std::int32_t l, std::int32_t t, std::int32_t r, std::int32_t b) {
    p.setLeftInset(l);
    p.setTopInset(t);
    p.setRightInset(r);
    p.setBottomInset(b);
  };
  const Case cases[] = {
      {"insets 3 all round",
       [&](Picture& p) {
         p.setVerticalInsets(true);
         p.setHorizontalInsets(true);
         insets(p, 3, 3, 3, 3);
       },
       {0x1FF, 0x1EF, 0x173}},
      {"top and bottom only: one column band",
       [&](Picture& p) {
         // Without the horizontal flag the whole width counts as the middle column. Frame 2 then
         // clears bits 1, 4 and 7, which gives 0x16D.
         p.setVerticalInsets(true);
         insets(p, 3, 3, 3, 3);
       },
       {0x1FF, 0x1EF, 0x16D}},
      {"insets reaching outside the frame end at its edges",
       [&](Picture& p) {
         p.setVerticalInsets(true);
         p.setHorizontalInsets(true);
         // Both side insets end at the frame's edges and leave the side columns empty, so the
         // masks equal those of the single column band.
         insets(p, -5, 3, -100000, 3);
       },
       {0x1FF, 0x1EF, 0x16D}},
      {"no inset flags", [&](Picture& p) { insets(p, 3, 3, 3, 3); }, {}},
      {"no alpha",
       [&](Picture& p) {
         p.setHasAlpha(false);
         p.setVerticalInsets(true);
         insets(p, 3, 3, 3, 3);
       },
       {}},
      {"no centre column",
       [&](Picture& p) {
         p.setHorizontalInsets(true);
         // 5 + 4 uses up all 9 columns, and without a centre no masks are made.
         insets(p, 5, 0, 4, 0);
       },
       {}},
      {"no middle row",
       [&](Picture& p) {
         p.setVerticalInsets(true);
         insets(p, 0, 4, 0, 5);
       },
       {}},
      {"a frame count beyond the rows leaves no frame to mark",
       [&](Picture& p) {
         p.setVerticalInsets(true);
         // 27 rows divided by this count give frames of height 0, so the result must be empty and
         // not one mask per counted frame.
         p.setFrameCount(0xFFFFFFFF);
       },
       {}},
  };
  for (const Case& c : cases) {
    Picture p;
    partMaskFixture(p);
    c.set(p);
    p.updatePartMasks();
    EXPECT_EQ(p.partMasks(), c.masks) << c.name;
  }
  // Side by side: the same three frames laid out horizontally.
  Picture strip;
  partMaskFixture(strip);
  Picture wide;
  ASSERT_TRUE(wide.setSize(27, 9, false));
  // Frame f moves from row f × 9 of the strip to column f × 9 here, with its pixels in the same
  // places, so the masks must match the vertical ones.
  for (int f = 0; f < 3; ++f)
    for (int y = 0; y < 9; ++y)
      for (int x = 0; x < 9; ++x) *wide.pixelAt(f * 9 + x, y) = strip.pixel(x, f * 9 + y);
  wide.setFramesHorizontal(true);
  wide.setFrameCount(3);
  wide.setHasAlpha(true);
  wide.setVerticalInsets(true);
  wide.setHorizontalInsets(true);
  wide.setLeftInset(3);
  wide.setTopInset(3);
  wide.setRightInset(3);
  wide.setBottomInset(3);
  wide.updatePartMasks();
  EXPECT_EQ(wide.partMasks(), (std::vector<std::int32_t>{0x1FF, 0x1EF, 0x173}));
  // Masks are rebuilt only on request.
  wide.setHasAlpha(false);
  EXPECT_EQ(wide.partMasks().size(), 3u);
}

// A scope intersects its rectangle with the clip in force. On leaving, it puts back the origin and
// the clip it found, whatever was changed inside.
TEST(ClipScope, NarrowsAndRestoresOriginAndClipWhenNested) {
  Picture p;
  ASSERT_TRUE(p.setSize(20, 20, false));
  p.setOrigin({2, 2});
  p.setClip({1, 1, 15, 15});
  {
    ClipScope outer(p, {5, 5, 30, 30});
    EXPECT_EQ(p.clip(), (Rect{5, 5, 15, 15}));
    // The active clip follows its pixels: 5 + 2 − 4 = 3 and 15 + 2 − 4 = 13, so it is {3, 3, 13,
    // 13} when the inner scope begins.
    p.setOrigin({4, 4});  // a drawing operation moves the origin
    {
      ClipScope inner(p, {0, 0, 8, 8});
      EXPECT_EQ(p.clip(), (Rect{3, 3, 8, 8}));
      p.setOrigin({0, 0});
    }
    // The inner scope restores the state at its own start, not that of the outer one.
    EXPECT_EQ(p.origin(), (Point{4, 4}));
    EXPECT_EQ(p.clip(), (Rect{3, 3, 13, 13}));
    EXPECT_TRUE(p.clipActive());
  }
  EXPECT_EQ(p.origin(), (Point{2, 2}));
  EXPECT_EQ(p.clip(), (Rect{1, 1, 15, 15}));
  EXPECT_TRUE(p.clipActive());

  // Without an active clip the scope's rectangle is the clip, and the
  // picture's clip is inactive and whole again afterwards.
  Picture q;
  ASSERT_TRUE(q.setSize(10, 10, false));
  {
    ClipScope scope(q, {-5, 2, 4, 40});
    EXPECT_EQ(q.clip(), (Rect{0, 2, 4, 10}));
    EXPECT_TRUE(q.clipActive());
  }
  EXPECT_FALSE(q.clipActive());
  EXPECT_EQ(q.clip(), (Rect{0, 0, 10, 10}));
}

}  // namespace
