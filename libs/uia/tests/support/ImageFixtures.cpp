/*
 * Builds image files and colour profiles in memory for tests, decodes JPEGs with libjpeg as a
 * reference, and supplies a storage that stops or fails at a chosen byte. Sample generators feed
 * the PNG and JPEG writers, while other helpers split a JPEG into segments or patch its declared
 * size. Profiles come from Little CMS, or are laid out byte by byte where a tag has to share its
 * parts; saving a profile also closes it. The byte helpers are big-endian, as JPEG and ICC data
 * require.
 */
#include "support/ImageFixtures.hpp"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include <jpeglib.h>
#include <lcms2.h>
#include <png.h>

namespace fixtures {

namespace {

// The io pointer is the Bytes object that makePNG registered, so the output grows by each piece
// libpng hands over.
void pngWrite(png_structp png, png_bytep data, std::size_t n) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}
// Memory needs no flushing, but with a null here libpng would fall back to its own flush for stdio
// files.
void pngFlush(png_structp) {}

}  // namespace

// The samples must already be packed in rows as PNG stores them, and height must not be 0 because
// it divides their size. The palette holds RGB triples. trns is one alpha per palette entry for
// palette images, and otherwise a single transparent colour.
Bytes makePNG(int width, int height, int colourType, int bitDepth, const Bytes& samples,
              const std::vector<std::uint8_t>& paletteRGB, const Bytes& trns) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports errors by jumping back to this point, where they become an exception.
  if (setjmp(png_jmpbuf(png))) throw std::runtime_error("png writer failed");
  png_set_write_fn(png, &out, pngWrite, pngFlush);
  png_set_IHDR(png, info, width, height, bitDepth, colourType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (!paletteRGB.empty()) {
    std::vector<png_color> palette(paletteRGB.size() / 3);
    for (std::size_t i = 0; i < palette.size(); ++i)
      palette[i] = {paletteRGB[3 * i], paletteRGB[3 * i + 1], paletteRGB[3 * i + 2]};
    png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  }
  if (!trns.empty()) {
    if (colourType == PNG_COLOR_TYPE_PALETTE) {
      png_set_tRNS(png, info, trns.data(), static_cast<int>(trns.size()), nullptr);
    } else {
      // Three bytes are read even for a grey image, which uses the first, so trns needs at least
      // three.
      png_color_16 colour{};
      colour.red = trns[0];
      colour.green = trns[1];
      colour.blue = trns[2];
      colour.gray = trns[0];
      png_set_tRNS(png, info, nullptr, 0, &colour);
    }
  }
  png_write_info(png, info);
  // Taken from the data and not from the width, so that it holds for any bit depth: 24 bytes in 2
  // rows give 12 each.
  const std::size_t rowBytes = samples.size() / height;
  for (int y = 0; y < height; ++y) png_write_row(png, samples.data() + y * rowBytes);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// Encodes the samples with the given settings. The order of the libjpeg calls matters: defaults
// overwrite earlier choices, and choosing a colour space resets the component settings and the
// Adobe flag.
Bytes encodeJPEG(int width, int height, int components, const Bytes& samples, const JpegSettings& settings) {
  jpeg_compress_struct info{};
  jpeg_error_mgr err{};
  info.err = jpeg_std_error(&err);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = width;
  info.image_height = height;
  info.input_components = components;
  info.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 3 ? JCS_RGB : JCS_CMYK;
  // Needs in_color_space, and picks YCbCr for RGB input.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, settings.quality, TRUE);
  // Stores the components as RGB, without the usual conversion to YCbCr.
  if (components == 3 && settings.keepRGB) jpeg_set_colorspace(&info, JCS_RGB);
  if (components == 4) {
    jpeg_set_colorspace(&info, JCS_CMYK);
    // Choosing CMYK has just switched the Adobe marker on, so the wish for none must come
    // afterwards.
    info.write_Adobe_marker = settings.adobe ? TRUE : FALSE;
  }
  // Sampling factors may be given for fewer components than the image has; the others keep their
  // defaults. Surplus entries are ignored.
  for (std::size_t c = 0; c < settings.sampling.size() && c < static_cast<std::size_t>(info.num_components); ++c) {
    info.comp_info[c].h_samp_factor = settings.sampling[c].first;
    info.comp_info[c].v_samp_factor = settings.sampling[c].second;
  }
  info.restart_in_rows = settings.restartRows;
  // The scan script depends on the component count and colour space, so both must be settled by
  // now.
  if (settings.progressive) jpeg_simple_progression(&info);
  info.optimize_coding = settings.optimize ? TRUE : FALSE;
  info.arith_code = settings.arithmetic ? TRUE : FALSE;
  jpeg_start_compress(&info, TRUE);
  // libjpeg accepts extra markers after the start of compression and before the first row, which
  // puts them ahead of the frame header.
  for (const Marker& m : settings.markers)
    jpeg_write_marker(&info, m.code, m.data.data(), static_cast<unsigned>(m.data.size()));
  const std::size_t rowBytes = static_cast<std::size_t>(width) * components;
  while (info.next_scanline < info.image_height) {
    // The library takes a non-const row but just reads from it.
    JSAMPROW row = const_cast<JSAMPLE*>(samples.data() + info.next_scanline * rowBytes);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  // jpeg_mem_dest allocates the buffer with malloc and may replace it as it grows. Pointer and
  // size are final after jpeg_finish_compress, and the caller has to free the memory.
  Bytes out(buffer, buffer + size);
  std::free(buffer);
  return out;
}

// A slope that wraps past 255: x = 50, y = 10, c = 2 gives 40 + 200 + 20 + 60 = 320, stored as 64.
Bytes gradient(int width, int height, int components) {
  Bytes s(static_cast<std::size_t>(width) * height * components);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < components; ++c)
        s[(static_cast<std::size_t>(y) * width + x) * components + c] =
            static_cast<std::uint8_t>(40 + x * 4 + y * 2 + c * 30);
  return s;
}

Bytes flat(int width, int height, int components, std::uint8_t value) {
  return Bytes(static_cast<std::size_t>(width) * height * components, value);
}

// Smooth waves with slight noise. The noise is a xorshift sequence from a fixed seed, so the same
// arguments give the same samples in each run. Components can number at most four, the size of
// base.
Bytes smoothSamples(int width, int height, int components) {
  Bytes s(static_cast<std::size_t>(width) * height * components);
  std::uint32_t noise = 2463534242u;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      noise ^= noise << 13;
      noise ^= noise >> 17;
      noise ^= noise << 5;
      const double fx = x / double(width), fy = y / double(height);
      const int base[4] = {int(128 + 100 * std::sin(6 * fx + 2 * fy)), int(128 + 100 * std::cos(5 * fy - 3 * fx)),
                           int(60 + 150 * fx * fy), int(255 - 40 * fy)};
      // Each component takes three other bits of the noise, which adds −3 to 4. The clamp matters
      // for the fourth component, where 255 + 4 would otherwise wrap to 3.
      for (int c = 0; c < components; ++c)
        s[(static_cast<std::size_t>(y) * width + x) * components + c] =
            static_cast<std::uint8_t>(std::clamp(base[c] + int(noise >> (8 * c) & 7) - 3, 0, 255));
    }
  return s;
}

