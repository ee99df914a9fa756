/*
 * Draws black-and-white widgets into a Picture: dotted lines, markers, boxes, cropped text, and
 * rows and grids of cells. The cell-row functions split a rectangle and call the cell functions,
 * which draw a background and pass each cell to drawTextInBox, which in turn uses drawBox and
 * drawTextCropped. The box flags travel down this chain and settle both the frame and the text
 * colour. No state is kept between calls.
 */
#include "yq/ember2/DisplayWidgets.hpp"

#include <string>

#include "yq/uia/StringCropper.hpp"

namespace YQ::Ember2 {

using YQ::UIA::Font;
using YQ::UIA::Picture;
using YQ::UIA::Point;
using YQ::UIA::Rect;

namespace {

bool inside(const Rect& area, std::int64_t x, std::int64_t y) {
  return x >= area.left && x < area.right && y >= area.top && y < area.bottom;
}

// With unclipped set there is no bounds test here, so the caller must know that the point lies in
// the picture; otherwise points outside the drawable area are dropped.
void putPixel(Picture& p, std::int64_t x, std::int64_t y, std::uint32_t colour, bool unclipped) {
  if (unclipped)
    p.setPixel(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), colour);
  else if (inside(p.drawableArea(), x, y))
    p.setPixel(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), colour);
}

// Pixels alternate from black at the start, so a count of 3 gives black, white, black. A count of
// zero or less draws nothing, which lets drawBox pass w - 2 unchecked.
void dotted(Picture& p, Point start, std::int64_t count, bool vertical, bool unclipped) {
  for (std::int64_t i = 0; i < count; ++i) {
    const std::uint32_t colour = i % 2 == 0 ? kWidgetBlack : kWidgetWhite;
    if (vertical)
      putPixel(p, start.x, std::int64_t{start.y} + i, colour, unclipped);
    else
      putPixel(p, std::int64_t{start.x} + i, start.y, colour, unclipped);
  }
}

void paint(Picture& p, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, std::uint32_t colour,
           bool unclipped) {
  if (unclipped)
    p.paintRectUnclipped(x, y, w, h, colour);
  else
    p.paintRect(x, y, w, h, colour);
}

void horizontal(Picture& p, std::int32_t x, std::int32_t y, std::int32_t length, std::uint32_t colour, bool unclipped) {
  if (length <= 0) return;
  if (unclipped)
    p.drawHorizontalLineUnclipped(x, y, length, colour);
  else
    p.drawHorizontalLine(x, y, length, colour);
}

void vertical(Picture& p, std::int32_t x, std::int32_t y, std::int32_t length, std::uint32_t colour, bool unclipped) {
  if (length <= 0) return;
  if (unclipped)
    p.drawVerticalLineUnclipped(x, y, length, colour);
  else
    p.drawVerticalLine(x, y, length, colour);
}

// Must test the same flags as the black fill in drawBox, or text would come out black on black.
std::uint32_t textColour(std::uint32_t boxFlags) {
  return (boxFlags & (BoxFilled | BoxHighlighted)) != 0 ? kWidgetWhite : kWidgetBlack;
}

}  // namespace

void drawDottedHorizontalLine(Picture& picture, Point start, std::uint32_t count, bool unclipped) {
  dotted(picture, start, count, false, unclipped);
}

void drawDottedVerticalLine(Picture& picture, Point start, std::uint32_t count, bool unclipped) {
  dotted(picture, start, count, true, unclipped);
}

// The given point is the middle of the top row: for (10, 4) the black square covers x 9 to 11 and
// y 4 to 6, with white columns at x 8 and 12.
void drawMarker(Picture& picture, Point at, bool unclipped) {
  paint(picture, at.x - 1, at.y, 3, 3, kWidgetBlack, unclipped);
  vertical(picture, at.x - 2, at.y, 3, kWidgetWhite, unclipped);
  vertical(picture, at.x + 2, at.y, 3, kWidgetWhite, unclipped);
}

