#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/TestFonts.hpp"
#include "support/dejavu.hpp"
#include "yq/uia/Font.hpp"
#include "yq/uia/Picture.hpp"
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

  // Loads the glyph of a code with the given flags: the pixels its outline
  // covers across and down, its control box rounded out to whole pixels.
  std::pair<long, long> loadSpan(std::uint32_t code, FT_Int32 flags) const {
    EXPECT_EQ(FT_Load_Char(face_, code, flags), 0);
    FT_BBox box;
    FT_Outline_Get_CBox(&face_->glyph->outline, &box);
    return {((box.xMax + 63) >> 6) - (box.xMin >> 6), ((box.yMax + 63) >> 6) - (box.yMin >> 6)};
  }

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
    g.coverage =
        std::vector<std::uint8_t>(s->bitmap.buffer, s->bitmap.buffer + static_cast<std::size_t>(g.rows) * g.pitch);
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

// The hinting choices and FreeType's flags for each, rendering in one call.
constexpr FT_Int32 kRenderFlags[] = {FT_LOAD_RENDER | FT_LOAD_NO_HINTING, FT_LOAD_RENDER | FT_LOAD_NO_AUTOHINT};

// A glyph's size in pixels across and down, and whether the engine keeps it.
struct SizeCase {
  std::int32_t width, rows;
  bool kept;
};

// At a pixel size a glyph may be 32 em plus 16 pixels across or down, and
// hold as many pixels as a square of 8 em plus 16 pixels a side: the sizes
// at those bounds (kept) and one pixel beyond (refused).
std::vector<SizeCase> sizeBoundCases(int ppem) {
  const std::int32_t extent = 32 * ppem + 16, side = 8 * ppem + 16, area = side * side;
  return {{extent, 1, true},
          {extent + 1, 1, false},
          {1, extent, true},
          {1, extent + 1, false},
          {side, side, true},
          {side + 1, side, false},
          {side, side + 1, false},
          {extent, area / extent, true},
          {extent, area / extent + 1, false}};
}

TEST(TextEngine, AnOutlineBeyond32EmAcrossOrDownOrTheAreaOf8EmSquaredIsRefused) {
  // Rectangles on whole pixels (16 units a pixel), one per case: the
  // refused ones give the '?' glyph. Amiri's Bismillah ligature, 11.5 em
  // by 1.6 em, is well inside.
  for (const int ppem : {16, 32}) {
    const std::vector<SizeCase> cases = sizeBoundCases(ppem);
    uia_test::TestFont font;  // glyph 0, the missing glyph, is the '?' glyph
    font.unitsPerEm = static_cast<std::uint16_t>(16 * ppem);
    const auto em = static_cast<std::int16_t>(font.unitsPerEm);
    font.headBox = {0, static_cast<std::int16_t>(-4 * ppem), em, em};
    font.glyphs = {uia_test::rectangle(0, 0, 32, 48)};
    for (std::size_t i = 0; i < cases.size(); ++i) {
      font.glyphs.push_back(uia_test::rectangle(0, 0, static_cast<std::int16_t>(16 * cases[i].width),
                                                static_cast<std::int16_t>(16 * cases[i].rows)));
      font.map.emplace_back(static_cast<std::uint16_t>('A' + i), static_cast<std::uint16_t>(i + 1));
    }
    const std::vector<std::uint8_t> bytes = uia_test::buildTrueType(font);
    DirectFace direct(bytes, ppem);
    for (const std::uint8_t hinted : {0, 1}) {
      TextEngine engine;
      auto cache = engine.acquireRenderCache(FontId{1}, RenderKey{ppem, hinted}, bytes);
      ASSERT_TRUE(cache);
      const GlyphBitmap* question = cache->getGlyph('?');
      ASSERT_NE(question, nullptr);
      EXPECT_EQ(question->width, 2);
      std::size_t kept = 1;
      for (std::size_t i = 0; i < cases.size(); ++i) {
        const SizeCase& c = cases[i];
        const std::uint32_t code = static_cast<std::uint32_t>('A' + i);
        const GlyphBitmap drawn = direct.render(code, kRenderFlags[hinted]);
        ASSERT_EQ(drawn.width, c.width) << "the rectangle as FreeType renders it";
        ASSERT_EQ(drawn.rows, c.rows);
        const GlyphBitmap* g = cache->getGlyph(code);
        ASSERT_NE(g, nullptr);
        if (c.kept) {
          expectSameGlyph(*g, drawn);
          ++kept;
        } else {
          EXPECT_EQ(g, question) << ppem << " " << c.width << "x" << c.rows << " " << int{hinted};
        }
      }
      EXPECT_EQ(cache->glyphCount(), kept) << "the refused codes are not stored";
    }
  }
}

TEST(TextEngine, AFarOutlineOfATinyFontIsRefusedBeforeItIsRendered) {
  // 16 units per em, 12 pixels: the glyph of 'A' and the missing glyph
  // reach 3072 units across and 18689 up and down, a 2304 x 14017 bitmap
  // (32 MB of coverage) when rendered; the font maps no '?', so the text
  // has no glyph at all.
  uia_test::TestFont font;
  font.unitsPerEm = 16;
  font.headBox = {0, -4, 16, 16};
  font.glyphs = {uia_test::rectangle(0, -9000, 3072, 9689), uia_test::rectangle(0, -9000, 3072, 9689)};
  font.map = {{'A', 1}};
  const std::vector<std::uint8_t> bytes = uia_test::buildTrueType(font);
  {
    DirectFace direct(bytes, 12);
    EXPECT_EQ(direct.loadSpan('A', FT_LOAD_NO_HINTING), (std::pair<long, long>{2304, 14017}));
  }
  for (const std::uint8_t hinted : {0, 1}) {
    TextEngine engine;
    auto cache = engine.acquireRenderCache(FontId{1}, RenderKey{12, hinted}, bytes);
    ASSERT_TRUE(cache);
    EXPECT_EQ(cache->getGlyph('A'), nullptr);
    EXPECT_EQ(cache->getGlyph('?'), nullptr);
    EXPECT_EQ(cache->glyphCount(), 0u);
    // The last glyph FreeType loaded was never rendered.
    EXPECT_EQ(cache->face()->glyph->format, FT_GLYPH_FORMAT_OUTLINE);
    EXPECT_EQ(cache->face()->glyph->bitmap.buffer, nullptr);

    Font text(bytes, FontDescriptor{"far", 0, 12, hinted != 0 ? 0x10u : 0u, &engine});
    ASSERT_TRUE(text.loaded());
    EXPECT_EQ(text.textWidth("AAAA"), 0);
    Picture picture;
    ASSERT_TRUE(picture.setSize(16, 16, false));
    picture.fill(0xFF000000);
    text.drawText(picture, Rect{0, 0, 16, 16}, "AA", 0xFFFFFFFF, 0);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) ASSERT_EQ(picture.pixel(x, y), 0xFF000000u);
  }
}

