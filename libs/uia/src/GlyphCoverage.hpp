#pragma once
// How the text engine turns FreeType's glyph bitmaps into coverage rows, and
// how large a glyph it keeps. Internal to the picture library (its tests
// reach it here); not part of the public headers.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdint>

#include "yq/uia/TextEngine.hpp"

namespace YQ::UIA::DETAIL {

// The largest glyph bitmap a face keeps, per direction: 8 em plus 16 pixels,
// the em being the face's pixel size in that direction (its ppem). Real
// glyphs stay within a few em (the tallest of the DejaVu families, a math
// delimiter, is under 5 em even at 4 pixels); a glyph beyond this is refused
// before FreeType renders it, so a font's outline cannot make one glyph cost
// more than about 64 em² of coverage.
inline constexpr std::int64_t kGlyphExtentEms = 8;
inline constexpr std::int64_t kGlyphExtentMargin = 16;
constexpr std::int64_t maxGlyphExtent(std::uint32_t ppem) { return kGlyphExtentEms * ppem + kGlyphExtentMargin; }

// The longest outline a glyph keeps, against its bitmap: 32 times the
// bitmap's width plus its height, the outline's length being the sum over
// its segments (control points joined in order, each contour closed) of
// their width plus their height. FreeType's rasteriser visits every pixel
// cell a segment crosses, so its work grows with that length, not with the
// bitmap: a zigzag of 1,003 corners filling a 336-pixel box is 337,000
// pixels long and takes FreeType 0.4 s to render, where the filled box takes
// 10 µs. Real glyphs are short against their box: the longest of the DejaVu
// families, at every size from 1 to 64 pixels, hinted or not, is 11 times
// its bitmap's width plus height (a bold symbol of about 250 points). An
// outline beyond the limit is refused before FreeType renders it, so one
// glyph costs at most about 64 times its box's side in cells.
inline constexpr std::int64_t kOutlineLengthPerBoxPixel = 32;
constexpr std::int64_t maxOutlineLength(std::int64_t width, std::int64_t rows) {
  return kOutlineLengthPerBoxPixel * (width + rows) * 64;  // 26.6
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