// Paints in layers, so the order counts: first the fill or solid outline, then dotted edges, then
// white over open edges, and last the white corner pixels.
void drawBox(Picture& picture, const Rect& r, std::uint32_t boxFlags, bool unclipped) {
  // Subtracted in 64 bits because far-apart int32 edges could overflow; empty, reversed or too
  // large rectangles draw nothing.
  const std::int64_t w64 = std::int64_t{r.right} - r.left, h64 = std::int64_t{r.bottom} - r.top;
  if (w64 <= 0 || h64 <= 0 || w64 > INT32_MAX || h64 > INT32_MAX) return;
  const auto w = static_cast<std::int32_t>(w64), h = static_cast<std::int32_t>(h64);
  if ((boxFlags & (BoxFilled | BoxHighlighted)) != 0) {
    paint(picture, r.left, r.top, w, h, kWidgetBlack, unclipped);
  } else if ((boxFlags & BoxDotted) == 0) {
    if (unclipped)
      picture.drawRectOutlineUnclipped(r.left, r.top, w, h, kWidgetBlack);
    else
      picture.drawRectOutline(r.left, r.top, w, h, kWidgetBlack);
  }
  // Lines of w − 2 or h − 2 pixels: none when the box is narrower than 3.
  if ((boxFlags & BoxDotted) != 0) {
    if ((boxFlags & BoxOpenTop) == 0) dotted(picture, Point{r.left + 1, r.top}, w - 2, false, unclipped);
    if ((boxFlags & BoxOpenBottom) == 0) dotted(picture, Point{r.left + 1, r.bottom - 1}, w - 2, false, unclipped);
    // The side runs leave out the corner pixels: a height of 5 gives three dots, from r.top + 1 to
    // r.top + 3.
    dotted(picture, Point{r.left, r.top + 1}, h - 2, true, unclipped);
    dotted(picture, Point{r.right - 1, r.top + 1}, h - 2, true, unclipped);
  }
  if ((boxFlags & BoxFilled) == 0) {
    if ((boxFlags & BoxOpenTop) != 0) horizontal(picture, r.left + 1, r.top, w - 2, kWidgetWhite, unclipped);
    if ((boxFlags & BoxOpenBottom) != 0) horizontal(picture, r.left + 1, r.bottom - 1, w - 2, kWidgetWhite, unclipped);
  }
  // A highlighted box keeps its square black corners; an open edge also has its two corners left
  // alone.
  if ((boxFlags & BoxHighlighted) == 0) {
    if ((boxFlags & BoxOpenBottom) == 0) {
      putPixel(picture, r.left, r.bottom - 1, kWidgetWhite, unclipped);
      putPixel(picture, r.right - 1, r.bottom - 1, kWidgetWhite, unclipped);
    }
    if ((boxFlags & BoxOpenTop) == 0) {
      putPixel(picture, r.left, r.top, kWidgetWhite, unclipped);
      putPixel(picture, r.right - 1, r.top, kWidgetWhite, unclipped);
    }
  }
}

void drawTextCropped(Picture& picture, const Font& font, const Rect& r, const char* text, std::uint32_t colour,
                     std::int32_t textFlags) {
  if (text == nullptr || *text == '\0') return;
  const std::string cropped =
      YQ::UIA::displayStringCropper().cropString(text, font, static_cast<std::int32_t>(std::int64_t{r.right} - r.left));
  font.drawText(picture, r, cropped, colour, textFlags);
}

void drawTextInBox(Picture& picture, const Font& font, const Rect& r, const char* text, std::int32_t textFlags,
                   Point offset, std::uint32_t boxFlags) {
  // Drawn unclipped, so with any flag set r must lie inside the picture.
  if (boxFlags != 0) drawBox(picture, r, boxFlags, true);
  // The offset moves only the left and top edges, so it also narrows the room for the text: a box
  // 60 wide with offset.x 2 crops at 58.
  const Rect textRect{r.left + offset.x, r.top + offset.y, r.right, r.bottom};
  drawTextCropped(picture, font, textRect, text != nullptr ? text : "", textColour(boxFlags), textFlags);
}

namespace {

// The highlight bar of a cell row, kept to the picture's drawable area.
void highlightBar(Picture& picture, const Rect& r) {
  Rect bar{0, r.top + 1, 255, r.bottom - 1};
  if (!bar.intersect(picture.drawableArea())) return;
  picture.paintRect(bar.left, bar.top, bar.right - bar.left, bar.bottom - bar.top, kWidgetBlack);
}

void rowBackground(Picture& picture, const Rect& r, std::uint32_t boxFlags) {
  if ((boxFlags & BoxHighlighted) != 0)
    highlightBar(picture, r);
  else if (boxFlags != 0)
    drawBox(picture, r, boxFlags, true);
}

}  // namespace

void drawTwoCells(Picture& picture, const Font& font, const Rect& r, const char* text1, const char* text2,
                  std::int32_t split, std::int32_t textFlags1, std::int32_t textFlags2, Point offset,
                  std::uint32_t boxFlags) {
  // The split is measured from r.left, and the second cell takes what remains. Both cells get the
  // box flags too, so each draws its own box over this background before its text.
  rowBackground(picture, r, boxFlags);
  drawTextInBox(picture, font, Rect{r.left, r.top + 1, r.left + split, r.bottom - 1}, text1, textFlags1, offset,
                boxFlags);
  drawTextInBox(picture, font, Rect{r.left + split, r.top + 1, r.right, r.bottom - 1}, text2, textFlags2, offset,
                boxFlags);
}

