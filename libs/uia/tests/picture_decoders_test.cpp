#include <gtest/gtest.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <jpeglib.h>
#include <lcms2.h>
#include <png.h>
#include <zlib.h>

#include "support/ImageFixtures.hpp"
#include "platform/testing/isolated_child.hpp"
#include "platform/testing/scratch_dir.hpp"
#include "yq/gp/storage/CompressedStorage.hpp"
#include "yq/gp/storage/CompressedStream.hpp"
#include "yq/gp/storage/FileStream.hpp"
#include "yq/gp/storage/IStorage.hpp"
#include "yq/gp/storage/MemoryStorage.hpp"
#include "yq/gp/storage/MemoryStream.hpp"
#include "yq/gp/storage/Stream.hpp"
#include "yq/gp/storage/ZLibStorage.hpp"
#include "yq/uia/Picture.hpp"

namespace {

using fixtures::Bytes;
using fixtures::Ends;
using fixtures::flat;
using fixtures::gradient;
using fixtures::TestStorage;
using YQ::UIA::Picture;

// A read-only stream over a copy of the bytes.
struct Source {
  explicit Source(Bytes b) : bytes(std::move(b)) {
    const std::size_t n = bytes.size();
    if (bytes.empty()) bytes.push_back(0);
    stream.openBuffer(YQ::GP::StorageModeRead, bytes.data(), n);
  }
  Bytes bytes;
  YQ::GP::MemoryStream stream;
};

int channelDistance(std::uint32_t a, std::uint32_t b) {
  int worst = 0;
  for (int shift = 0; shift < 32; shift += 8)
    worst = std::max(worst, std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)));
  return worst;
}

// ---- PNG ---------------------------------------------------------------------

TEST(PictureDecoders, PngColourTypes) {
  struct Case {
    const char* name;
    Bytes file;
    std::vector<std::uint32_t> pixels;
    bool hasAlpha;  // with the alpha check
  };
  const Case cases[] = {
      {"grey",
       fixtures::makePNG(2, 2, PNG_COLOR_TYPE_GRAY, 8, {0, 100, 200, 255}),
       {0xFF000000, 0xFF646464, 0xFFC8C8C8, 0xFFFFFFFF},
       false},
      {"grey with alpha",
       fixtures::makePNG(2, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8, {10, 255, 20, 7}),
       {0xFF0A0A0A, 0x07141414},
       true},
      {"palette with tRNS",
       fixtures::makePNG(3, 1, PNG_COLOR_TYPE_PALETTE, 8, {0, 1, 1}, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66}, {0x80}),
       {0x80112233, 0xFF445566, 0xFF445566},
       true},
      {"palette opaque",
       fixtures::makePNG(2, 1, PNG_COLOR_TYPE_PALETTE, 8, {1, 0}, {1, 2, 3, 4, 5, 6}),
       {0xFF040506, 0xFF010203},
       false},
      {"RGBA opaque",
       fixtures::makePNG(2, 1, PNG_COLOR_TYPE_RGBA, 8, {1, 2, 3, 255, 4, 5, 6, 255}),
       {0xFF010203, 0xFF040506},
       false},
      {"RGBA one transparent",
       fixtures::makePNG(2, 1, PNG_COLOR_TYPE_RGBA, 8, {1, 2, 3, 255, 4, 5, 6, 0}),
       {0xFF010203, 0x00040506},
       true},
      // RGB with a tRNS colour: the matching pixel is transparent, but the
      // colour type does not set hasAlpha.
      {"RGB with tRNS",
       fixtures::makePNG(2, 1, PNG_COLOR_TYPE_RGB, 8, {1, 2, 3, 9, 9, 9}, {}, {9, 9, 9}),
       {0xFF010203, 0x00090909},
       false},
      {"16-bit reduced to 8",
       fixtures::makePNG(1, 1, PNG_COLOR_TYPE_RGB, 16, {0x12, 0x34, 0xAB, 0xCD, 0xFF, 0x01}),
       {0xFF12ABFF},
       false},
      {"1-bit grey",
       fixtures::makePNG(3, 1, PNG_COLOR_TYPE_GRAY, 1, {0xA0}),
       {0xFFFFFFFF, 0xFF000000, 0xFFFFFFFF},
       false},
  };
  for (const Case& c : cases) {
    Source src(c.file);
    Picture p;
    ASSERT_TRUE(p.loadPNG(src.stream, true)) << c.name;
    ASSERT_EQ(static_cast<std::size_t>(p.width() * p.height()), c.pixels.size()) << c.name;
    EXPECT_EQ(std::vector<std::uint32_t>(p.pixels(), p.pixels() + c.pixels.size()), c.pixels) << c.name;
    EXPECT_EQ(p.hasAlpha() != 0, c.hasAlpha) << c.name;
    // Without the alpha check hasAlpha stays false.
    Source again(c.file);
    Picture q;
    ASSERT_TRUE(q.loadPNG(again.stream, false));
    EXPECT_EQ(q.hasAlpha(), 0);
  }
}

TEST(PictureDecoders, CutAndCorruptPngsFail) {
  Bytes samples(8 * 8 * 4);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::uint8_t>(i * 37);
  const Bytes file = fixtures::makePNG(8, 8, PNG_COLOR_TYPE_RGBA, 8, samples);
  for (std::size_t n = 0; n < file.size(); n += 3) {
    Source src(Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n)));
    Picture p;
    EXPECT_FALSE(p.loadPNG(src.stream, true)) << n;
  }
  Bytes corrupt = file;
  corrupt[40] ^= 0xFF;
  Source src(corrupt);
  Picture p;
  EXPECT_FALSE(p.loadPNG(src.stream, true));
}

TEST(PictureDecoders, PngSizesNoDataCouldFillFailBeforeSizing) {
  // 30000 × 30000 RGBA (3.6 GB of rows, within a 32-bit buffer) from 74
  // bytes: deflate cannot pack that much into what is there.
  const Bytes file = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44,
                      0x52, 0x00, 0x00, 0x75, 0x30, 0x00, 0x00, 0x75, 0x30, 0x08, 0x06, 0x00, 0x00, 0x00, 0x66,
                      0x27, 0xF8, 0xBA, 0x00, 0x00, 0x00, 0x11, 0x49, 0x44, 0x41, 0x54, 0x78, 0xDA, 0x63, 0x60,
                      0x18, 0x05, 0xA3, 0x60, 0x14, 0x0C, 0x77, 0x00, 0x00, 0x03, 0xE8, 0x00, 0x01, 0xCE, 0x49,
                      0x4C, 0x58, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
  Source src(file);
  Picture p;
  ASSERT_TRUE(p.setSize(2, 2, false));
  p.fill(0x12345678);
  EXPECT_FALSE(p.loadPNG(src.stream, true));
  EXPECT_EQ(p.width(), 2);
  EXPECT_EQ(p.capacity(), 40u + 16u);
  EXPECT_EQ(p.pixels()[3], 0x12345678u);
  // A highly compressible image of a plain colour still loads.
  Source plain(fixtures::makePNG(512, 512, PNG_COLOR_TYPE_GRAY, 8, Bytes(512 * 512, 9)));
  EXPECT_TRUE(p.loadPNG(plain.stream, false));
  EXPECT_EQ(p.pixels()[512 * 512 - 1], 0xFF090909u);
}

std::vector<std::uint32_t> pixelsOf(const Picture& p) {
  return std::vector<std::uint32_t>(p.pixels(), p.pixels() + static_cast<std::size_t>(p.width()) * p.height());
}

// ---- JPEG --------------------------------------------------------------------

// The picture against RGB samples within `tolerance`, alpha 255.
void expectNear(const Picture& p, const Bytes& rgb, int tolerance) {
  for (int i = 0; i < p.width() * p.height(); ++i) {
    const std::uint32_t want =
        0xFF000000u | std::uint32_t{rgb[3 * i]} << 16 | std::uint32_t{rgb[3 * i + 1]} << 8 | rgb[3 * i + 2];
    ASSERT_LE(channelDistance(p.pixels()[i], want), tolerance) << i << std::hex << " " << p.pixels()[i];
    ASSERT_EQ(p.pixels()[i] >> 24, 255u);
  }
}

TEST(PictureDecoders, JpegWithoutProfile) {
  const Bytes rgb = gradient(32, 16, 3);
  for (bool keepRGB : {false, true}) {
    Source src(fixtures::encodeJPEG(32, 16, 3, rgb, {.keepRGB = keepRGB}));
    Picture p;
    p.setHasAlpha(true);
    ASSERT_TRUE(p.loadJPEG(src.stream, true));
    ASSERT_EQ(p.width(), 32);
    ASSERT_EQ(p.height(), 16);
    EXPECT_EQ(p.hasAlpha(), 0);
    expectNear(p, rgb, 8);
  }
  const Bytes grey = gradient(16, 8, 1);
  Source src(fixtures::encodeJPEG(16, 8, 1, grey));
  Picture p;
  ASSERT_TRUE(p.loadJPEG(src.stream, false));
  for (int i = 0; i < 16 * 8; ++i) {
    const std::uint32_t v = p.pixels()[i];
    EXPECT_EQ(v >> 24, 255u);
    EXPECT_EQ((v >> 16) & 0xFF, v & 0xFF);  // grey: equal channels
    EXPECT_EQ((v >> 8) & 0xFF, v & 0xFF);
    EXPECT_LE(std::abs(static_cast<int>(v & 0xFF) - grey[i]), 4);
  }
}

