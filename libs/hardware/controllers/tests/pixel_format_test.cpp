/*
 * Checks the pixel encoders, decoders, alignment rules and run-length streams of PixelFormat,
 * first against bytes worked out by hand and then against a simulated screen. Small pictures with
 * pixels written as 0xAARRGGBB are the input. The encoders that take a cursor move it past what
 * they wrote, so the tests read the output length from it, and buffers filled with a marker byte
 * show writes beyond a limit. The last test joins the parts: header, run-length stream and end
 * command go to the screen, whose frame must match the picture.
 */
#include "yq/ember2/PixelFormat.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/sim/display_frames.hpp"

namespace YQ::Ember2 {
namespace {

using Bytes = std::vector<std::uint8_t>;
using UIA::Picture;
using UIA::Rect;

// With no pixels given the picture is all zero. Otherwise the list must hold at least w * h
// entries, row by row, since the loop doesn't check its length.
std::unique_ptr<Picture> picture(std::int32_t w, std::int32_t h, const std::vector<std::uint32_t>& pixels = {}) {
  auto p = std::make_unique<Picture>();
  EXPECT_TRUE(p->setSize(w, h, true));
  for (std::int32_t i = 0; i < w * h; ++i) p->pixels()[i] = pixels.empty() ? 0 : pixels[std::size_t(i)];
  return p;
}

// Returns the bytes between the start of the buffer and the moved cursor. A code without a layout
// leaves the cursor alone, which gives an empty result.
Bytes encoded(std::uint32_t argb, PixelFormat code) {
  std::uint8_t buf[8] = {};
  std::uint8_t* cursor = buf;
  encodePixel(argb, code, cursor);
  return Bytes(buf, cursor);
}

std::string printed(PixelFormat code) {
  std::ostringstream s;
  printPixelFormat(s, code);
  return s.str();
}

// ---- Names and layouts

TEST(PixelFormatTest, NamesAndLayoutsOfEveryCode) {
  struct Row {
    PixelFormat code;
    const char* name;
    std::uint32_t bytesPerPixel, pixelsPerByte;
    bool alpha;
  };
  // This table drives both halves of the test: the listed codes are checked here, and the codes it
  // leaves out must be reported as unknown in the loop further down.
  const Row rows[] = {
      {0, "MONO-C", 1, 8, false},       {1, "MONO-R", 1, 8, false},       {16, "RGB-8", 4, 1, false},
      {17, "RGB-8", 4, 1, false},       {18, "ARGB-8", 4, 1, true},       {19, "RGBA-8", 4, 1, true},
      {20, "BGR-8", 4, 1, false},       {21, "BGR-8", 4, 1, false},       {22, "ABGR-8", 4, 1, true},
      {23, "BGRA-8", 4, 1, true},       {24, "RGB-5R", 2, 1, false},      {25, "RGB-5L", 2, 1, false},
      {26, "ARGB-5", 2, 1, true},       {27, "RGBA-5", 2, 1, true},       {28, "BGR-5R", 2, 1, false},
      {29, "BGR-5L", 2, 1, false},      {30, "ABGR-5", 2, 1, true},       {31, "BGRA-5", 2, 1, true},
      {32, "RGB-565", 2, 1, false},     {33, "BGR-565", 2, 1, false},     {80, "RGB-8-RLE", 4, 1, false},
      {96, "RGB-565-RLE", 2, 1, false}, {97, "BRG-565-RLE", 2, 1, false},
  };
  std::vector<bool> known(256, false);
  for (const auto& r : rows) {
    SCOPED_TRACE(int(r.code));
    known[r.code] = true;
    EXPECT_EQ(printed(r.code), r.name);
    // The starting values differ from each expected result, with alpha set to the opposite, so a
    // function that returned true without writing would be caught.
    std::uint32_t bpp = 99, ppb = 99;
    bool alpha = !r.alpha;
    ASSERT_TRUE(getPixelFormatInfo(r.code, bpp, ppb, alpha));
    EXPECT_EQ(bpp, r.bytesPerPixel);
    EXPECT_EQ(ppb, r.pixelsPerByte);
    EXPECT_EQ(alpha, r.alpha);
  }
  EXPECT_EQ(printed(9), "Custom");
  // Code 9 has a name but no layout. Marking it known keeps it out of the name check below, while
  // the layout check picks it out by number.
  known[9] = true;
  // For a code without a layout the call returns false and sets 0 bytes per pixel and 1 pixel per
  // byte, but leaves alpha as the caller had it.
  for (int code = 0; code < 256; ++code) {
    if (code == 9 || !known[std::size_t(code)]) {
      std::uint32_t bpp = 99, ppb = 99;
      bool alpha = true;
      EXPECT_FALSE(getPixelFormatInfo(PixelFormat(code), bpp, ppb, alpha)) << code;
      EXPECT_EQ(bpp, 0u);
      EXPECT_EQ(ppb, 1u);
      EXPECT_TRUE(alpha) << "untouched";
    }
    if (!known[std::size_t(code)]) {
      char expected[24];
      std::snprintf(expected, sizeof expected, "unknown (0x%02x)", code);
      EXPECT_EQ(printed(PixelFormat(code)), expected);
    }
  }
  EXPECT_EQ(printed(0x45), "unknown (0x45)");
  EXPECT_EQ(printed(5), "unknown (0x05)");
  EXPECT_EQ(printed(0xFF), "unknown (0xff)");
}

// ---- Single pixels

TEST(PixelFormatTest, EncodePixelOfEveryCode) {
  const std::uint32_t p = 0x80FF7F3F;  // A 0x80, R 0xFF, G 0x7F, B 0x3F
  struct Case {
    PixelFormat code;
    Bytes bytes;
  };
  // Channels are cut to their top bits and 16-bit pixels go out high byte first: code 24 gives
  // 0x7DE7 as 7D E7. Bit 0x40 makes no difference to a single pixel, so 80, 96 and 97 give the
  // same bytes as 16, 32 and 33. Codes 15 and 34, just outside the range, write nothing.
  const Case cases[] = {
      {16, {0xFF, 0xFF, 0x7F, 0x3F}},
      {17, {0xFF, 0x7F, 0x3F, 0xFF}},
      {18, {0x80, 0xFF, 0x7F, 0x3F}},
      {19, {0xFF, 0x7F, 0x3F, 0x80}},
      {20, {0xFF, 0x3F, 0x7F, 0xFF}},
      {21, {0x3F, 0x7F, 0xFF, 0xFF}},
      {22, {0x80, 0x3F, 0x7F, 0xFF}},
      {23, {0x3F, 0x7F, 0xFF, 0x80}},
      // R5 31, G5 15, B5 7, G6 31, A1 1
      {24, {0x7D, 0xE7}},  // 0 11111 01111 00111
      {25, {0xFB, 0xCE}},  // 11111 01111 00111 0
      {26, {0xFD, 0xE7}},
      {27, {0xFB, 0xCF}},
      {28, {0x1D, 0xFF}},  // 0 00111 01111 11111
      {29, {0x3B, 0xFE}},  // 00111 01111 11111 0
      {30, {0x9D, 0xFF}},
      {31, {0x3B, 0xFF}},
      {32, {0xFB, 0xE7}},  // 11111 011111 00111
      {33, {0x3B, 0xFF}},  // 00111 011111 11111
      {80, {0xFF, 0xFF, 0x7F, 0x3F}},
      {96, {0xFB, 0xE7}},
      {97, {0x3B, 0xFF}},
      {0, {}},
      {1, {}},
      {9, {}},
      {15, {}},
      {34, {}},
      {0x40 | 18, {0x80, 0xFF, 0x7F, 0x3F}},
      {0xFF, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.code));
    EXPECT_EQ(encoded(p, c.code), c.bytes);
  }
  // The single alpha bit is the top bit of the 8-bit alpha: 0x80 sets it, while 0x00 and 0x7F
  // leave it clear. It is the lowest bit in code 27 and the highest in code 26.
  EXPECT_EQ(encoded(0x00FFFFFF, 27), (Bytes{0xFF, 0xFE}));
  EXPECT_EQ(encoded(0x80000000, 27), (Bytes{0x00, 0x01}));
  EXPECT_EQ(encoded(0x7FFFFFFF, 26), (Bytes{0x7F, 0xFF})) << "alpha truncated";
}

// Every code against the simulated screen's own table of layouts.
TEST(PixelFormatTest, EncodedPixelsShowAsTheScreenDecodesThem) {
  // A fixed seed gives the same pixels in each run, so a failure can be repeated.
  std::mt19937 rng(7);
  for (int code = 16; code <= 33; ++code) {
    for (int i = 0; i < 200; ++i) {
      const std::uint32_t p = std::uint32_t(rng());
      const Bytes b = encoded(p, PixelFormat(code));
      ASSERT_EQ(b.size(), platform::sim_pixel_size(std::uint8_t(code)));
      // Both sides go through the screen's view of the pixel, so the bits that a 5- or 6-bit
      // channel loses don't count as a difference.
      EXPECT_EQ(*platform::sim_decode_pixel(std::uint8_t(code), b.data()),
                platform::sim_shown_pixel(std::uint8_t(code), p))
          << code << " " << std::hex << p;
    }
  }
}

TEST(PixelFormatTest, DecodePixelRunRoundTrips) {
  std::mt19937 rng(11);
  for (int code = 16; code <= 33; ++code) {
    SCOPED_TRACE(code);
    for (int i = 0; i < 100; ++i) {
      const std::uint32_t p0 = std::uint32_t(rng()), p1 = std::uint32_t(rng());
      std::uint8_t unit[8] = {};
      std::uint8_t* c = unit;
      encodePixel(p0, PixelFormat(code), c);
      // Codes from 24 on take two bytes a pixel, so a second pixel is needed to fill the four-byte
      // unit.
      if (code >= 24) encodePixel(p1, PixelFormat(code), c);
      ASSERT_EQ(c - unit, 4);
      std::uint32_t words[8] = {};
      std::uint32_t* out = words;
      // The unit is decoded three times over, which gives three pixels for the 32-bit codes and
      // six for the 16-bit ones, within the eight words set aside.
      decodePixelRun(unit, PixelFormat(code | 0x40), out, 3);
      const std::ptrdiff_t perUnit = code >= 24 ? 2 : 1;
      ASSERT_EQ(out - words, 3 * perUnit);
      for (std::ptrdiff_t k = 0; k < 3 * perUnit; ++k) {
        // decode then encode gives the same bytes: the round trip.
        std::uint8_t again[4] = {};
        std::uint8_t* a = again;
        encodePixel(words[k], PixelFormat(code), a);
        const std::ptrdiff_t size = code >= 24 ? 2 : 4;
        // The comparison is made on encoded bytes because decoding can't bring back the bits lost
        // in encoding. k % perUnit finds the pixel in the unit: with code 24, k = 3 is the second
        // pixel, in bytes 2 and 3.
        EXPECT_EQ(Bytes(again, a), Bytes(unit + (k % perUnit) * size, unit + (k % perUnit + 1) * size));
      }
    }
  }
  // Filler bytes become alpha; alpha of the 5-bit formats from their bit.
  const std::uint8_t b17[4] = {1, 2, 3, 4};
  std::uint32_t w[2] = {};
  std::uint32_t* o = w;
  decodePixelRun(b17, 17, o, 1);
  EXPECT_EQ(w[0], 0x04010203u);
  // Five-bit channels are moved to the top of their byte with zeros below, so 31 becomes 0xF8 and
  // not 0xFF.
  const std::uint8_t b24[4] = {0xFF, 0xFF, 0x7F, 0xFF};
  o = w;
  decodePixelRun(b24, 24, o, 1);
  EXPECT_EQ(w[0], 0xFFF8F8F8u);
  EXPECT_EQ(w[1], 0x00F8F8F8u) << "bit 15 clear: transparent";
  const std::uint8_t b32[4] = {0xFF, 0xFF, 0x00, 0x00};
  o = w;
  decodePixelRun(b32, 32, o, 1);
  // The middle channel has six bits, so its full value 63 becomes 0xFC. This layout has no alpha
  // bit and decodes as opaque, even for zero bytes.
  EXPECT_EQ(w[0], 0xFFF8FCF8u);
  EXPECT_EQ(w[1], 0xFF000000u);
  o = w;
  decodePixelRun(b32, 9, o, 1);
  EXPECT_EQ(o, w) << "no layout: nothing written";
}

// ---- Alignment

TEST(PixelFormatTest, Alignments) {
  struct Case {
    PixelFormat code;
    Rect in, out;
  };
  // Rectangles are left, top, right, bottom and only grow. Code 0 widens the rows to multiples of
  // 8 (5 to 9 becomes 0 to 16), code 1 does the same to the columns, and the 16-bit codes move the
  // left and right edges out to even numbers. The 32-bit codes and the unknown 34 leave the
  // rectangle alone.
  const Case cases[] = {
      {0, {3, 5, 10, 9}, {3, 0, 10, 16}}, {0, {3, 8, 10, 16}, {3, 8, 10, 16}}, {1, {3, 5, 10, 9}, {0, 5, 16, 9}},
      {1, {8, 5, 16, 9}, {8, 5, 16, 9}},  {32, {3, 5, 10, 9}, {2, 5, 10, 9}},  {96, {3, 5, 9, 9}, {2, 5, 10, 9}},
      {97, {2, 5, 9, 9}, {2, 5, 10, 9}},  {24, {4, 5, 8, 9}, {4, 5, 8, 9}},    {33, {1, 0, 2, 1}, {0, 0, 2, 1}},
      {18, {3, 5, 9, 9}, {3, 5, 9, 9}},   {80, {3, 5, 9, 9}, {3, 5, 9, 9}},    {23, {3, 5, 9, 9}, {3, 5, 9, 9}},
      {34, {3, 5, 9, 9}, {3, 5, 9, 9}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.code));
    Rect r = c.in;
    alignRectToPixelFormat(r, c.code);
    EXPECT_EQ(r, c.out);
  }

