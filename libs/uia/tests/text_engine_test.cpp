#include <ft2build.h>
#include FT_FREETYPE_H

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/dejavu.hpp"
#include "yq/uia/Font.hpp"
#include "yq/uia/TextEngine.hpp"

namespace {

using namespace YQ::UIA;
using uia_test::dejaVuSans;

// A FreeType face of the test's own, for the expectations.
class DirectFace {
 public:
  DirectFace(const std::vector<std::uint8_t>& bytes, int pixelSize) {
    EXPECT_EQ(FT_Init_FreeType(&library_), 0);
    EXPECT_EQ(FT_New_Memory_Face(library_, bytes.data(), static_cast<FT_Long>(bytes.size()), 0, &face_), 0);
    EXPECT_EQ(FT_Set_Pixel_Sizes(face_, 0, pixelSize), 0);
  }
  ~DirectFace() {
    FT_Done_Face(face_);
    FT_Done_FreeType(library_);
  }
  FT_Face face() const { return face_; }

  // The glyph as FreeType renders it with the given load flags.
  GlyphBitmap render(std::uint32_t code, FT_Int32 flags) const {
    EXPECT_EQ(FT_Load_Char(face_, code, flags), 0);
    const FT_GlyphSlot s = face_->glyph;
    GlyphBitmap g;
    g.advance = static_cast<std::int32_t>(s->advance.x);
    g.top = s->bitmap_top;
    g.left = s->bitmap_left;
    g.width = static_cast<std::int32_t>(s->bitmap.width);
    g.rows = static_cast<std::int32_t>(s->bitmap.rows);
    g.pitch = s->bitmap.pitch;
    g.coverage.assign(s->bitmap.buffer, s->bitmap.buffer + static_cast<std::size_t>(g.rows) * g.pitch);
    return g;
  }

 private:
  FT_Library library_ = nullptr;
  FT_Face face_ = nullptr;
};

// Writes a big-endian int16 at `offset` of the TrueType table `tag`.
void patchTable(std::vector<std::uint8_t>& font, const char* tag, std::size_t offset, std::int16_t value) {
  const std::size_t tables = font[4] << 8 | font[5];
  for (std::size_t i = 0; i < tables; ++i) {
    const std::uint8_t* record = font.data() + 12 + 16 * i;
    if (std::memcmp(record, tag, 4) != 0) continue;
    const std::size_t at = (std::size_t{record[8]} << 24 | record[9] << 16 | record[10] << 8 | record[11]) + offset;
    font[at] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(value) >> 8);
    font[at + 1] = static_cast<std::uint8_t>(value);
    return;
  }
  ADD_FAILURE() << "no table " << tag;
}

// The offset of a TrueType table, or 0.
std::size_t tableOffset(const std::vector<std::uint8_t>& font, const char* tag) {
  const std::size_t tables = font[4] << 8 | font[5];
  for (std::size_t i = 0; i < tables; ++i) {
    const std::uint8_t* record = font.data() + 12 + 16 * i;
    if (std::memcmp(record, tag, 4) == 0)
      return std::size_t{record[8]} << 24 | record[9] << 16 | record[10] << 8 | record[11];
  }
  return 0;
}

// Makes the outline of a character's glyph claim 0x7FFF contours, which
// FreeType refuses when it loads the glyph.
void breakGlyph(std::vector<std::uint8_t>& font, std::uint32_t code) {
  FT_Library library;
  FT_Face face;
  ASSERT_EQ(FT_Init_FreeType(&library), 0);
  ASSERT_EQ(FT_New_Memory_Face(library, font.data(), static_cast<FT_Long>(font.size()), 0, &face), 0);
  const FT_UInt index = FT_Get_Char_Index(face, code);
  FT_Done_Face(face);
  FT_Done_FreeType(library);
  ASSERT_NE(index, 0u);
  const std::size_t head = tableOffset(font, "head"), loca = tableOffset(font, "loca"),
                    glyf = tableOffset(font, "glyf");
  const bool longOffsets = (font[head + 50] << 8 | font[head + 51]) != 0;
  const std::uint8_t* entry = font.data() + loca + index * (longOffsets ? 4 : 2);
  const std::size_t at = glyf + (longOffsets ? (std::size_t{entry[0]} << 24 | entry[1] << 16 | entry[2] << 8 | entry[3])
                                             : 2 * (std::size_t{entry[0]} << 8 | entry[1]));
  font[at] = 0x7F;
  font[at + 1] = 0xFF;
}

