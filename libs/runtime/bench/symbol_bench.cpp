// Interning, comparing and hashing symbols, and CityHash64 throughput.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "yq/cityhash.hpp"
#include "yq/symbol.hpp"

namespace {

void BM_InternExisting(benchmark::State& state) {
  const std::string text = "gp.resource.tracker";
  // Interned ahead of the timed loop, so even the first timed call meets a known text.
  yq::symbol::intern(text);
  for (auto _ : state) benchmark::DoNotOptimize(yq::symbol::intern(text));
}
BENCHMARK(BM_InternExisting);

void BM_InternNew(benchmark::State& state) {
  std::size_t i = 0;
  std::string text;
  for (auto _ : state) {
    // Building the text is timed together with interning it.
    text = "bench-new-symbol-" + std::to_string(i++);
    benchmark::DoNotOptimize(yq::symbol::intern(text));
  }
}
BENCHMARK(BM_InternNew);

void BM_CompareSymbols(benchmark::State& state) {
  const yq::symbol a("category.one");
  const yq::symbol b("category.two");
  for (auto _ : state) {
    // One iteration covers both the comparison and the hash read, so the reported time is their
    // sum.
    benchmark::DoNotOptimize(a == b);
    benchmark::DoNotOptimize(a.hash());
  }
}
BENCHMARK(BM_CompareSymbols);

void BM_InternConcurrent(benchmark::State& state) {
  // Built once and shared by the benchmark's threads, before their timed loops.
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> v;
    for (int i = 0; i < 512; ++i) v.push_back("shared-category-" + std::to_string(i));
    return v;
  }();
  // Threads start one text apart and wrap after 512, so they keep asking for the same texts.
  std::size_t i = static_cast<std::size_t>(state.thread_index());
  for (auto _ : state) benchmark::DoNotOptimize(yq::symbol::intern(texts[i++ % texts.size()]));
}
BENCHMARK(BM_InternConcurrent)->Threads(1)->Threads(4);

void BM_CityHash64(benchmark::State& state) {
  const std::string data(static_cast<std::size_t>(state.range(0)), 'x');
  for (auto _ : state) benchmark::DoNotOptimize(yq::city::CityHash64(data.data(), data.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
// CityHash64 branches on length: 8, 24 and 48 bytes take the three short paths (up to 16, 32 and
// 64), 256 and 4096 the loop over 64-byte blocks.
BENCHMARK(BM_CityHash64)->Arg(8)->Arg(24)->Arg(48)->Arg(256)->Arg(4096);

}  // namespace

BENCHMARK_MAIN();
