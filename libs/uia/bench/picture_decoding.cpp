// Decoding 1-megapixel pictures from memory: an RGBA PNG and a JPEG (without
// a profile, and RGB-coded with an sRGB profile), each through the picture
// library and beside the bare library on the same bytes: libpng's simplified
// read to BGRA, libjpeg-turbo decoding to JCS_EXT_BGRA. Goals: PNG and
// profile-less JPEG within 1.1× of the bare library; the profile's cost is
// the difference between the two JPEG figures of the library.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <png.h>

#include "support/ImageFixtures.hpp"
#include "yq/gp/storage/MemoryStream.hpp"
#include "yq/uia/Picture.hpp"

namespace {

using fixtures::Bytes;
constexpr int kSide = 1024;

const Bytes& pngFile() {
  static const Bytes file = [] {
    const Bytes rgba = fixtures::smoothSamples(kSide, kSide, 4);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = kSide;
    image.height = kSide;
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr);
    Bytes out(size);
    png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr);
    out.resize(size);
    return out;
  }();
  return file;
}

Bytes jpegFile(bool withProfile) {
  fixtures::JpegSettings settings{.quality = 90};
  if (withProfile) {
    settings.keepRGB = true;
    settings.markers = fixtures::iccMarkers(fixtures::sRGBProfile(), {1}, 1);
  }
  return fixtures::encodeJPEG(kSide, kSide, 3, fixtures::smoothSamples(kSide, kSide, 3), settings);
}

const Bytes& plainJpeg() {
  static const Bytes file = jpegFile(false);
  return file;
}
const Bytes& profiledJpeg() {
  static const Bytes file = jpegFile(true);
  return file;
}

void libraryLoad(benchmark::State& state, const Bytes& file, bool png) {
  Bytes copy = file;
  YQ::UIA::Picture picture;
  for (auto _ : state) {
    YQ::GP::MemoryStream stream;
    stream.openBuffer(YQ::GP::StorageModeRead, copy.data(), copy.size());
    const bool ok = png ? picture.loadPNG(stream, false) : picture.loadJPEG(stream, false);
    if (!ok) state.SkipWithError("decoding failed");
    benchmark::DoNotOptimize(picture.pixels());
  }
}

void barePng(benchmark::State& state) {
  const Bytes& file = pngFile();
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(kSide) * kSide);
  for (auto _ : state) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) state.SkipWithError("png");
    image.format = PNG_FORMAT_BGRA;
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) state.SkipWithError("png");
    benchmark::DoNotOptimize(pixels.data());
  }
}

void bareJpeg(benchmark::State& state) {
  const Bytes& file = plainJpeg();
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(kSide) * kSide);
  for (auto _ : state) {
    jpeg_decompress_struct info{};
    jpeg_error_mgr err{};
    info.err = jpeg_std_error(&err);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, file.data(), file.size());
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_EXT_BGRA;
    jpeg_start_decompress(&info);
    while (info.output_scanline < info.output_height) {
      JSAMPROW row = reinterpret_cast<JSAMPROW>(pixels.data() + std::size_t{info.output_scanline} * kSide);
      jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    benchmark::DoNotOptimize(pixels.data());
  }
}

void libraryPng(benchmark::State& state) { libraryLoad(state, pngFile(), true); }
void libraryJpeg(benchmark::State& state) { libraryLoad(state, plainJpeg(), false); }
void libraryJpegProfile(benchmark::State& state) { libraryLoad(state, profiledJpeg(), false); }

// ---- small files declaring huge sizes --------------------------------------

// A memory figure of the process (VmRSS, VmHWM), in KiB.
long statusKiB(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::size_t n = std::strlen(field);
  while (std::getline(status, line))
    if (line.compare(0, n, field) == 0) return std::atol(line.c_str() + n);
  return -1;
}

void resetPeak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

void smallJpeg(benchmark::State& state, const Bytes& file) {
  Bytes copy = file;
  if (copy.size() >= 4096) state.SkipWithError("not a small file");
  resetPeak();
  bool read = false;
  for (auto _ : state) {
    YQ::UIA::Picture picture;
    YQ::GP::MemoryStream stream;
    stream.openBuffer(YQ::GP::StorageModeRead, copy.data(), copy.size());
    read = picture.loadJPEG(stream, false);
    benchmark::DoNotOptimize(picture.pixels());
  }
  state.counters["peak_MiB"] = static_cast<double>(statusKiB("VmHWM:")) / 1024.0;
  state.counters["read"] = read ? 1 : 0;
  state.counters["bytes"] = static_cast<double>(copy.size());
}

const Bytes& sixteen(int components, bool progressive, int quality) {
  static Bytes files[5][2];
  Bytes& f = files[components][progressive ? 1 : 0];
  if (f.empty())
    f = fixtures::encodeJPEG(16, 16, components, fixtures::gradient(16, 16, components),
                             {.progressive = progressive, .quality = quality, .adobe = true});
  return f;
}

