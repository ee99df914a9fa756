// Spans, lines, segment lists, outlines, rectangles and points.
#include <algorithm>
#include <cstdint>

#include "LineWalk.hpp"
#include "PixelRules.hpp"
#include "platform/imaging.hpp"
#include "yq/uia/LineProcessor.hpp"
#include "yq/uia/Picture.hpp"

namespace YQ::UIA {

using detail::saturate;

namespace {

// Pixels of one colour along a run of `count` pixels `step` apart.
void colourRun(std::uint32_t* p, std::int64_t count, std::ptrdiff_t step, std::uint32_t colour, bool ignoresAlpha) {
  // The top byte of the colour is its alpha. A zero alpha or a count of zero or less leaves the
  // pixels untouched, so callers may pass an empty run.
  const std::uint32_t a = colour >> 24;
  if (count <= 0 || a == 0) return;
  // An opaque colour overwrites the pixels with no blending. The block fill is used only when step
  // is 1, because it writes adjacent pixels, while a vertical run has to hop from row to row.
  if (a == 255) {
    if (step == 1) {
      platform::imaging::fill32(colour, p, static_cast<std::size_t>(count));
    } else {
      for (std::int64_t i = 0; i < count; ++i, p += step) *p = colour;
    }
  } else if (ignoresAlpha) {
    // This mode blends pixel by pixel through the colour-only rule, for horizontal and vertical
    // runs alike, and must be tested before the two overColour branches.
    for (std::int64_t i = 0; i < count; ++i, p += step) *p = detail::blendColourOnly(*p, colour);
  } else if (step == 1) {
    // The run is passed as a block one row high, so the row stride is never needed and stays 0.
    platform::imaging::overColour(colour, p, 0, static_cast<int>(std::min<std::int64_t>(count, INT32_MAX)), 1);
  } else {
    // Here the block is one pixel wide and count rows high. The stride is in bytes while step
    // counts 32-bit pixels, hence the factor of 4.
    platform::imaging::overColour(colour, p, step * 4, 1, static_cast<int>(std::min<std::int64_t>(count, INT32_MAX)));
  }
}

// Flips the low 24 bits and keeps the top byte, so 0xFF102030 becomes 0xFFEFDFCF. A second pass
// over the same pixels restores them, which is why callers must avoid visiting a pixel twice.
void invertRun(std::uint32_t* p, std::int64_t count, std::ptrdiff_t step) {
  for (std::int64_t i = 0; i < count; ++i, p += step) *p ^= 0x00FFFFFFu;
}

// {x, y, x + w, y + h} without overflow.
Rect rectOf(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) {
  // The sums are made in 64 bits and then saturated. With x = 2147483000 and w = 1000, a 32-bit
  // sum would overflow and could put the right edge left of x.
  return Rect{x, y, saturate(std::int64_t{x} + w), saturate(std::int64_t{y} + h)};
}

// Left and top belong to the rectangle, right and bottom do not, so an empty rectangle contains no
// point.
bool inside(const Rect& a, std::int32_t x, std::int32_t y) {
  return x >= a.left && x < a.right && y >= a.top && y < a.bottom;
}

}  // namespace

// ---- one colour --------------------------------------------------------------

void Picture::drawHorizontalLineUnclipped(std::int32_t x, std::int32_t y, std::int32_t length, std::uint32_t colour) {
  // The address is taken only for a positive length. The whole run must already lie inside the
  // picture, since nothing here checks x, y or the end of the run.
  if (length > 0) colourRun(pixelAt(x, y), length, 1, colour, ignoresAlpha());
}

void Picture::drawVerticalLineUnclipped(std::int32_t x, std::int32_t y, std::int32_t length, std::uint32_t colour) {
  // Rows are m_width pixels apart, so stepping by m_width moves straight down one column.
  if (length > 0) colourRun(pixelAt(x, y), length, m_width, colour, ignoresAlpha());
}

void Picture::invertHorizontalLineUnclipped(std::int32_t x, std::int32_t y, std::int32_t length) {
  if (length > 0) invertRun(pixelAt(x, y), length, 1);
}

void Picture::invertVerticalLineUnclipped(std::int32_t x, std::int32_t y, std::int32_t length) {
  if (length > 0) invertRun(pixelAt(x, y), length, m_width);
}

// The clipped forms share their geometry with the inverting functions through LineProcessor. The
// processor object decides only what happens to the pixels reached.
void Picture::drawHorizontalLine(std::int32_t x, std::int32_t y, std::int32_t length, std::uint32_t colour) {
  DrawPixelProcessor draw{colour};
  LineProcessor<DrawPixelProcessor>(*this, draw).horizontalLine(x, y, length);
}

void Picture::drawVerticalLine(std::int32_t x, std::int32_t y, std::int32_t length, std::uint32_t colour) {
  DrawPixelProcessor draw{colour};
  LineProcessor<DrawPixelProcessor>(*this, draw).verticalLine(x, y, length);
}

void Picture::drawLine(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1, std::uint32_t colour) {
  DrawPixelProcessor draw{colour};
  LineProcessor<DrawPixelProcessor>(*this, draw).line(x0, y0, x1, y1);
}

void Picture::drawLineUnclipped(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1,
                                std::uint32_t colour) {
  DrawPixelProcessor draw{colour};
  LineProcessor<DrawPixelProcessor>(*this, draw).lineUnclipped(x0, y0, x1, y1);
}

// The points array is working storage: LineProcessor::lines clamps coordinates and marks finished
// segments in it. Copy the points first if they are needed afterwards.
void Picture::drawLines(Point* points, std::uint32_t count, std::uint32_t colour) {
  DrawPixelProcessor draw{colour};
  LineProcessor<DrawPixelProcessor>(*this, draw).lines(points, count);
}

void Picture::drawLinesUnclipped(const Point* points, std::uint32_t count, std::uint32_t colour) {
  DrawPixelProcessor draw{colour};
  LineProcessor<DrawPixelProcessor>(*this, draw).linesUnclipped(points, count);
}

void Picture::drawRectOutline(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                              std::uint32_t colour) {
  DrawPixelProcessor draw{colour};
  LineProcessor<DrawPixelProcessor>(*this, draw).rectOutline(x, y, width, height);
}

void Picture::drawRectOutlineUnclipped(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                                       std::uint32_t colour) {
  DrawPixelProcessor draw{colour};
  LineProcessor<DrawPixelProcessor>(*this, draw).rectOutlineUnclipped(x, y, width, height);
}

void Picture::paintRectUnclipped(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                                 std::uint32_t colour) {
  if (width <= 0 || height <= 0 || (colour >> 24) == 0) return;
  std::uint32_t* first = pixelAt(x, y);
  // One row, or rows as wide as the picture, occupy adjacent memory. For example, 100 by 50 in a
  // picture 100 wide becomes one run of 5000 pixels. The product is made in 64 bits.
  if (height < 2 || width == m_width) {
    // The rows touch: one run.
    colourRun(first, std::int64_t{width} * height, 1, colour, ignoresAlpha());
    return;
  }
  // A translucent colour with normal alpha handling goes out as one block call. Opaque colours and
  // the colour-only mode fall through to the row loop, where colourRun picks the method.
  if ((colour >> 24) != 255 && !ignoresAlpha()) {
    platform::imaging::overColour(colour, first, std::ptrdiff_t{m_width} * 4, width, height);
    return;
  }
  for (std::int32_t row = 0; row < height; ++row, first += m_width) colourRun(first, width, 1, colour, ignoresAlpha());
}

void Picture::paintRect(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height, std::uint32_t colour) {
  // With no clip active the rectangle is passed on unchanged, so it must already fit the picture.
  if (!clipActive()) return paintRectUnclipped(x, y, width, height, colour);
  Rect r = rectOf(x, y, width, height);
  // The rectangle is narrowed in place, so the position and size have to be recomputed from r, not
  // taken from the arguments.
  if (!clipRect(r)) return;
  paintRectUnclipped(r.left, r.top, r.right - r.left, r.bottom - r.top, colour);
}

void Picture::invertRectUnclipped(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) {
  if (width <= 0 || height <= 0) return;
  std::uint32_t* row = pixelAt(x, y);
  // Rows are inverted one at a time, so each pixel of the rectangle is flipped exactly once.
  for (std::int32_t i = 0; i < height; ++i, row += m_width) invertRun(row, width, 1);
}

void Picture::invertRect(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) {
  if (!clipActive()) return invertRectUnclipped(x, y, width, height);
  Rect r = rectOf(x, y, width, height);
  if (!clipRect(r)) return;
  invertRectUnclipped(r.left, r.top, r.right - r.left, r.bottom - r.top);
}

// ---- line processor ----------------------------------------------------------

template <typename P>
void LineProcessor<P>::horizontalLineUnclipped(std::int32_t x, std::int32_t y, std::int32_t length) {
  m_processor.horizontalSpan(m_picture, x, y, length);
}

template <typename P>
void LineProcessor<P>::verticalLineUnclipped(std::int32_t x, std::int32_t y, std::int32_t length) {
  m_processor.verticalSpan(m_picture, x, y, length);
}

template <typename P>
void LineProcessor<P>::horizontalLine(std::int32_t x, std::int32_t y, std::int32_t length) {
  if (!m_picture.clipActive()) return horizontalLineUnclipped(x, y, length);
  Rect r = rectOf(x, y, length, 1);
  // A negative length is rejected first, because it would give clipRect a rectangle whose right
  // edge is left of its start.
  if (length < 0 || !m_picture.clipRect(r)) return;
  // The remaining length comes from the clipped edges. A line from x = -3 with length 10 spans -3
  // to 7; clipped at 0, it starts at 0 with length 7.
  horizontalLineUnclipped(r.left, r.top, r.right - r.left);
}

template <typename P>
void LineProcessor<P>::verticalLine(std::int32_t x, std::int32_t y, std::int32_t length) {
  if (!m_picture.clipActive()) return verticalLineUnclipped(x, y, length);
  Rect r = rectOf(x, y, 1, length);
  if (length < 0 || !m_picture.clipRect(r)) return;
  verticalLineUnclipped(r.left, r.top, r.bottom - r.top);
}

template <typename P>
void LineProcessor<P>::lineUnclipped(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1) {
  // The null area means the walk has no bounds to apply, so every pixel on the line must lie in
  // the picture.
  detail::walkLine(x0, y0, x1, y1, nullptr,
                   [this](std::int32_t x, std::int32_t y) { m_processor.pixel(m_picture, x, y); });
}

template <typename P>
void LineProcessor<P>::line(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1) {
  const Rect a = m_picture.drawableArea();
  // Rejects a line only when both ends lie beyond the same edge. A diagonal passing outside a
  // corner can get through and is left to the bounded walk.
  if ((x0 < a.left && x1 < a.left) || (x0 >= a.right && x1 >= a.right) || (y0 < a.top && y1 < a.top) ||
      (y0 >= a.bottom && y1 >= a.bottom))
    return;
  // A rectangle is convex, so a line with both ends inside cannot leave it and needs no bounds.
  if (inside(a, x0, y0) && inside(a, x1, y1)) return lineUnclipped(x0, y0, x1, y1);
  // The original ends are passed along with the area. Moving the ends to the border instead would
  // change the slope and shift the pixels.
  detail::walkLine(x0, y0, x1, y1, &a, [this](std::int32_t x, std::int32_t y) { m_processor.pixel(m_picture, x, y); });
}

template <typename P>
void LineProcessor<P>::linesUnclipped(const Point* points, std::uint32_t count) {
  // Points are taken in pairs, and an unpaired last point is ignored: a count of 5 gives two
  // segments. Writing i + 1 < count also handles a count of 0, where count - 1 would wrap.
  for (std::uint32_t i = 0; i + 1 < count; i += 2) {
    const Point p = points[i];
    const Point q = points[i + 1];
    // Marked segments were either rejected or already drawn by lines().
    if (p.x == Picture::SegmentDone) continue;
    if (p.x == q.x) {
      // The first point is drawn and the second is not. From y = 2 to 5 this covers rows 2, 3 and
      // 4; from 5 to 2 it starts at 3 and covers 3, 4 and 5. Equal points give length 0.
      if (q.y >= p.y)
        verticalLineUnclipped(p.x, p.y, saturate(std::int64_t{q.y} - p.y));
      else
        verticalLineUnclipped(p.x, q.y + 1, saturate(std::int64_t{p.y} - q.y));
    } else if (p.y == q.y) {
      if (q.x >= p.x)
        horizontalLineUnclipped(p.x, p.y, saturate(std::int64_t{q.x} - p.x));
      else
        horizontalLineUnclipped(q.x + 1, p.y, saturate(std::int64_t{p.x} - q.x));
    } else {
      lineUnclipped(p.x, p.y, q.x, q.y);
    }
  }
}

// Works in two passes: the loop drops, trims or draws segments that reach outside the drawable
// area, then linesUnclipped draws what remains. Segments fully inside are left as they are for the
// second pass.
template <typename P>
void LineProcessor<P>::lines(Point* points, std::uint32_t count) {
  const Rect a = m_picture.drawableArea();
  const auto clampEnds = [](std::int32_t& start, std::int32_t& end, std::int32_t lo, std::int32_t hi) {
    // The start is drawn, so it is clamped to a valid position. The end is not drawn, so it may
    // rest one step outside. For the range 0 to 10, start 15 and end -5 become 9 and -1, which
    // linesUnclipped turns into positions 0 to 9.
    start = std::clamp(start, lo, hi - 1);
    if (end < lo)
      end = lo - 1;
    else if (end >= hi)
      end = hi;
  };
  for (std::uint32_t i = 0; i + 1 < count; i += 2) {
    Point& p = points[i];
    Point& q = points[i + 1];
    // The emptiness test also protects the clamp below, which needs lo <= hi - 1.
    if ((p.x < a.left && q.x < a.left) || (p.x >= a.right && q.x >= a.right) || (p.y < a.top && q.y < a.top) ||
        (p.y >= a.bottom && q.y >= a.bottom) || a.isEmpty()) {
      p.x = Picture::SegmentDone;
      continue;
    }
    if (inside(a, p.x, p.y) && inside(a, q.x, q.y)) continue;
    // Only y needs trimming here: had the shared x been outside, both ends would have been beyond
    // the same edge and the segment dropped above.
    if (p.x == q.x) {
      clampEnds(p.y, q.y, a.top, a.bottom);
    } else if (p.y == q.y) {
      clampEnds(p.x, q.x, a.left, a.right);
    } else {
      // A slanted segment cannot be trimmed without altering its slope, so it is drawn now and
      // then marked. Without the mark the second pass would draw it again, unclipped.
      line(p.x, p.y, q.x, q.y);
      p.x = Picture::SegmentDone;
    }
  }
  linesUnclipped(points, count);
}

template <typename P>
void LineProcessor<P>::point(std::int32_t x, std::int32_t y) {
  if (inside(m_picture.drawableArea(), x, y)) m_processor.pixel(m_picture, x, y);
}

template <typename P>
void LineProcessor<P>::rectOutlineUnclipped(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) {
  if (width <= 0 || height <= 0) return;
  horizontalLineUnclipped(x, y, width);
  if (height >= 2) horizontalLineUnclipped(x, y + height - 1, width);
  // The side columns skip the top and bottom rows so the corners are not drawn twice, which would
  // undo an inversion or deepen a translucent colour. A 4 by 5 outline takes two rows of 4 and two
  // columns of 3, 14 pixels in all.
  if (height >= 3) {
    verticalLineUnclipped(x, y + 1, height - 2);
    verticalLineUnclipped(x + width - 1, y + 1, height - 2);
  }
}

template <typename P>
void LineProcessor<P>::rectOutline(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) {
  if (!m_picture.clipActive()) return rectOutlineUnclipped(x, y, width, height);
  if (width <= 0 || height <= 0) return;
  const Rect asked = rectOf(x, y, width, height);
  Rect r = asked;
  if (!m_picture.clipRect(r)) return;
  if (r == asked) return rectOutlineUnclipped(x, y, width, height);
  std::int32_t k = 0;
  // An edge is drawn only where clipping left it in place; otherwise a false border would appear
  // along the clip edge. k counts the rows already used at the top.
  if (r.top == asked.top) {
    horizontalLineUnclipped(r.left, r.top, r.right - r.left);
    // With a single row left, the top edge has covered it, and going on could draw it again as the
    // bottom edge.
    if (r.bottom - r.top < 2) return;
    k = 1;
  }
  std::int32_t j = k;
  if (r.bottom == asked.bottom) {
    horizontalLineUnclipped(r.left, r.bottom - 1, r.right - r.left);
    j = k + 1;
  }
  // m is the number of rows between the drawn edges. If y from -2 to 5 is clipped at 0, the top
  // edge is gone, so k = 0; the bottom edge is drawn in row 4, so j = 1, and the sides cover the 4
  // rows 0 to 3.
  const std::int32_t m = r.bottom - r.top - j;
  if (m < 1) return;
  if (r.left == asked.left) verticalLineUnclipped(r.left, r.top + k, m);
  if (r.right == asked.right) verticalLineUnclipped(r.right - 1, r.top + k, m);
}

// The member templates are defined in this source file, so other files can link only against the
// instantiations listed here. A new pixel processor needs its own line, placed after the
// definitions.
template class LineProcessor<DrawPixelProcessor>;
template class LineProcessor<InvertPixelProcessor>;

// ---- inverting free functions ------------------------------------------------

namespace {
// Runs f at once with a processor that lives only for this call, so f must not keep a reference to
// it.
template <typename F>
void withInverter(Picture& picture, F&& f) {
  InvertPixelProcessor invert;
  LineProcessor<InvertPixelProcessor> processor(picture, invert);
  f(processor);
}
}  // namespace

void invertLine(Picture& picture, std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1) {
  withInverter(picture, [&](auto& p) { p.line(x0, y0, x1, y1); });
}
void invertLineUnclipped(Picture& picture, std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1) {
  withInverter(picture, [&](auto& p) { p.lineUnclipped(x0, y0, x1, y1); });
}
void invertHorizontalLine(Picture& picture, std::int32_t x, std::int32_t y, std::int32_t length) {
  withInverter(picture, [&](auto& p) { p.horizontalLine(x, y, length); });
}
void invertVerticalLine(Picture& picture, std::int32_t x, std::int32_t y, std::int32_t length) {
  withInverter(picture, [&](auto& p) { p.verticalLine(x, y, length); });
}
// As with Picture::drawLines, the points are altered during the call.
void invertLines(Picture& picture, Point* points, std::uint32_t count) {
  withInverter(picture, [&](auto& p) { p.lines(points, count); });
}
// Leaves the points unchanged and skips pairs marked SegmentDone.
void invertLinesUnclipped(Picture& picture, const Point* points, std::uint32_t count) {
  withInverter(picture, [&](auto& p) { p.linesUnclipped(points, count); });
}
void invertRectOutline(Picture& picture, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) {
  withInverter(picture, [&](auto& p) { p.rectOutline(x, y, width, height); });
}
// The whole outline must lie inside the picture; a width or height of zero or less draws nothing.
void invertRectOutlineUnclipped(Picture& picture, std::int32_t x, std::int32_t y, std::int32_t width,
                                std::int32_t height) {
  withInverter(picture, [&](auto& p) { p.rectOutlineUnclipped(x, y, width, height); });
}

}  // namespace YQ::UIA