  std::uint32_t count = 0;
  // A page is eight rows with one byte per column, so 128 by 64 takes 128 * 8 = 1024 bytes. The
  // size is both returned and stored in count.
  Rect full{0, 0, 128, 64};
  EXPECT_EQ(alignRegionToPages(full, count), 1024u);
  EXPECT_EQ(count, 1024u);
  // Rows 3 to 9 touch two pages, so the region grows to rows 0 to 16 and takes 256 bytes.
  Rect part{0, 3, 128, 9};
  EXPECT_EQ(alignRegionToPages(part, count), 256u);
  EXPECT_EQ(part, (Rect{0, 0, 128, 16}));
  Rect aligned{4, 8, 12, 16};
  EXPECT_EQ(alignRegionToPages(aligned, count), 8u);
  EXPECT_EQ(aligned, (Rect{4, 8, 12, 16}));

  struct Grey {
    int mode;
    Rect in, out;
    std::uint32_t count;
  };
  // The edges move out to multiples of 3 and the width to at least 6, so 4 to 5 becomes 3 to 9. At
  // the right end, 252 to 253 can't grow beyond 255 and widens to the left, giving 249 to 255.
  // Mode 1 packs three pixels into two bytes, so 6 columns by 8 rows take 32, while mode 2 takes
  // one byte a pixel.
  const Grey greys[] = {
      {1, {4, 0, 5, 8}, {3, 0, 9, 8}, 32},          {1, {250, 0, 253, 8}, {249, 0, 255, 8}, 32},
      {1, {252, 0, 253, 8}, {249, 0, 255, 8}, 32},  {2, {0, 0, 6, 1}, {0, 0, 6, 1}, 6},
      {1, {0, 0, 255, 64}, {0, 0, 255, 64}, 10880}, {2, {3, 0, 6, 2}, {3, 0, 9, 2}, 12},
      {1, {3, 0, 12, 1}, {3, 0, 12, 1}, 6},
  };
  for (const auto& g : greys) {
    SCOPED_TRACE(testing::Message() << g.in.left << "," << g.in.right << " mode " << g.mode);
    Rect r = g.in;
    std::uint32_t n = 0;
    EXPECT_EQ(alignGreyRegion(g.mode, r, n), g.count);
    EXPECT_EQ(n, g.count);
    EXPECT_EQ(r, g.out);
  }
  // The form without a mode gives the result of mode 1.
  Rect implicit{4, 0, 5, 8};
  EXPECT_EQ(alignGreyRegion(implicit, count), 32u);
}

