// Text drawing: 100 typical labels of 20 characters, half of them wider than
// their rectangles, drawn in 12-pixel DejaVu Sans into a 480 × 272 picture.
//
// "labels" is the library's road of a display label: crop to the
// rectangle's width with the display cropper, then Font::drawText (what the
// display kit's drawTextCropped does), with the glyph caches warm. "freetype"
// draws the same cropped labels straight through FreeType: FT_Load_Char with
// rendering for every glyph, no cache, the same pen positions and the same
// blend (the two pictures are checked to be equal before timing). Goal: the
// library at least 5× faster. "crop200" crops one 200-character label to
// 300 pixels.
//
// "zigzag/N" draws three characters of one hostile glyph at 40 pixels from
// a cold cache (a new engine and font each time): a zigzag of N corners
// filling the largest box the engine keeps at that size. Goal: under 60 ms
// for 1,003 and 2,003 corners. 29 corners is the longest such zigzag the
// engine renders (10,080 of the 10,304 pixels of outline it keeps at 40
// pixels), the dearest glyph it keeps in that box.
//
// "coldglyph/zigzag29" and "coldglyph/bismillah" time one glyph drawn from a
// cold cache at 40 pixels, the engine and font made outside the timing: the
// dearest glyph the engine keeps (the 29-corner zigzag) against the dearest
// real one, Amiri's Bismillah ligature U+FDFD.
//
// "many/library/N" draws one string of 200 characters (10 in CTest's brief
// run) at N pixels, each a glyph of its own (composites of one outline in a
// 7 KB font) and each the dearest the engine keeps at that size: the
// 29-corner zigzag across the largest square, 336 pixels a side at 40 and
// 2,416 (5.6 MB of coverage) at 300. A new engine and font each time; the
// string is drawn into a 400 × 400 picture (its first glyphs show, every
// glyph is rendered).
// "many/freetype/N" draws the same string straight through FreeType
// (FT_Get_Char_Index, FT_Load_Glyph, FT_Render_Glyph for each character, the
// same pen positions and blend; the two pictures are checked to be equal at
// 40 pixels). Counters: cache_peak_MiB, the most bytes the glyph cache
// counted (its bound is 8 MiB); rss_peak_MiB, the process's peak resident
// memory during the draw above what it held before (Linux's VmHWM, reset
// through /proc/self/clear_refs first). Goal: memory within the bound and
// time near FreeType's.
//
// "repeat/N" draws one string of 100 copies of one glyph at N pixels, the
// dearest the engine keeps at that size (the 29-corner zigzag across the
// largest square, in a font of 580 bytes), with a new engine and font each
// time. At 350 pixels its coverage (2,816 pixels a side, 7.6 MB) fits the
// cache's 8 MiB bound; at 400 (3,216 a side, 10.3 MB) it alone passes the
// bound and is held beside it. Counter: renders, the glyphs loaded from the
// face. Goal: one render, and about the time of one, either way.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/TestFonts.hpp"
#include "support/dejavu.hpp"
#include "yq/uia/Font.hpp"
#include "yq/uia/Picture.hpp"
#include "yq/uia/StringCropper.hpp"
#include "yq/unicode.hpp"
#include "yq_bench_brief.hpp"

