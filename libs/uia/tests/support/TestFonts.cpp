#include "support/TestFonts.hpp"

#include <algorithm>
#include <cstring>
#include <string>

namespace uia_test {

namespace {

using Bytes = std::vector<std::uint8_t>;

void put8(Bytes& b, unsigned v) { b.push_back(static_cast<std::uint8_t>(v)); }
void put16(Bytes& b, unsigned v) {
  put8(b, v >> 8);
  put8(b, v);
}
void put32(Bytes& b, std::uint32_t v) {
  put16(b, v >> 16);
  put16(b, v & 0xFFFFu);
}

unsigned glyphCount(const TestFont& f) { return static_cast<unsigned>(f.glyphs.size() + f.composites.size()); }

std::int16_t leftmost(const TestOutline& g) {
  if (g.empty()) return 0;
  return std::min_element(g.begin(), g.end(), [](auto& a, auto& c) { return a[0] < c[0]; })->at(0);
}

Bytes head(const TestFont& f) {
  Bytes b;
  put32(b, 0x00010000);  // version
  put32(b, 0x00010000);  // font revision
  put32(b, 0);           // checksum adjustment
  put32(b, 0x5F0F3CF5);  // magic
  put16(b, 0x000B);      // flags: baseline at 0, left side bearing at 0, integer ppem
  put16(b, f.unitsPerEm);
  for (int i = 0; i < 4; ++i) put32(b, 0);  // created, modified
  for (const std::int16_t v : f.headBox) put16(b, static_cast<std::uint16_t>(v));
  put16(b, 0);  // mac style
  put16(b, 8);  // lowest readable size
  put16(b, 2);  // font direction hint
  put16(b, 1);  // long loca offsets
  put16(b, 0);  // glyph data format
  return b;
}

Bytes hhea(const TestFont& f) {
  Bytes b;
  put32(b, 0x00010000);
  put16(b, static_cast<std::uint16_t>(f.headBox[3]));  // ascender
  put16(b, static_cast<std::uint16_t>(f.headBox[1]));  // descender
  put16(b, 0);                                         // line gap
  put16(b, f.unitsPerEm);                              // advance width max
  put16(b, 0);                                         // min left side bearing
  put16(b, 0);                                         // min right side bearing
  put16(b, f.unitsPerEm);                              // x max extent
  put16(b, 1);                                         // caret slope rise
  put16(b, 0);                                         // caret slope run
  for (int i = 0; i < 6; ++i) put16(b, 0);             // caret offset, reserved, metric data format
  put16(b, glyphCount(f));                             // number of horizontal metrics
  return b;
}

Bytes hmtx(const TestFont& f) {
  Bytes b;
  for (const TestOutline& g : f.glyphs) {
    put16(b, f.unitsPerEm / 2u);
    put16(b, static_cast<std::uint16_t>(leftmost(g)));
  }
  for (const std::uint16_t component : f.composites) {
    put16(b, f.unitsPerEm / 2u);
    put16(b, static_cast<std::uint16_t>(leftmost(f.glyphs.at(component))));
  }
  return b;
}

Bytes maxp(const TestFont& f) {
  std::size_t points = 0;
  for (const TestOutline& g : f.glyphs) points = std::max(points, g.size());
  Bytes b;
  put32(b, 0x00010000);
  const bool composite = !f.composites.empty();
  put16(b, glyphCount(f));
  put16(b, static_cast<unsigned>(points));                  // max points
  put16(b, 1);                                              // max contours
  put16(b, composite ? static_cast<unsigned>(points) : 0);  // max composite points
  put16(b, composite ? 1 : 0);                              // max composite contours
  put16(b, 2);                                              // max zones
  for (int i = 0; i < 6; ++i) put16(b, 0);                  // twilight points .. max size of instructions
  put16(b, composite ? 1 : 0);                              // max component elements
  put16(b, composite ? 1 : 0);                              // max component depth
  return b;
}

Bytes post() {
  Bytes b;
  put32(b, 0x00030000);
  put32(b, 0);   // italic angle
  put16(b, 0);   // underline position
  put16(b, 50);  // underline thickness
  for (int i = 0; i < 5; ++i) put32(b, 0);
  return b;
}

// The box of a glyph's outline (not empty): xMin, yMin, xMax, yMax.
std::array<std::int16_t, 4> boxOf(const TestOutline& g) {
  std::array<std::int16_t, 4> box{g[0][0], g[0][1], g[0][0], g[0][1]};
  for (const auto& p : g) {
    box[0] = std::min(box[0], p[0]);
    box[1] = std::min(box[1], p[1]);
    box[2] = std::max(box[2], p[0]);
    box[3] = std::max(box[3], p[1]);
  }
  return box;
}

// glyf and loca (long offsets).
std::pair<Bytes, Bytes> outlines(const TestFont& f) {
  Bytes glyf, loca;
  for (const TestOutline& g : f.glyphs) {
    put32(loca, static_cast<std::uint32_t>(glyf.size()));
    if (g.empty()) continue;
    const std::array<std::int16_t, 4> box = boxOf(g);
    put16(glyf, 1);  // one contour
    for (const std::int16_t v : box) put16(glyf, static_cast<std::uint16_t>(v));
    put16(glyf, static_cast<unsigned>(g.size() - 1));             // its last point
    put16(glyf, 0);                                               // no instructions
    for (std::size_t i = 0; i < g.size(); ++i) put8(glyf, 0x01);  // on curve, 16-bit deltas
    for (int axis = 0; axis < 2; ++axis) {
      int last = 0;
      for (const auto& p : g) {
        put16(glyf, static_cast<std::uint16_t>(p[axis] - last));
        last = p[axis];
      }
    }
    if (glyf.size() % 2 != 0) put8(glyf, 0);
  }
  for (const std::uint16_t component : f.composites) {
    put32(loca, static_cast<std::uint32_t>(glyf.size()));
    put16(glyf, 0xFFFF);  // a composite
    for (const std::int16_t v : boxOf(f.glyphs.at(component))) put16(glyf, static_cast<std::uint16_t>(v));
    put16(glyf, 0x0003);  // 16-bit offsets, as x and y; the last component
    put16(glyf, component);
    put16(glyf, 0);
    put16(glyf, 0);
  }
  put32(loca, static_cast<std::uint32_t>(glyf.size()));
  return {glyf, loca};
}

// A format 4 subtable for platform 3, encoding 1: one segment per mapped
// code, then the closing segment.
Bytes cmap(const TestFont& f) {
  const unsigned segments = static_cast<unsigned>(f.map.size()) + 1;
  unsigned power = 1, log2 = 0;
  while (power * 2 <= segments) power *= 2, ++log2;
  Bytes sub;
  put16(sub, 4);
  put16(sub, 16 + 8 * segments);  // length
  put16(sub, 0);                  // language
  put16(sub, 2 * segments);
  put16(sub, 2 * power);
  put16(sub, log2);
  put16(sub, 2 * segments - 2 * power);
  for (const auto& m : f.map) put16(sub, m.first);  // end codes
  put16(sub, 0xFFFF);
  put16(sub, 0);                                    // reserved
  for (const auto& m : f.map) put16(sub, m.first);  // start codes
  put16(sub, 0xFFFF);
  for (const auto& m : f.map) put16(sub, (m.second - m.first) & 0xFFFFu);  // deltas
  put16(sub, 1);
  for (unsigned i = 0; i < segments; ++i) put16(sub, 0);  // range offsets
  Bytes b;
  put16(b, 0);
  put16(b, 1);
  put16(b, 3);
  put16(b, 1);
  put32(b, 12);
  b.insert(b.end(), sub.begin(), sub.end());
  return b;
}

void lineMetrics(Bytes& b, const TestStrike& s) {
  unsigned widthMax = 0;
  for (const TestStrikeGlyph& g : s.glyphs) widthMax = std::max<unsigned>(widthMax, g.width);
  put8(b, s.ppem * 3u / 4u);                          // ascender
  put8(b, static_cast<std::uint8_t>(-(s.ppem / 4)));  // descender
  put8(b, widthMax);
  put8(b, 1);                              // caret slope numerator
  put8(b, 0);                              // caret slope denominator
  for (int i = 0; i < 7; ++i) put8(b, 0);  // caret offset .. padding
}

// EBLC and EBDT: one index subtable (format 1, images of format 1) per
// strike.
std::pair<Bytes, Bytes> strikes(const TestFont& f) {
  Bytes eblc, ebdt;
  put32(eblc, 0x00020000);
  put32(eblc, static_cast<std::uint32_t>(f.strikes.size()));
  put32(ebdt, 0x00020000);
  const std::size_t sizesAt = eblc.size();
  eblc.resize(sizesAt + 48 * f.strikes.size());
  for (std::size_t i = 0; i < f.strikes.size(); ++i) {
    const TestStrike& s = f.strikes[i];
    const unsigned count = static_cast<unsigned>(s.glyphs.size());
    const std::size_t arrayAt = eblc.size();
    put16(eblc, 1);      // first glyph
    put16(eblc, count);  // last glyph
    put32(eblc, 8);      // its index subtable, from the array
    put16(eblc, 1);      // index format
    put16(eblc, 1);      // image format
    put32(eblc, static_cast<std::uint32_t>(ebdt.size()));
    const std::size_t imagesAt = ebdt.size();
    for (const TestStrikeGlyph& g : s.glyphs) {
      put32(eblc, static_cast<std::uint32_t>(ebdt.size() - imagesAt));
      put8(ebdt, g.height);
      put8(ebdt, g.width);
      put8(ebdt, static_cast<std::uint8_t>(g.bearingX));
      put8(ebdt, static_cast<std::uint8_t>(g.bearingY));
      put8(ebdt, g.advance);
      ebdt.insert(ebdt.end(), g.rows.begin(), g.rows.end());
    }
    put32(eblc, static_cast<std::uint32_t>(ebdt.size() - imagesAt));

    Bytes size;
    put32(size, static_cast<std::uint32_t>(arrayAt));
    put32(size, static_cast<std::uint32_t>(eblc.size() - arrayAt));
    put32(size, 1);  // index subtables
    put32(size, 0);  // colour reference
    lineMetrics(size, s);
    lineMetrics(size, s);
    put16(size, 1);
    put16(size, count);
    put8(size, s.ppem);
    put8(size, s.ppem);
    put8(size, s.bitDepth);
    put8(size, 0x01);  // horizontal metrics
    std::copy(size.begin(), size.end(), eblc.begin() + static_cast<std::ptrdiff_t>(sizesAt + 48 * i));
  }
  return {eblc, ebdt};
}

}  // namespace

TestOutline rectangle(std::int16_t x0, std::int16_t y0, std::int16_t x1, std::int16_t y1) {
  // Clockwise, as TrueType fills.
  return {{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}};
}

TestOutline zigzag(std::size_t points, std::int16_t width, std::int16_t height) {
  TestOutline corners;
  for (std::size_t i = 0; i < points; ++i)
    corners.push_back(
        {static_cast<std::int16_t>(static_cast<long>(width) * static_cast<long>(i) / static_cast<long>(points - 1)),
         static_cast<std::int16_t>(i % 2 == 0 ? 0 : height)});
  return corners;
}

std::vector<std::uint8_t> zigzagFont(std::size_t points) {
  // 1024 units per em at 40 pixels: 8601 units are 335.98 pixels, a box of
  // 336 pixels either way.
  TestFont font;
  font.glyphs = {rectangle(0, 0, 300, 500), zigzag(points, 8601, 8601)};
  font.map = {{'A', 1}, {'B', 1}, {'C', 1}};
  return buildTrueType(font);
}

std::vector<std::uint8_t> compositeFont(const TestOutline& outline, std::size_t copies, std::uint16_t firstCode) {
  TestFont font;
  font.glyphs = {rectangle(0, 0, 300, 500), outline};
  for (std::size_t i = 0; i < copies; ++i) {
    font.composites.push_back(1);
    font.map.emplace_back(static_cast<std::uint16_t>(firstCode + i), static_cast<std::uint16_t>(2 + i));
  }
  return buildTrueType(font);
}

std::int16_t largestSquareUnits(int ppem) { return static_cast<std::int16_t>((8 * ppem + 16) * 1024 / ppem); }

std::vector<std::uint8_t> dearestGlyphFont(int ppem, std::size_t copies, std::uint16_t firstCode) {
  const std::int16_t side = largestSquareUnits(ppem);
  return compositeFont(zigzag(29, side, side), copies, firstCode);
}

std::vector<std::uint8_t> buildTrueType(const TestFont& font) {
  std::vector<std::pair<std::string, Bytes>> tables;
  auto [glyf, loca] = outlines(font);
  if (!font.strikes.empty()) {
    auto [eblc, ebdt] = strikes(font);
    tables.emplace_back("EBDT", ebdt);
    tables.emplace_back("EBLC", eblc);
  }
  tables.emplace_back("cmap", cmap(font));
  tables.emplace_back("glyf", glyf);
  tables.emplace_back("head", head(font));
  tables.emplace_back("hhea", hhea(font));
  tables.emplace_back("hmtx", hmtx(font));
  tables.emplace_back("loca", loca);
  tables.emplace_back("maxp", maxp(font));
  tables.emplace_back("post", post());

  const unsigned count = static_cast<unsigned>(tables.size());
  unsigned power = 1, log2 = 0;
  while (power * 2 <= count) power *= 2, ++log2;
  Bytes out;
  put32(out, 0x00010000);
  put16(out, count);
  put16(out, 16 * power);
  put16(out, log2);
  put16(out, 16 * count - 16 * power);
  std::size_t at = 12 + 16 * count;
  for (const auto& [tag, data] : tables) {
    out.insert(out.end(), tag.begin(), tag.end());
    put32(out, 0);  // checksum (FreeType does not check it)
    put32(out, static_cast<std::uint32_t>(at));
    put32(out, static_cast<std::uint32_t>(data.size()));
    at += (data.size() + 3) & ~std::size_t{3};
  }
  for (const auto& table : tables) {
    out.insert(out.end(), table.second.begin(), table.second.end());
    out.resize((out.size() + 3) & ~std::size_t{3});
  }
  return out;
}

}  // namespace uia_test
