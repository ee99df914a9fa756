/*
 * Checks the conversion of FreeType bitmaps to 8-bit coverage, the rounding of extents to pixels
 * and the bounding of an outline's length against results worked out here. The bitmap tests write
 * their pixels top row first, let SyntheticBitmap lay them in memory either way up, and compare
 * the converted glyph with the top-first bytes. A right result therefore never depends on the sign
 * of the pitch.
 */
#include "GlyphCoverage.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

namespace {

using YQ::UIA::GlyphBitmap;
using YQ::UIA::DETAIL::coverageFromBitmap;
using YQ::UIA::DETAIL::outlineLengthWithin;

// Ties the FreeType handle to a test's scope. The constructor uses EXPECT because gtest's ASSERT
// macros return, which a constructor does not allow.
struct Library {
  Library() { EXPECT_EQ(FT_Init_FreeType(&handle), 0); }
  ~Library() { FT_Done_FreeType(handle); }
  FT_Library handle = nullptr;
};

// A bitmap over the test's own bytes: `rows` rows of |pitch| bytes, stored
// top row first for a positive pitch and bottom row first for a negative one.
struct SyntheticBitmap {
  // `topFirst` must hold at least `rows` * |pitch| bytes, since each row is copied with its
  // padding.
  SyntheticBitmap(FT_Pixel_Mode mode, unsigned grays, unsigned width, unsigned rows, int pitch,
                  const std::vector<std::uint8_t>& topFirst)
      : bytes(topFirst.size()) {
    const std::size_t stride = static_cast<std::size_t>(std::abs(pitch));
    for (unsigned r = 0; r < rows; ++r) {
      // With 3 rows and a pitch of -5, row 0 goes to slot 2, bytes 10 to 14. `buffer` points at
      // the lowest address for either sign.
      const unsigned at = pitch < 0 ? rows - 1 - r : r;
      std::copy_n(topFirst.begin() + static_cast<std::ptrdiff_t>(r * stride), stride,
                  bytes.begin() + static_cast<std::ptrdiff_t>(at * stride));
    }
    bitmap.rows = rows;
    bitmap.width = width;
    bitmap.pitch = pitch;
    bitmap.buffer = bytes.empty() ? nullptr : bytes.data();
    bitmap.num_grays = static_cast<unsigned short>(grays);
    bitmap.pixel_mode = static_cast<unsigned char>(mode);
  }
  // Owns what `bitmap.buffer` points at, so this object must outlive each use of `bitmap`.
  std::vector<std::uint8_t> bytes;
  FT_Bitmap bitmap{};
};

// The level of pixel x of a row of `depth`-bit pixels, most significant bits
// first, stretched to 0..255.
std::uint8_t expectedLevel(const std::uint8_t* row, unsigned x, unsigned depth) {
  // Depths of 1, 2 and 4 divide 8, so no pixel straddles two bytes. Pixel 5 at depth 2 starts at
  // bit 10: byte 1, shifted right by 8 - 2 - 2 = 4, masked with 3.
  const unsigned bit = x * depth;
  const unsigned value = (row[bit / 8] >> (8 - depth - bit % 8)) & ((1u << depth) - 1);
  // The division is exact for these depths: a step is worth 255, 85 or 17, so level 9 of 15 gives
  // 153.
  return static_cast<std::uint8_t>(value * 255 / ((1u << depth) - 1));
}

TEST(GlyphCoverage, PackedLevelsBecomeBytesOfTheirShareOf255RowByRow) {
  Library library;
  // A fixed seed gives the same bits on every run, so a failure can be repeated.
  std::mt19937 random(57);
  struct Mode {
    FT_Pixel_Mode mode;
    unsigned grays, depth;
  } const modes[] = {{FT_PIXEL_MODE_MONO, 2, 1}, {FT_PIXEL_MODE_GRAY2, 4, 2}, {FT_PIXEL_MODE_GRAY4, 16, 4}};
  int cases = 0;
  for (const Mode& m : modes) {
    for (const unsigned width : {1u, 2u, 3u, 4u, 5u, 7u, 8u, 9u, 13u, 16u, 17u}) {
      // Rounds the bits up to whole bytes: 5 pixels of 2 bits need 10 bits, hence 2 bytes.
      const unsigned rowBytes = (width * m.depth + 7) / 8;
      // The smallest pitch, and one with 3 bytes of padding; each either way up.
      for (const int pitch : {static_cast<int>(rowBytes), static_cast<int>(rowBytes + 3), -static_cast<int>(rowBytes),
                              -static_cast<int>(rowBytes + 3)}) {
        const unsigned rows = 4;
        const std::size_t stride = static_cast<std::size_t>(std::abs(pitch));
        // Random bits everywhere, padding bits and padding bytes included:
        // none of them may show.
        std::vector<std::uint8_t> topFirst(stride * rows);
        for (std::uint8_t& b : topFirst) b = static_cast<std::uint8_t>(random());
        topFirst[0] |= 0x80;  // every level appears somewhere in a row of 1
        SyntheticBitmap source(m.mode, m.grays, width, rows, pitch, topFirst);
        GlyphBitmap g;
        ASSERT_TRUE(coverageFromBitmap(library.handle, source.bitmap, g));
        EXPECT_EQ(g.width, static_cast<std::int32_t>(width));
        EXPECT_EQ(g.rows, static_cast<std::int32_t>(rows));
        EXPECT_EQ(g.pitch, static_cast<std::int32_t>(width));
        // Asserted rather than expected, because the loop below indexes that many bytes.
        ASSERT_EQ(g.coverage.size(), std::size_t{width} * rows);
        for (unsigned y = 0; y < rows; ++y)
          for (unsigned x = 0; x < width; ++x)
            ASSERT_EQ(g.coverage[y * width + x], expectedLevel(topFirst.data() + y * stride, x, m.depth))
                << "depth " << m.depth << " width " << width << " pitch " << pitch << " at " << x << "," << y;
        ++cases;
      }
    }
  }
  // Shows that the loops ran through all 132 combinations.
  EXPECT_EQ(cases, 3 * 11 * 4);
}

TEST(GlyphCoverage, EightBitLevelsAreCopiedWithTheirPitchTopRowFirst) {
  Library library;
  const unsigned width = 5, rows = 3;
  for (const int pitch : {5, 8, -5, -8}) {
    const std::size_t stride = static_cast<std::size_t>(std::abs(pitch));
    std::vector<std::uint8_t> topFirst(stride * rows);
    // At most 24 bytes are filled and 37 is odd, so no value repeats modulo 256 and a misplaced
    // byte or row shows.
    for (std::size_t i = 0; i < topFirst.size(); ++i) topFirst[i] = static_cast<std::uint8_t>(i * 37 + 1);
    SyntheticBitmap source(FT_PIXEL_MODE_GRAY, 256, width, rows, pitch, topFirst);
    GlyphBitmap g;
    ASSERT_TRUE(coverageFromBitmap(library.handle, source.bitmap, g));
    EXPECT_EQ(g.width, 5);
    EXPECT_EQ(g.rows, 3);
    // The result's pitch is positive even for a bottom-up source, and the padding is kept, so the
    // whole buffer can be compared.
    EXPECT_EQ(g.pitch, static_cast<std::int32_t>(stride)) << pitch;
    EXPECT_EQ(g.coverage, topFirst) << pitch;
  }
}

TEST(GlyphCoverage, ColourBecomesTheInkOfItsAlpha) {
  // Premultiplied BGRA: black ink covers by its alpha, opaque white covers
  // nothing, nothing covers nothing.
  Library library;
  struct Pixel {
    std::uint8_t b, g, r, a, coverage;
  } const pixels[] = {
      {0, 0, 0, 255, 255}, {0, 0, 0, 128, 128}, {0, 0, 0, 1, 1}, {0, 0, 0, 0, 0}, {255, 255, 255, 255, 0}};
  const unsigned width = 5, rows = 2;
  for (const int pitch : {20, 24, -20, -24}) {
    const std::size_t stride = static_cast<std::size_t>(std::abs(pitch));
    // The filler survives only in the 4 padding bytes a row has at a pitch of 24.
    std::vector<std::uint8_t> topFirst(stride * rows, 0xEE);
    std::vector<std::uint8_t> expected;
    for (unsigned y = 0; y < rows; ++y)
      for (unsigned x = 0; x < width; ++x) {
        // The second row starts two pixels further on (2, 3, 4, 0, 1), so swapped rows cannot
        // pass.
        const Pixel& p = pixels[(x + 2 * y) % 5];
        std::uint8_t* at = topFirst.data() + y * stride + 4 * x;
        at[0] = p.b, at[1] = p.g, at[2] = p.r, at[3] = p.a;
        expected.push_back(p.coverage);
      }
    SyntheticBitmap source(FT_PIXEL_MODE_BGRA, 256, width, rows, pitch, topFirst);
    GlyphBitmap g;
    ASSERT_TRUE(coverageFromBitmap(library.handle, source.bitmap, g));
    EXPECT_EQ(g.width, 5);
    EXPECT_EQ(g.rows, 2);
    EXPECT_EQ(g.pitch, 5);
    EXPECT_EQ(g.coverage, expected) << pitch;
  }
}

TEST(GlyphCoverage, EmptyBitmapsAreEmptyGlyphsAndUnknownModesAreRefused) {
  Library library;
  for (const FT_Pixel_Mode mode : {FT_PIXEL_MODE_MONO, FT_PIXEL_MODE_GRAY4, FT_PIXEL_MODE_GRAY}) {
    for (const unsigned width : {0u, 3u}) {
      // Either the width or the row count is zero, and no bytes are given, so the buffer is null.
      SyntheticBitmap source(mode, mode == FT_PIXEL_MODE_GRAY ? 256 : 2, width, width == 0 ? 2 : 0, 0, {});
      GlyphBitmap g;
      ASSERT_TRUE(coverageFromBitmap(library.handle, source.bitmap, g));
      // Only the product is checked, so the other dimension may stay non-zero.
      EXPECT_EQ(std::int64_t{g.width} * g.rows, 0);
      EXPECT_TRUE(g.coverage.empty());
    }
  }
  const std::vector<std::uint8_t> bytes(8, 0xFF);
  // The size and buffer are valid here, which leaves the mode as the reason for refusal.
  SyntheticBitmap none(FT_PIXEL_MODE_NONE, 0, 4, 2, 4, bytes);
  GlyphBitmap g;
  EXPECT_FALSE(coverageFromBitmap(library.handle, none.bitmap, g));
}

TEST(GlyphCoverage, ExtentsRoundOutToWholePixelsAsFreeTypePlacesABitmap) {
  // Extents count 64 to a pixel; the minimum rounds down and the maximum up. From -1 to 64 covers
  // pixels -1 to 1, so 2; a minimum above its maximum gives 0.
  struct Span {
    std::int64_t min, max, pixels;
  } const spans[] = {{0, 64, 1},  {0, 65, 2},  {-1, 64, 2},  {-64, 0, 1},       {-65, 0, 2},
                     {1, 63, 1},  {64, 64, 0}, {100, 50, 0}, {0, 0, 0},         {-640, 641, 21},
                     {32, 96, 2}, {63, 65, 2}, {-63, -1, 1}, {0, 64 * 112, 112}};
  for (const Span& s : spans) EXPECT_EQ(YQ::UIA::DETAIL::pixelSpan(s.min, s.max), s.pixels) << s.min << " " << s.max;
}

TEST(GlyphCoverage, AnOutlinesLengthAddsItsSegmentsWithEachContourClosed) {
  // A triangle, 64 + (64 + 128) + 128 = 384 long with its closing segment,
  // and a contour of two points, (3 + 4) there and back: 398 in all.
  FT_Vector points[] = {{0, 0}, {64, 0}, {0, 128}, {10, 10}, {13, 6}};
  // Each entry is the index of its contour's last point, inclusive. The jump from point 2 to point
  // 3 adds no length.
  short ends[] = {2, 4};
  FT_Outline outline{};
  outline.n_points = 5;
  outline.n_contours = 2;
  outline.points = points;
  outline.contours = ends;
  // The limit is inclusive: 398 passes and 397 does not.
  EXPECT_TRUE(outlineLengthWithin(outline, 398));
  EXPECT_FALSE(outlineLengthWithin(outline, 397));
  outline.n_contours = 1;
  EXPECT_TRUE(outlineLengthWithin(outline, 384));
  EXPECT_FALSE(outlineLengthWithin(outline, 383));
  // Contour ends that fall back or past the points are no outline.
  outline.n_contours = 2;
  // 1 falls before the first contour's end at 2, and 5 is one past the last point. The limit is
  // far above the length, so it cannot cause the refusal.
  for (const short second : {short{1}, short{5}}) {
    ends[1] = second;
    EXPECT_FALSE(outlineLengthWithin(outline, 1 << 20)) << second;
  }
  const FT_Outline empty{};
  EXPECT_TRUE(outlineLengthWithin(empty, 0));
}

}  // namespace