namespace {

// pub must stay the first member, because oracleExit casts the library's error pointer back to the
// whole struct.
struct OracleError {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};

// libjpeg's own handler would end the process. This one returns to the setjmp in oracleRun, which
// then reports failure.
void oracleExit(j_common_ptr info) { std::longjmp(reinterpret_cast<OracleError*>(info->err)->jump, 1); }
void oracleQuiet(j_common_ptr) {}

// Plain data only between setjmp and longjmp.
bool oracleRun(jpeg_decompress_struct* info, OracleError* err, const Bytes* file, Decoded* out) {
  if (setjmp(err->jump) != 0) return false;
  jpeg_mem_src(info, file->data(), static_cast<unsigned long>(file->size()));
  if (jpeg_read_header(info, TRUE) != JPEG_HEADER_OK) return false;
  // Set after the header is read, which chooses a default, and before decompression starts. On a
  // little-endian machine each pixel then reads as 0xAARRGGBB.
  info->out_color_space = JCS_EXT_BGRA;
  if (!jpeg_start_decompress(info)) return false;
  // The output size is known once decompression has started.
  out->width = static_cast<int>(info->output_width);
  out->height = static_cast<int>(info->output_height);
  out->pixels.resize(static_cast<std::size_t>(out->width) * out->height);
  while (info->output_scanline < info->output_height) {
    JSAMPROW row = reinterpret_cast<JSAMPROW>(out->pixels.data() + std::size_t{info->output_scanline} * out->width);
    if (jpeg_read_scanlines(info, &row, 1) != 1) return false;
  }
  return jpeg_finish_decompress(info) != 0;
}

}  // namespace

