#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include <jpeglib.h>
#include <png.h>

#include "support/ImageFixtures.hpp"
#include "yq/gp/storage/MemoryStream.hpp"
#include "yq/uia/Picture.hpp"

namespace {

using fixtures::Bytes;
using YQ::UIA::Picture;

// A read-only stream over a copy of the bytes.
struct Source {
  explicit Source(Bytes b) : bytes(std::move(b)) {
    const std::size_t n = bytes.size();
    if (bytes.empty()) bytes.push_back(0);
    stream.openBuffer(YQ::GP::StorageModeRead, bytes.data(), n);
  }
  Bytes bytes;
  YQ::GP::MemoryStream stream;
};

int channelDistance(std::uint32_t a, std::uint32_t b) {
  int worst = 0;
  for (int shift = 0; shift < 32; shift += 8)
    worst = std::max(worst, std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)));
  return worst;
}

// ---- PNG ---------------------------------------------------------------------

TEST(PictureDecoders, PngColourTypes) {
  struct Case {
    const char* name;
    Bytes file;
    std::vector<std::uint32_t> pixels;
    bool hasAlpha;  // with the alpha check
  };
  const Case cases[] = {
      {"grey",
       fixtures::makePNG(2, 2, PNG_COLOR_TYPE_GRAY, 8, {0, 100, 200, 255}),
       {0xFF000000, 0xFF646464, 0xFFC8C8C8, 0xFFFFFFFF},
       false},
      {"grey with alpha",
       fixtures::makePNG(2, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8, {10, 255, 20, 7}),
       {0xFF0A0A0A, 0x07141414},
       true},
      {"palette with tRNS",
       fixtures::makePNG(3, 1, PNG_COLOR_TYPE_PALETTE, 8, {0, 1, 1}, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66}, {0x80}),
       {0x80112233, 0xFF445566, 0xFF445566},
       true},
      {"palette opaque",
       fixtures::makePNG(2, 1, PNG_COLOR_TYPE_PALETTE, 8, {1, 0}, {1, 2, 3, 4, 5, 6}),
       {0xFF040506, 0xFF010203},
       false},
      {"RGBA opaque",
       fixtures::makePNG(2, 1, PNG_COLOR_TYPE_RGBA, 8, {1, 2, 3, 255, 4, 5, 6, 255}),
       {0xFF010203, 0xFF040506},
       false},
      {"RGBA one transparent",
       fixtures::makePNG(2, 1, PNG_COLOR_TYPE_RGBA, 8, {1, 2, 3, 255, 4, 5, 6, 0}),
       {0xFF010203, 0x00040506},
       true},
      // RGB with a tRNS colour: the matching pixel is transparent, but the
      // colour type does not set hasAlpha.
      {"RGB with tRNS",
       fixtures::makePNG(2, 1, PNG_COLOR_TYPE_RGB, 8, {1, 2, 3, 9, 9, 9}, {}, {9, 9, 9}),
       {0xFF010203, 0x00090909},
       false},
      {"16-bit reduced to 8",
       fixtures::makePNG(1, 1, PNG_COLOR_TYPE_RGB, 16, {0x12, 0x34, 0xAB, 0xCD, 0xFF, 0x01}),
       {0xFF12ABFF},
       false},
      {"1-bit grey",
       fixtures::makePNG(3, 1, PNG_COLOR_TYPE_GRAY, 1, {0xA0}),
       {0xFFFFFFFF, 0xFF000000, 0xFFFFFFFF},
       false},
  };
  for (const Case& c : cases) {
    Source src(c.file);
    Picture p;
    ASSERT_TRUE(p.loadPNG(src.stream, true)) << c.name;
    ASSERT_EQ(static_cast<std::size_t>(p.width() * p.height()), c.pixels.size()) << c.name;
    EXPECT_EQ(std::vector<std::uint32_t>(p.pixels(), p.pixels() + c.pixels.size()), c.pixels) << c.name;
    EXPECT_EQ(p.hasAlpha() != 0, c.hasAlpha) << c.name;
    // Without the alpha check hasAlpha stays false.
    Source again(c.file);
    Picture q;
    ASSERT_TRUE(q.loadPNG(again.stream, false));
    EXPECT_EQ(q.hasAlpha(), 0);
  }
}

