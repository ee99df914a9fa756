/*
 * Checks how raw display data becomes ARGB pixels, first one pixel at a time and then as whole
 * bulk streams and HID reports applied to a set of in-memory screens. Small helpers build the byte
 * sequences: bulk headers carry their numbers high byte first, HID reports low byte first. Frames
 * are read back row by row as 0xAARRGGBB, so pixel (x, y) sits at y * width + x. Accepted input
 * raises a counter, while refused input is recorded as a refusal and must leave the pixels as they
 * were. For that reason the refusal tests start from a fill value that is not zero.
 */
#include "platform/sim/display_frames.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds the 16-byte start of a bulk stream. The region's position and size take the last eight
// bytes, high byte first, so a width of 0x0102 is written as 01 02.
Bytes header(std::uint8_t display, std::uint8_t format, std::uint16_t x, std::uint16_t y, std::uint16_t w,
             std::uint16_t h) {
  return {0x84,
          0x00,
          display,
          format,
          0,
          0,
          0,
          0,
          std::uint8_t(x >> 8),
          std::uint8_t(x),
          std::uint8_t(y >> 8),
          std::uint8_t(y),
          std::uint8_t(w >> 8),
          std::uint8_t(w),
          std::uint8_t(h >> 8),
          std::uint8_t(h)};
}
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// Closes a bulk stream. It has to name the same display as the header, or the whole stream is
// refused.
Bytes end(std::uint8_t display) { return {0x40, 0x00, display, 0x00}; }

TEST(SimDisplayFramesTest, PixelTables) {
  struct Case {
    std::uint8_t format;
    Bytes bytes;
    std::uint32_t argb;
  };
  // Two-byte pixels are read high byte first, and each channel is shifted up with its low bits
  // left zero: 0x7C00 in format 24 has red 31, which gives 0xF8, not 0xFF. Six-bit green reaches
  // 0xFC, as in format 32. Format 26 takes alpha from its top bit, so 0x801F is opaque blue and
  // 0x001F the same blue with alpha 0.
  const Case cases[] = {
      {16, {0xFF, 1, 2, 3}, 0xFF010203}, {17, {1, 2, 3, 0xFF}, 0xFF010203}, {18, {9, 1, 2, 3}, 0x09010203},
      {19, {1, 2, 3, 9}, 0x09010203},    {20, {0xFF, 3, 2, 1}, 0xFF010203}, {21, {3, 2, 1, 0xFF}, 0xFF010203},
      {22, {9, 3, 2, 1}, 0x09010203},    {23, {3, 2, 1, 9}, 0x09010203},    {24, {0x7C, 0x00}, 0xFFF80000},
      {25, {0x00, 0x3E}, 0xFF0000F8},    {26, {0x80, 0x1F}, 0xFF0000F8},    {26, {0x00, 0x1F}, 0x000000F8},
      {27, {0x07, 0xC1}, 0xFF00F800},    {28, {0x00, 0x1F}, 0xFFF80000},    {29, {0xF8, 0x00}, 0xFF0000F8},
      {30, {0x7C, 0x00}, 0x000000F8},    {31, {0x00, 0x3F}, 0xFFF80000},    {32, {0x07, 0xE0}, 0xFF00FC00},
      {33, {0xF8, 0x00}, 0xFF0000F8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.format));
    EXPECT_EQ(sim_decode_pixel(c.format, c.bytes.data()), c.argb);
    EXPECT_EQ(sim_pixel_size(c.format), c.bytes.size());
  }
  // A format without a layout gives no pixel at all, and its size is 0, so callers can tell it
  // apart from a black pixel.
  EXPECT_FALSE(sim_decode_pixel(9, Bytes(4).data()));
  EXPECT_EQ(sim_pixel_size(34), 0u);
  // This gives the colour left after a trip through the format. In RGB-565, red 0x34 drops to
  // 0x30, green 0x56 to 0x54, blue 0x78 stays, and alpha becomes FF because the format has none.
  EXPECT_EQ(sim_shown_pixel(32, 0x12345678), 0xFF305478u);
  EXPECT_EQ(sim_shown_pixel(18, 0x12345678), 0x12345678u);
  EXPECT_EQ(sim_shown_pixel(16, 0x12345678), 0xFF345678u);
  EXPECT_EQ(sim_shown_pixel(26, 0x80345678), 0xFF305078u);
}

