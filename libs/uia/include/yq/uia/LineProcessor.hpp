/*
 * Shapes are broken down into single pixels and horizontal or vertical spans, which a processor
 * type then writes to the picture. LineProcessor holds the picture and the processor by reference
 * and passes both along on a write, so the choice of colour or inversion is fixed at compile time
 * through P. The free functions at the end offer the inverting forms without a processor object.
 */
#pragma once
// Line geometry over a pixel processor: spans, lines (Bresenham, end point
// excluded), segment lists, rectangle outlines and points, each clipped or
// unclipped as the picture's one-colour members are. DrawPixelProcessor
// paints one colour (setPixel's rule for single pixels, the one-colour spans
// for spans); InvertPixelProcessor complements single pixels in all 32 bits
// and the colour channels of spans.
#include <cstdint>

#include "yq/uia/Geometry.hpp"
#include "yq/uia/Picture.hpp"

namespace YQ::UIA {

// All three operations end in unclipped Picture members, so coordinates must already lie inside
// the picture when they arrive here.
struct DrawPixelProcessor {
  std::uint32_t colour = 0;
  void pixel(Picture& picture, std::int32_t x, std::int32_t y) const { picture.setPixel(x, y, colour); }
  void horizontalSpan(Picture& picture, std::int32_t x, std::int32_t y, std::int32_t length) const {
    picture.drawHorizontalLineUnclipped(x, y, length, colour);
  }
  void verticalSpan(Picture& picture, std::int32_t x, std::int32_t y, std::int32_t length) const {
    picture.drawVerticalLineUnclipped(x, y, length, colour);
  }
};

struct InvertPixelProcessor {
  // Exclusive-or with all ones is its own inverse: 0x80102030 becomes 0x7FEFDFCF, and a second
  // visit restores it. A pixel visited twice in one shape therefore ends up unchanged.
  void pixel(Picture& picture, std::int32_t x, std::int32_t y) const { *picture.pixelAt(x, y) ^= 0xFFFFFFFFu; }
  void horizontalSpan(Picture& picture, std::int32_t x, std::int32_t y, std::int32_t length) const {
    picture.invertHorizontalLineUnclipped(x, y, length);
  }
  void verticalSpan(Picture& picture, std::int32_t x, std::int32_t y, std::int32_t length) const {
    picture.invertVerticalLineUnclipped(x, y, length);
  }
};

template <typename P>
class LineProcessor {
 public:
  // Only references are kept, so picture and processor must outlive this object. A colour changed
  // in the processor between calls applies to the next drawing.
  LineProcessor(Picture& picture, P& processor) : m_picture(picture), m_processor(processor) {}
  virtual ~LineProcessor() = default;
  LineProcessor(const LineProcessor&) = delete;
  LineProcessor& operator=(const LineProcessor&) = delete;

  void horizontalLine(std::int32_t x, std::int32_t y, std::int32_t length);
  void horizontalLine(Point p, std::int32_t length) { horizontalLine(p.x, p.y, length); }
  void horizontalLineUnclipped(std::int32_t x, std::int32_t y, std::int32_t length);
  void verticalLine(std::int32_t x, std::int32_t y, std::int32_t length);
  void verticalLine(Point p, std::int32_t length) { verticalLine(p.x, p.y, length); }
  void verticalLineUnclipped(std::int32_t x, std::int32_t y, std::int32_t length);
  void line(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1);
  void line(Point a, Point b) { line(a.x, a.y, b.x, b.y); }
  void lineUnclipped(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1);
  // The array is mutable because clipping rewrites it, as in Picture::drawLines; pass a copy if
  // the points are needed afterwards.
  void lines(Point* points, std::uint32_t count);
  void linesUnclipped(const Point* points, std::uint32_t count);
  void point(std::int32_t x, std::int32_t y);
  void point(Point p) { point(p.x, p.y); }
  void pointUnclipped(std::int32_t x, std::int32_t y) { m_processor.pixel(m_picture, x, y); }
  void rectOutline(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height);
  void rectOutline(Point p, Point size) { rectOutline(p.x, p.y, size.x, size.y); }
  // Right and bottom are exclusive, so plain differences give the size: left 2, top 3, right 10,
  // bottom 8 is 8 × 5.
  void rectOutline(const Rect& r) { rectOutline(r.left, r.top, r.right - r.left, r.bottom - r.top); }
  void rectOutlineUnclipped(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height);

 private:
  Picture& m_picture;
  P& m_processor;
};

// Members without a body above are only declared in this header, so another processor type needs
// its own explicit instantiation where their definitions are visible, or linking fails.
extern template class LineProcessor<DrawPixelProcessor>;
extern template class LineProcessor<InvertPixelProcessor>;

void invertLine(Picture& picture, std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1);
void invertLineUnclipped(Picture& picture, std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1);
void invertHorizontalLine(Picture& picture, std::int32_t x, std::int32_t y, std::int32_t length);
void invertVerticalLine(Picture& picture, std::int32_t x, std::int32_t y, std::int32_t length);
// Takes a mutable array like LineProcessor::lines, whereas the unclipped form leaves its points
// alone.
void invertLines(Picture& picture, Point* points, std::uint32_t count);
void invertLinesUnclipped(Picture& picture, const Point* points, std::uint32_t count);
void invertRectOutline(Picture& picture, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height);
void invertRectOutlineUnclipped(Picture& picture, std::int32_t x, std::int32_t y, std::int32_t width,
                                std::int32_t height);

}  // namespace YQ::UIA