// The length of the outline FreeType loaded last: the widths and heights
// of its segments added up, each contour closed (26.6).
std::int64_t loadedOutlineLength(FT_Face face) {
  const FT_Outline& o = face->glyph->outline;
  std::int64_t length = 0;
  for (int c = 0, first = 0; c < o.n_contours; first = o.contours[c++] + 1)
    for (int i = first; i <= o.contours[c]; ++i) {
      const FT_Vector& to = o.points[i < o.contours[c] ? i + 1 : first];
      length += std::labs(to.x - o.points[i].x) + std::labs(to.y - o.points[i].y);
    }
  return length;
}

// One contour over the box from (0, 0) to (width, height) whose length (its
// segments' widths and heights added up) is `length`, an even number of at
// least twice width plus height: the box's top, right and left edges, and
// along its bottom teeth whose heights make up the rest.
uia_test::TestOutline outlineOfLength(std::int16_t width, std::int16_t height, std::int64_t length) {
  uia_test::TestOutline o{{0, height}, {width, height}, {width, 0}};
  std::int64_t rest = (length - 2 * (width + height)) / 2;  // the teeth's heights together
  const std::int64_t teeth = (rest + height - 1) / height;
  for (std::int64_t k = 0; k < teeth; ++k) {
    const std::int64_t from = width - width * k / teeth, to = width - width * (k + 1) / teeth;
    const std::int64_t tip = std::min<std::int64_t>(height, rest);
    rest -= tip;
    o.push_back({static_cast<std::int16_t>((from + to) / 2), static_cast<std::int16_t>(tip)});
    o.push_back({static_cast<std::int16_t>(to), 0});
  }
  return o;
}

TEST(TextEngine, AnOutlineLongerThan256EmPlus64PixelsIsRefused) {
  // 1024 units per em at 16 pixels: a unit is 1/64 pixel, so an outline's
  // length in units is its length in 26.6. The longest outline kept is
  // 256 * 16 + 64 = 4,160 pixels long whatever its box: in boxes of whole
  // pixels, an outline exactly that long (kept), and one 2 units longer (a
  // closed outline's length is even): the '?' glyph. In the small boxes the
  // kept outline is 130 and 2,080 times the box's width plus height, beyond
  // the 32 of Symbola's milky way.
  constexpr int kPpem = 16;
  constexpr std::int64_t limit = (256 * kPpem + 64) * 64;
  struct Case {
    std::int16_t width, rows;  // pixels
  } const boxes[] = {{64, 64}, {120, 24}, {3, 144}, {16, 16}, {1, 1}};
  for (const Case& box : boxes) {
    const auto outline = [&box](std::int64_t length) {
      return outlineOfLength(static_cast<std::int16_t>(box.width * 64), static_cast<std::int16_t>(box.rows * 64),
                             length);
    };
    uia_test::TestFont font;
    font.glyphs = {uia_test::rectangle(0, 0, 100, 200), outline(limit), outline(limit + 2)};
    font.map = {{'A', 1}, {'B', 2}};
    const std::vector<std::uint8_t> bytes = uia_test::buildTrueType(font);
    DirectFace direct(bytes, kPpem);
    for (const std::uint8_t hinted : {0, 1}) {
      for (const auto& [code, length] : {std::pair<std::uint32_t, std::int64_t>{'A', limit}, {'B', limit + 2}}) {
        ASSERT_EQ(direct.loadSpan(code, kRenderFlags[hinted] & ~FT_LOAD_RENDER),
                  (std::pair<long, long>{box.width, box.rows}));
        ASSERT_EQ(loadedOutlineLength(direct.face()), length) << "the outline as FreeType loads it";
      }
      TextEngine engine;
      auto cache = engine.acquireRenderCache(FontId{1}, RenderKey{kPpem, hinted}, bytes);
      ASSERT_TRUE(cache);
      const GlyphBitmap* question = cache->getGlyph('?');
      ASSERT_NE(question, nullptr);
      const GlyphBitmap* kept = cache->getGlyph('A');
      ASSERT_NE(kept, nullptr);
      EXPECT_NE(kept, question) << box.width << "x" << box.rows << " " << int{hinted};
      expectSameGlyph(*kept, direct.render('A', kRenderFlags[hinted]));
      EXPECT_EQ(cache->getGlyph('B'), question) << box.width << "x" << box.rows << " " << int{hinted};
      EXPECT_EQ(cache->glyphCount(), 2u) << "the refused code is not stored";
    }
  }
}

