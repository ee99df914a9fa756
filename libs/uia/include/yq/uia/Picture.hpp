#pragma once
// The raster of the picture library: width × height pixels 0xAARRGGBB
// (alpha 24-31, red 16-23, green 8-15, blue 0-7; little-endian in memory;
// not premultiplied; alpha 255 opaque), rows contiguous with a stride of
// exactly `width` pixels, top row first, behind a lead-in of 40 bytes the
// library never touches.
//
// Drawing coordinates are relative to the origin: drawing (x, y) is pixel
// (origin.x + x, origin.y + y). The clip, in drawing coordinates, limits
// clipped drawing while it is active; moving the origin keeps an active clip
// over the same pixels. Frames cut the picture into a film strip (vertical
// when frameLayout is 1, side by side otherwise); part masks mark, per frame,
// which of the nine slices are wholly transparent (bit k for slice k, row by
// row from the top left).
//
// A picture has no locks: one thread uses it at a time. It is never copied:
// build it in place or own it through a pointer (scaled returns one).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "yq/uia/Geometry.hpp"
#include "yq/uia/PictureProperties.hpp"

namespace YQ::GP {
class ChunkStream;
class Stream;
}  // namespace YQ::GP

namespace YQ::UIA {

class Picture : public PictureProperties {
 public:
  static constexpr std::uint32_t DefaultLeadIn = 40;
  // The largest buffer allocate makes: lead-in + width × height × 4 bytes
  // must not exceed it.
  static constexpr std::uint64_t MaxBufferBytes = UINT32_MAX;

  // Chunk words of the tagged picture stream (version 1; bit 24 marks the
  // data chunks).
  static constexpr std::uint32_t PictureChunk = 0x2D23A70;
  static constexpr std::uint32_t PictureSizeChunk = 0x3A23A70;
  static constexpr std::uint32_t PicturePropertiesChunk = 0x3A30A70;
  static constexpr std::uint32_t PicturePixelsChunk = 0x3923A70;
  static constexpr std::uint32_t PicturePropertiesChunkSize = 27;
  // The x that marks a drawn or discarded pair of a segment list.
  static constexpr std::int32_t SegmentDone = -31000;

  Picture();
  ~Picture() override;
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;

  // Whether allocate accepts a picture of width × height: lead-in +
  // width × height × 4 (computed in 64 bits) at most MaxBufferBytes.
  static bool fitsAllocation(std::uint64_t width, std::uint64_t height, std::uint32_t leadIn = DefaultLeadIn) noexcept;

  // Makes the buffer hold lead-in + width × height × 4 bytes. The buffer and
  // its bytes stay when that size equals the capacity, or is smaller without
  // allowShrink; otherwise a new uninitialised buffer replaces the old one
  // and width and height become 0 until setSize stores them. A size
  // fitsAllocation refuses, or a buffer the memory cannot give, gives false
  // with nothing changed.
  virtual bool allocate(std::uint32_t width, std::uint32_t height, bool allowShrink);
  // allocate, then the new size, origin and clip reset; pixels not cleared.
  // False, nothing changed, for a negative size or a refused allocation
  // (never an exception).
  bool setSize(std::int32_t width, std::int32_t height, bool allowShrink);

  // Every pixel becomes the colour (origin and clip ignored).
  void fill(std::uint32_t colour);
  // Fills a rectangle in drawing coordinates, unclipped: callers pass one
  // inside the picture.
  void fillRect(const Rect& r, std::uint32_t colour);
  // Writes or blends one pixel at drawing coordinates, unclipped. Opaque
  // colours replace; with ignoresAlpha the colour channels blend with
  // weights 256 − a and a (alpha byte 0; a = 0 changes nothing); otherwise
  // the colour is composed "over" the pixel.
  void setPixel(std::int32_t x, std::int32_t y, std::uint32_t colour);
  void flipVertical();

