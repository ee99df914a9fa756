// Throughput of the zlib and compressed-document storages against raw zlib.
//
// 64 MiB of compressible text-like data (4 MiB in CTest's brief run) is
// written and read in 64 KiB pieces through a ZLibStorage and through a
// CompressedStorage holding one zlib block, each over a memory storage that
// grows by a factor. The peers deflate and inflate the same data at the
// same level (9) with zlib directly, in the same pieces. Goals: writing
// within 5% of raw deflate, reading within 10% of raw inflate.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>
#include <zlib.h>

#include "yq/gp/storage/CompressedStorage.hpp"
#include "yq/gp/storage/MemoryStorage.hpp"
#include "yq/gp/storage/ZLibStorage.hpp"
#include "yq_bench_brief.hpp"

namespace {

using namespace YQ::GP;

// Both sizes must stay multiples of kPiece (1024 or 64 pieces), because the storage write loops
// pass a full piece each time without clipping the last one.
const std::size_t kTotal = yq_bench::fullOrBrief<std::size_t>(64u << 20, 4u << 20);
constexpr std::size_t kPiece = 64u << 10;
constexpr int kLevel = 9;

// Words, numbers and punctuation from a fixed vocabulary: text that zlib
// compresses about 3:1, not a repeated pattern.
const std::string& textLike() {
  // Built once, on the first call. The benchmarks fetch it before their loops, so generating the
  // text is not timed.
  static const std::string data = [] {
    std::vector<std::string> words;
    std::uint32_t x = 2463534242u;
    auto next = [&] {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      return x;
    };
    for (int i = 0; i < 2000; ++i) {
      std::string w;
      // Words have 2 to 10 letters.
      const int len = 2 + static_cast<int>(next() % 9);
      for (int k = 0; k < len; ++k) w += static_cast<char>('a' + next() % 26);
      words.push_back(w);
    }
    std::string s;
    // The last round starts below kTotal and adds at most 15 characters, a 10-letter word and a
    // number such as " 999 ", so 64 spare bytes avoid a reallocation.
    s.reserve(kTotal + 64);
    while (s.size() < kTotal) {
      // One draw picks the word, the separator and the number. With r = 0x20500 (132352) the word
      // is number 352, the separator case is 2 and the number is 0x205 % 1000 = 517. Thirteen of
      // the sixteen cases add a plain space.
      const std::uint32_t r = next();
      s += words[r % words.size()];
      switch ((r >> 16) % 16) {
        case 0:
          s += ", ";
          break;
        case 1:
          s += ".\n";
          break;
        case 2:
          s += ' ' + std::to_string((r >> 8) % 1000) + ' ';
          break;
        default:
          s += ' ';
          break;
      }
    }
    // Cuts the overshoot, perhaps inside a word, so that the length checks and byte counts can use
    // kTotal exactly.
    s.resize(kTotal);
    return s;
  }();
  return data;
}

std::string rawDeflate(const std::string& data) {
  z_stream zs{};
  deflateInit(&zs, kLevel);
  // The bound depends on the stream's settings, so it is asked for after deflateInit. The output
  // space is set once and not refilled in the loop, so the buffer has to hold the whole stream.
  std::string out(deflateBound(&zs, data.size()), '\0');
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  for (std::size_t at = 0; at < data.size(); at += kPiece) {
    // The cast only satisfies zlib's non-const input pointer; deflate does not write to its input.
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + at));
    zs.avail_in = static_cast<uInt>(std::min(kPiece, data.size() - at));
    deflate(&zs, Z_NO_FLUSH);
  }
  // No input is left here: this call flushes what deflate still holds and writes the stream's
  // trailer. Without it the stream could not be inflated to its end.
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// Shared by both stream readers and by the ratio counter, so they all work on the same compressed
// bytes.
const std::string& packedStream() {
  static const std::string packed = rawDeflate(textLike());
  return packed;
}

const std::string& packedDocument() {
  static const std::string doc = [] {
    MemoryStorage inner;
    inner.openGrowableByFactor(StorageModeReadWrite, kPiece, 1.0f);
    CompressedStorage s;
    s.open(&inner, "bench", 1, false);
    const std::string& data = textLike();
    for (std::size_t at = 0; at < data.size(); at += kPiece) s.write(data.data() + at, kPiece);
    // Closing comes before the copy, so that the document is complete in the inner storage; its
    // position then serves as the document's length. The copy is needed because the inner storage
    // dies with the lambda.
    s.close();
    return std::string(reinterpret_cast<const char*>(inner.data()), static_cast<std::size_t>(inner.tell()));
  }();
  return doc;
}

// Counts uncompressed bytes for reading and writing alike, so each storage's rate can be set
// directly against its raw peer's.
void setCounters(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kTotal);
}