void drawThreeCells(Picture& picture, const Font& font, const Rect& r, const char* text1, const char* text2,
                    const char* text3, std::int32_t split1, std::int32_t width2, std::int32_t textFlags1,
                    std::int32_t textFlags2, std::int32_t textFlags3, Point offset, std::uint32_t boxFlags) {
  rowBackground(picture, r, boxFlags);
  // With r.left 0, split1 40 and width2 15, the cells start at x 0, 40 and 55, and the last runs
  // to r.right.
  const std::int32_t second = r.left + split1, third = r.left + split1 + width2;
  drawTextInBox(picture, font, Rect{r.left, r.top + 1, second, r.bottom - 1}, text1, textFlags1, offset, boxFlags);
  drawTextInBox(picture, font, Rect{second, r.top + 1, third, r.bottom - 1}, text2, textFlags2, offset, boxFlags);
  drawTextInBox(picture, font, Rect{third, r.top + 1, r.right, r.bottom - 1}, text3, textFlags3, offset, boxFlags);
}

namespace {

void halves(const Rect& r, Rect& upper, Rect& lower) {
  // Integer halving gives both rows the same height; a height of 33 makes two rows of 16 and
  // leaves the last pixel row unused.
  const std::int32_t half = (r.bottom - r.top) / 2;
  upper = Rect{r.left, r.top, r.right, r.top + half};
  lower = Rect{r.left, r.top + half, r.right, r.top + 2 * half};
}

std::uint32_t lowerRowFlags(std::uint32_t boxFlags) { return (boxFlags & BoxHighlightLower) != 0 ? BoxHighlighted : 0; }

}  // namespace

void drawTwoCellRows(Picture& picture, const Font& font, std::int32_t split, const Rect& r,
                     const std::array<const char*, 4>& texts, std::uint32_t boxFlags) {
  Rect upper, lower;
  halves(r, upper, lower);
  const std::int32_t left = Font::AlignLeft;
  // The texts are ordered by column: 0 and 1 are the upper and lower left, 2 and 3 the upper and
  // lower right.
  drawTwoCells(picture, font, upper, texts[0], texts[2], split, left, left, Point{}, boxFlags & BoxHighlighted);
  drawTwoCells(picture, font, lower, texts[1], texts[3], split, left, left, Point{}, lowerRowFlags(boxFlags));
}

void drawThreeCellRows(Picture& picture, const Font& font, std::int32_t split, const Rect& r,
                       const std::array<const char*, 6>& texts, std::uint32_t boxFlags) {
  Rect upper, lower;
  halves(r, upper, lower);
  const std::int32_t left = Font::AlignLeft, right = Font::AlignRight;
  drawThreeCells(picture, font, upper, texts[0], texts[2], texts[4], split, 15, left, right, left, Point{},
                 boxFlags & BoxHighlighted);
  drawThreeCells(picture, font, lower, texts[1], texts[3], texts[5], split, 15, left, right, left, Point{},
                 lowerRowFlags(boxFlags));
}

void drawGridCell(Picture& picture, const Font& font, std::int32_t column, std::int32_t row, const char* text) {
  // Cells repeat every 64 by 16 pixels; column 1, row 1 covers x 65 to 125 and y 18 to 30, which
  // leaves a gap between neighbours.
  const Rect cell{column * 64 + 1, row * 16 + 2, column * 64 + 62, row * 16 + 15};
  if (text != nullptr && *text != '\0')
    drawTextInBox(picture, font, cell, text, 0, Point{0, 2}, 4);
  else
    drawBox(picture, cell, BoxDotted, true);
}

// rows must hold at least height pointers. A null row leaves its pixels as they were, while a row
// that ends early is filled up with white.
void drawCharGrid(Picture& picture, const char* const* rows, char ch, std::int32_t width, std::int32_t height) {
  if (rows == nullptr) return;
  const Rect area = picture.drawableArea();
  for (std::int32_t i = 0; i < height; ++i) {
    if (rows[i] == nullptr) continue;
    // A row ends at its NUL: nothing past it is read.
    bool ended = false;
    for (std::int32_t j = 0; j < width; ++j) {
      ended = ended || rows[i][j] == '\0';
      const bool black = !ended && rows[i][j] == ch;
      if (inside(area, j, i)) picture.setPixel(j, i, black ? kWidgetBlack : kWidgetWhite);
    }
  }
}

void loadDisplayFonts(std::array<Font, 6>& fonts, YQ::UIA::TextEngine* engine) {
  struct Entry {
    std::int32_t resourceId, pixelSize;
  };
  // The position in this table is the index in fonts, so reordering entries changes which font a
  // caller gets; the length must match the array.
  static constexpr Entry kEntries[6] = {{12, 8}, {11, 8}, {13, 6}, {14, 8}, {17, 8}, {15, 8}};
  for (std::size_t i = 0; i < fonts.size(); ++i)
    fonts[i] = Font(YQ::UIA::FontDescriptor{"", kEntries[i].resourceId, kEntries[i].pixelSize, 0, engine});
}

}  // namespace YQ::Ember2
