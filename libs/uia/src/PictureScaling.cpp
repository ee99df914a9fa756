#include <cmath>
#include <memory>

#include "platform/imaging.hpp"
#include "yq/uia/Picture.hpp"

namespace YQ::UIA {
namespace {

// One resize: the sizes, the channel count and the imaging kit's
// description (transform and filter) for nearest-neighbour or linear
// interpolation, released after the resize.
struct ResizeContext {
  ResizeContext(std::int32_t sw, std::int32_t sh, std::int32_t dw, std::int32_t dh, bool nearest)
      : sourceWidth(sw),
        sourceHeight(sh),
        destinationWidth(dw),
        destinationHeight(dh),
        spec(sw, sh, dw, dh,
             nearest ? platform::imaging::Interpolation::Nearest : platform::imaging::Interpolation::Linear) {}

  bool resize(const std::uint32_t* source, std::uint32_t* destination) const {
    return spec.run(source, std::ptrdiff_t{sourceWidth} * 4, destination, std::ptrdiff_t{destinationWidth} * 4);
  }

  std::int32_t sourceWidth;
  std::int32_t sourceHeight;
  std::int32_t destinationWidth;
  std::int32_t destinationHeight;
  static constexpr int channels = 4;
  platform::imaging::Resize spec;
};

// lroundf of value × factor in single precision, or -1 when it does not fit
// a picture's 32-bit size.
long long scaledExtent(std::int32_t value, float factor) {
  const float product = static_cast<float>(value) * factor;
  if (!std::isfinite(product) || std::fabs(product) >= 2147483647.0f) return -1;
  return std::llroundf(product);
}

}  // namespace

std::unique_ptr<Picture> Picture::scaled(float factor, bool nearest) const {
  auto result = std::make_unique<Picture>();
  result->copyPropertiesFrom(*this);
  if (!std::isfinite(factor) || !(factor > 0.0f)) return result;
  const long long w = scaledExtent(m_width, factor);
  const long long h = scaledExtent(m_height, factor);
  if (w < 0 || h < 0 || !fitsAllocation(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h))) return result;
  // Pixels to resize need both pictures within the kit's extents.
  constexpr long long kitMax = platform::imaging::Resize::maxResizeExtent;
  if (w > 0 && h > 0 && (w > kitMax || h > kitMax || m_width > kitMax || m_height > kitMax)) return result;
  if (!result->setSize(static_cast<std::int32_t>(w), static_cast<std::int32_t>(h), true)) return result;
  // Insets out of range of a 32-bit value saturate at its ends.
  const auto inset = [factor](std::int32_t v) -> std::int32_t {
    const float product = static_cast<float>(v) * factor;
    if (product >= 2147483647.0f) return INT32_MAX;
    if (product <= -2147483648.0f) return INT32_MIN;
    return static_cast<std::int32_t>(std::lroundf(product));
  };
  result->setTopInset(inset(topInset()));
  result->setBottomInset(inset(bottomInset()));
  result->setLeftInset(inset(leftInset()));
  result->setRightInset(inset(rightInset()));
  if (w == 0 || h == 0) return result;  // no pixels (an empty source always lands here)
  const ResizeContext context(m_width, m_height, result->width(), result->height(), nearest);
  if (!context.resize(m_pixels, result->pixels())) result->setSize(0, 0, true);
  return result;
}

}  // namespace YQ::UIA
