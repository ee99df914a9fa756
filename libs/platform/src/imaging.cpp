/*
 * Fills, blends and rescales 32-bit ARGB pixels held in caller-owned memory. Both blending entry
 * points run through one row loop and differ only in where the source colour comes from. Scaling
 * is split in two: the constructor checks the sizes and prepares the transform, and run applies it
 * to buffers through Pixman, as often as wanted. All strides are in bytes.
 */
#include "platform/imaging.hpp"

#include <pixman.h>

#include <algorithm>
#include <cwchar>

namespace platform::imaging {

void fill32(std::uint32_t value, std::uint32_t* destination, std::size_t count) {
  // wchar_t is 32 bits here: the C library's vectorised wide fill.
  static_assert(sizeof(wchar_t) == sizeof(std::uint32_t));
  if (count != 0) std::wmemset(reinterpret_cast<wchar_t*>(destination), static_cast<wchar_t>(value), count);
}

namespace {

// overPixel for an opaque destination pixel (d = 255), where t = 255 − a and
// A = 255: the rule reduces exactly to one division by the constant 255.
inline std::uint32_t overOpaque(std::uint32_t p, std::uint32_t c) noexcept {
  // Red and blue side by side in 16-bit lanes (each sum at most 65152), then
  // green; x / 255 is (x + 1 + (x >> 8)) >> 8 for every x below 65535.
  const std::uint32_t a = c >> 24;
  // The source colour is not premultiplied, so it is weighted by its own alpha here. With a = 128,
  // a source of 200 over 100 gives 200 * 128 + 100 * 127 = 38300, plus 127 for rounding; divided
  // by 255 that is 150.
  const std::uint32_t na = 255 - a;
  std::uint32_t rb = (c & 0x00FF00FFu) * a + (p & 0x00FF00FFu) * na + 0x007F007Fu;
  // No lane carries into its neighbour: 65152 + 1 + 254 is 65407, still below 65536. The mask then
  // drops the bits shifted down from the upper lane.
  rb = ((rb + 0x00010001u + ((rb >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu;
  std::uint32_t g = ((c >> 8) & 0xFF) * a + ((p >> 8) & 0xFF) * na + 127;
  g = (g + 1 + (g >> 8)) >> 8;
  return 0xFF000000u | rb | g << 8;
}

// sourceAt(y, x) supplies the source pixel, so a constant colour and an image share this loop.
// Rows are stepped through a byte pointer because the stride counts bytes, not pixels.
template <typename SourceAt>
void overRows(SourceAt sourceAt, std::uint32_t* destination, std::ptrdiff_t destinationStride, int width, int height) {
  if (width <= 0 || height <= 0) return;
  auto* row = reinterpret_cast<unsigned char*>(destination);
  for (int y = 0; y < height; ++y, row += destinationStride) {
    auto* dst = reinterpret_cast<std::uint32_t*>(row);
    for (int x = 0; x < width; ++x) {
      const std::uint32_t c = sourceAt(y, x);
      const std::uint32_t p = dst[x];
      // Chosen per pixel, so one row may mix opaque and translucent destinations.
      dst[x] = (p >> 24) == 255 ? overOpaque(p, c) : overPixel(p, c);
    }
  }
}

}  // namespace

void over(const std::uint32_t* source, std::ptrdiff_t sourceStride, std::uint32_t* destination,
          std::ptrdiff_t destinationStride, int width, int height) {
  const auto* base = reinterpret_cast<const unsigned char*>(source);
  overRows(
      [base, sourceStride](int y, int x) {
        // The row is widened before the multiplication, so a large image cannot overflow int.
        return reinterpret_cast<const std::uint32_t*>(base + static_cast<std::ptrdiff_t>(y) * sourceStride)[x];
      },
      destination, destinationStride, width, height);
}

void overColour(std::uint32_t colour, std::uint32_t* destination, std::ptrdiff_t destinationStride, int width,
                int height) {
  overRows([colour](int, int) { return colour; }, destination, destinationStride, width, height);
}

struct Resize::Impl {
  int sourceWidth;
  int sourceHeight;
  int destinationWidth;
  int destinationHeight;
  pixman_filter_t filter;
  pixman_transform_t transform;
};

namespace {

bool extentOk(int v) { return v >= 1 && v <= Resize::maxResizeExtent; }

// The stride must hold whole pixels and at least a full row: a width of 10 needs 40 bytes or more.
// As widths are at least 1, zero and negative strides fail as well. The upper limit keeps the
// casts to int in run exact.
bool strideOk(std::ptrdiff_t stride, int width) {
  return stride % 4 == 0 && stride / 4 >= width && stride <= std::ptrdiff_t{INT32_MAX};
}

}  // namespace

Resize::Resize(int sourceWidth, int sourceHeight, int destinationWidth, int destinationHeight,
               Interpolation interpolation) {
  // A size out of range leaves m_impl empty, and run then returns false; this also rules out a
  // division by zero below.
  if (!extentOk(sourceWidth) || !extentOk(sourceHeight) || !extentOk(destinationWidth) || !extentOk(destinationHeight))
    return;
  auto impl = std::make_unique<Impl>();
  impl->sourceWidth = sourceWidth;
  impl->sourceHeight = sourceHeight;
  impl->destinationWidth = destinationWidth;
  impl->destinationHeight = destinationHeight;
  impl->filter = interpolation == Interpolation::Nearest ? PIXMAN_FILTER_NEAREST : PIXMAN_FILTER_BILINEAR;
  // Destination pixel centre (x + 0.5) maps to source (x + 0.5) × sw / dw.
  pixman_transform_init_scale(&impl->transform,
                              pixman_double_to_fixed(static_cast<double>(sourceWidth) / destinationWidth),
                              pixman_double_to_fixed(static_cast<double>(sourceHeight) / destinationHeight));
  // Pixman's transform leads from destination to source. Shrinking 100 pixels to 50 gives a scale
  // of 2, so the first centre, 0.5, lands at 1.0, midway between source pixels 0 and 1, and
  // bilinear filtering averages them.
  m_impl = std::move(impl);
}

Resize::~Resize() = default;

bool Resize::run(const std::uint32_t* source, std::ptrdiff_t sourceStride, std::uint32_t* destination,
                 std::ptrdiff_t destinationStride) const {
  if (!m_impl || source == nullptr || destination == nullptr) return false;
  const Impl& s = *m_impl;
  if (!strideOk(sourceStride, s.sourceWidth) || !strideOk(destinationStride, s.destinationWidth)) return false;
  // Pixman reads the source image only; its interface takes the bits
  // unqualified.
  pixman_image_t* src = pixman_image_create_bits(PIXMAN_a8r8g8b8, s.sourceWidth, s.sourceHeight,
                                                 const_cast<std::uint32_t*>(source), static_cast<int>(sourceStride));
  pixman_image_t* dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, s.destinationWidth, s.destinationHeight, destination,
                                                 static_cast<int>(destinationStride));
  bool ok = src != nullptr && dst != nullptr;
  if (ok) {
    ok = pixman_image_set_transform(src, &s.transform) != 0 && pixman_image_set_filter(src, s.filter, nullptr, 0) != 0;
    // When enlarging, the outermost centres fall outside the source's own: from 50 to 100, 0.5
    // maps to 0.25. Padding repeats the edge pixel there; without it the border would blend with
    // transparent black.
    pixman_image_set_repeat(src, PIXMAN_REPEAT_PAD);
  }
  if (ok)
    pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 0, s.destinationWidth,
                             s.destinationHeight);
  // Reached on success and failure alike, since either image may exist without the other. This
  // frees Pixman's image objects only; the pixel memory stays with the caller.
  if (src != nullptr) pixman_image_unref(src);
  if (dst != nullptr) pixman_image_unref(dst);
  return ok;
}

}  // namespace platform::imaging
