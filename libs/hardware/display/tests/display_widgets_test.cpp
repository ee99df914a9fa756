/*
 * Checks the widget drawing functions pixel by pixel. Each picture is first filled with a grey
 * marker colour, so that whatever a call paints stands out from what it left alone. Box, line,
 * marker and grid tests compare whole pictures as rows of letters. Text tests cannot fix exact
 * glyph pixels, so they mostly draw the same widget again without text, or build the reference by
 * hand, and compare the two inside and outside the text cells. The last test registers font files
 * as module resources, loads the display fonts from them and measures those against fonts built
 * directly from the same bytes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <list>
#include <string>
#include <vector>

#include "platform/module_resources.hpp"
#include "yq/ember2/DisplayWidgets.hpp"
#include "yq/uia/Font.hpp"
#include "yq/uia/Picture.hpp"
#include "yq/uia/StringCropper.hpp"

namespace {

using namespace YQ::Ember2;
using YQ::UIA::Font;
using YQ::UIA::FontDescriptor;
using YQ::UIA::Picture;
using YQ::UIA::Point;
using YQ::UIA::Rect;
using YQ::UIA::TextEngine;

// Each colour channel is 0x80, the limit countInk uses for dark text, so untouched background does
// not count as dark ink.
constexpr std::uint32_t kGrey = 0xFF808080;

// A file that cannot be opened gives an empty vector and no error here. Callers find out later,
// through font.loaded() or a check for empty bytes.
std::vector<std::uint8_t> dejaVu(const std::string& file) {
  std::ifstream in("/usr/share/fonts/truetype/dejavu/" + file, std::ios::binary);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A failed ASSERT in a helper leaves only the helper, so the calling test would go on with the
// picture as it is.
void grey(Picture& p, int w, int h) {
  ASSERT_TRUE(p.setSize(w, h, false));
  p.fill(kGrey);
}

// B black, W white, . untouched, ? anything else.
std::vector<std::string> rows(const Picture& p) {
  std::vector<std::string> out;
  for (int y = 0; y < p.height(); ++y) {
    std::string row;
    for (int x = 0; x < p.width(); ++x) {
      const std::uint32_t v = p.pixel(x, y);
      // A blended or unexpected colour becomes '?', which no expected row contains, so it fails
      // the comparison instead of passing for black or white.
      row += v == kWidgetBlack ? 'B' : v == kWidgetWhite ? 'W' : v == kGrey ? '.' : '?';
    }
    out.push_back(row);
  }
  return out;
}

// The bounding box of the pixels changed, or all zeros.
Rect changedBox(const Picture& p) {
  // The box starts inside out, so the first changed pixel replaces all four sides.
  Rect box{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
  bool any = false;
  for (int y = 0; y < p.height(); ++y)
    for (int x = 0; x < p.width(); ++x)
      if (p.pixel(x, y) != kGrey) {
        any = true;
        // Right and bottom are exclusive, hence the + 1: a single changed pixel at (3, 2) gives
        // {3, 2, 4, 3}.
        box =
            Rect{std::min(box.left, x), std::min(box.top, y), std::max(box.right, x + 1), std::max(box.bottom, y + 1)};
      }
  // Without the flag, an untouched picture would return the inside-out start values, and
  // comparisons with Rect{} would fail.
  return any ? box : Rect{};
}

// Left and top belong to a rectangle, right and bottom do not, so cells that share an edge
// coordinate do not overlap.
bool insideAny(int x, int y, const std::vector<Rect>& rects) {
  for (const Rect& r : rects)
    if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) return true;
  return false;
}

// Pixels that differ between a and b outside the given rectangles.
int differencesOutside(const Picture& a, const Picture& b, const std::vector<Rect>& rects) {
  int n = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x)
      if (!insideAny(x, y, rects) && a.pixel(x, y) != b.pixel(x, y)) ++n;
  return n;
}

// Pixels that differ between a and b inside r.
int differencesInside(const Picture& a, const Picture& b, const Rect& r) {
  int n = 0;
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x) n += a.pixel(x, y) != b.pixel(x, y);
  return n;
}

// Text pixels: lighter than black inside a black box (light), or darker
// than the grey background (dark); glyph edges blend, so not only pure
// black or white.
int countInk(const Picture& p, const Rect& r, bool light) {
  int n = 0;
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x) {
      // One channel is enough, as the widgets are drawn in black, white and shades between them.
      const std::uint32_t red = (p.pixel(x, y) >> 16) & 0xFF;
      // Light mode leaves out pure white, so the white corners of a filled box do not count as
      // text. Untouched grey would count, so light mode needs an area whose background is black.
      n += light ? (red > 0 && red < 0xFF) : red < 0x80;
    }
  return n;
}

int countColour(const Picture& p, const Rect& r, std::uint32_t colour) {
  int n = 0;
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x) n += p.pixel(x, y) == colour;
  return n;
}

TEST(DisplayWidgets, DottedLinesAlternateFromBlack) {
  // With no clip set and everything within the picture, the clipped and unclipped paths must give
  // the same pixels.
  for (const bool unclipped : {false, true}) {
    Picture p;
    grey(p, 6, 5);
    drawDottedHorizontalLine(p, Point{0, 0}, 4, unclipped);
    drawDottedVerticalLine(p, Point{5, 1}, 3, unclipped);
    // A length of 0 draws nothing, not even the first black pixel, so the last row stays grey.
    drawDottedHorizontalLine(p, Point{2, 4}, 0, unclipped);
    EXPECT_EQ(rows(p), (std::vector<std::string>{"BWBW..", ".....B", ".....W", ".....B", "......"})) << unclipped;
  }
  // Clipped: only inside the clip; a line running off the picture stops there.
  Picture p;
  grey(p, 6, 3);
  p.setClip(Rect{1, 0, 4, 2});
  // Colours alternate from the start of the line, not from the clip edge. Starting at x -3 with
  // black, x 1 is black, 2 white and 3 black.
  drawDottedHorizontalLine(p, Point{-3, 1}, 20, false);
  // Starting at y -5 with black, y 0 is white and y 1 black. This line is drawn second, so it
  // turns the white pixel at (2, 1) black.
  drawDottedVerticalLine(p, Point{2, -5}, 20, false);
  EXPECT_EQ(rows(p), (std::vector<std::string>{"..W...", ".BBB..", "......"}));
  // Unclipped lines ignore the clip.
  drawDottedHorizontalLine(p, Point{0, 2}, 6, true);
  EXPECT_EQ(rows(p)[2], "BWBWBW");
}

TEST(DisplayWidgets, MarkerIsABlackSquareBetweenWhiteBars) {
  for (const bool unclipped : {false, true}) {
    Picture p;
    grey(p, 7, 5);
    // The point is the top centre of the marker: x 3 puts the black square on columns 2 to 4 and
    // the white bars on columns 1 and 5, from row 1 down to row 3.
    drawMarker(p, Point{3, 1}, unclipped);
    EXPECT_EQ(rows(p), (std::vector<std::string>{".......", ".WBBBW.", ".WBBBW.", ".WBBBW.", "......."}));
  }
  Picture p;
  grey(p, 7, 5);
  // The clip keeps columns 0 to 3 and rows 0 to 2, which cuts off the right part and the last row
  // of the marker.
  p.setClip(Rect{0, 0, 4, 3});
  drawMarker(p, Point{3, 1}, false);
  EXPECT_EQ(rows(p), (std::vector<std::string>{".......", ".WBB...", ".WBB...", ".......", "......."}));
}

TEST(DisplayWidgets, BoxesByFlags) {
  struct Case {
    std::uint32_t flags;
    std::vector<std::string> expected;
  };
  // The untouched row above and below each box. With the grey column on either side, it shows any
  // pixel drawn outside the rectangle.
  const std::string empty = "..........";
  // The corners are set apart from the edges. With 0x001 the dots start black just after the
  // corner, so the top edge is W, then BWBWBW, then W. With 0x0C1 the top and bottom edges are
  // white and the corner pixels stay untouched, while the sides remain dotted.
  const Case cases[] = {
      {0, {empty, ".WBBBBBBW.", ".B......B.", ".B......B.", ".B......B.", ".WBBBBBBW.", empty}},
      {0x001, {empty, ".WBWBWBWW.", ".B......B.", ".W......W.", ".B......B.", ".WBWBWBWW.", empty}},
      {0x002, {empty, ".WBBBBBBW.", ".BBBBBBBB.", ".BBBBBBBB.", ".BBBBBBBB.", ".WBBBBBBW.", empty}},
      {0x040, {empty, ".BWWWWWWB.", ".B......B.", ".B......B.", ".B......B.", ".WBBBBBBW.", empty}},
      {0x080, {empty, ".WBBBBBBW.", ".B......B.", ".B......B.", ".B......B.", ".BWWWWWWB.", empty}},
      {0x100, {empty, ".BBBBBBBB.", ".BBBBBBBB.", ".BBBBBBBB.", ".BBBBBBBB.", ".BBBBBBBB.", empty}},
      {0x0C1, {empty, "..WWWWWW..", ".B......B.", ".W......W.", ".B......B.", "..WWWWWW..", empty}},
      {0x003, {empty, ".WBWBWBWW.", ".BBBBBBBB.", ".WBBBBBBW.", ".BBBBBBBB.", ".WBWBWBWW.", empty}},
  };
  for (const Case& c : cases)
    for (const bool unclipped : {false, true}) {
      Picture p;
      grey(p, 10, 7);
      drawBox(p, Rect{1, 1, 9, 6}, c.flags, unclipped);
      EXPECT_EQ(rows(p), c.expected) << std::hex << c.flags << " unclipped " << unclipped;
    }
  // The example of a 10 × 5 box at the origin: outline, white corners.
  Picture p;
  grey(p, 10, 5);
  drawBox(p, Rect{0, 0, 10, 5}, 0, false);
  EXPECT_EQ(rows(p), (std::vector<std::string>{"WBBBBBBBBW", "B........B", "B........B", "B........B", "WBBBBBBBBW"}));
}

TEST(DisplayWidgets, BoxesNarrowerThanTwoPixelsDrawOnlyWhatFits) {
  struct Case {
    Rect r;
    std::uint32_t flags;
    std::vector<std::string> expected;
  };
  // Corners win where edges shrink. A dotted box one pixel wide and four high has white corners at
  // both ends and B, W between them: W, B, W, W. A 2 by 2 box is all corners, so it is all white.
  // Empty and reversed rectangles draw nothing.
  const Case cases[] = {
      {{2, 1, 2, 5}, 0x001, {".....", ".....", ".....", ".....", ".....", "....."}},  // width 0
      {{1, 3, 4, 3}, 0x000, {".....", ".....", ".....", ".....", ".....", "....."}},  // height 0
      {{3, 2, 1, 4}, 0x002, {".....", ".....", ".....", ".....", ".....", "....."}},  // reversed
      {{2, 1, 3, 5}, 0x001, {".....", "..W..", "..B..", "..W..", "..W..", "....."}},
      {{2, 1, 3, 5}, 0x041, {".....", ".....", "..B..", "..W..", "..W..", "....."}},
      {{0, 2, 5, 3}, 0x001, {".....", ".....", "WBWBW", ".....", ".....", "....."}},
      {{0, 2, 5, 3}, 0x0C1, {".....", ".....", ".WWW.", ".....", ".....", "....."}},
      {{1, 1, 3, 3}, 0x001, {".....", ".WW..", ".WW..", ".....", ".....", "....."}},
  };
  for (const Case& c : cases)
    for (const bool unclipped : {false, true}) {
      Picture p;
      grey(p, 5, 6);
      drawBox(p, c.r, c.flags, unclipped);
      EXPECT_EQ(rows(p), c.expected) << c.r.left << "," << c.r.top << "," << c.r.right << "," << c.r.bottom << " flags "
                                     << std::hex << c.flags;
    }
  // Solid and filled boxes one pixel wide or high stay inside their rectangle.
  for (const std::uint32_t flags : {0x000u, 0x002u, 0x040u, 0x080u, 0x100u}) {
    for (const Rect r : {Rect{2, 1, 3, 5}, Rect{0, 2, 5, 3}}) {
      Picture p;
      grey(p, 5, 6);
      // Drawn unclipped, so no clip can hide a pixel that falls outside the rectangle.
      drawBox(p, r, flags, true);
      const Rect box = changedBox(p);
      EXPECT_TRUE(r.contains(box)) << std::hex << flags;
    }
  }
}

TEST(DisplayWidgets, CharGridInsideAndOutsideTheClip) {
  // The second and third strings are shorter than the drawn width of 4, so reading has to stop at
  // their NUL. Only '#' gives black; any other character, such as 'x', gives white.
  const char* const grid[] = {"#.#.", ".##", "x#"};
  Picture p;
  grey(p, 5, 4);
  drawCharGrid(p, grid, '#', 4, 3);
  // A row shorter than the width ends at its NUL: white after it.
  EXPECT_EQ(rows(p), (std::vector<std::string>{"BWBW.", "WBBW.", "WBWW.", "....."}));
  grey(p, 5, 4);
  // The clip does not shift the grid. Columns 1 and 2 of ".##" give BB, and those of "x#" give B
  // and then white past the NUL.
  p.setClip(Rect{1, 1, 3, 4});
  drawCharGrid(p, grid, '#', 4, 3);
  EXPECT_EQ(rows(p), (std::vector<std::string>{".....", ".BB..", ".BW..", "....."}));
  grey(p, 5, 4);
  p.setClip(Rect{10, 10, 20, 20});  // outside the picture: an empty clip
  drawCharGrid(p, grid, '#', 4, 3);
  EXPECT_EQ(changedBox(p), Rect{});
  // The clip set above lies outside the picture, so with it still active the next call could draw
  // nothing.
  p.resetClip();
  drawCharGrid(p, grid, '#', 40, 3);  // wider than the picture
  EXPECT_EQ(rows(p)[0], "BWBWW");
}

class TextCells : public ::testing::Test {
 protected:
  // Declared before the font, which holds its address: the engine is built first and destroyed
  // last.
  TextEngine engine;
  Font font{dejaVu("DejaVuSans.ttf"), FontDescriptor{"sans", 0, 8, 0, &engine}};
  // A fatal failure in SetUp keeps the test body from running, so a missing font file gives one
  // clear failure.
  void SetUp() override { ASSERT_TRUE(font.loaded()); }
};

TEST_F(TextCells, GridCellCoversItsRectangle) {
  // The cast gives the list a single element type; a bare nullptr beside string literals would not
  // compile.
  for (const char* text : {static_cast<const char*>(nullptr), "", "Cutoff frequency"}) {
    Picture p;
    grey(p, 200, 60);
    drawGridCell(p, font, 1, 2, text);
    // The cell spans 61 by 13 pixels whatever the text is, so the long label must not spill over
    // the frame.
    EXPECT_EQ(changedBox(p), (Rect{65, 34, 126, 47})) << (text ? text : "null");
  }
  // Empty: a dotted frame; with a text: a solid outline with white corners
  // and black text inside.
  Picture dotted, solid;
  grey(dotted, 200, 60);
  grey(solid, 200, 60);
  drawGridCell(dotted, font, 1, 2, "");
  drawGridCell(solid, font, 1, 2, "Cutoff frequency");
  EXPECT_EQ(dotted.pixel(66, 34), kWidgetBlack);
  // The second pixel after the corner tells the frames apart: white when dotted, black when solid.
  EXPECT_EQ(dotted.pixel(67, 34), kWidgetWhite);
  EXPECT_EQ(solid.pixel(67, 34), kWidgetBlack);
  EXPECT_EQ(solid.pixel(65, 34), kWidgetWhite);
  // The rectangle leaves out the outline at columns 65 and 125 and at rows 34 and 46, so only text
  // can count.
  EXPECT_GT(countInk(solid, Rect{66, 37, 125, 46}, false), 4) << "dark text inside";
}

TEST_F(TextCells, TextInBoxKeepsToItsCellAndTakesTheBoxColour) {
  const Rect r{4, 3, 60, 17};
  struct Case {
    const char* text;
    std::uint32_t boxFlags;
  } cases[] = {{nullptr, 0x001},
               {"", 0x000},
               {"A long label that is cropped", 0x000},
               {"A long label that is cropped", 0x001},
               {"Filled", 0x002},
               {"Bar", 0x100}};
  for (const Case& c : cases) {
    Picture drawn, box;
    grey(drawn, 70, 24);
    grey(box, 70, 24);
    drawTextInBox(drawn, font, r, c.text, 0, Point{2, 1}, c.boxFlags);
    // Flags of 0 mean no box at all for drawTextInBox, while drawBox draws a solid outline for 0.
    // The reference must therefore skip the call.
    if (c.boxFlags != 0) drawBox(box, r, c.boxFlags, true);
    // The offset moves only the left and top limits of the text; right and bottom stay those of
    // the box.
    const Rect textRect{r.left + 2, r.top + 1, r.right, r.bottom};
    EXPECT_EQ(differencesOutside(drawn, box, {textRect}), 0) << c.boxFlags;
    const bool hasText = c.text != nullptr && *c.text != '\0';
    if (!hasText) {
      EXPECT_EQ(differencesOutside(drawn, box, {}), 0) << "only the box";
    } else if ((c.boxFlags & 0x102) != 0) {
      // The mask 0x102 joins 0x002 and 0x100, the two flags that make the inside of the box black.
      EXPECT_GT(countInk(drawn, textRect, true), 4) << "light text";
    } else {
      EXPECT_GT(countInk(drawn, textRect, false), 4) << "dark text";
    }
  }
}

TEST_F(TextCells, TwoAndThreeCellsDrawTheirBoxesAndKeepTextInTheirCells) {
  const Rect r{2, 2, 98, 18};
  // Measured from r.left, not from the picture edge: the first cell covers columns 2 to 41 and the
  // second starts at 42.
  const int split = 40;
  const std::vector<Rect> two{{r.left, r.top + 1, r.left + split, r.bottom - 1},
                              {r.left + split, r.top + 1, r.right, r.bottom - 1}};
  const std::vector<Rect> three{{r.left, r.top + 1, r.left + split, r.bottom - 1},
                                {r.left + split, r.top + 1, r.left + split + 15, r.bottom - 1},
                                {r.left + split + 15, r.top + 1, r.right, r.bottom - 1}};
  for (const std::uint32_t flags : {0x000u, 0x001u, 0x002u}) {
    Picture boxes, drawn;
    grey(boxes, 100, 20);
    grey(drawn, 100, 20);
    // Null texts leave only the boxes, which makes this picture the baseline for the one with
    // text.
    drawTwoCells(boxes, font, r, nullptr, nullptr, split, 0, 0, Point{}, flags);
    // The row of W is far wider than its 40 pixels, so it would show in the next cell or outside
    // if it were not held back.
    drawTwoCells(drawn, font, r, "WWWWWWWWWWWWWWWWWWWW", "Right text", split, 0x1000, 0x1, Point{1, 0}, flags);
    Picture expected;
    grey(expected, 100, 20);
    if (flags != 0) {
      drawBox(expected, r, flags, true);
      // The cells go on top of the outer box, and the order shows. With 0x001 the outer box makes
      // (2, 3) black, then the first cell puts its white corner there.
      for (const Rect& cell : two) drawBox(expected, cell, flags, true);
    }
    EXPECT_EQ(rows(boxes), rows(expected)) << flags;
    EXPECT_EQ(differencesOutside(drawn, boxes, two), 0) << flags;
    for (const Rect& cell : two) EXPECT_GT(differencesInside(drawn, boxes, cell), 4) << "text in each cell " << flags;

    Picture threeBoxes, threeDrawn;
    grey(threeBoxes, 100, 20);
    grey(threeDrawn, 100, 20);
    drawThreeCells(threeBoxes, font, r, nullptr, nullptr, nullptr, split, 15, 0, 0, 0, Point{}, flags);
    drawThreeCells(threeDrawn, font, r, "WWWWWWWWWWWWW", "88", "tail text", split, 15, 0x1000, 0x1, 0x1000, Point{},
                   flags);
    EXPECT_EQ(differencesOutside(threeDrawn, threeBoxes, three), 0) << flags;
    for (const Rect& cell : three) EXPECT_GT(differencesInside(threeDrawn, threeBoxes, cell), 4) << flags;
  }
}

TEST_F(TextCells, TheHighlightBarIsKeptToAPictureNarrowerThanIt) {
  // The bar is 255 pixels wide; on a 100-pixel picture it covers the rows
  // r.top + 1 to r.bottom - 2 from edge to edge and nothing below them.
  Picture p;
  grey(p, 100, 20);
  const Rect r{10, 2, 90, 12};
  drawTwoCells(p, font, r, nullptr, nullptr, 30, 0, 0, Point{}, BoxHighlighted);
  for (int y = 0; y < 20; ++y) {
    const bool bar = y >= r.top + 1 && y < r.bottom - 1;
    // With r from 2 to 12, rows 3 to 10 are fully black. They reach all 100 columns although r
    // spans only 10 to 89, so the sides of r do not limit the bar.
    EXPECT_EQ(countColour(p, Rect{0, y, 100, y + 1}, kWidgetBlack), bar ? 100 : 0) << y;
  }
  // On a screen 255 pixels wide or more: from x 0 to 254.
  Picture wide;
  grey(wide, 300, 20);
  drawThreeCells(wide, font, r, nullptr, nullptr, nullptr, 30, 15, 0, 0, 0, Point{}, BoxHighlighted);
  EXPECT_EQ(changedBox(wide), (Rect{0, 3, 255, 11}));
  // An active clip keeps it too.
  Picture clipped;
  grey(clipped, 300, 20);
  clipped.setClip(Rect{5, 0, 50, 20});
  drawTwoCells(clipped, font, Rect{0, 2, 40, 12}, nullptr, nullptr, 20, 0, 0, Point{}, BoxHighlighted);
  // The clip, not the bar's width of 255 or the rectangle's right side of 40, decides where the
  // bar ends.
  EXPECT_EQ(changedBox(clipped).right, 50);
}

TEST_F(TextCells, CellRowsHighlightTheChosenRow) {
  const Rect r{0, 0, 120, 24};
  const std::array<const char*, 4> texts{"up 1", "low 1", "up 2", "low 2"};
  struct Case {
    std::uint32_t flags;
    bool upper, lower;
  } cases[] = {{0, false, false}, {0x100, true, false}, {0x200, false, true}, {0x300, true, true}};
  for (const Case& c : cases) {
    Picture p;
    grey(p, 255, 24);
    // The height of 24 is shared by two rows of 12. The bar is counted from column 130, to the
    // right of r, where no text can disturb it: 125 columns by 10 rows.
    drawTwoCellRows(p, font, 50, r, texts, c.flags);
    // Upper row 0..11, bar rows 1..10; lower 12..23, bar rows 13..22.
    EXPECT_EQ(countColour(p, Rect{130, 1, 255, 11}, kWidgetBlack) == 125 * 10, c.upper) << c.flags;
    EXPECT_EQ(countColour(p, Rect{130, 13, 255, 23}, kWidgetBlack) == 125 * 10, c.lower) << c.flags;
    // Texts stay in their cells; a highlighted row shows white text.
    const std::vector<Rect> cells{{0, 1, 50, 11}, {50, 1, 120, 11}, {0, 13, 50, 23}, {50, 13, 120, 23}};
    Picture bare;
    grey(bare, 255, 24);
    // Drawn with the same flags, so the bars cancel out in the comparison and only text remains as
    // a difference.
    drawTwoCellRows(bare, font, 50, r, {nullptr, nullptr, nullptr, nullptr}, c.flags);
    EXPECT_EQ(differencesOutside(p, bare, cells), 0);
    // A highlighted row has a black background, so its ink is counted as light; otherwise it is
    // counted as dark.
    EXPECT_GT(countInk(p, Rect{0, 1, 50, 11}, c.upper), 4) << c.flags;
    EXPECT_GT(countInk(p, Rect{0, 13, 50, 23}, c.lower), 4) << c.flags;
  }
  const std::array<const char*, 6> six{"a", "b", "88", "99", "c", "d"};
  Picture p, bare;
  grey(p, 255, 24);
  grey(bare, 255, 24);
  drawThreeCellRows(p, font, 40, r, six, 0x200);
  drawThreeCellRows(bare, font, 40, r, {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}, 0x200);
  // The middle cell is 15 pixels wide, columns 40 to 54, though the call passes only the split of
  // 40.
  const std::vector<Rect> cells{{0, 1, 40, 11},  {40, 1, 55, 11},  {55, 1, 120, 11},
                                {0, 13, 40, 23}, {40, 13, 55, 23}, {55, 13, 120, 23}};
  EXPECT_EQ(differencesOutside(p, bare, cells), 0);
  // The middle cell's text is right-aligned: its ink ends near the cell's
  // right edge.
  int rightmost = -1;
  for (int y = 1; y < 11; ++y)
    for (int x = 40; x < 55; ++x)
      if (p.pixel(x, y) != bare.pixel(x, y)) rightmost = std::max(rightmost, x);
  // The last column of the cell is 54, so at most two empty columns may follow the ink.
  EXPECT_GE(rightmost, 52);
}

TEST_F(TextCells, TextCroppedCropsToTheRectangle) {
  Picture drawn, expected;
  grey(drawn, 80, 16);
  grey(expected, 80, 16);
  const Rect r{1, 1, 41, 15};
  drawTextCropped(drawn, font, r, "A label much too long for its place", kWidgetBlack, 0x1000);
  const std::string cropped =
      YQ::UIA::displayStringCropper().cropString("A label much too long for its place", font, 40);
  // The full label ends in 'e', so a final dot proves that it was cropped and the comparison
  // really covers a shortened text.
  ASSERT_EQ(cropped.back(), '.');
  font.drawText(expected, r, cropped, kWidgetBlack, 0x1000);
  EXPECT_EQ(rows(drawn), rows(expected));
  grey(drawn, 80, 16);
  drawTextCropped(drawn, font, r, "", kWidgetBlack, 0);
  // Both calls draw on the same picture before the check, so a pixel from either the empty or the
  // null text would show.
  drawTextCropped(drawn, font, r, nullptr, kWidgetBlack, 0);
  EXPECT_EQ(changedBox(drawn), Rect{});
}

TEST(DisplayWidgetFonts, LoadDisplayFontsTakesTheSixResources) {
  const char* const files[] = {"DejaVuSans.ttf",      "DejaVuSans-Bold.ttf",     "DejaVuSansMono.ttf",
                               "DejaVuSerif.ttf",     "DejaVuSansCondensed.ttf", "DejaVuSans-Oblique.ttf",
                               "DejaVuSerif-Bold.ttf"};  // ids 11 to 17
  // The registrations receive pointers into these vectors. All files are loaded before the first
  // registration, and the vectors are declared earlier than the list, so they outlive it.
  std::vector<std::vector<std::uint8_t>> bytes;
  for (const char* f : files) bytes.push_back(dejaVu(f));
  TextEngine engine;
  std::array<Font, 6> fonts;
  loadDisplayFonts(fonts, &engine);
  for (const Font& f : fonts) EXPECT_FALSE(f.loaded()) << "no resources yet: empty fonts";

  // A list builds each registration in place and does not move it when more are added.
  std::list<platform::ScopedModuleResource> registered;
  for (int id = 11; id <= 17; ++id) {
    const auto& b = bytes[static_cast<std::size_t>(id - 11)];
    // Catches a font file that could not be read, before its empty data is registered.
    ASSERT_FALSE(b.empty());
    registered.emplace_back("TTFd", std::to_string(id), b.data(), b.size());
    ASSERT_TRUE(registered.back().registered());
  }
  loadDisplayFonts(fonts, &engine);
  // The resource expected in each font slot. Slot 0 takes id 12, which is index 1 of the files,
  // DejaVuSans-Bold. Id 16 is registered too but belongs to no slot.
  const int ids[] = {12, 11, 13, 14, 17, 15};
  const int sizes[] = {8, 8, 6, 8, 8, 8};
  // A separate engine keeps the reference fonts apart from the engine given to the loaded ones.
  TextEngine reference;
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(fonts[i].loaded()) << i;
    EXPECT_EQ(fonts[i].resourceId(), ids[i]);
    EXPECT_EQ(fonts[i].pixelSize(), sizes[i]);
    EXPECT_EQ(fonts[i].engine(), &engine);
    EXPECT_FALSE(fonts[i].underline());
    EXPECT_FALSE(fonts[i].hinted());
    const Font direct(bytes[static_cast<std::size_t>(ids[i] - 11)],
                      FontDescriptor{std::to_string(i), 0, sizes[i], 0, &reference});
    // The id alone does not prove which bytes were used. Equal text width and line height tie the
    // loaded font to the file behind that id.
    EXPECT_EQ(fonts[i].textWidth("Widget 42 mmm"), direct.textWidth("Widget 42 mmm")) << i;
    EXPECT_EQ(fonts[i].lineHeight(), direct.lineHeight()) << i;
  }
}

}  // namespace