TEST(PictureDecoders, JpegProfilesFromApp2Markers) {
  const Bytes rgb = gradient(24, 8, 3);
  const Bytes profile = fixtures::sRGBProfile();
  struct Case {
    const char* name;
    std::vector<fixtures::Marker> markers;
    bool ok;
  };
  Bytes cmykSpace = profile;
  cmykSpace[16] = 'C', cmykSpace[17] = 'M', cmykSpace[18] = 'Y', cmykSpace[19] = 'K';
  const Case cases[] = {
      {"one marker", fixtures::iccMarkers(profile, {1}, 1), true},
      {"two markers", fixtures::iccMarkers(profile, {1, 2}, 2), true},
      {"two markers out of order", fixtures::iccMarkers(profile, {2, 1}, 2), true},
      {"1 and 1 of 2", fixtures::iccMarkers(profile, {1, 1}, 2), false},
      {"2 of 2 missing", fixtures::iccMarkers(profile, {1}, 2), false},
      {"number 3 of 2", fixtures::iccMarkers(profile, {1, 3}, 2), false},
      {"a CMYK profile on RGB data", fixtures::iccMarkers(cmykSpace, {1}, 1), false},
      {"not a profile", fixtures::iccMarkers(Bytes(200, 0x5A), {1}, 1), false},
  };
  for (const Case& c : cases) {
    Source src(fixtures::encodeJPEG(24, 8, 3, rgb, {.keepRGB = true, .markers = c.markers}));
    Picture p;
    EXPECT_EQ(p.loadJPEG(src.stream, false), c.ok) << c.name;
    if (c.ok) expectNear(p, rgb, 10);
  }
  // YCbCr files take no profile: the markers are not even looked at.
  Source ycc(fixtures::encodeJPEG(24, 8, 3, rgb, {.markers = fixtures::iccMarkers(profile, {1, 1}, 2)}));
  Picture p;
  EXPECT_TRUE(p.loadJPEG(ycc.stream, false));
}

TEST(PictureDecoders, CmykJpegWithoutProfile) {
  // C 0, M 128, Y 255, K 64: R = 255 × 191 / 255 = 191, G = 127 × 191 / 255 = 95, B = 0.
  Bytes inks(8 * 8 * 4);
  for (std::size_t i = 0; i < inks.size(); i += 4) inks[i] = 0, inks[i + 1] = 128, inks[i + 2] = 255, inks[i + 3] = 64;
  Bytes inverted = inks;
  for (auto& v : inverted) v = static_cast<std::uint8_t>(255 - v);
  for (bool adobe : {false, true}) {
    Source src(fixtures::encodeJPEG(8, 8, 4, adobe ? inverted : inks, {.adobe = adobe}));
    Picture p;
    ASSERT_TRUE(p.loadJPEG(src.stream, false)) << adobe;
    for (int i = 0; i < 64; ++i) ASSERT_LE(channelDistance(p.pixels()[i], 0xFFBF5F00u), 3) << std::hex << p.pixels()[i];
  }
}

TEST(PictureDecoders, CutJpegsEndTheImageAndEmptyOnesFail) {
  const Bytes rgb = gradient(64, 64, 3);
  const Bytes file = fixtures::encodeJPEG(64, 64, 3, rgb);
  Source half(Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(file.size() * 2 / 3)));
  Picture p;
  EXPECT_TRUE(p.loadJPEG(half.stream, false));
  EXPECT_EQ(p.width(), 64);
  EXPECT_LE(channelDistance(p.pixels()[0], 0xFF000000u | 40u << 16 | 70u << 8 | 100u), 8);
  for (std::size_t n : {0u, 1u, 2u, 20u}) {
    Source cut(Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n)));
    Picture q;
    EXPECT_FALSE(q.loadJPEG(cut.stream, false)) << n;
  }
}

// ---- Storages ------------------------------------------------------------------

// A stream over a copy of the bytes, whole, through a TestStorage.
struct Stored {
  Stored(const Bytes& bytes, Ends ends) : storage(bytes, bytes.size(), ends), stream(&storage) {}
  TestStorage storage;
  YQ::GP::Stream stream;
};

constexpr Ends kEveryEnd[] = {Ends::Told, Ends::ShortRead, Ends::EmptyRead};

// ---- What a JPEG may cost ------------------------------------------------------

// The process's address space now, in bytes (0 when unknown).
std::uint64_t addressSpace() {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return 0;
  char line[256];
  std::uint64_t kib = 0;
  while (std::fgets(line, sizeof line, f) != nullptr)
    if (std::sscanf(line, "VmSize: %" SCNu64 " kB", &kib) == 1) break;
  std::fclose(f);
  return kib * 1024;
}

// Runs the body in a child process that may grow its address space by
// `room` bytes (not under a sanitizer, whose shadow memory takes terabytes)
// and spend `seconds` of processor time: past either it is stopped.
platform::testing::ChildOutcome inLimitedChild(std::uint64_t room, int seconds,
                                               const std::function<std::string()>& body) {
  const std::uint64_t now = addressSpace();
  return platform::testing::run_in_child([&]() -> std::string {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    const rlimit space{now + room, now + room};
    if (now == 0 || setrlimit(RLIMIT_AS, &space) != 0) return "no address-space limit";
#else
    (void)now;
    (void)room;
#endif
    const rlimit cpu{static_cast<rlim_t>(seconds), static_cast<rlim_t>(seconds) + 1};
    if (setrlimit(RLIMIT_CPU, &cpu) != 0) return "no processor-time limit";
    return body();
  });
}

// Reads the file in such a child. The file comes from memory, or through a
// TestStorage ending as `ends` says. "read", "refused", or "stopped: " and
// why.
std::string readInChild(const Bytes& file, std::uint64_t room, int seconds, const Ends* ends = nullptr) {
  static const std::string refused = "refused";
  const platform::testing::ChildOutcome outcome = inLimitedChild(room, seconds, [&]() -> std::string {
    // No memory for the picture throws, and the child reports the exception.
    Source src(file);
    TestStorage storage(file, file.size(), ends != nullptr ? *ends : Ends::Told);
    YQ::GP::Stream through(&storage);
    Picture p;
    return p.loadJPEG(ends != nullptr ? static_cast<YQ::GP::Stream&>(through) : src.stream, false) ? "" : refused;
  });
  if (outcome.result == platform::testing::ChildOutcome::passed) return "read";
  if (outcome.text == refused) return refused;
  return "stopped: " + outcome.text;
}

TEST(PictureDecoders, JpegSizesTheBytesCannotCarryAreRefusedCheaply) {
  // Real 16 x 16 files whose frame header was made to declare another size,
  // and a flat picture coded arithmetically in a few bytes (held to the
  // bound of Huffman coding). Each is read under 256 MiB more address space
  // and 5 s of processor time, from memory and through storages that cannot
  // tell their size, where the reader reads ahead only as far as the bytes
  // pay for the declared blocks.
  const fixtures::JpegSettings progressive{.progressive = true};
  const fixtures::JpegSettings baseline{.quality = 75};
  const fixtures::JpegSettings arithmetic{.arithmetic = true};
  const struct {
    const char* name;
    Bytes file;
  } cases[] = {
      {"progressive 8192 x 8192",
       fixtures::withFrameSize(fixtures::encodeJPEG(16, 16, 3, gradient(16, 16, 3), progressive), 8192, 8192)},
      {"baseline 32768 x 32767",
       fixtures::withFrameSize(fixtures::encodeJPEG(16, 16, 3, gradient(16, 16, 3), baseline), 32768, 32767)},
      {"grey baseline 36000 x 36000",
       fixtures::withFrameSize(fixtures::encodeJPEG(16, 16, 1, gradient(16, 16, 1), baseline), 36000, 36000)},
      {"progressive CMYK 65500 x 65500",
       fixtures::withFrameSize(fixtures::encodeJPEG(16, 16, 4, gradient(16, 16, 4), progressive), 65500, 65500)},
      {"flat grey 4096 x 4096, arithmetic", fixtures::encodeJPEG(4096, 4096, 1, flat(4096, 4096, 1), arithmetic)},
  };
  for (const auto& c : cases) {
    ASSERT_LT(c.file.size(), 4096u) << c.name;
    EXPECT_EQ(readInChild(c.file, 256u << 20, 5), std::string("refused")) << c.name;
    for (Ends ends : {Ends::ShortRead, Ends::EmptyRead})
      EXPECT_EQ(readInChild(c.file, 256u << 20, 5, &ends), std::string("refused")) << c.name << ", " << name(ends);
  }
}

TEST(PictureDecoders, JpegBlocksBeyondEightAByteLeftAreRefused) {
  // A flat 8 x 8 grey file whose data after the scan header (with zeros after
  // its end of image) is 26 bytes: with 1024 bytes of slack, 8 x 1050 = 8400
  // blocks are the most it may declare, whether the storage tells its size
  // or the reader finds it by reading ahead.
  Bytes file = fixtures::encodeJPEG(8, 8, 1, flat(8, 8, 1), {});
  const auto segments = fixtures::jpegSegments(file);
  std::size_t scanData = 0;
  for (const auto& s : segments)
    if (s.marker == 0xDA) scanData = s.at + 2 + (std::size_t{file[s.at + 2]} << 8 | file[s.at + 3]);
  ASSERT_GT(scanData, 0u);
  ASSERT_LE(file.size() - scanData, 26u);
  file.resize(scanData + 26, 0);
  for (Ends ends : kEveryEnd) {
    Stored most(fixtures::withFrameSize(file, 16 * 8, 525 * 8), ends);  // 8400 blocks
    Picture p;
    ASSERT_TRUE(p.loadJPEG(most.stream, false)) << name(ends);
    EXPECT_EQ(p.width(), 128);
    EXPECT_EQ(p.height(), 4200);
    Stored more(fixtures::withFrameSize(file, 31 * 8, 271 * 8), ends);  // 8401
    EXPECT_FALSE(p.loadJPEG(more.stream, false)) << name(ends);
    EXPECT_EQ(p.width(), 128);  // the picture as it was
    // Declared sizes count whole blocks: 8400 from a size not a multiple of 8.
    Stored partial(fixtures::withFrameSize(file, 16 * 8 - 7, 525 * 8 - 7), ends);
    ASSERT_TRUE(p.loadJPEG(partial.stream, false)) << name(ends);
    EXPECT_EQ(p.width(), 121);
  }
}

