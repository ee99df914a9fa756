/*
 * Draws pictures into pictures: plain rectangles, repeated tiles, single frames of a strip and
 * nine-part stretched frames. The nine-slice code splits its work into rectangle and tile draws,
 * and those cut the request to the destination's drawable area before handing plain coordinates to
 * apply. The functors do the pixel work for one such rectangle and do no clipping themselves, so
 * the cutting has to come first. Positions are worked out in 64 bits and narrowed late, because
 * sums of 32-bit coordinates and sizes may not fit. The free functions at the end each pair a
 * functor with one drawing method.
 */
#include "yq/uia/PictureCombiner.hpp"

#include <algorithm>
#include <cstring>

#include "PixelRules.hpp"
#include "platform/imaging.hpp"

namespace YQ::UIA {

using detail::reduce255;
using detail::saturate;

namespace {

// Takes a position and a size but stores edges. The sums are made in 64 bits, so x = 2147483647
// with w = 10 reaches saturate as 2147483657 instead of wrapping to a negative edge.
Rect rectOf(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h) {
  return Rect{saturate(x), saturate(y), saturate(x + w), saturate(y + h)};
}

// Runs f(destination pixel, source pixel) over a rectangle.
template <typename F>
void eachPixel(Picture& destination, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
               const Picture& source, std::int32_t sourceX, std::int32_t sourceY, F&& f) {
  // Leaves before pixelAt is asked for a position in an empty rectangle. Both rectangles must
  // already lie inside their pictures, since nothing below checks them.
  if (width <= 0 || height <= 0) return;
  for (std::int32_t j = 0; j < height; ++j) {
    std::uint32_t* d = destination.pixelAt(x, y + j);
    const std::uint32_t* s = source.pixelAt(sourceX, sourceY + j);
    for (std::int32_t i = 0; i < width; ++i) d[i] = f(d[i], s[i]);
  }
}

// Each colour channel reduce255(p × (255 − w) + c × w), the alpha of p.
std::uint32_t weighted(std::uint32_t p, std::uint32_t c, std::uint32_t w) {
  std::uint32_t out = p & 0xFF000000u;
  // The two factors add up to 255, so a channel sum is at most 255 × 255 = 65025. With p = 100, c
  // = 200 and w = 128 the sum is 12700 + 25600 = 38300, which is about 150 once divided by 255.
  for (int shift = 0; shift <= 16; shift += 8)
    out |= reduce255(((p >> shift) & 0xFF) * (255 - w) + ((c >> shift) & 0xFF) * w) << shift;
  return out;
}

}  // namespace

namespace PictureCombinerFunctors {

void BlendUsingAlpha::operator()(Picture& destination, std::int32_t x, std::int32_t y, std::int32_t width,
                                 std::int32_t height, const Picture& source, std::int32_t sourceX,
                                 std::int32_t sourceY) const {
  // The weight is the product of both alphas, so a destination pixel with alpha 0 takes no colour
  // from the source, however opaque that is. The destination keeps its own alpha.
  eachPixel(destination, x, y, width, height, source, sourceX, sourceY,
            [](std::uint32_t p, std::uint32_t s) { return weighted(p, s, reduce255((s >> 24) * (p >> 24))); });
}

void CopySource::operator()(Picture& destination, std::int32_t x, std::int32_t y, std::int32_t width,
                            std::int32_t height, const Picture& source, std::int32_t sourceX,
                            std::int32_t sourceY) const {
  Picture::copyRect(destination, x, y, width, height, source, sourceX, sourceY);
}

void DyeUsingAlphaMask::operator()(Picture& destination, std::int32_t x, std::int32_t y, std::int32_t width,
                                   std::int32_t height, const Picture& source, std::int32_t sourceX,
                                   std::int32_t sourceY) const {
  const std::uint32_t dye = colour;
  // The source serves as a mask: its alpha sets the weight and its colour channels are ignored.
  // Unlike BlendUsingAlpha, the destination's alpha plays no part in the weight.
  eachPixel(destination, x, y, width, height, source, sourceX, sourceY,
            [dye](std::uint32_t p, std::uint32_t s) { return weighted(p, dye, reduce255((s >> 24) * (dye >> 24))); });
}

}  // namespace PictureCombinerFunctors

void Picture::copyRect(Picture& destination, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                       const Picture& source, std::int32_t sourceX, std::int32_t sourceY) {
  // The caller must have clipped both rectangles already; the rows are addressed straight from the
  // given coordinates.
  if (width <= 0 || height <= 0) return;
  if (source.hasAlpha() == 0) {
    // Without source alpha the pixel words are moved whole, top byte included. memmove allows the
    // two spans of a row to overlap when both pictures are the same.
    for (std::int32_t j = 0; j < height; ++j)
      std::memmove(destination.pixelAt(x, y + j), source.pixelAt(sourceX, sourceY + j),
                   static_cast<std::size_t>(width) * 4);
    return;
  }
  // When either side ignores alpha, the blend is done here instead of by the platform call, and a
  // mixed pixel ends up with the source's alpha rather than a combined one.
  if (source.ignoresAlpha() || destination.ignoresAlpha()) {
    eachPixel(destination, x, y, width, height, source, sourceX, sourceY, [](std::uint32_t p, std::uint32_t s) {
      const std::uint32_t a = s >> 24;
      // The two extremes need their own exits because the mix below shifts by 8 instead of
      // dividing by 255: an opaque 255 would come out as 65025 >> 8 = 254, and an untouched
      // destination would darken the same way.
      if (a == 255) return s;
      if (a == 0) return p;
      std::uint32_t out = a << 24;
      for (int shift = 0; shift <= 16; shift += 8)
        out |= ((((s >> shift) & 0xFF) * a + ((p >> shift) & 0xFF) * (255 - a)) >> 8) << shift;
      return out;
    });
    return;
  }
  // Strides are in bytes, four per pixel, with rows directly after one another: a picture 100 wide
  // has a stride of 400.
  platform::imaging::over(source.pixelAt(sourceX, sourceY), std::ptrdiff_t{source.width()} * 4,
                          destination.pixelAt(x, y), std::ptrdiff_t{destination.width()} * 4, width, height);
}

void Picture::extractRegion(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                            Picture& target) const {
  if (!target.setSize(width, height, true)) return;
  // Clearing must come before the copy. Parts of the region outside this picture are clipped away
  // and stay 0, and a source with alpha is combined with what the target already holds.
  target.fill(0);
  copyPicture(target, 0, 0, width, height, *this, x, y);
}

template <typename F>
void PictureCombiner<F>::drawRect(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                                  const Picture& source, std::int32_t sourceX, std::int32_t sourceY) {
  if (width <= 0 || height <= 0) return;
  // The destination's drawable area (the clip when active)...
  const Rect asked = rectOf(x, y, width, height);
  Rect d = asked;
  if (!d.intersect(m_destination.drawableArea())) return;
  // ...and the source's own pixels; the destination moves by what either cuts.
  const Rect wanted = rectOf(std::int64_t{sourceX} + (d.left - std::int64_t{asked.left}),
                             std::int64_t{sourceY} + (d.top - std::int64_t{asked.top}), std::int64_t{d.right} - d.left,
                             std::int64_t{d.bottom} - d.top);
  // Traced with x = -5, width 20, sourceX 0, a destination starting at 0 and a source 12 wide: the
  // destination cut leaves 0 to 15, the wanted source is 5 to 20, and the source cut leaves 5 to
  // 12, so 7 columns are drawn at 0.
  Rect s = wanted;
  if (!s.intersect(source.pictureArea())) return;
  // A cut on the source's left or top moves the destination by the same amount. With sourceX = -3
  // the first three columns have no source, so drawing begins three pixels further right.
  apply(saturate(std::int64_t{d.left} + s.left - wanted.left), saturate(std::int64_t{d.top} + s.top - wanted.top),
        s.right - s.left, s.bottom - s.top, source, s.left, s.top);
}

template <typename F>
void PictureCombiner<F>::tileRect(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                                  const Picture& source, std::int32_t tileX, std::int32_t tileY, std::int32_t tileWidth,
                                  std::int32_t tileHeight, std::int32_t startX, std::int32_t startY) {
  // Calls apply without any clipping, so the destination rectangle and the tile must already lie
  // inside their pictures; drawTiled sees to both.
  if (tileWidth <= 0 || tileHeight <= 0 || width <= 0 || height <= 0) return;
  const std::int64_t tileRight = std::int64_t{tileX} + tileWidth;
  const std::int64_t tileBottom = std::int64_t{tileY} + tileHeight;
  // The start must lie inside the tile. That makes each piece and band at least one pixel, which
  // is what lets the loops end.
  if (startX < tileX || startX >= tileRight || startY < tileY || startY >= tileBottom) return;
  std::int64_t sy = startY, dy = y, rowsLeft = height;
  while (rowsLeft > 0) {
    const std::int64_t band = std::min(tileBottom - sy, rowsLeft);
    std::int64_t sx = startX, dx = x, columnsLeft = width;
    while (columnsLeft > 0) {
      // The first piece runs from the start to the tile's right edge and later ones are whole
      // tiles until the rest is shorter. A tile from 10 to 18, started at 15 over a width of 20,
      // gives pieces of 3, 8, 8 and 1.
      const std::int64_t piece = std::min(tileRight - sx, columnsLeft);
      apply(static_cast<std::int32_t>(dx), static_cast<std::int32_t>(dy), static_cast<std::int32_t>(piece),
            static_cast<std::int32_t>(band), source, static_cast<std::int32_t>(sx), static_cast<std::int32_t>(sy));
      dx += piece;
      columnsLeft -= piece;
      sx = tileX;
    }
    dy += band;
    rowsLeft -= band;
    sy = tileY;
  }
}

template <typename F>
void PictureCombiner<F>::drawTiled(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                                   const Picture& source, std::int32_t tileX, std::int32_t tileY,
                                   std::int32_t tileWidth, std::int32_t tileHeight) {
  if (tileWidth <= 0 || tileHeight <= 0 || width <= 0 || height <= 0) return;
  // A tile reaching outside the source draws nothing at all, where drawRect would trim it:
  // trimming would change the repeat distance.
  if (!source.pictureArea().contains(rectOf(tileX, tileY, tileWidth, tileHeight))) return;
  const Rect asked = rectOf(x, y, width, height);
  Rect d = asked;
  if (!d.intersect(m_destination.drawableArea())) return;
  // The pattern stays anchored at the rectangle's top-left.
  const std::int64_t cutLeft = std::int64_t{d.left} - asked.left;
  const std::int64_t cutTop = std::int64_t{d.top} - asked.top;
  // The remainder of the cut gives the phase inside the tile: 13 pixels cut from the left with a
  // tile 8 wide start at tileX + 5. The cuts are not negative, since intersecting cannot move an
  // edge outwards.
  tileRect(d.left, d.top, d.right - d.left, d.bottom - d.top, source, tileX, tileY, tileWidth, tileHeight,
           static_cast<std::int32_t>(tileX + cutLeft % tileWidth),
           static_cast<std::int32_t>(tileY + cutTop % tileHeight));
}

template <typename F>
void PictureCombiner<F>::drawFrame(std::int32_t x, std::int32_t y, const Picture& source, std::uint32_t frame,
                                   const Rect* sourceRect) {
  std::int64_t left = 0, top = 0, width = source.width(), height = source.height();
  // The rectangle is relative to the frame: the frame's offset is added to it below, while its
  // size is kept and not held to the frame's.
  if (sourceRect != nullptr) {
    left = sourceRect->left;
    top = sourceRect->top;
    width = std::int64_t{sourceRect->right} - sourceRect->left;
    height = std::int64_t{sourceRect->bottom} - sourceRect->top;
  }
  if (source.frameCount() > 1) {
    // A frame number past the end shows the last frame: frame 9 of 4 becomes index 3.
    const std::uint32_t index = std::min(frame, source.frameCount() - 1);
    if (source.frameLayout() == PictureProperties::VerticalLayout)
      top += std::int64_t{index} * source.frameHeight();
    else
      left += std::int64_t{index} * source.frameWidth();
    if (sourceRect == nullptr) {
      width = source.frameWidth();
      height = source.frameHeight();
    }
    if (left >= source.width() || top >= source.height()) return;
  }
  // The difference of two 32-bit edges can exceed 32 bits, so the size is checked before the
  // casts.
  if (width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX) return;
  drawRect(x, y, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height), source, saturate(left),
           saturate(top));
}

