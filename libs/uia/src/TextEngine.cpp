#include "yq/uia/TextEngine.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_BITMAP_H
#include FT_OUTLINE_H

#include <algorithm>
#include <boost/container_hash/hash.hpp>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "GlyphCoverage.hpp"

namespace YQ::UIA {

namespace {

// Load flags: without the auto-hinter (hinted) or without hinting. A glyph
// is loaded with these and then rendered in the normal mode, which is what
// FT_LOAD_RENDER added to them (0x8004, 0x6) does in one call; the two steps
// let the size of an outline be checked before it is rendered.
constexpr FT_Int32 kHintedLoadFlags = FT_LOAD_NO_AUTOHINT;  // 0x8000
constexpr FT_Int32 kPlainLoadFlags = FT_LOAD_NO_HINTING;    // 0x2

// A double clamped into int32 (the metrics of an absurd face stay numbers).
double clampToInt32(double v) {
  return std::clamp(v, static_cast<double>(std::numeric_limits<std::int32_t>::min()),
                    static_cast<double>(std::numeric_limits<std::int32_t>::max()));
}
std::int32_t roundHalfAway(double v) { return static_cast<std::int32_t>(std::lround(clampToInt32(v))); }
std::int32_t roundUp(double v) { return static_cast<std::int32_t>(std::ceil(clampToInt32(v))); }
std::int32_t clampLong(long v) {
  return static_cast<std::int32_t>(
      std::clamp<long>(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// The rows of an 8-bit coverage bitmap into the glyph, top row first,
// |pitch| bytes apart, each level stretched from 0..grays-1 to 0..255.
void copyGrayRows(const FT_Bitmap& b, unsigned grays, GlyphBitmap& g) {
  const std::size_t stride = static_cast<std::size_t>(b.pitch < 0 ? -static_cast<long>(b.pitch) : b.pitch);
  g.width = static_cast<std::int32_t>(b.width);
  g.rows = static_cast<std::int32_t>(b.rows);
  g.pitch = static_cast<std::int32_t>(stride);
  std::vector<std::uint8_t> rows(stride * b.rows);
  if (!rows.empty() && b.buffer != nullptr) {
    for (unsigned row = 0; row < b.rows; ++row) {
      // A negative pitch stores the bottom row first.
      const unsigned from = b.pitch < 0 ? b.rows - 1 - row : row;
      std::memcpy(rows.data() + row * stride, b.buffer + from * stride, stride);
    }
  }
  if (grays >= 2 && grays < 256)
    for (std::uint8_t& v : rows) v = static_cast<std::uint8_t>(std::min(255u, v * 255u / (grays - 1)));
  g.coverage = std::move(rows);
}

}  // namespace

std::size_t FontIdHash::operator()(const FontId& id) const noexcept {
  std::size_t seed = 0;
  boost::hash_combine(seed, id.index());
  std::visit([&seed](const auto& v) { boost::hash_combine(seed, v); }, id);
  return seed;
}

std::size_t RenderKeyHash::operator()(const RenderKey& key) const noexcept {
  std::size_t seed = 0;
  boost::hash_combine(seed, key.pixelSize);
  boost::hash_combine(seed, key.hinted);
  return seed;
}

std::size_t GlyphCodeHash::operator()(std::uint32_t code) const noexcept {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (int i = 0; i < 4; ++i) {
    h ^= (code >> (8 * i)) & 0xFFu;
    h *= 0x100000001b3ull;
  }
  return static_cast<std::size_t>(h);
}

namespace DETAIL {

FTRenderCache::FTRenderCache(std::shared_ptr<FT_LibraryRec_> library, FT_FaceRec_* face, RenderKey key,
                             std::size_t byteBound)
    : m_library(std::move(library)), m_face(face), m_key(key), m_byteBound(byteBound) {
  const double size = key.pixelSize;
  const double em = face->units_per_EM;
  const FT_BBox& box = face->bbox;
  m_lineHeight = roundHalfAway(size * static_cast<double>(box.yMax - box.yMin) / em);
  m_ascent = roundHalfAway(size * static_cast<double>(box.yMax) / em);
  m_underlinePosition = roundHalfAway(size * face->underline_position / em);
  m_underlineThickness = roundUp(size * face->underline_thickness / em);
  if (std::int64_t{m_ascent} - m_underlinePosition >= m_lineHeight && m_lineHeight < INT32_MAX) ++m_lineHeight;
}

FTRenderCache::~FTRenderCache() { FT_Done_Face(m_face); }

std::size_t FTRenderCache::largeGlyphBytes() const noexcept {
  return m_holdsLarge ? m_large.coverage.size() + 2 * kGlyphEntryBytes : 0;
}

const GlyphBitmap* FTRenderCache::getGlyph(std::uint32_t code) {
  if (code < m_latin.size()) {
    if (m_latin[code] != nullptr) return use(*m_latin[code]);
  } else if (auto it = m_glyphs.find(code); it != m_glyphs.end()) {
    return use(it->second);
  }
  if (const GlyphBitmap* g = renderGlyph(code)) return g;
  if (code == '?') return nullptr;
  if (m_latin['?'] != nullptr) return use(*m_latin['?']);
  return renderGlyph('?');
}

const GlyphBitmap* FTRenderCache::renderGlyph(std::uint32_t code) {
  // What FT_Load_Char does, in two steps: the code's glyph index, then the
  // glyph. A glyph kept for another code is not rendered again: the code
  // gets an entry of its own sharing the glyph's coverage bytes. A glyph
  // refused once is not loaded again.
  const FT_UInt index = FT_Get_Char_Index(m_face, code);
  if (auto it = m_byGlyphIndex.find(index); it != m_byGlyphIndex.end()) {
    // Counted as held first, so that making room never drops the glyph.
    KeptGlyph& kept = it->second;
    ++kept.entries;
    makeRoom(kGlyphEntryBytes);
    return addEntry(code, index, kept.glyph);
  }
  if (m_holdsLarge && index == m_largeIndex) return &m_large;
  if (refused(index)) return nullptr;
  const GlyphBitmap* rendered = loadAndRender(code, index);
  if (rendered == nullptr) {
    if (index >= m_refused.size()) m_refused.resize(std::size_t{index} + 1);
    m_refused[index] = true;
  }
  return rendered;
}

const GlyphBitmap* FTRenderCache::loadAndRender(std::uint32_t code, std::uint32_t index) {
  ++m_loadCount;
  if (FT_Load_Glyph(m_face, index, m_key.hinted != 0 ? kHintedLoadFlags : kPlainLoadFlags) != 0) return nullptr;
  const FT_GlyphSlot slot = m_face->glyph;
  // A glyph out of all proportion to the face's size, or an outline too
  // long, is refused like one that fails to load: an outline before FreeType
  // allocates and fills its bitmap, an embedded bitmap before it is copied.
  const FT_UShort xPpem = m_face->size->metrics.x_ppem, yPpem = m_face->size->metrics.y_ppem;
  if (slot->format == FT_GLYPH_FORMAT_OUTLINE) {
    FT_BBox box;
    FT_Outline_Get_CBox(&slot->outline, &box);
    if (!glyphSizeWithin(pixelSpan(box.xMin, box.xMax), pixelSpan(box.yMin, box.yMax), xPpem, yPpem) ||
        !outlineLengthWithin(slot->outline, maxOutlineLength(std::max(xPpem, yPpem))))
      return nullptr;
  }
  if (slot->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) return nullptr;
  const FT_Bitmap& b = slot->bitmap;
  if (!glyphSizeWithin(b.width, b.rows, xPpem, yPpem)) return nullptr;
  // A glyph that alone passes the bound (its coverage is width x rows bytes)
  // takes the place of the one held beside it, which goes before the new
  // coverage is made: no more than one such glyph is copied out at a time.
  if (m_holdsLarge && std::uint64_t{b.width} * b.rows + 2 * kGlyphEntryBytes > m_byteBound) {
    m_large = GlyphBitmap{};
    m_holdsLarge = false;
  }
  GlyphBitmap g;
  g.advance = clampLong(slot->advance.x);
  g.top = slot->bitmap_top;
  g.left = slot->bitmap_left;
  if (!coverageFromBitmap(m_library.get(), b, g)) return nullptr;
  // The glyph and one entry of it.
  const std::size_t glyphBytes = g.coverage.size() + kGlyphEntryBytes;
  if (glyphBytes + kGlyphEntryBytes > m_byteBound) {
    m_large = std::move(g);
    m_largeIndex = index;
    m_holdsLarge = true;
    return &m_large;
  }
  makeRoom(glyphBytes + kGlyphEntryBytes);
  m_bytes += glyphBytes;
  m_byGlyphIndex.emplace(index, KeptGlyph{g, 1});
  return addEntry(code, index, std::move(g));
}

void FTRenderCache::makeRoom(std::size_t bytes) {
  while (m_oldest != nullptr && m_bytes + bytes > m_byteBound) drop(*m_oldest);
}

void FTRenderCache::drop(Entry& entry) {
  unlink(entry);
  const std::uint32_t code = entry.code;
  if (code < m_latin.size()) m_latin[code] = nullptr;
  m_bytes -= kGlyphEntryBytes;
  if (auto it = m_byGlyphIndex.find(entry.index); it != m_byGlyphIndex.end() && --it->second.entries == 0) {
    m_bytes -= it->second.glyph.coverage.size() + kGlyphEntryBytes;
    m_byGlyphIndex.erase(it);
  }
  m_glyphs.erase(code);
}

const GlyphBitmap* FTRenderCache::addEntry(std::uint32_t code, std::uint32_t index, GlyphBitmap glyph) {
  Entry& entry = m_glyphs.try_emplace(code).first->second;
  entry.glyph = std::move(glyph);
  entry.code = code;
  entry.index = index;
  link(entry);
  if (code < m_latin.size()) m_latin[code] = &entry;
  m_bytes += kGlyphEntryBytes;
  m_peakBytes = std::max(m_peakBytes, m_bytes);
  return &entry.glyph;
}

const GlyphBitmap* FTRenderCache::use(Entry& entry) {
  if (m_newest != &entry) {
    unlink(entry);
    link(entry);
  }
  return &entry.glyph;
}

void FTRenderCache::link(Entry& entry) {
  entry.older = m_newest;
  entry.newer = nullptr;
  if (m_newest != nullptr) m_newest->newer = &entry;
  m_newest = &entry;
  if (m_oldest == nullptr) m_oldest = &entry;
}

void FTRenderCache::unlink(Entry& entry) {
  (entry.newer != nullptr ? entry.newer->older : m_newest) = entry.older;
  (entry.older != nullptr ? entry.older->newer : m_oldest) = entry.newer;
  entry.newer = entry.older = nullptr;
}

bool outlineLengthWithin(const FT_Outline& outline, std::int64_t limit) {
  std::int64_t length = 0;
  int first = 0;
  for (int c = 0; c < outline.n_contours; ++c) {
    const int last = outline.contours[c];
    if (last < first || last >= outline.n_points) return false;
    for (int i = first; i <= last; ++i) {
      const FT_Vector& from = outline.points[i];
      const FT_Vector& to = outline.points[i < last ? i + 1 : first];
      length += std::abs(std::int64_t{to.x} - from.x) + std::abs(std::int64_t{to.y} - from.y);
      if (length > limit) return false;
    }
    first = last + 1;
  }
  return true;
}

bool coverageFromBitmap(FT_Library library, const FT_Bitmap& bitmap, GlyphBitmap& glyph) {
  if (bitmap.pixel_mode == FT_PIXEL_MODE_GRAY && bitmap.num_grays == 256) {
    copyGrayRows(bitmap, 256, glyph);
    return true;
  }
  if (bitmap.width == 0 || bitmap.rows == 0) return true;
  // Embedded bitmaps of 1, 2 or 4 bits, or colour: 8-bit coverage rows of
  // the same size, so a blit never reads past the bytes kept.
  FT_Bitmap converted;
  FT_Bitmap_Init(&converted);
  if (FT_Bitmap_Convert(library, &bitmap, &converted, 1) != 0) {
    FT_Bitmap_Done(library, &converted);
    return false;
  }
  copyGrayRows(converted, converted.num_grays, glyph);
  FT_Bitmap_Done(library, &converted);
  return true;
}

}  // namespace DETAIL

TextEngine& TextEngine::instance() {
  static TextEngine engine;
  return engine;
}

TextEngine::TextEngine(std::size_t glyphCacheBytes) : m_glyphCacheBytes(glyphCacheBytes) {
  FT_Library library = nullptr;
  if (FT_Init_FreeType(&library) == 0 && library != nullptr)
    m_library = std::shared_ptr<FT_LibraryRec_>(library, [](FT_Library l) { FT_Done_FreeType(l); });
}

TextEngine::~TextEngine() = default;

std::shared_ptr<DETAIL::FTRenderCache> TextEngine::acquireRenderCache(const FontId& id, const RenderKey& key,
                                                                      std::vector<std::uint8_t> bytes) {
  FontFace* face = nullptr;
  if (auto it = m_faces.find(id); it != m_faces.end()) {
    face = &it->second;
  } else {
    if (bytes.empty()) return {};
    face = &addFace(id, std::move(bytes));
  }
  return getRenderCache(*face, key);
}

FontFace& TextEngine::addFace(const FontId& id, std::vector<std::uint8_t> bytes) {
  auto [it, inserted] = m_faces.try_emplace(id);
  if (inserted) it->second.bytes = std::move(bytes);
  return it->second;
}

std::shared_ptr<DETAIL::FTRenderCache> TextEngine::getRenderCache(FontFace& face, const RenderKey& key) {
  if (auto it = face.caches.find(key); it != face.caches.end()) {
    if (auto live = it->second.lock()) return live;
    face.caches.erase(it);
  }
  if (!m_library || face.bytes.empty()) return {};
  FT_Face opened = nullptr;
  if (FT_New_Memory_Face(m_library.get(), face.bytes.data(), static_cast<FT_Long>(face.bytes.size()), 0, &opened) != 0)
    return {};
  // A face without units per EM (bitmap-only formats) has no metrics.
  if (FT_Select_Charmap(opened, FT_ENCODING_UNICODE) != 0 ||
      FT_Set_Pixel_Sizes(opened, 0, static_cast<FT_UInt>(key.pixelSize)) != 0 || opened->units_per_EM == 0) {
    FT_Done_Face(opened);
    return {};
  }
  auto cache = std::make_shared<DETAIL::FTRenderCache>(m_library, opened, key, m_glyphCacheBytes);
  face.caches[key] = cache;
  return cache;
}

const FontFace* TextEngine::findFace(const FontId& id) const {
  auto it = m_faces.find(id);
  return it != m_faces.end() ? &it->second : nullptr;
}

}  // namespace YQ::UIA