TEST(PictureDecoders, FlatJpegsOfEveryKindAreRead) {
  // Flat pictures are the most blocks a byte carries (two bits a block):
  // far inside the bound, and within libjpeg's memory limit, whether coded
  // in one scan, progressively (whole-picture coefficient buffers) or as a
  // very wide strip (long row buffers); from memory and through storages
  // that cannot tell their size.
  const fixtures::JpegSettings optimised{.optimize = true};
  const fixtures::JpegSettings progressive{.progressive = true};
  const struct {
    const char* name;
    int width, height, components;
    fixtures::JpegSettings settings;
  } cases[] = {
      {"4096 x 4096 colour, optimised tables", 4096, 4096, 3, optimised},
      {"1024 x 1024 colour, default tables", 1024, 1024, 3, {}},
      {"2048 x 2048 colour, progressive", 2048, 2048, 3, progressive},
      // 24 MiB of coefficients, past libjpeg's memory limit before any
      // data: where the storage cannot tell its size, the limit rises with
      // the bytes read ahead for them.
      {"4096 x 2048 colour, progressive", 4096, 2048, 3, progressive},
      {"1024 x 1024 CMYK, progressive", 1024, 1024, 4, progressive},
      {"65500 x 16 grey", 65500, 16, 1, optimised},
      {"65500 x 16 colour, progressive", 65500, 16, 3, progressive},
  };
  for (const auto& c : cases) {
    const Bytes file =
        fixtures::encodeJPEG(c.width, c.height, c.components, flat(c.width, c.height, c.components, 100), c.settings);
    for (Ends ends : kEveryEnd) {
      Stored src(file, ends);
      Picture p;
      ASSERT_TRUE(p.loadJPEG(src.stream, false)) << c.name << ", " << file.size() << " bytes, " << name(ends);
      EXPECT_EQ(p.width(), c.width) << c.name;
      EXPECT_EQ(p.height(), c.height) << c.name;
    }
  }
}

TEST(PictureDecoders, JpegScansPastTheBudgetAreRefused) {
  // A flat grey progressive file with its last scan repeated k times before
  // the end of image: scans x blocks may reach 256 visits a byte after the
  // first scan header, slack included, or 32 where the file is
  // arithmetic-coded; where the storage cannot tell its size, a byte
  // delivered before the scan starts (the last scans and the end lie in the
  // reader's last input buffer).
  const struct {
    const char* name;
    int side;
    fixtures::JpegSettings settings;
    std::uint64_t perByte;
    std::size_t least;  // repeats the budget allows at least
  } cases[] = {{"Huffman", 512, {.progressive = true}, 256, 100},
               {"arithmetic", 256, {.progressive = true, .arithmetic = true}, 32, 10}};
  for (const auto& c : cases) {
    const Bytes base = fixtures::encodeJPEG(c.side, c.side, 1, flat(c.side, c.side, 1), c.settings);
    const std::uint64_t blocks = std::uint64_t(c.side / 8) * (c.side / 8);
    const auto segments = fixtures::jpegSegments(base);
    std::vector<fixtures::Segment> scans;
    for (const auto& s : segments)
      if (s.marker == 0xDA) scans.push_back(s);
    ASSERT_GE(scans.size(), 2u);
    const auto& first = scans.front();
    const std::size_t firstData = first.at + 2 + (std::size_t{base[first.at + 2]} << 8 | base[first.at + 3]);
    const auto& last = scans.back();
    const Bytes lastScan(base.begin() + last.at, base.begin() + last.end);
    auto withRepeats = [&](std::size_t k) {
      Bytes f(base.begin(), base.begin() + last.end);
      for (std::size_t i = 0; i < k; ++i) f.insert(f.end(), lastScan.begin(), lastScan.end());
      f.insert(f.end(), base.begin() + last.end, base.end());
      return f;
    };
    auto fits = [&](std::size_t k) {
      const std::uint64_t left = withRepeats(k).size() - firstData;
      return (scans.size() + k) * blocks <= c.perByte * (left + 1024);
    };
    std::size_t k = 0;
    while (fits(k)) ++k;
    ASSERT_GT(k, c.least) << c.name;
    EXPECT_TRUE(fixtures::decodeWithLibjpeg(withRepeats(k)).ok) << c.name;
    for (Ends ends : kEveryEnd) {
      Picture p;
      Stored most(withRepeats(k - 1), ends);
      EXPECT_TRUE(p.loadJPEG(most.stream, false)) << c.name << ", " << k - 1 << ", " << name(ends);
      Stored more(withRepeats(k), ends);
      EXPECT_FALSE(p.loadJPEG(more.stream, false)) << c.name << ", " << k << ", " << name(ends);
    }
  }
}

TEST(PictureDecoders, ArithmeticJpegsOfEmptyRefinementScansAreRefusedCheaply) {
  // A flat 256 x 256 grey picture coded arithmetically, then a restart
  // interval of one MCU and 300 refinement scans without data or restart
  // markers: the decoder would start afresh at every block and decode 63
  // coefficients of zeros, 300 times over. Refused within 5 s of processor
  // time and 256 MiB.
  const Bytes base =
      fixtures::encodeJPEG(256, 256, 1, flat(256, 256, 1), {.progressive = true, .arithmetic = true, .quality = 75});
  Bytes file(base.begin(), base.end() - 2);  // before the end of image
  const Bytes interval = {0xFF, 0xDD, 0x00, 0x04, 0x00, 0x01};
  file.insert(file.end(), interval.begin(), interval.end());
  const Bytes scan = {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x01, 0x3F, 0x10};
  for (int i = 0; i < 300; ++i) file.insert(file.end(), scan.begin(), scan.end());
  file.push_back(0xFF);
  file.push_back(0xD9);
  ASSERT_LT(file.size(), 4096u);
  EXPECT_TRUE(fixtures::decodeWithLibjpeg(file).ok);
  EXPECT_EQ(readInChild(file, 256u << 20, 5), std::string("refused"));
}

// ---- What a profile may cost ----------------------------------------------------

// The samples libjpeg decodes from a sound file, in `space` (RGB or CMYK).
Bytes samplesOf(const Bytes& file, J_COLOR_SPACE space) {
  jpeg_decompress_struct info{};
  jpeg_error_mgr err{};
  info.err = jpeg_std_error(&err);
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, file.data(), static_cast<unsigned long>(file.size()));
  jpeg_read_header(&info, TRUE);
  info.out_color_space = space;
  jpeg_start_decompress(&info);
  Bytes out(std::size_t{info.output_width} * info.output_height * info.output_components);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = out.data() + std::size_t{info.output_scanline} * info.output_width * info.output_components;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return out;
}

// The pixels Little CMS makes of the samples with the profile, to sRGB
// (perceptual intent), on opaque white.
std::vector<std::uint32_t> throughLittleCms(const Bytes& profile, cmsUInt32Number format, const Bytes& samples,
                                            std::size_t count) {
  cmsHPROFILE in = cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size()));
  cmsHPROFILE out = cmsCreate_sRGBProfile();
  cmsHTRANSFORM t = cmsCreateTransform(in, format, out, TYPE_BGRA_8, INTENT_PERCEPTUAL, 0);
  std::vector<std::uint32_t> pixels(count, 0xFFFFFFFFu);
  if (t != nullptr) cmsDoTransform(t, samples.data(), pixels.data(), static_cast<cmsUInt32Number>(count));
  if (t != nullptr) cmsDeleteTransform(t);
  cmsCloseProfile(out);
  cmsCloseProfile(in);
  if (t == nullptr) ADD_FAILURE() << "Little CMS cannot use the profile";
  return pixels;
}

// A 16 x 8 file carrying the profile (in as many markers as it takes):
// RGB-coded, or CMYK (with an Adobe marker, inks stored inverted, or
// without).
Bytes withProfile(const Bytes& profile, bool cmyk, bool adobe = false) {
  const int components = cmyk ? 4 : 3;
  const int pieces = static_cast<int>((profile.size() + 65518) / 65519);
  std::vector<int> numbers;
  for (int i = 1; i <= pieces; ++i) numbers.push_back(i);
  return fixtures::encodeJPEG(
      16, 8, components, gradient(16, 8, components),
      {.keepRGB = true, .adobe = adobe, .markers = fixtures::iccMarkers(profile, numbers, pieces)});
}

TEST(PictureDecoders, JpegProfilesApplyAsLittleCmsAppliesThem) {
  // Real profiles and pipelines of multi-process elements up to the bound
  // of 91 units of work an evaluation (8 an element; 2 a curve and 1 a
  // segment; a 4 x 3 matrix 3): five RGB curve sets of one segment (5 x 17),
  // four CMYK ones and a matrix (4 x 20 + 11), one CMYK curve set of 16
  // segments a curve and a matrix (8 + 4 x 18 + 11). The pixels Little CMS
  // makes of the decoded samples.
  const struct {
    const char* name;
    Bytes profile;
    bool cmyk, adobe;
  } cases[] = {
      {"sRGB", fixtures::sRGBProfile(), false, false},
      {"matrix and curves", fixtures::matrixShaperProfile(), false, false},
      {"CMYK lookup table", fixtures::cmykLutProfile(), true, false},
      {"CMYK lookup table, Adobe", fixtures::cmykLutProfile(), true, true},
      {"5 curve sets", fixtures::profileOfCurveStages(false, 5, 1), false, false},
      {"4 curve sets and a matrix", fixtures::profileOfCurveStages(true, 4, 1), true, false},
      {"91 units", fixtures::profileOfCurveStages(true, 1, 16), true, false},
      {"a matrix and a 6-input lookup table", fixtures::profileOfLookupTable(6), false, false},
  };
  for (const auto& c : cases) {
    const Bytes file = withProfile(c.profile, c.cmyk, c.adobe);
    const cmsUInt32Number format = !c.cmyk ? TYPE_RGB_8 : c.adobe ? TYPE_CMYK_8_REV : TYPE_CMYK_8;
    const auto want = throughLittleCms(c.profile, format, samplesOf(file, c.cmyk ? JCS_CMYK : JCS_RGB), 16 * 8);
    Source src(file);
    Picture p;
    ASSERT_TRUE(p.loadJPEG(src.stream, false)) << c.name;
    EXPECT_EQ(pixelsOf(p), want) << c.name;
  }
}

