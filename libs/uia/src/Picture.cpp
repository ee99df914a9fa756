/*
 * Keeps 32-bit pixels in one owned buffer behind a lead-in of m_leadIn bytes, and the origin and
 * clip that limit drawing. setSize allocates first and only then takes the new size and resets
 * origin and clip, so a refused size leaves the picture as it was. The clip is held relative to
 * the origin, so moving the origin shifts an active clip with it. The pixel writers here do not
 * consult the clip; clipRect is how a rectangle gets cut to it. ClipScope narrows the clip for a
 * block and puts clip and origin back at its end.
 */
#include "yq/uia/Picture.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "PixelRules.hpp"
#include "platform/imaging.hpp"

namespace YQ::UIA {
using detail::saturate;

Picture::Picture() { resetClip(); }

Picture::~Picture() = default;

bool Picture::fitsAllocation(std::uint64_t width, std::uint64_t height, std::uint32_t leadIn) noexcept {
  const std::uint64_t room = (MaxBufferBytes - leadIn) / 4;  // pixels that fit behind the lead-in
  if (width == 0 || height == 0) return true;
  // Dividing instead of multiplying keeps the test free of overflow: with room for 1000 pixels, a
  // width of 300 allows a height of at most 3.
  return width <= room && height <= room / width;
}

bool Picture::allocate(std::uint32_t width, std::uint32_t height, bool allowShrink) {
  if (!fitsAllocation(width, height, m_leadIn)) return false;
  const auto needed = static_cast<std::uint32_t>(m_leadIn + std::uint64_t{width} * height * 4);
  // A larger buffer is kept unless shrinking is allowed. Neither path clears pixels: a kept buffer
  // holds its old bytes and a fresh one is uninitialised.
  if (m_buffer && (needed == m_capacity || (needed < m_capacity && !allowShrink))) return true;
  // The new buffer first: when it cannot be had, the allocation is refused
  // and the old picture stays.
  std::unique_ptr<std::uint8_t[]> fresh(new (std::nothrow) std::uint8_t[needed]);
  if (fresh == nullptr) return false;
  m_buffer = std::move(fresh);
  m_capacity = needed;
  // The old size no longer describes the buffer; setSize stores the new one after this returns.
  m_width = 0;
  m_height = 0;
  m_pixels = reinterpret_cast<std::uint32_t*>(m_buffer.get() + m_leadIn);
  return true;
}

bool Picture::setSize(std::int32_t width, std::int32_t height, bool allowShrink) {
  if (width < 0 || height < 0) return false;
  if (!allocate(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), allowShrink)) return false;
  m_width = width;
  m_height = height;
  resetOrigin();
  resetClip();
  return true;
}

void Picture::fill(std::uint32_t colour) {
  if (m_pixels != nullptr) std::fill_n(m_pixels, pixelCount(), colour);
}

void Picture::fillRect(const Rect& r, std::uint32_t colour) {
  const std::int32_t w = r.right - r.left;
  const std::int32_t h = r.bottom - r.top;
  if (w <= 0 || h <= 0) return;
  // Nothing here clips, so the rectangle must already lie within the picture.
  std::uint32_t* row = pixelAt(r.left, r.top);
  for (std::int32_t y = 0; y < h; ++y, row += m_width) platform::imaging::fill32(colour, row, w);
}

void Picture::setPixel(std::int32_t x, std::int32_t y, std::uint32_t c) {
  std::uint32_t& p = *pixelAt(x, y);
  const std::uint32_t a = c >> 24;
  if (a == 255) {
    p = c;
    return;
  }
  // With alpha ignored, a fully transparent colour leaves the pixel untouched and a partial one
  // goes through the colour-only blend.
  if (m_ignoresAlpha != 0) {
    if (a != 0) p = detail::blendColourOnly(p, c);
    return;
  }
  p = platform::imaging::overPixel(p, c);
}

