#include "support/ImageFixtures.hpp"

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <jpeglib.h>
#include <lcms2.h>
#include <png.h>

namespace fixtures {

namespace {

void pngWrite(png_structp png, png_bytep data, std::size_t n) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}
void pngFlush(png_structp) {}

}  // namespace

Bytes makePNG(int width, int height, int colourType, int bitDepth, const Bytes& samples,
              const std::vector<std::uint8_t>& paletteRGB, const Bytes& trns) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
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
      png_color_16 colour{};
      colour.red = trns[0];
      colour.green = trns[1];
      colour.blue = trns[2];
      colour.gray = trns[0];
      png_set_tRNS(png, info, nullptr, 0, &colour);
    }
  }
  png_write_info(png, info);
  const std::size_t rowBytes = samples.size() / height;
  for (int y = 0; y < height; ++y) png_write_row(png, samples.data() + y * rowBytes);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

Bytes makeJPEG(int width, int height, int components, const Bytes& samples, bool keepRGB,
               const std::vector<Marker>& markers, bool adobe) {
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
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 95, TRUE);
  if (components == 3 && keepRGB) jpeg_set_colorspace(&info, JCS_RGB);
  if (components == 4) {
    jpeg_set_colorspace(&info, JCS_CMYK);
    info.write_Adobe_marker = adobe ? TRUE : FALSE;
  }
  jpeg_start_compress(&info, TRUE);
  for (const Marker& m : markers) jpeg_write_marker(&info, m.code, m.data.data(), static_cast<unsigned>(m.data.size()));
  const std::size_t rowBytes = static_cast<std::size_t>(width) * components;
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<JSAMPLE*>(samples.data() + info.next_scanline * rowBytes);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  Bytes out(buffer, buffer + size);
  std::free(buffer);
  return out;
}

std::vector<Marker> iccMarkers(const Bytes& profile, const std::vector<int>& numbers, int count) {
  std::vector<Marker> out;
  const std::size_t piece = (profile.size() + count - 1) / count;
  for (int n : numbers) {
    Marker m{JPEG_APP0 + 2, {}};
    const char tag[] = "ICC_PROFILE";
    m.data.assign(tag, tag + 12);  // with its NUL
    m.data.push_back(static_cast<std::uint8_t>(n));
    m.data.push_back(static_cast<std::uint8_t>(count));
    const std::size_t from = std::min(profile.size(), (n - 1) * piece);
    const std::size_t to = std::min(profile.size(), n * piece);
    m.data.insert(m.data.end(), profile.begin() + from, profile.begin() + to);
    out.push_back(m);
  }
  return out;
}

Bytes sRGBProfile() {
  cmsHPROFILE p = cmsCreate_sRGBProfile();
  cmsUInt32Number size = 0;
  cmsSaveProfileToMem(p, nullptr, &size);
  Bytes out(size);
  cmsSaveProfileToMem(p, out.data(), &size);
  cmsCloseProfile(p);
  return out;
}

}  // namespace fixtures