TEST(PictureDecoders, JpegProfilesPastTheirBoundsAreRefusedCheaply) {
  // A curve set more than above (102, 111), one unit of work past 91 (an
  // RGB curve set of 26 segments a curve, 8 + 3 x 28), and the pipelines
  // that cost Little CMS seconds:
  // one curve set named by a position table again and again, 8 bytes a
  // name. Each is refused within 5 s of processor time and 256 MiB.
  const struct {
    const char* name;
    Bytes profile;
    bool cmyk;
  } cases[] = {
      {"6 curve sets", fixtures::profileOfCurveStages(false, 6, 1), false},
      {"5 curve sets and a matrix", fixtures::profileOfCurveStages(true, 5, 1), true},
      {"92 units", fixtures::profileOfCurveStages(false, 1, 26), false},
      {"CMYK, 400 curve sets", fixtures::profileOfCurveStages(true, 400, 1), true},
      {"CMYK, 1800 curve sets", fixtures::profileOfCurveStages(true, 1800, 1), true},
      {"RGB, 400 curve sets", fixtures::profileOfCurveStages(false, 400, 1), false},
  };
  for (const auto& c : cases) {
    const Bytes file = withProfile(c.profile, c.cmyk);
    ASSERT_LT(file.size(), 16384u) << c.name;
    EXPECT_EQ(readInChild(file, 256u << 20, 5), std::string("refused")) << c.name;
  }
  // A lookup table visits 2^inputs corners an evaluation: with a matrix
  // before it, 8 + 6 + 8 + 3 x 2^7 / 4 = 118 units for 7 inputs, and for
  // 15 (the most Little CMS takes) seconds of processor time.
  for (std::uint32_t inputs : {7u, 15u})
    EXPECT_EQ(readInChild(withProfile(fixtures::profileOfLookupTable(inputs), false), 256u << 20, 5),
              std::string("refused"))
        << inputs << " inputs";
}

// The peak of this process's resident memory so far, in bytes.
std::uint64_t peakResident() {
  rusage use{};
  getrusage(RUSAGE_SELF, &use);
  return static_cast<std::uint64_t>(use.ru_maxrss) * 1024;
}

// Reads the file from memory in a child that may grow its address space by
// 1 GiB and spend 5 s of processor time: "read" or "refused", or, where its
// resident memory grew past its peak by more than `most` bytes, by how
// much; "stopped: " and why when a limit stopped it.
std::string readInChildWithin(const Bytes& file, std::uint64_t most) {
  const platform::testing::ChildOutcome outcome = inLimitedChild(std::uint64_t{1} << 30, 5, [&]() -> std::string {
    Source src(file);
    Picture p;
    const std::uint64_t before = peakResident();
    const bool read = p.loadJPEG(src.stream, false);
    const std::uint64_t grown = peakResident() - before;
    if (grown > most) return "grew by " + std::to_string(grown >> 20) + " MiB";
    return read ? "read" : "refused";
  });
  return outcome.result == platform::testing::ChildOutcome::failed && outcome.signal == 0 && outcome.status != -1
             ? outcome.text
             : "stopped: " + outcome.text;
}

TEST(PictureDecoders, JpegProfileLookupTablesMustHoldWhatTheyDeclare) {
  // Little CMS allocates and zeroes a lookup table as large as its grid
  // declares before it reads a byte of it. Each kind of table as Little CMS
  // writes it, of 9 points a dimension, applies with the pixels Little CMS
  // makes; the same profile declaring more points (its bytes as they were:
  // a table Little CMS would allocate 100-400 MB for, within the 512 MiB it
  // allows itself and the 2^32 entries its lut16 reader takes) is refused,
  // its peak resident memory growing by less than 16 MiB. A lutBtoA table is
  // not what an input transform uses: it too must hold what it declares.
  using fixtures::TableTag;
  const struct {
    const char* name;
    TableTag tag;
    bool cmyk;
    const char* sig;
    std::uint8_t points;
  } cases[] = {
      {"lut8, RGB", TableTag::lut8, false, "A2B0", 255},          // 255^3 x 3: 149 MB
      {"lut16, CMYK", TableTag::lut16, true, "A2B0", 70},         // 70^4 x 3 x 2: 144 MB
      {"lutAtoB, RGB", TableTag::aToB, false, "A2B0", 255},       // 255^3 x 3 x 2: 99 MB
      {"lutAtoB, CMYK", TableTag::aToB, true, "A2B0", 90},        // 394 MB
      {"lutBtoA, CMYK", TableTag::bToA, true, "B2A0", 255},       // 255^3 x 4 x 2: 133 MB
      {"elements, RGB", TableTag::elements, false, "D2B0", 255},  // 255^3 x 3 x 4: 199 MB
      {"elements, CMYK", TableTag::elements, true, "D2B0", 60},   // 60^4 x 3 x 4: 156 MB
  };
  for (const auto& c : cases) {
    const Bytes sound = fixtures::lookupTableProfile(c.tag, c.cmyk, 9);
    const Bytes file = withProfile(sound, c.cmyk);
    const auto want = throughLittleCms(sound, c.cmyk ? TYPE_CMYK_8 : TYPE_RGB_8,
                                       samplesOf(file, c.cmyk ? JCS_CMYK : JCS_RGB), 16 * 8);
    Source src(file);
    Picture p;
    ASSERT_TRUE(p.loadJPEG(src.stream, false)) << c.name;
    EXPECT_EQ(pixelsOf(p), want) << c.name;
    const Bytes declaring = withProfile(fixtures::declaringGrid(sound, c.sig, c.points), c.cmyk);
    ASSERT_LT(declaring.size(), 131072u) << c.name;
    EXPECT_EQ(readInChildWithin(declaring, 16u << 20), std::string("refused")) << c.name;
  }
}

// Where the directory entry of the profile's tag `sig` declares its length
// (0 when there is no such tag).
std::size_t declaredLengthAt(const Bytes& profile, const char* sig) {
  for (std::uint32_t t = 0; t < fixtures::get32(profile, 128); ++t) {
    const std::size_t entry = 132 + 12 * std::size_t{t};
    if (std::memcmp(profile.data() + entry, sig, 4) == 0) return entry + 8;
  }
  ADD_FAILURE() << "no tag " << sig;
  return 0;
}

std::uint32_t declaredLength(const Bytes& profile, const char* sig) { return fixtures::tagPlace(profile, sig).second; }

TEST(PictureDecoders, JpegProfilesAreBoundByWhatLittleCmsReadsNotByWhatTheirTagsDeclare) {
  // Little CMS reads a tag of elements from its offset on, and its elements
  // wherever its position table points, whatever length its directory
  // entry declares (from 8 on; below, it refuses the tag). The pipelines
  // past the bound with every declared length from 0 to the true one: each
  // refused, all in one child within 20 s of processor time and 256 MiB
  // more address space (one read past the bound alone costs seconds).
  for (const bool cmyk : {true, false}) {
    const Bytes profile = fixtures::profileOfCurveStages(cmyk, 400, 1);
    const std::size_t lengthAt = declaredLengthAt(profile, "D2B0");
    const std::uint32_t length = declaredLength(profile, "D2B0");
    ASSERT_GT(length, 3000u);
    // The file is made once; the lengths are written into its one marker.
    const Bytes file = withProfile(profile, cmyk);
    const auto inFile = std::search(file.begin(), file.end(), profile.begin(), profile.end());
    ASSERT_NE(inFile, file.end());
    const std::size_t at = static_cast<std::size_t>(inFile - file.begin()) + lengthAt;
    const platform::testing::ChildOutcome outcome = inLimitedChild(256u << 20, 20, [&]() -> std::string {
      for (std::uint32_t declared = 0; declared <= length; ++declared) {
        Bytes declaring = file;
        fixtures::set32(declaring, at, declared);
        Source src(std::move(declaring));
        Picture p;
        if (p.loadJPEG(src.stream, false)) return "read with a declared length of " + std::to_string(declared);
      }
      return {};
    });
    EXPECT_EQ(outcome.result, platform::testing::ChildOutcome::passed) << (cmyk ? "CMYK: " : "RGB: ") << outcome.text;
  }
  // A pipeline within the bound reads as Little CMS reads it, whatever the
  // length declared.
  const Bytes profile = fixtures::profileOfCurveStages(false, 5, 1);
  const std::size_t lengthAt = declaredLengthAt(profile, "D2B0");
  for (const std::uint32_t declared : {0u, 7u, 8u, 15u, declaredLength(profile, "D2B0")}) {
    Bytes declaring = profile;
    fixtures::set32(declaring, lengthAt, declared);
    cmsHPROFILE in = cmsOpenProfileFromMem(declaring.data(), static_cast<cmsUInt32Number>(declaring.size()));
    cmsHPROFILE out = cmsCreate_sRGBProfile();
    cmsHTRANSFORM t = cmsCreateTransform(in, TYPE_RGB_8, out, TYPE_BGRA_8, INTENT_PERCEPTUAL, 0);
    const bool littleCms = t != nullptr;
    if (t != nullptr) cmsDeleteTransform(t);
    cmsCloseProfile(out);
    cmsCloseProfile(in);
    EXPECT_EQ(littleCms, declared >= 8) << declared;
    const Bytes file = withProfile(declaring, false);
    Source src(file);
    Picture p;
    ASSERT_EQ(p.loadJPEG(src.stream, false), littleCms) << declared;
    if (littleCms) {
      EXPECT_EQ(pixelsOf(p), throughLittleCms(declaring, TYPE_RGB_8, samplesOf(file, JCS_RGB), 16 * 8)) << declared;
    }
  }
}

