#include "platform/imaging.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using platform::imaging::fill32;
using platform::imaging::Interpolation;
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
    if (!c.valid) EXPECT_FALSE(r.run(&word, 4, &word, 4));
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

}  // namespace
