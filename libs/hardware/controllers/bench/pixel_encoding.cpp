// Encoding a full 800 x 480 screen: plain RGB-565 beside a bare loop that
// writes the same 565 words, and RGB-565-RLE against a reference picture
// with 0, 10 and 100 % of the pixels changed; finding the changed area of
// two pictures beside memcmp of their pixels.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "yq/ember2/ControllerBase.hpp"
#include "yq/ember2/PixelFormat.hpp"

namespace {

using YQ::UIA::Picture;
using YQ::UIA::Rect;

// Times two ways of writing 565 pixels and two ways of comparing pictures. Each benchmark builds
// its pictures from fixed seeds before its timed loop, so set-up isn't measured and runs see
// identical pixels. The encoding cases write into one shared buffer; paired benchmarks use the
// same seeds and sizes, which keeps their rates comparable.
constexpr std::int32_t kWidth = 800, kHeight = 480;

// Alpha is forced to 0xFF, so noise pictures with different seeds differ in colour bits only.
std::unique_ptr<Picture> noisePicture(std::int32_t w, std::int32_t h, unsigned seed) {
  auto p = std::make_unique<Picture>();
  p->setSize(w, h, true);
  std::mt19937 rng(seed);
  for (std::int64_t i = 0; i < std::int64_t(w) * h; ++i) p->pixels()[i] = std::uint32_t(rng()) | 0xFF000000u;
  return p;
}

// A copy of `base` with `percent` of its pixels changed (spread evenly).
std::unique_ptr<Picture> changed(const Picture& base, int percent) {
  auto p = std::make_unique<Picture>();
  p->setSize(base.width(), base.height(), true);
  const std::int64_t n = std::int64_t(base.width()) * base.height();
  // One flat copy relies on rows lying back to back at 4 bytes a pixel.
  std::memcpy(p->pixels(), base.pixels(), std::size_t(n) * 4);
  // Changes come in runs: with 10, pixels 0-9 of every 100 are inverted, so an 800-pixel row holds
  // eight runs of ten. The XOR flips every colour bit and leaves alpha alone.
  if (percent > 0)
    for (std::int64_t i = 0; i < n; ++i)
      if (i % 100 < percent) p->pixels()[i] ^= 0x00FFFFFFu;
  return p;
}

// Allocated on first call, which each benchmark makes before its loop. At 4 bytes a pixel plus 64
// it holds twice what plain 565 needs.
std::vector<std::uint8_t>& buffer() {
  static std::vector<std::uint8_t> b(std::size_t(kWidth) * kHeight * 4 + 64);
  return b;
}

void BM_BareLoop565(benchmark::State& state) {
  auto p = noisePicture(kWidth, kHeight, 1);
  auto& buf = buffer();
  for (auto _ : state) {
    std::uint8_t* out = buf.data();
    const std::uint32_t* px = p->pixels();
    for (std::int64_t i = 0; i < std::int64_t(kWidth) * kHeight; ++i) {
      const std::uint32_t c = px[i];
      // 0xFF123456 gives 0x1000 | 0x01A0 | 0x000A = 0x11AA, stored high byte first as 11 AA.
      const std::uint32_t w = (c >> 8 & 0xF800) | (c >> 5 & 0x07E0) | (c >> 3 & 0x001F);
      out[0] = std::uint8_t(w >> 8);
      out[1] = std::uint8_t(w);
      out += 2;
    }
    benchmark::DoNotOptimize(out);
    // Forces the stores to memory; without it the optimizer could drop writes nobody reads.
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_BareLoop565);

void BM_EncodeRegion565(benchmark::State& state) {
  auto p = noisePicture(kWidth, kHeight, 1);
  auto& buf = buffer();
  for (auto _ : state) {
    std::uint8_t* out = buf.data();
    const bool ok = YQ::Ember2::encodePictureRegion(*p, 0, 0, kWidth, kHeight, 32, out, std::uint32_t(buf.size()));
    benchmark::DoNotOptimize(ok);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_EncodeRegion565);

// Argument: percent of the pixels that differ from the reference.
void BM_EncodeRegion565RLE(benchmark::State& state) {
  auto reference = noisePicture(kWidth, kHeight, 2);
  auto p = changed(*reference, int(state.range(0)));
  auto& buf = buffer();
  for (auto _ : state) {
    std::uint8_t* out = buf.data();
    const bool ok =
        YQ::Ember2::encodePictureRegion(*p, 0, 0, kWidth, kHeight, 96, out, std::uint32_t(buf.size()), reference.get());
    benchmark::DoNotOptimize(ok);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_EncodeRegion565RLE)->Arg(0)->Arg(10)->Arg(100);

// Arguments: width, height. One pixel near the end differs.
void BM_ChangedPixelBounds(benchmark::State& state) {
  const auto w = std::int32_t(state.range(0)), h = std::int32_t(state.range(1));
  auto a = noisePicture(w, h, 3);
  auto b = changed(*a, 0);
  // Second-to-last pixel, lowest blue bit: for 480 x 272 that is index 130558, so a front-to-back
  // scan passes nearly the whole picture.
  b->pixels()[std::int64_t(w) * h - 2] ^= 1;
  for (auto _ : state) {
    Rect r;
    const bool any = YQ::Ember2::Interfaces::LCDDisplay::changedPixelBounds(*a, *b, r);
    benchmark::DoNotOptimize(any);
    benchmark::DoNotOptimize(r);
  }
  // Counts one picture's bytes, not both, as BM_Memcmp does.
  state.SetBytesProcessed(state.iterations() * std::int64_t(w) * h * 4);
}
BENCHMARK(BM_ChangedPixelBounds)->Args({480, 272})->Args({960, 544});

void BM_Memcmp(benchmark::State& state) {
  const auto w = std::int32_t(state.range(0)), h = std::int32_t(state.range(1));
  auto a = noisePicture(w, h, 3);
  auto b = changed(*a, 0);
  b->pixels()[std::int64_t(w) * h - 2] ^= 1;
  for (auto _ : state) {
    const int d = std::memcmp(a->pixels(), b->pixels(), std::size_t(w) * std::size_t(h) * 4);
    benchmark::DoNotOptimize(d);
  }
  state.SetBytesProcessed(state.iterations() * std::int64_t(w) * h * 4);
}
BENCHMARK(BM_Memcmp)->Args({480, 272})->Args({960, 544});

}  // namespace

// Defines main, so it must stay outside the unnamed namespace.
BENCHMARK_MAIN();