TEST(PictureDecoders, CutAndCorruptPngsFail) {
  Bytes samples(8 * 8 * 4);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::uint8_t>(i * 37);
  const Bytes file = fixtures::makePNG(8, 8, PNG_COLOR_TYPE_RGBA, 8, samples);
  for (std::size_t n = 0; n < file.size(); n += 3) {
    Source src(Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n)));
    Picture p;
    EXPECT_FALSE(p.loadPNG(src.stream, true)) << n;
  }
  Bytes corrupt = file;
  corrupt[40] ^= 0xFF;
  Source src(corrupt);
  Picture p;
  EXPECT_FALSE(p.loadPNG(src.stream, true));
}

// ---- JPEG --------------------------------------------------------------------

Bytes gradient(int w, int h, int components) {
  Bytes s(static_cast<std::size_t>(w) * h * components);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < components; ++c)
        s[(static_cast<std::size_t>(y) * w + x) * components + c] =
            static_cast<std::uint8_t>(40 + x * 4 + y * 2 + c * 30);
  return s;
}

// The picture against RGB samples within `tolerance`, alpha 255.
void expectNear(const Picture& p, const Bytes& rgb, int tolerance) {
  for (int i = 0; i < p.width() * p.height(); ++i) {
    const std::uint32_t want =
        0xFF000000u | std::uint32_t{rgb[3 * i]} << 16 | std::uint32_t{rgb[3 * i + 1]} << 8 | rgb[3 * i + 2];
    ASSERT_LE(channelDistance(p.pixels()[i], want), tolerance) << i << std::hex << " " << p.pixels()[i];
    ASSERT_EQ(p.pixels()[i] >> 24, 255u);
  }
}

TEST(PictureDecoders, JpegWithoutProfile) {
  const Bytes rgb = gradient(32, 16, 3);
  for (bool keepRGB : {false, true}) {
    Source src(fixtures::makeJPEG(32, 16, 3, rgb, keepRGB));
    Picture p;
    p.setHasAlpha(true);
    ASSERT_TRUE(p.loadJPEG(src.stream, true));
    ASSERT_EQ(p.width(), 32);
    ASSERT_EQ(p.height(), 16);
    EXPECT_EQ(p.hasAlpha(), 0);
    expectNear(p, rgb, 8);
  }
  const Bytes grey = gradient(16, 8, 1);
  Source src(fixtures::makeJPEG(16, 8, 1, grey));
  Picture p;
  ASSERT_TRUE(p.loadJPEG(src.stream, false));
  for (int i = 0; i < 16 * 8; ++i) {
    const std::uint32_t v = p.pixels()[i];
    EXPECT_EQ(v >> 24, 255u);
    EXPECT_EQ((v >> 16) & 0xFF, v & 0xFF);  // grey: equal channels
    EXPECT_EQ((v >> 8) & 0xFF, v & 0xFF);
    EXPECT_LE(std::abs(static_cast<int>(v & 0xFF) - grey[i]), 4);
  }
}

TEST(PictureDecoders, JpegProfilesFromApp2Markers) {
  const Bytes rgb = gradient(24, 8, 3);
  const Bytes profile = fixtures::sRGBProfile();
  struct Case {
    const char* name;
    std::vector<fixtures::Marker> markers;
    bool ok;
  };
  Bytes cmykSpace = profile;
  cmykSpace[16] = 'C', cmykSpace[17] = 'M', cmykSpace[18] = 'Y', cmykSpace[19] = 'K';
  const Case cases[] = {
      {"one marker", fixtures::iccMarkers(profile, {1}, 1), true},
      {"two markers", fixtures::iccMarkers(profile, {1, 2}, 2), true},
      {"two markers out of order", fixtures::iccMarkers(profile, {2, 1}, 2), true},
      {"1 and 1 of 2", fixtures::iccMarkers(profile, {1, 1}, 2), false},
      {"2 of 2 missing", fixtures::iccMarkers(profile, {1}, 2), false},
      {"number 3 of 2", fixtures::iccMarkers(profile, {1, 3}, 2), false},
      {"a CMYK profile on RGB data", fixtures::iccMarkers(cmykSpace, {1}, 1), false},
      {"not a profile", fixtures::iccMarkers(Bytes(200, 0x5A), {1}, 1), false},
  };
  for (const Case& c : cases) {
    Source src(fixtures::makeJPEG(24, 8, 3, rgb, true, c.markers));
    Picture p;
    EXPECT_EQ(p.loadJPEG(src.stream, false), c.ok) << c.name;
    if (c.ok) expectNear(p, rgb, 10);
  }
  // YCbCr files take no profile: the markers are not even looked at.
  Source ycc(fixtures::makeJPEG(24, 8, 3, rgb, false, fixtures::iccMarkers(profile, {1, 1}, 2)));
  Picture p;
  EXPECT_TRUE(p.loadJPEG(ycc.stream, false));
}