// On failure ok is false and the pixels are empty, though width and height may already be set if
// the error came late.
Decoded decodeWithLibjpeg(const Bytes& file) {
  Decoded out;
  if (file.empty()) return out;  // the memory source refuses an empty buffer
  jpeg_decompress_struct info{};
  OracleError err{};
  info.err = jpeg_std_error(&err.pub);
  // jpeg_std_error fills in all handlers, so the replacements have to follow it.
  err.pub.error_exit = oracleExit;
  err.pub.output_message = oracleQuiet;
  jpeg_create_decompress(&info);
  out.ok = oracleRun(&info, &err, &file, &out);
  // Errors inside oracleRun come back as false, so the decompressor is released on that path too.
  jpeg_destroy_decompress(&info);
  // Rows decoded before an error are not handed out as a result.
  if (!out.ok) out.pixels.clear();
  return out;
}

// Lists each segment as start, end and marker code. It begins at 2, behind the start-of-image
// marker, and stops at the end marker or where no 0xFF stands.
std::vector<Segment> jpegSegments(const Bytes& f) {
  std::vector<Segment> out;
  std::size_t at = 2;
  while (at + 1 < f.size() && f[at] == 0xFF) {
    const int marker = f[at + 1];
    if (marker == 0xD9) {
      out.push_back({at, at + 2, marker});
      break;
    }
    if (at + 3 >= f.size()) break;
    // The length counts its own two bytes but not the marker: a segment at 2 with length 67 ends
    // at 2 + 2 + 67 = 71.
    std::size_t end = at + 2 + (std::size_t{f[at + 2]} << 8 | f[at + 3]);
    if (marker == 0xDA) {
      // Entropy-coded data runs to the next marker other than a stuffed zero
      // or a restart marker.
      while (end + 1 < f.size() && !(f[end] == 0xFF && f[end + 1] != 0 && (f[end + 1] < 0xD0 || f[end + 1] > 0xD7)))
        ++end;
    }
    // In a truncated file a length may point past the end, so the last segment is cut to the bytes
    // there are.
    out.push_back({at, std::min(end, f.size()), marker});
    at = end;
  }
  return out;
}

// Changes the size declared in the first frame header of a copy and leaves the coded data alone.
// 0xC4 and 0xC8 lie among the frame markers but do not begin a frame.
Bytes withFrameSize(Bytes file, std::uint16_t width, std::uint16_t height) {
  for (const Segment& s : jpegSegments(file))
    if (s.marker >= 0xC0 && s.marker <= 0xCA && s.marker != 0xC4 && s.marker != 0xC8) {
      // Marker, length and precision take five bytes, then come the height and the width, high
      // byte first.
      file[s.at + 5] = static_cast<std::uint8_t>(height >> 8);
      file[s.at + 6] = static_cast<std::uint8_t>(height);
      file[s.at + 7] = static_cast<std::uint8_t>(width >> 8);
      file[s.at + 8] = static_cast<std::uint8_t>(width);
      return file;
    }
  throw std::runtime_error("no frame header");
}

// Cuts the profile into count pieces and emits the ones listed in numbers, in that order, so that
// a test can swap, repeat or omit some. Numbers start at 1.
std::vector<Marker> iccMarkers(const Bytes& profile, const std::vector<int>& numbers, int count) {
  std::vector<Marker> out;
  // Rounded up, so the last piece may be shorter: 10 bytes in 3 pieces give 4, 4 and 2.
  const std::size_t piece = (profile.size() + count - 1) / count;
  for (int n : numbers) {
    Marker m{JPEG_APP0 + 2, {}};
    const char tag[] = "ICC_PROFILE";
    m.data.assign(tag, tag + 12);  // with its NUL
    m.data.push_back(static_cast<std::uint8_t>(n));
    m.data.push_back(static_cast<std::uint8_t>(count));
    // Both bounds stop at the profile's end, so a number beyond the last piece yields a marker
    // without profile bytes.
    const std::size_t from = std::min(profile.size(), (n - 1) * piece);
    const std::size_t to = std::min(profile.size(), n * piece);
    m.data.insert(m.data.end(), profile.begin() + from, profile.begin() + to);
    out.push_back(m);
  }
  return out;
}

