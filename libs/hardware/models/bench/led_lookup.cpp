// lookupLED with its description over every (kind, number) of R90 and TQ5,
// through the model's LED store, beside reading the same answers from an
// array of records prepared before the run. The lookups allocate nothing
// (counted per run). Both loops hand every answer, found or not, to the
// caller as a record, so neither folds the records into a sum.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/testing/allocation_counter.hpp"
#include "yq/ember2/models/Ostra.hpp"
#include "yq/ember2/models/Veltra.hpp"

namespace {

using YQ::Ember2::Interfaces::LEDDescription;
using YQ::Ember2::Interfaces::LEDs;

constexpr std::uint32_t kNumbers = 300;
constexpr std::uint8_t kKinds = 8;

// Every answer of `leds`, in (kind, number) order; a miss is a record with
// index 0xFFFFFFFF.
std::vector<LEDDescription> precomputed(LEDs& leds) {
  std::vector<LEDDescription> out;
  for (std::uint8_t k = 0; k < kKinds; ++k)
    for (std::uint32_t n = 0; n < kNumbers; ++n) {
      LEDDescription d{0xFFFFFFFF};
      leds.lookupLED(k, n, d);
      out.push_back(d);
    }
  return out;
}

// Every (kind, number) through `leds`, counting allocations.
template <class L>
void lookAll(benchmark::State& state, L& leds) {
  std::size_t allocations = 0;
  for (auto _ : state) {
    platform::testing::AllocationCounter counter;
    for (std::uint8_t k = 0; k < kKinds; ++k)
      for (std::uint32_t n = 0; n < kNumbers; ++n) {
        LEDDescription d{0xFFFFFFFF};
        benchmark::DoNotOptimize(leds.lookupLED(k, n, d));
        benchmark::DoNotOptimize(d);
      }
    allocations += counter.count();
  }
  if (allocations != 0) state.SkipWithError("lookupLED allocated");
  state.counters["allocations"] = double(allocations);
  state.SetItemsProcessed(std::int64_t(state.iterations()) * kKinds * kNumbers);
}

// A host holding the model's class: the call resolves to the model's map.
template <class C>
void BM_Lookup(benchmark::State& state) {
  C model;
  lookAll(state, *static_cast<typename C::Store*>(&model));
}

// A host holding only the LED interface (getLEDs): one virtual call more.
template <class C>
void BM_LookupInterface(benchmark::State& state) {
  C model;
  LEDs* interface = model.getLEDs();
  benchmark::DoNotOptimize(interface);
  lookAll(state, *interface);
}

template <class C>
void BM_Precomputed(benchmark::State& state) {
  C model;
  const std::vector<LEDDescription> table = precomputed(*model.getLEDs());
  for (auto _ : state) {
    const LEDDescription* p = table.data();
    benchmark::DoNotOptimize(p);
    for (std::uint8_t k = 0; k < kKinds; ++k)
      for (std::uint32_t n = 0; n < kNumbers; ++n) {
        LEDDescription d = p[k * kNumbers + n];
        benchmark::DoNotOptimize(d.index != 0xFFFFFFFF);
        benchmark::DoNotOptimize(d);
      }
  }
  state.SetItemsProcessed(std::int64_t(state.iterations()) * kKinds * kNumbers);
}

using R90 = YQ::Ember2::Veltra::DuctorR90::Controller;
using TQ5 = YQ::Ember2::Ostra::DuctorTQ5::Controller;

BENCHMARK(BM_Lookup<R90>);
BENCHMARK(BM_LookupInterface<R90>);
BENCHMARK(BM_Precomputed<R90>);
BENCHMARK(BM_Lookup<TQ5>);
BENCHMARK(BM_LookupInterface<TQ5>);
BENCHMARK(BM_Precomputed<TQ5>);

}  // namespace

BENCHMARK_MAIN();
