#include "platform/imaging.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace {

using platform::imaging::fill32;
using platform::imaging::Interpolation;
using platform::imaging::over;
using platform::imaging::overColour;
using platform::imaging::overPixel;
using platform::imaging::Resize;

TEST(ImagingFill, WritesExactlyTheRun) {
  for (std::size_t count : {0u, 1u, 7u, 64u, 1001u}) {
    std::vector<std::uint32_t> v(count + 2, 0x11111111u);
    fill32(0xDEADBEEFu, v.data() + 1, count);
    EXPECT_EQ(v.front(), 0x11111111u);
    EXPECT_EQ(v.back(), 0x11111111u);
    for (std::size_t i = 1; i <= count; ++i) ASSERT_EQ(v[i], 0xDEADBEEFu) << i;
  }
}

// Runs a resize of the whole source into a destination of dw × dh, every
// destination word starting as a marker that must be gone afterwards.
std::vector<std::uint32_t> resize(const std::vector<std::uint32_t>& src, int sw, int sh, int dw, int dh,
                                  Interpolation how) {
  std::vector<std::uint32_t> dst(static_cast<std::size_t>(dw) * dh, 0x5A5A5A5Au);
  const Resize r(sw, sh, dw, dh, how);
  EXPECT_TRUE(r.valid());
  EXPECT_TRUE(r.run(src.data(), sw * 4, dst.data(), dw * 4));
  return dst;
}

TEST(ImagingResize, OnePixelSourceFillsAnyTargetWithThatPixel) {
  const std::vector<std::uint32_t> one{0x80123456u};
  for (Interpolation how : {Interpolation::Nearest, Interpolation::Linear}) {
    for (auto [dw, dh] : {std::pair{1, 1}, {5, 1}, {1, 5}, {7, 3}}) {
      const auto dst = resize(one, 1, 1, dw, dh, how);
      for (std::uint32_t p : dst) EXPECT_EQ(p, 0x80123456u) << dw << "x" << dh;
    }
  }
}

TEST(ImagingResize, OneRowAndOneColumnTargets) {
  // A 4 × 4 source whose columns (and rows) are constant: shrinking to one
  // row keeps the columns' values under nearest, one column the rows'.
  std::vector<std::uint32_t> cols(16), rows(16);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      cols[y * 4 + x] = 0xFF000000u | (x * 0x40u) << 16;
      rows[y * 4 + x] = 0xFF000000u | (y * 0x40u);
    }
  const auto row = resize(cols, 4, 4, 4, 1, Interpolation::Nearest);
  for (int x = 0; x < 4; ++x) EXPECT_EQ(row[x], cols[x]);
  const auto col = resize(rows, 4, 4, 1, 4, Interpolation::Nearest);
  for (int y = 0; y < 4; ++y) EXPECT_EQ(col[y], rows[y * 4]);
  // Linear: a one-row target of constant columns is still those columns.
  const auto rowLinear = resize(cols, 4, 4, 4, 1, Interpolation::Linear);
  for (int x = 0; x < 4; ++x) EXPECT_EQ(rowLinear[x], cols[x]);
}

TEST(ImagingResize, SameSizeCopiesExactlyAndEdgesReplicate) {
  std::vector<std::uint32_t> src(6 * 3);
  for (std::size_t i = 0; i < src.size(); ++i) src[i] = 0x01020304u * static_cast<std::uint32_t>(i + 1);
  for (Interpolation how : {Interpolation::Nearest, Interpolation::Linear})
    EXPECT_EQ(resize(src, 6, 3, 6, 3, how), src);
  // Upscaling two pixels by 4 with the linear filter: the outer quarter
  // pixel at each side replicates the edge pixel instead of fading out.
  const std::vector<std::uint32_t> two{0x00000000u, 0xFFFFFFFFu};
  const auto up = resize(two, 2, 1, 8, 1, Interpolation::Linear);
  EXPECT_EQ(up.front(), 0x00000000u);
  EXPECT_EQ(up[1], 0x00000000u);
  EXPECT_EQ(up[6], 0xFFFFFFFFu);
  EXPECT_EQ(up.back(), 0xFFFFFFFFu);
  for (int i = 1; i < 8; ++i) EXPECT_GE(up[i] >> 24, up[i - 1] >> 24);
}