// Reads through at(), so an offset outside the data throws instead of reading past it.
std::uint32_t get32(const Bytes& b, std::size_t at) {
  return std::uint32_t{b.at(at)} << 24 | std::uint32_t{b.at(at + 1)} << 16 | std::uint32_t{b.at(at + 2)} << 8 |
         b.at(at + 3);
}
void set32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.at(at + i) = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}
// Keeps the low 16 bits; put32 relies on that order to write its high half first.
void put16(Bytes& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}
void put32(Bytes& b, std::uint32_t v) {
  put16(b, v >> 16);
  put16(b, v & 0xFFFF);
}
void putSig(Bytes& b, const char* sig) { b.insert(b.end(), sig, sig + 4); }

namespace {

// The profile's bytes; the profile is closed.
Bytes saved(cmsHPROFILE p) {
  cmsUInt32Number size = 0;
  // With a null buffer Little CMS just reports the size needed, and the second call fills the
  // buffer.
  cmsSaveProfileToMem(p, nullptr, &size);
  Bytes out(size);
  cmsSaveProfileToMem(p, out.data(), &size);
  cmsCloseProfile(p);
  return out;
}

// Writes the float's bit pattern high byte first: 1.0 becomes 3F 80 00 00.
void putFloat(Bytes& b, float f) {
  std::uint32_t v = 0;
  std::memcpy(&v, &f, 4);
  put32(b, v);
}

// Inks to PCS Lab for the lookup table: a plain subtractive mix.
cmsInt32Number inksToLab(const cmsUInt16Number in[], cmsUInt16Number out[], void*) {
  // Black scales down all three colours. No ink at all gives L = 100, and full black gives L = 0.
  const double k = 1 - in[3] / 65535.0;
  const double rgb[3] = {(1 - in[0] / 65535.0) * k, (1 - in[1] / 65535.0) * k, (1 - in[2] / 65535.0) * k};
  cmsCIELab lab{};
  lab.L = 100 * (0.3 * rgb[0] + 0.59 * rgb[1] + 0.11 * rgb[2]);
  lab.a = 60 * (rgb[0] - rgb[1]);
  lab.b = 60 * (rgb[1] - rgb[2]);
  cmsFloat2LabEncoded(out, &lab);
  return TRUE;
}

}  // namespace

Bytes sRGBProfile() { return saved(cmsCreate_sRGBProfile()); }

Bytes matrixShaperProfile() {
  cmsCIExyY white{};
  cmsWhitePointFromTemp(&white, 6504);
  const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1}, {0.30, 0.60, 1}, {0.15, 0.06, 1}};
  cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
  cmsToneCurve* curves[3] = {gamma, gamma, gamma};
  cmsHPROFILE p = cmsCreateRGBProfile(&white, &primaries, curves);
  // The three array entries are the same curve, and the profile holds its own copy by now, so it
  // is freed once.
  cmsFreeToneCurve(gamma);
  return saved(p);
}

// The table has points^4 nodes, one axis per ink, so the size grows fast: 9 points make 6561 nodes
// of three values.
Bytes cmykLutProfile(int points) {
  cmsHPROFILE p = cmsCreateProfilePlaceholder(nullptr);
  cmsSetProfileVersion(p, 4.3);
  cmsSetDeviceClass(p, cmsSigOutputClass);
  cmsSetColorSpace(p, cmsSigCmykData);
  cmsSetPCS(p, cmsSigLabData);
  cmsPipeline* lut = cmsPipelineAlloc(nullptr, 4, 3);
  cmsStage* clut = cmsStageAllocCLut16bit(nullptr, static_cast<cmsUInt32Number>(points), 4, 3, nullptr);
  cmsStageSampleCLut16bit(clut, inksToLab, nullptr, 0);
  // lutAtoB: device curves, the table, PCS curves (identities).
  cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocToneCurves(nullptr, 4, nullptr));
  // The pipeline takes over the stage, so freeing the pipeline below also frees the table.
  cmsPipelineInsertStage(lut, cmsAT_END, clut);
  cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
  cmsWriteTag(p, cmsSigAToB0Tag, lut);
  cmsPipelineFree(lut);
  return saved(p);
}