// ---- Packers

TEST(PixelFormatTest, GreyPacking) {
  // One channel (blue) of three pixels 0xFF, 0x80, 0x10 in mode 1: 0xFC02.
  auto p = picture(3, 1, {0xFF, 0x80, 0x10});
  Bytes out(2, 0xAA);
  encodeGreyPixels(1, *p, 0, {0, 0, 3, 1}, out.data());
  // The three pixels add up as 0xF800, 0x0400 and 0x0002, stored high byte first.
  EXPECT_EQ(out, (Bytes{0xFC, 0x02}));
  Bytes two(3, 0);
  encodeGreyPixels(2, *p, 0, {0, 0, 3, 1}, two.data());
  EXPECT_EQ(two, (Bytes{0xFF, 0x80, 0x10}));
  // The red channel; the origin is not used.
  auto q = picture(3, 1, {0x00F80000, 0x00080000, 0x00F80000});
  q->setOrigin({1, 0});
  encodeGreyPixels(1, *q, 2, {0, 0, 3, 1}, out.data());
  // The red values F8, 08 and F8 give 0xF800 + 0x0040 + 0x001F = 0xF85F. Had the origin been
  // applied, the pixels would have shifted by one.
  EXPECT_EQ(out, (Bytes{0xF8, 0x5F}));
  Bytes untouched(2, 0x55);
  // Mode 3 has no packing, so the buffer must keep its contents.
  encodeGreyPixels(3, *p, 0, {0, 0, 3, 1}, untouched.data());
  EXPECT_EQ(untouched, Bytes(2, 0x55));
}

