#pragma once
// Tiny TrueType files made in the tests: outlines of one closed polygon per
// glyph, a Unicode character map, and optionally embedded bitmap strikes
// (EBLC/EBDT) of 1, 2, 4 or 8 bits per pixel. No hinting instructions, no
// name table; just what FreeType needs to open, size and render them.
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace uia_test {

// One glyph's outline: the on-curve corners of one contour, in font units
// (none: an empty glyph).
using TestOutline = std::vector<std::array<std::int16_t, 2>>;

// One glyph of a strike: small metrics and byte-aligned rows of `bitDepth`
// bits per pixel, most significant bits first (EBDT image format 1).
struct TestStrikeGlyph {
  std::uint8_t width = 0;
  std::uint8_t height = 0;
  std::int8_t bearingX = 0;
  std::int8_t bearingY = 0;
  std::uint8_t advance = 0;
  std::vector<std::uint8_t> rows;  // height rows of ceil(width * bitDepth / 8) bytes
};

// A strike of glyphs 1 .. glyphs.size() at one pixel size.
struct TestStrike {
  std::uint8_t ppem = 0;
  std::uint8_t bitDepth = 1;
  std::vector<TestStrikeGlyph> glyphs;
};

struct TestFont {
  std::uint16_t unitsPerEm = 1024;
  std::array<std::int16_t, 4> headBox{0, -256, 1024, 1024};  // xMin, yMin, xMax, yMax
  std::vector<TestOutline> glyphs;                           // glyph 0 is the missing glyph
  // Composite glyphs, numbered on after `glyphs`: each of one component, the
  // glyph of the given number (one of `glyphs`, not empty) where it stands.
  std::vector<std::uint16_t> composites;
  std::vector<std::pair<std::uint16_t, std::uint16_t>> map;  // character code -> glyph, ascending codes
  std::vector<TestStrike> strikes;
};

// The bytes of a TrueType file of the font.
std::vector<std::uint8_t> buildTrueType(const TestFont& font);

// An outline of the rectangle from (x0, y0) to (x1, y1).
TestOutline rectangle(std::int16_t x0, std::int16_t y0, std::int16_t x1, std::int16_t y1);

// A zigzag of `points` corners (at least 2) from (0, 0) to (width, 0) or
// (width, height), evenly apart across, alternately on the bottom and the
// top edge of the box from (0, 0) to (width, height).
TestOutline zigzag(std::size_t points, std::int16_t width, std::int16_t height);

// The font of a hostile zigzag: its glyph 1, a zigzag of `points` corners
// filling the largest square the text engine keeps at 40 pixels (8 em plus 16
// pixels a side, 336 pixels), is the glyph of 'A', 'B' and 'C'; its missing
// glyph (of '?' and every other code) is a small rectangle.
std::vector<std::uint8_t> zigzagFont(std::size_t points);

// A font of many glyphs of one outline: glyph 1 is `outline`, and the
// `copies` glyphs after it are composites of glyph 1 alone, mapped from the
// codes `firstCode` on, one each, so that each code is a glyph of its own
// that the font stores in 18 bytes. The missing glyph (of every other code)
// is a small rectangle.
std::vector<std::uint8_t> compositeFont(const TestOutline& outline, std::size_t copies, std::uint16_t firstCode);

// The side, in font units of a 1024-unit em, of the largest square the text
// engine keeps at `ppem` pixels (8 em plus 16 pixels a side): the square
// from 0 to it covers exactly that many pixels.
std::int16_t largestSquareUnits(int ppem);

// The dearest glyph the text engine keeps at `ppem` pixels, `copies` times
// over (compositeFont): a zigzag of 29 corners across the largest square,
// 29 being the most whose outline stays within the engine's 256 em plus 64
// pixels (at 40, 100 and 300 pixels, hinted or not). 7.3 KB for 200 copies.
std::vector<std::uint8_t> dearestGlyphFont(int ppem, std::size_t copies, std::uint16_t firstCode);

}  // namespace uia_test