// Lays out a multi-process tag by hand so that all stages point at one curve set, and all its
// channels at one curve. The profile stays small while the processing it describes grows with the
// stages. CMYK gets a final matrix, since the tag must end in three channels.
Bytes profileOfCurveStages(bool cmyk, std::uint32_t stages, std::uint16_t segments) {
  const std::uint32_t channels = cmyk ? 4 : 3;
  // A curve: 'curf', the breakpoints between its segments, identity
  // formula segments (Y = (1 X + 0)^1 + 0).
  Bytes curve;
  putSig(curve, "curf");
  put32(curve, 0);
  put16(curve, segments);
  put16(curve, 0);
  // There is one breakpoint fewer than segments: four segments meet at 0.25, 0.5 and 0.75.
  for (std::uint32_t i = 1; i < segments; ++i) putFloat(curve, static_cast<float>(i) / segments);
  for (std::uint32_t i = 0; i < segments; ++i) {
    putSig(curve, "parf");
    put32(curve, 0);
    put16(curve, 0);
    put16(curve, 0);
    for (float v : {1.0f, 1.0f, 0.0f, 0.0f}) putFloat(curve, v);
  }
  // The curve set: every channel's position names the one curve.
  Bytes set;
  putSig(set, "cvst");
  put32(set, 0);
  put16(set, channels);
  put16(set, channels);
  for (std::uint32_t c = 0; c < channels; ++c) {
    // The curve starts behind the 12-byte header and an 8-byte entry per channel, so at 36 for
    // three channels.
    put32(set, 12 + 8 * channels);
    put32(set, static_cast<std::uint32_t>(curve.size()));
  }
  set.insert(set.end(), curve.begin(), curve.end());
  Bytes matrix;
  if (cmyk) {
    putSig(matrix, "matf");
    put32(matrix, 0);
    put16(matrix, 4);
    put16(matrix, 3);
    // Twelve factors take four inks to three outputs, and three zero offsets follow.
    for (int i = 0; i < 12; ++i) putFloat(matrix, 0.2f);
    for (int i = 0; i < 3; ++i) putFloat(matrix, 0.0f);
  }
  const std::uint32_t elements = stages + (cmyk ? 1 : 0);
  Bytes tag;
  putSig(tag, "mpet");
  put32(tag, 0);
  put16(tag, channels);
  put16(tag, 3);
  put32(tag, elements);
  // Offsets count from the tag's start: 16 header bytes, then 8 per element. Two stages and a
  // matrix put the set at 40.
  const std::uint32_t setAt = 16 + 8 * elements;
  for (std::uint32_t i = 0; i < stages; ++i) {
    put32(tag, setAt);
    put32(tag, static_cast<std::uint32_t>(set.size()));
  }
  if (cmyk) {
    put32(tag, setAt + static_cast<std::uint32_t>(set.size()));
    put32(tag, static_cast<std::uint32_t>(matrix.size()));
  }
  // The set and then the matrix, as the offsets above assume.
  tag.insert(tag.end(), set.begin(), set.end());
  tag.insert(tag.end(), matrix.begin(), matrix.end());
  cmsHPROFILE p = cmsCreateProfilePlaceholder(nullptr);
  cmsSetProfileVersion(p, 4.3);
  cmsSetDeviceClass(p, cmsSigInputClass);
  cmsSetColorSpace(p, cmyk ? cmsSigCmykData : cmsSigRgbData);
  cmsSetPCS(p, cmsSigXYZData);
  // Written raw, so the shared offsets stay as they are and are not expanded into separate copies.
  cmsWriteRawTag(p, cmsSigDToB0Tag, tag.data(), static_cast<cmsUInt32Number>(tag.size()));
  return saved(p);
}