TEST(TextEngine, AZigzagFillingTheLargestBoxIsTheQuestionMarkWithoutRendering) {
  // 'A', 'B' and 'C' map to a zigzag of 1,003 or 2,003 corners across the
  // largest square a glyph may fill at 40 pixels, 336 pixels a side:
  // 337,000 or 673,000 pixels of outline (the limit is 10,304), which
  // FreeType takes most of a second to render. They are drawn as the
  // missing glyph, a small rectangle, which '?' gets; the zigzag is loaded
  // once.
  for (const std::size_t corners : {std::size_t{1003}, std::size_t{2003}}) {
    const std::vector<std::uint8_t> bytes = uia_test::zigzagFont(corners);
    {
      DirectFace direct(bytes, 40);
      ASSERT_EQ(direct.loadSpan('A', FT_LOAD_NO_HINTING), (std::pair<long, long>{336, 336}));
      ASSERT_GT(loadedOutlineLength(direct.face()),
                std::int64_t{330000} * 64 * static_cast<std::int64_t>(corners) / 1003);
    }
    for (const std::uint8_t hinted : {0, 1}) {
      TextEngine engine;
      auto cache = engine.acquireRenderCache(FontId{1}, RenderKey{40, hinted}, bytes);
      ASSERT_TRUE(cache);
      const GlyphBitmap* question = cache->getGlyph('?');
      ASSERT_NE(question, nullptr);
      for (const std::uint32_t code : {'A', 'B', 'C'}) EXPECT_EQ(cache->getGlyph(code), question) << corners;
      // The zigzag, loaded last, was never rendered.
      EXPECT_EQ(cache->face()->glyph->format, FT_GLYPH_FORMAT_OUTLINE);
      EXPECT_EQ(cache->face()->glyph->bitmap.buffer, nullptr);
      EXPECT_EQ(cache->glyphCount(), 1u);
      EXPECT_EQ(cache->loadCount(), 2u) << "the zigzag and the missing glyph";
    }
  }
}

TEST(TextEngine, AGlyphFailedOnceIsNotLoadedAgain) {
  // A glyph refused as too long (the zigzag of 'A', 'B' and 'C') and one
  // FreeType fails to load (DejaVu's 'A' broken): each is loaded once,
  // however often and under however many codes it is asked for; the '?'
  // glyph stands for it every time.
  std::vector<std::uint8_t> broken = dejaVuSans();
  breakGlyph(broken, 'A');
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint32_t> codes;  // codes of the failing glyph
  } const cases[] = {{uia_test::zigzagFont(1003), {'A', 'B', 'C'}}, {broken, {'A'}}};
  for (const Case& c : cases) {
    for (const std::uint8_t hinted : {0, 1}) {
      TextEngine engine;
      auto cache = engine.acquireRenderCache(FontId{1}, RenderKey{40, hinted}, c.bytes);
      ASSERT_TRUE(cache);
      const GlyphBitmap* question = cache->getGlyph('?');
      ASSERT_NE(question, nullptr);
      ASSERT_EQ(cache->loadCount(), 1u);
      for (int round = 0; round < 3; ++round)
        for (const std::uint32_t code : c.codes) EXPECT_EQ(cache->getGlyph(code), question) << code;
      EXPECT_EQ(cache->loadCount(), 2u);
      EXPECT_EQ(cache->glyphCount(), 1u) << "the failing codes are not stored";
      // Another size is another face: there the glyph is loaded anew.
      auto other = engine.acquireRenderCache(FontId{1}, RenderKey{41, hinted}, {});
      ASSERT_TRUE(other);
      EXPECT_NE(other->getGlyph(c.codes.front()), nullptr);
      EXPECT_EQ(other->loadCount(), 2u);
    }
  }
}

TEST(TextEngine, CodesOfOneGlyphHaveTheirOwnEntriesSharingItsCoverage) {
  // 1,000 codes mapped to one glyph as large as 16 pixels allow (144 a
  // side, 20 KB of coverage; a unit is a pixel), and 'x' to another: each code gets its own
  // entry, cached under it, but the glyph is rendered once and its bytes
  // are held once, not 1,000 times.
  uia_test::TestFont font;
  font.unitsPerEm = 16;
  font.headBox = {0, -4, 16, 16};
  font.glyphs = {uia_test::rectangle(0, 0, 6, 9), uia_test::rectangle(0, 0, 144, 144), uia_test::rectangle(0, 0, 5, 7)};
  for (std::uint16_t code = 0x100; code < 0x100 + 1000; ++code) font.map.emplace_back(code, 1);
  font.map.insert(font.map.begin(), {'x', 2});
  const std::vector<std::uint8_t> bytes = uia_test::buildTrueType(font);
  DirectFace direct(bytes, 16);
  const GlyphBitmap expected = direct.render(0x100, FT_LOAD_RENDER | FT_LOAD_NO_HINTING);
  ASSERT_EQ(expected.width, 144);
  TextEngine engine;
  auto cache = engine.acquireRenderCache(FontId{1}, RenderKey{16, 0}, bytes);
  ASSERT_TRUE(cache);
  const GlyphBitmap* first = cache->getGlyph(0x100);
  ASSERT_NE(first, nullptr);
  expectSameGlyph(*first, expected);
  std::vector<const GlyphBitmap*> entries;
  for (std::uint32_t code = 0x100; code < 0x100 + 1000; ++code) {
    const GlyphBitmap* g = cache->getGlyph(code);
    ASSERT_NE(g, nullptr);
    expectSameGlyph(*g, expected);
    ASSERT_TRUE(g->coverage.sharedWith(first->coverage)) << code;
    entries.push_back(g);
  }
  EXPECT_EQ(cache->glyphCount(), 1000u);
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(std::unique(entries.begin(), entries.end()), entries.end()) << "an entry per code";
  EXPECT_EQ(cache->getGlyph(0x200), cache->getGlyph(0x200)) << "cached under its code";
  const GlyphBitmap* other = cache->getGlyph('x');
  ASSERT_NE(other, nullptr);
  expectSameGlyph(*other, direct.render('x', FT_LOAD_RENDER | FT_LOAD_NO_HINTING));
  EXPECT_FALSE(other->coverage.sharedWith(first->coverage));
}

