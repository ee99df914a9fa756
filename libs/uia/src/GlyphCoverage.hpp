#pragma once
// How the text engine turns FreeType's glyph bitmaps into coverage rows, and
// how large a glyph it keeps. Internal to the picture library (its tests
// reach it here); not part of the public headers.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdint>

#include "yq/uia/TextEngine.hpp"

namespace YQ::UIA::DETAIL {

// The largest glyph bitmap a face keeps: per direction 32 em plus 16
// pixels, and in all as many pixels as a square of 8 em plus 16 pixels a
// side, the em being the face's pixel size in each direction (its ppem).
// Real glyphs stay well inside: across Debian's fonts of many scripts (Noto,
// Noto CJK, DejaVu, FreeFont, Amiri, Symbola, STIX, Libertine, KACST,
// Scheherazade and more), the widest is the Bismillah ligature U+FDFD of
// Amiri, 11.5 em wide and 18.4 em² in all; the tallest is 4.3 em (a DejaVu
// Math delimiter), and hinted at 1 pixel a Symbola glyph is 28 pixels tall,
// which the 16 pixels added cover. A glyph beyond this is refused before
// FreeType renders it, so a font's outline cannot make one glyph cost more
// than about 64 em² of coverage.
inline constexpr std::int64_t kGlyphExtentEms = 32;
inline constexpr std::int64_t kGlyphAreaSideEms = 8;
inline constexpr std::int64_t kGlyphExtentMargin = 16;
constexpr std::int64_t maxGlyphExtent(std::uint32_t ppem) { return kGlyphExtentEms * ppem + kGlyphExtentMargin; }
constexpr std::int64_t maxGlyphArea(std::uint32_t xPpem, std::uint32_t yPpem) {
  return (kGlyphAreaSideEms * xPpem + kGlyphExtentMargin) * (kGlyphAreaSideEms * yPpem + kGlyphExtentMargin);
}
// Whether a bitmap of `width` by `rows` pixels is within the bounds above.
constexpr bool glyphSizeWithin(std::int64_t width, std::int64_t rows, std::uint32_t xPpem, std::uint32_t yPpem) {
  return width <= maxGlyphExtent(xPpem) && rows <= maxGlyphExtent(yPpem) && width * rows <= maxGlyphArea(xPpem, yPpem);
}

// The longest outline a glyph keeps: 256 em plus 64 pixels, the outline's
// length being the sum over its segments (control points joined in order,
// each contour closed) of their width plus their height, and the em the
// larger of the face's two pixel sizes. FreeType's rasteriser visits every
// pixel cell a segment crosses, and when the cells outgrow its pool it
// splits the glyph into bands and walks the outline again for each, so its
// work grows with the square of that length: a zigzag of 1,003 corners
// filling a 336-pixel box is 337,000 pixels long and takes FreeType 0.4 s
// to render, where the filled box takes 10 µs. Real glyphs are short: the
// longest across the fonts named above, hinted or not, is Amiri's
// Bismillah at 72.4 em (Symbola's milky way U+1F30C, 32 times its box's
// width plus height, is 61 em), so a hostile outline costs at most about
// (256 / 72)², some 13 times, what the dearest real glyph of the size costs.
// Measured at 40 pixels, one glyph from a cold cache
// (libs/uia/bench/text_drawing.cpp, "coldglyph"; Release build, ten runs on
// an 8-thread 2.1 GHz machine that other builds shared): the dearest outline
// kept, a zigzag of 29 corners across the largest square, took 0.86 to
// 1.45 ms, and Amiri's Bismillah 0.22 to 0.33 ms, about 4 times less. On
// the machine loaded far beyond its threads (load average 30) the zigzag
// took 2.5 to 2.7 ms of wall-clock time (0.9 to 1.3 ms of CPU), and 12 ms
// has been seen. An outline beyond the limit is refused before FreeType
// renders it.
inline constexpr std::int64_t kOutlineLengthEms = 256;
inline constexpr std::int64_t kOutlineLengthMargin = 64;
constexpr std::int64_t maxOutlineLength(std::uint32_t ppem) {
  return (kOutlineLengthEms * ppem + kOutlineLengthMargin) * 64;  // 26.6
}

// Whether an outline's length (as above, 26.6) is at most `limit`; counting
// stops at the first segment past it. False for an outline whose contour
// ends do not rise within its points.
bool outlineLengthWithin(const FT_Outline& outline, std::int64_t limit);

// The pixels an extent from `min` to `max` (26.6 fixed point) covers once
// rounded out to whole pixels, as FreeType places a rendered bitmap.
constexpr std::int64_t pixelSpan(std::int64_t min, std::int64_t max) {
  const std::int64_t low = min >> 6;  // floor
  const std::int64_t high = (max >> 6) + ((max & 63) != 0 ? 1 : 0);
  return high > low ? high - low : 0;
}

// The 8-bit coverage (0 empty, 255 full) of a FreeType bitmap into `glyph`'s
// width, rows, pitch and coverage, top row first whatever the sign of the
// bitmap's pitch. An 8-bit bitmap of 256 levels is copied as it is (pitch
// included); any other mode FreeType converts (1, 2 and 4 bits, colour)
// becomes rows of `width` bytes, its levels stretched to 0..255. An empty
// bitmap of another mode leaves the glyph empty. False when FreeType cannot
// convert the bitmap.
bool coverageFromBitmap(FT_Library library, const FT_Bitmap& bitmap, GlyphBitmap& glyph);

}  // namespace YQ::UIA::DETAIL
