#pragma once
// Benchmarks run at their full sizes when started by hand. CTest runs every
// benchmark program once, briefly, to show that each case works (the entries
// bench.<library>.<program>, cmake/RunBenchmark.cmake), with YQ_BENCH_BRIEF=1
// in the environment; a benchmark whose full run takes seconds then takes
// fewer iterations or a smaller input through these.
#include <cstdlib>

namespace yq_bench {

/// True in the brief run of CTest.
inline bool brief() {
  static const bool on = [] {
    const char* value = std::getenv("YQ_BENCH_BRIEF");
    return value != nullptr && *value != '\0' && *value != '0';
  }();
  return on;
}

/// `full` when run by hand, `inBrief` in the brief run.
template <class T>
T fullOrBrief(T full, T inBrief) {
  return brief() ? inBrief : full;
}

}  // namespace yq_bench