// The UTF-8 of `count` consecutive codes from `first`.
std::string consecutiveCodes(std::uint32_t first, std::size_t count) {
  std::string text;
  for (std::uint32_t code = first; code < first + count; ++code) {
    if (code < 0x80) {
      text += static_cast<char>(code);
    } else {
      text += static_cast<char>(0xC0 | code >> 6);
      text += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  return text;
}

// A font whose em is one unit a pixel at `ppem` pixels, with a glyph of
// `width` by `rows` pixels for each code of `map` (its glyph numbers from 1
// on), and a small missing glyph.
std::vector<std::uint8_t> rectanglesFont(std::int16_t ppem,
                                         const std::vector<std::pair<std::int16_t, std::int16_t>>& sizes,
                                         const std::vector<std::pair<std::uint16_t, std::uint16_t>>& map) {
  uia_test::TestFont font;
  font.unitsPerEm = static_cast<std::uint16_t>(ppem);
  font.headBox = {0, static_cast<std::int16_t>(-ppem / 4), ppem, ppem};
  font.glyphs = {uia_test::rectangle(0, 0, 2, 3)};
  for (const auto& [width, rows] : sizes) font.glyphs.push_back(uia_test::rectangle(0, 0, width, rows));
  font.map = map;
  return uia_test::buildTrueType(font);
}

TEST(TextEngine, AStringOfManyLargeGlyphsKeepsAtMostTheBoundInBytes) {
  // 200 characters, each a glyph of its own filling the largest square kept
  // at 100 pixels (816 pixels a side, 666 KB of coverage), composites of one
  // square in a font of 6 KB, measured as one string: 133 MB if every glyph
  // stayed. A glyph and its code's entry count 816 x 816 + 256 bytes, so 8 MiB
  // keeps 12 of them (7,993,344 bytes; 13 would be 8,659,456): the 12 used
  // last.
  const std::int16_t side = uia_test::largestSquareUnits(100);
  const std::vector<std::uint8_t> bytes = uia_test::compositeFont(uia_test::rectangle(0, 0, side, side), 200, 0xA0);
  DirectFace direct(bytes, 100);
  const GlyphBitmap expected = direct.render(0xA0, FT_LOAD_RENDER | FT_LOAD_NO_HINTING);
  ASSERT_EQ(expected.width, 816);
  ASSERT_EQ(expected.rows, 816);
  constexpr std::size_t kGlyphBytes = 816 * 816 + 256;
  TextEngine engine;
  Font font(bytes, FontDescriptor{"squares", 0, 100, 0, &engine});
  ASSERT_TRUE(font.loaded());
  EXPECT_EQ(font.textWidth(consecutiveCodes(0xA0, 200)), 200 * 50) << "every glyph was there to measure";
  DETAIL::FTRenderCache& cache = *font.renderCache();
  EXPECT_EQ(cache.loadCount(), 200u);
  EXPECT_EQ(cache.glyphCount(), 12u);
  EXPECT_EQ(cache.cachedBytes(), 12 * kGlyphBytes);
  EXPECT_EQ(cache.peakCachedBytes(), 12 * kGlyphBytes) << "never more on the way";
  EXPECT_EQ(cache.byteBound(), std::size_t{8} << 20);
  for (std::uint32_t code = 0xA0 + 188; code < 0xA0 + 200; ++code) {
    const GlyphBitmap* g = cache.getGlyph(code);
    ASSERT_NE(g, nullptr);
    expectSameGlyph(*g, expected);
  }
  EXPECT_EQ(cache.loadCount(), 200u) << "the last 12 are kept";
  const GlyphBitmap* again = cache.getGlyph(0xA0 + 187);
  ASSERT_NE(again, nullptr);
  expectSameGlyph(*again, expected);
  EXPECT_EQ(cache.loadCount(), 201u) << "the 13th from last was dropped";
  EXPECT_EQ(cache.glyphCount(), 12u);
}

TEST(TextEngine, ARenderCacheKeepsEightMebibytesOfGlyphsToTheByte) {
  // At 400 pixels, a unit a pixel: a glyph of w x h pixels counts w x h
  // bytes of coverage and 128 bytes for itself and for its code's entry
  // each. Glyphs of exactly 8,388,608 bytes in all are kept; one byte more
  // and the glyph drawn first goes, or the glyph is held beside the bound,
  // not within it, when it alone passes the bound.
  enum Fate { kKept, kDropped, kHeld };
  struct Case {
    const char* what;
    std::vector<std::pair<std::int16_t, std::int16_t>> sizes;  // drawn in this order
    std::vector<Fate> fates;
  } const cases[] = {
      {"one glyph of exactly the bound", {{2416, 3472}}, {kKept}},
      {"one glyph a byte beyond it", {{2323, 3611}}, {kHeld}},
      {"two glyphs of exactly the bound", {{2048, 4095}, {32, 48}}, {kKept, kKept}},
      {"two glyphs a byte beyond it", {{2048, 4095}, {29, 53}}, {kDropped, kKept}},
  };
  constexpr std::size_t kBound = 8388608;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::pair<std::uint16_t, std::uint16_t>> map;
    std::size_t total = 0, kept = 0, keptCount = 0, held = 0;
    for (std::size_t i = 0; i < c.sizes.size(); ++i) {
      map.emplace_back(static_cast<std::uint16_t>('A' + i), static_cast<std::uint16_t>(i + 1));
      const std::size_t glyphBytes = static_cast<std::size_t>(c.sizes[i].first) * c.sizes[i].second + 256;
      total += glyphBytes;
      if (c.fates[i] == kKept) kept += glyphBytes, ++keptCount;
      if (c.fates[i] == kHeld) held += glyphBytes;
    }
    ASSERT_EQ(total, kBound + (c.fates.front() == kKept ? 0 : 1));
    const std::vector<std::uint8_t> bytes = rectanglesFont(400, c.sizes, map);
    DirectFace direct(bytes, 400);
    TextEngine engine;
    auto cache = engine.acquireRenderCache(FontId{1}, RenderKey{400, 0}, bytes);
    ASSERT_TRUE(cache);
    for (std::size_t i = 0; i < c.sizes.size(); ++i) {
      const GlyphBitmap* g = cache->getGlyph(static_cast<std::uint32_t>('A' + i));
      ASSERT_NE(g, nullptr);
      EXPECT_EQ(g->width, c.sizes[i].first);
      EXPECT_EQ(g->rows, c.sizes[i].second);
      expectSameGlyph(*g, direct.render('A' + static_cast<std::uint32_t>(i), FT_LOAD_RENDER | FT_LOAD_NO_HINTING));
    }
    EXPECT_EQ(cache->glyphCount(), keptCount);
    EXPECT_EQ(cache->cachedBytes(), kept);
    EXPECT_LE(cache->peakCachedBytes(), kBound);
    EXPECT_EQ(cache->largeGlyphBytes(), held);
    // The last drawn first: a kept or held glyph is not loaded again.
    for (std::size_t i = c.sizes.size(); i-- > 0;) {
      const std::size_t loads = cache->loadCount();
      ASSERT_NE(cache->getGlyph(static_cast<std::uint32_t>('A' + i)), nullptr);
      EXPECT_EQ(cache->loadCount(), loads + (c.fates[i] == kDropped ? 1 : 0)) << char('A' + i);
    }
  }
}

TEST(TextEngine, AGlyphAloneBeyondTheBoundIsDrawnAndHeldBesideIt) {
  // A 10 x 10 glyph counts 356 bytes: a cache of 356 keeps it, one of 355
  // draws it just the same, rendered once too, and keeps nothing within its
  // bound: the glyph is held beside it.
  const std::vector<std::uint8_t> bytes = rectanglesFont(16, {{10, 10}}, {{'A', 1}});
  std::vector<std::uint32_t> reference;
  for (const std::size_t bound : {std::size_t{356}, std::size_t{355}}) {
    TextEngine engine(bound);
    Font font(bytes, FontDescriptor{"square", 0, 16, 0, &engine});
    ASSERT_TRUE(font.loaded());
    Picture picture;
    ASSERT_TRUE(picture.setSize(24, 20, false));
    picture.fill(0xFF000000);
    font.drawText(picture, Rect{0, 0, 24, 20}, "AA", 0xFFFFFFFF, Font::AlignLeft | Font::AlignTop);
    DETAIL::FTRenderCache& cache = *font.renderCache();
    const bool kept = bound == 356;
    EXPECT_EQ(cache.glyphCount(), kept ? 1u : 0u) << bound;
    EXPECT_EQ(cache.cachedBytes(), kept ? 356u : 0u) << bound;
    EXPECT_EQ(cache.peakCachedBytes(), kept ? 356u : 0u) << bound;
    EXPECT_EQ(cache.largeGlyphBytes(), kept ? 0u : 356u) << bound;
    EXPECT_EQ(cache.loadCount(), 1u) << bound;
    std::vector<std::uint32_t> pixels;
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 24; ++x) pixels.push_back(picture.pixel(x, y));
    if (kept) {
      EXPECT_EQ(pixels.size() - std::count(pixels.begin(), pixels.end(), 0xFF000000u), 180u)
          << "two squares of 10, 8 pixels apart";
      reference = pixels;
    } else {
      EXPECT_EQ(pixels, reference);
    }
  }
}

