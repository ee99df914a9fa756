#pragma once
// Picture files made in the tests: PNG through libpng's writer, JPEG through
// libjpeg's, ICC profiles through Little CMS, all in memory.
#include <cstdint>
#include <vector>

namespace fixtures {

using Bytes = std::vector<std::uint8_t>;

// A PNG of the given colour type and bit depth from raw sample rows (as
// libpng takes them); palette and tRNS when given.
Bytes makePNG(int width, int height, int colourType, int bitDepth, const Bytes& samples,
              const std::vector<std::uint8_t>& paletteRGB = {}, const Bytes& trns = {});

struct Marker {
  int code;  // JPEG_APP0 + n
  Bytes data;
};

// A JPEG of components 1 (grey), 3 (RGB samples; stored as YCbCr unless
// keepRGB) or 4 (CMYK samples, with an Adobe marker when adobe), quality 95,
// with extra markers written after the header.
Bytes makeJPEG(int width, int height, int components, const Bytes& samples, bool keepRGB = false,
               const std::vector<Marker>& markers = {}, bool adobe = false);

// APP2 markers carrying `profile` split into `pieces` (numbered 1..pieces of
// count `count`, in the order given by `numbers`).
std::vector<Marker> iccMarkers(const Bytes& profile, const std::vector<int>& numbers, int count);

Bytes sRGBProfile();

}  // namespace fixtures