// Spreads three channels over any number of inputs and feeds them to a table with two points per
// axis. It has 2^inputs nodes, so 8 inputs mean 256 nodes of three values.
Bytes profileOfLookupTable(std::uint32_t inputs) {
  cmsPipeline* pipeline = cmsPipelineAlloc(nullptr, 3, 3);
  std::vector<double> spread(3 * std::size_t{inputs}, 1.0 / 3);
  // One row per table input, each of them the mean of the three channels.
  cmsPipelineInsertStage(pipeline, cmsAT_END, cmsStageAllocMatrix(nullptr, inputs, 3, spread.data(), nullptr));
  cmsPipelineInsertStage(pipeline, cmsAT_END, cmsStageAllocCLutFloat(nullptr, 2, inputs, 3, nullptr));
  cmsHPROFILE p = cmsCreateProfilePlaceholder(nullptr);
  cmsSetProfileVersion(p, 4.3);
  cmsSetDeviceClass(p, cmsSigInputClass);
  cmsSetColorSpace(p, cmsSigRgbData);
  cmsSetPCS(p, cmsSigXYZData);
  cmsWriteTag(p, cmsSigDToB0Tag, pipeline);
  cmsPipelineFree(pipeline);
  return saved(p);
}

namespace {

// Light (RGB) or inks (CMYK) from 0 to 1 to Lab, mixed plainly.
cmsCIELab mixToLab(const double* in, int channels) {
  double rgb[3];
  if (channels == 4) {
    for (int c = 0; c < 3; ++c) rgb[c] = (1 - in[c]) * (1 - in[3]);
  } else {
    for (int c = 0; c < 3; ++c) rgb[c] = in[c];
  }
  cmsCIELab lab{};
  // The weights add up to 1, so white gives L = 100 with a and b at 0, and pure red gives L = 30,
  // a = 60, b = 0.
  lab.L = 100 * (0.3 * rgb[0] + 0.59 * rgb[1] + 0.11 * rgb[2]);
  lab.a = 60 * (rgb[0] - rgb[1]);
  lab.b = 60 * (rgb[1] - rgb[2]);
  return lab;
}

cmsInt32Number sampleToLab(const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo) {
  const int channels = *static_cast<const int*>(cargo);
  // Four slots serve both RGB and CMYK.
  double v[4] = {};
  for (int c = 0; c < channels; ++c) v[c] = in[c] / 65535.0;
  const cmsCIELab lab = mixToLab(v, channels);
  cmsFloat2LabEncoded(out, &lab);
  return TRUE;
}

// The float form of sampleToLab: inputs already run from 0 to 1, and Lab is written in its real
// units without 16-bit encoding.
cmsInt32Number sampleToLabFloat(const cmsFloat32Number in[], cmsFloat32Number out[], void* cargo) {
  const int channels = *static_cast<const int*>(cargo);
  double v[4] = {};
  for (int c = 0; c < channels; ++c) v[c] = in[c];
  const cmsCIELab lab = mixToLab(v, channels);
  out[0] = static_cast<cmsFloat32Number>(lab.L);
  out[1] = static_cast<cmsFloat32Number>(lab.a);
  out[2] = static_cast<cmsFloat32Number>(lab.b);
  return TRUE;
}

// Lab to the device: grey of the lightness (no black ink).
cmsInt32Number sampleFromLab(const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo) {
  const int channels = *static_cast<const int*>(cargo);
  // Full lightness is 65535, which as ink means none, so CMYK takes the complement.
  const cmsUInt16Number grey = channels == 4 ? static_cast<cmsUInt16Number>(65535 - in[0]) : in[0];
  for (int c = 0; c < channels; ++c) out[c] = c == 3 ? 0 : grey;
  return TRUE;
}

// Tabulated curves of `entries` entries, slightly bent.
cmsStage* tabulatedCurves(cmsUInt32Number channels, int entries) {
  // At least two entries are needed, because the step divides by entries − 1. With three, the
  // middle one is 65535 × 0.5^0.9, rounded to 35119.
  std::vector<cmsUInt16Number> table(static_cast<std::size_t>(entries));
  for (int i = 0; i < entries; ++i)
    table[i] = static_cast<cmsUInt16Number>(65535.0 * std::pow(i / (entries - 1.0), 0.9) + 0.5);
  cmsToneCurve* curve = cmsBuildTabulatedToneCurve16(nullptr, static_cast<cmsUInt32Number>(entries), table.data());
  std::vector<cmsToneCurve*> curves(channels, curve);
  cmsStage* stage = cmsStageAllocToneCurves(nullptr, channels, curves.data());
  // The stage made its own copies, so the one shared curve is freed here.
  cmsFreeToneCurve(curve);
  return stage;
}

}  // namespace