TEST(TextEngine, CopiesOfAGlyphBeyondTheBoundAreRenderedOnce) {
  // 'A' and 'B' map to one 10 x 10 glyph (356 bytes with an entry), 'C' to
  // another, 'x' to a 2 x 3 one (262 bytes). A cache of 355 bytes keeps 'x'
  // and holds one of the large glyphs beside its bound: its copies cost one
  // rendering, in one string or across calls, among kept glyphs or under
  // another code of the glyph, until the other large glyph takes its place.
  const std::vector<std::uint8_t> bytes =
      rectanglesFont(16, {{10, 10}, {10, 10}, {2, 3}}, {{'A', 1}, {'B', 1}, {'C', 2}, {'x', 3}});
  const auto copies = [](const std::string& unit, std::size_t n) {
    std::string text;
    for (std::size_t i = 0; i < n; ++i) text += unit;
    return text;
  };
  struct Case {
    const char* what;
    std::string measured;            // by textWidth, before the drawing
    std::vector<std::string> drawn;  // by one drawText each
    std::size_t loads, cachedBytes;  // after them
    std::uint32_t last;              // the large glyph held at the end
  } const cases[] = {
      {"100 copies in one string", "", {copies("A", 100)}, 1, 0, 'A'},
      {"among copies of a kept glyph", "", {copies("Ax", 50)}, 2, 262, 'A'},
      {"under either code of the glyph", "", {copies("AB", 50)}, 1, 0, 'B'},
      {"measured, then drawn twice", copies("A", 100), {copies("A", 100), copies("xA", 50)}, 2, 262, 'A'},
      {"another large glyph takes its place", "", {"A", copies("C", 100), "A"}, 3, 0, 'A'},
  };
  DirectFace direct(bytes, 16);
  Picture picture;
  ASSERT_TRUE(picture.setSize(32, 20, false));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TextEngine engine(355);
    Font font(bytes, FontDescriptor{"squares", 0, 16, 0, &engine});
    ASSERT_TRUE(font.loaded());
    if (!c.measured.empty()) {
      EXPECT_EQ(font.textWidth(c.measured), 8 * static_cast<int>(c.measured.size()));
    }
    for (const std::string& text : c.drawn)
      font.drawText(picture, Rect{0, 0, 1 << 30, 20}, text, 0xFFFFFFFF, Font::AlignLeft | Font::AlignTop);
    DETAIL::FTRenderCache& cache = *font.renderCache();
    EXPECT_EQ(cache.loadCount(), c.loads);
    EXPECT_EQ(cache.cachedBytes(), c.cachedBytes);
    EXPECT_LE(cache.peakCachedBytes(), 355u);
    EXPECT_EQ(cache.largeGlyphBytes(), 356u) << "one large glyph, held";
    const GlyphBitmap* held = cache.getGlyph(c.last);
    ASSERT_NE(held, nullptr);
    expectSameGlyph(*held, direct.render(c.last, FT_LOAD_RENDER | FT_LOAD_NO_HINTING));
    EXPECT_EQ(cache.loadCount(), c.loads) << "held, not loaded again";
  }
}

TEST(TextEngine, CopiesOfAGlyphBeyondEightMebibytesAreRenderedOnce) {
  // At 400 pixels a glyph of 2,323 x 3,611 pixels counts a byte more than
  // the default bound: 100 copies of it in one string render it once, and
  // the bound holds.
  const std::vector<std::uint8_t> bytes = rectanglesFont(400, {{2323, 3611}}, {{'A', 1}});
  TextEngine engine;
  Font font(bytes, FontDescriptor{"tall", 0, 400, 0, &engine});
  ASSERT_TRUE(font.loaded());
  Picture picture;
  ASSERT_TRUE(picture.setSize(64, 64, false));
  font.drawText(picture, Rect{0, 0, 1 << 30, 64}, std::string(100, 'A'), 0xFFFFFFFF, Font::AlignLeft);
  DETAIL::FTRenderCache& cache = *font.renderCache();
  EXPECT_EQ(cache.loadCount(), 1u);
  EXPECT_EQ(cache.peakCachedBytes(), 0u);
  EXPECT_EQ(cache.largeGlyphBytes(), kGlyphCacheBytes + 1);
}