TEST(ImagingResize, RefusesExtentsAndStridesOutsideItsRange) {
  struct Case {
    int sw, sh, dw, dh;
    bool valid;
  };
  const Case cases[] = {
      {1, 1, 1, 1, true},
      {0, 1, 1, 1, false},
      {1, 0, 1, 1, false},
      {1, 1, 0, 1, false},
      {1, 1, 1, 0, false},
      {-1, 1, 1, 1, false},
      {Resize::maxResizeExtent, 1, 1, 1, true},
      {Resize::maxResizeExtent + 1, 1, 1, 1, false},
      {1, 1, 1, Resize::maxResizeExtent, true},
      {1, 1, 1, Resize::maxResizeExtent + 1, false},
  };
  std::uint32_t word = 0;
  for (const Case& c : cases) {
    const Resize r(c.sw, c.sh, c.dw, c.dh, Interpolation::Linear);
    EXPECT_EQ(r.valid(), c.valid) << c.sw << " " << c.sh << " " << c.dw << " " << c.dh;
    if (!c.valid) {
      EXPECT_FALSE(r.run(&word, 4, &word, 4));
    }
  }
  std::vector<std::uint32_t> src(4, 1u), dst(4, 7u);
  const Resize r(2, 2, 2, 2, Interpolation::Nearest);
  EXPECT_FALSE(r.run(src.data(), 4, dst.data(), 8));  // source stride below its width
  EXPECT_FALSE(r.run(src.data(), 8, dst.data(), 6));  // not a multiple of 4
  EXPECT_FALSE(r.run(nullptr, 8, dst.data(), 8));
  EXPECT_EQ(dst, std::vector<std::uint32_t>(4, 7u));
  EXPECT_TRUE(r.run(src.data(), 8, dst.data(), 8));
  EXPECT_EQ(dst, src);
}

TEST(ImagingOver, HandComputedPixels) {
  struct Case {
    std::uint32_t destination, source, expected;
  };
  const Case cases[] = {
      {0xFF000000, 0x80FF0000, 0xFF800000},  // half red over opaque black
      {0x12345678, 0xFF654321, 0xFF654321},  // opaque source replaces
      {0x00123456, 0x00ABCDEF, 0x00000000},  // nothing over nothing: 0
      {0xFF204060, 0x00FFFFFF, 0xFF204060},  // alpha 0 keeps the pixel
      {0x40102030, 0x00FFFFFF, 0x40102030},
      // t = 64, A = 192; red (32640 + 96) / 192 = 170, blue (16256 + 96) / 192 = 85.
      {0x800000FF, 0x80FF0000, 0xC0AA0055},
      // t = 14, A = 46; blue 2071 / 46 = 45, green (4096 + 1791 + 23) / 46 = 128,
      // red (3568 + 23) / 46 = 78.
      {0x10FF8000, 0x20008040, 0x2E4E802D},
      // Opaque destinations: (c × a + p × (255 − a) + 127) / 255.
      {0xFF000000, 0x01FFFFFF, 0xFF010101},
      {0xFFFFFFFF, 0xFE000000, 0xFF010101},
      {0xFF808080, 0x7F000000, 0xFF404040},  // (128 × 128 + 127) / 255 = 64
  };
  for (const Case& c : cases) {
    EXPECT_EQ(overPixel(c.destination, c.source), c.expected) << std::hex << c.source << " over " << c.destination;
    std::uint32_t one = c.destination;
    over(&c.source, 4, &one, 4, 1, 1);
    EXPECT_EQ(one, c.expected);
    one = c.destination;
    overColour(c.source, &one, 4, 1, 1);
    EXPECT_EQ(one, c.expected);
  }
}