TEST(PixelFormatTest, MonoPacking) {
  // 10 x 16: column x lit (blue top bit set) in rows where (x + y) % 3 == 0.
  std::vector<std::uint32_t> px(160);
  // 0x80 and 0x7F are neighbours on either side of the threshold, so a packer that looked at more
  // than the top bit would light the wrong pixels.
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 10; ++x) px[std::size_t(y * 10 + x)] = (x + y) % 3 == 0 ? 0x80 : 0x7F;
  auto p = picture(10, 16, px);
  // Ten columns by two pages make 20 bytes, and the filler 0xAA shows up wherever a byte is not
  // written.
  Bytes pages(20, 0xAA), inverted(20, 0xAA);
  encodeMonoPages(*p, 0, {0, 0, 10, 16}, pages.data());
  encodeMonoPagesInverted(*p, 0, {0, 0, 10, 16}, inverted.data());
  for (int page = 0; page < 2; ++page)
    for (int x = 0; x < 10; ++x) {
      // Bit 0 is the top row of the page. In column 0 of page 0 the rows 0, 3 and 6 are lit, which
      // gives 0x49, or 0xB6 inverted.
      std::uint8_t b = 0;
      for (int k = 0; k < 8; ++k)
        if ((x + page * 8 + k) % 3 == 0) b |= std::uint8_t(1 << k);
      EXPECT_EQ(pages[std::size_t(page * 10 + x)], b) << page << " " << x;
      EXPECT_EQ(inverted[std::size_t(page * 10 + x)], std::uint8_t(~b));
    }
  // Rows: 10 wide gives two bytes a row; the bits past the picture's right
  // edge read the pixel 0 (mended: nothing is read past the picture).
  Bytes rows(32, 0xAA);
  encodeMonoRowsInverted(*p, 0, {0, 0, 16, 16}, rows.data());
  for (int y = 0; y < 16; ++y)
    for (int byte = 0; byte < 2; ++byte) {
      // The leftmost pixel is the top bit and a lit pixel clears its bit. In row 0 the second byte
      // covers x 8 to 15 with just x 9 lit, which gives 0xBF.
      std::uint8_t b = 0;
      for (int i = 0; i < 8; ++i) {
        const int x = byte * 8 + i;
        const bool lit = x < 10 && (x + y) % 3 == 0;
        if (!lit) b |= std::uint8_t(0x80 >> i);
      }
      EXPECT_EQ(rows[std::size_t(y * 2 + byte)], b) << y << " " << byte;
    }
  // Columns past the region's right edge read as 0 too.
  Bytes narrow(1, 0);
  // Column 3 is lit in the picture but lies outside this region, so its bit stays set like the
  // other columns beyond the edge.
  encodeMonoRowsInverted(*p, 0, {0, 0, 3, 1}, narrow.data());
  EXPECT_EQ(narrow[0], 0x7F) << "pixel 0 lit, the rest outside the region";
}