// Builds an output profile whose table is stored in the form that tag asks for. bToA gets the
// forward table as well as the one from Lab back to the device.
Bytes lookupTableProfile(TableTag tag, bool cmyk, int points, int curveEntries) {
  int channels = cmyk ? 4 : 3;
  const auto n = static_cast<cmsUInt32Number>(channels);
  const auto grid = static_cast<cmsUInt32Number>(points);
  cmsHPROFILE p = cmsCreateProfilePlaceholder(nullptr);
  // The profile version steers which tag type Little CMS writes: the older table types for version
  // 2, the newer ones for version 4.
  cmsSetProfileVersion(p, tag == TableTag::lut8 || tag == TableTag::lut16 ? 2.1 : 4.3);
  cmsSetDeviceClass(p, cmsSigOutputClass);
  cmsSetColorSpace(p, cmyk ? cmsSigCmykData : cmsSigRgbData);
  cmsSetPCS(p, cmsSigLabData);
  cmsPipeline* lut = cmsPipelineAlloc(nullptr, n, 3);
  if (tag == TableTag::elements) {
    cmsStage* clut = cmsStageAllocCLutFloat(nullptr, grid, n, 3, nullptr);
    // The address of channels travels as cargo, which is why it is a plain int and not const.
    cmsStageSampleCLutFloat(clut, sampleToLabFloat, &channels, 0);
    cmsPipelineInsertStage(lut, cmsAT_END, clut);
    cmsWriteTag(p, cmsSigDToB0Tag, lut);
  } else {
    cmsStage* clut = cmsStageAllocCLut16bit(nullptr, grid, n, 3, nullptr);
    cmsStageSampleCLut16bit(clut, sampleToLab, &channels, 0);
    cmsPipelineInsertStage(lut, cmsAT_END, tabulatedCurves(n, curveEntries));
    cmsPipelineInsertStage(lut, cmsAT_END, clut);
    cmsPipelineInsertStage(lut, cmsAT_END, tabulatedCurves(3, curveEntries));
    // Without this flag the version 2 table would be saved with 16 bits.
    if (tag == TableTag::lut8) cmsPipelineSetSaveAs8bitsFlag(lut, TRUE);
    cmsWriteTag(p, cmsSigAToB0Tag, lut);
  }
  cmsPipelineFree(lut);
  if (tag == TableTag::bToA) {
    cmsPipeline* back = cmsPipelineAlloc(nullptr, 3, n);
    cmsStage* clut = cmsStageAllocCLut16bit(nullptr, grid, 3, n, nullptr);
    // Here channels counts the outputs, since the inputs are the three Lab values.
    cmsStageSampleCLut16bit(clut, sampleFromLab, &channels, 0);
    cmsPipelineInsertStage(back, cmsAT_END, tabulatedCurves(3, curveEntries));
    cmsPipelineInsertStage(back, cmsAT_END, clut);
    cmsPipelineInsertStage(back, cmsAT_END, tabulatedCurves(n, curveEntries));
    cmsWriteTag(p, cmsSigBToA0Tag, back);
    cmsPipelineFree(back);
  }
  return saved(p);
}

// Returns a tag's offset and size. The tag count is at byte 128, and entries of 12 bytes follow:
// signature, offset, size. An absent tag throws.
std::pair<std::uint32_t, std::uint32_t> tagPlace(const Bytes& profile, const char* sig) {
  for (std::uint32_t t = 0; t < get32(profile, 128); ++t) {
    const std::size_t entry = 132 + 12 * std::size_t{t};
    if (std::memcmp(profile.data() + entry, sig, 4) == 0) return {get32(profile, entry + 4), get32(profile, entry + 8)};
  }
  throw std::runtime_error(std::string("no tag ") + sig);
}