// ---- Cut JPEGs -------------------------------------------------------------------

// Our reader against libjpeg's memory source on the same bytes.
void expectReadAsLibjpegReads(const Bytes& file, YQ::GP::Stream& stream, const std::string& what) {
  const fixtures::Decoded want = fixtures::decodeWithLibjpeg(file);
  Picture p;
  ASSERT_EQ(p.loadJPEG(stream, false), want.ok) << what;
  if (!want.ok) return;
  ASSERT_EQ(p.width(), want.width) << what;
  ASSERT_EQ(p.height(), want.height) << what;
  ASSERT_EQ(pixelsOf(p), want.pixels) << what;
}

// A progressive 48 x 40 file with a skipped APP5 segment before the frame
// and a comment between its second and third scans, each longer than the
// reader's 512-byte input buffer.
Bytes fileWithSkippedSegments(std::size_t* commentAt, std::size_t* commentEnd) {
  const Bytes base = fixtures::encodeJPEG(48, 40, 3, gradient(48, 40, 3), {.progressive = true});
  const auto segments = fixtures::jpegSegments(base);
  std::vector<std::size_t> scanEnds;
  for (const auto& s : segments)
    if (s.marker == 0xDA) scanEnds.push_back(s.end);
  Bytes app = {0xFF, 0xE5, 0x02, 0x60};  // 608 bytes: length and 606 of data
  app.resize(608, 0xA5);
  Bytes comment = {0xFF, 0xFE, 0x03, 0x00};
  comment.resize(2 + 0x300, 'c');
  Bytes f(base.begin(), base.begin() + 2);
  f.insert(f.end(), app.begin(), app.end());
  f.insert(f.end(), base.begin() + 2, base.begin() + scanEnds[1]);
  *commentAt = f.size();
  f.insert(f.end(), comment.begin(), comment.end());
  *commentEnd = f.size();
  f.insert(f.end(), base.begin() + scanEnds[1], base.end());
  return f;
}

TEST(PictureDecoders, CutJpegsReadWhereLibjpegsMemorySourceReadsThem) {
  // Every cut of three files, through a storage that tells its position and
  // end, one that does not (its data ends where a read comes short) and one
  // that shows its end only by a read that comes up empty:
  // read or refused as libjpeg's memory source reads or refuses the
  // same bytes, with its pixels. Among the cuts: multiples of 512 and a byte
  // either side, cuts inside the skipped segments and around their ends.
  std::size_t commentAt = 0, commentEnd = 0;
  const Bytes skipped = fileWithSkippedSegments(&commentAt, &commentEnd);
  ASSERT_GT(skipped.size(), 2048u);
  const Bytes small = fixtures::encodeJPEG(16, 16, 3, gradient(16, 16, 3), {.progressive = true});
  ASSERT_GT(small.size(), 513u);
  // A comment whose length runs past the end of the file, after two scans.
  Bytes runsPast(skipped.begin(), skipped.begin() + static_cast<std::ptrdiff_t>(commentAt));
  const Bytes longComment = {0xFF, 0xFE, 0x40, 0x00, 'x', 'y', 'z'};
  runsPast.insert(runsPast.end(), longComment.begin(), longComment.end());
  for (Ends ends : kEveryEnd)
    for (const Bytes* file : std::initializer_list<const Bytes*>{&skipped, &small, &runsPast})
      for (std::size_t n = 0; n <= file->size(); ++n) {
        const Bytes cut(file->begin(), file->begin() + static_cast<std::ptrdiff_t>(n));
        Stored through(cut, ends);
        expectReadAsLibjpegReads(
            cut, through.stream,
            "cut at " + std::to_string(n) + " of " + std::to_string(file->size()) + ", " + name(ends));
      }
  // Cuts the oracle reads, which the sweep covers: inside the comment past
  // the input buffer it begins in (1536 among them) up to the comment's end,
  // where the reader reads the skipped bytes and drops them, and whole
  // multiples of the reader's 512-byte input buffer, whose end a storage may
  // show only by an empty read after a full one.
  for (std::size_t n : {std::size_t{1023}, std::size_t{1024}, std::size_t{1025}, commentAt - 1, commentAt,
                        commentAt + 1, commentAt + 3, std::size_t{1536}, commentEnd - 1, commentEnd, commentEnd + 1,
                        std::size_t{2047}, std::size_t{2048}, std::size_t{2049}, std::size_t{2560}})
    EXPECT_TRUE(
        fixtures::decodeWithLibjpeg(Bytes(skipped.begin(), skipped.begin() + static_cast<std::ptrdiff_t>(n))).ok)
        << n;
}

TEST(PictureDecoders, JpegFromAStorageThatFailsIsRefused) {
  // The storage fails where a cut file would end, in a scan and in a skipped
  // comment: refused, though the bytes before are a file libjpeg reads.
  std::size_t commentAt = 0, commentEnd = 0;
  const Bytes file = fileWithSkippedSegments(&commentAt, &commentEnd);
  // A storage that cannot tell its position is taken to end where a read
  // comes short; one that fails on a whole buffer is refused all the same,
  // and so is one whose empty read comes with a failure.
  const struct {
    std::size_t at;
    Ends ends;
  } cases[] = {{commentAt - 20, Ends::Told}, {commentAt + 100, Ends::Told}, {1024, Ends::Told},
               {1024, Ends::ShortRead},      {1024, Ends::EmptyRead},       {commentAt + 100, Ends::EmptyRead}};
  for (const auto& c : cases) {
    ASSERT_TRUE(fixtures::decodeWithLibjpeg(Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(c.at))).ok);
    TestStorage storage(file, c.at, c.ends);
    YQ::GP::Stream stream(&storage);
    Picture p;
    EXPECT_FALSE(p.loadJPEG(stream, false)) << c.at << " " << name(c.ends);
  }
}

TEST(PictureDecoders, CutJpegsThroughAZlibStorageReadAsLibjpegReadsThem) {
  // A decompressing storage cannot tell its size and shows the end of its
  // data by a read that comes up empty: cuts on and around multiples of the
  // reader's 512-byte input buffer, in a scan and in a skipped comment.
  std::size_t commentAt = 0, commentEnd = 0;
  const Bytes file = fileWithSkippedSegments(&commentAt, &commentEnd);
  for (std::size_t n : {std::size_t{511}, std::size_t{512}, std::size_t{513}, std::size_t{1024}, std::size_t{1536},
                        std::size_t{2048}, std::size_t{2560}, file.size()}) {
    ASSERT_LE(n, file.size());
    const Bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n));
    YQ::GP::MemoryStorage packed;
    ASSERT_TRUE(packed.openGrowableByFactor(YQ::GP::StorageModeReadWrite, 64, 1.0f));
    {
      YQ::GP::ZLibStorage z;
      ASSERT_TRUE(z.open(&packed, 0));
      ASSERT_EQ(z.write(cut.data(), cut.size()), cut.size());
      z.close();
    }
    packed.seek(0, YQ::GP::SeekFromBeginning);
    YQ::GP::ZLibStorage z;
    ASSERT_TRUE(z.open(&packed, 0));
    YQ::GP::Stream stream(&z);
    expectReadAsLibjpegReads(cut, stream, "cut at " + std::to_string(n) + " through zlib");
  }
}

// ---- TGA ---------------------------------------------------------------------