// ---- Regions

TEST(PixelFormatTest, RegionLimitsAndPadding) {
  auto p = picture(4, 4);
  // Each pixel gets its own shade, so a region read from the wrong place gives different bytes.
  for (int i = 0; i < 16; ++i) p->pixels()[i] = 0xFF000000u | std::uint32_t(i * 0x111111);
  struct Case {
    PixelFormat code;
    std::uint32_t w, h, limit;
    bool ok;
    // How far the cursor moved, on refusal too: rows finished before the limit was met stay
    // written.
    std::size_t written;
  };
  // A 3 x 1 region in code 32 is 6 bytes padded to 8: refused when the
  // padding would pass a limit of 7 (mended), taken when it ends at 8.
  const Case cases[] = {
      {0, 2, 2, 100, false, 0}, {1, 2, 2, 100, false, 0}, {32, 2, 2, 8, false, 4}, {32, 2, 2, 9, true, 8},
      {32, 3, 1, 16, true, 8},  {32, 3, 1, 6, false, 0},  {32, 3, 1, 7, false, 6}, {16, 1, 2, 8, false, 4},
      {16, 1, 2, 9, true, 8},   {9, 2, 2, 1, true, 0},    {9, 2, 2, 0, false, 0},  {0x40 | 18, 2, 2, 100, false, 0},
      {32, 0, 3, 1, true, 0},   {32, 3, 0, 0, true, 0},   {32, 3, 1, 9, true, 8},  {32, 3, 1, 8, true, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.code) << " " << c.w << "x" << c.h << " limit " << c.limit);
    Bytes buf(64, 0xEE);
    std::uint8_t* cursor = buf.data();
    EXPECT_EQ(encodePictureRegion(*p, 0, 0, c.w, c.h, c.code, cursor, c.limit), c.ok);
    EXPECT_EQ(std::size_t(cursor - buf.data()), c.written);
    // Nothing is ever written at or past the limit (mended).
    for (std::size_t i = std::max<std::size_t>(c.limit, c.written); i < buf.size(); ++i)
      ASSERT_EQ(buf[i], 0xEE) << "byte " << i;
  }
  // Padding bytes are 0 and the data is the pixels row by row.
  Bytes buf(16, 0xEE);
  std::uint8_t* cursor = buf.data();
  ASSERT_TRUE(encodePictureRegion(*p, 1, 2, 3, 1, 32, cursor, 16));
  Bytes expected;
  for (int x = 1; x < 4; ++x) {
    // The picture is four pixels wide, so row 2 starts at index 8.
    const Bytes b = encoded(p->pixels()[8 + x], 32);
    expected.insert(expected.end(), b.begin(), b.end());
  }
  // Three 16-bit pixels are 6 bytes, and two zeros bring the total to a multiple of four.
  expected.insert(expected.end(), {0, 0});
  EXPECT_EQ(Bytes(buf.data(), cursor), expected);
}