void expectSameGlyph(const GlyphBitmap& a, const GlyphBitmap& b) {
  EXPECT_EQ(a.advance, b.advance);
  EXPECT_EQ(a.top, b.top);
  EXPECT_EQ(a.left, b.left);
  EXPECT_EQ(a.width, b.width);
  EXPECT_EQ(a.rows, b.rows);
  EXPECT_EQ(a.pitch, b.pitch);
  EXPECT_EQ(a.coverage, b.coverage);
}

TEST(TextEngine, MetricsFollowTheFaceValuesWithTheOnePixelRule) {
  ASSERT_FALSE(dejaVuSans().empty());
  // DejaVu as it is, and with its underline moved below its lowest glyph
  // (the post table's underlinePosition), which takes the one-pixel rule.
  std::vector<std::uint8_t> lowUnderline = dejaVuSans();
  patchTable(lowUnderline, "post", 8, -1200);
  int withExtra = 0, without = 0;
  const std::vector<std::uint8_t>* files[] = {&dejaVuSans(), &lowUnderline};
  for (const auto* bytes : files) {
    TextEngine engine;
    for (int size = 4; size <= 48; ++size) {
      DirectFace direct(*bytes, size);
      const FT_Face f = direct.face();
      const double em = f->units_per_EM;
      const long lineHeight = std::lround(size * static_cast<double>(f->bbox.yMax - f->bbox.yMin) / em);
      const long ascent = std::lround(size * static_cast<double>(f->bbox.yMax) / em);
      const long underline = std::lround(size * static_cast<double>(f->underline_position) / em);
      const double thickness = std::ceil(size * static_cast<double>(f->underline_thickness) / em);
      const bool extra = ascent - underline >= lineHeight;
      (extra ? withExtra : without)++;

      auto cache = engine.acquireRenderCache(FontId{1}, RenderKey{size, 0}, *bytes);
      ASSERT_TRUE(cache) << size;
      EXPECT_EQ(cache->lineHeight(), lineHeight + (extra ? 1 : 0)) << size;
      EXPECT_EQ(cache->ascent(), ascent) << size;
      EXPECT_EQ(cache->underlinePosition(), underline) << size;
      EXPECT_EQ(cache->underlineThickness(), thickness) << size;
      EXPECT_EQ(cache->key(), (RenderKey{size, 0}));
    }
  }
  EXPECT_GT(withExtra, 0);
  EXPECT_GT(without, 0);
}

TEST(TextEngine, MetricsOfAFaceOfKnownValues) {
  // head: unitsPerEm 2048, yMin -500, yMax 1900; 16 pixels: ascent
  // lround(14.84) = 15, line height lround(18.75) = 19, and 20 when
  // 15 - underline position >= 19.
  struct Case {
    std::int16_t underline;
    std::int32_t lineHeight;
  } cases[] = {{-100, 19}, {-600, 20}};
  for (const Case& c : cases) {
    std::vector<std::uint8_t> bytes = dejaVuSans();
    patchTable(bytes, "head", 18, 2048);
    patchTable(bytes, "head", 38, -500);
    patchTable(bytes, "head", 42, 1900);
    patchTable(bytes, "post", 8, c.underline);
    TextEngine engine;
    auto cache = engine.acquireRenderCache(FontId{1}, RenderKey{16, 0}, bytes);
    ASSERT_TRUE(cache);
    EXPECT_EQ(cache->ascent(), 15);
    EXPECT_EQ(cache->lineHeight(), c.lineHeight) << c.underline;
  }
}