Bytes tga(std::uint8_t type, std::uint16_t w, std::uint16_t h, std::uint8_t depth, std::uint8_t descriptor,
          const Bytes& payload, const Bytes& id = {}) {
  Bytes b = {static_cast<std::uint8_t>(id.size()), 0, type, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  b.push_back(static_cast<std::uint8_t>(w));
  b.push_back(static_cast<std::uint8_t>(w >> 8));
  b.push_back(static_cast<std::uint8_t>(h));
  b.push_back(static_cast<std::uint8_t>(h >> 8));
  b.push_back(depth);
  b.push_back(descriptor);
  b.insert(b.end(), id.begin(), id.end());
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

TEST(PictureDecoders, TgaCases) {
  const Bytes a = {0x01, 0x02, 0x03, 0xFF}, b = {0x04, 0x05, 0x06, 0x80};
  struct Case {
    const char* name;
    Bytes file;
    std::vector<std::uint32_t> pixels;
    bool hasAlpha;
  };
  Bytes rle32 = {0x83};
  rle32.insert(rle32.end(), a.begin(), a.end());
  rle32.push_back(0x03);
  for (int i = 0; i < 4; ++i) rle32.insert(rle32.end(), (i % 2 ? a : b).begin(), (i % 2 ? a : b).end());
  const std::uint32_t A = 0xFF030201, B = 0x80060504;
  const Case cases[] = {
      {"run-length 0x83 then 0x03", tga(10, 8, 1, 32, 0x20, rle32), {A, A, A, A, B, A, B, A}, true},
      {"raw 32, top to bottom",
       tga(2, 1, 2, 32, 0x20, {1, 2, 3, 0xFF, 4, 5, 6, 0xFF}),
       {0xFF030201, 0xFF060504},
       false},
      {"raw 32, bottom to top",
       tga(2, 1, 2, 32, 0x00, {1, 2, 3, 0xFF, 4, 5, 6, 0xFF}),
       {0xFF060504, 0xFF030201},
       false},
      {"16 bits",
       tga(2, 3, 1, 16, 0x20, {0xFF, 0x7F, 0x00, 0x00, 0x1F, 0x00}),
       {0xFFF8F8F8, 0x00000000, 0xFF0000F8},
       true},
      {"24 bits", tga(2, 2, 1, 24, 0x20, {1, 2, 3, 4, 5, 6}), {0xFF030201, 0xFF060504}, false},
      {"24-bit run-length",
       tga(10, 5, 1, 24, 0x20, {0x82, 1, 2, 3, 0x01, 4, 5, 6, 7, 8, 9}),
       {0xFF030201, 0xFF030201, 0xFF030201, 0xFF060504, 0xFF090807},
       false},
      {"16-bit run-length",
       tga(10, 3, 1, 16, 0x20, {0x81, 0xFF, 0x7F, 0x00, 0x00, 0x00}),
       {0xFFF8F8F8, 0xFFF8F8F8, 0x00000000},
       true},
      {"an image ID is skipped", tga(2, 1, 1, 32, 0x20, {9, 8, 7, 0xFF}, {0xEE, 0xEE, 0xEE}), {0xFF070809}, false},
  };
  for (const Case& c : cases) {
    Source src(c.file);
    Picture p;
    ASSERT_TRUE(p.loadTGA(src.stream, true)) << c.name;
    EXPECT_EQ(pixelsOf(p), c.pixels) << c.name;
    EXPECT_EQ(p.hasAlpha() != 0, c.hasAlpha) << c.name;
  }
}

TEST(PictureDecoders, TgaOverrunsShortDataAndOtherTypesFail) {
  struct Case {
    const char* name;
    Bytes file;
  };
  const Case cases[] = {
      {"a packet past the last pixel", tga(10, 2, 1, 32, 0x20, {0x82, 1, 2, 3, 4})},
      {"literal packet past the end", tga(10, 2, 1, 24, 0x20, {0x02, 1, 2, 3, 4, 5, 6, 7, 8, 9})},
      {"run-length data short", tga(10, 4, 1, 32, 0x20, {0x01, 1, 2, 3, 4, 5, 6, 7, 8, 0x81})},
      {"raw data short", tga(2, 2, 2, 32, 0x20, Bytes(15, 1))},
      {"raw data far too short for its size", tga(2, 60000, 60000, 32, 0x20, Bytes(8, 1))},
      {"colour-mapped type", tga(1, 1, 1, 8, 0x20, {0})},
      {"depth 8", tga(2, 1, 1, 8, 0x20, {0})},
      {"header cut", Bytes{0, 0, 2, 0, 0}},
  };
  for (const Case& c : cases) {
    Source src(c.file);
    Picture p;
    EXPECT_FALSE(p.loadTGA(src.stream, true)) << c.name;
  }
  // A refused header leaves the picture as it was.
  Source src(tga(2, 3, 3, 32, 0x20, Bytes(8, 1)));
  Picture p;
  ASSERT_TRUE(p.setSize(2, 2, false));
  p.fill(0x12345678);
  EXPECT_FALSE(p.loadTGA(src.stream, true));
  EXPECT_EQ(p.width(), 2);
  EXPECT_EQ(p.pixels()[3], 0x12345678u);
}

// ---- bitmaps -----------------------------------------------------------------

Bytes bmp(std::int32_t w, std::int32_t h, std::uint16_t bits, const Bytes& data, std::uint32_t gap = 0,
          std::uint32_t compression = 0, const char* magic = "BM") {
  Bytes b;
  const auto u16 = [&b](std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  const auto u32 = [&](std::uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  };
  b.push_back(static_cast<std::uint8_t>(magic[0]));
  b.push_back(static_cast<std::uint8_t>(magic[1]));
  u32(54 + gap + static_cast<std::uint32_t>(data.size()));
  u16(0);
  u16(0);
  u32(54 + gap);
  u32(40);
  u32(static_cast<std::uint32_t>(w));
  u32(static_cast<std::uint32_t>(h));
  u16(1);
  u16(bits);
  u32(compression);
  for (int i = 0; i < 5; ++i) u32(0);
  b.insert(b.end(), gap, 0xAB);
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

TEST(PictureDecoders, BitmapCases) {
  // 3 × 2 at 24 bits: 9 bytes a row and 3 padding bytes; rows bottom to top.
  const Bytes rows24 = {1,  2,  3,  4,  5,  6,  7,  8,  9,  0xEE, 0xEE, 0xEE,
                        11, 12, 13, 14, 15, 16, 17, 18, 19, 0xEE, 0xEE, 0xEE};
  const std::vector<std::uint32_t> bottom = {0xFF030201, 0xFF060504, 0xFF090807};
  const std::vector<std::uint32_t> top = {0xFF0D0C0B, 0xFF100F0E, 0xFF131211};
  struct Case {
    const char* name;
    Bytes file;
    std::vector<std::uint32_t> pixels;
  };
  std::vector<std::uint32_t> flipped = top, asStored = bottom;
  flipped.insert(flipped.end(), bottom.begin(), bottom.end());
  asStored.insert(asStored.end(), top.begin(), top.end());
  const Case cases[] = {
      {"24 bits, bottom to top", bmp(3, 2, 24, rows24), flipped},
      {"24 bits, negative height: not flipped", bmp(3, -2, 24, rows24), asStored},
      {"32 bits after a gap", bmp(2, -1, 32, {1, 2, 3, 4, 5, 6, 7, 8}, 8), {0x04030201, 0x08070605}},
      {"32-bit bit fields", bmp(1, 1, 32, {1, 2, 3, 4}, 12, 3), {0x04030201}},
  };
  for (const Case& c : cases) {
    Source src(c.file);
    Picture p;
    ASSERT_TRUE(p.loadBMP(src.stream)) << c.name;
    EXPECT_EQ(pixelsOf(p), c.pixels) << c.name;
  }
  const Case refused[] = {
      {"BA", bmp(1, 1, 24, {1, 2, 3, 0}, 0, 0, "BA"), {}},
      {"XM", bmp(1, 1, 24, {1, 2, 3, 0}, 0, 0, "XM"), {}},
      {"8 bits", bmp(4, 1, 8, {1, 2, 3, 4}), {}},
      {"16 bits", bmp(2, 1, 16, {1, 2, 3, 4}), {}},
      {"run-length compression", bmp(1, 1, 24, {1, 2, 3, 0}, 0, 1), {}},
      {"short 24-bit data", bmp(3, 2, 24, Bytes(rows24.begin(), rows24.end() - 1)), {}},
      {"short 32-bit data", bmp(2, 2, 32, Bytes(15, 1)), {}},
      {"width 0", bmp(0, 1, 24, {}), {}},
      {"height 0", bmp(1, 0, 24, {}), {}},
      {"huge for its data", bmp(60000, 60000, 32, Bytes(16, 1)), {}},
  };
  for (const Case& c : refused) {
    Source src(c.file);
    Picture p;
    EXPECT_FALSE(p.loadBMP(src.stream)) << c.name;
  }
}

TEST(PictureDecoders, LoadReadsATgaAfterTryingPngAndJpegFromTheSamePlace) {
  Bytes file = {0xDE, 0xAD, 0xBE};  // bytes before the picture
  const Bytes picture = tga(2, 2, 1, 32, 0x20, {1, 2, 3, 0x40, 4, 5, 6, 0xFF});
  file.insert(file.end(), picture.begin(), picture.end());
  Source src(file);
  src.stream.memoryStorage().seek(3, YQ::GP::SeekFromBeginning);
  Picture p;
  ASSERT_TRUE(p.load(src.stream, true));
  EXPECT_EQ(pixelsOf(p), (std::vector<std::uint32_t>{0x40030201, 0xFF060504}));
  EXPECT_EQ(p.hasAlpha(), 1);
  // A PNG and a JPEG through load too.
  Source png(fixtures::makePNG(1, 1, PNG_COLOR_TYPE_GRAY, 8, {77}));
  ASSERT_TRUE(p.load(png.stream, false));
  EXPECT_EQ(p.pixels()[0], 0xFF4D4D4Du);
  Source jpeg(fixtures::encodeJPEG(8, 8, 1, Bytes(64, 200)));
  ASSERT_TRUE(p.load(jpeg.stream, false));
  EXPECT_LE(channelDistance(p.pixels()[0], 0xFFC8C8C8u), 2);
  Source none(Bytes{1, 2, 3});
  EXPECT_FALSE(p.load(none.stream, false));
}

// ---- sizes from every kind of storage, failed allocations, byte orders --------

// A compressed document holding the file, in zlib blocks of 4 KiB.
std::string compressedDocument(const Bytes& file) {
  YQ::GP::MemoryStorage inner;
  inner.openGrowableByFactor(YQ::GP::StorageModeReadWrite, 256, 1.0f);
  YQ::GP::CompressedStorage storage;
  storage.open(&inner, "picture", 1, false);
  for (std::size_t at = 0; at < file.size(); at += 4096) {
    const std::size_t n = std::min<std::size_t>(4096, file.size() - at);
    EXPECT_EQ(storage.write(file.data() + at, n), n);
    storage.newBlock();
  }
  EXPECT_TRUE(storage.close());
  return std::string(reinterpret_cast<const char*>(inner.data()), static_cast<std::size_t>(inner.tell()));
}

// What a reader made of a file: whether it read it, and the picture.
struct Reading {
  bool ok;
  std::int32_t width, height;
  std::vector<std::uint32_t> pixels;
  bool operator==(const Reading&) const = default;
};

using Reader = bool (*)(Picture&, YQ::GP::Stream&);
bool readPng(Picture& p, YQ::GP::Stream& s) { return p.loadPNG(s, true); }
bool readJpeg(Picture& p, YQ::GP::Stream& s) { return p.loadJPEG(s, false); }

Reading readThrough(YQ::GP::Stream& stream, Reader read) {
  Picture p;
  const bool ok = read(p, stream);
  return {ok, ok ? p.width() : 0, ok ? p.height() : 0, ok ? pixelsOf(p) : std::vector<std::uint32_t>{}};
}

// A JPEG whose header ends past the first 512 bytes read (so the storage
// has come short before the header is whole), declaring 8192 × 8192.
Bytes jpegDeclaringMoreThanItsBytes() {
  Bytes file = fixtures::withFrameSize(fixtures::encodeJPEG(16, 16, 3, fixtures::gradient(16, 16, 3)), 8192, 8192);
  const auto segments = fixtures::jpegSegments(file);
  const auto scan = std::find_if(segments.begin(), segments.end(), [](const auto& s) { return s.marker == 0xDA; });
  EXPECT_TRUE(scan != segments.end() && scan->at > 512 && file.size() < 1024);
  return file;
}

// The file read through a FileStream on a named pipe that another thread
// writes: a storage with no position and no size.
Reading readThroughPipe(const platform::testing::ScratchDir& dir, const Bytes& file, Reader read) {
  const std::filesystem::path fifo = dir / "pipe";
  std::filesystem::remove(fifo);
  EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] {
    // A reader that stops early closes the pipe: the write fails, no signal.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    std::size_t at = 0;
    while (at < file.size()) {
      const ssize_t put = ::write(fd, file.data() + at, file.size() - at);
      if (put <= 0) break;
      at += static_cast<std::size_t>(put);
    }
    ::close(fd);
  });
  Reading reading{};
  {
    YQ::GP::FileStream stream;
    EXPECT_TRUE(stream.open(fifo, YQ::GP::StorageModeRead, 0));
    reading = readThrough(stream, read);
  }
  writer.join();
  return reading;
}

TEST(PictureDecoders, PicturesReadThroughCompressedStreamsAsFromMemory) {
  const struct {
    const char* name;
    Bytes file;
    Reader read;
  } cases[] = {
      {"photo-like JPEG", fixtures::encodeJPEG(640, 480, 3, fixtures::smoothSamples(640, 480, 3)), readJpeg},
      {"small grey JPEG", fixtures::encodeJPEG(32, 24, 1, fixtures::gradient(32, 24, 1)), readJpeg},
      {"JPEG declaring 8192 x 8192 in under 1 KiB", jpegDeclaringMoreThanItsBytes(), readJpeg},
      {"flat 256 x 256 PNG", fixtures::makePNG(256, 256, PNG_COLOR_TYPE_RGBA, 8, fixtures::flat(256, 256, 4, 200)),
       readPng},
      {"screen-like PNG", fixtures::makePNG(640, 480, PNG_COLOR_TYPE_RGB, 8, fixtures::smoothSamples(640, 480, 3)),
       readPng},
  };
  platform::testing::ScratchDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Source memory(c.file);
    const Reading expected = readThrough(memory.stream, c.read);
    EXPECT_EQ(expected.ok, std::string(c.name).find("declaring") == std::string::npos);
    std::string doc = compressedDocument(c.file);

    YQ::GP::CompressedMemoryStream inMemory;
    ASSERT_TRUE(inMemory.open(YQ::GP::StorageModeRead, "picture", 1, doc.data(), doc.size()));
    EXPECT_TRUE(readThrough(inMemory, c.read) == expected) << "compressed memory stream";

    YQ::GP::MemoryStream other;
    other.openBuffer(YQ::GP::StorageModeRead, doc.data(), doc.size());
    YQ::GP::CompressedStream overOther;
    ASSERT_TRUE(overOther.open(other, "picture", 1));
    EXPECT_TRUE(readThrough(overOther, c.read) == expected) << "compressed stream";

    YQ::GP::CompressedFileStream inFile;
    ASSERT_TRUE(inFile.open(dir.file("picture.doc", doc), YQ::GP::StorageModeRead, "picture", 1));
    EXPECT_TRUE(readThrough(inFile, c.read) == expected) << "compressed file stream";

    EXPECT_TRUE(readThroughPipe(dir, c.file, c.read) == expected) << "file stream on a pipe";
  }
}

// A memory storage that counts the bytes read from it.
class CountingStorage : public YQ::GP::MemoryStorage {
 public:
  std::uint64_t read(void* buffer, std::uint64_t count) override {
    const std::uint64_t got = MemoryStorage::read(buffer, count);
    bytesRead += got;
    return got;
  }
  std::uint64_t bytesRead = 0;
};

// A picture after `filler` bytes that compress badly, in a compressed
// document of one block, with `trailer` bytes after it.
std::string documentEndingWith(const Bytes& picture, std::size_t filler, std::size_t trailer) {
  Bytes file(filler);
  std::uint32_t x = 2463534242u;
  for (auto& b : file) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<std::uint8_t>(x);
  }
  file.insert(file.end(), picture.begin(), picture.end());
  file.resize(file.size() + trailer, 0);
  YQ::GP::MemoryStorage inner;
  inner.openGrowableByFactor(YQ::GP::StorageModeReadWrite, 1 << 20, 1.0f);
  YQ::GP::CompressedStorage storage;
  storage.open(&inner, "picture", 1, false);
  EXPECT_EQ(storage.write(file.data(), file.size()), file.size());
  EXPECT_TRUE(storage.close());
  return std::string(reinterpret_cast<const char*>(inner.data()), static_cast<std::size_t>(inner.tell()));
}