template <typename F>
void PictureCombiner<F>::drawRectWithin(const Rect& bounds, std::int32_t x, std::int32_t y, const Picture& source,
                                        const Rect& part) {
  // The bounds are in source coordinates. A part that leaves them is dropped whole, so pixels of a
  // neighbouring frame are not drawn.
  if (part.isEmpty() || !bounds.contains(part)) return;
  drawRect(x, y, part.right - part.left, part.bottom - part.top, source, part.left, part.top);
}

template <typename F>
void PictureCombiner<F>::drawTiledWithin(const Rect& bounds, std::int32_t x, std::int32_t y, std::int32_t width,
                                         std::int32_t height, const Picture& source, const Rect& tile) {
  if (tile.isEmpty() || !bounds.contains(tile)) return;
  drawTiled(x, y, width, height, source, tile.left, tile.top, tile.right - tile.left, tile.bottom - tile.top);
}

// Corners are drawn at their own size, edges repeat along one axis and the centre along both.
// Later parts cover earlier ones where a small destination makes them overlap.
template <typename F>
void PictureCombiner<F>::drawNineSlice(const Rect& d, const Picture& source, std::uint32_t frame, const Rect* clip) {
  const std::uint32_t flags = source.insetFlags();
  // Without insets the frame is drawn at its natural size from the top-left of d; the right and
  // bottom of d have no effect, and d does not clip.
  if (flags == 0) {
    if (clip != nullptr) {
      ClipScope scope(m_destination, *clip);
      drawFrame(d.left, d.top, source, frame);
    } else {
      drawFrame(d.left, d.top, source, frame);
    }
    return;
  }
  const std::uint32_t index = source.frameCount() > 1 ? std::min(frame, source.frameCount() - 1) : 0;
  const std::int64_t fw = source.frameWidth();
  const std::int64_t fh = source.frameHeight();
  std::int64_t offX = 0, offY = 0;
  if (source.frameCount() > 1) {
    if (source.frameLayout() == PictureProperties::VerticalLayout)
      offY = index * fh;
    else
      offX = index * fw;
  }
  // An axis whose flag is missing has zero insets, so with horizontal insets alone the grid
  // shrinks to the three middle parts.
  const std::int64_t L = (flags & PictureProperties::HorizontalInsetsFlag) ? source.leftInset() : 0;
  const std::int64_t R = (flags & PictureProperties::HorizontalInsetsFlag) ? source.rightInset() : 0;
  const std::int64_t T = (flags & PictureProperties::VerticalInsetsFlag) ? source.topInset() : 0;
  const std::int64_t B = (flags & PictureProperties::VerticalInsetsFlag) ? source.bottomInset() : 0;
  const std::int64_t cw = fw - R - L;
  const std::int64_t ch = fh - B - T;
  // A frame without room for a centre draws nothing, corners included: a width of 20 with insets 8
  // and 12 leaves 0.
  if (cw <= 0 || ch <= 0) return;
  const auto& masks = source.partMasks();
  const std::int32_t m = index < masks.size() ? masks[index] : 0;
  // A set bit leaves out that part, counted row by row from the top-left: a mask of 16 omits part
  // 4, the centre. Frames without a mask entry draw all nine.
  const auto skip = [m](int part) { return (m & (1 << part)) != 0; };

  // A given clip takes the place of d here, so parts may then reach outside d as far as that clip
  // allows.
  ClipScope scope(m_destination, clip != nullptr ? *clip : d);
  const Rect bounds = rectOf(offX, offY, fw, fh);
  // Destination grid and its widths.
  const std::int64_t c0 = d.left, c1 = c0 + L, c2 = std::int64_t{d.right} - R;
  const std::int64_t r0 = d.top, r1 = r0 + T, r2 = std::int64_t{d.bottom} - B;
  // This may be negative: a destination 10 wide with insets of 8 gives 2 - 8 = -6. drawTiled then
  // skips the middle column, and the left and right parts overlap.
  const auto midW = saturate(c2 - c1);
  const auto midH = saturate(r2 - r1);
  // Source grid inside the frame.
  const std::int64_t s1 = offX + L, s2 = offX + fw - R;
  // For the second frame of a vertical strip, 30 high with insets 4 and 6, offY is 30, t1 is 34
  // and t2 is 54.
  const std::int64_t t1 = offY + T, t2 = offY + fh - B;

  if (T != 0) {
    if (L != 0 && !skip(0)) drawRectWithin(bounds, saturate(c0), saturate(r0), source, rectOf(offX, offY, L, T));
    if (!skip(1))
      drawTiledWithin(bounds, saturate(c1), saturate(r0), midW, saturate(T), source, rectOf(s1, offY, cw, T));
    if (R != 0 && !skip(2)) drawRectWithin(bounds, saturate(c2), saturate(r0), source, rectOf(s2, offY, R, T));
  }
  if (L != 0 && !skip(3))
    drawTiledWithin(bounds, saturate(c0), saturate(r1), saturate(L), midH, source, rectOf(offX, t1, L, ch));
  if (!skip(4)) drawTiledWithin(bounds, saturate(c1), saturate(r1), midW, midH, source, rectOf(s1, t1, cw, ch));
  if (R != 0 && !skip(5))
    drawTiledWithin(bounds, saturate(c2), saturate(r1), saturate(R), midH, source, rectOf(s2, t1, R, ch));
  if (B != 0) {
    if (L != 0 && !skip(6)) drawRectWithin(bounds, saturate(c0), saturate(r2), source, rectOf(offX, t2, L, B));
    if (!skip(7)) drawTiledWithin(bounds, saturate(c1), saturate(r2), midW, saturate(B), source, rectOf(s1, t2, cw, B));
    if (R != 0 && !skip(8)) drawRectWithin(bounds, saturate(c2), saturate(r2), source, rectOf(s2, t2, R, B));
  }
}

