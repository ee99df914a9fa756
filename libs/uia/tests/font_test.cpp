/*
 * Checks how a font obtains its bytes, shares glyph caches and measures text, using real DejaVu
 * files and a fresh TextEngine per test where one is needed. A load hands the bytes and a
 * descriptor to the engine, which files the face under the descriptor's number or name and gives
 * back a render cache for the pixel size and hinting. Fonts hold these caches jointly, by scale,
 * so the tests compare cache pointers to see what is shared and face counts to see what reached
 * the engine. Engines are declared before the fonts that use them and so are destroyed after them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/module_resources.hpp"
#include "support/dejavu.hpp"
#include "yq/gp/storage/IStorage.hpp"
#include "yq/gp/storage/MemoryStream.hpp"
#include "yq/gp/storage/Stream.hpp"
#include "yq/uia/Font.hpp"
#include "yq/uia/Picture.hpp"

namespace {

using namespace YQ::UIA;
using uia_test::dejaVuSans;
using uia_test::dejaVuSerif;

// With an empty name the number is the identity under which the engine files the face; byName does
// the opposite, leaving the number 0.
FontDescriptor byId(TextEngine& engine, std::int32_t id, std::int32_t size, std::uint32_t flags = 0) {
  return FontDescriptor{"", id, size, flags, &engine};
}
FontDescriptor byName(TextEngine& engine, const std::string& name, std::int32_t size) {
  return FontDescriptor{name, 0, size, 0, &engine};
}

// A stream over a copy of bytes.
struct BytesStream {
  // The stream is opened on the member, since the parameter is empty after the move. As bytes is
  // declared before stream, the buffer is destroyed only after the stream that points into it.
  explicit BytesStream(std::vector<std::uint8_t> b) : bytes(std::move(b)) {
    stream.openBuffer(YQ::GP::StorageModeRead, bytes.data(), bytes.size());
  }
  std::vector<std::uint8_t> bytes;
  YQ::GP::MemoryStream stream;
};

TEST(Font, LoadsByResourceIdStreamAndBytes) {
  TextEngine engine;
  // The resource's name is the descriptor's id 41 written as text; the registration ends with this
  // object.
  platform::ScopedModuleResource resource("TTFd", "41", dejaVuSans().data(), dejaVuSans().size());
  ASSERT_TRUE(resource.registered());

  Font fromResource(byId(engine, 41, 12));
  EXPECT_TRUE(fromResource.loaded());
  EXPECT_EQ(fromResource.resourceId(), 41);
  EXPECT_EQ(fromResource.pixelSize(), 12);
  EXPECT_EQ(fromResource.engine(), &engine);
  ASSERT_NE(engine.findFace(FontId{41}), nullptr);
  EXPECT_EQ(engine.findFace(FontId{41})->bytes, dejaVuSans());

  BytesStream in(dejaVuSans());
  Font fromStream(in.stream, byName(engine, "sans", 12));
  EXPECT_TRUE(fromStream.loaded());
  EXPECT_EQ(fromStream.name(), "sans");
  // Index 1 selects the name alternative of FontId, where the plain number above selects the
  // other.
  ASSERT_NE(engine.findFace(FontId{std::in_place_index<1>, "sans"}), nullptr);

  Font fromBytes(dejaVuSans(), byName(engine, "bytes", 12));
  EXPECT_TRUE(fromBytes.loaded());
  // Same file, size and hinting, but three ids: three faces.
  EXPECT_NE(fromResource.renderCache(), fromStream.renderCache());
  EXPECT_NE(fromStream.renderCache(), fromBytes.renderCache());
  EXPECT_EQ(fromResource.lineHeight(), fromBytes.lineHeight());
  EXPECT_EQ(fromResource.charAdvance('W'), fromBytes.charAdvance('W'));
}

TEST(Font, DescriptorFlagsSetUnderlineAndHintingOnly) {
  TextEngine engine;
  struct Case {
    std::uint32_t flags;
    // 0xFFEB sets each of the low sixteen bits except 0x4 and 0x10, so it shows that other bits
    // switch on neither property.
    bool underline, hinted;
  } cases[] = {{0, false, false}, {0x4, true, false}, {0x10, false, true}, {0x14, true, true}, {0xFFEB, false, false}};
  for (const Case& c : cases) {
    Font f(dejaVuSans(), FontDescriptor{"f", 0, 12, c.flags, &engine});
    EXPECT_EQ(f.underline(), c.underline) << c.flags;
    EXPECT_EQ(f.hinted(), c.hinted) << c.flags;
    EXPECT_EQ(f.renderCache()->key().hinted, c.hinted ? 1 : 0);
  }
}

TEST(Font, LoadFromResourceFailsForIdZeroAndAMissingResource) {
  TextEngine engine;
  Font zero;
  // The name does not help here: loading from a resource goes by the number, and 0 counts as none.
  EXPECT_FALSE(zero.loadFromResource(FontDescriptor{"sans", 0, 12, 0, &engine}));
  EXPECT_FALSE(zero.loaded());

  Font missing(byId(engine, 4242, 12));
  EXPECT_FALSE(missing.loaded());
  EXPECT_EQ(missing.renderCache(), nullptr);
  // Without a cache the line height falls back to 10, while widths and advances are 0.
  EXPECT_EQ(missing.lineHeight(), 10);
  EXPECT_EQ(missing.textWidth("Hello"), 0);
  EXPECT_EQ(missing.charAdvance('H'), 0);
  EXPECT_EQ(missing.fitLength("Hello", 100, Font::FitWhole), 5) << "nothing has width: everything fits";
  Picture p;
  ASSERT_TRUE(p.setSize(40, 20, false));
  // Opaque black under white text: a single drawn glyph pixel would break the comparison below.
  p.fill(0xFF000000);
  missing.drawText(p, Rect{0, 0, 40, 20}, "Hello", 0xFFFFFFFF, 0);
  missing.drawMultilineText(p, Rect{0, 0, 40, 20}, "He\nllo", 0xFFFFFFFF, 0, 1);
  for (int i = 0; i < 40 * 20; ++i) ASSERT_EQ(p.pixels()[i], 0xFF000000u);
  EXPECT_EQ(engine.faceCount(), 0u);
}

TEST(Font, ALoadedFontRefusesAnotherLoadAndKeepsItsFont) {
  TextEngine engine;
  // Resource 42 really exists, so the refusal below comes from the font being loaded already and
  // not from a failed lookup.
  platform::ScopedModuleResource resource("TTFd", "42", dejaVuSerif().data(), dejaVuSerif().size());
  Font f(dejaVuSans(), byName(engine, "sans", 12));
  DETAIL::FTRenderCache* cache = f.renderCache();
  BytesStream in(dejaVuSerif());
  EXPECT_FALSE(f.loadFromData(dejaVuSerif(), byName(engine, "serif", 20)));
  EXPECT_FALSE(f.loadFromStream(in.stream, byName(engine, "serif", 20)));
  EXPECT_FALSE(f.loadFromResource(byId(engine, 42, 20)));
  EXPECT_EQ(f.renderCache(), cache);
  EXPECT_EQ(f.name(), "sans");
  EXPECT_EQ(f.pixelSize(), 12);
  EXPECT_EQ(engine.faceCount(), 1u) << "the refused bytes reached no engine";
}

TEST(Font, ASecondFontOfAKnownIdRendersTheFirstFontsFile) {
  TextEngine engine;
  Font sans(dejaVuSans(), byId(engine, 21, 12));
  // Size 17 cannot use the size 12 cache, so the engine opens another face, but from the bytes it
  // already keeps for id 21. The serif bytes passed here are ignored.
  Font serifBytes(dejaVuSerif(), byId(engine, 21, 17));  // another size: a face opened anew
  Font plainSans(dejaVuSans(), byName(engine, "reference sans", 17));
  Font plainSerif(dejaVuSerif(), byName(engine, "reference serif", 17));
  ASSERT_TRUE(serifBytes.loaded());
  // Guards the comparisons below: with one shared cache, equal widths would prove nothing.
  ASSERT_NE(serifBytes.renderCache(), plainSans.renderCache());
  for (const char* text : {"Rag", "Wolf", "Lit 12"}) {
    EXPECT_EQ(serifBytes.textWidth(text), plainSans.textWidth(text)) << text;
  }
  EXPECT_NE(plainSans.textWidth("Rag Wolf Lit"), plainSerif.textWidth("Rag Wolf Lit")) << "the files do differ";
  // Equal coverage shows the same glyph shape, which equal widths alone would not.
  EXPECT_EQ(serifBytes.renderCache()->getGlyph('R')->coverage, plainSans.renderCache()->getGlyph('R')->coverage);
}

TEST(Font, FontsOfOneIdSizeAndHintingShareOneCacheUntilBothAreGone) {
  TextEngine engine;
  // A weak pointer watches the cache without being an owner, so expiry shows exactly when the last
  // font lets go.
  std::weak_ptr<DETAIL::FTRenderCache> shared;
  {
    auto a = std::make_unique<Font>(dejaVuSans(), byId(engine, 30, 12));
    auto b = std::make_unique<Font>(dejaVuSans(), byId(engine, 30, 12));
    ASSERT_NE(a->renderCache(), nullptr);
    EXPECT_EQ(a->renderCache(), b->renderCache());
    Font hinted(dejaVuSans(), byId(engine, 30, 12, FontDescriptor::Hinted));
    EXPECT_NE(hinted.renderCache(), a->renderCache());
    shared = a->renderCaches().at(1.0f);
    a.reset();
    EXPECT_FALSE(shared.expired()) << "the second font still holds it";
    b->clear();
    // The hinted font is still alive here, but it holds a different cache and does not keep this
    // one.
    EXPECT_TRUE(shared.expired()) << "clear lets go as destruction does";
  }
  Font third(dejaVuSans(), byId(engine, 30, 12));
  ASSERT_TRUE(third.loaded());
  EXPECT_EQ(third.renderCache()->glyphCount(), 0u) << "a face opened anew";
}

TEST(Font, SetScaleMakesAScaledCacheAndSwitchesBackWithoutFreeType) {
  TextEngine engine;
  Font f(dejaVuSans(), byId(engine, 50, 12));
  DETAIL::FTRenderCache* one = f.renderCache();
  // Puts one glyph into the scale-1 cache, so the count of 1 further down can show that the cache
  // survived the switch.
  f.charAdvance('a');
  f.setScale(2.0f);
  ASSERT_NE(f.renderCache(), nullptr);
  // 12 × 2 = 24 pixels, unhinted.
  EXPECT_EQ(f.renderCache()->key(), (RenderKey{24, 0}));
  EXPECT_EQ(f.renderCaches().size(), 2u);
  Font direct24(dejaVuSans(), byName(engine, "direct", 24));
  EXPECT_EQ(f.lineHeight(), direct24.lineHeight());
  EXPECT_EQ(f.charAdvance('W'), direct24.charAdvance('W'));

  f.setScale(1.0f);
  EXPECT_EQ(f.renderCache(), one) << "the scale-1 cache again";
  EXPECT_EQ(one->glyphCount(), 1u) << "its glyphs kept";
  EXPECT_EQ(f.renderCaches().size(), 2u);

  // lroundf of the scaled size; halves away from zero.
  f.setScale(1.125f);  // 13.5 -> 14
  EXPECT_EQ(f.renderCache()->key().pixelSize, 14);
  // Rounding halves to even would give size 0 here.
  f.setScale(1.0f / 24.0f);  // 0.5 -> 1
  EXPECT_EQ(f.renderCache()->key().pixelSize, 1);
}

TEST(Font, AScaleWithoutACacheMeasuresNothingUntilSetBack) {
  TextEngine engine;
  Font f(dejaVuSans(), byId(engine, 51, 12));
  f.clear();  // engine gone: no cache can be made
  EXPECT_FALSE(f.loaded());
  f.setScale(3.0f);
  EXPECT_EQ(f.renderCache(), nullptr);
  // The scale is stored even though no cache could be made for it.
  EXPECT_EQ(f.scale(), 3.0f);
  EXPECT_EQ(f.lineHeight(), 10);

  Font g(dejaVuSans(), byId(engine, 52, 12));
  g.setScale(std::nanf(""));
  EXPECT_EQ(g.scale(), 1.0f) << "NaN is no scale";
  EXPECT_NE(g.renderCache(), nullptr);
}

TEST(Font, ClearKeepsScaleUnderlineAndHinting) {
  TextEngine engine;
  Font f(dejaVuSans(), FontDescriptor{"x", 0, 12, FontDescriptor::Underline | FontDescriptor::Hinted, &engine});
  // A scale other than the default 1, so that keeping it can be told from resetting it.
  f.setScale(2.0f);
  f.clear();
  EXPECT_FALSE(f.loaded());
  EXPECT_EQ(f.engine(), nullptr);
  EXPECT_EQ(f.resourceId(), 0);
  EXPECT_EQ(f.name(), "");
  EXPECT_EQ(f.pixelSize(), 0);
  EXPECT_EQ(f.scale(), 2.0f);
  EXPECT_TRUE(f.underline());
  EXPECT_TRUE(f.hinted());
  // Empty again: a loader takes it.
  EXPECT_TRUE(f.loadFromData(dejaVuSans(), FontDescriptor{"x", 0, 12, 0, &engine}));
}

TEST(Font, AddRenderCacheRefusesAnEmptyCacheAndKeepsThePresentOne) {
  TextEngine engine;
  Font f(dejaVuSans(), byName(engine, "a", 12));
  Font g(dejaVuSans(), byName(engine, "a", 14));
  DETAIL::FTRenderCache* own = f.renderCache();
  EXPECT_FALSE(f.addRenderCache(2.0f, nullptr));
  // True means that the scale has a cache, not that the given one was stored: the font's own stays
  // in place.
  EXPECT_TRUE(f.addRenderCache(1.0f, g.renderCaches().at(1.0f)));
  EXPECT_EQ(f.renderCache(), own);
  // The cache is taken as it is, though its size is 14 and not the 24 that scale 2 would give.
  // setScale then finds it and makes no new one.
  EXPECT_TRUE(f.addRenderCache(2.0f, g.renderCaches().at(1.0f)));
  f.setScale(2.0f);
  EXPECT_EQ(f.renderCache(), g.renderCache());
}

TEST(Font, ALoaderWithoutAnEngineFails) {
  Font f;
  EXPECT_FALSE(f.loadFromData(dejaVuSans(), FontDescriptor{"x", 0, 12, 0, nullptr}));
  EXPECT_FALSE(f.loaded());
}

// A storage whose size or reads the case decides.
class ScriptedStorage : public YQ::GP::IStorage {
 public:
  ScriptedStorage(std::int64_t size, std::uint64_t readable) : size_(size), readable_(readable) {
    m_state = YQ::GP::StorageOk;
  }
  std::uint64_t read(void* buffer, std::uint64_t count) override {
    // The inner min keeps the unsigned subtraction from wrapping once the position is past the
    // readable bytes. With 9 readable, a request for 10 yields 9 and the next one 0.
    const std::uint64_t n = std::min(count, readable_ - std::min(readable_, position_));
    std::memset(buffer, 0x5A, n);
    position_ += n;
    return n;
  }
  std::uint64_t write(const void*, std::uint64_t) override { return 0; }
  // After a seek to the end this reports the scripted size, even −1, whatever number of bytes can
  // be read.
  std::int64_t tell() override { return atEnd_ ? size_ : static_cast<std::int64_t>(position_); }
  void seek(std::int64_t offset, int mode) override {
    atEnd_ = mode == YQ::GP::SeekFromEnd;
    position_ = atEnd_ ? 0 : static_cast<std::uint64_t>(offset);
  }

 private:
  std::int64_t size_;
  std::uint64_t readable_;
  std::uint64_t position_ = 0;
  bool atEnd_ = false;
};

TEST(Font, ReadStreamBytesTakesTheWholeStorageOrNothing) {
  YQ::GP::Stream none;
  EXPECT_FALSE(readStreamBytes(none));
  struct Case {
    std::int64_t size;
    std::uint64_t readable;
    // A negative size and a short read (9 of 10) fail; size 0 succeeds with an empty vector, and
    // surplus readable bytes are left unread.
    bool whole;
  } cases[] = {{-1, 0, false}, {0, 0, true}, {10, 10, true}, {10, 9, false}, {10, 20, true}};
  for (const Case& c : cases) {
    ScriptedStorage storage(c.size, c.readable);
    // The storage lives on the stack and is declared first, so it outlasts the stream that points
    // to it.
    YQ::GP::Stream s(&storage);
    auto bytes = readStreamBytes(s);
    ASSERT_EQ(bytes.has_value(), c.whole) << c.size << " " << c.readable;
    if (bytes) {
      EXPECT_EQ(*bytes, std::vector<std::uint8_t>(static_cast<std::size_t>(c.size), 0x5A));
    }
  }
  BytesStream in({1, 2, 3, 4});
  // Moves the position off the start, so a reader that merely continued would return only 3 and 4.
  in.stream.memoryStorage().seek(2, YQ::GP::SeekFromBeginning);
  EXPECT_EQ(readStreamBytes(in.stream), (std::vector<std::uint8_t>{1, 2, 3, 4})) << "from the start";
}

TEST(Font, ALoadFromAnUnreadableStreamLeavesAnEmptyFont) {
  TextEngine engine;
  // Claims 100 bytes but delivers 50; the partial data must not reach the engine, hence the face
  // count of 0.
  ScriptedStorage storage(100, 50);
  YQ::GP::Stream s(&storage);
  Font f(s, byName(engine, "short", 12));
  EXPECT_FALSE(f.loaded());
  EXPECT_EQ(engine.faceCount(), 0u);
}

}  // namespace