// `load` finds the kind of picture without walking the document again: at
// a place deep in a document of one compressed block, it reads from the
// document what the reader of that kind reads there, and no more than a
// few KiB besides, where going back to the place walked the whole document
// from its start (for a JPEG after the PNG attempt, for a TGA after the PNG
// and JPEG attempts).
TEST(PictureDecoders, LoadAtAPlaceInACompressedDocumentReadsWhatItsReaderReads) {
  using Load = bool (Picture::*)(YQ::GP::Stream&, bool);
  const struct {
    const char* name;
    Bytes picture;
    Load reader;
  } cases[] = {
      {"PNG", fixtures::makePNG(16, 16, PNG_COLOR_TYPE_RGB, 8, fixtures::gradient(16, 16, 3)), &Picture::loadPNG},
      {"JPEG", fixtures::encodeJPEG(16, 16, 3, fixtures::gradient(16, 16, 3)), &Picture::loadJPEG},
      {"TGA", tga(2, 2, 2, 32, 0x20, {1, 2, 3, 0x40, 4, 5, 6, 0xFF, 7, 8, 9, 0x80, 10, 11, 12, 0xFF}),
       &Picture::loadTGA},
  };
  constexpr std::size_t filler = 1 << 20;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Bytes after the picture: the JPEG attempt's first read of 512 bytes
    // comes whole.
    const std::string doc = documentEndingWith(c.picture, filler, 1024);
    const auto readAt = [&](Load read, std::vector<std::uint32_t>& pixels) {
      CountingStorage inner;
      inner.openBuffer(YQ::GP::StorageModeRead, const_cast<char*>(doc.data()), doc.size());
      YQ::GP::CompressedStorage storage;
      storage.open(&inner, "picture", 1, false);
      YQ::GP::Stream stream(&storage);
      storage.seek(filler, YQ::GP::SeekFromBeginning);
      EXPECT_EQ(storage.tell(), static_cast<std::int64_t>(filler));
      inner.bytesRead = 0;
      Picture p;
      EXPECT_TRUE((p.*read)(stream, false));
      pixels = pixelsOf(p);
      return inner.bytesRead;
    };
    std::vector<std::uint32_t> expected, loaded;
    const std::uint64_t byReader = readAt(c.reader, expected);
    const std::uint64_t byLoad = readAt(&Picture::load, loaded);
    EXPECT_EQ(loaded, expected);
    EXPECT_LE(byLoad, byReader + 8192) << "the reader read " << byReader;
  }
}

// Cut JPEGs that libjpeg reads, cut where a read of the reader's 512-byte
// input buffer ends exactly at the end of the data: through a pipe, whose
// end then shows only by the next, empty read, they read as from memory.
TEST(PictureDecoders, CutJpegsThroughAPipeReadAsFromMemory) {
  const Bytes files[] = {
      fixtures::encodeJPEG(16, 16, 3, fixtures::smoothSamples(16, 16, 3), {.optimize = true, .quality = 100}),
      fixtures::encodeJPEG(16, 16, 3, fixtures::smoothSamples(16, 16, 3),
                           {.optimize = true, .quality = 100, .keepRGB = true}),
      fixtures::encodeJPEG(64, 64, 3, fixtures::smoothSamples(64, 64, 3), {.optimize = true}),
  };
  platform::testing::ScratchDir dir;
  for (const Bytes& file : files) {
    ASSERT_GT(file.size(), 512u);
    const Bytes cut(file.begin(), file.begin() + 512);
    SCOPED_TRACE(testing::Message() << "cut at 512 of " << file.size());
    ASSERT_TRUE(fixtures::decodeWithLibjpeg(cut).ok);
    Stored stored(cut, Ends::EmptyRead);
    expectReadAsLibjpegReads(cut, stored.stream, "through a storage ending as a pipe does");
    Source memory(cut);
    const Reading expected = readThrough(memory.stream, readJpeg);
    EXPECT_TRUE(expected.ok);
    YQ::GP::FileStream inFile;
    ASSERT_TRUE(inFile.open(dir.file("cut.jpg", std::string(cut.begin(), cut.end())), YQ::GP::StorageModeRead));
    EXPECT_TRUE(readThrough(inFile, readJpeg) == expected) << "file stream on a file";
    EXPECT_TRUE(readThroughPipe(dir, cut, readJpeg) == expected) << "file stream on a pipe";
  }
}