TEST(TextEngine, GlyphsAreFreeTypesRenderingsForEachHintingChoice) {
  TextEngine engine;
  const FontId id{std::in_place_index<1>, "sans"};
  DirectFace direct(dejaVuSans(), 13);
  for (const bool hinted : {false, true}) {
    auto cache = engine.acquireRenderCache(id, RenderKey{13, static_cast<std::uint8_t>(hinted)}, dejaVuSans());
    ASSERT_TRUE(cache);
    const FT_Int32 flags = hinted ? (FT_LOAD_RENDER | FT_LOAD_NO_AUTOHINT) : (FT_LOAD_RENDER | FT_LOAD_NO_HINTING);
    for (const std::uint32_t code : {std::uint32_t{'A'}, std::uint32_t{'g'}, std::uint32_t{' '}, 0xE9u, 0x20ACu}) {
      const GlyphBitmap* g = cache->getGlyph(code);
      ASSERT_NE(g, nullptr) << code;
      expectSameGlyph(*g, direct.render(code, flags));
      EXPECT_EQ(cache->getGlyph(code), g) << "cached under its code";
    }
  }
}

TEST(TextEngine, AnUnmappedCodeIsTheMissingGlyphCachedUnderItsCode) {
  TextEngine engine;
  auto cache = engine.acquireRenderCache(FontId{7}, RenderKey{12, 0}, dejaVuSans());
  ASSERT_TRUE(cache);
  DirectFace direct(dejaVuSans(), 12);
  ASSERT_EQ(FT_Get_Char_Index(direct.face(), 0xE000), 0u) << "a private-use code DejaVu does not map";
  const GlyphBitmap* g = cache->getGlyph(0xE000);
  ASSERT_NE(g, nullptr);
  expectSameGlyph(*g, direct.render(0xE000, FT_LOAD_RENDER | FT_LOAD_NO_HINTING));
  EXPECT_EQ(cache->glyphCount(), 1u);
}

TEST(TextEngine, AGlyphThatFailsToLoadIsTheQuestionMarkOrNothing) {
  std::vector<std::uint8_t> broken = dejaVuSans();
  breakGlyph(broken, 'A');
  TextEngine engine;
  auto cache = engine.acquireRenderCache(FontId{1}, RenderKey{12, 0}, broken);
  ASSERT_TRUE(cache);
  const GlyphBitmap* question = cache->getGlyph('?');
  ASSERT_NE(question, nullptr);
  EXPECT_EQ(cache->getGlyph('A'), question);
  EXPECT_EQ(cache->glyphCount(), 1u) << "the failing code is not stored";

  breakGlyph(broken, '?');
  TextEngine second;
  auto bare = second.acquireRenderCache(FontId{1}, RenderKey{12, 0}, broken);
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->getGlyph('A'), nullptr);
  EXPECT_EQ(bare->getGlyph('?'), nullptr);
  EXPECT_NE(bare->getGlyph('B'), nullptr);
  EXPECT_EQ(bare->glyphCount(), 1u);
  // Text over such glyphs skips them without advancing.
  Font font(broken, FontDescriptor{"broken", 0, 12, 0, &second});
  EXPECT_EQ(font.textWidth("BAB"), 2 * font.charAdvance('B'));
  EXPECT_EQ(font.charAdvance('A'), 0);
}

TEST(TextEngine, RefusedBytesGiveNoCacheButTheFirstBytesOfAnIdStay) {
  TextEngine engine;
  const std::vector<std::uint8_t> junk{'n', 'o', 't', ' ', 'a', ' ', 'f', 'o', 'n', 't'};
  EXPECT_FALSE(engine.acquireRenderCache(FontId{5}, RenderKey{12, 0}, junk));
  ASSERT_NE(engine.findFace(FontId{5}), nullptr) << "the id is known from its first bytes on";
  EXPECT_FALSE(engine.acquireRenderCache(FontId{5}, RenderKey{12, 0}, dejaVuSans()))
      << "later bytes of a known id are dropped";
  EXPECT_EQ(engine.findFace(FontId{5})->bytes, junk);
  // Without bytes an unknown id stays unknown.
  EXPECT_FALSE(engine.acquireRenderCache(FontId{6}, RenderKey{12, 0}, {}));
  EXPECT_EQ(engine.findFace(FontId{6}), nullptr);
  // A name and a number are different ids, even "6" and 6.
  EXPECT_TRUE(engine.acquireRenderCache(FontId{std::in_place_index<1>, "6"}, RenderKey{12, 0}, dejaVuSans()));
  EXPECT_EQ(engine.findFace(FontId{6}), nullptr);
  EXPECT_EQ(engine.faceCount(), 2u);
}

