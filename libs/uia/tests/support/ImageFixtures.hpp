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

// How encodeJPEG codes: progressive (libjpeg's scan script), optimised
// Huffman tables, arithmetic coding, quality.
struct JpegSettings {
  bool progressive = false;
  bool optimize = false;
  bool arithmetic = false;
  int quality = 95;
};

// A JPEG of components 1 (grey), 3 (RGB samples, stored as YCbCr 4:2:0) or
// 4 (CMYK samples, no Adobe marker).
Bytes encodeJPEG(int width, int height, int components, const Bytes& samples, const JpegSettings& settings);

// The oracle: libjpeg-turbo's own decoder over its memory source, to BGRA
// (grey and YCbCr files). Whether it read the file, and the pixels
// (0xAARRGGBB, one word a pixel).
struct Decoded {
  bool ok = false;
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;
};
Decoded decodeWithLibjpeg(const Bytes& file);

// The marker segments of a JPEG after its SOI: where each starts (at its
// 0xFF), where it ends (a scan's entropy-coded data counted in its SOS
// segment), and its marker code; the EOI is the last.
struct Segment {
  std::size_t at;
  std::size_t end;
  int marker;
};
std::vector<Segment> jpegSegments(const Bytes& file);

// The file with the width and height of its frame header replaced.
Bytes withFrameSize(Bytes file, std::uint16_t width, std::uint16_t height);

// APP2 markers carrying `profile` split into `pieces` (numbered 1..pieces of
// count `count`, in the order given by `numbers`).
std::vector<Marker> iccMarkers(const Bytes& profile, const std::vector<int>& numbers, int count);

Bytes sRGBProfile();

}  // namespace fixtures