// Changes the declared number of grid points and leaves the table data alone, so the two disagree
// unless points is the old value. Where the number is kept depends on the tag's type.
Bytes declaringGrid(Bytes profile, const char* sig, std::uint8_t points) {
  const std::size_t tag = tagPlace(profile, sig).first;
  const char* type = reinterpret_cast<const char*>(profile.data() + tag);
  if (std::memcmp(type, "mft1", 4) == 0 || std::memcmp(type, "mft2", 4) == 0) {
    profile.at(tag + 10) = points;
    return profile;
  }
  if (std::memcmp(type, "mAB ", 4) == 0 || std::memcmp(type, "mBA ", 4) == 0) {
    // These types hold the table's offset at byte 24 and the input channel count at byte 8. The
    // table begins with one grid byte per input.
    const std::size_t grid = tag + get32(profile, tag + 24);
    for (std::size_t i = 0; i < profile.at(tag + 8); ++i) profile.at(grid + i) = points;
    return profile;
  }
  if (std::memcmp(type, "mpet", 4) == 0) {
    // Walks the elements to the first table and patches that one; its input count is at byte 8 and
    // its grid bytes start at byte 12.
    for (std::uint32_t i = 0; i < get32(profile, tag + 12); ++i) {
      const std::size_t element = tag + get32(profile, tag + 16 + 8 * std::size_t{i});
      if (std::memcmp(profile.data() + element, "clut", 4) != 0) continue;
      const std::size_t inputs = std::size_t{profile.at(element + 8)} << 8 | profile.at(element + 9);
      for (std::size_t d = 0; d < inputs; ++d) profile.at(element + 12 + d) = points;
      return profile;
    }
  }
  throw std::runtime_error(std::string("no lookup table in tag ") + sig);
}

}  // namespace fixtures

namespace fixtures {

const char* name(Ends e) { return e == Ends::Told ? "told" : e == Ends::ShortRead ? "short read" : "empty read"; }

// Serves the first failAt bytes and nothing after them, so failAt must not exceed the data's size.
// Equal to it, the data simply ends.
TestStorage::TestStorage(Bytes bytes, std::size_t failAt, Ends ends)
    : m_bytes(std::move(bytes)), m_failAt(failAt), m_ends(ends) {
  m_mode = YQ::GP::StorageModeRead;
  m_state = YQ::GP::StorageOk;
}

std::uint64_t TestStorage::read(void* buffer, std::uint64_t count) {
  // After a failure reads give nothing until a seek succeeds, while reading at the end is still
  // allowed.
  if (m_state != YQ::GP::StorageOk && m_state != YQ::GP::StorageAtEnd) return 0;
  const std::uint64_t n = m_at >= m_failAt ? 0 : std::min<std::uint64_t>(count, m_failAt - m_at);
  if (n != 0) std::memcpy(buffer, m_bytes.data() + m_at, n);
  m_at += n;
  // In this mode a short read is still fine and the next empty one tells why. With failAt 6 of 10
  // bytes, reads of 4 give 4, 2 and 0, and the last one fails. In the other modes the read that
  // gives 2 has already failed.
  if (m_ends == Ends::EmptyRead)
    m_state = n == count                   ? YQ::GP::StorageOk
              : m_failAt == m_bytes.size() ? YQ::GP::StorageAtEnd
              : n == 0                     ? YQ::GP::StorageFailed
                                           : YQ::GP::StorageOk;
  else
    m_state = n < count ? YQ::GP::StorageFailed : m_at == m_bytes.size() ? YQ::GP::StorageAtEnd : YQ::GP::StorageOk;
  return n;
}

// A position of −1 tells the reader that it is unknown.
std::int64_t TestStorage::tell() { return m_ends == Ends::Told ? static_cast<std::int64_t>(m_at) : -1; }

void TestStorage::seek(std::int64_t offset, int mode) {
  const std::int64_t base = mode == YQ::GP::SeekFromBeginning ? 0
                            : mode == YQ::GP::SeekFromCurrent ? static_cast<std::int64_t>(m_at)
                                                              : static_cast<std::int64_t>(m_bytes.size());
  // Seeking works just in the mode that also tells its position. A refused seek leaves the
  // position where it was.
  if (m_ends != Ends::Told || base + offset < 0 || base + offset > static_cast<std::int64_t>(m_bytes.size())) {
    m_state = YQ::GP::StorageFailed;
    return;
  }
  m_at = static_cast<std::size_t>(base + offset);
  // A valid seek also clears an earlier failure. It may go past failAt, where the next read finds
  // nothing.
  m_state = m_at == m_bytes.size() ? YQ::GP::StorageAtEnd : YQ::GP::StorageOk;
}

}  // namespace fixtures
