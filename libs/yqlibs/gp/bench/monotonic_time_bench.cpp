// The monotonic clock that stamps every input report, against a bare
// clock_gettime(CLOCK_MONOTONIC) in the same run. Goal: within 1.5x.
#include <benchmark/benchmark.h>
#include <time.h>

#include <cstdint>

#include "platform/system_probe.hpp"
#include "yq/gp/system/system_info.hpp"

namespace {

void BM_BareClockGettime(benchmark::State& state) {
  for (auto _ : state) {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    benchmark::DoNotOptimize(ts);
  }
}
BENCHMARK(BM_BareClockGettime);

// The default: the platform clock's 10 MHz counter.
void BM_MonotonicTimeNs(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(yq::system_info::monotonic_time_ns());
}
BENCHMARK(BM_MonotonicTimeNs);

// A probe over CLOCK_MONOTONIC read directly at 1e9.
void BM_MonotonicTimeNsDirectCounter(benchmark::State& state) {
  platform::ScopedSystemProbe scope(
      platform::make_system_probe(platform::default_system_root, platform::monotonic_counter_source()));
  for (auto _ : state) benchmark::DoNotOptimize(yq::system_info::monotonic_time_ns());
}
BENCHMARK(BM_MonotonicTimeNsDirectCounter);

}  // namespace

BENCHMARK_MAIN();