// Pixels outside the picture (a region reaching past it, as alignment may
// make) encode as the pixel 0.
TEST(PixelFormatTest, RegionPastThePictureReadsZero) {
  auto p = picture(3, 1, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF});
  // With this origin the picture covers drawing x -1 to 1. The region encoder takes coordinates
  // relative to it, unlike encodeGreyPixels, which leaves the origin out.
  p->setOrigin({1, 0});
  Bytes buf(16, 0xEE);
  std::uint8_t* cursor = buf.data();
  ASSERT_TRUE(encodePictureRegion(*p, -2, 0, 4, 1, 18, cursor, 32));
  EXPECT_EQ(Bytes(buf.data(), cursor),
            (Bytes{0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}))
      << "drawing x -2 is outside; -1, 0, 1 are the picture's three pixels";
}

TEST(PixelFormatTest, StreamHeaderAndEndCommand) {
  std::uint8_t header[16] = {};
  // The 16-bit fields are written high byte first, so 0x0102 becomes 01 02 whatever the byte order
  // of the machine.
  BulkDisplayBlitHeader{1, 96, 0, 0x0102, 0x0304, 0x0506, 0x0708}.write(header);
  EXPECT_EQ(Bytes(header, header + 16),
            (Bytes{0x84, 0x00, 1, 96, 0, 0, 0, 0, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}));
  std::uint8_t end[4] = {};
  BulkDisplayEndCommand{3}.write(end);
  EXPECT_EQ(Bytes(end, end + 4), (Bytes{0x40, 0x00, 3, 0x00}));
}

// ---- Run-length streams

Bytes rle(const Picture& p, Rect r, PixelFormat code, const Picture* ref = nullptr, std::uint32_t limit = 4096) {
  // An accepted stream ends with the word 0x03000000, so an empty result from this helper means
  // that the encoder returned false. The 16 bytes beyond the limit are spare room.
  Bytes buf(limit + 16, 0xEE);
  std::uint8_t* cursor = buf.data();
  if (!encodePictureRegion(p, r.left, r.top, std::uint32_t(r.right - r.left), std::uint32_t(r.bottom - r.top), code,
                           cursor, limit, ref))
    return {};
  return Bytes(buf.data(), cursor);
}

Bytes words(std::initializer_list<std::uint32_t> ws) {
  Bytes b;
  for (auto w : ws)
    b.insert(b.end(), {std::uint8_t(w >> 24), std::uint8_t(w >> 16), std::uint8_t(w >> 8), std::uint8_t(w)});
  return b;
}

