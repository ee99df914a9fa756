// Encoding a 1-megapixel picture to JPEG at quality 75 (libjpeg's default):
// through the picture library into a memory stream, beside libjpeg-turbo
// alone from a buffer of red, green and blue samples into its memory
// destination (the same bytes come out). Goal: the library within 1.1× of
// the bare library.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "support/ImageFixtures.hpp"
#include "yq/gp/storage/MemoryStream.hpp"
#include "yq/uia/Picture.hpp"

namespace {

using fixtures::Bytes;
constexpr int kSide = 1024;

// Smooth colour fields with a little noise, as a photograph or a rendered
// screen: 0xFFRRGGBB.
const YQ::UIA::Picture& picture() {
  static YQ::UIA::Picture* p = [] {
    auto* q = new YQ::UIA::Picture;
    q->setSize(kSide, kSide, false);
    const Bytes rgb = fixtures::smoothSamples(kSide, kSide, 3);
    for (std::size_t i = 0; i < static_cast<std::size_t>(kSide) * kSide; ++i)
      q->pixels()[i] =
          0xFF000000u | std::uint32_t{rgb[3 * i]} << 16 | std::uint32_t{rgb[3 * i + 1]} << 8 | rgb[3 * i + 2];
    return q;
  }();
  return *p;
}

void bareJpegEncode(benchmark::State& state) {
  const YQ::UIA::Picture& p = picture();
  Bytes rgb(static_cast<std::size_t>(kSide) * kSide * 3);
  for (std::size_t i = 0; i < static_cast<std::size_t>(kSide) * kSide; ++i) {
    rgb[3 * i] = static_cast<std::uint8_t>(p.pixels()[i] >> 16);
    rgb[3 * i + 1] = static_cast<std::uint8_t>(p.pixels()[i] >> 8);
    rgb[3 * i + 2] = static_cast<std::uint8_t>(p.pixels()[i]);
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    const Bytes file = fixtures::encodeJPEG(kSide, kSide, 3, rgb, {.quality = 75});
    bytes = file.size();
    benchmark::DoNotOptimize(file.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

void libraryJpegEncode(benchmark::State& state) {
  const YQ::UIA::Picture& p = picture();
  std::size_t bytes = 0;
  for (auto _ : state) {
    YQ::GP::MemoryStream stream;
    stream.openGrowable(YQ::GP::StorageModeReadWrite, 1 << 20, 1 << 16);
    if (!p.saveJPEG(stream)) state.SkipWithError("encoding failed");
    bytes = static_cast<std::size_t>(stream.memoryStorage().tell());
    benchmark::DoNotOptimize(stream.memoryStorage().data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

BENCHMARK(bareJpegEncode)->Unit(benchmark::kMillisecond);
BENCHMARK(libraryJpegEncode)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
