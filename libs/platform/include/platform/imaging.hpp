#pragma once
// The imaging kit: the image primitives of the picture library over 32-bit
// pixels 0xAARRGGBB (four 8-bit channels, not premultiplied).
//
// fill32 stores one word into a run of pixels. Resize scales a whole image of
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

enum class Interpolation { Nearest, Linear };

// The specification of one resize: sizes, transform and filter. Sizes from 1
// to maxResizeExtent on each axis are accepted (pixman's 16.16 fixed-point
// coordinates); others leave the specification invalid.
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
  // read. False (nothing written) for an invalid specification or bad
  // strides.
  bool run(const std::uint32_t* source, std::ptrdiff_t sourceStride, std::uint32_t* destination,
           std::ptrdiff_t destinationStride) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace platform::imaging