namespace {

using namespace YQ::UIA;

constexpr int kWidth = 480;
constexpr int kHeight = 272;
constexpr int kFlags = Font::AlignLeft | Font::AlignTop;
constexpr std::uint32_t kInk = 0xFFFFFFFF;
constexpr std::uint32_t kBackground = 0xFF000000;

const std::vector<std::uint8_t>& fontFile() {
  static const std::vector<std::uint8_t> bytes = [] {
    std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
    std::vector<std::uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (b.empty()) {
      std::fprintf(stderr, "text_drawing: DejaVuSans.ttf (fonts-dejavu-core) is missing\n");
      std::exit(2);
    }
    return b;
  }();
  return bytes;
}

Font& font() {
  static TextEngine engine;
  static Font f(fontFile(), FontDescriptor{"DejaVu Sans", 0, 12, 0, &engine});
  return f;
}

struct Label {
  std::string text;
  Rect rect;
};

// 100 labels of 20 characters in a 4 × 25 grid of 120 × 10 cells; the odd
// ones get 60 % of their width and are cropped.
const std::vector<Label>& labels() {
  static const std::vector<Label> all = [] {
    const char* const words[] = {"Filter", "Cutoff", "Reso",  "Drive",  "Attack", "Decay", "Release", "Volume",
                                 "Pan",    "Send",   "Delay", "Reverb", "Tempo",  "Swing", "Pitch",   "Gain"};
    std::vector<Label> out;
    std::uint32_t seed = 12345;
    for (int i = 0; i < 100; ++i) {
      std::string text;
      while (text.size() < 20) {
        seed = seed * 1103515245u + 12345u;
        if (!text.empty()) text += ' ';
        text += words[(seed >> 16) % 16];
      }
      text.resize(20);
      const int full = font().textWidth(text);
      const int width = i % 2 == 0 ? full + 2 : full * 6 / 10;
      const int x = (i % 4) * 120, y = (i / 4) * 10;
      out.push_back({text, Rect{x, y, x + width, y + 14}});
    }
    return out;
  }();
  return all;
}

void drawLabels(Picture& p) {
  for (const Label& l : labels()) {
    const std::string cropped = displayStringCropper().cropString(l.text, font(), l.rect.right - l.rect.left);
    font().drawText(p, l.rect, cropped, kInk, kFlags);
  }
}

// The same labels through FreeType alone.
struct Direct {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  std::vector<std::string> cropped;
  Direct() {
    FT_Init_FreeType(&library);
    FT_New_Memory_Face(library, fontFile().data(), static_cast<FT_Long>(fontFile().size()), 0, &face);
    FT_Select_Charmap(face, FT_ENCODING_UNICODE);
    FT_Set_Pixel_Sizes(face, 0, 12);
    for (const Label& l : labels())
      cropped.push_back(displayStringCropper().cropString(l.text, font(), l.rect.right - l.rect.left));
  }
  ~Direct() {
    FT_Done_Face(face);
    FT_Done_FreeType(library);
  }

  void draw(Picture& p) const {
    const int ascent = font().renderCache()->ascent();
    for (std::size_t i = 0; i < cropped.size(); ++i) {
      const Rect& r = labels()[i].rect;
      int x = r.left;
      const int y = r.top + ascent;
      for (yq::unicode::utf8_character_iterator it(cropped[i].c_str(), yq::unicode::character_mode::composed);
           (*it)[0] > 0 && (*it)[0] != '\n'; ++it) {
        if (x >= r.right) break;
        if (FT_Load_Char(face, static_cast<FT_ULong>((*it)[0]), FT_LOAD_RENDER | FT_LOAD_NO_HINTING) != 0) continue;
        const FT_GlyphSlot g = face->glyph;
        blit(p, r, x + g->bitmap_left, y - g->bitmap_top, g->bitmap);
        x += static_cast<int>(std::nearbyint(g->advance.x / 64.0));
      }
    }
  }