TEST(TextEngine, AFaceWithoutUnitsPerEmIsRefused) {
  // Noto Color Emoji holds one bitmap strike of 109 pixels and no outlines:
  // FreeType opens and sizes it, but it reports 0 units per EM, which the
  // line metrics divide by.
  const std::vector<std::uint8_t> emoji = uia_test::fontBytes("/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf");
  ASSERT_FALSE(emoji.empty());
  DirectFace direct(emoji, 109);
  ASSERT_EQ(direct.face()->units_per_EM, 0);
  TextEngine engine;
  EXPECT_FALSE(engine.acquireRenderCache(FontId{1}, RenderKey{109, 0}, emoji));
  Font f(emoji, FontDescriptor{"emoji", 0, 109, 0, &engine});
  EXPECT_FALSE(f.loaded());
  EXPECT_EQ(f.lineHeight(), 10);
}

TEST(TextEngine, AddFaceKeepsThePresentEntry) {
  TextEngine engine;
  FontFace& first = engine.addFace(FontId{1}, {1, 2, 3});
  FontFace& second = engine.addFace(FontId{1}, {4, 5});
  EXPECT_EQ(&first, &second);
  EXPECT_EQ(second.bytes, (std::vector<std::uint8_t>{1, 2, 3}));
}

TEST(TextEngine, OneLiveCachePerKeyAndANewFaceAfterTheLastHolderGoes) {
  TextEngine engine;
  const FontId id{3};
  std::weak_ptr<DETAIL::FTRenderCache> first;
  {
    auto a = engine.acquireRenderCache(id, RenderKey{12, 0}, dejaVuSans());
    auto b = engine.acquireRenderCache(id, RenderKey{12, 0}, {});
    ASSERT_TRUE(a);
    EXPECT_EQ(a, b);
    EXPECT_NE(engine.acquireRenderCache(id, RenderKey{12, 1}, {}), a) << "hinting is part of the key";
    EXPECT_NE(engine.acquireRenderCache(id, RenderKey{13, 0}, {}), a) << "so is the size";
    a->getGlyph('x');
    first = a;
  }
  EXPECT_TRUE(first.expired()) << "the face and its glyphs go with the last holder";
  auto c = engine.acquireRenderCache(id, RenderKey{12, 0}, {});
  ASSERT_TRUE(c);
  EXPECT_EQ(c->glyphCount(), 0u) << "a new face, opened from the stored bytes";
}

TEST(TextEngine, ACacheOutlivingItsEngineClosesSoundly) {
  std::shared_ptr<DETAIL::FTRenderCache> cache;
  {
    TextEngine engine;
    cache = engine.acquireRenderCache(FontId{1}, RenderKey{10, 0}, dejaVuSans());
    ASSERT_TRUE(cache);
  }
  EXPECT_GT(cache->lineHeight(), 0);
  cache.reset();  // closes its face with the library still alive
}

TEST(TextEngine, TheProcessWideEngineIsOne) { EXPECT_EQ(&TextEngine::instance(), &TextEngine::instance()); }

TEST(TextEngine, KeysHashEquallyWhenEqual) {
  EXPECT_EQ(RenderKeyHash{}(RenderKey{12, 1}), RenderKeyHash{}(RenderKey{12, 1}));
  EXPECT_NE(RenderKeyHash{}(RenderKey{12, 1}), RenderKeyHash{}(RenderKey{12, 0}));
  EXPECT_EQ(FontIdHash{}(FontId{std::in_place_index<1>, "a"}), FontIdHash{}(FontId{std::in_place_index<1>, "a"}));
  // FNV-1a of the bytes 41 00 00 00.
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (std::uint8_t byte : {0x41, 0, 0, 0}) h = (h ^ byte) * 0x100000001b3ull;
  EXPECT_EQ(GlyphCodeHash{}(0x41), h);
}

}  // namespace
