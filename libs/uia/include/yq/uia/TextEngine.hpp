#pragma once
// Fonts held in memory and rendered with FreeType.
//
// The text engine owns one FreeType library and the table of font files the
// process knows, by font id (a "TTFd" resource number, or a name). A font
// file, once added, stays for the rest of the run; the first loader of an id
// provides the file for every later font of that id. Per id, pixel size and
// hinting there is at most one render cache alive: one FreeType face with its
// line metrics and the glyph bitmaps it keeps, shared by every Font of that
// id, size and hinting, and freed with the last of them. Each render cache
// keeps at most a bound of bytes of glyphs (kGlyphCacheBytes unless the
// engine is made with another), the least recently used going first, and
// beside it the last glyph drawn that alone passes the bound.
//
// Threads: nothing here locks. The engine, its maps, the render caches and
// their glyph maps are used by one thread at a time (the thread that draws);
// even a lookup of a kept glyph changes its cache (its order of use), so
// measuring text is a use too. Each cache's bound is its own: caches share
// no glyphs, no order of use and no byte count. Only the reference counts of
// the shared render caches are atomic, and the creation of the process-wide
// engine is a thread-safe one-time initialisation.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

struct FT_LibraryRec_;
struct FT_FaceRec_;

namespace YQ::UIA {

// The bytes of glyphs one render cache keeps at most, by default: 8 MiB,
// counted as below. Ordinary text stays far inside: a few paragraphs of
// Latin, Greek, Cyrillic or Arabic in DejaVu, Amiri or Symbola count 12 to
// 287 KB from 12 to 72 pixels (520 KB at 100), and every one of the 5,898
// characters of DejaVu Sans Bold, the largest DejaVu face, 1.7 MB at the
// display labels' 8 pixels and 6.2 MB at 40. A single glyph may hold up to
// 64 em² of coverage (GlyphCoverage.hpp), 5.6 MB at 300 pixels, so without
// a bound a string of distinct such glyphs would keep one each.
inline constexpr std::size_t kGlyphCacheBytes = std::size_t{8} << 20;
// What a cache counts for a kept glyph besides its coverage bytes, and again
// for each character code's entry of it: about what the heap gives their map
// nodes, buckets and links (some 100 bytes an entry, 150 a glyph with the
// header of its shared bytes), so that a glyph and its first entry count
// what they take and a code that shares a glyph counts a little more.
inline constexpr std::size_t kGlyphEntryBytes = 128;

// A font's identity: the resource number when it is not 0, else the name.
using FontId = std::variant<std::int32_t, std::string>;

// Which render cache of a font file: the pixel size and the hinting choice.
struct RenderKey {
  std::int32_t pixelSize = 0;
  std::uint8_t hinted = 0;
  friend bool operator==(const RenderKey&, const RenderKey&) = default;
};

// boost::hash_combine of the variant's index and the held value's hash.
struct FontIdHash {
  std::size_t operator()(const FontId& id) const noexcept;
};
// boost::hash_combine of the pixel size and then the hinted byte, from 0.
struct RenderKeyHash {
  std::size_t operator()(const RenderKey& key) const noexcept;
};
// FNV-1a (64 bits) over the four bytes of a character code, lowest first.
struct GlyphCodeHash {
  std::size_t operator()(std::uint32_t code) const noexcept;
};

// The coverage bytes of a rendered glyph, read-only and shared: the glyphs
// of every character code that a face maps to one glyph hold one copy of
// its bytes. Copies share; assigning other bytes replaces them.
class CoverageBytes {
 public:
  using const_iterator = const std::uint8_t*;
  using iterator = const_iterator;

  CoverageBytes() = default;
  CoverageBytes(std::vector<std::uint8_t> bytes)  // NOLINT(google-explicit-constructor)
      : m_bytes(std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes))) {}
  CoverageBytes(std::initializer_list<std::uint8_t> bytes) : CoverageBytes(std::vector<std::uint8_t>(bytes)) {}

  const std::uint8_t* data() const noexcept { return m_bytes ? m_bytes->data() : nullptr; }
  std::size_t size() const noexcept { return m_bytes ? m_bytes->size() : 0; }
  bool empty() const noexcept { return size() == 0; }
  std::uint8_t operator[](std::size_t i) const noexcept { return data()[i]; }
  const_iterator begin() const noexcept { return data(); }
  const_iterator end() const noexcept { return data() + size(); }
  // Whether the two hold the very same bytes (not merely equal ones).
  bool sharedWith(const CoverageBytes& other) const noexcept { return m_bytes == other.m_bytes; }

  // Equal bytes.
  friend bool operator==(const CoverageBytes& a, const CoverageBytes& b) noexcept {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
  }

 private:
  std::shared_ptr<const std::vector<std::uint8_t>> m_bytes;
};

