// Compositing on 800 × 480 pictures: copyPicture of a translucent source over
// an opaque destination and over a translucent one, a translucent full-screen
// paintRect, and an opaque paintRect beside memset of the same bytes.
//
// The pixels come from --pixels=<file> (the source, then the destination:
// 2 × 800 × 480 × 4 bytes, as compare_pillow.py writes them) or, without it,
// from a fixed xorshift seed. The translucent destination is restored before
// every timed run (outside the timing), as composing makes it more opaque.
// compare_pillow.py runs this program beside Pillow's alpha_composite on the
// same pixels. Goals: over opaque destinations at least 1.5× Pillow's speed;
// over translucent ones within 1.2× of Pillow's time.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "yq/uia/PictureCombiner.hpp"

namespace {

constexpr int kWidth = 800;
constexpr int kHeight = 480;
constexpr std::size_t kCount = static_cast<std::size_t>(kWidth) * kHeight;

std::string gPixelFile;

// The source pixels, then the destination pixels.
const std::vector<std::uint32_t>& words() {
  static const std::vector<std::uint32_t> all = [] {
    std::vector<std::uint32_t> v(2 * kCount);
    if (!gPixelFile.empty()) {
      std::ifstream in(gPixelFile, std::ios::binary);
      if (!in.read(reinterpret_cast<char*>(v.data()), static_cast<std::streamsize>(v.size() * 4))) {
        std::fprintf(stderr, "compositing: cannot read %zu bytes from %s\n", v.size() * 4, gPixelFile.c_str());
        std::exit(2);
      }
    } else {
      std::uint32_t x = 2463534242u;
      for (auto& w : v) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        w = x;
      }
    }
    return v;
  }();
  return all;
}

void load(YQ::UIA::Picture& p, const std::uint32_t* from, std::uint32_t orMask = 0) {
  p.setSize(kWidth, kHeight, false);
  for (std::size_t i = 0; i < kCount; ++i) p.pixels()[i] = from[i] | orMask;
}

void copyOverOpaque(benchmark::State& state) {
  YQ::UIA::Picture src, dst;
  load(src, words().data());
  src.setHasAlpha(true);
  load(dst, words().data() + kCount, 0xFF000000u);
  for (auto _ : state) {
    YQ::UIA::copyPicture(dst, 0, 0, kWidth, kHeight, src, 0, 0);
    benchmark::ClobberMemory();
  }
}

void copyOverTranslucent(benchmark::State& state) {
  YQ::UIA::Picture src, dst;
  load(src, words().data());
  src.setHasAlpha(true);
  load(dst, words().data() + kCount);
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(dst.pixels(), words().data() + kCount, kCount * 4);
    state.ResumeTiming();
    YQ::UIA::copyPicture(dst, 0, 0, kWidth, kHeight, src, 0, 0);
    benchmark::ClobberMemory();
  }
}

void paintRectTranslucent(benchmark::State& state) {
  YQ::UIA::Picture dst;
  load(dst, words().data() + kCount, 0xFF000000u);
  for (auto _ : state) {
    dst.paintRect(0, 0, kWidth, kHeight, 0x80336699u);
    benchmark::ClobberMemory();
  }
}

void paintRectOpaque(benchmark::State& state) {
  YQ::UIA::Picture dst;
  load(dst, words().data() + kCount);
  for (auto _ : state) {
    dst.paintRect(0, 0, kWidth, kHeight, 0xFF336699u);
    benchmark::ClobberMemory();
  }
}

void memsetSameBytes(benchmark::State& state) {
  std::vector<std::uint32_t> v(kCount);
  for (auto _ : state) {
    std::memset(v.data(), 0x5A, kCount * 4);
    benchmark::ClobberMemory();
  }
}

BENCHMARK(copyOverOpaque)->Unit(benchmark::kMillisecond);
BENCHMARK(copyOverTranslucent)->Unit(benchmark::kMillisecond);
BENCHMARK(paintRectTranslucent)->Unit(benchmark::kMillisecond);
BENCHMARK(paintRectOpaque)->Unit(benchmark::kMillisecond);
BENCHMARK(memsetSameBytes)->Unit(benchmark::kMillisecond);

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