  static void blit(Picture& p, const Rect& r, int left, int top, const FT_Bitmap& b) {
    for (int row = 0; row < static_cast<int>(b.rows); ++row) {
      const int y = top + row;
      if (y < r.top || y >= r.bottom) continue;
      for (int col = 0; col < static_cast<int>(b.width); ++col) {
        const int x = left + col;
        if (x < r.left || x >= r.right) continue;
        const std::uint32_t a = b.buffer[row * b.pitch + col] * (kInk >> 24) / 255;
        if (a == 0) continue;
        std::uint32_t& px = *p.pixelAt(x, y);
        std::uint32_t out = std::min<std::uint32_t>(255, (px >> 24) + a) << 24;
        for (int shift : {16, 8, 0})
          out |= ((((px >> shift) & 0xFF) * (256 - a) + ((kInk >> shift) & 0xFF) * a) >> 8) << shift;
        px = out;
      }
    }
  }
};

Picture& canvas() {
  static Picture& p = *[] {
    auto* made = new Picture;  // lives for the whole run
    made->setSize(kWidth, kHeight, false);
    return made;
  }();
  return p;
}

void checkSamePictures() {
  Picture ours, theirs;
  ours.setSize(kWidth, kHeight, false);
  theirs.setSize(kWidth, kHeight, false);
  ours.fill(kBackground);
  theirs.fill(kBackground);
  drawLabels(ours);
  Direct().draw(theirs);
  if (!std::equal(ours.pixels(), ours.pixels() + kWidth * kHeight, theirs.pixels())) {
    std::fprintf(stderr, "text_drawing: the two roads draw different pictures\n");
    std::exit(3);
  }
}

void BM_LabelsLibrary(benchmark::State& state) {
  checkSamePictures();  // also warms the glyph cache
  Picture& p = canvas();
  for (auto _ : state) {
    p.fill(kBackground);
    drawLabels(p);
    benchmark::DoNotOptimize(p.pixels());
  }
  state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_LabelsLibrary)->Name("labels/library")->Unit(benchmark::kMicrosecond);

void BM_LabelsFreeType(benchmark::State& state) {
  const Direct direct;
  Picture& p = canvas();
  for (auto _ : state) {
    p.fill(kBackground);
    direct.draw(p);
    benchmark::DoNotOptimize(p.pixels());
  }
  state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_LabelsFreeType)->Name("labels/freetype")->Unit(benchmark::kMicrosecond);

void BM_Crop200(benchmark::State& state) {
  std::string text;
  while (text.size() < 200) text += "Release time of the second envelope ";
  text.resize(200);
  (void)font().textWidth(text);  // warm
  for (auto _ : state) {
    std::string cropped = displayStringCropper().cropString(text, font(), 300);
    benchmark::DoNotOptimize(cropped.data());
  }
}
BENCHMARK(BM_Crop200)->Name("crop200")->Unit(benchmark::kMicrosecond);

void BM_ZigzagGlyph(benchmark::State& state) {
  const std::vector<std::uint8_t> bytes = uia_test::zigzagFont(static_cast<std::size_t>(state.range(0)));
  Picture p;
  p.setSize(400, 400, false);
  for (auto _ : state) {
    TextEngine engine;
    const Font f(bytes, FontDescriptor{"zigzag", 0, 40, 0, &engine});
    p.fill(kBackground);
    f.drawText(p, Rect{0, 0, 400, 400}, "ABC", kInk, kFlags);
    benchmark::DoNotOptimize(p.pixels());
  }
}
BENCHMARK(BM_ZigzagGlyph)->Name("zigzag")->Arg(29)->Arg(1003)->Arg(2003)->Unit(benchmark::kMillisecond);

// Amiri's Bismillah or the 29-corner zigzag, from a cold cache at 40 pixels.
void coldGlyph(benchmark::State& state, bool real) {
  const std::vector<std::uint8_t> bytes =
      real ? uia_test::fontBytes("/usr/share/fonts/opentype/fonts-hosny-amiri/Amiri-Regular.ttf")
           : uia_test::dearestGlyphFont(40, 1, 'A');
  if (bytes.empty()) {
    state.SkipWithError("Amiri-Regular.ttf (fonts-hosny-amiri) is missing");
    return;
  }
  const std::string text = real ? "\xEF\xB7\xBD" : "A";
  Picture p;
  p.setSize(600, 200, false);
  for (auto _ : state) {
    state.PauseTiming();
    {
      TextEngine engine;
      const Font f(bytes, FontDescriptor{"cold", 0, 40, 0, &engine});
      p.fill(kBackground);
      state.ResumeTiming();
      f.drawText(p, Rect{0, 0, 600, 200}, text, kInk, kFlags);
      benchmark::DoNotOptimize(p.pixels());
      state.PauseTiming();
    }
    state.ResumeTiming();
  }
}
void BM_ColdZigzag(benchmark::State& state) { coldGlyph(state, false); }
void BM_ColdBismillah(benchmark::State& state) { coldGlyph(state, true); }
BENCHMARK(BM_ColdZigzag)->Name("coldglyph/zigzag29")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ColdBismillah)->Name("coldglyph/bismillah")->Unit(benchmark::kMillisecond);

const std::size_t kManyGlyphs = yq_bench::fullOrBrief<std::size_t>(200, 10);
constexpr int kManyCanvas = 400;

// The string of the many-glyph font: its 200 codes from U+0100 on.
std::string manyGlyphsText() {
  std::string text;
  for (std::uint32_t code = 0x100; code < 0x100 + kManyGlyphs; ++code) {
    text += static_cast<char>(0xC0 | code >> 6);
    text += static_cast<char>(0x80 | (code & 0x3F));
  }
  return text;
}

// The process's resident memory now and at its peak (VmRSS, VmHWM), in
// bytes; writing 5 to clear_refs brings the peak down to the present.
std::size_t statusBytes(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::stoul(line.substr(std::string(field).size())) * 1024;
  return 0;
}
void resetPeakMemory() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The many-glyph string through the library: a new engine and font.
std::size_t drawManyLibrary(const std::vector<std::uint8_t>& bytes, int ppem, Picture& p) {
  TextEngine engine;
  const Font f(bytes, FontDescriptor{"many", 0, ppem, 0, &engine});
  const std::string text = manyGlyphsText();
  f.drawText(p, Rect{0, 0, 1 << 30, kManyCanvas}, text, kInk, kFlags);
  return f.renderCache() != nullptr ? f.renderCache()->peakCachedBytes() : 0;
}