// One rendered glyph: placement, advance and 8-bit coverage rows (0 empty,
// 255 full), top row first, `pitch` bytes apart.
struct GlyphBitmap {
  std::int32_t advance = 0;  // horizontal advance, 26.6 fixed point
  std::int32_t top = 0;      // rows from the baseline up to the top row
  std::int32_t left = 0;     // columns from the pen to the left column
  std::int32_t width = 0;
  std::int32_t rows = 0;
  std::int32_t pitch = 0;
  CoverageBytes coverage;
};

class TextEngine;

namespace DETAIL {

// One FreeType face of one font file at one pixel size and hinting choice,
// and the glyphs it keeps: at most `byteBound` bytes of them, counted as each
// kept glyph's coverage bytes plus kGlyphEntryBytes, and kGlyphEntryBytes for
// each character code's entry (codes of one glyph share its coverage). When
// a new glyph or entry would pass the bound, the entries used least recently
// are dropped first (a glyph's coverage with the last entry of it). A glyph
// that alone passes the bound (with one entry) is not kept within it: it is
// held beside it, one glyph at most, the last such glyph drawn, until
// another such glyph takes its place or the cache goes. So the copies of
// such a glyph cost one rendering, in one string or across calls (two of
// them drawn in turn take turns in the one place and render each time), and
// a cache holds its bound plus at most one glyph, which the size rules of
// the engine keep within (8 em + 16 pixels)² bytes of coverage
// (GlyphCoverage.hpp): 10.3 MB at 400 pixels, what drawing the glyph took
// anyway.
class FTRenderCache {
 public:
  // Takes the face (opened, charmap selected, sized) and computes the line
  // metrics from its bbox, units per EM and underline values.
  FTRenderCache(std::shared_ptr<FT_LibraryRec_> library, FT_FaceRec_* face, RenderKey key,
                std::size_t byteBound = kGlyphCacheBytes);
  ~FTRenderCache();
  FTRenderCache(const FTRenderCache&) = delete;
  FTRenderCache& operator=(const FTRenderCache&) = delete;

  // The glyph of a character code, kept from an earlier request or rendered
  // now; a code whose glyph FreeType fails to load or render, or the text
  // engine refuses as too large, gives the '?' glyph, and null when '?'
  // fails too. A failing code is not stored, but its glyph is remembered as
  // failed and not loaded again. Every kept code has its own entry; codes
  // the face maps to one glyph share that glyph's coverage bytes, rendered
  // once while any of them is kept; the glyph held beside the bound serves
  // each code of it without an entry. The glyph is owned by the cache and
  // valid until the next getGlyph on this cache (which may drop it).
  const GlyphBitmap* getGlyph(std::uint32_t code);

  const RenderKey& key() const noexcept { return m_key; }
  std::int32_t lineHeight() const noexcept { return m_lineHeight; }
  std::int32_t ascent() const noexcept { return m_ascent; }
  std::int32_t underlinePosition() const noexcept { return m_underlinePosition; }
  std::int32_t underlineThickness() const noexcept { return m_underlineThickness; }
  // The character codes kept.
  std::size_t glyphCount() const noexcept { return m_glyphs.size(); }
  // How many glyphs have been loaded from the face so far.
  std::size_t loadCount() const noexcept { return m_loadCount; }
  // The bytes the kept glyphs count (see above), the most they have counted
  // so far, and the bound.
  std::size_t cachedBytes() const noexcept { return m_bytes; }
  std::size_t peakCachedBytes() const noexcept { return m_peakBytes; }
  std::size_t byteBound() const noexcept { return m_byteBound; }
  // The bytes of the glyph held beside the bound, counted as a kept glyph
  // and one entry of it; 0 when none is held.
  std::size_t largeGlyphBytes() const noexcept;
  FT_FaceRec_* face() const noexcept { return m_face; }

 private:
  // A character code's entry, in the order of use: `newer` towards the most
  // recently used, `older` towards the least.
  struct Entry {
    GlyphBitmap glyph;
    std::uint32_t code = 0;
    std::uint32_t index = 0;  // the face's glyph
    Entry* newer = nullptr;
    Entry* older = nullptr;
  };
  // A kept glyph of the face and how many entries hold it.
  struct KeptGlyph {
    GlyphBitmap glyph;
    std::size_t entries = 0;
  };

