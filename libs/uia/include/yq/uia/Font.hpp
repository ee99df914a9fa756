#pragma once
// What a caller holds to draw text: a font described by a "TTFd" resource
// number or a name, a pixel size and style flags, bound to the text engine's
// shared render caches (TextEngine.hpp), and the text drawing and measuring
// done with it.
//
// Text is UTF-8, walked by composed characters (a base code point and up to
// three following marks U+0300-U+036F, composed canonically; the character's
// first code point picks the glyph). A character of value 0 or below (the
// end, or bytes that are not UTF-8) ends the text, a line feed ends a line.
// Measures are in pixels. A Font that is not loaded, or has no render cache
// for its current scale, draws nothing and measures 0 (lineHeight 10).
//
// Drawing flags: 0x1 right-aligned (unless 0x1000), 0x1000 left-aligned,
// neither centred; 0x10 bottom-aligned, 0x100 top-aligned (unless 0x10),
// neither centred vertically.
//
// Threads: as the engine, one thread at a time per font and per picture.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "yq/uia/Geometry.hpp"
#include "yq/uia/TextEngine.hpp"

namespace YQ::GP {
class Stream;
}

namespace YQ::UIA {

class Picture;

struct FontDescriptor {
  static constexpr std::uint32_t Underline = 0x4;
  static constexpr std::uint32_t Hinted = 0x10;

  std::string name;             // the identity when resourceId is 0
  std::int32_t resourceId = 0;  // a "TTFd" resource number; 0 none
  std::int32_t pixelSize = 0;
  std::uint32_t flags = 0;  // Underline, Hinted; other bits have no effect
  TextEngine* engine = nullptr;
};

// The whole content of a stream's storage: none without a storage, for a
// negative size, or when fewer bytes than the size can be read.
std::optional<std::vector<std::uint8_t>> readStreamBytes(YQ::GP::Stream& stream);

class Font {
 public:
  static constexpr std::int32_t AlignRight = 0x1;
  static constexpr std::int32_t AlignBottom = 0x10;
  static constexpr std::int32_t AlignTop = 0x100;
  static constexpr std::int32_t AlignLeft = 0x1000;
  // fitLength modes.
  static constexpr std::int32_t FitNearest = 0;
  static constexpr std::int32_t FitWhole = 1;
  static constexpr std::int32_t FitOneMore = 2;

  // An empty Font.
  Font() = default;
  // Each loads with the matching loader; a failed load leaves an empty,
  // usable Font.
  explicit Font(const FontDescriptor& descriptor);
  Font(YQ::GP::Stream& stream, const FontDescriptor& descriptor);
  Font(std::vector<std::uint8_t> bytes, const FontDescriptor& descriptor);

  // Loaders: false on a loaded Font (loadFromData then drops the bytes), and
  // when the bytes cannot be had or FreeType refuses them.
  // loadFromResource also fails for resource id 0; it reads the module's (or
  // the registry's) "TTFd" resource of that number.
  bool loadFromResource(const FontDescriptor& descriptor);
  bool loadFromStream(YQ::GP::Stream& stream, const FontDescriptor& descriptor);
  bool loadFromData(std::vector<std::uint8_t> bytes, const FontDescriptor& descriptor);
  // The second half of the loaders: takes the descriptor's values and the
  // engine's render cache for scale 1 (false, nothing changed, without an
  // engine).
  bool loadBytes(const FontDescriptor& descriptor, std::vector<std::uint8_t> bytes);
  // Adds a cache under a scale unless one is there; false for an empty one.
  bool addRenderCache(float scale, std::shared_ptr<DETAIL::FTRenderCache> cache);
  // Selects the cache of another scale, made from the engine's font file at
  // pixel size lroundf(pixelSize × scale) when the Font has none yet.
  void setScale(float scale);
  // Empty again; scale, underline and hinted stay.
  void clear();

  DETAIL::FTRenderCache* renderCache() const;
  bool loaded() const noexcept { return !m_renderCaches.empty(); }
  std::int32_t lineHeight() const;
  float scale() const noexcept { return m_scale; }
  std::int32_t pixelSize() const noexcept { return m_pixelSize; }
  std::int32_t resourceId() const noexcept { return m_resourceId; }
  const std::string& name() const noexcept { return m_name; }
  bool underline() const noexcept { return m_underline; }
  bool hinted() const noexcept { return m_hinted; }
  TextEngine* engine() const noexcept { return m_engine; }
  const std::map<float, std::shared_ptr<DETAIL::FTRenderCache>>& renderCaches() const noexcept {
    return m_renderCaches;
  }

  // Drawing. drawText draws the first line of the text into r (clipped to
  // r), stopping at the first character whose pen reaches r.right; a text
  // wider than r starts at r.left whatever the flags.
  void drawText(Picture& picture, const Rect& r, const std::string& text, std::uint32_t colour,
                std::int32_t flags) const;
  void drawText(Picture& picture, const Rect& r, const char* text, std::uint32_t colour, std::int32_t flags) const;
  // Every line of the text's bytes, lineSpacing pixels apart beyond the line
  // height, the block aligned as a whole and each line on its own.
  void drawMultilineText(Picture& picture, const Rect& r, std::string_view text, std::uint32_t colour,
                         std::int32_t flags, std::int32_t lineSpacing) const;
  // One glyph with its pen at x and baseline y, inside the picture's drawable
  // area: each colour channel becomes (pixel × (256 − a) + colour × a) >> 8
  // and alpha min(255, alpha + a), a = ⌊coverage × colour alpha / 255⌋;
  // with the underline flag an underline bar one advance wide first.
  void drawGlyph(Picture& picture, std::int32_t x, std::int32_t y, const GlyphBitmap& glyph,
                 std::uint32_t colour) const;

  // Measuring.
  // The advance in whole pixels, rounded with ties to even.
  static std::int32_t glyphAdvance(const GlyphBitmap& glyph);
  std::int32_t charAdvance(std::int32_t code) const;
  // The first line (up to `length` bytes; −1 up to the terminator).
  std::int32_t textWidth(const char* text, std::int32_t length = -1) const;
  std::int32_t textWidth(const std::string& text, std::int32_t length = -1) const;
  // The widest line.
  std::int32_t maxLineWidth(const std::string& text) const;
  // Bytes of the first line that fit the width: FitNearest includes the
  // crossing character when it is more than half inside, FitWhole never,
  // FitOneMore always.
  std::int32_t fitLength(const char* text, std::int32_t width, std::int32_t mode) const;
  std::int32_t fitLength(const std::string& text, std::int32_t width, std::int32_t mode) const;
  // true: FitWhole, false: FitOneMore.
  std::int32_t fitLength(const std::string& text, std::int32_t width, bool wholeOnly) const;
  // Where the first line starts in a width by the horizontal flags; 0 when it
  // does not fit.
  std::int32_t alignmentOffset(const char* text, std::int32_t flags, std::int32_t width) const;
  std::int32_t alignmentOffset(const std::string& text, std::int32_t flags, std::int32_t width) const;

 private:
  TextEngine* m_engine = nullptr;
  std::map<float, std::shared_ptr<DETAIL::FTRenderCache>> m_renderCaches;
  std::int32_t m_resourceId = 0;
  std::string m_name;
  std::int32_t m_pixelSize = 0;
  float m_scale = 1.0f;
  bool m_underline = false;
  bool m_hinted = false;
};

}  // namespace YQ::UIA