TEST(PictureDecoders, CmykJpegWithoutProfile) {
  // C 0, M 128, Y 255, K 64: R = 255 × 191 / 255 = 191, G = 127 × 191 / 255 = 95, B = 0.
  Bytes inks(8 * 8 * 4);
  for (std::size_t i = 0; i < inks.size(); i += 4) inks[i] = 0, inks[i + 1] = 128, inks[i + 2] = 255, inks[i + 3] = 64;
  Bytes inverted = inks;
  for (auto& v : inverted) v = static_cast<std::uint8_t>(255 - v);
  for (bool adobe : {false, true}) {
    Source src(fixtures::makeJPEG(8, 8, 4, adobe ? inverted : inks, false, {}, adobe));
    Picture p;
    ASSERT_TRUE(p.loadJPEG(src.stream, false)) << adobe;
    for (int i = 0; i < 64; ++i) ASSERT_LE(channelDistance(p.pixels()[i], 0xFFBF5F00u), 3) << std::hex << p.pixels()[i];
  }
}

TEST(PictureDecoders, CutJpegsEndTheImageAndEmptyOnesFail) {
  const Bytes rgb = gradient(64, 64, 3);
  const Bytes file = fixtures::makeJPEG(64, 64, 3, rgb);
  Source half(Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(file.size() * 2 / 3)));
  Picture p;
  EXPECT_TRUE(p.loadJPEG(half.stream, false));
  EXPECT_EQ(p.width(), 64);
  EXPECT_LE(channelDistance(p.pixels()[0], 0xFF000000u | 40u << 16 | 70u << 8 | 100u), 8);
  for (std::size_t n : {0u, 1u, 2u, 20u}) {
    Source cut(Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n)));
    Picture q;
    EXPECT_FALSE(q.loadJPEG(cut.stream, false)) << n;
  }
}

// ---- TGA ---------------------------------------------------------------------

