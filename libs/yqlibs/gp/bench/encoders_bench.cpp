// Throughput of the digests and base64 against bare OpenSSL calls.
//
// SHA-256 of 64 MiB through computeHash (bytes, and a file written once) and
// through a bare EVP digest loop over the same bytes; base64 of 16 MiB
// through base64Encode/base64Decode and through bare EVP_EncodeBlock and
// EVP_DecodeBlock. Goals: digests within 5% of the bare loop, base64 within
// 10% of the bare block calls. The digests are timed by the wall clock: a
// large file is read on a second thread.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/testing/scratch_dir.hpp"
#include "yq/gp/text/Encoders.hpp"

namespace {

using namespace YQ::GP;

// The bytes come from a xorshift generator with a fixed non-zero seed, so every run digests and
// encodes the same data; a zero seed would yield only zeros. One static string serves all callers:
// asking for the size it has returns at once, asking for another refills it in place, which also
// changes what earlier references see. Each benchmark therefore uses one size throughout.
const std::string& bytesOf(std::size_t size) {
  static std::string data;
  if (data.size() != size) {
    data.resize(size);
    std::uint32_t x = 2463534242u;
    for (char& c : data) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      c = static_cast<char>(x);
    }
  }
  return data;
}

constexpr std::size_t kDigest = 64u << 20;
// 16777216 leaves a remainder of 1 when divided by 3, so the encoded text ends in two padding
// characters and is 4 * 5592406 = 22369624 characters long.
constexpr std::size_t kBase64 = 16u << 20;

void BM_Sha256Bytes(benchmark::State& state) {
  const std::string& data = bytesOf(kDigest);
  for (auto _ : state) benchmark::DoNotOptimize(computeHash(data, HashAlgorithm::SHA256));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kDigest));
}

void BM_Sha256File(benchmark::State& state) {
  const platform::testing::ScratchDir scratch;
  const std::filesystem::path file = scratch / "digest.bin";
  {
    // The inner scope destroys the stream, which flushes and closes the file before the first
    // timed hash opens it.
    std::ofstream out(file, std::ios::binary);
    out << bytesOf(kDigest);
  }
  for (auto _ : state) benchmark::DoNotOptimize(computeHash(file, HashAlgorithm::SHA256));
  std::filesystem::remove(file);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kDigest));
}

void BM_Sha256BareEvp(benchmark::State& state) {
  const std::string& data = bytesOf(kDigest);
  for (auto _ : state) {
    // The context is created and freed inside the loop, so the peer also pays the set-up of each
    // digest.
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
    EVP_DigestUpdate(context, data.data(), data.size());
    EVP_DigestFinal_ex(context, out, &length);
    EVP_MD_CTX_free(context);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kDigest));
}

void BM_Base64Encode(benchmark::State& state) {
  const std::string& data = bytesOf(kBase64);
  for (auto _ : state) benchmark::DoNotOptimize(base64Encode(data));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBase64));
}

void BM_Base64EncodeBareEvp(benchmark::State& state) {
  const std::string& data = bytesOf(kBase64);
  for (auto _ : state) {
    // EVP_EncodeBlock ends its output with a NUL, hence the one extra byte. The count it returns
    // leaves the NUL out, and the resize below drops it.
    std::string out(4 * ((data.size() + 2) / 3) + 1, ' ');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
    out.resize(static_cast<std::size_t>(n));
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBase64));
}

void BM_Base64Decode(benchmark::State& state) {
  const std::string text = base64Encode(bytesOf(kBase64));
  for (auto _ : state) benchmark::DoNotOptimize(base64Decode(text));
  // Decoding counts the characters read, not the bytes produced, so its rate compares with the
  // other decoder but not with the encoders.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_Base64DecodeBareEvp(benchmark::State& state) {
  const std::string text = base64Encode(bytesOf(kBase64));
  for (auto _ : state) {
    // Three bytes for every four characters, padding included: 22369624 characters give 16777218
    // bytes, two more than were encoded. EVP_DecodeBlock counts those two as well. The cast of its
    // result relies on valid text, since an error is returned as -1.
    std::vector<std::uint8_t> out(text.size() / 4 * 3);
    const int n =
        EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    out.resize(static_cast<std::size_t>(n));
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_Sha256Bytes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Sha256File)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Sha256BareEvp)->Unit(benchmark::kMillisecond)->UseRealTime();
// Without UseRealTime the base64 rates are based on the CPU time of the benchmark's thread.
BENCHMARK(BM_Base64Encode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Base64EncodeBareEvp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Base64Decode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Base64DecodeBareEvp)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