void RawDeflate(benchmark::State& state) {
  const std::string& data = textLike();
  for (auto _ : state) benchmark::DoNotOptimize(rawDeflate(data).size());
  setCounters(state);
  // Uncompressed over compressed size, so 3 means 3:1. If the packed stream does not exist yet, it
  // is made here, after the timed loop.
  state.counters["ratio"] = static_cast<double>(kTotal) / static_cast<double>(packedStream().size());
}

void ZLibStorageWrite(benchmark::State& state) {
  const std::string& data = textLike();
  for (auto _ : state) {
    // A new storage for each round, so its growth is part of the time, while the raw peer
    // allocates its output once.
    MemoryStorage inner;
    inner.openGrowableByFactor(StorageModeReadWrite, kPiece, 1.0f);
    ZLibStorage z;
    z.open(&inner, 0);
    for (std::size_t at = 0; at < data.size(); at += kPiece) z.write(data.data() + at, kPiece);
    z.close();
    benchmark::DoNotOptimize(inner.tell());
  }
  setCounters(state);
}

void CompressedStorageWrite(benchmark::State& state) {
  const std::string& data = textLike();
  for (auto _ : state) {
    MemoryStorage inner;
    inner.openGrowableByFactor(StorageModeReadWrite, kPiece, 1.0f);
    CompressedStorage s;
    s.open(&inner, "bench", 1, false);
    for (std::size_t at = 0; at < data.size(); at += kPiece) s.write(data.data() + at, kPiece);
    // Inside the timed loop because finishing the block is part of the work, as Z_FINISH is for
    // the raw peer.
    s.close();
    benchmark::DoNotOptimize(inner.tell());
  }
  setCounters(state);
}

void RawInflate(benchmark::State& state) {
  const std::string& packed = packedStream();
  std::vector<unsigned char> out(kPiece);
  for (auto _ : state) {
    z_stream zs{};
    inflateInit(&zs);
    // All the input is handed over at once; only the output is cut into pieces, each overwriting
    // the one before.
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    zs.avail_in = static_cast<uInt>(packed.size());
    std::size_t total = 0;
    int rc = Z_OK;
    // Z_STREAM_END is the normal way out. An error, or a stream cut short, also ends the loop, and
    // the total then shows whether bytes are missing.
    while (rc == Z_OK) {
      zs.next_out = out.data();
      zs.avail_out = kPiece;
      rc = inflate(&zs, Z_NO_FLUSH);
      // What inflate left unused is subtracted, so a partly filled or empty last piece is counted
      // correctly.
      total += kPiece - zs.avail_out;
    }
    inflateEnd(&zs);
    if (total != kTotal) state.SkipWithError("short inflate");
  }
  setCounters(state);
}

void ZLibStorageRead(benchmark::State& state) {
  const std::string& packed = packedStream();
  std::vector<unsigned char> out(kPiece);
  for (auto _ : state) {
    MemoryStorage inner;
    inner.openBuffer(StorageModeRead, const_cast<char*>(packed.data()), packed.size());
    ZLibStorage z;
    // The reader passes the uncompressed size here, where the writer passes 0.
    z.open(&inner, kTotal);
    std::size_t total = 0;
    while (total < kTotal) {
      const std::uint64_t got = z.read(out.data(), kPiece);
      // A read may return less than a piece, so the loop adds up what came; stopping at 0 keeps a
      // failed read from looping forever.
      if (got == 0) break;
      total += got;
    }
    if (total != kTotal) state.SkipWithError("short read");
  }
  setCounters(state);
}

void CompressedStorageRead(benchmark::State& state) {
  const std::string& doc = packedDocument();
  std::vector<unsigned char> out(kPiece);
  for (auto _ : state) {
    MemoryStorage inner;
    inner.openBuffer(StorageModeRead, const_cast<char*>(doc.data()), doc.size());
    CompressedStorage s;
    // The same name and number as in packedDocument, which wrote this document.
    s.open(&inner, "bench", 1, false);
    std::size_t total = 0;
    while (total < kTotal) {
      const std::uint64_t got = s.read(out.data(), kPiece);
      if (got == 0) break;
      total += got;
    }
    if (total != kTotal) state.SkipWithError("short read");
  }
  setCounters(state);
}

}  // namespace

// Fixed counts keep the run short: deflating at level 9 is far slower than inflating, so writers
// run 3 rounds and readers 10.
BENCHMARK(RawDeflate)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(ZLibStorageWrite)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(CompressedStorageWrite)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(RawInflate)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(ZLibStorageRead)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(CompressedStorageRead)->Unit(benchmark::kMillisecond)->Iterations(10);

BENCHMARK_MAIN();
