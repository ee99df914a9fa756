// A small PNG read from a compressed document file: at the end of a
// 100 MiB document, and alone in a small one, with the document written as
// one zlib block and in 1 KiB blocks. A small JPEG at the end of the big
// document of one block, read by `Picture::load` (which tries the PNG
// reader first and goes back) and by `loadJPEG`: goal, the same time. Each iteration opens the file, goes to
// the picture (neither timed) and loads it (timed): the load includes the
// reader learning the bytes left, a seek to the end and back. The "again"
// figures load the picture once more from the same stream, the document's
// size already known. Going to the picture in a big document sweeps the
// processor's caches; so that the figures compare the loads alone, every
// load starts after a sweep of its own. Goal: the picture at the end of the
// big document within 1.5x of the same picture in the small one.
#include <benchmark/benchmark.h>
#include <png.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <tuple>
#include <utility>

#include "platform/testing/scratch_dir.hpp"
#include "support/ImageFixtures.hpp"
#include "yq/gp/storage/CompressedStorage.hpp"
#include "yq/gp/storage/CompressedStream.hpp"
#include "yq/gp/storage/MemoryStorage.hpp"
#include "yq/uia/Picture.hpp"
#include "yq_bench_brief.hpp"

namespace {

using namespace YQ::GP;

// The big document: 100 MiB (4 MiB in CTest's brief run).
const std::uint64_t kBig = yq_bench::fullOrBrief<std::uint64_t>(100ull << 20, 4ull << 20);
constexpr char kType[] = "picture bench";

// Noisy RGB samples: a PNG of a few KiB.
const fixtures::Bytes& pngFile() {
  static const fixtures::Bytes file = [] {
    constexpr int side = 48;
    fixtures::Bytes rgb(side * side * 3);
    std::uint32_t x = 2463534242u;
    for (std::size_t i = 0; i < rgb.size(); ++i) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      rgb[i] = static_cast<std::uint8_t>(i / 3 % side * 4 + (x & 15));
    }
    return fixtures::makePNG(side, side, PNG_COLOR_TYPE_RGB, 8, rgb);
  }();
  return file;
}

// A JPEG of a few KiB, of the same samples.
const fixtures::Bytes& jpegFile() {
  static const fixtures::Bytes file = [] {
    constexpr int side = 48;
    return fixtures::encodeJPEG(side, side, 3, fixtures::gradient(side, side, 3));
  }();
  return file;
}

// `filler` bytes (a 4 KiB pattern over and over), then the picture, written
// in blocks of `blockSize` bytes (0: one block) into a file.
class Document {
 public:
  Document(std::uint64_t filler, std::uint64_t blockSize, const fixtures::Bytes& picture)
      : m_path(m_scratch / "document.yq") {
    MemoryStorage memory;
    memory.openGrowableByFactor(StorageModeReadWrite, 1 << 20, 1.0f);
    CompressedStorage writer;
    writer.open(&memory, kType, 1, false);
    writer.startNewDocument();
    std::string pattern(4096, '\0');
    for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<char>(i * 7 % 251);
    std::uint64_t inBlock = 0;
    auto put = [&](const char* data, std::uint64_t count) {
      while (count != 0) {
        const std::uint64_t n = blockSize == 0 ? count : std::min(count, blockSize - inBlock);
        writer.write(data, n);
        data += n;
        count -= n;
        inBlock += n;
        if (inBlock == blockSize) {
          writer.newBlock();
          inBlock = 0;
        }
      }
    };
    for (std::uint64_t left = filler; left != 0;) {
      const std::uint64_t n = std::min<std::uint64_t>(left, pattern.size());
      put(pattern.data(), n);
      left -= n;
    }
    put(reinterpret_cast<const char*>(picture.data()), picture.size());
    writer.close();
    std::ofstream(m_path, std::ios::binary)
        .write(reinterpret_cast<const char*>(memory.data()), static_cast<std::streamsize>(memory.tell()));
    m_pictureAt = static_cast<std::int64_t>(filler);
  }
  const std::filesystem::path& path() const { return m_path; }
  std::int64_t pictureAt() const { return m_pictureAt; }

 private:
  platform::testing::ScratchDir m_scratch;
  std::filesystem::path m_path;
  std::int64_t m_pictureAt = 0;
};

const Document& document(std::uint64_t filler, std::uint64_t blockSize, const fixtures::Bytes& picture = pngFile()) {
  static std::map<std::tuple<std::uint64_t, std::uint64_t, const fixtures::Bytes*>, Document> documents;
  const auto key = std::make_tuple(filler, blockSize, &picture);
  auto it = documents.find(key);
  if (it == documents.end()) it = documents.try_emplace(key, filler, blockSize, picture).first;
  return it->second;
}