TEST(PixelFormatTest, RunLengthStreamsOfThePart) {
  const std::uint32_t A = 0xFF102030, B = 0xFF405060;
  // As RGB-8 units: 0xFF, R, G, B.
  const std::uint32_t ua = 0xFF102030, ub = 0xFF405060;
  struct Case {
    const char* name;
    std::vector<std::uint32_t> pixels;
    Bytes stream;
  };
  // The top byte of a command word tells what follows: 0 is a count of literal units, 1 repeats
  // the next unit, 2 skips units and 3 ends the stream. Three equal units make a repeat, while two
  // are still sent as literals, as in A A B.
  const Case cases[] = {
      {"A A B", {A, A, B}, words({0x00000003, ua, ua, ub, 0x03000000})},
      {"A A A B", {A, A, A, B}, words({0x01000003, ua, 0x00000001, ub, 0x03000000})},
      {"A x 5", {A, A, A, A, A}, words({0x01000005, ua, 0x03000000})},
      {"A B", {A, B}, words({0x00000002, ua, ub, 0x03000000})},
      {"B A A A", {B, A, A, A}, words({0x00000001, ub, 0x01000003, ua, 0x03000000})},
      {"A A A B B B", {A, A, A, B, B, B}, words({0x01000003, ua, 0x01000003, ub, 0x03000000})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = picture(std::int32_t(c.pixels.size()), 1, c.pixels);
    EXPECT_EQ(rle(*p, {0, 0, p->width(), 1}, 80), c.stream);
  }
  // Eight equal 565 pixels: four equal pairs, one repeat.
  auto eight = picture(8, 1, std::vector<std::uint32_t>(8, 0xFFFF0000));
  // Red 0xFFFF0000 is F800 in 16 bits, and two such pixels fill one four-byte unit, so eight
  // pixels count as four units.
  EXPECT_EQ(rle(*eight, {0, 0, 8, 1}, 96), words({0x01000004, 0xF800F800, 0x03000000}));
  // A run across the end of row 0 into row 1 is one repeat.
  auto rows = picture(3, 2, {B, A, A, A, B, B});
  EXPECT_EQ(rle(*rows, {0, 0, 3, 2}, 80), words({0x00000001, ub, 0x01000003, ua, 0x00000002, ub, ub, 0x03000000}));
  // With a reference: only u1 differs; u0 is a literal, u2 and u3 skipped.
  auto ref = picture(4, 1, {A, A, A, A});
  auto cur = picture(4, 1, {A, B, A, A});
  // A skip takes at least two equal units: the lone u0 is sent as a literal although it matches
  // the reference, while u2 and u3 together are skipped.
  EXPECT_EQ(rle(*cur, {0, 0, 4, 1}, 80, ref.get()), words({0x00000002, ua, ub, 0x02000002, 0x03000000}));
  // Only the last unit equals the reference: it is encoded, not skipped.
  auto last = picture(4, 1, {B, B, B, A});
  EXPECT_EQ(rle(*last, {0, 0, 4, 1}, 80, ref.get()), words({0x01000003, ub, 0x00000001, ua, 0x03000000}));
  // Everything equal to the reference: nothing to send.
  EXPECT_EQ(rle(*ref, {0, 0, 4, 1}, 80, ref.get()), Bytes{});
  // Refusals: odd x or width in 16 bits, a reference of another size, an
  // empty region, a limit below the first word.
  EXPECT_EQ(rle(*eight, {1, 0, 7, 1}, 96), Bytes{});
  EXPECT_EQ(rle(*eight, {0, 0, 7, 1}, 96), Bytes{});
  auto other = picture(5, 1);
  EXPECT_EQ(rle(*cur, {0, 0, 4, 1}, 80, other.get()), Bytes{});
  EXPECT_EQ(rle(*cur, {0, 0, 0, 1}, 80), Bytes{});
  std::uint8_t small[8];
  std::uint8_t* cursor = small;
  EXPECT_FALSE(encodeRLE32(*cur, 0, 0, 4, 1, 80, cursor, 4));
  // A refused call may already have moved the cursor, so it is put back before the next attempt.
  cursor = small;
  EXPECT_FALSE(encodeRLE32(*cur, 0, 0, 4, 1, 16, cursor, 64)) << "not a stream code";
  EXPECT_FALSE(encodeRLE16(*eight, 0, 0, 8, 1, 80, cursor, 64)) << "not a 16-bit stream code";
}

// A limit that the stream would pass: false, and nothing written past it.
TEST(PixelFormatTest, RunLengthLimit) {
  std::vector<std::uint32_t> px(16);
  // The pixels all differ, so no run can shorten the stream and its length is known in advance.
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = 0xFF000000u | std::uint32_t(i);
  auto p = picture(16, 1, px);
  // 16 literal units + a command word + the end word: 72 bytes.
  for (std::uint32_t limit : {0u, 4u, 8u, 64u, 68u, 71u, 72u, 73u, 80u}) {
    SCOPED_TRACE(limit);
    Bytes buf(128, 0xEE);
    std::uint8_t* cursor = buf.data();
    const bool ok = encodeRLE32(*p, 0, 0, 16, 1, 80, cursor, limit);
    // Here a limit equal to the stream's length is enough, unlike the rows of a plain region,
    // which must end below theirs.
    EXPECT_EQ(ok, limit >= 72);
    // The encoder writes whole four-byte words, so with a limit of 71 the bytes from 68 on must
    // still be untouched.
    for (std::size_t i = limit / 4 * 4; i < buf.size(); ++i) ASSERT_EQ(buf[i], 0xEE) << "byte " << i;
    if (ok) {
      EXPECT_EQ(cursor - buf.data(), 72);
    }
  }
}

// decode(encode(p, ref), ref) = p on the simulated screen, for random
// pictures with runs and patches equal to the reference, in both widths.
TEST(PixelFormatTest, RunLengthRoundTripsThroughTheScreen) {
  std::mt19937 rng(42);
  // Five colours are few enough that neighbours are often equal, which gives repeats and skips
  // without arranging them.
  const std::uint32_t palette[] = {0xFF000000, 0xFFFFFFFF, 0xFF123456, 0xFFF80000, 0xFF00FC00};
  for (PixelFormat code : {PixelFormat(80), PixelFormat(96), PixelFormat(97)}) {
    for (int round = 0; round < 60; ++round) {
      SCOPED_TRACE(testing::Message() << int(code) << " round " << round);
      // The width is an even number from 2 to 24 because the 16-bit streams refuse an odd one.
      const std::int32_t w = 2 * std::int32_t(1 + rng() % 12), h = std::int32_t(1 + rng() % 9);
      std::vector<std::uint32_t> refPx(std::size_t(w * h)), px(std::size_t(w * h));
      for (auto& v : refPx) v = palette[rng() % 5];
      // Starting from a copy of the reference leaves stretches that match it, which the encoder
      // can skip.
      px = refPx;
      // Runs of one colour and patches that differ from the reference.
      for (int k = 0; k < 4; ++k) {
        // A length of 0 changes nothing, and a patch near the end is cut off at the last pixel.
        // Patches may also run from one row into the next.
        const std::size_t at = rng() % px.size(), len = rng() % 7;
        const std::uint32_t c = rng() % 3 == 0 ? std::uint32_t(rng()) | 0xFF000000u : palette[rng() % 5];
        for (std::size_t i = at; i < std::min(px.size(), at + len); ++i) px[i] = c;
      }
      const bool withRef = round % 2 == 0;
      auto ref = picture(w, h, refPx), p = picture(w, h, px);
      // Clearing bit 0x40 turns the stream codes 80, 96 and 97 into the plain layouts 16, 32 and
      // 33 that the screen helpers take.
      const std::uint8_t inner = code & 0xBF;
      platform::SimDisplayFrames screen(1, std::uint32_t(w), std::uint32_t(h));
      std::vector<std::uint32_t> shownRef(refPx.size()), shown(px.size());
      for (std::size_t i = 0; i < px.size(); ++i) {
        shownRef[i] = platform::sim_shown_pixel(inner, refPx[i]);
        shown[i] = platform::sim_shown_pixel(inner, px[i]);
      }
      // Skipped units keep what the screen already shows, so the frame must start out as the
      // reference. Without a reference it starts at zero, and each pixel has to come from the
      // stream.
      screen.set_frame(0, withRef ? shownRef : std::vector<std::uint32_t>(px.size(), 0));
      // Room for the 16-byte header, the limit given to the encoder (w * h * 8 + 32) and 32 bytes
      // more, where the four-byte end command fits.
      Bytes stream(16 + std::size_t(w * h) * 8 + 64);
      BulkDisplayBlitHeader{0, code, 0, 0, 0, std::uint16_t(w), std::uint16_t(h)}.write(stream.data());
      std::uint8_t* cursor = stream.data() + 16;
      const bool ok = encodePictureRegion(*p, 0, 0, std::uint32_t(w), std::uint32_t(h), code, cursor,
                                          std::uint32_t(w * h) * 8 + 32, withRef ? ref.get() : nullptr);
      // When the patches happen to change nothing, the encoder has nothing to send and returns
      // false, so there is no stream to apply.
      if (withRef && px == refPx) {
        EXPECT_FALSE(ok) << "nothing changed: nothing to send";
        continue;
      }
      ASSERT_TRUE(ok);
      // The end command goes right behind the run-length data and is separate from that data's own
      // closing word.
      BulkDisplayEndCommand{0}.write(cursor);
      cursor += 4;
      // The buffer was made larger than needed, so it is cut to the bytes written before the
      // screen reads it.
      stream.resize(std::size_t(cursor - stream.data()));
      ASSERT_TRUE(screen.apply_bulk_stream(stream)) << (screen.refusals().empty() ? "" : screen.refusals().back());
      // The comparison uses the colours as the screen shows them, because a 16-bit stream can't
      // carry the full 8 bits of each channel.
      EXPECT_EQ(screen.frame(0), shown);
    }
  }
}

}  // namespace
}  // namespace YQ::Ember2