TEST(SimDisplayFramesTest, PlainAndRunLengthStreams) {
  // Two displays of 4 by 2 pixels, filled with 0, so each frame has 8 entries and pixel (1, 1) is
  // index 5.
  SimDisplayFrames s(2, 4, 2, 0);
  // Two RGB-565 pixels at (1, 1) of display 1.
  ASSERT_TRUE(s.apply_bulk_stream(cat({header(1, 32, 1, 1, 2, 1), {0xF8, 0x00, 0x07, 0xE0}, end(1)})));
  EXPECT_EQ(s.frame(1), (std::vector<std::uint32_t>{0, 0, 0, 0, 0, 0xFFF80000, 0xFF00FC00, 0}));
  EXPECT_EQ(s.frame(0), std::vector<std::uint32_t>(8, 0));
  // Three RGB-8 pixels: padded to 12 bytes (already a multiple of 4).
  ASSERT_TRUE(
      s.apply_bulk_stream(cat({header(0, 16, 0, 0, 3, 1), {0xFF, 1, 1, 1, 0xFF, 2, 2, 2, 0xFF, 3, 3, 3}, end(0)})));
  // RGB-8-RLE over the whole screen: repeat 5, skip 2, literal 1.
  ASSERT_TRUE(s.apply_bulk_stream(
      cat({header(0, 80, 0, 0, 4, 2),
           {0x01, 0, 0, 5, 0xFF, 9, 9, 9, 0x02, 0, 0, 2, 0x00, 0, 0, 1, 0xFF, 7, 7, 7, 0x03, 0, 0, 0},
           end(0)})));
  const std::uint32_t n = 0xFF090909;
  // The counts add up to 5 + 2 + 1 = 8, the whole region. The run of 5 passes the end of the first
  // row into the second, and the skipped pixels 5 and 6 keep their earlier 0.
  EXPECT_EQ(s.frame(0), (std::vector<std::uint32_t>{n, n, n, n, n, 0, 0, 0xFF070707}));
  // 16-bit units are pairs: one repeat of 4 units fills 8 pixels.
  ASSERT_TRUE(s.apply_bulk_stream(
      cat({header(1, 96, 0, 0, 4, 2), {0x01, 0, 0, 4, 0xF8, 0x00, 0x00, 0x1F, 0x03, 0, 0, 0}, end(1)})));
  // Each repeated unit is four bytes holding two pixels, so even positions get the first colour
  // and odd ones the second.
  EXPECT_EQ(s.frame(1)[6], 0xFFF80000u);
  EXPECT_EQ(s.frame(1)[7], 0xFF0000F8u);
  EXPECT_EQ(s.streams_applied(), 4u);
  EXPECT_TRUE(s.refusals().empty());
}