// Leaves the processor's caches holding none of what a load uses.
void sweepCaches() {
  static std::string sweep(64u << 20, '\0');
  for (std::size_t i = 0; i < sweep.size(); i += 64) ++sweep[i];
  benchmark::DoNotOptimize(sweep.data());
}

// Opens the document and goes to the picture.
bool openAtPicture(CompressedFileStream& stream, const Document& doc) {
  if (!stream.open(doc.path(), StorageModeRead, kType, 1)) return false;
  stream.storage()->seek(doc.pictureAt(), SeekFromBeginning);
  return stream.storage()->state() == StorageOk;
}

using Load = bool (YQ::UIA::Picture::*)(YQ::GP::Stream&, bool);

void firstLoad(benchmark::State& state, std::uint64_t filler, std::uint64_t blockSize,
               const fixtures::Bytes& file = pngFile(), Load load = &YQ::UIA::Picture::loadPNG) {
  const Document& doc = document(filler, blockSize, file);
  YQ::UIA::Picture picture;
  for (auto _ : state) {
    state.PauseTiming();
    CompressedFileStream stream;
    const bool there = openAtPicture(stream, doc);
    sweepCaches();
    state.ResumeTiming();
    if (!there || !(picture.*load)(stream, false)) state.SkipWithError("loading failed");
    benchmark::DoNotOptimize(picture.pixels());
    state.PauseTiming();
    stream.close();
    state.ResumeTiming();
  }
  state.counters["picture_bytes"] = static_cast<double>(file.size());
}

// The same stream, the size found by a first load; going back to the
// picture (moving the blocks there with an empty read) is not timed.
void againLoad(benchmark::State& state, std::uint64_t filler, std::uint64_t blockSize) {
  const Document& doc = document(filler, blockSize);
  YQ::UIA::Picture picture;
  CompressedFileStream stream;
  if (!openAtPicture(stream, doc) || !picture.loadPNG(stream, false)) state.SkipWithError("loading failed");
  IStorage* storage = stream.storage();
  for (auto _ : state) {
    state.PauseTiming();
    storage->seek(doc.pictureAt(), SeekFromBeginning);
    storage->read(nullptr, 0);
    sweepCaches();
    state.ResumeTiming();
    if (!picture.loadPNG(stream, false)) state.SkipWithError("loading failed");
    benchmark::DoNotOptimize(picture.pixels());
  }
}

void smallOneBlock(benchmark::State& state) { firstLoad(state, 0, 0); }
void bigOneBlock(benchmark::State& state) { firstLoad(state, kBig, 0); }
void small1KiBBlocks(benchmark::State& state) { firstLoad(state, 0, 1024); }
void big1KiBBlocks(benchmark::State& state) { firstLoad(state, kBig, 1024); }
void smallOneBlockAgain(benchmark::State& state) { againLoad(state, 0, 0); }
void bigOneBlockAgain(benchmark::State& state) { againLoad(state, kBig, 0); }
void small1KiBBlocksAgain(benchmark::State& state) { againLoad(state, 0, 1024); }
void big1KiBBlocksAgain(benchmark::State& state) { againLoad(state, kBig, 1024); }
void bigOneBlockJpegByLoad(benchmark::State& state) { firstLoad(state, kBig, 0, jpegFile(), &YQ::UIA::Picture::load); }
void bigOneBlockJpegByLoadJPEG(benchmark::State& state) {
  firstLoad(state, kBig, 0, jpegFile(), &YQ::UIA::Picture::loadJPEG);
}

// Going to the picture in the big documents takes a fraction of a second
// (not timed): few iterations, repeated for a median (CTest's brief run:
// two iterations, once).
void fewRepeated(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMicrosecond)
      ->Iterations(yq_bench::fullOrBrief(10, 2))
      ->Repetitions(yq_bench::fullOrBrief(5, 1))
      ->ReportAggregatesOnly(true);
}

}  // namespace

BENCHMARK(smallOneBlock)->Apply(fewRepeated);
BENCHMARK(bigOneBlock)->Apply(fewRepeated);
BENCHMARK(small1KiBBlocks)->Apply(fewRepeated);
BENCHMARK(big1KiBBlocks)->Apply(fewRepeated);
BENCHMARK(smallOneBlockAgain)->Apply(fewRepeated);
BENCHMARK(bigOneBlockAgain)->Apply(fewRepeated);
BENCHMARK(small1KiBBlocksAgain)->Apply(fewRepeated);
BENCHMARK(big1KiBBlocksAgain)->Apply(fewRepeated);
BENCHMARK(bigOneBlockJpegByLoad)->Apply(fewRepeated);
BENCHMARK(bigOneBlockJpegByLoadJPEG)->Apply(fewRepeated);

BENCHMARK_MAIN();