// The file cut or padded so that `left` bytes follow what libpng reads for
// the header: the signature, the IHDR chunk and the first IDAT chunk's
// length and type.
Bytes pngWithBytesAfterHeader(const Bytes& file, std::size_t left) {
  constexpr std::size_t header = 8 + 25 + 8;
  EXPECT_EQ(std::string(file.begin() + 37, file.begin() + 41), "IDAT");
  Bytes out(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(std::min(file.size(), header + left)));
  out.resize(header + left, 0);
  return out;
}

TEST(PictureDecoders, PngSizesTheDeliveredBytesCannotCarryFailBeforeSizing) {
  // 1000 x 1032 grey: 1032 rows of 1001 filtered bytes, 1001 bytes at the
  // deflate ratio of 1032, less the slack of 64: 937 bytes must follow the
  // header, whether the storage tells its size or the bytes are read ahead.
  const Bytes full = fixtures::makePNG(1000, 1032, PNG_COLOR_TYPE_GRAY, 8, Bytes(1000 * 1032, 7));
  const std::size_t sized = 40 + 4u * 1000 * 1032;
  for (const Ends ends : {Ends::Told, Ends::ShortRead, Ends::EmptyRead}) {
    for (const std::size_t left : {std::size_t{936}, std::size_t{937}}) {
      SCOPED_TRACE(testing::Message() << fixtures::name(ends) << ", " << left << " bytes");
      const Bytes file = pngWithBytesAfterHeader(full, left);
      TestStorage storage(file, file.size(), ends);
      YQ::GP::Stream stream(&storage);
      Picture p;
      ASSERT_TRUE(p.setSize(2, 2, false));
      EXPECT_FALSE(p.loadPNG(stream, true));  // the data is cut
      EXPECT_EQ(p.capacity(), left == 936 ? 40u + 16u : sized);
    }
  }
  // 30000 x 30000 RGBA in 74 bytes from a storage that cannot tell its
  // size: refused, the picture as it was.
  const Bytes tiny = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44,
                      0x52, 0x00, 0x00, 0x75, 0x30, 0x00, 0x00, 0x75, 0x30, 0x08, 0x06, 0x00, 0x00, 0x00, 0x66,
                      0x27, 0xF8, 0xBA, 0x00, 0x00, 0x00, 0x11, 0x49, 0x44, 0x41, 0x54, 0x78, 0xDA, 0x63, 0x60,
                      0x18, 0x05, 0xA3, 0x60, 0x14, 0x0C, 0x77, 0x00, 0x00, 0x03, 0xE8, 0x00, 0x01, 0xCE, 0x49,
                      0x4C, 0x58, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
  TestStorage pipe(tiny, tiny.size(), Ends::EmptyRead);
  YQ::GP::Stream stream(&pipe);
  Picture p;
  ASSERT_TRUE(p.setSize(2, 2, false));
  p.fill(0x12345678);
  EXPECT_FALSE(p.loadPNG(stream, true));
  EXPECT_EQ(p.capacity(), 40u + 16u);
  EXPECT_EQ(p.pixels()[3], 0x12345678u);
  // Sound pictures read from such a storage as from memory, the bytes read
  // ahead handed to libpng first.
  for (const Bytes& file : {fixtures::makePNG(256, 256, PNG_COLOR_TYPE_RGBA, 8, fixtures::flat(256, 256, 4, 9)),
                            fixtures::makePNG(300, 200, PNG_COLOR_TYPE_RGB, 8, fixtures::smoothSamples(300, 200, 3))}) {
    Source memory(file);
    const Reading expected = readThrough(memory.stream, readPng);
    EXPECT_TRUE(expected.ok);
    for (const Ends ends : {Ends::ShortRead, Ends::EmptyRead}) {
      TestStorage unknown(file, file.size(), ends);
      YQ::GP::Stream fromUnknown(&unknown);
      EXPECT_TRUE(readThrough(fromUnknown, readPng) == expected) << fixtures::name(ends);
    }
  }
}

// Reads the file `times` times in a child process whose address space may
// grow by `room` bytes: whether every read was refused without an
// exception and the address space grew by no more than `growth` bytes from
// the first read to the last.
bool refusedWithoutGrowingInChild(const Bytes& file, Reader read, std::uint64_t room, int times, std::uint64_t growth) {
  const std::uint64_t now = addressSpace();
  const platform::testing::ChildOutcome outcome = platform::testing::run_in_child([&]() -> std::string {
    const rlimit space{now + room, now + room};
    if (now == 0 || setrlimit(RLIMIT_AS, &space) != 0) return "no address-space limit";
    const rlimit cpu{60, 61};
    if (setrlimit(RLIMIT_CPU, &cpu) != 0) return "no processor-time limit";
    std::uint64_t first = 0;
    for (int i = 0; i < times; ++i) {
      Source src(file);
      Picture p;
      if (read(p, src.stream)) return "read " + std::to_string(i + 1) + " was not refused";
      if (i == 0) first = addressSpace();
    }
    const std::uint64_t last = addressSpace();
    if (last > first + growth) return "the address space grew by " + std::to_string(last - first) + " bytes";
    return {};
  });
  EXPECT_EQ(outcome.result, platform::testing::ChildOutcome::passed) << outcome.text;
  return outcome.result == platform::testing::ChildOutcome::passed;
}

TEST(PictureDecoders, PicturesTooLargeForMemoryAreRefused) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's shadow memory takes more than the limit";
#endif
  // 8192 x 8192 (a 256 MiB picture) with enough bytes after the header for
  // the bounds; the child may grow by 96 MiB.
  Bytes png =
      pngWithBytesAfterHeader(fixtures::makePNG(16, 16, PNG_COLOR_TYPE_GRAY, 8, Bytes(256, 1)), 8192u * 8193 / 1032);
  for (const int at : {16, 20}) {
    png[at] = png[at + 1] = png[at + 3] = 0;
    png[at + 2] = 0x20;
  }
  const auto crc = static_cast<std::uint32_t>(::crc32(0, png.data() + 12, 17));
  for (int i = 0; i < 4; ++i) png[29 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
  Bytes jpeg = fixtures::withFrameSize(fixtures::encodeJPEG(16, 16, 1, Bytes(256, 99)), 8192, 8192);
  jpeg.resize(jpeg.size() + 200 * 1024, 0);
  EXPECT_TRUE(refusedWithoutGrowingInChild(png, readPng, 96u << 20, 8, 8u << 20));
  EXPECT_TRUE(refusedWithoutGrowingInChild(jpeg, readJpeg, 96u << 20, 8, 8u << 20));
  // The same files without the limit are sized: the refusals above are the
  // allocation's.
  for (const auto& [file, read] : {std::pair<Bytes, Reader>{png, readPng}, std::pair<Bytes, Reader>{jpeg, readJpeg}}) {
    Source src(file);
    Picture p;
    read(p, src.stream);
    EXPECT_EQ(p.width(), 8192);
  }
}

TEST(PictureDecoders, BitmapsAndTgasReadTheSameThroughEitherByteOrder) {
  const Bytes rows24 = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 11, 12, 13, 14, 15, 16, 17, 18, 19, 0, 0, 0};
  const struct {
    const char* name;
    Bytes file;
    bool bitmap;
    std::vector<std::uint32_t> pixels;
  } cases[] = {
      {"24-bit bitmap",
       bmp(3, 2, 24, rows24),
       true,
       {0xFF0D0C0B, 0xFF100F0E, 0xFF131211, 0xFF030201, 0xFF060504, 0xFF090807}},
      {"32-bit bitmap after a gap", bmp(2, -1, 32, {1, 2, 3, 4, 5, 6, 7, 8}, 8), true, {0x04030201, 0x08070605}},
      {"32-bit TGA", tga(2, 2, 1, 32, 0x20, {1, 2, 3, 0x40, 4, 5, 6, 0xFF}), false, {0x40030201, 0xFF060504}},
      {"16-bit TGA", tga(2, 2, 1, 16, 0x20, {0x1F, 0x00, 0x00, 0x7C}), false, {0xFF0000F8, 0xFFF80000}},
  };
  for (const auto& c : cases) {
    for (const int order : {1, 2}) {
      SCOPED_TRACE(testing::Message() << c.name << ", byte order " << order);
      Source src(c.file);
      src.stream.setByteOrder(order);
      Picture p;
      ASSERT_TRUE(c.bitmap ? p.loadBMP(src.stream) : p.loadTGA(src.stream, false));
      EXPECT_EQ(pixelsOf(p), c.pixels);
    }
  }
}

TEST(PictureDecoders, TrueColourTgaSkipsTheColourMapItCarries) {
  // Colour-map first index 5 (bytes 3-4), length 2 (bytes 5-6), entry size
  // (byte 7): the map's bytes sit between the image ID and the pixels.
  for (const std::uint8_t entryBits : {15, 24, 32}) {
    SCOPED_TRACE(static_cast<int>(entryBits));
    const std::size_t entryBytes = (entryBits + 7u) / 8u;
    Bytes payload(2 * entryBytes, 0xCC);
    const Bytes pixels = {1, 2, 3, 4, 5, 6};
    payload.insert(payload.end(), pixels.begin(), pixels.end());
    Bytes file = tga(2, 2, 1, 24, 0x20, payload, {0xEE});
    file[1] = 1;
    file[3] = 5;
    file[5] = 2;
    file[7] = entryBits;
    Source src(file);
    Picture p;
    ASSERT_TRUE(p.loadTGA(src.stream, false));
    EXPECT_EQ(pixelsOf(p), (std::vector<std::uint32_t>{0xFF030201, 0xFF060504}));
  }
}

}  // namespace