void Picture::flipVertical() {
  if (m_pixels == nullptr || m_height < 2 || m_width == 0) return;
  std::vector<std::uint32_t> temp(static_cast<std::size_t>(m_width));
  const std::size_t rowBytes = temp.size() * 4;
  // The middle row of an odd height stays put: of 5 rows, 0 and 1 trade places with 4 and 3.
  for (std::int32_t i = 0; i < m_height / 2; ++i) {
    std::uint32_t* a = m_pixels + static_cast<std::size_t>(i) * m_width;
    std::uint32_t* b = m_pixels + static_cast<std::size_t>(m_height - 1 - i) * m_width;
    std::memcpy(temp.data(), a, rowBytes);
    std::memcpy(a, b, rowBytes);
    std::memcpy(b, temp.data(), rowBytes);
  }
}

std::uint32_t Picture::frameWidth() const noexcept {
  if (frameLayout() == VerticalLayout) return static_cast<std::uint32_t>(m_width);
  // A frame count of 0 is taken as 1. The remainder is dropped: 100 pixels in 3 frames give 33
  // each, and the last column belongs to none.
  return static_cast<std::uint32_t>(m_width) / std::max<std::uint32_t>(frameCount(), 1);
}

std::uint32_t Picture::frameHeight() const noexcept {
  if (frameLayout() == VerticalLayout)
    return static_cast<std::uint32_t>(m_height) / std::max<std::uint32_t>(frameCount(), 1);
  return static_cast<std::uint32_t>(m_height);
}

// Finds, for each frame, which of the nine parts cut by the insets are wholly transparent. Bit 3 *
// row band + column band stays set when no pixel of that part has alpha. The list is left empty
// when there is no alpha, no inset or no room between the insets.
void Picture::updatePartMasks() {
  m_partMasks.clear();
  if (m_pixels == nullptr || insetFlags() == 0 || hasAlpha() == 0) return;
  const std::int64_t fw = frameWidth();
  const std::int64_t fh = frameHeight();
  // Without a pixel in a frame there is nothing to mark (and frameCount,
  // which may come from a file, stays bounded by the picture's size).
  if (fw == 0 || fh == 0) return;
  const std::int64_t L = (insetFlags() & HorizontalInsetsFlag) ? leftInset() : 0;
  const std::int64_t R = (insetFlags() & HorizontalInsetsFlag) ? rightInset() : 0;
  const std::int64_t T = (insetFlags() & VerticalInsetsFlag) ? topInset() : 0;
  const std::int64_t B = (insetFlags() & VerticalInsetsFlag) ? bottomInset() : 0;
  if (fw - R - L <= 0 || fh - B - T <= 0) return;
  // Column bands [0, c1), [c1, c2), [c2, fw), held inside the frame: an
  // inset below 0 or beyond the frame reaches its edge.
  const std::int64_t c1 = std::clamp<std::int64_t>(L, 0, fw);
  const std::int64_t c2 = std::clamp<std::int64_t>(fw - R, 0, fw);
  const std::int64_t bandStart[3] = {0, c1, c2};
  const std::int64_t bandEnd[3] = {c1, c2, fw};
  const std::uint32_t frames = std::max<std::uint32_t>(frameCount(), 1);
  m_partMasks.resize(frames);
  const bool vertical = frameLayout() == VerticalLayout;
  for (std::uint32_t f = 0; f < frames; ++f) {
    const std::uint32_t* frame =
        vertical ? m_pixels + static_cast<std::size_t>(f) * fh * m_width : m_pixels + static_cast<std::size_t>(f) * fw;
    // Every part starts as transparent and loses its bit at its first pixel with alpha; a part of
    // no width or height keeps it. In a 10 x 10 frame with insets of 2, a lone opaque pixel at (9,
    // 0) clears bit 2, giving 0x1FB.
    std::int32_t mask = 0x1FF;
    for (std::int64_t y = 0; y < fh; ++y) {
      const int shift = y < T ? 0 : (y < fh - B ? 3 : 6);
      if ((mask & (7 << shift)) == 0) {
        // Nothing left to find in this row band: on to the next one.
        if (shift == 6) break;
        // One less than the next band's first row, because the loop's ++y still runs after
        // continue.
        y = (shift == 0 ? T : fh - B) - 1;
        continue;
      }
      const std::uint32_t* row = frame + static_cast<std::size_t>(y) * m_width;
      for (int band = 0; band < 3; ++band) {
        const std::int32_t bit = 1 << (shift + band);
        if ((mask & bit) == 0) continue;
        for (std::int64_t x = bandStart[band]; x < bandEnd[band]; ++x) {
          if ((row[x] >> 24) != 0) {
            mask &= ~bit;
            break;
          }
        }
      }
    }
    m_partMasks[f] = mask;
  }
}