TEST(TextEngine, TheGlyphsUsedLeastRecentlyAreDroppedFirst) {
  // Room for three glyphs of 10 x 10 pixels (356 bytes each), codes below
  // 256 and above. After A, B, C and A again, D drops B, which was used
  // least recently; then B drops D, not C.
  const std::uint32_t a = 'A', b = 0x100, c = 'C', d = 0x101;
  const std::vector<std::uint8_t> bytes =
      rectanglesFont(16, {{10, 10}, {10, 10}, {10, 10}, {10, 10}}, {{'A', 1}, {'C', 3}, {0x100, 2}, {0x101, 4}});
  TextEngine engine(3 * 356);
  auto cache = engine.acquireRenderCache(FontId{1}, RenderKey{16, 0}, bytes);
  ASSERT_TRUE(cache);
  for (const std::uint32_t code : {a, b, c, a, d}) ASSERT_NE(cache->getGlyph(code), nullptr);
  EXPECT_EQ(cache->loadCount(), 4u);
  EXPECT_EQ(cache->glyphCount(), 3u);
  EXPECT_EQ(cache->cachedBytes(), 3u * 356);
  EXPECT_EQ(cache->peakCachedBytes(), 3u * 356);
  const auto loadsFor = [&cache](std::uint32_t code) {
    const std::size_t before = cache->loadCount();
    EXPECT_NE(cache->getGlyph(code), nullptr);
    return cache->loadCount() - before;
  };
  EXPECT_EQ(loadsFor(d), 0u);
  EXPECT_EQ(loadsFor(c), 0u);
  EXPECT_EQ(loadsFor(a), 0u);
  EXPECT_EQ(loadsFor(b), 1u) << "B was dropped";
  EXPECT_EQ(loadsFor(c), 0u);
  EXPECT_EQ(loadsFor(a), 0u);
  EXPECT_EQ(loadsFor(d), 1u) << "D, used least recently, went for B";
  EXPECT_EQ(cache->glyphCount(), 3u);
}

TEST(TextEngine, CodesOfOneGlyphCountItsCoverageOnceAndTheLastOfThemTakesItAlong) {
  // 'A', 'B' and 'E' map to one 10 x 10 glyph (228 bytes with the glyph's
  // own 128, and 128 for each code's entry), 'C' and 'D' to others. The
  // cache has room for a glyph, a second entry of it and another glyph:
  // 840 bytes.
  constexpr std::size_t kGlyph = 228, kEntry = 128;
  const std::vector<std::uint8_t> bytes =
      rectanglesFont(16, {{10, 10}, {10, 10}, {10, 10}}, {{'A', 1}, {'B', 1}, {'C', 2}, {'D', 3}, {'E', 1}});
  TextEngine engine(2 * kGlyph + 3 * kEntry);
  auto cache = engine.acquireRenderCache(FontId{1}, RenderKey{16, 0}, bytes);
  ASSERT_TRUE(cache);
  struct Step {
    std::uint32_t code;
    std::size_t loads, bytes, codes;  // after the step
  } const steps[] = {
      {'A', 1, kGlyph + kEntry, 1},         {'B', 1, kGlyph + 2 * kEntry, 2},  // shares A's coverage
      {'C', 2, 2 * kGlyph + 3 * kEntry, 3},                                    // full
      {'B', 2, 2 * kGlyph + 3 * kEntry, 3},                                    // now A, C, B from least recent
      {'D', 3, 2 * kGlyph + 2 * kEntry, 2},  // drops A (the glyph stays for B), then C
      {'E', 3, 2 * kGlyph + 3 * kEntry, 3},  // B's glyph again, not loaded
      {'A', 3, 2 * kGlyph + 3 * kEntry, 3},  // drops B; E still holds the glyph
      {'C', 4, 2 * kGlyph + 3 * kEntry, 3},  // drops D
      {'D', 5, 2 * kGlyph + 2 * kEntry, 2},  // drops E and then A, the glyph's last entry, and its coverage
      {'B', 6, 2 * kGlyph + 2 * kEntry, 2},  // so the glyph is loaded again (and C dropped)
  };
  const GlyphBitmap* first = nullptr;
  for (const Step& s : steps) {
    const GlyphBitmap* g = cache->getGlyph(s.code);
    ASSERT_NE(g, nullptr);
    if (s.code == 'A' && first == nullptr) first = g;
    if (s.code == 'B' && s.loads == 1) {
      EXPECT_TRUE(g->coverage.sharedWith(first->coverage));
    }
    EXPECT_EQ(cache->loadCount(), s.loads) << char(s.code);
    EXPECT_EQ(cache->cachedBytes(), s.bytes) << char(s.code);
    EXPECT_EQ(cache->glyphCount(), s.codes) << char(s.code);
    EXPECT_LE(cache->peakCachedBytes(), 2 * kGlyph + 3 * kEntry);
  }
}

