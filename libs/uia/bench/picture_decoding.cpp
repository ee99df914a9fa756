// Decoding 1-megapixel pictures from memory: an RGBA PNG and a JPEG (without
// a profile, and RGB-coded with an sRGB profile), each through the picture
// library and beside the bare library on the same bytes: libpng's simplified
// read to BGRA, libjpeg-turbo decoding to JCS_EXT_BGRA. Goals: PNG and
// profile-less JPEG within 1.1× of the bare library; the profile's cost is
// the difference between the two JPEG figures of the library.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <jpeglib.h>
#include <lcms2.h>
#include <png.h>

#include "yq/gp/storage/MemoryStream.hpp"
#include "yq/uia/Picture.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr int kSide = 1024;

// Smooth colour fields with a little noise: compresses like a photograph or
// a rendered screen, not like static.
Bytes samples(int components) {
  Bytes s(static_cast<std::size_t>(kSide) * kSide * components);
  std::uint32_t noise = 2463534242u;
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) {
      noise ^= noise << 13;
      noise ^= noise >> 17;
      noise ^= noise << 5;
      const double fx = x / double(kSide), fy = y / double(kSide);
      const int base[4] = {int(128 + 100 * std::sin(6 * fx + 2 * fy)), int(128 + 100 * std::cos(5 * fy - 3 * fx)),
                           int(60 + 150 * fx * fy), int(255 - 40 * fy)};
      for (int c = 0; c < components; ++c)
        s[(static_cast<std::size_t>(y) * kSide + x) * components + c] =
            static_cast<std::uint8_t>(std::clamp(base[c] + int(noise >> (8 * c) & 7) - 3, 0, 255));
    }
  return s;
}

const Bytes& pngFile() {
  static const Bytes file = [] {
    const Bytes rgba = samples(4);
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
  const Bytes rgb = samples(3);
  jpeg_compress_struct info{};
  jpeg_error_mgr err{};
  info.err = jpeg_std_error(&err);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = kSide;
  info.image_height = kSide;
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 90, TRUE);
  if (withProfile) jpeg_set_colorspace(&info, JCS_RGB);
  jpeg_start_compress(&info, TRUE);
  if (withProfile) {
    cmsHPROFILE p = cmsCreate_sRGBProfile();
    cmsUInt32Number n = 0;
    cmsSaveProfileToMem(p, nullptr, &n);
    Bytes marker = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, 1, 1};
    marker.resize(14 + n);
    cmsSaveProfileToMem(p, marker.data() + 14, &n);
    cmsCloseProfile(p);
    jpeg_write_marker(&info, JPEG_APP0 + 2, marker.data(), static_cast<unsigned>(marker.size()));
  }
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<JSAMPLE*>(rgb.data() + std::size_t{info.next_scanline} * kSide * 3);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  Bytes out(buffer, buffer + size);
  std::free(buffer);
  return out;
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

BENCHMARK(barePng)->Unit(benchmark::kMillisecond);
BENCHMARK(libraryPng)->Unit(benchmark::kMillisecond);
BENCHMARK(bareJpeg)->Unit(benchmark::kMillisecond);
BENCHMARK(libraryJpeg)->Unit(benchmark::kMillisecond);
BENCHMARK(libraryJpegProfile)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
