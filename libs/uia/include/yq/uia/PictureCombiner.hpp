#pragma once
// Drawing one picture (or one film-strip frame of it) into another through a
// pixel functor: frames, clipped rectangles, tiles and nine-slice pictures.
//
// Destination coordinates are drawing coordinates of the destination;
// source positions are relative to the source's origin. Every drawing keeps
// to the destination's drawable area (its clip when active, else the whole
// picture) and reads only the source's own pixels: a rectangle reaching
// outside the source is cut there, and the destination moves by the cut.
// Tiles must lie inside the source (inside the frame for nine-slice parts),
// and tiles or parts of width or height 0 or below draw nothing.
#include <cstdint>

#include "yq/uia/Geometry.hpp"
#include "yq/uia/Picture.hpp"

namespace YQ::UIA {

namespace PictureCombinerFunctors {

// Each colour channel r((p × (255 − w) + s × w)) with w = r(sa × pa) and
// r(x) = (x + (x >> 8) + 1) >> 8; the destination alpha stays (a transparent
// destination pixel never changes).
struct BlendUsingAlpha {
  void operator()(Picture& destination, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                  const Picture& source, std::int32_t sourceX, std::int32_t sourceY) const;
};

// Picture::copyRect.
struct CopySource {
  void operator()(Picture& destination, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                  const Picture& source, std::int32_t sourceX, std::int32_t sourceY) const;
};

// The dye colour through the source's alpha as a mask: w = r(sa × ca), each
// colour channel r(p × (255 − w) + c × w); the destination alpha stays.
struct DyeUsingAlphaMask {
  std::uint32_t colour = 0;
  void operator()(Picture& destination, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                  const Picture& source, std::int32_t sourceX, std::int32_t sourceY) const;
};

}  // namespace PictureCombinerFunctors

template <typename F>
class PictureCombiner {
 public:
  PictureCombiner(Picture& destination, F& functor) : m_destination(destination), m_functor(functor) {}
  virtual ~PictureCombiner() = default;
  PictureCombiner(const PictureCombiner&) = delete;
  PictureCombiner& operator=(const PictureCombiner&) = delete;

  // One frame (index clamped to the last) with its top-left at (x, y); the
  // source rectangle, when given, is taken within the frame.
  void drawFrame(std::int32_t x, std::int32_t y, const Picture& source, std::uint32_t frame,
                 const Rect* sourceRect = nullptr);
  // One frame as a nine-slice picture filling `d`: corners at their size,
  // edges and centre tiled; parts whose mask bit is set are skipped. Within
  // a clip scope of `clip` (or `d`). Without inset flags: drawFrame at d's
  // top-left, within `clip` when given.
  void drawNineSlice(const Rect& d, const Picture& source, std::uint32_t frame, const Rect* clip = nullptr);
  void drawRect(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height, const Picture& source,
                std::int32_t sourceX, std::int32_t sourceY);
  // Copies of the tile fill the rectangle, anchored at its top-left however
  // much of it the clip cuts away.
  void drawTiled(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height, const Picture& source,
                 std::int32_t tileX, std::int32_t tileY, std::int32_t tileWidth, std::int32_t tileHeight);
  // The unclipped tiling walk from the source position (startX, startY)
  // inside the tile.
  void tileRect(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height, const Picture& source,
                std::int32_t tileX, std::int32_t tileY, std::int32_t tileWidth, std::int32_t tileHeight,
                std::int32_t startX, std::int32_t startY);
  // The functor over one rectangle, unclipped.
  void apply(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height, const Picture& source,
             std::int32_t sourceX, std::int32_t sourceY) {
    m_functor(m_destination, x, y, width, height, source, sourceX, sourceY);
  }

 private:
  void drawTiledWithin(const Rect& bounds, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                       const Picture& source, const Rect& tile);
  void drawRectWithin(const Rect& bounds, std::int32_t x, std::int32_t y, const Picture& source, const Rect& part);

  Picture& m_destination;
  F& m_functor;
};

extern template class PictureCombiner<PictureCombinerFunctors::BlendUsingAlpha>;
extern template class PictureCombiner<PictureCombinerFunctors::CopySource>;
extern template class PictureCombiner<PictureCombinerFunctors::DyeUsingAlphaMask>;

void blendFrame(Picture& destination, std::int32_t x, std::int32_t y, const Picture& source, std::uint32_t frame,
                const Rect* sourceRect = nullptr);
void copyFrame(Picture& destination, std::int32_t x, std::int32_t y, const Picture& source, std::uint32_t frame,
               const Rect* sourceRect = nullptr);
void blendNineSlice(Picture& destination, const Rect& d, const Picture& source, std::uint32_t frame,
                    const Rect* clip = nullptr);
void copyNineSlice(Picture& destination, const Rect& d, const Picture& source, std::uint32_t frame,
                   const Rect* clip = nullptr);
void copyPicture(Picture& destination, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                 const Picture& source, std::int32_t sourceX, std::int32_t sourceY);

}  // namespace YQ::UIA