TEST(TextEngine, ASecondCodeOfAGlyphThatDropsItsOnlyEntryKeepsTheGlyph) {
  // 'A' and 'B' map to one 10 x 10 glyph: 228 bytes with the glyph's own
  // 128, and 128 for each code's entry. With room for the glyph and one
  // entry (up to a byte short of two), each code in turn drops the other's
  // entry, the glyph's only one, to make room for its own: the glyph is
  // counted as held by the new entry first, so it stays and is not rendered
  // again. With room for two entries both stay.
  constexpr std::size_t kGlyph = 228, kEntry = 128;
  const std::vector<std::uint8_t> bytes = rectanglesFont(16, {{10, 10}}, {{'A', 1}, {'B', 1}});
  const GlyphBitmap expected = DirectFace(bytes, 16).render('A', FT_LOAD_RENDER | FT_LOAD_NO_HINTING);
  struct Case {
    std::size_t bound, codes;
  } const cases[] = {{kGlyph + kEntry, 1}, {kGlyph + 2 * kEntry - 1, 1}, {kGlyph + 2 * kEntry, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bound);
    TextEngine engine(c.bound);
    auto cache = engine.acquireRenderCache(FontId{1}, RenderKey{16, 0}, bytes);
    ASSERT_TRUE(cache);
    for (const std::uint32_t code : {'A', 'B', 'A', 'B', 'B', 'A'}) {
      const GlyphBitmap* g = cache->getGlyph(code);
      ASSERT_NE(g, nullptr);
      expectSameGlyph(*g, expected);
      EXPECT_EQ(cache->loadCount(), 1u) << char(code);
    }
    EXPECT_EQ(cache->glyphCount(), c.codes);
    EXPECT_EQ(cache->cachedBytes(), kGlyph + c.codes * kEntry);
    EXPECT_EQ(cache->largeGlyphBytes(), 0u);
  }
}

TEST(TextEngine, EveryCharacterOfTheDejaVuFontsRenders) {
  // Every code each DejaVu file maps, at the display's sizes (6 and 8
  // pixels), hinted at 12 and at 40 pixels, gets a glyph of its own: no real
  // glyph is refused as too large or too long.
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(uia_test::kDejaVuFolder))
    if (entry.path().extension() == ".ttf") files.push_back(entry.path().filename());
  ASSERT_GE(files.size(), 20u);
  for (const std::string& file : files) {
    const std::vector<std::uint8_t> bytes = uia_test::dejaVuBytes(file);
    std::vector<std::uint32_t> codes;
    {
      DirectFace direct(bytes, 8);
      FT_UInt index = 0;
      for (FT_ULong code = FT_Get_First_Char(direct.face(), &index); index != 0;
           code = FT_Get_Next_Char(direct.face(), code, &index))
        codes.push_back(static_cast<std::uint32_t>(code));
    }
    ASSERT_GT(codes.size(), 100u) << file;
    for (const RenderKey key : {RenderKey{6, 0}, RenderKey{8, 0}, RenderKey{12, 1}, RenderKey{40, 0}}) {
      TextEngine engine;
      auto cache = engine.acquireRenderCache(FontId{1}, key, bytes);
      ASSERT_TRUE(cache);
      for (const std::uint32_t code : codes) ASSERT_NE(cache->getGlyph(code), nullptr) << file << " " << code;
      EXPECT_EQ(cache->glyphCount(), codes.size()) << file << " " << key.pixelSize << " " << int{key.hinted};
    }
  }
}

// The glyph of a code in a Debian font file, kept and drawn as FreeType
// renders it at every given size and hinting choice.
void expectKeptAsRendered(const std::string& path, std::uint32_t code, const std::vector<RenderKey>& keys) {
  const std::vector<std::uint8_t> bytes = uia_test::fontBytes(path);
  ASSERT_FALSE(bytes.empty()) << path << " is missing: scripts/install-deps.sh installs it";
  TextEngine engine;
  for (const RenderKey& key : keys) {
    DirectFace direct(bytes, key.pixelSize);
    const GlyphBitmap expected = direct.render(code, kRenderFlags[key.hinted]);
    auto cache = engine.acquireRenderCache(FontId{1}, key, bytes);
    ASSERT_TRUE(cache);
    const GlyphBitmap* g = cache->getGlyph(code);
    ASSERT_NE(g, nullptr);
    SCOPED_TRACE(path + " at " + std::to_string(key.pixelSize) + (key.hinted != 0 ? " hinted" : ""));
    ASSERT_GT(expected.width, expected.advance / 64 / 2) << "the glyph itself, not '?'";
    expectSameGlyph(*g, expected);
  }
}

TEST(TextEngine, TheWidestAndTheLongestRealGlyphsAreKept) {
  // The widest glyph of Debian's fonts, the Bismillah ligature U+FDFD that
  // opens many Arabic texts (11.5 em wide in Amiri), in all six Amiri faces
  // at every size from 6 to 64 pixels; and the glyph longest against its
  // box, Symbola's milky way U+1F30C (32 times its width plus height), at
  // sizes up to 300 pixels.
  std::vector<RenderKey> textSizes;
  for (int size = 6; size <= 64; ++size) textSizes.push_back(RenderKey{size, 0});
  for (const int size : {6, 12, 40, 64}) textSizes.push_back(RenderKey{size, 1});
  for (const char* face : {"Regular", "Bold", "Slanted", "BoldSlanted", "Quran", "QuranColored"}) {
    const std::string file = std::string(face).starts_with("Quran") ? "Amiri" : "Amiri-";
    expectKeptAsRendered("/usr/share/fonts/opentype/fonts-hosny-amiri/" + file + face + ".ttf", 0xFDFD, textSizes);
  }
  expectKeptAsRendered("/usr/share/fonts/truetype/ancient-scripts/Symbola_hint.ttf", 0x1F30C,
                       {{40, 0}, {40, 1}, {127, 0}, {200, 1}, {300, 0}, {300, 1}});
}

// One glyph of a strike from the levels of its pixels, top row first.
uia_test::TestStrikeGlyph strikeGlyph(unsigned depth, std::uint8_t width, const std::vector<std::vector<int>>& levels,
                                      std::int8_t left, std::int8_t top) {
  uia_test::TestStrikeGlyph g;
  g.width = width;
  g.height = static_cast<std::uint8_t>(levels.size());
  g.bearingX = left;
  g.bearingY = top;
  g.advance = static_cast<std::uint8_t>(width + 1);
  const std::size_t rowBytes = (width * depth + 7) / 8;
  for (const std::vector<int>& row : levels) {
    std::vector<std::uint8_t> bytes(rowBytes);
    for (unsigned x = 0; x < width; ++x)
      bytes[x * depth / 8] |= static_cast<std::uint8_t>(row[x] << (8 - depth - x * depth % 8));
    g.rows.insert(g.rows.end(), bytes.begin(), bytes.end());
  }
  return g;
}

