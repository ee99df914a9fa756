// Reading the process clock through a share of it (platform::clock()->now())
// beside the steady clock it reads and beside a clock held in hand, on one
// thread and on four at once. Each use of the process clock takes a share, so
// that a clock a test uninstalls is never freed under a reader. Goals: on one
// thread the share costs at most some 30 ns (about one and a half steady-clock
// readings); a share held in hand reads as fast as the steady clock, which is
// what a loop that reads the clock often does. Four threads taking shares at
// once contend for the share count (a few hundred ns each): no code of the
// system reads the clock at such a rate from several threads.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "platform/clock.hpp"

namespace {

void SteadyClockNow(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(std::chrono::steady_clock::now());
}
BENCHMARK(SteadyClockNow)->Threads(1)->Threads(4);

// A share taken once and held: what a loop that reads the clock often does.
void HeldClockNow(benchmark::State& state) {
  const std::shared_ptr<platform::Clock> clock = platform::clock();
  for (auto _ : state) benchmark::DoNotOptimize(clock->now());
}
BENCHMARK(HeldClockNow)->Threads(1)->Threads(4);

// A share for every reading.
void ProcessClockNow(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(platform::clock()->now());
}
BENCHMARK(ProcessClockNow)->Threads(1)->Threads(4);

// The same on virtual time, whose reading is one atomic load: the share is
// all the cost there is.
void ProcessVirtualClockNow(benchmark::State& state) {
  static std::shared_ptr<platform::VirtualClock> virtual_clock;
  static std::unique_ptr<platform::ScopedClock> scope;
  if (state.thread_index() == 0) {
    virtual_clock = std::make_shared<platform::VirtualClock>();
    scope = std::make_unique<platform::ScopedClock>(virtual_clock);
  }
  for (auto _ : state) benchmark::DoNotOptimize(platform::clock()->now());
  if (state.thread_index() == 0) {
    scope.reset();
    virtual_clock.reset();
  }
}
BENCHMARK(ProcessVirtualClockNow)->Threads(1)->Threads(4);

}  // namespace

BENCHMARK_MAIN();
