#pragma once
// Picture files made in the tests and the benchmarks: PNG through libpng's
// writer, JPEG through libjpeg's, ICC profiles through Little CMS, all in
// memory.
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "yq/gp/storage/IStorage.hpp"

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

// How encodeJPEG codes: progressive (libjpeg's scan script), optimised
// Huffman tables, arithmetic coding, quality (libjpeg's own default is 75);
// RGB samples stored as RGB (with libjpeg's Adobe marker) rather than YCbCr;
// an Adobe marker on CMYK files; extra markers written after the header;
// a restart marker after every `restartRows` rows of MCUs (none when 0);
// each component's sampling factors, horizontal and vertical (libjpeg's
// defaults when empty).
struct JpegSettings {
  bool progressive = false;
  bool optimize = false;
  bool arithmetic = false;
  int quality = 95;
  bool keepRGB = false;
  bool adobe = false;
  std::vector<Marker> markers = {};
  int restartRows = 0;
  std::vector<std::pair<int, int>> sampling = {};
};

// A JPEG through libjpeg-turbo's encoder and memory destination, from rows
// of samples: components 1 (grey), 3 (RGB, stored as YCbCr 4:2:0 unless
// keepRGB) or 4 (CMYK).
Bytes encodeJPEG(int width, int height, int components, const Bytes& samples, const JpegSettings& settings = {});

// Samples of `components` channels a pixel: a gradient (40 + 4x + 2y + 30c,
// modulo 256) and a single value.
Bytes gradient(int width, int height, int components);
Bytes flat(int width, int height, int components, std::uint8_t value = 128);

// Smooth colour fields with a little noise, which compress like a photograph
// or a rendered screen, not like static: red, green, blue, then a fourth
// channel (alpha or black), as many as `components`.
Bytes smoothSamples(int width, int height, int components);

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

namespace fixtures {

// Big-endian fields of a profile, as ICC profiles store them: the 32-bit
// word at `at` read and overwritten (throw past the end), and 16- and 32-bit
// words and a four-character signature appended.
std::uint32_t get32(const Bytes& b, std::size_t at);
void set32(Bytes& b, std::size_t at, std::uint32_t v);
void put16(Bytes& b, std::uint32_t v);
void put32(Bytes& b, std::uint32_t v);
void putSig(Bytes& b, const char* sig);

// Colour profiles built by Little CMS, as bytes: a matrix-and-curves RGB
// display profile (sRGB primaries, D65, gamma 2.2 curves), and a CMYK
// output profile whose device-to-PCS tag is a lookup table of `points`
// points a channel.
Bytes matrixShaperProfile();
Bytes cmykLutProfile(int points = 9);

// A version-4 input profile (RGB or CMYK to XYZ) whose D2B0 tag is a
// pipeline of multi-process elements: one curve-set element (every curve
// of `segments` identity segments) named `stages` times by the tag's
// position table, 8 bytes a name, then, for CMYK, a 4 x 3 matrix element.
Bytes profileOfCurveStages(bool cmyk, std::uint32_t stages, std::uint16_t segments);

// A version-4 RGB input profile whose D2B0 tag is a pipeline of a 3 x
// `inputs` matrix element and a lookup-table element of `inputs` inputs
// (two points a dimension, zeros) and 3 outputs, as Little CMS writes it.
Bytes profileOfLookupTable(std::uint32_t inputs);

// The kinds of lookup-table tag, as Little CMS writes a table: a version-2
// profile's lut8Type (`mft1`) or lut16Type (`mft2`) A2B0 tag, a version-4
// profile's lutAtoBType (`mAB `) A2B0 tag, the same with a lutBtoAType
// (`mBA `) B2A0 tag after it, and a version-4 profile's D2B0 tag of
// multi-process elements (`mpet`) holding one floating-point table
// (`clut`).
enum class TableTag { lut8, lut16, aToB, bToA, elements };

// An RGB or CMYK output profile to PCS Lab whose lookup table of `points`
// points a dimension samples light (RGB) or inks (CMYK) mixed plainly, with
// tabulated curves of `curveEntries` entries around it (none around a tag
// of elements), and for bToA a table of Lab to the device's channels with
// curves around it; written by Little CMS, its table's tag last.
Bytes lookupTableProfile(TableTag tag, bool cmyk, int points, int curveEntries = 256);

// The profile with the lookup table of its tag `sig` declaring `points`
// points along every dimension, its bytes as they were.
Bytes declaringGrid(Bytes profile, const char* sig, std::uint8_t points);

// Where the profile's tag `sig` starts, and the bytes its directory entry
// declares (throws when there is no such tag).
std::pair<std::uint32_t, std::uint32_t> tagPlace(const Bytes& profile, const char* sig);

}  // namespace fixtures

namespace fixtures {

// How a TestStorage shows where its data end.
enum class Ends {
  Told,       // it tells its position and size, and seeks
  ShortRead,  // it cannot tell its position; a read that comes short fails
  EmptyRead,  // nor that; a read that comes short ends the data (state 2), as
              // a pipe through a file storage does, even an empty one right
              // after a full one; a storage that fails shows it on the empty
              // read (a decompressing storage)
};

const char* name(Ends e);

// A read-only storage over bytes that delivers them up to `failAt`, where
// it fails (or, when failAt is the size, ends), showing its end as `ends`
// says.
class TestStorage : public YQ::GP::IStorage {
 public:
  TestStorage(Bytes bytes, std::size_t failAt, Ends ends);
  std::uint64_t read(void* buffer, std::uint64_t count) override;
  std::uint64_t write(const void*, std::uint64_t) override { return 0; }
  std::int64_t tell() override;
  void seek(std::int64_t offset, int mode) override;

 private:
  Bytes m_bytes;
  std::size_t m_at = 0;
  std::size_t m_failAt;
  Ends m_ends;
};

}  // namespace fixtures
