// TLSF against glibc malloc/free on one request sequence: free+malloc pairs of
// 16 to 512 bytes in random order over a live set of about 2,000 blocks, the
// TLSF side in a 1 MiB pool. Besides the mean time per pair, each run reports
// the 99.9th percentile of the pair times (in time-stamp counter ticks, the
// same unit for both allocators).
#include <benchmark/benchmark.h>
#include <x86intrin.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "yq/tlsf.hpp"

namespace {

constexpr std::size_t live_blocks = 2000;
constexpr std::size_t pool_bytes = 1 << 20;
constexpr std::size_t pairs = 1 << 16;

struct Sequence {
  std::vector<std::uint32_t> initial_sizes;  // the live set
  std::vector<std::uint32_t> slots;          // which live block a pair replaces
  std::vector<std::uint32_t> sizes;          // and the size of its new block
};

const Sequence& sequence() {
  static const Sequence s = [] {
    Sequence s;
    std::mt19937 rng(7);
    std::uniform_int_distribution<std::uint32_t> size(16, 512);
    std::uniform_int_distribution<std::uint32_t> slot(0, live_blocks - 1);
    for (std::size_t i = 0; i < live_blocks; ++i) s.initial_sizes.push_back(size(rng));
    for (std::size_t i = 0; i < pairs; ++i) {
      s.slots.push_back(slot(rng));
      s.sizes.push_back(size(rng));
    }
    return s;
  }();
  return s;
}

struct TlsfHeap {
  TlsfHeap() : memory((yq::tlsf_size() + pool_bytes) / 8) {
    tlsf = yq::tlsf_create_with_pool(memory.data(), memory.size() * 8);
  }
  void* allocate(std::size_t n) { return yq::tlsf_malloc(tlsf, n); }
  void release(void* p) { yq::tlsf_free(tlsf, p); }
  std::vector<std::uint64_t> memory;
  yq::tlsf_t tlsf;
};

struct GlibcHeap {
  void* allocate(std::size_t n) { return std::malloc(n); }
  void release(void* p) { std::free(p); }
};

template <typename Heap>
void BM_FreeMallocPairs(benchmark::State& state) {
  const Sequence& s = sequence();
  Heap heap;
  std::vector<void*> live(live_blocks);
  for (std::size_t i = 0; i < live_blocks; ++i) {
    live[i] = heap.allocate(s.initial_sizes[i]);
    if (!live[i]) {
      state.SkipWithError("the live set does not fit");
      return;
    }
  }
  std::vector<std::uint64_t> ticks(pairs);
  std::vector<std::uint64_t> all;
  for (auto _ : state) {
    for (std::size_t i = 0; i < pairs; ++i) {
      const std::uint32_t k = s.slots[i];
      const std::uint64_t t0 = __rdtsc();
      heap.release(live[k]);
      live[k] = heap.allocate(s.sizes[i]);
      const std::uint64_t t1 = __rdtsc();
      ticks[i] = t1 - t0;
      // The read-only form: the read-write one ("+m,r") lets GCC 12 store a
      // stale value back into live[k].
      benchmark::DoNotOptimize(static_cast<const void*>(live[k]));
    }
    if (all.size() < pairs * 64) all.insert(all.end(), ticks.begin(), ticks.end());
  }
  for (void* p : live) {
    if (!p) state.SkipWithError("an allocation failed");
    heap.release(p);
  }
  state.SetItemsProcessed(state.iterations() * pairs);
  std::sort(all.begin(), all.end());
  double sum = 0;
  for (auto t : all) sum += static_cast<double>(t);
  state.counters["mean_ticks"] = sum / static_cast<double>(all.size());
  state.counters["p50_ticks"] = static_cast<double>(all[all.size() / 2]);
  state.counters["p999_ticks"] = static_cast<double>(all[all.size() * 999 / 1000]);
}

BENCHMARK_TEMPLATE(BM_FreeMallocPairs, TlsfHeap)->Name("FreeMallocPairs/tlsf");
BENCHMARK_TEMPLATE(BM_FreeMallocPairs, GlibcHeap)->Name("FreeMallocPairs/glibc");

}  // namespace

BENCHMARK_MAIN();
