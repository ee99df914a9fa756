#pragma once
// The widget kit of monochrome controller screens drawn on the host: dotted
// lines, a slider marker, boxes with dotted or solid frames and cleared
// corners, text cells (one row of two or three cells, two such rows, a grid
// of 64 × 16 cells), a picture made from a grid of characters, and the six
// fonts such a screen uses. Everything is black 0xFF000000 or white
// 0xFFFFFFFF.
//
// An `unclipped` flag picks the picture's unclipped primitives (callers pass
// coordinates inside the picture); otherwise the clipped ones, and single
// pixels are written only inside the picture's drawable area. The text-cell
// helpers draw their boxes unclipped. Text flags are those of
// YQ::UIA::Font::drawText; texts are UTF-8, null meaning empty.
#include <array>
#include <cstdint>

#include "yq/uia/Font.hpp"
#include "yq/uia/Geometry.hpp"
#include "yq/uia/Picture.hpp"

namespace YQ::Ember2 {

inline constexpr std::uint32_t kWidgetBlack = 0xFF000000;
inline constexpr std::uint32_t kWidgetWhite = 0xFFFFFFFF;

// Box flags.
inline constexpr std::uint32_t BoxDotted = 0x001;          // dotted frame
inline constexpr std::uint32_t BoxFilled = 0x002;          // filled black
inline constexpr std::uint32_t BoxOpenTop = 0x040;         // no top edge
inline constexpr std::uint32_t BoxOpenBottom = 0x080;      // no bottom edge
inline constexpr std::uint32_t BoxHighlighted = 0x100;     // filled black, a highlighted row; corners stay
inline constexpr std::uint32_t BoxHighlightLower = 0x200;  // two-row helpers: the lower row highlighted

// count pixels from start, black at even steps and white at odd ones.
void drawDottedHorizontalLine(YQ::UIA::Picture& picture, YQ::UIA::Point start, std::uint32_t count, bool unclipped);
void drawDottedVerticalLine(YQ::UIA::Picture& picture, YQ::UIA::Point start, std::uint32_t count, bool unclipped);

// A black 3 × 3 square with its top left at (x − 1, y), between white
// vertical lines of 3 pixels at x − 2 and x + 2.
void drawMarker(YQ::UIA::Picture& picture, YQ::UIA::Point at, bool unclipped);

// A box by the box flags: filled, outlined or dotted, open edges whitened,
// corner pixels white unless highlighted. A rectangle narrower or lower than
// 2 pixels gets only what fits; one of width or height 0 nothing.
void drawBox(YQ::UIA::Picture& picture, const YQ::UIA::Rect& r, std::uint32_t boxFlags, bool unclipped);

// The text cropped to r's width with the display cropper (whole characters
// and "."), then drawn; nothing for an empty text.
void drawTextCropped(YQ::UIA::Picture& picture, const YQ::UIA::Font& font, const YQ::UIA::Rect& r, const char* text,
                     std::uint32_t colour, std::int32_t textFlags);

// The box (when boxFlags ≠ 0), then the cropped text in r with its left and
// top moved by offset, white on a filled box and black otherwise.
void drawTextInBox(YQ::UIA::Picture& picture, const YQ::UIA::Font& font, const YQ::UIA::Rect& r, const char* text,
                   std::int32_t textFlags, YQ::UIA::Point offset, std::uint32_t boxFlags);

// One row of cells: [left, left + split) and [left + split, right), one row
// in from r's top and bottom. BoxHighlighted paints a black bar from x 0,
// 255 pixels wide (the width of the screens it is made for), kept to the
// picture; other box flags draw r's box. Each cell is a drawTextInBox.
void drawTwoCells(YQ::UIA::Picture& picture, const YQ::UIA::Font& font, const YQ::UIA::Rect& r, const char* text1,
                  const char* text2, std::int32_t split, std::int32_t textFlags1, std::int32_t textFlags2,
                  YQ::UIA::Point offset, std::uint32_t boxFlags);
// As drawTwoCells with the cells [left, left + split1),
// [left + split1, left + split1 + width2) and [left + split1 + width2, right).
void drawThreeCells(YQ::UIA::Picture& picture, const YQ::UIA::Font& font, const YQ::UIA::Rect& r, const char* text1,
                    const char* text2, const char* text3, std::int32_t split1, std::int32_t width2,
                    std::int32_t textFlags1, std::int32_t textFlags2, std::int32_t textFlags3, YQ::UIA::Point offset,
                    std::uint32_t boxFlags);

// Two rows of cells in the upper and lower half of r, left-aligned texts
// (the middle cell of three right-aligned, 15 pixels wide). The texts come
// column by column: upper, then lower text of the first cell, then of the
// second (and third). The upper row takes boxFlags & BoxHighlighted, the
// lower BoxHighlighted when boxFlags has BoxHighlightLower.
void drawTwoCellRows(YQ::UIA::Picture& picture, const YQ::UIA::Font& font, std::int32_t split, const YQ::UIA::Rect& r,
                     const std::array<const char*, 4>& texts, std::uint32_t boxFlags);
void drawThreeCellRows(YQ::UIA::Picture& picture, const YQ::UIA::Font& font, std::int32_t split, const YQ::UIA::Rect& r,
                       const std::array<const char*, 6>& texts, std::uint32_t boxFlags);

// The cell (column, row) of the 64 × 16 grid, {64 c + 1, 16 r + 2, 64 c + 62,
// 16 r + 15}: a text in a solid outline, or a dotted frame when it is empty.
void drawGridCell(YQ::UIA::Picture& picture, const YQ::UIA::Font& font, std::int32_t column, std::int32_t row,
                  const char* text);

// Pixel (j, i) for i < height, j < width: black where rows[i][j] is ch,
// white elsewhere, written only inside the drawable area.
void drawCharGrid(YQ::UIA::Picture& picture, const char* const* rows, char ch, std::int32_t width, std::int32_t height);

// The six fonts of a screen, from the "TTFd" resources 12, 11, 13, 14, 17
// and 15 at 8 pixels (13 at 6); a missing resource leaves its font empty.
void loadDisplayFonts(std::array<YQ::UIA::Font, 6>& fonts, YQ::UIA::TextEngine* engine);

}  // namespace YQ::Ember2
