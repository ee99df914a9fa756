// Reading a large content from a container spread over part files, against
// one read of a plain file with the same bytes.
//
// A 64 MiB content lies in a container written with 16 MiB parts (so it spans
// five part files); `readLarge` reads it in one call. The peer reads a plain
// file holding the same 64 MiB with one FileStorage read. Goal: within 10%.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/testing/scratch_dir.hpp"
#include "yq/gp/containers/FileContainerStorage.hpp"
#include "yq/gp/storage/FileStorage.hpp"
#include "yq_bench_brief.hpp"

namespace {

using namespace YQ::GP;
namespace fs = std::filesystem;

constexpr std::size_t kContent = 64u << 20;
constexpr std::int64_t kPart = 16 << 20;

struct Files {
  platform::testing::ScratchDir scratch;
  fs::path dir;
  fs::path container;
  fs::path plain;
  std::int64_t offset = 0;
  Files() {
    dir = scratch.path();
    container = dir / "bank.dat";
    plain = dir / "plain.bin";
    std::vector<std::uint8_t> data(kContent);
    std::uint32_t x = 2463534242u;
    for (auto& b : data) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      b = static_cast<std::uint8_t>(x);
    }
    FileStorage file;
    file.open(plain, StorageModeWrite, FileStorage::NoLock);
    file.write(data.data(), data.size());
    file.close();
    FileContainerStorage storage;
    storage.open(container, "", StorageModeWrite, kPart);
    storage.seek(0, SeekFromEnd);
    offset = storage.tell();
    storage.writeLarge(data.data(), data.size());
    storage.close();
  }
};

Files& files() {
  static Files f;
  return f;
}

void PlainFileRead(benchmark::State& state) {
  std::vector<std::uint8_t> buffer(kContent);
  for (auto _ : state) {
    FileStorage file;
    file.open(files().plain, StorageModeRead, FileStorage::NoLock);
    if (file.read(buffer.data(), buffer.size()) != kContent) state.SkipWithError("short read");
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kContent));
}

void ContainerReadLarge(benchmark::State& state) {
  std::vector<std::uint8_t> buffer(kContent);
  for (auto _ : state) {
    FileContainerStorage storage;
    storage.open(files().container, "", StorageModeRead);
    storage.seek(files().offset, SeekFromBeginning);
    if (storage.readLarge(buffer.data(), buffer.size()) != kContent) state.SkipWithError("short read");
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kContent));
}

// Twenty reads each (three in CTest's brief run).
const int kIterations = yq_bench::fullOrBrief(20, 3);

}  // namespace

BENCHMARK(PlainFileRead)->Unit(benchmark::kMillisecond)->Iterations(kIterations);
BENCHMARK(ContainerReadLarge)->Unit(benchmark::kMillisecond)->Iterations(kIterations);
BENCHMARK(PlainFileRead)->Unit(benchmark::kMillisecond)->Iterations(kIterations);
BENCHMARK(ContainerReadLarge)->Unit(benchmark::kMillisecond)->Iterations(kIterations);

BENCHMARK_MAIN();