TEST(SimDisplayFramesTest, RefusesMalformedStreams) {
  // A literal run of one pixel, which exactly fills a 1 by 1 region, so the cases using it with
  // that size fail for the reason they name and not for a wrong count.
  const Bytes rle1 = {0x00, 0, 0, 1, 0xFF, 1, 1, 1};
  struct Case {
    const char* name;
    Bytes stream;
  };
  // Some cases are less plain than their names. In "region outside", x 3 plus width 2 passes the
  // width of 4. In "data short", two pixels need 8 bytes, so the end command would be taken as
  // pixel data. In "padding not zero", a single 16-bit pixel is filled up to 4 bytes, and one
  // filler byte is 1.
  const Case cases[] = {
      {"too short", {0x84, 0x00}},
      {"no header", cat({{0x85}, Bytes(15, 0), end(0)})},
      {"display out of range", cat({header(2, 16, 0, 0, 1, 1), {0xFF, 1, 1, 1}, end(2)})},
      {"region outside", cat({header(0, 16, 3, 0, 2, 1), Bytes(8, 0), end(0)})},
      {"empty region", cat({header(0, 16, 0, 0, 0, 1), end(0)})},
      {"format without layout", cat({header(0, 9, 0, 0, 1, 1), Bytes(4, 0), end(0)})},
      {"data short", cat({header(0, 16, 0, 0, 2, 1), Bytes(4, 0), end(0)})},
      {"padding not zero", cat({header(0, 32, 0, 0, 1, 1), {0, 0, 1, 0}, end(0)})},
      {"missing end command", cat({header(0, 16, 0, 0, 1, 1), {0xFF, 1, 1, 1}})},
      {"end command of another display", cat({header(0, 16, 0, 0, 1, 1), {0xFF, 1, 1, 1}, end(1)})},
      {"trailing bytes", cat({header(0, 16, 0, 0, 1, 1), {0xFF, 1, 1, 1}, end(0), {0}})},
      {"unknown command", cat({header(0, 80, 0, 0, 1, 1), {0x04, 0, 0, 1}, {0x03, 0, 0, 0}, end(0)})},
      {"count past the region",
       cat({header(0, 80, 0, 0, 1, 1), {0x01, 0, 0, 2, 0xFF, 1, 1, 1, 0x03, 0, 0, 0}, end(0)})},
      {"zero count", cat({header(0, 80, 0, 0, 1, 1), {0x02, 0, 0, 0}, rle1, {0x03, 0, 0, 0}, end(0)})},
      {"missing end word", cat({header(0, 80, 0, 0, 1, 1), rle1, end(0)})},
      {"end word with a count", cat({header(0, 80, 0, 0, 1, 1), rle1, {0x03, 0, 0, 1}, end(0)})},
      {"region not filled", cat({header(0, 80, 0, 0, 2, 1), rle1, {0x03, 0, 0, 0}, end(0)})},
      {"odd width in 16 bits", cat({header(0, 96, 0, 0, 1, 1), {0x03, 0, 0, 0}, end(0)})},
      {"literal past the stream", cat({header(0, 80, 0, 0, 2, 1), {0x00, 0, 0, 2, 0xFF, 1, 1, 1}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimDisplayFrames s(2, 4, 2, 0x11);
    EXPECT_FALSE(s.apply_bulk_stream(c.stream));
    EXPECT_EQ(s.refusals().size(), 1u);
    // In "region not filled" a valid pixel comes before the error is found, so this holds only if
    // nothing is drawn until the whole stream has been checked.
    EXPECT_EQ(s.frame(0), std::vector<std::uint32_t>(8, 0x11)) << "nothing applied";
    EXPECT_EQ(s.streams_applied(), 0u);
  }
}

// Builds a HID data report: a 9-byte start with low bytes first, then the data. The id is 0xE0
// plus the display number. The rest is filled with 0xCD, so bytes read past the real data would
// show up as wrong pixels.
Bytes hid(std::uint8_t id, std::uint16_t x, std::uint16_t y, std::uint16_t w, std::uint16_t rows, Bytes data,
          std::size_t size = 40) {
  Bytes r = {id,
             std::uint8_t(x),
             std::uint8_t(x >> 8),
             std::uint8_t(y),
             std::uint8_t(y >> 8),
             std::uint8_t(w),
             std::uint8_t(w >> 8),
             std::uint8_t(rows),
             std::uint8_t(rows >> 8)};
  for (auto b : data) r.push_back(b);
  while (r.size() < size) r.push_back(0xCD);
  return r;
}

TEST(SimDisplayFramesTest, HidReports) {
  SimDisplayFrames s(2, 16, 16, 5);
  // MONO-C: column 3, page 1 of display 1: bits 0 and 7 lit.
  ASSERT_TRUE(s.apply_hid_report(0, hid(0xE1, 3, 1, 1, 1, {0x81})));
  auto f = s.frame(1);
  // In this format y counts pages of 8 rows, so page 1 covers rows 8 to 15 with bit 0 at the top.
  // A set bit is drawn black and a clear one white; row 7 belongs to page 0 and keeps the fill
  // value 5.
  EXPECT_EQ(f[8 * 16 + 3], 0xFF000000u);
  EXPECT_EQ(f[9 * 16 + 3], 0xFFFFFFFFu);
  EXPECT_EQ(f[15 * 16 + 3], 0xFF000000u);
  EXPECT_EQ(f[7 * 16 + 3], 5u);
  // MONO-R: byte 1 of row 2, leftmost pixel in bit 7.
  ASSERT_TRUE(s.apply_hid_report(1, hid(0xE0, 1, 2, 1, 1, {0x80})));
  f = s.frame(0);
  // Here x counts bytes of 8 pixels, so byte 1 starts at pixel 8, and pixel 7 stays untouched.
  EXPECT_EQ(f[2 * 16 + 8], 0xFF000000u);
  EXPECT_EQ(f[2 * 16 + 9], 0xFFFFFFFFu);
  EXPECT_EQ(f[2 * 16 + 7], 5u);
  // RGB-565: two pixels.
  ASSERT_TRUE(s.apply_hid_report(32, hid(0xE0, 14, 15, 2, 1, {0xF8, 0x00, 0x00, 0x1F})));
  f = s.frame(0);
  EXPECT_EQ(f[15 * 16 + 14], 0xFFF80000u);
  EXPECT_EQ(f[15 * 16 + 15], 0xFF0000F8u);
  EXPECT_EQ(s.streams_applied(), 3u);

  struct Case {
    const char* name;
    std::uint8_t format;
    Bytes report;
  };
  // Limits depend on the unit of the format: 16 rows make pages 0 and 1, and 16 columns make bytes
  // 0 and 1, so 2 is outside in both. In "data not filling", 16 by 2 pixels need 64 bytes, but a
  // 40-byte report has only 31 left after its start.
  const Case cases[] = {
      {"short", 32, {0xE0, 0, 0}},
      {"not a data report", 32, hid(0xF8, 0, 0, 1, 1, {0, 0})},
      {"no such display", 32, hid(0xE2, 0, 0, 1, 1, {0, 0})},
      {"width 0", 32, hid(0xE0, 0, 0, 0, 1, {})},
      {"rows 0", 32, hid(0xE0, 0, 0, 1, 0, {})},
      {"outside", 32, hid(0xE0, 15, 0, 2, 1, {0, 0, 0, 0})},
      {"pages outside", 0, hid(0xE0, 0, 2, 1, 1, {0})},
      {"bytes outside", 1, hid(0xE0, 2, 0, 1, 1, {0})},
      {"data not filling", 32, hid(0xE0, 0, 0, 16, 2, {}, 40)},
      {"format without layout", 9, hid(0xE0, 0, 0, 1, 1, {0})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimDisplayFrames t(2, 16, 16, 5);
    EXPECT_FALSE(t.apply_hid_report(c.format, c.report));
    EXPECT_EQ(t.refusals().size(), 1u);
    EXPECT_EQ(t.frame(0), std::vector<std::uint32_t>(256, 5));
  }
}

}  // namespace
}  // namespace platform
