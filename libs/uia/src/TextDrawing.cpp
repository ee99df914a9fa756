// Drawing and measuring text with a Font.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "yq/uia/Font.hpp"
#include "yq/uia/Picture.hpp"
#include "yq/unicode.hpp"

namespace YQ::UIA {

namespace {

using CharIterator = yq::unicode::utf8_character_iterator;
// Measuring and drawing walk the text in this one mode, so both see the same characters and the
// widths agree with what is drawn.
constexpr auto kComposed = yq::unicode::character_mode::composed;

// A character that continues a line: not the end (0), not a byte sequence
// that is not UTF-8 (−1), not a line feed.
bool continuesLine(const CharIterator& it) { return (*it)[0] > 0 && (*it)[0] != '\n'; }

std::int32_t saturate32(std::int64_t v) {
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// A null `end` means that the text runs to its terminating zero.
CharIterator iteratorOver(const char* begin, const char* end) {
  return end != nullptr ? CharIterator(begin, end, kComposed) : CharIterator(begin, kComposed);
}

// The advances of the line at `it` (moved to the line's end); −1 as soon as
// the sum reaches `limit` before the line ends.
std::int64_t lineWidthBelow(const Font& font, CharIterator& it, std::int64_t limit) {
  std::int64_t sum = 0;
  for (; continuesLine(it); ++it) {
    sum += font.charAdvance((*it)[0]);
    // Leaves `it` in the middle of the line, so a caller that still needs its position must pass a
    // copy.
    if (sum >= limit) return -1;
  }
  return sum;
}

// The pen's start in a width for a line of `width` (−1: as wide or wider).
std::int64_t lineOffset(std::int64_t width, std::int32_t flags, std::int64_t w) {
  // A line that does not fit starts at the left edge, so its beginning stays visible whatever the
  // alignment.
  if (width < 0 || width >= w) return 0;
  if ((flags & Font::AlignRight) != 0) return w - width;
  // An odd gap rounds up: a line of 75 in a width of 100 starts at 13, where right alignment would
  // give 25.
  return (w - width + 1) / 2;
}

}  // namespace

std::int32_t Font::glyphAdvance(const GlyphBitmap& glyph) {
  // The advance is in 64ths of a pixel. In the default rounding mode halves go to the even number:
  // 544 (8.5) gives 8 and 608 (9.5) gives 10.
  return static_cast<std::int32_t>(std::nearbyint(glyph.advance / 64.0));
}

std::int32_t Font::charAdvance(std::int32_t code) const {
  DETAIL::FTRenderCache* cache = renderCache();
  if (cache == nullptr) return 0;
  // getGlyph() falls back to the glyph of '?', so a character that can't be rendered is measured
  // with the same substitute that is drawn for it.
  const GlyphBitmap* glyph = cache->getGlyph(static_cast<std::uint32_t>(code));
  return glyph != nullptr ? glyphAdvance(*glyph) : 0;
}

// Measures a single line: the walk ends at the first line feed, at a zero or at bytes that are not
// UTF-8, even when `length` reaches further.
std::int32_t Font::textWidth(const char* text, std::int32_t length) const {
  if (text == nullptr) return 0;
  std::int64_t sum = 0;
  for (CharIterator it = iteratorOver(text, length >= 0 ? text + length : nullptr); continuesLine(it); ++it)
    sum += charAdvance((*it)[0]);
  return saturate32(sum);
}

std::int32_t Font::textWidth(const std::string& text, std::int32_t length) const {
  // A length past the string is its end.
  if (length >= 0 && static_cast<std::size_t>(length) > text.size()) length = -1;
  return textWidth(text.c_str(), length);
}

std::int32_t Font::maxLineWidth(const std::string& text) const {
  std::int32_t widest = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t feed = text.find('\n', start);
    if (feed == std::string::npos) return std::max(widest, textWidth(text.c_str() + start, -1));
    // The explicit length stops at the feed; the last line, which has none, is measured up to the
    // terminating zero instead.
    widest = std::max(widest, textWidth(text.data() + start, saturate32(static_cast<std::int64_t>(feed - start))));
    start = feed + 1;
  }
}

// Returns a count of bytes, not characters, so that the caller can cut the text there. Without an
// overflow it is the length up to the line's end.
std::int32_t Font::fitLength(const char* text, std::int32_t width, std::int32_t mode) const {
  if (width <= 0 || text == nullptr) return 0;
  std::int64_t sum = 0;
  CharIterator it(text, kComposed);
  for (; continuesLine(it); ++it) {
    const std::int64_t next = sum + charAdvance((*it)[0]);
    if (next > width) {
      // FitNearest takes the character when it overshoots by less than the gap it would leave.
      // With width 10 and sum 7, an advance of 5 overshoots by 2 against a gap of 3 and is
      // included; an advance of 6 ties at 3 and is left out.
      const bool include = mode == FitNearest ? next - width < width - sum : mode == FitOneMore;
      return saturate32((include ? it.position() : it.start()) - text);
    }
    sum = next;
  }
  return saturate32(it.start() - text);
}

std::int32_t Font::fitLength(const std::string& text, std::int32_t width, std::int32_t mode) const {
  return fitLength(text.c_str(), width, mode);
}

std::int32_t Font::fitLength(const std::string& text, std::int32_t width, bool wholeOnly) const {
  return fitLength(text.c_str(), width, wholeOnly ? FitWhole : FitOneMore);
}

std::int32_t Font::alignmentOffset(const char* text, std::int32_t flags, std::int32_t width) const {
  // AlignLeft wins over AlignRight when both are set; with neither flag the line is centred.
  if ((flags & AlignLeft) != 0 || text == nullptr) return 0;
  CharIterator it(text, kComposed);
  return saturate32(lineOffset(lineWidthBelow(*this, it, width), flags, width));
}

std::int32_t Font::alignmentOffset(const std::string& text, std::int32_t flags, std::int32_t width) const {
  return alignmentOffset(text.c_str(), flags, width);
}

void Font::drawGlyph(Picture& picture, std::int32_t x, std::int32_t y, const GlyphBitmap& glyph,
                     std::uint32_t colour) const {
  // Comes before the bitmap checks so that a space, which has an advance but no pixels, is
  // underlined too. Each piece is as wide as the pen's step, so neighbouring pieces join up.
  if (m_underline) {
    if (const DETAIL::FTRenderCache* cache = renderCache())
      picture.paintRect(x, saturate32(std::int64_t{y} - cache->underlinePosition()), glyphAdvance(glyph),
                        cache->underlineThickness(), colour);
  }
  const std::int64_t width = glyph.width, rows = glyph.rows, pitch = glyph.pitch;
  if (width <= 0 || rows <= 0 || pitch < width) return;
  // A bitmap whose rows are not all in its coverage bytes draws nothing.
  if (static_cast<std::int64_t>(glyph.coverage.size()) < (rows - 1) * pitch + width) return;
  const std::uint32_t alpha = colour >> 24;
  if (alpha == 0) return;
  const Rect area = picture.drawableArea();
  const std::int64_t left = std::int64_t{x} + glyph.left;
  const std::int64_t top = std::int64_t{y} - glyph.top;
  // Clips in the glyph's own columns and rows. With left −3, width 10 and an area from 0 to 5, c0
  // is 3 and c1 is 8, so columns 3 to 7 land on pixels 0 to 4. It also keeps the coordinates given
  // to pixelAt() within 32 bits.
  const std::int64_t c0 = std::max<std::int64_t>(0, area.left - left);
  const std::int64_t c1 = std::min<std::int64_t>(width, area.right - left);
  const std::int64_t r0 = std::max<std::int64_t>(0, area.top - top);
  const std::int64_t r1 = std::min<std::int64_t>(rows, area.bottom - top);
  if (c0 >= c1 || r0 >= r1) return;
  // Red and blue blend side by side in one word: with weights 256 − a and a
  // each lane's sum stays below 255 × 256, so the lanes never meet. A
  // coverage of 0 (a = 0) leaves the pixel as it is, without a branch.
  const std::uint32_t inkRB = colour & 0x00FF00FF, inkG = colour & 0x0000FF00;
  const auto blendRow = [&](const std::uint8_t* cover, std::uint32_t* px, std::int64_t n, auto weight) {
    for (std::int64_t i = 0; i < n; ++i) {
      const std::uint32_t a = weight(cover[i]);
      const std::uint32_t p = px[i];
      // The weights add up to 256, so the division is a shift and a colour blended over itself
      // stays exact. At full weight the old pixel still counts 1/256: 255 over 0 gives 65025 >> 8
      // = 254.
      const std::uint32_t keep = 256 - a;
      const std::uint32_t rb = (((p & 0x00FF00FF) * keep + inkRB * a) >> 8) & 0x00FF00FF;
      const std::uint32_t g = (((p & 0x0000FF00) * keep + inkG * a) >> 8) & 0x0000FF00;
      // Alpha is added and capped, not blended like the colours: 200 with a weight of 100 becomes
      // 255.
      const std::uint32_t pa = std::min<std::uint32_t>(255, (p >> 24) + a);
      px[i] = pa << 24 | rb | g;
    }
  };
  for (std::int64_t row = r0; row < r1; ++row) {
    const std::uint8_t* cover = glyph.coverage.data() + row * pitch + c0;
    std::uint32_t* px = picture.pixelAt(static_cast<std::int32_t>(left + c0), static_cast<std::int32_t>(top + row));
    // An opaque colour uses the coverage as it is, which equals v * 255 / 255 without a division
    // for each pixel. Otherwise it is scaled down: coverage 200 at alpha 128 gives 100.
    if (alpha == 255)
      blendRow(cover, px, c1 - c0, [](std::uint32_t v) { return v; });
    else
      blendRow(cover, px, c1 - c0, [alpha](std::uint32_t v) { return v * alpha / 255; });
  }
}

void Font::drawText(Picture& picture, const Rect& r, const std::string& text, std::uint32_t colour,
                    std::int32_t flags) const {
  drawText(picture, r, text.c_str(), colour, flags);
}

void Font::drawText(Picture& picture, const Rect& r, const char* text, std::uint32_t colour, std::int32_t flags) const {
  DETAIL::FTRenderCache* cache = renderCache();
  if (cache == nullptr || text == nullptr || *text == '\0' || r.right <= r.left || r.bottom <= r.top) return;
  ClipScope scope(picture, r);
  const std::int64_t lineHeight = cache->lineHeight();
  // For a rectangle from 0 to 40, line height 20 and ascent 15, the baseline is 35 at the bottom,
  // 15 at the top and 25 in the middle. A line taller than the rectangle stays at the top, since
  // only a positive `d` is added.
  std::int64_t baseline;
  if ((flags & AlignBottom) != 0) {
    baseline = std::int64_t{cache->ascent()} + r.bottom - lineHeight;
  } else {
    baseline = std::int64_t{r.top} + cache->ascent();
    const std::int64_t d = (r.bottom - lineHeight - r.top) / 2;
    if ((flags & AlignTop) == 0 && d > 0) baseline += d;
  }
  const std::int32_t y = saturate32(baseline);
  std::int64_t x = std::int64_t{r.left} + alignmentOffset(text, flags, saturate32(std::int64_t{r.right} - r.left));
  for (CharIterator it(text, kComposed); continuesLine(it); ++it) {
    // Only one line is drawn, so the walk can stop here; this also keeps `x` below a 32-bit edge
    // before it is narrowed.
    if (x >= r.right) break;
    // The pointer is used up before the next getGlyph(), which may evict this entry to make room
    // for another glyph.
    if (const GlyphBitmap* glyph = cache->getGlyph(static_cast<std::uint32_t>((*it)[0]))) {
      drawGlyph(picture, static_cast<std::int32_t>(x), y, *glyph, colour);
      x += glyphAdvance(*glyph);
    }
  }
}

void Font::drawMultilineText(Picture& picture, const Rect& r, std::string_view text, std::uint32_t colour,
                             std::int32_t flags, std::int32_t lineSpacing) const {
  DETAIL::FTRenderCache* cache = renderCache();
  if (cache == nullptr || text.empty() || text.front() == '\0' || r.right <= r.left || r.bottom <= r.top) return;
  ClipScope scope(picture, r);
  const std::int64_t lineHeight = cache->lineHeight();
  const std::int64_t feeds = std::count(text.begin(), text.end(), '\n');
  // A trailing feed counts as one more line. "a\nb" with line height 20 and spacing 2 is 2 + 40 =
  // 42 high.
  const std::int64_t height = std::int64_t{lineSpacing} * feeds + (feeds + 1) * lineHeight;
  const std::int64_t w = std::int64_t{r.right} - r.left;
  std::int64_t baseline;
  if ((flags & AlignBottom) != 0) {
    baseline = cache->ascent() + std::int64_t{r.bottom} - height;
  } else {
    baseline = std::int64_t{r.top} + cache->ascent();
    // Unlike in drawText(), the shift may be negative: text taller than the rectangle is centred
    // and runs over both edges.
    if ((flags & AlignTop) == 0) baseline += (std::int64_t{r.bottom} - r.top - height) / 2;
  }
  const char* const end = text.data() + text.size();
  CharIterator it(text.data(), end, kComposed);
  while ((*it)[0] > 0) {
    if (baseline > r.bottom) break;
    // A line wholly above the rectangle is not drawn but must still be walked to find its feed.
    if (baseline + lineHeight < r.top) {
      while (continuesLine(it)) ++it;
    } else {
      std::int64_t x = r.left;
      if ((flags & AlignLeft) == 0) {
        // Measured on a copy, because lineWidthBelow() moves its iterator and drawing has to start
        // at the line's first character.
        CharIterator measure = it;
        x += lineOffset(lineWidthBelow(*this, measure, w), flags, w);
      }
      const std::int32_t y = saturate32(baseline);
      for (; continuesLine(it); ++it) {
        // `continue` rather than `break`: the iterator has to reach the line's feed, or the next
        // line would never start.
        if (x >= r.right) continue;
        if (const GlyphBitmap* glyph = cache->getGlyph(static_cast<std::uint32_t>((*it)[0]))) {
          drawGlyph(picture, static_cast<std::int32_t>(x), y, *glyph, colour);
          x += glyphAdvance(*glyph);
        }
      }
    }
    // Either the text has ended or a sequence is not UTF-8; what came before it on this line is
    // already drawn.
    if ((*it)[0] != '\n') break;
    baseline += std::int64_t{lineSpacing} + lineHeight;
    ++it;
  }
}

}  // namespace YQ::UIA