// The picture's bounds as seen from the origin: 100 x 50 with origin (10, 5) gives (-10, -5, 90,
// 45). Working in 64 bits lets the lowest origin be negated before saturating.
Rect Picture::pictureArea() const noexcept {
  const std::int64_t ox = m_origin.x;
  const std::int64_t oy = m_origin.y;
  return Rect{saturate(-ox), saturate(-oy), saturate(m_width - ox), saturate(m_height - oy)};
}

Rect Picture::drawableArea() const noexcept { return m_clipActive != 0 ? m_clip : pictureArea(); }

void Picture::resetClip() {
  m_clipActive = 0;
  // Must cover the whole picture even while inactive, since clipRect reads m_clip without looking
  // at m_clipActive.
  m_clip = Rect{0, 0, m_width, m_height};
}

void Picture::setClip(const Rect& r) {
  Rect visible = pictureArea();
  if (!visible.isEmpty() && visible.right > 0 && visible.bottom > 0) {
    // A clip never starts below 0, even where the picture extends left of or above the origin.
    visible.left = std::max(visible.left, 0);
    visible.top = std::max(visible.top, 0);
  } else {
    visible = Rect{};
  }
  visible.intersect(r);
  m_clip = visible;
  // An empty result is still active, so it shuts out all drawing that honours it rather than
  // lifting the limit.
  m_clipActive = 1;
}

void Picture::setOrigin(Point p) {
  if (m_clipActive != 0) {
    // Shifting by old minus new origin keeps the clip on the same pixels: a left edge of 20
    // becomes 10 when the origin moves from 0 to 10.
    const std::int64_t dx = std::int64_t{m_origin.x} - p.x;
    const std::int64_t dy = std::int64_t{m_origin.y} - p.y;
    const Rect r{saturate(m_clip.left + dx), saturate(m_clip.top + dy), saturate(m_clip.right + dx),
                 saturate(m_clip.bottom + dy)};
    // Must precede setClip, which measures the picture from the current origin. What setClip cuts
    // off here is lost, and moving the origin back does not restore it.
    m_origin = p;
    setClip(r);
  } else {
    m_origin = p;
  }
}

void Picture::resetOrigin() { setOrigin(Point{}); }

// Accepts mirrored rectangles: edges are ordered for the cut and swapped back on success only. The
// cuts are zero or negative and refer to the ordered edges: a left of -5 against a clip starting
// at 0 gives -5.
bool Picture::clipRect(Rect& r, std::int32_t* cutLeft, std::int32_t* cutTop) const {
  const bool swappedX = r.left > r.right;
  const bool swappedY = r.top > r.bottom;
  if (swappedX) std::swap(r.left, r.right);
  if (swappedY) std::swap(r.top, r.bottom);
  const Rect copy = r;
  if (cutLeft != nullptr) *cutLeft = 0;
  if (cutTop != nullptr) *cutTop = 0;
  if (!r.intersect(m_clip)) return false;
  if (!(r == copy)) {
    if (cutLeft != nullptr && copy.left < r.left) *cutLeft = copy.left - r.left;
    if (cutTop != nullptr && copy.top < r.top) *cutTop = copy.top - r.top;
  }
  if (swappedX) std::swap(r.left, r.right);
  if (swappedY) std::swap(r.top, r.bottom);
  return true;
}

ClipScope::ClipScope(Picture& picture, const Rect& r)
    : m_picture(picture),
      m_origin(picture.origin()),
      m_clipActive(picture.clipActive()),
      m_clip(picture.clipActive() ? picture.clip() : Rect{}) {
  Rect narrowed = r;
  if (m_clipActive) narrowed.intersect(m_clip);
  m_picture.setClip(narrowed);
}

ClipScope::~ClipScope() {
  // The origin goes first: setOrigin would shift a clip already restored, and the saved clip is
  // relative to the saved origin.
  m_picture.setOrigin(m_origin);
  if (m_clipActive)
    m_picture.setClip(m_clip);
  else
    m_picture.resetClip();
}

}  // namespace YQ::UIA
