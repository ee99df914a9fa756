// Decoding 1-megapixel pictures from memory: an RGBA PNG and a JPEG (without
// a profile, and RGB-coded with an sRGB profile), each through the picture
// library and beside the bare library on the same bytes: libpng's simplified
// read to BGRA, libjpeg-turbo decoding to JCS_EXT_BGRA; the same JPEG through
// a storage that cannot tell its size (the reader reads ahead as far as the
// bytes pay for the blocks). Goals: PNG and profile-less JPEG within 1.1× of
// the bare library, from memory and from a storage of unknown size; the
// profile's cost is the difference between the two JPEG figures of the
// library.
//
// Then small JPEGs (under 16 KiB) made to cost as much as the reader lets
// them: declaring huge sizes, at the bound of blocks a byte, with the most
// scans, sampled 4x1 and 1x4, arithmetic-coded with restart markers and
// empty refinement scans, with colour profiles of long pipelines or of
// lookup tables declaring grids their bytes do not hold, from memory and
// from a storage of unknown size. Goal: each read or refused in under
// 100 ms of processor time; peak memory is reported beside it. The peer of
// a profile of lookup tables: Little CMS alone opening it and making the
// transform the reader would make.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <jpeglib.h>
#include <lcms2.h>
#include <png.h>

#include "support/ImageFixtures.hpp"
#include "yq/gp/storage/MemoryStream.hpp"
#include "yq/gp/storage/Stream.hpp"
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

