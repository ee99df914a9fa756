/*
 * Draws lines, spans, rectangles and outlines on small pictures and compares the exact set of
 * altered pixels with one worked out independently. Short cases are written out by hand; random
 * lines are checked against a plain step-by-step walk, and very long ones against a formula that
 * visits only the drawable area. Expected sets from those two helpers are in drawing coordinates,
 * so they are cut to the drawable area and shifted by the origin before being compared with stored
 * pixels. Inversion is checked mostly through its own symmetry: the same pixels flipped twice must
 * give back the original.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "yq/uia/LineProcessor.hpp"
#include "yq/uia/Picture.hpp"

namespace {

using namespace YQ::UIA;
using Pixels = std::set<std::pair<std::int64_t, std::int64_t>>;

// The fill gives changed() a known background to compare with. A failed ASSERT here leaves only
// this helper, so the calling test still runs on.
void sized(Picture& p, int w, int h, std::uint32_t colour) {
  ASSERT_TRUE(p.setSize(w, h, false));
  p.fill(colour);
}

// The pixels (in pixel coordinates) that differ from `background`.
Pixels changed(const Picture& p, std::uint32_t background) {
  // Reads the buffer directly, so the result ignores origin and clip. A pixel painted in the
  // background colour itself goes unnoticed, which is why the callers draw white or invert over 0.
  Pixels out;
  for (int y = 0; y < p.height(); ++y)
    for (int x = 0; x < p.width(); ++x)
      if (p.pixels()[y * p.width() + x] != background) out.insert({x, y});
  return out;
}

// The line walk as written: Bresenham with doubled deltas, end excluded.
Pixels referenceLine(std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1) {
  Pixels out;
  // Doubling the deltas keeps the half-pixel threshold a whole number. A tie between them falls to
  // the y-major branch, because the test below is strict.
  const std::int64_t dx2 = 2 * std::llabs(x1 - x0), dy2 = 2 * std::llabs(y1 - y0);
  const int sx = x1 < x0 ? -1 : 1, sy = y1 < y0 ? -1 : 1;
  std::int64_t x = x0, y = y0;
  if (dy2 < dx2) {
    // The sign of e decides the minor step. For (0,0) to (4,1) the doubled deltas are 8 and 2, so
    // e starts at -2, is 0 after x = 1, and y steps as x becomes 2; that gives (0,0), (1,0),
    // (2,1), (3,1).
    std::int64_t e = dy2 - dx2 / 2;
    // The start can be stored unconditionally: in this branch the x delta is not zero, so start
    // and end differ.
    out.insert({x, y});
    for (;;) {
      x += sx;
      // Leaving before the insert is what keeps the end point out.
      if (x == x1) break;
      if (e >= 0) y += sy;
      out.insert({x, y});
      e = (e >= 0 ? e - dx2 : e) + dy2;
    }
  } else if (dy2 != 0) {
    // Here the minor step follows the insert instead of preceding it, so e is tested for the next
    // row. From (1,4) to (0,0) e runs -2, 0, -6, -4, and x moves to 0 after row 3 is stored.
    std::int64_t e = dx2 - dy2 / 2;
    while (y != y1) {
      out.insert({x, y});
      if (e >= 0) x += sx;
      e = (e >= 0 ? e - dy2 : e) + dx2;
      y += sy;
    }
  }
  return out;
}

TEST(PictureDrawing, LineCasesExcludeTheEndPoint) {
  struct Case {
    int x0, y0, x1, y1;
    Pixels expected;
  };
  const Case cases[] = {
      {0, 0, 3, 0, {{0, 0}, {1, 0}, {2, 0}}},
      {0, 0, 2, 2, {{0, 0}, {1, 1}}},  // |dx| = |dy|: y-major
      {2, 2, 2, 2, {}},                // a point to itself
      {3, 0, 0, 0, {{3, 0}, {2, 0}, {1, 0}}},
      {0, 0, 4, 1, {{0, 0}, {1, 0}, {2, 1}, {3, 1}}},
      {1, 4, 0, 0, {{1, 4}, {1, 3}, {0, 2}, {0, 1}}},
  };
  for (const Case& c : cases) {
    Picture p;
    sized(p, 6, 6, 0);
    p.drawLineUnclipped(c.x0, c.y0, c.x1, c.y1, 0xFFFFFFFF);
    EXPECT_EQ(changed(p, 0), c.expected) << c.x0 << "," << c.y0 << " -> " << c.x1 << "," << c.y1;
    // Holds the reference walk to the same handwritten sets, since the random test below depends
    // on it.
    EXPECT_EQ(referenceLine(c.x0, c.y0, c.x1, c.y1), c.expected);
  }
}

TEST(PictureDrawing, ClippedLinesAreTheUnclippedLinesInsideTheArea) {
  // The fixed seed makes each run repeat the same rounds, so a reported round number can be
  // replayed.
  std::mt19937 rng(21);
  // Coordinates reach beyond the 40 by 30 picture on every side, and so do the clip edges.
  std::uniform_int_distribution<int> coord(-40, 80), shift(-10, 10), edge(-5, 45);
  for (int round = 0; round < 2000; ++round) {
    Picture p;
    sized(p, 40, 30, 0);
    p.setOrigin({shift(rng), shift(rng)});
    // The edges are drawn independently, so left may exceed right and the area be empty. Every
    // third round sets no clip; as the entry point alternates every second round, both are tried
    // with and without one.
    if (round % 3 != 0) p.setClip({edge(rng), edge(rng), edge(rng), edge(rng)});
    const Rect a = p.drawableArea();
    const int x0 = coord(rng), y0 = coord(rng), x1 = coord(rng), y1 = coord(rng);
    const bool viaProcessor = round % 2 == 0;
    if (viaProcessor) {
      DrawPixelProcessor draw{0xFFFFFFFF};
      LineProcessor<DrawPixelProcessor>(p, draw).line(Point{x0, y0}, Point{x1, y1});
    } else {
      p.drawLine(x0, y0, x1, y1, 0xFFFFFFFF);
    }
    // The full walk is filtered rather than restarted at the clip edge: a clipped line must keep
    // the steps of the whole line, and a fresh error term at the edge could move them.
    Pixels expected;
    for (auto [x, y] : referenceLine(x0, y0, x1, y1))
      if (x >= a.left && x < a.right && y >= a.top && y < a.bottom)
        expected.insert({x + p.origin().x, y + p.origin().y});
    ASSERT_EQ(changed(p, 0), expected) << round << ": " << x0 << "," << y0 << " -> " << x1 << "," << y1;
  }
}

// Pixel k of the walk in closed form: major offset k, minor
// ⌊(2·|minor delta|·k + |major delta|) / (2·|major delta|)⌋.
Pixels closedForm(std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1, const Rect& area) {
  Pixels out;
  const std::int64_t adx = std::llabs(x1 - x0), ady = std::llabs(y1 - y0);
  const bool xMajor = ady < adx;
  const std::int64_t amaj = xMajor ? adx : ady, amin = xMajor ? ady : adx;
  const int smaj = xMajor ? (x1 < x0 ? -1 : 1) : (y1 < y0 ? -1 : 1);
  const int smin = xMajor ? (y1 < y0 ? -1 : 1) : (x1 < x0 ? -1 : 1);
  const std::int64_t lo = xMajor ? area.left : area.top, hi = xMajor ? area.right : area.bottom;
  const std::int64_t m0 = xMajor ? x0 : y0, n0 = xMajor ? y0 : x0;
  // Looping over the area instead of the line bounds the work by the picture size, even for a line
  // of about four billion pixels.
  for (std::int64_t m = lo; m < hi; ++m) {
    // k counts steps from the start, in the direction of travel. The range check drops pixels
    // before the start, the end point and whatever lies beyond it; with a zero-length line it
    // rejects every k, so the division below never sees a zero divisor.
    const std::int64_t k = (m - m0) * smaj;
    if (k < 0 || k >= amaj) continue;
    // The product can pass 64 bits: with deltas near 2^32 and k near 2^31 it reaches about 2^64.
    // For (0,0) to (4,1) at k = 2 the result is (4 + 4) / 8 = 1, the same step the walk takes
    // there.
    const __int128 q = (__int128{2} * amin * k + amaj) / (__int128{2} * amaj);
    // The sign is applied after the division, so halves round away from the start in both
    // directions, as in the walk.
    const std::int64_t n = n0 + smin * static_cast<std::int64_t>(q);
    const std::int64_t x = xMajor ? m : n, y = xMajor ? n : m;
    if (x >= area.left && x < area.right && y >= area.top && y < area.bottom) out.insert({x, y});
  }
  return out;
}

TEST(PictureDrawing, FarEndPointsFinishAtOnceAndMatchTheClosedForm) {
  // A line from -big to big has a delta of 2^31, one more than a signed 32-bit value holds.
  constexpr std::int32_t big = 1 << 30;
  struct Case {
    std::int32_t x0, y0, x1, y1;
  };
  const Case cases[] = {
      {-big, -big + 90, big, big - 40},              // x-major through the area
      {-big + 100, -big, big - 5, big},              // y-major
      {big, 17, -big, 23},                           // right to left, nearly flat
      {-big, big + 40, big, -big + 41},              // falling
      {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX},  // the extremes
      {INT32_MIN, 20, INT32_MAX, 21},
  };
  for (const Case& c : cases) {
    Picture p;
    sized(p, 64, 48, 0);
    p.drawLine(c.x0, c.y0, c.x1, c.y1, 0xFFFFFFFF);
    const Rect a = p.drawableArea();
    Pixels expected = closedForm(c.x0, c.y0, c.x1, c.y1, a);
    // Without this, a case that missed the picture would pass by comparing two empty sets.
    EXPECT_GT(expected.size(), 10u) << c.x0 << "," << c.y0;  // every case crosses the picture
    EXPECT_EQ(changed(p, 0), expected) << c.x0 << "," << c.y0;
    // The same through an inverter over a clipped area off the origin.
    Picture q;
    sized(q, 64, 48, 0);
    q.setOrigin({32, 24});
    // The clip is given in drawing coordinates, before the origin is added: x from -20 to 19 lands
    // on pixel columns 12 to 51.
    q.setClip({-20, -10, 20, 10});
    invertLine(q, c.x0, c.y0, c.x1, c.y1);
    Pixels shifted;
    for (auto [x, y] : closedForm(c.x0, c.y0, c.x1, c.y1, q.drawableArea())) shifted.insert({x + 32, y + 24});
    EXPECT_EQ(changed(q, 0), shifted) << c.x0 << "," << c.y0;
  }
}

TEST(PictureDrawing, SegmentListsAreRewrittenInPlace) {
  Picture p;
  sized(p, 10, 10, 0);
  p.setClip({0, 0, 10, 10});
  std::vector<Point> pts = {{-5, 3},  {5, 3},    // clamped horizontal
                            {20, 20}, {30, 25},  // outside
                            {7, -4},  {7, 12},   // clamped vertical: rows 0-9
                            {-3, -3}, {4, 4},    // slanted crossing: drawn, marked
                            {1, 8},   {4, 8}};   // inside: unchanged
  p.drawLines(pts.data(), static_cast<std::uint32_t>(pts.size()), 0xFFFFFFFF);
  EXPECT_EQ(pts[0], (Point{0, 3}));
  EXPECT_EQ(pts[1], (Point{5, 3}));
  EXPECT_EQ(pts[2].x, Picture::SegmentDone);
  EXPECT_EQ(pts[4], (Point{7, 0}));
  // The clamped end remains exclusive: 10 is stored, and row 9 is the last one drawn.
  EXPECT_EQ(pts[5], (Point{7, 10}));
  EXPECT_EQ(pts[6].x, Picture::SegmentDone);
  EXPECT_EQ(pts[8], (Point{1, 8}));
  Pixels expected;
  for (int x = 0; x < 5; ++x) expected.insert({x, 3});
  for (int y = 0; y < 10; ++y) expected.insert({7, y});
  for (int i = 0; i < 4; ++i) expected.insert({i, i});
  for (int x = 1; x < 4; ++x) expected.insert({x, 8});
  EXPECT_EQ(changed(p, 0), expected);

  // Unclipped lists: spans toward the second point, end excluded, either way.
  Picture q;
  sized(q, 10, 10, 0);
  // In order: a leftward span, a downward span, a point to itself that draws nothing, and a
  // segment already marked done, which is skipped.
  const std::vector<Point> u = {{5, 5}, {2, 5}, {1, 1}, {1, 3}, {8, 8}, {8, 8}, {Picture::SegmentDone, 0}, {3, 0}};
  q.drawLinesUnclipped(u.data(), static_cast<std::uint32_t>(u.size()), 0xFFFFFFFF);
  EXPECT_EQ(changed(q, 0), (Pixels{{3, 5}, {4, 5}, {5, 5}, {1, 1}, {1, 2}}));
}

TEST(PictureDrawing, OutlinesAndTheirClippedEdges) {
  Picture p;
  sized(p, 12, 12, 0);
  p.setClip({0, 0, 5, 20});
  p.drawRectOutline(0, 0, 10, 10, 0xFFFFFFFF);
  Pixels expected;
  // The outline covers columns and rows 0 to 9. The clip cuts the right side at column 9 and
  // shortens the top and bottom rows to five pixels.
  for (int x = 0; x < 5; ++x) expected.insert({x, 0}), expected.insert({x, 9});
  for (int y = 1; y < 9; ++y) expected.insert({0, y});
  EXPECT_EQ(changed(p, 0), expected);

  Picture q;
  sized(q, 6, 6, 0);
  q.drawRectOutline(1, 1, 3, 1, 0xFFFFFFFF);  // height 1: the top row only
  EXPECT_EQ(changed(q, 0), (Pixels{{1, 1}, {2, 1}, {3, 1}}));
  q.fill(0);
  q.drawRectOutlineUnclipped(1, 1, 3, 2, 0xFFFFFFFF);  // height 2: top and bottom, no sides
  EXPECT_EQ(changed(q, 0), (Pixels{{1, 1}, {2, 1}, {3, 1}, {1, 2}, {2, 2}, {3, 2}}));
  // One pixel wide: the middle column twice, so inverting it twice keeps it.
  q.fill(0);
  // Rows 1 to 3 are flipped by the left side and again by the right, so only the two end pixels
  // stay changed.
  invertRectOutline(q, 2, 0, 1, 5);
  EXPECT_EQ(changed(q, 0), (Pixels{{2, 0}, {2, 4}}));
  // Through the processor's Rect form, under a clip that cuts the top.
  Picture r;
  sized(r, 6, 6, 0);
  r.setClip({0, 2, 6, 6});
  DrawPixelProcessor draw{0xFFFFFFFF};
  // Right and bottom are exclusive, so the outline spans columns 1 to 4 and rows 0 to 3. The clip
  // removes rows 0 and 1, leaving two side pixels in row 2 and the whole bottom row.
  LineProcessor<DrawPixelProcessor>(r, draw).rectOutline(Rect{1, 0, 5, 4});
  EXPECT_EQ(changed(r, 0), (Pixels{{1, 3}, {2, 3}, {3, 3}, {4, 3}, {1, 2}, {4, 2}}));
}

TEST(PictureDrawing, SpansAndRectanglesByColourKind) {
  // Opaque stored; alpha 0 nothing; ignoresAlpha colour-only with alpha 0;
  // translucent equal to setPixel on every pixel.
  std::mt19937 rng(23);
  for (std::uint32_t colour : {0xFF336699u, 0x00336699u, 0x80FF0000u, 0x01FFFFFFu, 0xFE000000u})
    for (bool ignores : {false, true}) {
      Picture p, ref;
      ASSERT_TRUE(p.setSize(9, 7, false));
      ASSERT_TRUE(ref.setSize(9, 7, false));
      for (int i = 0; i < 63; ++i) {
        p.pixels()[i] = ref.pixels()[i] = (i % 4 == 0) ? (rng() | 0xFF000000u) : rng();
        // The assignment groups from the right: the reference pixel is masked first and the result
        // copied, so both pictures stay equal. With nine columns, i % 9 == 4 picks column 4 of
        // each row.
        if (i % 9 == 4) p.pixels()[i] = ref.pixels()[i] &= 0x00FFFFFFu;  // transparent pixels too
      }
      p.setIgnoresAlpha(ignores);
      ref.setIgnoresAlpha(ignores);
      p.drawHorizontalLine(1, 0, 7, colour);
      p.drawVerticalLine(0, 1, 6, colour);
      p.paintRect(2, 2, 5, 3, colour);           // separate rows
      p.paintRectUnclipped(0, 6, 9, 1, colour);  // one run
      // Alpha 0: nothing written (setPixel would turn transparent pixels to 0).
      if ((colour >> 24) != 0) {
        for (int x = 1; x < 8; ++x) ref.setPixel(x, 0, colour);
        // This column and the last row both cover pixel (0, 6), so a translucent colour is blended
        // there twice. The reference has to repeat that overlap to match.
        for (int y = 1; y < 7; ++y) ref.setPixel(0, y, colour);
        for (int y = 2; y < 5; ++y)
          for (int x = 2; x < 7; ++x) ref.setPixel(x, y, colour);
        for (int x = 0; x < 9; ++x) ref.setPixel(x, 6, colour);
      }
      for (int i = 0; i < 63; ++i) ASSERT_EQ(p.pixels()[i], ref.pixels()[i]) << std::hex << colour << " " << i;
    }
  // Hand-computed: 0x80FF0000 on an ignoresAlpha picture leaves alpha 0.
  Picture g;
  sized(g, 3, 1, 0xFF204060);
  g.setIgnoresAlpha(true);
  g.drawHorizontalLineUnclipped(0, 0, 3, 0x80FF0000);
  EXPECT_EQ(g.pixels()[2], 0x008F2030u);  // (0x20 × 128 + 255 × 128) >> 8 = 143, 0x40 / 2, 0x60 / 2
  // Full-width rectangles of several rows are one run.
  Picture f;
  sized(f, 4, 5, 0);
  f.paintRectUnclipped(0, 1, 4, 3, 0xFFFFFFFF);
  EXPECT_EQ(changed(f, 0).size(), 12u);
  // Pixels 3 and 16 are the direct neighbours of the run from 4 to 15, so a run that starts early
  // or ends late shows here.
  EXPECT_EQ(f.pixels()[3], 0u);
  EXPECT_EQ(f.pixels()[16], 0u);
}

TEST(PictureDrawing, ClippingOfSpansRectanglesAndPoints) {
  // Without an active clip the clipped span does not clip: it runs on into
  // the next row.
  Picture p;
  sized(p, 10, 3, 0);
  p.drawHorizontalLine(8, 0, 4, 0xFFFFFFFF);
  EXPECT_EQ(changed(p, 0), (Pixels{{8, 0}, {9, 0}, {0, 1}, {1, 1}}));
  // An empty clip draws nothing through any clipped operation.
  p.fill(0);
  // Left equals right, which makes the clip empty although it has height.
  p.setClip({4, 4, 4, 9});
  p.drawHorizontalLine(0, 0, 10, 0xFFFFFFFF);
  p.drawVerticalLine(0, 0, 3, 0xFFFFFFFF);
  p.drawLine(0, 0, 9, 2, 0xFFFFFFFF);
  p.drawRectOutline(0, 0, 10, 3, 0xFFFFFFFF);
  p.paintRect(0, 0, 10, 3, 0xFFFFFFFF);
  p.invertRect(0, 0, 10, 3);
  std::vector<Point> seg = {{0, 0}, {9, 0}};
  p.drawLines(seg.data(), 2, 0xFFFFFFFF);
  invertHorizontalLine(p, 0, 1, 10);
  invertVerticalLine(p, 1, 0, 3);
  p.drawAntialiasedLine(0, 0, 9, 2, 0xFFFFFFFF);
  p.drawAntialiasedLine(0.0f, 0.0f, 9.0f, 2.0f, 0xFFFFFFFF);
  EXPECT_TRUE(changed(p, 0).empty());
  // Clipped spans and rectangles keep to the clip.
  p.setClip({2, 0, 5, 2});
  p.drawHorizontalLine(0, 1, 10, 0xFFFFFFFF);
  p.drawVerticalLine(4, -5, 20, 0xFFFFFFFF);
  EXPECT_EQ(changed(p, 0), (Pixels{{2, 1}, {3, 1}, {4, 1}, {4, 0}}));
  p.fill(0);
  p.paintRect(-10, -10, 100, 100, 0xFFFFFFFF);
  EXPECT_EQ(changed(p, 0).size(), 6u);
  // Points inside the drawable area only.
  p.fill(0);
  DrawPixelProcessor draw{0xFFFFFFFF};
  LineProcessor<DrawPixelProcessor> lp(p, draw);
  // Column 1 lies left of the clip and is dropped, column 2 is its first column, and the unclipped
  // point lands outside the clip but still inside the picture.
  lp.point(Point{1, 1});
  lp.point(2, 1);
  lp.pointUnclipped(9, 2);
  EXPECT_EQ(changed(p, 0), (Pixels{{2, 1}, {9, 2}}));
}

TEST(PictureDrawing, InvertingTwiceRestoresAndLinesFlipAlpha) {
  std::mt19937 rng(24);
  Picture p;
  ASSERT_TRUE(p.setSize(8, 8, false));
  for (int i = 0; i < 64; ++i) p.pixels()[i] = rng();
  std::vector<std::uint32_t> before(p.pixels(), p.pixels() + 64);
  p.invertRect(1, 1, 5, 4);
  // Index 9 is pixel (1, 1) in a picture eight pixels wide.
  EXPECT_EQ(p.pixel(1, 1), before[9] ^ 0x00FFFFFFu);  // alpha kept
  p.invertRect(1, 1, 5, 4);
  invertLine(p, 0, 0, 7, 5);
  EXPECT_EQ(p.pixel(0, 0), ~before[0]);  // all 32 bits
  invertLine(p, 0, 0, 7, 5);
  std::vector<Point> seg = {{0, 7}, {7, 7}, {2, 0}, {5, 6}};
  invertLines(p, seg.data(), 4);
  // The list is filled again because a clipped list call may rewrite its points, as the segment
  // list test shows for drawLines. The unclipped call must get the original segments to undo the
  // first.
  seg = {{0, 7}, {7, 7}, {2, 0}, {5, 6}};
  invertLinesUnclipped(p, seg.data(), 4);
  // The unclipped and clipped outlines cancel only if they touch the same pixels the same number
  // of times.
  invertRectOutlineUnclipped(p, 0, 0, 8, 8);
  invertRectOutline(p, 0, 0, 8, 8);
  invertLineUnclipped(p, 7, 0, 0, 7);
  // Repeated in the same direction on purpose: the end point is excluded, so the reversed line
  // would flip (0, 7) instead of (7, 0) and leave both changed.
  invertLineUnclipped(p, 7, 0, 0, 7);
  EXPECT_EQ(std::vector<std::uint32_t>(p.pixels(), p.pixels() + 64), before);
}

}  // namespace