// The template bodies live in this source file, so other files can link against these
// instantiations alone; a new functor needs its own line here.
template class PictureCombiner<PictureCombinerFunctors::BlendUsingAlpha>;
template class PictureCombiner<PictureCombinerFunctors::CopySource>;
template class PictureCombiner<PictureCombinerFunctors::DyeUsingAlphaMask>;

void blendFrame(Picture& destination, std::int32_t x, std::int32_t y, const Picture& source, std::uint32_t frame,
                const Rect* sourceRect) {
  PictureCombinerFunctors::BlendUsingAlpha f;
  // The combiner is a temporary that ends with this statement, so the local functor outlives it.
  PictureCombiner(destination, f).drawFrame(x, y, source, frame, sourceRect);
}

// A source with alpha is still combined with the destination, because CopySource goes through
// Picture::copyRect; pixels are copied unchanged when the source has no alpha.
void copyFrame(Picture& destination, std::int32_t x, std::int32_t y, const Picture& source, std::uint32_t frame,
               const Rect* sourceRect) {
  PictureCombinerFunctors::CopySource f;
  PictureCombiner(destination, f).drawFrame(x, y, source, frame, sourceRect);
}

void blendNineSlice(Picture& destination, const Rect& d, const Picture& source, std::uint32_t frame, const Rect* clip) {
  PictureCombinerFunctors::BlendUsingAlpha f;
  PictureCombiner(destination, f).drawNineSlice(d, source, frame, clip);
}

void copyNineSlice(Picture& destination, const Rect& d, const Picture& source, std::uint32_t frame, const Rect* clip) {
  PictureCombinerFunctors::CopySource f;
  PictureCombiner(destination, f).drawNineSlice(d, source, frame, clip);
}

void copyPicture(Picture& destination, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                 const Picture& source, std::int32_t sourceX, std::int32_t sourceY) {
  PictureCombinerFunctors::CopySource f;
  PictureCombiner(destination, f).drawRect(x, y, width, height, source, sourceX, sourceY);
}

}  // namespace YQ::UIA
