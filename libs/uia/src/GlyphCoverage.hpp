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