TEST(TextEngine, EmbeddedStrikesOfOneTwoFourAndEightBitsBecomeCoverage) {
  // A strike per depth, at pixel sizes 12 to 15; glyph 1 ('A') of odd
  // width, every level of the depth in its rows; its coverage is each
  // level's share of 255.
  struct Strike {
    std::uint8_t ppem;
    unsigned depth;
    std::uint8_t width;
  } const strikes[] = {{12, 1, 13}, {13, 2, 7}, {14, 4, 5}, {15, 8, 3}};
  uia_test::TestFont font;
  font.glyphs = {uia_test::rectangle(0, 0, 300, 500), uia_test::rectangle(0, 0, 400, 600)};
  font.map = {{'A', 1}};
  std::vector<std::vector<std::vector<int>>> levels;
  for (const Strike& s : strikes) {
    const int top = (1 << s.depth) - 1;
    std::vector<std::vector<int>> rows(3, std::vector<int>(s.width));
    for (unsigned y = 0; y < 3; ++y)
      for (unsigned x = 0; x < s.width; ++x) rows[y][x] = static_cast<int>((x * 7 + y * 3 + y * x) % (top + 1));
    rows[2][s.width - 1] = top;
    levels.push_back(rows);
    font.strikes.push_back({s.ppem, static_cast<std::uint8_t>(s.depth), {strikeGlyph(s.depth, s.width, rows, 1, 2)}});
  }
  const std::vector<std::uint8_t> bytes = uia_test::buildTrueType(font);
  const FT_Pixel_Mode modes[] = {FT_PIXEL_MODE_MONO, FT_PIXEL_MODE_GRAY2, FT_PIXEL_MODE_GRAY4, FT_PIXEL_MODE_GRAY};
  TextEngine engine;
  for (std::size_t i = 0; i < std::size(strikes); ++i) {
    const Strike& s = strikes[i];
    DirectFace direct(bytes, s.ppem);
    ASSERT_EQ(FT_Load_Char(direct.face(), 'A', FT_LOAD_RENDER | FT_LOAD_NO_HINTING), 0);
    ASSERT_EQ(direct.face()->glyph->bitmap.pixel_mode, modes[i]) << "FreeType reads the strike at its depth";
    for (const std::uint8_t hinted : {0, 1}) {
      auto cache = engine.acquireRenderCache(FontId{1}, RenderKey{s.ppem, hinted}, bytes);
      ASSERT_TRUE(cache);
      const GlyphBitmap* g = cache->getGlyph('A');
      ASSERT_NE(g, nullptr);
      EXPECT_EQ(g->width, s.width);
      EXPECT_EQ(g->rows, 3);
      EXPECT_EQ(g->pitch, s.width);
      EXPECT_EQ(g->left, 1);
      EXPECT_EQ(g->top, 2);
      std::vector<std::uint8_t> expected;
      for (const std::vector<int>& row : levels[i])
        for (const int v : row) expected.push_back(static_cast<std::uint8_t>(v * 255 / ((1 << s.depth) - 1)));
      EXPECT_EQ(g->coverage, expected) << "depth " << s.depth;
    }
  }
}

TEST(TextEngine, AnEmbeddedBitmapBeyond32EmAcrossOrDownOrTheAreaOf8EmSquaredIsRefused) {
  // 1-bit strikes at 7 pixels (240 pixels across or down) and at 12 (the
  // area of a square of 112 pixels; a strike's glyph is at most 255 pixels
  // a side, short of the 400 allowed there).
  const auto solid = [](std::int32_t width, std::int32_t rows) {
    return strikeGlyph(1, static_cast<std::uint8_t>(width),
                       std::vector<std::vector<int>>(static_cast<std::size_t>(rows), std::vector<int>(width, 1)), 0, 1);
  };
  const std::vector<SizeCase> extents = sizeBoundCases(7), areas = sizeBoundCases(12);
  const std::vector<SizeCase> byStrike[] = {
      {extents.begin(), extents.begin() + 4},
      {areas[4], areas[5], areas[6], {255, 12544 / 255, true}, {255, 12544 / 255 + 1, false}}};
  // Glyphs 1 to 5 are the cases of each strike (1 x 1 where a strike has
  // fewer), glyph 6 the '?' glyph.
  constexpr std::size_t kCases = 5;
  uia_test::TestFont font;
  for (std::size_t i = 0; i <= kCases + 1; ++i) font.glyphs.push_back(uia_test::rectangle(0, 0, 300, 500));
  font.map = {{'?', kCases + 1}};
  for (std::size_t i = 0; i < kCases; ++i)
    font.map.emplace_back(static_cast<std::uint16_t>('A' + i), static_cast<std::uint16_t>(i + 1));
  const std::uint8_t sizes[] = {7, 12};
  for (std::size_t s = 0; s < 2; ++s) {
    uia_test::TestStrike strike{sizes[s], 1, {}};
    for (std::size_t i = 0; i < kCases; ++i)
      strike.glyphs.push_back(i < byStrike[s].size() ? solid(byStrike[s][i].width, byStrike[s][i].rows) : solid(1, 1));
    strike.glyphs.push_back(solid(2, 2));
    font.strikes.push_back(strike);
  }
  const std::vector<std::uint8_t> bytes = uia_test::buildTrueType(font);
  TextEngine engine;
  for (std::size_t s = 0; s < 2; ++s) {
    auto cache = engine.acquireRenderCache(FontId{1}, RenderKey{sizes[s], 0}, bytes);
    ASSERT_TRUE(cache);
    const GlyphBitmap* question = cache->getGlyph('?');
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->width, 2);
    for (std::size_t i = 0; i < byStrike[s].size(); ++i) {
      const SizeCase& c = byStrike[s][i];
      const GlyphBitmap* g = cache->getGlyph(static_cast<std::uint32_t>('A' + i));
      ASSERT_NE(g, nullptr);
      if (c.kept) {
        EXPECT_EQ(g->width, c.width);
        EXPECT_EQ(g->rows, c.rows);
        EXPECT_EQ(g->coverage, std::vector<std::uint8_t>(static_cast<std::size_t>(c.width * c.rows), 255));
      } else {
        EXPECT_EQ(g, question) << int{sizes[s]} << " " << c.width << "x" << c.rows;
      }
    }
  }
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
