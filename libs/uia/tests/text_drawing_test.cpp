/*
 * Checks how a Font measures, fits, aligns and draws text, by computed pixel values rather than
 * stored images. Tests of whole texts fill a Picture with one colour, draw into it, and compare it
 * with a second one that referenceLine builds from the font's own glyphs, at a baseline and offset
 * worked out in the test. What a picture cannot show, such as glyphs rendered for nothing, is read
 * from the glyph count of the font's cache, so those tests take a font whose cache starts empty.
 * Flags are mostly given as numbers: 0x1 is right, 0x1000 left, 0x10 bottom, 0x100 top, and an
 * axis without a flag is centred.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "support/dejavu.hpp"
#include "yq/uia/Font.hpp"
#include "yq/uia/Picture.hpp"

namespace {

using namespace YQ::UIA;
using uia_test::dejaVuSans;

constexpr std::uint32_t kBackground = 0xFF204060;
// Differs from the background in each colour channel, so inked pixels show up. Coverage of 1 is
// still lost in rounding: red gives (0x20 * 255 + 0xF0) >> 8 = 0x20, the background again.
constexpr std::uint32_t kInk = 0xFFF0E0D0;

// A failed ASSERT leaves only this helper, not the test that called it. Filling again also wipes
// what an earlier step of the same test drew.
void sized(Picture& p, int w, int h) {
  ASSERT_TRUE(p.setSize(w, h, false));
  p.fill(kBackground);
}

// The sizes are compared first, so that std::equal, which gets no end for b, cannot run past b's
// pixels.
bool samePixels(const Picture& a, const Picture& b) {
  return a.width() == b.width() && a.height() == b.height() &&
         std::equal(a.pixels(), a.pixels() + a.width() * a.height(), b.pixels());
}

bool untouched(const Picture& p) {
  return std::all_of(p.pixels(), p.pixels() + p.width() * p.height(), [](std::uint32_t v) { return v == kBackground; });
}

// Pixels changed outside r.
int changedOutside(const Picture& p, const Rect& r) {
  // r is half-open: its right column and bottom row already count as outside.
  int n = 0;
  for (int y = 0; y < p.height(); ++y)
    for (int x = 0; x < p.width(); ++x)
      if ((x < r.left || x >= r.right || y < r.top || y >= r.bottom) && p.pixel(x, y) != kBackground) ++n;
  return n;
}

// The rows [first, last] holding changed pixels, or {-1, -1}.
std::pair<int, int> inkedRows(const Picture& p) {
  int first = -1, last = -1;
  for (int y = 0; y < p.height(); ++y)
    for (int x = 0; x < p.width(); ++x)
      if (p.pixel(x, y) != kBackground) {
        // Rows are visited from the top, so the first hit fixes `first` while `last` is
        // overwritten until the lowest inked row.
        if (first < 0) first = y;
        last = y;
      }
  return {first, last};
}

// The expected start of a line of `width` in w by the horizontal flags.
int expectedOffset(int width, int flags, int w) {
  // Left wins over right when both are set, and a line too wide for w starts at 0 instead of at a
  // negative offset. Centring rounds up: a line of 20 in 23 starts at (3 + 1) / 2 = 2.
  if ((flags & Font::AlignLeft) != 0 || width >= w) return 0;
  return (flags & Font::AlignRight) != 0 ? w - width : (w - width + 1) / 2;
}

// Glyphs one after another from the pen at x on baseline y, clipped to r,
// until the pen reaches r.right.
void referenceLine(const Font& f, Picture& p, const Rect& r, const std::string& ascii, int x, int y) {
  // Cuts the glyphs at the edges of r until the function returns, so the picture has no clip left
  // when it is compared.
  ClipScope scope(p, r);
  // One byte is one character here, so the text must be ASCII, and the font must have a glyph for
  // each character because the result of getGlyph is dereferenced unchecked.
  for (char c : ascii) {
    // Tested before the glyph is fetched: a glyph whose pen is at or past the edge must not enter
    // the cache, whose count some tests check.
    if (x >= r.right) break;
    const GlyphBitmap* g = f.renderCache()->getGlyph(static_cast<unsigned char>(c));
    f.drawGlyph(p, x, y, *g, kInk);
    x += Font::glyphAdvance(*g);
  }
}

class TextDrawing : public ::testing::Test {
 protected:
  // Must stay above `font`: the font's descriptor points to the engine, and members are built in
  // order of declaration and destroyed in reverse.
  TextEngine engine;
  Font font{dejaVuSans(), FontDescriptor{"sans", 0, 12, 0, &engine}};
  // A font of its own face, whose glyph cache starts empty.
  Font fresh(std::int32_t size, std::uint32_t flags = 0) {
    // The counter gives each call a new name, so that two fonts of the same size in one test do
    // not share a glyph cache.
    return Font(dejaVuSans(), FontDescriptor{"fresh " + std::to_string(++made), 0, size, flags, &engine});
  }
  int made = 0;
};

TEST_F(TextDrawing, DrawGlyphBlendsCoverageExactly) {
  GlyphBitmap g;
  g.width = 3;
  g.rows = 2;
  g.pitch = 4;
  g.top = 1;
  g.left = -1;
  // Two rows of three pixels at a pitch of 4. The 99s are padding at the end of each row and must
  // not reach the picture.
  g.coverage = {255, 128, 0, 99, 1, 2, 255, 99};
  // Opaque on opaque, half-transparent on a translucent pixel, opaque white on a clear pixel, and
  // a colour of alpha 1. In the last, only coverage 255 has an effect: 255 * 1 / 255 = 1, while
  // 128 * 1 / 255 = 0 leaves the pixel alone.
  struct Case {
    std::uint32_t pixel, colour;
  } cases[] = {{0xFF102030, 0xFFC08040}, {0x64102030, 0x80C08040}, {0x00000000, 0xFFFFFFFF}, {0xFFFFFFFF, 0x01000000}};
  for (const Case& c : cases) {
    Picture p;
    ASSERT_TRUE(p.setSize(5, 4, false));
    p.fill(c.pixel);
    // A font without a face will do, since the bitmap is passed in.
    Font empty;
    empty.drawGlyph(p, 2, 2, g, c.colour);
    const std::uint32_t alpha = c.colour >> 24;
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 5; ++x) {
        // Bitmap pixel (col, row) lands at (2 - 1 + col, 2 - 1 + row).
        const int col = x - 1, row = y - 1;
        std::uint32_t expected = c.pixel;
        if (col >= 0 && col < 3 && row >= 0 && row < 2) {
          // The division truncates: coverage 128 at alpha 0x80 gives 16384 / 255 = 64. A result of
          // 0 leaves the whole pixel as it was.
          const std::uint32_t a = g.coverage[row * 4 + col] * alpha / 255;
          if (a != 0) {
            // Alpha is added, not blended, and stops at 255: a pixel of alpha 0x64 under full
            // coverage at alpha 0x80 gets 100 + 128 = 228.
            expected = std::min<std::uint32_t>(255, (c.pixel >> 24) + a) << 24;
            for (int shift : {16, 8, 0})
              expected |= (((c.pixel >> shift & 0xFF) * (256 - a) + (c.colour >> shift & 0xFF) * a) >> 8) << shift;
          }
        }
        EXPECT_EQ(p.pixel(x, y), expected) << std::hex << c.pixel << " " << c.colour << " at " << x << "," << y;
      }
  }
  // Full coverage at full alpha on an opaque pixel: (p + 255 c) >> 8, not c.
  Picture p;
  ASSERT_TRUE(p.setSize(1, 1, false));
  p.fill(0xFF0080FF);
  GlyphBitmap dot;
  dot.width = dot.rows = dot.pitch = 1;
  dot.coverage = {255};
  Font().drawGlyph(p, 0, 0, dot, 0xFFFF0000);
  // Red is 255 * 255 >> 8 = 0xFE. What is left of the old green and blue, 0x80 >> 8 and 0xFF >> 8,
  // is 0.
  EXPECT_EQ(p.pixel(0, 0), 0xFFFE0000u | ((0x80 * 1) >> 8) << 8 | (0xFF * 1) >> 8);
}

TEST_F(TextDrawing, DrawGlyphKeepsToTheDrawableAreaAndItsBytes) {
  GlyphBitmap g;
  g.width = g.rows = g.pitch = 4;
  g.top = 2;
  g.coverage = std::vector<std::uint8_t>(16, 255);
  Picture p;
  sized(p, 6, 6);
  Font().drawGlyph(p, -2, 1, g, kInk);  // rows -1..2, columns -2..1
  EXPECT_EQ(inkedRows(p), (std::pair<int, int>{0, 2}));
  EXPECT_EQ(changedOutside(p, Rect{0, 0, 2, 3}), 0);
  sized(p, 6, 6);
  p.setClip(Rect{1, 1, 3, 3});
  // The glyph covers rows 2 to 5 and columns 0 to 3, so within the clip only row 2, columns 1 and
  // 2, is left; (1, 2) is one of these.
  Font().drawGlyph(p, 0, 4, g, kInk);
  EXPECT_EQ(changedOutside(p, Rect{1, 1, 3, 3}), 0);
  EXPECT_NE(p.pixel(1, 2), kBackground);
  // A bitmap whose bytes do not hold its rows, or whose pitch is below its
  // width, draws nothing.
  p.resetClip();
  sized(p, 6, 6);
  GlyphBitmap shortBytes = g;
  // Four rows at a pitch of 4 need 16 bytes.
  shortBytes.coverage = std::vector<std::uint8_t>(12, 255);
  Font().drawGlyph(p, 1, 4, shortBytes, kInk);
  GlyphBitmap narrowPitch = g;
  // The 16 bytes are enough for four rows of 3, so here it is the pitch below the width that
  // counts.
  narrowPitch.pitch = 3;
  Font().drawGlyph(p, 1, 4, narrowPitch, kInk);
  EXPECT_TRUE(untouched(p));
}

TEST_F(TextDrawing, DrawTextPlacesTheFirstLineByTheFlags) {
  const DETAIL::FTRenderCache& c = *font.renderCache();
  const std::string text = "Tag ok";
  const int width = font.textWidth(text);
  // The rectangle from 20 to 26 is too low for a line. The last three are as wide as the text, 1
  // wider and 3 wider, for offsets of 0, 1 (right) and 2 (centred, rounded up).
  struct Case {
    Rect r;
    int flags;
  } cases[] = {
      {{4, 3, 90, 40}, 0},          {{4, 3, 90, 40}, 0x1},          {{4, 3, 90, 40}, 0x1000},
      {{4, 3, 90, 40}, 0x1001},     {{4, 3, 90, 40}, 0x10},         {{4, 3, 90, 40}, 0x100},
      {{4, 3, 90, 40}, 0x110},      {{10, 20, 60, 26}, 0},          {{10, 20, 60, 26}, 0x10},
      {{10, 5, 10 + width, 30}, 0}, {{10, 5, 11 + width, 30}, 0x1}, {{10, 5, 13 + width, 30}, 0},
  };
  for (const Case& k : cases) {
    Picture drawn, expected;
    sized(drawn, 100, 50);
    sized(expected, 100, 50);
    font.drawText(drawn, k.r, text, kInk, k.flags);
    int baseline;
    // Tested first, so bottom wins when top is set too (0x110). The line's box ends on r.bottom,
    // and in a low rectangle its upper part is clipped.
    if ((k.flags & 0x10) != 0) {
      baseline = c.ascent() + k.r.bottom - c.lineHeight();
    } else {
      baseline = k.r.top + c.ascent();
      const int d = (k.r.bottom - c.lineHeight() - k.r.top) / 2;
      // Centring only moves a line down. With a line height of 20, the rectangle from 3 to 40
      // gives d = (40 - 20 - 3) / 2 = 8; in one lower than a line d is not positive and the line
      // stays at the top.
      if ((k.flags & 0x100) == 0 && d > 0) baseline += d;
    }
    const int w = k.r.right - k.r.left;
    EXPECT_EQ(font.alignmentOffset(text, k.flags, w), expectedOffset(width, k.flags, w));
    referenceLine(font, expected, k.r, text, k.r.left + expectedOffset(width, k.flags, w), baseline);
    EXPECT_TRUE(samePixels(drawn, expected)) << k.r.left << "," << k.r.top << " flags " << k.flags;
    EXPECT_EQ(changedOutside(drawn, k.r), 0);
    // Without this, two empty pictures would pass as equal.
    EXPECT_FALSE(untouched(drawn));
    EXPECT_FALSE(drawn.clipActive()) << "the clip scope ends with the call";
  }
}

TEST_F(TextDrawing, DrawTextDrawsOnlyTheFirstLineAndStopsAtTheRightEdge) {
  Picture twoLines, oneLine;
  sized(twoLines, 80, 30);
  sized(oneLine, 80, 30);
  font.drawText(twoLines, Rect{0, 0, 80, 30}, "ab\ncd", kInk, 0);
  font.drawText(oneLine, Rect{0, 0, 80, 30}, "ab", kInk, 0);
  EXPECT_TRUE(samePixels(twoLines, oneLine));

  // Wider than the rectangle: from r.left whatever the flags; the glyph whose
  // pen is inside is cut by the clip; nothing after it is even rendered.
  Font f = fresh(12);
  // The right edge lies 3 pixels past the pen of the third M: that M is cut, and the pen after it
  // is already outside.
  const Rect r{5, 0, 5 + 2 * f.charAdvance('M') + 3, 20};
  for (int flags : {0, 0x1}) {
    Picture drawn, expected;
    sized(drawn, 60, 20);
    sized(expected, 60, 20);
    f.drawText(drawn, r, "MMMxyz", kInk, flags);
    // The ascent alone is the baseline because a line leaves no room to centre it in 20 rows. A
    // higher rectangle would need the shift that the placement test adds.
    referenceLine(f, expected, r, "MMM", r.left, f.renderCache()->ascent());
    EXPECT_TRUE(samePixels(drawn, expected)) << flags;
    EXPECT_EQ(changedOutside(drawn, r), 0);
  }
  // Measuring and the reference line use this cache too, but with M alone, so they do not add to
  // the count.
  EXPECT_EQ(f.renderCache()->glyphCount(), 1u) << "only M";
  // A pen exactly on r.right stops the line: x is never rendered.
  Font g = fresh(12);
  Picture q;
  sized(q, 60, 20);
  g.drawText(q, Rect{0, 0, 2 * g.charAdvance('M'), 20}, "MMxyz", kInk, 0x1000);
  EXPECT_EQ(g.renderCache()->glyphCount(), 1u);
}

TEST_F(TextDrawing, NothingIsDrawnForEmptyTextsAndRectangles) {
  Picture p;
  sized(p, 40, 20);
  const char* none = nullptr;
  font.drawText(p, Rect{0, 0, 40, 20}, none, kInk, 0);
  font.drawText(p, Rect{0, 0, 40, 20}, "", kInk, 0);
  font.drawText(p, Rect{0, 0, 40, 20}, std::string(), kInk, 0);
  font.drawText(p, Rect{0, 0, 0, 20}, "abc", kInk, 0);
  font.drawText(p, Rect{0, 5, 40, 5}, "abc", kInk, 0);
  // Right lies left of left: an inverted rectangle counts as empty.
  font.drawText(p, Rect{30, 0, 10, 20}, "abc", kInk, 0);
  font.drawMultilineText(p, Rect{0, 0, 40, 20}, std::string_view(), kInk, 0, 0);
  // The length is given so that the text reaches past its leading NUL, which must still end it.
  font.drawMultilineText(p, Rect{0, 0, 40, 20}, std::string_view("\0ab", 3), kInk, 0, 0);
  font.drawMultilineText(p, Rect{0, 0, 0, 20}, "ab", kInk, 0, 0);
  font.drawMultilineText(p, Rect{0, 0, 40, 0}, "ab", kInk, 0, 0);
  font.drawText(p, Rect{0, 0, 40, 20}, "abc", 0x00FFFFFF, 0);  // alpha 0
  EXPECT_TRUE(untouched(p));
  EXPECT_FALSE(p.clipActive());
}

TEST_F(TextDrawing, UnderlinedGlyphsPaintABarOneAdvanceWideEvenForASpace) {
  Font u = fresh(12, FontDescriptor::Underline);
  const DETAIL::FTRenderCache& c = *u.renderCache();
  // With a thickness of 0 the loop below would expect plain background and prove nothing about the
  // bar.
  ASSERT_GT(c.underlineThickness(), 0);
  Picture p;
  sized(p, 60, 30);
  const Rect r{2, 1, 58, 29};
  u.drawText(p, r, "  ", kInk, 0x1100);
  const int baseline = r.top + c.ascent();
  const int advance = u.charAdvance(' ');
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 60; ++x) {
      // Positions count upwards from the baseline, so one below it is negative: position -2 starts
      // the bar 2 rows under the baseline.
      const bool inBar = x >= r.left && x < r.left + 2 * advance && y >= baseline - c.underlinePosition() &&
                         y < baseline - c.underlinePosition() + c.underlineThickness();
      // Exactly kInk: the bar is not blended like a glyph, where full coverage would turn red 0xF0
      // into (0x20 + 255 * 0xF0) >> 8 = 0xEF.
      EXPECT_EQ(p.pixel(x, y), inBar ? kInk : kBackground) << x << "," << y;
    }
}

TEST_F(TextDrawing, MultilineBlocksAreAlignedAsAWholeAndLineByLine) {
  const DETAIL::FTRenderCache& c = *font.renderCache();
  const int lh = c.lineHeight();
  const std::vector<std::string> lines{"Wide line", "", "ok"};
  const std::string text = "Wide line\n\nok";
  struct Case {
    Rect r;
    int flags, spacing;
  } cases[] = {{{3, 2, 97, 78}, 0, 2},   {{3, 2, 97, 78}, 0x100, 0},  {{3, 2, 97, 78}, 0x10, 3},
               {{3, 2, 97, 78}, 0x1, 1}, {{3, 2, 97, 78}, 0x1000, 1}, {{3, 10, 97, 30}, 0, 4}};
  for (const Case& k : cases) {
    Picture drawn, expected;
    sized(drawn, 100, 80);
    sized(expected, 100, 80);
    font.drawMultilineText(drawn, k.r, text, kInk, k.flags, k.spacing);
    // Three lines have two gaps between them; the empty line counts as a full one.
    const int height = k.spacing * 2 + 3 * lh;
    int b = (k.flags & 0x10) != 0    ? c.ascent() + k.r.bottom - height
            : (k.flags & 0x100) != 0 ? k.r.top + c.ascent()
                                     : k.r.top + c.ascent() + (k.r.bottom - k.r.top - height) / 2;
    // Unlike a single line in drawText, a block higher than its rectangle is still centred, so its
    // top and bottom are both cut. With a line height of 19 and spacing 4, the block of 65 in 20
    // rows moves up by 22.
    if (k.r.bottom - k.r.top < height && (k.flags & 0x110) == 0) {
      EXPECT_LT(b, k.r.top + c.ascent()) << "shifted up";
    }
    for (const std::string& line : lines) {
      const int w = k.r.right - k.r.left;
      // Each line is aligned by its own width, while the baseline b comes from the block as a
      // whole.
      referenceLine(font, expected, k.r, line, k.r.left + expectedOffset(font.textWidth(line), k.flags, w), b);
      b += k.spacing + lh;
    }
    EXPECT_TRUE(samePixels(drawn, expected)) << k.r.top << " flags " << k.flags << " spacing " << k.spacing;
    EXPECT_EQ(changedOutside(drawn, k.r), 0);
  }
  // Top-aligned, the last line's ink lies in its own band.
  Picture p;
  sized(p, 100, 80);
  font.drawMultilineText(p, Rect{0, 0, 100, 80}, "\n\nok", kInk, 0x1100, 5);
  const auto [first, last] = inkedRows(p);
  EXPECT_GE(first, 2 * (lh + 5));
  EXPECT_LT(last, 2 * (lh + 5) + lh);
}

TEST_F(TextDrawing, MultilineSkipsLinesAboveAndStopsBelowTheRectangle) {
  const int lh = font.lineHeight(), ascent = font.renderCache()->ascent();
  // Top-aligned: baselines r.top + ascent + i lh; the walk ends at the first
  // line whose baseline lies below r.bottom (one on r.bottom is still
  // drawn), and later lines are never rendered.
  for (const int height : {lh, ascent + lh, ascent + lh - 1}) {
    Font f = fresh(12);
    Picture p;
    sized(p, 100, 100);
    const Rect r{0, 3 * lh + 1, 100, 3 * lh + 1 + height};
    f.drawMultilineText(p, r, "A\nB\nC\nD\nE\nF", kInk, 0x100, 0);
    int drawnLines = 0;
    // With the three heights 1, 2 and 1 lines are drawn: at ascent + lh the second baseline falls
    // exactly on r.bottom, one pixel less and it is below.
    for (int i = 0; i < 6; ++i)
      if (r.top + ascent + i * lh <= r.bottom) ++drawnLines;
    // Each line is a different letter, so the glyph count is the number of lines rendered.
    EXPECT_EQ(f.renderCache()->glyphCount(), static_cast<std::size_t>(drawnLines)) << height;
  }
  // Bottom-aligned in a short rectangle: lines that end above r.top
  // (b + lh < r.top) are skipped, a line that ends on r.top is not.
  for (const int height : {lh, 2 * lh - ascent, 2 * lh - ascent + 1}) {
    Font g = fresh(12);
    Picture q;
    sized(q, 100, 100);
    const Rect low{0, 60, 100, 60 + height};
    g.drawMultilineText(q, low, "G\nH\nI\nJ", kInk, 0x10, 0);
    int skipped = 0;
    // The block is four lines without spacing and ends on low.bottom. At height 2 * lh - ascent
    // this gives b0 = 60 - 2 * lh, so the second line ends at exactly 60, the top, and is kept.
    const int b0 = ascent + low.bottom - 4 * lh;
    for (int i = 0; i < 4; ++i)
      if (b0 + i * lh + lh < low.top) ++skipped;
    EXPECT_GT(skipped, 0);
    EXPECT_EQ(g.renderCache()->glyphCount(), static_cast<std::size_t>(4 - skipped))
        << "skipped lines are not even rendered " << height;
    EXPECT_EQ(changedOutside(q, low), 0);
  }
}

TEST_F(TextDrawing, MeasuresFollowTheAdvances) {
  const int a = font.charAdvance('a'), b = font.charAdvance('b'), w = font.charAdvance('W');
  ASSERT_GT(a, 0);
  EXPECT_EQ(font.textWidth("abW"), a + b + w);
  // The length counts bytes, and one beyond the end, like the 99 below, is cut to the text.
  EXPECT_EQ(font.textWidth("abW", 2), a + b);
  EXPECT_EQ(font.textWidth(std::string("abW"), 1), a);
  EXPECT_EQ(font.textWidth(std::string("abW"), 99), a + b + w);
  EXPECT_EQ(font.textWidth("ab\nWWW"), a + b);
  EXPECT_EQ(font.textWidth(std::string("ab\0W", 4)), a + b);
  EXPECT_EQ(font.textWidth("ab\xFF"
                           "W"),
            a + b)
      << "bytes that are not UTF-8 end the text";
  EXPECT_EQ(font.textWidth(nullptr), 0);
  EXPECT_EQ(font.maxLineWidth("ab\nWWW\n\nb"), 3 * w);
  EXPECT_EQ(font.maxLineWidth("ab\nb"), a + b);
  EXPECT_EQ(font.maxLineWidth(""), 0);
  // Advances are in 64ths of a pixel, so 96 is 1.5 and 161 just over 2.5. Halves go to the even
  // neighbour, also below zero.
  const auto advance = [](std::int32_t v) {
    GlyphBitmap g;
    g.advance = v;
    return Font::glyphAdvance(g);
  };
  EXPECT_EQ(advance(96), 2) << "1.5 to even";
  EXPECT_EQ(advance(160), 2) << "2.5 to even";
  EXPECT_EQ(advance(161), 3);
  EXPECT_EQ(advance(-96), -2);
}

TEST_F(TextDrawing, ACombiningMarkJoinsItsBaseCharacter) {
  const std::string composed = "e\xCC\x81x";  // e + U+0301, x
  EXPECT_EQ(font.textWidth(composed), font.charAdvance(0xE9) + font.charAdvance('x'));
  // Lengths are in bytes: e takes one and the mark two, and the three are kept or left out
  // together.
  EXPECT_EQ(font.fitLength(composed, font.charAdvance(0xE9), Font::FitWhole), 3);
  EXPECT_EQ(font.fitLength(composed, 1, Font::FitOneMore), 3);
  EXPECT_EQ(font.fitLength(composed, 1, Font::FitWhole), 0);
  Picture drawn, expected;
  sized(drawn, 40, 20);
  sized(expected, 40, 20);
  // The mark must give the same pixels as the single character U+00E9.
  font.drawText(drawn, Rect{0, 0, 40, 20}, composed, kInk, 0x1100);
  font.drawText(expected, Rect{0, 0, 40, 20}, "\xC3\xA9x", kInk, 0x1100);
  EXPECT_TRUE(samePixels(drawn, expected));
}

TEST_F(TextDrawing, FitLengthModesAtACutInsideACharacter) {
  const std::string text = "aWb";
  const int a = font.charAdvance('a'), w = font.charAdvance('W');
  // Keeps the cases apart: with w - 1 greater than 1, one pixel in is less than half of W and one
  // pixel out is more.
  ASSERT_GE(w, 4);
  // Mode 0 takes the cut character if more of it is in than out, mode 1 leaves it out, mode 2
  // takes it. At a + w / 2 no more than half is in, as w / 2 rounds down, so a tie leaves it out.
  struct Case {
    int width, mode, expected;
  } cases[] = {
      {0, 0, 0},
      {-5, 2, 0},
      {a, 1, 1},
      {a + 1, 0, 1},      // 1 in, w - 1 out: excluded
      {a + 1, 1, 1},      // never
      {a + 1, 2, 2},      // always
      {a + w - 1, 0, 2},  // 1 out, w - 1 in: included
      {a + w / 2, 0, (w - w / 2 < w / 2) ? 2 : 1},
      {a + w - 1, 1, 1},
      {a + w, 1, 2},
      {1000, 1, 3},
      {1000, 0, 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(font.fitLength(text, c.width, c.mode), c.expected) << c.width << " mode " << c.mode;
  }
  EXPECT_EQ(font.fitLength(text, a + 1, true), 1);
  // A bool is not read as a mode number: false acts like mode 2, whereas mode 0 would give 1 at
  // this width.
  EXPECT_EQ(font.fitLength(text, a + 1, false), 2);
  EXPECT_EQ(font.fitLength("ab\nW", 1000, Font::FitWhole), 2) << "up to the line feed";
  EXPECT_EQ(font.fitLength("a\xFFW", 1000, Font::FitWhole), 1) << "up to the bad byte";
}

TEST_F(TextDrawing, AlignmentOffsetsOfALineNarrowerThanTheWidth) {
  const std::string line = "ab";
  const int width = font.textWidth(line);
  EXPECT_EQ(font.alignmentOffset(line, 0x1, width + 3), 3);
  // (3 + 1) / 2 = 2, and 4 spare pixels below give (4 + 1) / 2 = 2 as well.
  EXPECT_EQ(font.alignmentOffset(line, 0, width + 3), 2);
  EXPECT_EQ(font.alignmentOffset(line, 0x1000, width + 3), 0);
  EXPECT_EQ(font.alignmentOffset(line, 0x1001, width + 3), 0);
  EXPECT_EQ(font.alignmentOffset(line, 0, width + 4), 2);
  EXPECT_EQ(font.alignmentOffset(line, 0x1, width), 0) << "as wide: no offset";
  EXPECT_EQ(font.alignmentOffset(line, 0x1, width + 1), 1);
  // A line wider than the space starts at 0, not at -1.
  EXPECT_EQ(font.alignmentOffset(line, 0x1, width - 1), 0);
  EXPECT_EQ(font.alignmentOffset("ab\nWWWWWW", 0x1, width + 3), 3) << "the first line only";
}

}  // namespace