// Bytes after the first scan header.
std::size_t afterFirstScanHeader(const Bytes& f) {
  for (std::size_t at = 2; at + 3 < f.size();) {
    const std::size_t end = at + 2 + (std::size_t{f[at + 2]} << 8 | f[at + 3]);
    if (f[at + 1] == 0xDA) return f.size() - end;
    at = end;
  }
  return 0;
}

// The file, with zeros after its end to 4095 bytes, declaring the largest
// square the reader takes from that (eight blocks a byte after the scan
// header, 1024 bytes of slack), for grey, YCbCr 4:2:0 and CMYK 4:4:4 files.
Bytes atTheBound(Bytes f, int components) {
  f.resize(4095, 0);
  const std::uint64_t most = 8 * (afterFirstScanHeader(f) + 1024);
  int side = 16;
  auto blocks = [&](std::uint64_t s) {
    return components == 1   ? (s / 8) * (s / 8)
           : components == 3 ? (s / 8) * (s / 8) + 2 * (s / 16) * (s / 16)
                             : 4 * (s / 8) * (s / 8);
  };
  while (blocks(side + 16) <= most) side += 16;
  return fixtures::withFrameSize(f, side, side);
}

// A flat 512 x 512 grey progressive file with its last scan repeated until
// just under 4 KiB: the most scans such a file may have.
Bytes manyScans() {
  const Bytes f = fixtures::encodeJPEG(512, 512, 1, fixtures::flat(512, 512, 1), {.progressive = true, .quality = 75});
  std::size_t lastScan = 0, lastEnd = 0;
  for (std::size_t at = 2; at + 3 < f.size() && f[at + 1] != 0xD9;) {
    std::size_t end = at + 2 + (std::size_t{f[at + 2]} << 8 | f[at + 3]);
    if (f[at + 1] == 0xDA) {
      while (end + 1 < f.size() && !(f[end] == 0xFF && f[end + 1] != 0)) ++end;
      lastScan = at;
      lastEnd = end;
    }
    at = end;
  }
  Bytes out(f.begin(), f.begin() + lastEnd);
  while (out.size() + 2 * (lastEnd - lastScan) + 2 < 4096)
    out.insert(out.end(), f.begin() + lastScan, f.begin() + lastEnd);
  out.insert(out.end(), f.begin() + lastEnd, f.end());
  return out;
}

Bytes firstBytes(const Bytes& f, std::size_t n) { return Bytes(f.begin(), f.begin() + static_cast<std::ptrdiff_t>(n)); }

void registerSmallJpegs() {
  const struct {
    const char* name;
    Bytes file;
  } files[] = {
      {"progressive_8192x8192", fixtures::withFrameSize(sixteen(3, true, 95), 8192, 8192)},
      {"baseline_32768x32767", fixtures::withFrameSize(sixteen(3, false, 75), 32768, 32767)},
      {"grey_36000x36000", fixtures::withFrameSize(sixteen(1, false, 75), 36000, 36000)},
      {"progressive_cmyk_65500x65500", fixtures::withFrameSize(sixteen(4, true, 95), 65500, 65500)},
      {"arithmetic_flat_4096x4096",
       fixtures::encodeJPEG(4096, 4096, 1, fixtures::flat(4096, 4096, 1), {.arithmetic = true, .quality = 75})},
      {"progressive_16x16_whole", sixteen(3, true, 95)},
      {"grey_at_the_bound", atTheBound(sixteen(1, false, 75), 1)},
      {"progressive_at_the_bound", atTheBound(sixteen(3, true, 95), 3)},
      {"progressive_cmyk_at_the_bound", atTheBound(sixteen(4, true, 95), 4)},
      {"progressive_most_scans", manyScans()},
      {"progressive_16x16_cut_at_512", firstBytes(sixteen(3, true, 95), 512)},
      {"progressive_8192x8192_cut_at_512", fixtures::withFrameSize(firstBytes(sixteen(3, true, 95), 512), 8192, 8192)},
  };
  for (const auto& f : files) {
    const Bytes file = f.file;
    benchmark::RegisterBenchmark((std::string("smallJpeg/") + f.name).c_str(), [file](benchmark::State& state) {
      smallJpeg(state, file);
    })->Unit(benchmark::kMillisecond);
  }
}

BENCHMARK(barePng)->Unit(benchmark::kMillisecond);
BENCHMARK(libraryPng)->Unit(benchmark::kMillisecond);
BENCHMARK(bareJpeg)->Unit(benchmark::kMillisecond);
BENCHMARK(libraryJpeg)->Unit(benchmark::kMillisecond);
BENCHMARK(libraryJpegProfile)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  registerSmallJpegs();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