// The same through FreeType alone.
void drawManyFreeType(const std::vector<std::uint8_t>& bytes, int ppem, Picture& p) {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  FT_Init_FreeType(&library);
  FT_New_Memory_Face(library, bytes.data(), static_cast<FT_Long>(bytes.size()), 0, &face);
  FT_Select_Charmap(face, FT_ENCODING_UNICODE);
  FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(ppem));
  const int y = static_cast<int>(std::lround(ppem * static_cast<double>(face->bbox.yMax) / face->units_per_EM));
  int x = 0;
  for (std::uint32_t code = 0x100; code < 0x100 + kManyGlyphs; ++code) {
    if (FT_Load_Glyph(face, FT_Get_Char_Index(face, code), FT_LOAD_NO_HINTING) != 0 ||
        FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) != 0)
      continue;
    const FT_GlyphSlot g = face->glyph;
    Direct::blit(p, Rect{0, 0, kManyCanvas, kManyCanvas}, x + g->bitmap_left, y - g->bitmap_top, g->bitmap);
    x += static_cast<int>(std::nearbyint(g->advance.x / 64.0));
  }
  FT_Done_Face(face);
  FT_Done_FreeType(library);
}

const std::vector<std::uint8_t>& manyGlyphsFont(int ppem) {
  static std::vector<std::uint8_t> at40 = uia_test::dearestGlyphFont(40, kManyGlyphs, 0x100);
  static std::vector<std::uint8_t> at300 = uia_test::dearestGlyphFont(300, kManyGlyphs, 0x100);
  return ppem == 40 ? at40 : at300;
}

void checkSameManyPictures() {
  Picture ours, theirs;
  ours.setSize(kManyCanvas, kManyCanvas, false);
  theirs.setSize(kManyCanvas, kManyCanvas, false);
  ours.fill(kBackground);
  theirs.fill(kBackground);
  drawManyLibrary(manyGlyphsFont(40), 40, ours);
  drawManyFreeType(manyGlyphsFont(40), 40, theirs);
  if (!std::equal(ours.pixels(), ours.pixels() + kManyCanvas * kManyCanvas, theirs.pixels())) {
    std::fprintf(stderr, "text_drawing: the library and FreeType draw the many glyphs differently\n");
    std::exit(3);
  }
}

void manyLargeGlyphs(benchmark::State& state, bool library) {
  const int ppem = static_cast<int>(state.range(0));
  if (library) checkSameManyPictures();
  const std::vector<std::uint8_t>& bytes = manyGlyphsFont(ppem);
  Picture p;
  p.setSize(kManyCanvas, kManyCanvas, false);
  std::size_t cachePeak = 0, rssPeak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    p.fill(kBackground);
    const std::size_t before = statusBytes("VmRSS:");
    resetPeakMemory();
    state.ResumeTiming();
    if (library)
      cachePeak = std::max(cachePeak, drawManyLibrary(bytes, ppem, p));
    else
      drawManyFreeType(bytes, ppem, p);
    benchmark::DoNotOptimize(p.pixels());
    state.PauseTiming();
    const std::size_t peak = statusBytes("VmHWM:");
    rssPeak = std::max(rssPeak, peak > before ? peak - before : 0);
    state.ResumeTiming();
  }
  constexpr double kMiB = 1024.0 * 1024.0;
  if (library) state.counters["cache_peak_MiB"] = static_cast<double>(cachePeak) / kMiB;
  state.counters["rss_peak_MiB"] = static_cast<double>(rssPeak) / kMiB;
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kManyGlyphs));
}
void BM_ManyLibrary(benchmark::State& state) { manyLargeGlyphs(state, true); }
void BM_ManyFreeType(benchmark::State& state) { manyLargeGlyphs(state, false); }
BENCHMARK(BM_ManyLibrary)->Name("many/library")->Arg(40)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ManyFreeType)->Name("many/freetype")->Arg(40)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ManyLibrary)->Name("many/library")->Arg(300)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ManyFreeType)->Name("many/freetype")->Arg(300)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_RepeatedGlyph(benchmark::State& state) {
  const int ppem = static_cast<int>(state.range(0));
  const std::vector<std::uint8_t> bytes = uia_test::dearestGlyphFont(ppem, 1, 'A');
  const std::string text(100, 'A');
  Picture p;
  p.setSize(kManyCanvas, kManyCanvas, false);
  std::size_t renders = 0;
  for (auto _ : state) {
    TextEngine engine;
    const Font f(bytes, FontDescriptor{"repeat", 0, ppem, 0, &engine});
    p.fill(kBackground);
    f.drawText(p, Rect{0, 0, 1 << 30, kManyCanvas}, text, kInk, kFlags);
    benchmark::DoNotOptimize(p.pixels());
    renders = f.renderCache() != nullptr ? f.renderCache()->loadCount() : 0;
  }
  state.counters["renders"] = static_cast<double>(renders);
}
BENCHMARK(BM_RepeatedGlyph)->Name("repeat")->Arg(350)->Arg(400)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