  const GlyphBitmap* renderGlyph(std::uint32_t code);
  // Loads and renders the glyph of `index` for the code and keeps it if it
  // fits the bound; null when it fails or is refused.
  const GlyphBitmap* loadAndRender(std::uint32_t code, std::uint32_t index);
  // Drops the least recently used entries until `bytes` more fit the bound
  // (or none is left).
  void makeRoom(std::size_t bytes);
  void drop(Entry& entry);
  // Adds the code's entry of a kept glyph as the most recently used.
  const GlyphBitmap* addEntry(std::uint32_t code, std::uint32_t index, GlyphBitmap glyph);
  // Makes the entry the most recently used.
  const GlyphBitmap* use(Entry& entry);
  void link(Entry& entry);
  void unlink(Entry& entry);
  bool refused(std::uint32_t index) const { return index < m_refused.size() && m_refused[index]; }

  // Keeps the library alive as long as its face: a cache that outlives the
  // engine still closes its face soundly.
  std::shared_ptr<FT_LibraryRec_> m_library;
  FT_FaceRec_* m_face;
  RenderKey m_key;
  std::int32_t m_lineHeight = 0;
  std::int32_t m_ascent = 0;
  std::int32_t m_underlinePosition = 0;
  std::int32_t m_underlineThickness = 0;
  std::unordered_map<std::uint32_t, Entry, GlyphCodeHash> m_glyphs;
  // The kept glyphs by the face's glyph index.
  std::unordered_map<std::uint32_t, KeptGlyph> m_byGlyphIndex;
  // By glyph index: whether it failed to load or render or was refused.
  std::vector<bool> m_refused;
  Entry* m_newest = nullptr;
  Entry* m_oldest = nullptr;
  // The glyph held beside the bound (the last drawn alone larger than it),
  // and its index in the face.
  GlyphBitmap m_large;
  std::uint32_t m_largeIndex = 0;
  bool m_holdsLarge = false;
  std::size_t m_byteBound;
  std::size_t m_bytes = 0;
  std::size_t m_peakBytes = 0;
  std::size_t m_loadCount = 0;
  // The entries of codes below 256 again, by code, in front of the map (its
  // nodes never move).
  std::array<Entry*, 256> m_latin{};
};

}  // namespace DETAIL

// One font file and the render caches alive for it.
struct FontFace {
  std::vector<std::uint8_t> bytes;  // never changed: FreeType reads it in place
  std::unordered_map<RenderKey, std::weak_ptr<DETAIL::FTRenderCache>, RenderKeyHash> caches;
};

class TextEngine {
 public:
  // The process-wide engine, made on first use and destroyed at exit.
  static TextEngine& instance();

  // A FreeType library (a failed initialisation makes every face fail) and
  // no font files; each render cache it opens keeps at most
  // `glyphCacheBytes` bytes of glyphs.
  explicit TextEngine(std::size_t glyphCacheBytes = kGlyphCacheBytes);
  ~TextEngine();
  TextEngine(const TextEngine&) = delete;
  TextEngine& operator=(const TextEngine&) = delete;

  // The render cache of a font id and key. An id not known yet is added with
  // the bytes (none: empty result); for a known id the bytes are dropped.
  std::shared_ptr<DETAIL::FTRenderCache> acquireRenderCache(const FontId& id, const RenderKey& key,
                                                            std::vector<std::uint8_t> bytes);
  // The id's font file: added from the bytes unless present (then the bytes
  // are dropped and the present entry is the result).
  FontFace& addFace(const FontId& id, std::vector<std::uint8_t> bytes);
  // The live cache of the key, or a new face opened from the file's bytes
  // (Unicode charmap, pixel size); empty when FreeType refuses the bytes or
  // the size, or the face has no units per EM.
  std::shared_ptr<DETAIL::FTRenderCache> getRenderCache(FontFace& face, const RenderKey& key);

  // The id's entry, or null.
  const FontFace* findFace(const FontId& id) const;
  std::size_t faceCount() const noexcept { return m_faces.size(); }

 private:
  std::shared_ptr<FT_LibraryRec_> m_library;
  std::size_t m_glyphCacheBytes;
  std::unordered_map<FontId, FontFace, FontIdHash> m_faces;
};

}  // namespace YQ::UIA