// Through a storage that shows its end only by an empty read, as a pipe or
// a decompressing storage does.
void libraryJpegUnknownSize(benchmark::State& state) {
  YQ::UIA::Picture picture;
  for (auto _ : state) {
    fixtures::TestStorage storage(plainJpeg(), plainJpeg().size(), fixtures::Ends::EmptyRead);
    YQ::GP::Stream stream(&storage);
    if (!picture.loadJPEG(stream, false)) state.SkipWithError("decoding failed");
    benchmark::DoNotOptimize(picture.pixels());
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

double processSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Reported beside the time: the peak of the resident set above where it
// stood before the first read, and the processor time of the first read
// (which touches fresh memory where later ones reuse it).
void smallJpeg(benchmark::State& state, const Bytes& file, bool sized) {
  Bytes copy = file;
  if (copy.size() >= 16384) state.SkipWithError("not a small file");
  resetPeak();
  const long before = statusKiB("VmRSS:");
  double first = -1;
  bool read = false;
  for (auto _ : state) {
    const double start = first < 0 ? processSeconds() : 0;
    YQ::UIA::Picture picture;
    if (sized) {
      YQ::GP::MemoryStream stream;
      stream.openBuffer(YQ::GP::StorageModeRead, copy.data(), copy.size());
      read = picture.loadJPEG(stream, false);
    } else {
      fixtures::TestStorage storage(copy, copy.size(), fixtures::Ends::EmptyRead);
      YQ::GP::Stream stream(&storage);
      read = picture.loadJPEG(stream, false);
    }
    benchmark::DoNotOptimize(picture.pixels());
    if (first < 0) first = processSeconds() - start;
  }
  state.counters["peak_MiB"] = static_cast<double>(statusKiB("VmHWM:") - before) / 1024.0;
  state.counters["first_ms"] = first * 1e3;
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

// The 8 x 8 blocks a file declares, as libjpeg reads its header.
std::uint64_t declaredBlocks(const Bytes& f) {
  jpeg_decompress_struct info{};
  jpeg_error_mgr err{};
  info.err = jpeg_std_error(&err);
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, f.data(), f.size());
  jpeg_read_header(&info, TRUE);
  std::uint64_t blocks = 0;
  for (int c = 0; c < info.num_components; ++c)
    blocks += std::uint64_t{info.comp_info[c].width_in_blocks} * info.comp_info[c].height_in_blocks;
  jpeg_destroy_decompress(&info);
  return blocks;
}

// The file, with zeros after its end to `size` - 1 bytes, declaring the most
// blocks the reader takes from that (eight a byte after the scan header,
// 1024 bytes of slack): the largest square, or, for a strip, its width and
// the greatest height.
Bytes atTheBound(Bytes f, bool strip = false, std::size_t size = 4096) {
  f.resize(size - 1, 0);
  const std::uint64_t most = 8 * (afterFirstScanHeader(f) + 1024);
  int width = 16, height = 16;
  auto grown = [&](int w, int h) { return declaredBlocks(fixtures::withFrameSize(f, w, h)) <= most; };
  while (height + 8 <= 65500 && (strip ? grown(width, height + 8) : grown(width + 8, height + 8))) {
    height += 8;
    if (!strip) width += 8;
  }
  return fixtures::withFrameSize(f, width, height);
}

// A flat grey picture 256 wide, arithmetic-coded progressively, then a
// restart interval of one MCU and as many empty refinement scans (a scan
// header and no data) as fit in `size` - 1 bytes, as tall as the scan
// budget of arithmetic-coded files (32 visits a byte) lets it be: at every
// block the decoder finds no restart marker, starts afresh and decodes a
// whole block of zeros.
Bytes emptyRefinements(std::size_t size) {
  const Bytes interval = {0xFF, 0xDD, 0x00, 0x04, 0x00, 0x01};
  const Bytes scan = {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x01, 0x3F, 0x10};
  auto make = [&](int height) {
    const Bytes base = fixtures::encodeJPEG(256, height, 1, fixtures::flat(256, height, 1),
                                            {.progressive = true, .arithmetic = true, .quality = 75});
    Bytes out(base.begin(), base.end() - 2);  // before the end of image
    out.insert(out.end(), interval.begin(), interval.end());
    while (out.size() + scan.size() + 2 < size) out.insert(out.end(), scan.begin(), scan.end());
    out.push_back(0xFF);
    out.push_back(0xD9);
    return out;
  };
  auto fits = [&](const Bytes& f) {
    if (f.size() >= size) return false;
    std::uint64_t scans = 0;
    for (const auto& s : fixtures::jpegSegments(f)) scans += s.marker == 0xDA;
    return scans * declaredBlocks(f) <= 32 * (afterFirstScanHeader(f) + 1024);
  };
  int low = 8, high = 65496;  // low fits
  while (high - low > 8) {
    const int mid = (low + high) / 16 * 8;
    (fits(make(mid)) ? low : high) = mid;
  }
  return make(low);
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

Bytes sampled4x1And1x4(bool progressive) {
  return fixtures::encodeJPEG(16, 16, 3, fixtures::gradient(16, 16, 3),
                              {.progressive = progressive, .quality = 95, .sampling = {{4, 1}, {1, 4}, {1, 1}}});
}

// An 8 x 8 picture carrying the profile: CMYK, or RGB-coded.
Bytes eightWithProfile(const Bytes& profile, bool cmyk) {
  const int components = cmyk ? 4 : 3;
  return fixtures::encodeJPEG(8, 8, components, fixtures::gradient(8, 8, components),
                              {.keepRGB = true, .markers = fixtures::iccMarkers(profile, {1}, 1)});
}

// Little CMS alone: the profile opened and the transform to sRGB made as
// the reader makes it, on RGB or CMYK samples.
void littleCmsAlone(benchmark::State& state, const Bytes& profile, bool cmyk) {
  resetPeak();
  const long before = statusKiB("VmRSS:");
  bool made = false;
  for (auto _ : state) {
    cmsHPROFILE in = cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size()));
    cmsHPROFILE out = cmsCreate_sRGBProfile();
    cmsHTRANSFORM t =
        in == nullptr ? nullptr
                      : cmsCreateTransform(in, cmyk ? TYPE_CMYK_8 : TYPE_RGB_8, out, TYPE_BGRA_8, INTENT_PERCEPTUAL, 0);
    made = t != nullptr;
    if (t != nullptr) cmsDeleteTransform(t);
    cmsCloseProfile(out);
    if (in != nullptr) cmsCloseProfile(in);
  }
  state.counters["peak_MiB"] = static_cast<double>(statusKiB("VmHWM:") - before) / 1024.0;
  state.counters["made"] = made ? 1 : 0;
}

// Profiles of lookup tables as Little CMS writes them, of 9 points a
// dimension, declaring 255 (RGB): what their bytes do not hold.
struct DeclaringProfile {
  const char* name;
  fixtures::TableTag tag;
  const char* sig;
};
const DeclaringProfile kDeclaring[] = {
    {"rgb_8x8_lut8_declares_255_points", fixtures::TableTag::lut8, "A2B0"},
    {"rgb_8x8_lutatob_declares_255_points", fixtures::TableTag::aToB, "A2B0"},
    {"rgb_8x8_clut_element_declares_255_points", fixtures::TableTag::elements, "D2B0"},
};

Bytes declaringProfile(const DeclaringProfile& d) {
  return fixtures::declaringGrid(fixtures::lookupTableProfile(d.tag, false, 9), d.sig, 255);
}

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
      {"grey_at_the_bound", atTheBound(sixteen(1, false, 75))},
      {"progressive_at_the_bound", atTheBound(sixteen(3, true, 95))},
      {"progressive_cmyk_at_the_bound", atTheBound(sixteen(4, true, 95))},
      {"progressive_most_scans", manyScans()},
      {"progressive_16x16_cut_at_512", firstBytes(sixteen(3, true, 95), 512)},
      {"progressive_8192x8192_cut_at_512", fixtures::withFrameSize(firstBytes(sixteen(3, true, 95), 512), 8192, 8192)},
      {"progressive_at_the_bound_16KiB", atTheBound(sixteen(3, true, 95), false, 16384)},
      {"progressive_cmyk_at_the_bound_16KiB", atTheBound(sixteen(4, true, 95), false, 16384)},
      {"sampled_4x1_1x4_progressive_at_the_bound", atTheBound(sampled4x1And1x4(true))},
      {"sampled_4x1_1x4_progressive_strip_at_the_bound", atTheBound(sampled4x1And1x4(true), true)},
      {"sampled_4x1_1x4_progressive_at_the_bound_16KiB", atTheBound(sampled4x1And1x4(true), false, 16384)},
      {"sampled_4x1_1x4_baseline_at_the_bound", atTheBound(sampled4x1And1x4(false))},
      {"arithmetic_restarts_empty_refinements", emptyRefinements(4096)},
      {"arithmetic_restarts_empty_refinements_past_the_budget",
       fixtures::withFrameSize(emptyRefinements(4096), 256, 2048)},
      {"arithmetic_restarts_empty_refinements_16KiB", emptyRefinements(16384)},
      {"cmyk_8x8_lut_profile", eightWithProfile(fixtures::cmykLutProfile(6), true)},
      {"cmyk_8x8_profile_4_curve_sets_and_a_matrix",
       eightWithProfile(fixtures::profileOfCurveStages(true, 4, 1), true)},
      {"cmyk_8x8_profile_91_units", eightWithProfile(fixtures::profileOfCurveStages(true, 1, 16), true)},
      {"rgb_8x8_profile_5_curve_sets", eightWithProfile(fixtures::profileOfCurveStages(false, 5, 1), false)},
      {"cmyk_8x8_profile_400_curve_sets", eightWithProfile(fixtures::profileOfCurveStages(true, 400, 1), true)},
      {"cmyk_8x8_profile_1800_curve_sets", eightWithProfile(fixtures::profileOfCurveStages(true, 1800, 1), true)},
      {"rgb_8x8_profile_400_curve_sets", eightWithProfile(fixtures::profileOfCurveStages(false, 400, 1), false)},
  };
  std::vector<std::pair<std::string, Bytes>> all;
  for (const auto& f : files) all.emplace_back(f.name, f.file);
  for (const auto& d : kDeclaring) {
    const Bytes profile = declaringProfile(d);
    all.emplace_back(d.name, eightWithProfile(profile, false));
    benchmark::RegisterBenchmark((std::string("littleCmsAlone/") + d.name).c_str(),
                                 [profile](benchmark::State& state) { littleCmsAlone(state, profile, false); })
        ->Unit(benchmark::kMillisecond)
        ->MeasureProcessCPUTime();
  }
  for (const auto& f : all) {
    const Bytes file = f.second;
    for (bool sized : {true, false})
      benchmark::RegisterBenchmark((std::string("smallJpeg/") + f.first + (sized ? "" : "/unknown_size")).c_str(),
                                   [file, sized](benchmark::State& state) { smallJpeg(state, file, sized); })
          ->Unit(benchmark::kMillisecond)
          ->MeasureProcessCPUTime();
  }
}

BENCHMARK(barePng)->Unit(benchmark::kMillisecond);
BENCHMARK(libraryPng)->Unit(benchmark::kMillisecond);
BENCHMARK(bareJpeg)->Unit(benchmark::kMillisecond);
BENCHMARK(libraryJpeg)->Unit(benchmark::kMillisecond);
BENCHMARK(libraryJpegProfile)->Unit(benchmark::kMillisecond);
BENCHMARK(libraryJpegUnknownSize)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  registerSmallJpegs();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
