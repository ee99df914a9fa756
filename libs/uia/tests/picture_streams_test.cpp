/*
 * Checks the tagged chunk form of a picture and the naming of scaled image files. writeTagged()
 * and readTagged() run a picture through a chunk stream over memory storage, and the bytes are
 * compared with a 75-byte picture chunk written by hand, which other tests then alter, cut or
 * resize. Input that fails must leave the target's size and pixels as they were, so targets are
 * first filled with a known 3 × 3 picture. The last test covers the file name rule and uses no
 * stream.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "yq/gp/storage/ChunkStream.hpp"
#include "yq/gp/storage/MemoryStorage.hpp"
#include "yq/uia/Picture.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
using YQ::GP::ChunkStream;
using YQ::GP::MemoryStorage;
using YQ::UIA::Picture;

// The whole storage a chunk writer leaves: the root chunk around the picture.
Bytes writeTagged(const Picture& p) {
  // Uses EXPECT and not ASSERT because gtest's fatal checks can only be used in functions
  // returning void. The copy is made after detachWriter(), when the storage position gives the
  // length of the finished root chunk.
  MemoryStorage m;
  EXPECT_TRUE(m.openGrowable(YQ::GP::StorageModeReadWrite, 0, 256));
  ChunkStream w;
  EXPECT_TRUE(w.attachWriter(&m));
  EXPECT_TRUE(p.writeTagged(w));
  EXPECT_TRUE(w.detachWriter());
  return Bytes(m.data(), m.data() + m.tell());
}

// Takes the bytes by value, so the caller's vector stays unchanged and the buffer lives until the
// read is over. Empty input becomes a single zero byte, which gives openBuffer a real buffer and
// is still far too short for a chunk.
bool readTagged(Picture& p, Bytes bytes) {
  MemoryStorage m;
  if (bytes.empty()) bytes.push_back(0);
  EXPECT_TRUE(m.openBuffer(YQ::GP::StorageModeRead, bytes.data(), bytes.size()));
  ChunkStream r;
  // A root chunk that cannot be opened counts as a failed read, so callers see one result for both
  // stages.
  if (!r.attachReader(&m)) return false;
  return p.readTagged(r);
}

// Puts the picture chunk `inner` into a root chunk.
Bytes inRoot(const Bytes& inner) {
  Bytes out = {0xBA, 0x49, 0x93, 0x02};
  // A chunk's size counts its content without its own 8-byte header. The 75-byte picture chunk
  // gives 4B 00 00 00 here, and inside it the picture states 67.
  const auto n = static_cast<std::uint32_t>(inner.size());
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
  out.insert(out.end(), inner.begin(), inner.end());
  return out;
}

// Must match kTwoByOne field by field. The values differ between the insets, so two that were
// swapped in the stream would be noticed; −7 covers the sign.
void twoByOne(Picture& p) {
  ASSERT_TRUE(p.setSize(2, 1, false));
  p.pixels()[0] = 0x80112233;
  p.pixels()[1] = 0xFF445566;
  p.setHasAlpha(true);
  p.setFramesHorizontal(true);
  p.setFrameCount(3);
  p.setHorizontalInsets(true);
  p.setVerticalInsets(true);
  p.setLeftInset(4);
  p.setTopInset(5);
  p.setRightInset(6);
  p.setBottomInset(-7);
}

// The 2 × 1 picture's 75 bytes, written out by hand.
const Bytes kTwoByOne = {
    0x70, 0x3A, 0xD2, 0x02, 67,   0,    0,    0,     // picture chunk, 67 bytes
    0x70, 0x3A, 0xA2, 0x03, 8,    0,    0,    0,     // size chunk
    2,    0,    0,    0,    1,    0,    0,    0,     //   width 2, height 1
    0x70, 0x0A, 0xA3, 0x03, 27,   0,    0,    0,     // properties chunk
    1,                                               //   hasAlpha
    2,    0,    0,    0,                             //   frameLayout
    3,    0,    0,    0,                             //   frameCount
    1,    1,                                         //   left/right, top/bottom flags
    4,    0,    0,    0,    5,    0,    0,    0,     //   left, top insets
    6,    0,    0,    0,    0xF9, 0xFF, 0xFF, 0xFF,  //   right, bottom (−7) insets
    0x70, 0x3A, 0x92, 0x03, 8,    0,    0,    0,     // pixel chunk
    0x33, 0x22, 0x11, 0x80, 0x66, 0x55, 0x44, 0xFF,  //   blue, green, red, alpha
};

TEST(PictureStreams, TwoByOnePictureIsSeventyFiveBytes) {
  ASSERT_EQ(kTwoByOne.size(), 75u);
  Picture p;
  twoByOne(p);
  const Bytes all = writeTagged(p);
  ASSERT_EQ(all.size(), 8u + 75u);
  // Skips the 8 bytes of the root header to compare the picture chunk by itself.
  EXPECT_EQ(Bytes(all.begin() + 8, all.end()), kTwoByOne);
  EXPECT_EQ(all, inRoot(kTwoByOne));
}

TEST(PictureStreams, RoundTripIntoAnEmptyPicture) {
  Picture p;
  twoByOne(p);
  Picture q;
  ASSERT_TRUE(readTagged(q, inRoot(kTwoByOne)));
  EXPECT_EQ(q.width(), 2);
  EXPECT_EQ(q.height(), 1);
  EXPECT_EQ(q.pixels()[0], 0x80112233u);
  EXPECT_EQ(q.pixels()[1], 0xFF445566u);
  EXPECT_EQ(q.hasAlpha(), 1);
  EXPECT_EQ(q.frameLayout(), 2u);
  EXPECT_EQ(q.frameCount(), 3u);
  EXPECT_EQ(q.insetFlags(), 3u);
  EXPECT_EQ(q.leftInset(), 4);
  EXPECT_EQ(q.topInset(), 5);
  EXPECT_EQ(q.rightInset(), 6);
  EXPECT_EQ(q.bottomInset(), -7);

  // A larger picture (several pixel blocks) and an empty one.
  for (auto [w, h] : {std::pair{300, 117}, {0, 0}, {0, 5}}) {
    Picture big;
    ASSERT_TRUE(big.setSize(w, h, false));
    // Multiplying by an odd number modulo 2^32 gives a different value for each i, so a lost,
    // repeated or moved block of pixels shows up.
    for (int i = 0; i < w * h; ++i) big.pixels()[i] = static_cast<std::uint32_t>(i) * 2654435761u;
    Picture back;
    // The target already has a size, so the read has to replace it, even with 0 × 0 or 0 × 5.
    ASSERT_TRUE(back.setSize(3, 3, false));
    ASSERT_TRUE(readTagged(back, writeTagged(big))) << w << "x" << h;
    ASSERT_EQ(back.width(), w);
    ASSERT_EQ(back.height(), h);
    EXPECT_TRUE(std::equal(big.pixels(), big.pixels() + w * h, back.pixels()));
  }
}

// Insets on one side only: the left/right flag (insetFlags bit 1) is the
// first flag byte, the top/bottom flag (bit 0) the second, written and read.
TEST(PictureStreams, OneSidedInsetFlagsKeepTheirOwnBytes) {
  // Offsets into kTwoByOne without the root: 24 bytes of picture header and size chunk, 8 of
  // properties header, then 9 for hasAlpha, frameLayout and frameCount. That makes 41 for
  // left/right and 42 for top/bottom.
  constexpr std::size_t kLeftRightByte = 24 + 8 + 9, kTopBottomByte = kLeftRightByte + 1;
  struct Case {
    const char* name;
    bool leftRight, topBottom;
    std::uint32_t flags;
  };
  const Case cases[] = {
      {"left and right only", true, false, 2u},
      {"top and bottom only", false, true, 1u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes expected = kTwoByOne;
    expected[kLeftRightByte] = c.leftRight ? 1 : 0;
    expected[kTopBottomByte] = c.topBottom ? 1 : 0;

    Picture p;
    twoByOne(p);
    p.setHorizontalInsets(c.leftRight);
    p.setVerticalInsets(c.topBottom);
    ASSERT_EQ(p.insetFlags(), c.flags);
    EXPECT_EQ(writeTagged(p), inRoot(expected));

    // Read from the hand-made bytes, not from the writer's.
    Picture q;
    ASSERT_TRUE(readTagged(q, inRoot(expected)));
    EXPECT_EQ(q.insetFlags(), c.flags);
    // The inset values are stored and read whether or not the flag of their side is set.
    EXPECT_EQ(q.leftInset(), 4);
    EXPECT_EQ(q.topInset(), 5);
  }
}

// A 3 × 3 picture of known pixels that a failed read must leave as it is.
void expectUntouched(const Picture& p) {
  ASSERT_EQ(p.width(), 3);
  ASSERT_EQ(p.height(), 3);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(p.pixels()[i], 0xFFABCDEFu);
}

void prepare(Picture& p) {
  ASSERT_TRUE(p.setSize(3, 3, false));
  p.fill(0xFFABCDEF);
}

TEST(PictureStreams, FlagBytesAboveOneFailWithSizeAndPixelsKept) {
  // Offsets 32, 41 and 42 are hasAlpha and the two inset flags. The size chunk comes before them,
  // so a reader that applied the size at once would fail expectUntouched().
  for (std::size_t at : {24u + 8u, 24u + 8u + 9u, 24u + 8u + 10u}) {
    Bytes bytes = kTwoByOne;
    bytes[at] = 2;
    Picture p;
    prepare(p);
    EXPECT_FALSE(readTagged(p, inRoot(bytes))) << at;
    expectUntouched(p);
  }
}

TEST(PictureStreams, CutInputsFailWithSizeAndPixelsKept) {
  const Bytes whole = inRoot(kTwoByOne);
  for (std::size_t n = 0; n < whole.size(); ++n) {
    Picture p;
    prepare(p);
    // Covers cuts from 0 to 82 of the 83 bytes, inside headers as well as inside data.
    EXPECT_FALSE(readTagged(p, Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n)))) << n;
    expectUntouched(p);
  }
  // Every chunk size intact but the data cut short: the root claims more
  // than the storage holds.
  Bytes cut = inRoot(kTwoByOne);
  cut.resize(cut.size() - 3);
  Picture p;
  prepare(p);
  EXPECT_FALSE(readTagged(p, cut));
  expectUntouched(p);
}

// kTwoByOne with another size and pixel chunk.
Bytes withSizeAndPixels(std::int32_t w, std::int32_t h, std::uint32_t pixelBytes) {
  // 8 bytes of picture header, 16 of size chunk and 35 of properties chunk make 59.
  Bytes b(kTwoByOne.begin(), kTwoByOne.begin() + 59);  // up to the pixel chunk
  const auto put = [&b](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  // Width and height follow the size chunk's header, at 16 and 20. The cast keeps the bit pattern,
  // so −2 is stored as FE FF FF FF.
  put(16, static_cast<std::uint32_t>(w));
  put(20, static_cast<std::uint32_t>(h));
  for (std::uint8_t v : {0x70, 0x3A, 0x92, 0x03}) b.push_back(v);
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(pixelBytes >> (8 * i)));
  for (std::uint32_t i = 0; i < pixelBytes; ++i) b.push_back(static_cast<std::uint8_t>(i));
  // Comes last because the picture chunk's size depends on everything appended. With 24 pixel
  // bytes the total is 59 + 8 + 24 = 91, so 83 is stored.
  put(4, static_cast<std::uint32_t>(b.size() - 8));
  return b;
}

TEST(PictureStreams, SizesAndPixelChunksThatDisagreeFail) {
  struct Case {
    const char* name;
    std::int32_t w, h;
    std::uint32_t pixelBytes;
    bool ok;
  };
  // 2 × 3 pixels of 4 bytes need exactly 24. The 65536 × 16384 case needs 2^32 bytes, which wraps
  // to 0 in 32 bits and would then agree with its empty chunk. 30000 × 30000 needs 3.6·10^9 bytes,
  // which does fit in 32 bits, so it has to fail against the 8 bytes present.
  const Case cases[] = {
      {"exact", 2, 3, 24, true},
      {"one byte short", 2, 3, 23, false},
      {"one byte over", 2, 3, 25, false},
      {"one word over", 2, 3, 28, false},
      {"negative width", -2, 3, 24, false},
      {"negative height", 2, -3, 24, false},
      {"beyond a 32-bit buffer", 65536, 16384, 0, false},
      {"huge with a tiny chunk", 30000, 30000, 8, false},
  };
  for (const Case& c : cases) {
    Picture p;
    prepare(p);
    EXPECT_EQ(readTagged(p, inRoot(withSizeAndPixels(c.w, c.h, c.pixelBytes))), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(p.width(), c.w);
      // The pixel bytes count up from 0, so the second pixel is 04 05 06 07 read as little-endian.
      EXPECT_EQ(p.pixels()[1], 0x07060504u);
    } else {
      expectUntouched(p);
    }
  }
}

TEST(PictureStreams, ScaledFileNames) {
  // Joins with the platform's own separator, as the expected name does when the path is taken
  // apart and put together again.
  const auto joined = [](const char* dir, const char* name) { return (std::filesystem::path(dir) / name).string(); };
  struct Case {
    std::string path;
    float factor;
    std::string expected;
  };
  const Case cases[] = {
      {"icons/knob.png", 2.0f, joined("icons", "knob@2x.png")},
      {"icons/knob.png", 1.0f, "icons/knob.png"},
      {"knob.png", 0.5f, "knob@2x.png"},
      {"knob.png", 1.5f, "knob@2x.png"},
      {"knob.png", 3.0f, "knob@2x.png"},
      {"knob.png", std::numeric_limits<float>::quiet_NaN(), "knob.png"},
      {"a/b.tar.gz", 2.0f, joined("a", "b.tar@2x.gz")},
      {"noext", 2.0f, "noext@2x"},
      {".hidden", 2.0f, ".hidden@2x"},
      {"/abs/dir/k.jpeg", 2.0f, "/abs/dir/k@2x.jpeg"},
      {"Fläche/Knöpfe.png", 2.0f, joined("Fläche", "Knöpfe@2x.png")},
      {"", 2.0f, "@2x"},
      {std::string("bad\xFF\xFE/knob.png"), 2.0f, std::string("bad\xFF\xFE/knob.png")},  // not UTF-8: a copy
  };
  for (const Case& c : cases) EXPECT_EQ(YQ::UIA::scaledFileName(c.path, c.factor), c.expected) << c.path;
}

}  // namespace
