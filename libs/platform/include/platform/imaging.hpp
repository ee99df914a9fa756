#pragma once
// The imaging kit: the image primitives of the picture library over 32-bit
// pixels 0xAARRGGBB (four 8-bit channels, not premultiplied).
//
// fill32 stores one word into a run of pixels. over composes pixels "over"
// others in place by one integer rule (overPixel), which the picture
// library's single pixels use too, so that spans, rectangles, copies and
// single pixels agree to the bit. Resize scales a whole image of
// four 8-bit channels into another through pixman: one SRC composite of
// a8r8g8b8 images that wrap the callers' own buffers (no copy), a scaling
// transform from destination to source pixel centres, edge replication
// (PIXMAN_REPEAT_PAD) and the nearest or bilinear filter. SRC interpolates
// every channel alike, alpha included, so non-premultiplied pixels come out
// non-premultiplied. Pixman's bilinear weights have 7 bits.
#include <cstddef>
#include <cstdint>
#include <memory>

namespace platform::imaging {

// `count` copies of `value` from `destination` on.
void fill32(std::uint32_t value, std::uint32_t* destination, std::size_t count);

// Source pixel c "over" destination pixel p, not premultiplied, with
// a = alpha of c and d = alpha of p: a = 255 gives c; otherwise
// t = (d × (255 − a) + 127) / 255 and A = a + t; A = 0 gives 0; else each
// colour channel is min(255, (c × a + (p × (255 − a) × d + 127) / 255 + A / 2)
// / A) and the alpha min(255, A). All divisions are integer divisions.
namespace detail {
// ⌈2^32 / A⌉ for A = 1..255 (0 for A = 0): (x × r) >> 32 is x / A exactly for
// every x below 2^16, which covers every numerator of overPixel.
inline constexpr auto kReciprocals = [] {
  struct Table {
    std::uint64_t r[256];
  } t{};
  for (std::uint64_t a = 1; a < 256; ++a) t.r[a] = ((std::uint64_t{1} << 32) + a - 1) / a;
  return t;
}();
}  // namespace detail

inline std::uint32_t overPixel(std::uint32_t p, std::uint32_t c) noexcept {
  const std::uint32_t a = c >> 24;
  if (a == 255) return c;
  const std::uint32_t d = p >> 24;
  const std::uint32_t q = (255 - a) * d;  // at most 65025
  const std::uint32_t total = a + (q + 127) / 255;
  if (total == 0) return 0;
  const std::uint64_t reciprocal = detail::kReciprocals.r[total];
  const std::uint32_t half = total / 2;
  const auto channel = [&](int shift) -> std::uint32_t {
    const std::uint32_t pc = (p >> shift) & 0xFF;
    const std::uint32_t cc = (c >> shift) & 0xFF;
    const std::uint32_t x = cc * a + (pc * q + 127) / 255 + half;
    const auto v = static_cast<std::uint32_t>((x * reciprocal) >> 32);  // x / total
    return (v < 255 ? v : 255) << shift;
  };
  std::uint32_t out = (total < 255 ? total : 255) << 24;
  out |= channel(0) | channel(8) | channel(16);
  return out;
}

// overPixel over a width × height rectangle: each destination pixel takes the
// source pixel at the same place. Strides in bytes. Runs of opaque
// destination pixels take the rule's exact reduction for d = 255:
// (c × a + p × (255 − a) + 127) / 255 per channel, alpha 255.
void over(const std::uint32_t* source, std::ptrdiff_t sourceStride, std::uint32_t* destination,
          std::ptrdiff_t destinationStride, int width, int height);
// overPixel of one colour over a width × height rectangle.
void overColour(std::uint32_t colour, std::uint32_t* destination, std::ptrdiff_t destinationStride, int width,
                int height);

enum class Interpolation { Nearest, Linear };

// The description of one resize: sizes, transform and filter. Sizes from 1
// to maxResizeExtent on each axis are accepted (pixman's 16.16 fixed-point
// coordinates); others leave the description invalid.
class Resize {
 public:
  static constexpr int maxResizeExtent = 32767;

  Resize(int sourceWidth, int sourceHeight, int destinationWidth, int destinationHeight, Interpolation interpolation);
  ~Resize();
  Resize(const Resize&) = delete;
  Resize& operator=(const Resize&) = delete;

  bool valid() const noexcept { return m_impl != nullptr; }

  // Resizes the whole source into the whole destination. Strides are in
  // bytes, multiples of 4 and at least the rows' widths. The source is only
  // read. False (nothing written) for an invalid description or bad
  // strides.
  bool run(const std::uint32_t* source, std::ptrdiff_t sourceStride, std::uint32_t* destination,
           std::ptrdiff_t destinationStride) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace platform::imaging