Bytes tga(std::uint8_t type, std::uint16_t w, std::uint16_t h, std::uint8_t depth, std::uint8_t descriptor,
          const Bytes& payload, const Bytes& id = {}) {
  Bytes b = {static_cast<std::uint8_t>(id.size()), 0, type, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  b.push_back(static_cast<std::uint8_t>(w));
  b.push_back(static_cast<std::uint8_t>(w >> 8));
  b.push_back(static_cast<std::uint8_t>(h));
  b.push_back(static_cast<std::uint8_t>(h >> 8));
  b.push_back(depth);
  b.push_back(descriptor);
  b.insert(b.end(), id.begin(), id.end());
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

std::vector<std::uint32_t> pixelsOf(const Picture& p) {
  return std::vector<std::uint32_t>(p.pixels(), p.pixels() + static_cast<std::size_t>(p.width()) * p.height());
}

TEST(PictureDecoders, TgaCases) {
  const Bytes a = {0x01, 0x02, 0x03, 0xFF}, b = {0x04, 0x05, 0x06, 0x80};
  struct Case {
    const char* name;
    Bytes file;
    std::vector<std::uint32_t> pixels;
    bool hasAlpha;
  };
  Bytes rle32 = {0x83};
  rle32.insert(rle32.end(), a.begin(), a.end());
  rle32.push_back(0x03);
  for (int i = 0; i < 4; ++i) rle32.insert(rle32.end(), (i % 2 ? a : b).begin(), (i % 2 ? a : b).end());
  const std::uint32_t A = 0xFF030201, B = 0x80060504;
  const Case cases[] = {
      {"run-length 0x83 then 0x03", tga(10, 8, 1, 32, 0x20, rle32), {A, A, A, A, B, A, B, A}, true},
      {"raw 32, top to bottom",
       tga(2, 1, 2, 32, 0x20, {1, 2, 3, 0xFF, 4, 5, 6, 0xFF}),
       {0xFF030201, 0xFF060504},
       false},
      {"raw 32, bottom to top",
       tga(2, 1, 2, 32, 0x00, {1, 2, 3, 0xFF, 4, 5, 6, 0xFF}),
       {0xFF060504, 0xFF030201},
       false},
      {"16 bits",
       tga(2, 3, 1, 16, 0x20, {0xFF, 0x7F, 0x00, 0x00, 0x1F, 0x00}),
       {0xFFF8F8F8, 0x00000000, 0xFF0000F8},
       true},
      {"24 bits", tga(2, 2, 1, 24, 0x20, {1, 2, 3, 4, 5, 6}), {0xFF030201, 0xFF060504}, false},
      {"24-bit run-length",
       tga(10, 5, 1, 24, 0x20, {0x82, 1, 2, 3, 0x01, 4, 5, 6, 7, 8, 9}),
       {0xFF030201, 0xFF030201, 0xFF030201, 0xFF060504, 0xFF090807},
       false},
      {"16-bit run-length",
       tga(10, 3, 1, 16, 0x20, {0x81, 0xFF, 0x7F, 0x00, 0x00, 0x00}),
       {0xFFF8F8F8, 0xFFF8F8F8, 0x00000000},
       true},
      {"an image ID is skipped", tga(2, 1, 1, 32, 0x20, {9, 8, 7, 0xFF}, {0xEE, 0xEE, 0xEE}), {0xFF070809}, false},
  };
  for (const Case& c : cases) {
    Source src(c.file);
    Picture p;
    ASSERT_TRUE(p.loadTGA(src.stream, true)) << c.name;
    EXPECT_EQ(pixelsOf(p), c.pixels) << c.name;
    EXPECT_EQ(p.hasAlpha() != 0, c.hasAlpha) << c.name;
  }
}

TEST(PictureDecoders, TgaOverrunsShortDataAndOtherTypesFail) {
  struct Case {
    const char* name;
    Bytes file;
  };
  const Case cases[] = {
      {"a packet past the last pixel", tga(10, 2, 1, 32, 0x20, {0x82, 1, 2, 3, 4})},
      {"literal packet past the end", tga(10, 2, 1, 24, 0x20, {0x02, 1, 2, 3, 4, 5, 6, 7, 8, 9})},
      {"run-length data short", tga(10, 4, 1, 32, 0x20, {0x01, 1, 2, 3, 4, 5, 6, 7, 8, 0x81})},
      {"raw data short", tga(2, 2, 2, 32, 0x20, Bytes(15, 1))},
      {"raw data far too short for its size", tga(2, 60000, 60000, 32, 0x20, Bytes(8, 1))},
      {"colour-mapped type", tga(1, 1, 1, 8, 0x20, {0})},
      {"depth 8", tga(2, 1, 1, 8, 0x20, {0})},
      {"header cut", Bytes{0, 0, 2, 0, 0}},
  };
  for (const Case& c : cases) {
    Source src(c.file);
    Picture p;
    EXPECT_FALSE(p.loadTGA(src.stream, true)) << c.name;
  }
  // A refused header leaves the picture as it was.
  Source src(tga(2, 3, 3, 32, 0x20, Bytes(8, 1)));
  Picture p;
  ASSERT_TRUE(p.setSize(2, 2, false));
  p.fill(0x12345678);
  EXPECT_FALSE(p.loadTGA(src.stream, true));
  EXPECT_EQ(p.width(), 2);
  EXPECT_EQ(p.pixels()[3], 0x12345678u);
}

// ---- bitmaps -----------------------------------------------------------------

Bytes bmp(std::int32_t w, std::int32_t h, std::uint16_t bits, const Bytes& data, std::uint32_t gap = 0,
          std::uint32_t compression = 0, const char* magic = "BM") {
  Bytes b;
  const auto u16 = [&b](std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  const auto u32 = [&](std::uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  };
  b.push_back(static_cast<std::uint8_t>(magic[0]));
  b.push_back(static_cast<std::uint8_t>(magic[1]));
  u32(54 + gap + static_cast<std::uint32_t>(data.size()));
  u16(0);
  u16(0);
  u32(54 + gap);
  u32(40);
  u32(static_cast<std::uint32_t>(w));
  u32(static_cast<std::uint32_t>(h));
  u16(1);
  u16(bits);
  u32(compression);
  for (int i = 0; i < 5; ++i) u32(0);
  b.insert(b.end(), gap, 0xAB);
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

TEST(PictureDecoders, BitmapCases) {
  // 3 × 2 at 24 bits: 9 bytes a row and 3 padding bytes; rows bottom to top.
  const Bytes rows24 = {1,  2,  3,  4,  5,  6,  7,  8,  9,  0xEE, 0xEE, 0xEE,
                        11, 12, 13, 14, 15, 16, 17, 18, 19, 0xEE, 0xEE, 0xEE};
  const std::vector<std::uint32_t> bottom = {0xFF030201, 0xFF060504, 0xFF090807};
  const std::vector<std::uint32_t> top = {0xFF0D0C0B, 0xFF100F0E, 0xFF131211};
  struct Case {
    const char* name;
    Bytes file;
    std::vector<std::uint32_t> pixels;
  };
  std::vector<std::uint32_t> flipped = top, asStored = bottom;
  flipped.insert(flipped.end(), bottom.begin(), bottom.end());
  asStored.insert(asStored.end(), top.begin(), top.end());
  const Case cases[] = {
      {"24 bits, bottom to top", bmp(3, 2, 24, rows24), flipped},
      {"24 bits, negative height: not flipped", bmp(3, -2, 24, rows24), asStored},
      {"32 bits after a gap", bmp(2, -1, 32, {1, 2, 3, 4, 5, 6, 7, 8}, 8), {0x04030201, 0x08070605}},
      {"32-bit bit fields", bmp(1, 1, 32, {1, 2, 3, 4}, 12, 3), {0x04030201}},
  };
  for (const Case& c : cases) {
    Source src(c.file);
    Picture p;
    ASSERT_TRUE(p.loadBMP(src.stream)) << c.name;
    EXPECT_EQ(pixelsOf(p), c.pixels) << c.name;
  }
  const Case refused[] = {
      {"BA", bmp(1, 1, 24, {1, 2, 3, 0}, 0, 0, "BA"), {}},
      {"XM", bmp(1, 1, 24, {1, 2, 3, 0}, 0, 0, "XM"), {}},
      {"8 bits", bmp(4, 1, 8, {1, 2, 3, 4}), {}},
      {"16 bits", bmp(2, 1, 16, {1, 2, 3, 4}), {}},
      {"run-length compression", bmp(1, 1, 24, {1, 2, 3, 0}, 0, 1), {}},
      {"short 24-bit data", bmp(3, 2, 24, Bytes(rows24.begin(), rows24.end() - 1)), {}},
      {"short 32-bit data", bmp(2, 2, 32, Bytes(15, 1)), {}},
      {"width 0", bmp(0, 1, 24, {}), {}},
      {"height 0", bmp(1, 0, 24, {}), {}},
      {"huge for its data", bmp(60000, 60000, 32, Bytes(16, 1)), {}},
  };
  for (const Case& c : refused) {
    Source src(c.file);
    Picture p;
    EXPECT_FALSE(p.loadBMP(src.stream)) << c.name;
  }
}

TEST(PictureDecoders, LoadReadsATgaAfterTryingPngAndJpegFromTheSamePlace) {
  Bytes file = {0xDE, 0xAD, 0xBE};  // bytes before the picture
  const Bytes picture = tga(2, 2, 1, 32, 0x20, {1, 2, 3, 0x40, 4, 5, 6, 0xFF});
  file.insert(file.end(), picture.begin(), picture.end());
  Source src(file);
  src.stream.memoryStorage().seek(3, YQ::GP::SeekFromBeginning);
  Picture p;
  ASSERT_TRUE(p.load(src.stream, true));
  EXPECT_EQ(pixelsOf(p), (std::vector<std::uint32_t>{0x40030201, 0xFF060504}));
  EXPECT_EQ(p.hasAlpha(), 1);
  // A PNG and a JPEG through load too.
  Source png(fixtures::makePNG(1, 1, PNG_COLOR_TYPE_GRAY, 8, {77}));
  ASSERT_TRUE(p.load(png.stream, false));
  EXPECT_EQ(p.pixels()[0], 0xFF4D4D4Du);
  Source jpeg(fixtures::makeJPEG(8, 8, 1, Bytes(64, 200)));
  ASSERT_TRUE(p.load(jpeg.stream, false));
  EXPECT_LE(channelDistance(p.pixels()[0], 0xFFC8C8C8u), 2);
  Source none(Bytes{1, 2, 3});
  EXPECT_FALSE(p.load(none.stream, false));
}

}  // namespace
