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
#include "yq/uia/Font.hpp"
#include "yq/uia/Picture.hpp"
#include "yq/uia/StringCropper.hpp"
#include "yq/unicode.hpp"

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

}  // namespace

BENCHMARK_MAIN();