  // Spans, lines, segment lists, outlines and rectangles in one colour
  // (opaque colours stored, alpha 0 draws nothing, ignoresAlpha blends the
  // colour channels, otherwise "over" as setPixel). The clipped spans,
  // outlines and rectangles clip against the clip when it is active and run
  // unclipped otherwise; lines, segment lists and points keep to the
  // drawable area (the clip when active, else the whole picture). Lines
  // exclude their end point. Unclipped forms trust their coordinates;
  // negative lengths and sizes draw nothing.
  void drawHorizontalLine(std::int32_t x, std::int32_t y, std::int32_t length, std::uint32_t colour);
  void drawHorizontalLineUnclipped(std::int32_t x, std::int32_t y, std::int32_t length, std::uint32_t colour);
  void drawVerticalLine(std::int32_t x, std::int32_t y, std::int32_t length, std::uint32_t colour);
  void drawVerticalLineUnclipped(std::int32_t x, std::int32_t y, std::int32_t length, std::uint32_t colour);
  void drawLine(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1, std::uint32_t colour);
  void drawLineUnclipped(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1, std::uint32_t colour);
  // Pairs of points (count even). The clipped form rewrites the array: end
  // points clamped into the drawable area, SegmentDone in the x of the first
  // point of every pair that needs no further drawing.
  void drawLines(Point* points, std::uint32_t count, std::uint32_t colour);
  void drawLinesUnclipped(const Point* points, std::uint32_t count, std::uint32_t colour);
  void drawRectOutline(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height, std::uint32_t colour);
  void drawRectOutlineUnclipped(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                                std::uint32_t colour);
  void paintRect(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height, std::uint32_t colour);
  void paintRectUnclipped(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                          std::uint32_t colour);
  // Red, green and blue complemented, alpha kept.
  void invertRect(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height);
  void invertRectUnclipped(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height);
  void invertHorizontalLineUnclipped(std::int32_t x, std::int32_t y, std::int32_t length);
  void invertVerticalLineUnclipped(std::int32_t x, std::int32_t y, std::int32_t length);
  // One-pixel lines whose two pixels per step share the colour's alpha,
  // written by setPixel's rule inside the drawable area.
  void drawAntialiasedLine(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1, std::uint32_t colour);
  void drawAntialiasedLine(float x0, float y0, float x1, float y1, std::uint32_t colour);

  // The source's width × height pixels at (sourceX, sourceY) (source
  // coordinates) onto the destination at (x, y), unclipped: rows copied when
  // the source has no alpha; colour-only blend when either picture ignores
  // alpha; else "over".
  static void copyRect(Picture& destination, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                       const Picture& source, std::int32_t sourceX, std::int32_t sourceY);
  // Sizes the target to width × height, clears it to 0 and copies this
  // picture's region at (x, y) into it: only the overlap with this picture
  // lands.
  void extractRegion(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height, Picture& target) const;

  // The pixels of the picture in drawing coordinates; the clip when active,
  // else that.
  Rect pictureArea() const noexcept;
  Rect drawableArea() const noexcept;
  // Recolours every pixel in buffer order (clip and origin ignored): each
  // colour channel k becomes min(255, red + (blue × A.k + green × B.k) / 255);
  // alpha stays; with hasAlpha, pixels of alpha 0 are left alone.
  void tint(std::uint32_t colourA, std::uint32_t colourB);

  std::uint32_t frameWidth() const noexcept;
  std::uint32_t frameHeight() const noexcept;
  // Recomputes the part masks: none without pixels, inset flags or hasAlpha,
  // or when a frame is empty or leaves no centre. Insets outside the frame
  // are taken as reaching its edge.
  void updatePartMasks();

  void resetClip();
  void setClip(const Rect& r);
  void setOrigin(Point p);
  void resetOrigin();
  // Clips r (in and out) against the stored clip for a drawing operation:
  // reversed edges are normalised for clipping and reversed again in the
  // result; false, r all zeros, when nothing is left. The cuts (where given)
  // are 0, or minus the columns or rows cut at the left or top.
  bool clipRect(Rect& r, std::int32_t* cutLeft = nullptr, std::int32_t* cutTop = nullptr) const;
  bool ignoresAlpha() const noexcept { return m_ignoresAlpha != 0; }
  void setIgnoresAlpha(bool flag) noexcept { m_ignoresAlpha = flag ? 1 : 0; }

  // A new picture of this one's properties and size × factor (each rounded
  // half away from zero, the insets too), its pixels resized by the imaging
  // kit (nearest neighbour, or linear with edge replication). A factor that
  // is not finite or not above 0, or a size allocate or the kit refuses,
  // gives an empty picture (0 × 0, properties copied).
  std::unique_ptr<Picture> scaled(float factor, bool nearest) const;

  // The tagged picture stream: a picture chunk holding the size (8 bytes),
  // properties (27 bytes) and pixel (4 × width × height bytes) chunks, all
  // values little-endian. The result is the chunk stream's state.
  bool writeTagged(YQ::GP::ChunkStream& stream) const;
  // Reads a tagged picture stream. Properties are set through the setters as
  // read (a flag byte above 1 fails the stream); size and pixels change only
  // when the whole stream is sound: size not negative and allowed by
  // allocate, the pixel chunk exactly 4 × width × height bytes.
  bool readTagged(YQ::GP::ChunkStream& stream);

