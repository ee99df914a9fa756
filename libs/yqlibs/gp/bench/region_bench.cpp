// The in-place addition of one rectangle to a region of n bands. addRect
// works on the node list: it touches the bands it passes and the nodes it
// inserts, so adding above the first band, or a rectangle the first band
// already covers, costs the same for every n, and building a region from the
// bottom band upwards costs O(n) in all. Goal: the per-call time of both
// stays flat as n grows from 64 to 16384.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "yq/gp/containers/Region.hpp"

namespace {

using YQ::GP::Rect;
using YQ::GP::Region;

// Band i holds [0, 10 or 11) at rows [2i, 2i + 1): neighbours never merge.
Rect band(std::int32_t i) { return Rect{0, 2 * i, 10 + i % 2, 2 * i + 1}; }

void BM_AddRectCoveredByTheFirstBand(benchmark::State& state) {
  const auto n = static_cast<std::int32_t>(state.range(0));
  Region region;
  for (std::int32_t i = 0; i < n; ++i) region.addRect(band(i));
  for (auto _ : state) {
    region.addRect(Rect{1, 0, 2, 1});
    benchmark::DoNotOptimize(region.nodeCount());
  }
}
BENCHMARK(BM_AddRectCoveredByTheFirstBand)->RangeMultiplier(4)->Range(64, 16384);

void BM_BuildFromTheBottomBandUp(benchmark::State& state) {
  const auto n = static_cast<std::int32_t>(state.range(0));
  for (auto _ : state) {
    Region region;
    for (std::int32_t i = n; i > 0; --i) region.addRect(band(i));
    benchmark::DoNotOptimize(region.nodeCount());
  }
  state.SetItemsProcessed(state.iterations() * n);  // items per second: addRect calls
}
BENCHMARK(BM_BuildFromTheBottomBandUp)->RangeMultiplier(4)->Range(64, 16384);

}  // namespace

BENCHMARK_MAIN();
