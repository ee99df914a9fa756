// Picture scaling: an 800 × 480 picture resized to 1600 × 960 and to
// 400 × 240, with the nearest-neighbour and the linear filter.
//
// "scaled" is the library call (a new picture each time, its allocation
// included); "kit" is the imaging kit's resize alone, into a picture sized
// once. The pixels come from --pixels=<file> (800 × 480 × 4 bytes, as
// compare_pillow.py writes them) or, without it, from a fixed xorshift seed.
// compare_pillow.py runs this program and Pillow's resize on the same pixels
// and prints the ratios. Goals: linear at least 4× Pillow's speed, nearest
// at least 2×.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/imaging.hpp"
#include "yq/uia/Picture.hpp"

namespace {

constexpr int kWidth = 800;
constexpr int kHeight = 480;

std::string gPixelFile;

const YQ::UIA::Picture& source() {
  static const YQ::UIA::Picture& picture = *[] {
    auto* made = new YQ::UIA::Picture;  // lives for the whole run
    YQ::UIA::Picture& p = *made;
    p.setSize(kWidth, kHeight, false);
    const std::size_t bytes = static_cast<std::size_t>(kWidth) * kHeight * 4;
    if (!gPixelFile.empty()) {
      std::ifstream in(gPixelFile, std::ios::binary);
      if (!in.read(reinterpret_cast<char*>(p.pixels()), static_cast<std::streamsize>(bytes))) {
        std::fprintf(stderr, "picture_scaling: cannot read %zu bytes from %s\n", bytes, gPixelFile.c_str());
        std::exit(2);
      }
    } else {
      std::uint32_t x = 2463534242u;
      for (int i = 0; i < kWidth * kHeight; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        p.pixels()[i] = x;
      }
    }
    return made;
  }();
  return picture;
}

void scaledCall(benchmark::State& state, float factor, bool nearest) {
  const YQ::UIA::Picture& src = source();
  for (auto _ : state) {
    auto result = src.scaled(factor, nearest);
    benchmark::DoNotOptimize(result->pixels());
  }
  state.SetItemsProcessed(state.iterations());
}

void kitResize(benchmark::State& state, int dw, int dh, bool nearest) {
  const YQ::UIA::Picture& src = source();
  YQ::UIA::Picture dst;
  dst.setSize(dw, dh, false);
  const platform::imaging::Resize spec(
      kWidth, kHeight, dw, dh,
      nearest ? platform::imaging::Interpolation::Nearest : platform::imaging::Interpolation::Linear);
  for (auto _ : state) {
    spec.run(src.pixels(), kWidth * 4, dst.pixels(), dw * 4);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK_CAPTURE(scaledCall, up_linear, 2.0f, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(scaledCall, up_nearest, 2.0f, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(scaledCall, down_linear, 0.5f, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(scaledCall, down_nearest, 0.5f, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(kitResize, up_linear, 1600, 960, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(kitResize, up_nearest, 1600, 960, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(kitResize, down_linear, 400, 240, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(kitResize, down_nearest, 400, 240, true)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // --pixels=<file> is ours; the rest goes to the benchmark library.
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (i > 0 && std::strncmp(argv[i], "--pixels=", 9) == 0)
      gPixelFile = argv[i] + 9;
    else
      args.push_back(argv[i]);
  }
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