  // Picture files from a stream in native byte order. Every reader sizes the
  // picture itself (sizes allocate refuses fail first) and gives 0xAARRGGBB
  // pixels, top row first; with alphaCheck it sets hasAlpha from the data.
  // A reader that fails after sizing leaves the pixels undefined.
  // load: PNG, then JPEG, then TGA, each from the same starting position.
  bool load(YQ::GP::Stream& stream, bool alphaCheck);
  bool loadPNG(YQ::GP::Stream& stream, bool alphaCheck);
  // Embedded ICC profiles (RGB and CMYK files) go through Little CMS into
  // sRGB; without one, grey, YCbCr and RGB decode straight, CMYK and YCCK by
  // R = (255 − C) × (255 − K) / 255 (likewise G, B). Alpha is always 255.
  bool loadJPEG(YQ::GP::Stream& stream, bool alphaCheck);
  // Uncompressed and run-length TGA of 16, 24 or 32 bits, read in the
  // format's own (little-endian) order whatever the stream's byte order.
  bool loadTGA(YQ::GP::Stream& stream, bool alphaCheck);
  // Uncompressed (or bit-field) Windows bitmaps of 24 or 32 bits, read in
  // the format's own (little-endian) order whatever the stream's byte order.
  bool loadBMP(YQ::GP::Stream& stream);
  // JPEG of the pixels' colours (alpha dropped), rows from row 0; false on
  // any error of libjpeg or the stream.
  bool saveJPEG(YQ::GP::Stream& stream) const;
  // An uncompressed 32-bit TGA, bottom row first, little-endian whatever
  // the stream's byte order; the bytes the stream took (18 + 4 × width ×
  // height when all went), 0 without writing for a side above 65535.
  std::int32_t saveTGA(YQ::GP::Stream& stream) const;
  // saveJPEG and saveTGA into the file at `path`, written anew through a
  // temporary beside it (GP::FileStream, mode 2) that replaces an existing
  // file only once every byte reached the disk. False, with an existing
  // file left as it was, when the picture could not be written whole or the
  // file could not be written, flushed, synced or closed.
  bool saveJPEGFile(const std::filesystem::path& path) const;
  bool saveTGAFile(const std::filesystem::path& path) const;

  std::int32_t width() const noexcept { return m_width; }
  std::int32_t height() const noexcept { return m_height; }
  std::uint32_t* pixels() noexcept { return m_pixels; }
  const std::uint32_t* pixels() const noexcept { return m_pixels; }
  const std::uint8_t* buffer() const noexcept { return m_buffer.get(); }
  std::uint32_t capacity() const noexcept { return m_capacity; }
  std::uint32_t leadIn() const noexcept { return m_leadIn; }
  bool clipActive() const noexcept { return m_clipActive != 0; }
  const Rect& clip() const noexcept { return m_clip; }
  Point origin() const noexcept { return m_origin; }
  const std::vector<std::int32_t>& partMasks() const noexcept { return m_partMasks; }
  // The pixel at drawing coordinates (x, y); unchecked.
  std::uint32_t* pixelAt(std::int32_t x, std::int32_t y) noexcept {
    return m_pixels + (static_cast<std::ptrdiff_t>(m_origin.y) + y) * m_width + m_origin.x + x;
  }
  const std::uint32_t* pixelAt(std::int32_t x, std::int32_t y) const noexcept {
    return m_pixels + (static_cast<std::ptrdiff_t>(m_origin.y) + y) * m_width + m_origin.x + x;
  }
  std::uint32_t pixel(std::int32_t x, std::int32_t y) const noexcept {
    return m_pixels[(static_cast<std::ptrdiff_t>(m_origin.y) + y) * m_width + m_origin.x + x];
  }

 private:
  std::size_t pixelCount() const noexcept { return static_cast<std::size_t>(m_width) * m_height; }

  std::unique_ptr<std::uint8_t[]> m_buffer;
  std::uint32_t* m_pixels = nullptr;
  std::int32_t m_width = 0;
  std::int32_t m_height = 0;
  std::uint32_t m_capacity = 0;
  std::uint32_t m_leadIn = DefaultLeadIn;
  std::uint8_t m_ignoresAlpha = 0;
  std::uint8_t m_clipActive = 0;
  Rect m_clip;
  Point m_origin;
  std::vector<std::int32_t> m_partMasks;
};

// Narrows a picture's clip to r (within the current clip when one is active)
// for one drawing operation; restores origin and clip when it ends.
class ClipScope {
 public:
  ClipScope(Picture& picture, const Rect& r);
  ~ClipScope();
  ClipScope(const ClipScope&) = delete;
  ClipScope& operator=(const ClipScope&) = delete;

 private:
  Picture& m_picture;
  Point m_origin;
  bool m_clipActive;
  Rect m_clip;
};

// The file name of a picture's variant for a display scale factor: for any
// factor but 1 (or NaN) the stem gains "@2x" ("icons/knob.png" →
// "icons/knob@2x.png"); otherwise, or for a path that is not UTF-8, a copy.
std::string scaledFileName(std::string_view path, float factor);

}  // namespace YQ::UIA