TEST(ImagingOver, RectanglesFollowThePixelRuleWithStrides) {
  // Destinations of every kind (opaque runs included) against random
  // sources; the rectangle sits inside wider rows, which stay untouched.
  std::mt19937 rng(5);
  constexpr int w = 37, h = 11, stride = 41;
  for (int kind = 0; kind < 3; ++kind) {
    std::vector<std::uint32_t> src(stride * h), dst(stride * h);
    for (auto& v : src) v = rng();
    for (std::size_t i = 0; i < dst.size(); ++i) {
      dst[i] = rng();
      if (kind == 0 || (kind == 2 && (i / 5) % 2 == 0)) dst[i] |= 0xFF000000u;  // opaque (runs of 5)
    }
    for (std::size_t i = 0; i < src.size(); i += 7) src[i] &= 0x00FFFFFFu;   // some alpha 0
    for (std::size_t i = 3; i < src.size(); i += 11) src[i] |= 0xFF000000u;  // some opaque
    const auto before = dst;
    over(src.data() + stride + 2, stride * 4, dst.data() + stride + 2, stride * 4, w, h - 1);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < stride; ++x) {
        const std::size_t i = static_cast<std::size_t>(y) * stride + x;
        const bool inside = y >= 1 && x >= 2 && x < 2 + w;
        ASSERT_EQ(dst[i], inside ? overPixel(before[i], src[i]) : before[i]) << kind << " " << x << "," << y;
      }
    auto coloured = before;
    const std::uint32_t colour = 0x6B1F80E0u;
    overColour(colour, coloured.data() + 1, stride * 4, w, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < stride; ++x) {
        const std::size_t i = static_cast<std::size_t>(y) * stride + x;
        const bool inside = x >= 1 && x < 1 + w;
        ASSERT_EQ(coloured[i], inside ? overPixel(before[i], colour) : before[i]);
      }
  }
  // Empty rectangles write nothing.
  std::uint32_t p = 0x12345678, s = 0x80FFFFFF;
  over(&s, 4, &p, 4, 0, 1);
  over(&s, 4, &p, 4, 1, 0);
  overColour(s, &p, 4, -1, 1);
  EXPECT_EQ(p, 0x12345678u);
}

TEST(ImagingOver, OpaqueDestinationReductionIsExact) {
  // Over 384,000 random pixels: the opaque-destination path of a rectangle
  // equals the general rule.
  std::mt19937 rng(6);
  std::vector<std::uint32_t> src(384000), dst(384000);
  for (auto& v : src) v = rng();
  for (auto& v : dst) v = rng() | 0xFF000000u;
  const auto before = dst;
  over(src.data(), 800 * 4, dst.data(), 800 * 4, 800, 480);
  for (std::size_t i = 0; i < dst.size(); ++i) ASSERT_EQ(dst[i], overPixel(before[i], src[i])) << i;
}

// The rule written out with plain divisions: the oracle for the kit's
// reciprocal and shift arithmetic.
std::uint32_t overByDivision(std::uint32_t p, std::uint32_t c) {
  const std::uint32_t a = c >> 24, d = p >> 24;
  if (a == 255) return c;
  const std::uint32_t t = (d * (255 - a) + 127) / 255, total = a + t;
  if (total == 0) return 0;
  std::uint32_t out = std::min<std::uint32_t>(255, total) << 24;
  for (int shift = 0; shift <= 16; shift += 8) {
    const std::uint32_t pc = (p >> shift) & 0xFF, cc = (c >> shift) & 0xFF;
    out |= std::min<std::uint32_t>(255, (cc * a + (pc * (255 - a) * d + 127) / 255 + total / 2) / total) << shift;
  }
  return out;
}

TEST(ImagingOver, AgreesWithTheRuleWrittenWithDivisions) {
  std::mt19937 rng(7);
  for (int i = 0; i < 2000000; ++i) {
    const std::uint32_t p = rng(), c = rng();
    ASSERT_EQ(overPixel(p, c), overByDivision(p, c)) << std::hex << c << " over " << p;
  }
  // Every source alpha over every destination alpha, extreme channels.
  for (std::uint32_t a = 0; a < 256; ++a)
    for (std::uint32_t d = 0; d < 256; ++d)
      for (std::uint32_t channels : {0x000000u, 0xFFFFFFu, 0x00FF80u})
        ASSERT_EQ(overPixel(d << 24 | (channels ^ 0xFFFFFFu), a << 24 | channels),
                  overByDivision(d << 24 | (channels ^ 0xFFFFFFu), a << 24 | channels));
}

TEST(ImagingOver, OpaqueDestinationsExhaustively) {
  // Every source alpha, destination channel and source channel: the opaque
  // path of a rectangle equals the rule.
  std::vector<std::uint32_t> src(256), dst(256);
  for (std::uint32_t a = 0; a < 256; ++a)
    for (std::uint32_t pc = 0; pc < 256; ++pc) {
      for (std::uint32_t cc = 0; cc < 256; ++cc) {
        src[cc] = a << 24 | cc * 0x010101u;
        dst[cc] = 0xFF000000u | pc * 0x010101u;
      }
      over(src.data(), 256 * 4, dst.data(), 256 * 4, 256, 1);
      for (std::uint32_t cc = 0; cc < 256; ++cc)
        ASSERT_EQ(dst[cc], overByDivision(0xFF000000u | pc * 0x010101u, src[cc])) << a << " " << pc << " " << cc;
    }
}

}  // namespace
