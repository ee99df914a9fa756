#pragma once
// Pixel formats of the controllers' displays and the encoders that turn a
// rectangle of a picture (0xAARRGGBB words) into them: single pixels, 1-bit
// column pages and rows, grey levels, plain regions and the run-length
// streams of the bulk frame stream.
//
// A format is a one-byte code; bit 0x40 marks a run-length stream whose
// pixels have the format of the code without that bit. Channels are reduced
// by truncation; 16-bit words are written high byte first.
//
// Pixels are read at drawing coordinates (the picture's origin added). Every
// encoder reads only inside the picture: a pixel outside it, and a column
// that an alignment adds beyond the region, is encoded as the pixel 0.
#include <cstdint>
#include <ostream>

#include "yq/uia/Geometry.hpp"
#include "yq/uia/Picture.hpp"

namespace YQ::Ember2 {

using PixelFormat = std::uint8_t;

namespace PixelFormats {
inline constexpr PixelFormat MonoColumns = 0;  // "MONO-C"
inline constexpr PixelFormat MonoRows = 1;     // "MONO-R"
inline constexpr PixelFormat Custom = 9;
inline constexpr PixelFormat RGB8 = 16;  // 0xFF, R, G, B
inline constexpr PixelFormat RGB5R = 24;
inline constexpr PixelFormat RGB565 = 32;
inline constexpr PixelFormat BGR565 = 33;
inline constexpr PixelFormat RGB8RLE = 80;
inline constexpr PixelFormat RGB565RLE = 96;
inline constexpr PixelFormat BGR565RLE = 97;
inline constexpr PixelFormat RunLength = 0x40;  // the stream bit
}  // namespace PixelFormats

// Appends the format's name ("RGB-565", ...), or "unknown (0x" + two
// lower-case hexadecimal digits + ")"; no line break.
std::ostream& printPixelFormat(std::ostream& out, PixelFormat code);

// Bytes per pixel, pixels per byte and the alpha flag of a format. Sets
// bytesPerPixel 0 and pixelsPerByte 1 first; false (alpha untouched) for
// "Custom" and codes without a layout.
bool getPixelFormatInfo(PixelFormat code, std::uint32_t& bytesPerPixel, std::uint32_t& pixelsPerByte, bool& alpha);

// Appends the bytes of one pixel in the format (code AND 0xBF); codes
// outside 16 to 33 after masking append nothing.
void encodePixel(std::uint32_t argb, PixelFormat code, std::uint8_t*& cursor);

// The reverse of encodePixel for one 4-byte unit, written `count` times: a
// 4-byte pixel (codes 16 to 23; a filler byte becomes alpha) or two 16-bit
// pixels (codes 24 to 33; 2 x count words). Other codes write nothing.
void decodePixelRun(const std::uint8_t* source, PixelFormat code, std::uint32_t*& cursor, std::uint32_t count);

// Widens a rectangle to the format's granularity: 8-row pages ("MONO-C"),
// 8-column bytes ("MONO-R"), even left and width (the 16-bit formats and
// their streams); others unchanged.
void alignRectToPixelFormat(UIA::Rect& r, PixelFormat code);

// The 1-bit column-page region of a 128 x 64 screen: rows widened to pages;
// the byte count, also stored in `count`.
std::uint32_t alignRegionToPages(UIA::Rect& r, std::uint32_t& count);

// The region of a 255 x 64 grey screen in whole groups of three columns (at
// least six wide); the byte count (mode 1: two bytes per three pixels;
// mode 2: one per pixel), also stored in `count`.
std::uint32_t alignGreyRegion(int mode, UIA::Rect& r, std::uint32_t& count);
std::uint32_t alignGreyRegion(UIA::Rect& r, std::uint32_t& count);

// Column pages of the channel's top bit (channel 0 blue, 1 green, 2 red, 3
// alpha): per page of 8 rows one byte per column, bit k for row page x 8 +
// k, set where the bit is 1 (the inverted form: where it is 0). `r` is page
// aligned.
void encodeMonoPages(const UIA::Picture& picture, unsigned channel, const UIA::Rect& r, std::uint8_t* out);
void encodeMonoPagesInverted(const UIA::Picture& picture, unsigned channel, const UIA::Rect& r, std::uint8_t* out);
// Rows of 8-pixel bytes, leftmost pixel in bit 7, set where the channel's
// top bit is 0.
void encodeMonoRowsInverted(const UIA::Picture& picture, unsigned channel, const UIA::Rect& r, std::uint8_t* out);
// Grey levels of one channel, addressed without the origin: mode 1 packs
// three pixels into a big-endian word (5 bits each, bit 5 clear; columns
// aligned to 3), mode 2 one byte per pixel; other modes write nothing.
void encodeGreyPixels(int mode, const UIA::Picture& picture, unsigned channel, const UIA::Rect& r, std::uint8_t* out);

// The pixels of the rectangle (x, y, width, height) in the format at the
// cursor, as plain pixels (zero-padded to a multiple of 4 bytes) or as a
// run-length stream (codes 80, 96, 97; against `reference` when given).
// False for the mono codes, other stream codes, and when the data would
// reach `limit` bytes: no row is started that would reach it, so nothing is
// written past it.
bool encodePictureRegion(const UIA::Picture& picture, std::int32_t x, std::int32_t y, std::uint32_t width,
                         std::uint32_t height, PixelFormat code, std::uint8_t*& cursor, std::uint32_t limit,
                         const UIA::Picture* reference = nullptr);

// ---- The bulk frame stream: a blit header, the region's pixel data, an end
// command; multi-byte fields big-endian.

struct BulkDisplayBlitHeader {
  static constexpr std::size_t kSize = 16;
  std::uint8_t display = 0;
  PixelFormat format = 0;
  std::uint32_t reserved = 0;  // bytes 4-7, 0 from every sender
  std::uint16_t x = 0, y = 0, width = 0, height = 0;
  // 0x84, 0x00, display, format, reserved, x, y, width, height.
  void write(std::uint8_t* out) const;
};
using BulkBlitHeader = BulkDisplayBlitHeader;

struct BulkDisplayEndCommand {
  static constexpr std::size_t kSize = 4;
  std::uint8_t display = 0;
  // 0x40, 0x00, display, 0x00.
  void write(std::uint8_t* out) const;
};
using BulkEndCommand = BulkDisplayEndCommand;

// One frame of the bulk stream at `out`: the blit header of `display` for
// the rectangle (x, y, width, height), its pixels in `format` as
// encodePictureRegion writes them within `limit` bytes (against `reference`
// when given), then the end command for `endDisplay`. The frame's length;
// 0 when the pixels were not written (the frame is then not whole).
std::uint32_t writeBulkFrame(std::uint8_t* out, std::uint8_t display, PixelFormat format, const UIA::Picture& picture,
                             std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height,
                             std::uint32_t limit, std::uint8_t endDisplay, const UIA::Picture* reference = nullptr);

// Run-length streams: 32-bit command words (byte 0 the command, bytes 1-3
// a big-endian count) each followed by its units: 0x00 literal (n units),
// 0x01 repeat (one unit for n), 0x02 skip (n units as in the reference), and
// the end word 03 00 00 00. A unit is one 4-byte pixel (RLE32: code 80) or
// two 2-byte pixels side by side (RLE16: codes 96, 97; x and width even).
// Runs and skips continue across row ends. False for a code, region or
// reference they do not take, when the stream would pass `limit` bytes
// (rounded down to words), and when nothing was encoded (an empty region, or
// every unit equal to the reference; the cursor goes back to its start).
bool encodeRLE32(const UIA::Picture& picture, std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height,
                 PixelFormat code, std::uint8_t*& cursor, std::uint32_t limit);
bool encodeRLE32WithReference(const UIA::Picture& picture, std::int32_t x, std::int32_t y, std::uint32_t width,
                              std::uint32_t height, PixelFormat code, std::uint8_t*& cursor, std::uint32_t limit,
                              const UIA::Picture& reference);
bool encodeRLE16(const UIA::Picture& picture, std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height,
                 PixelFormat code, std::uint8_t*& cursor, std::uint32_t limit);
bool encodeRLE16WithReference(const UIA::Picture& picture, std::int32_t x, std::int32_t y, std::uint32_t width,
                              std::uint32_t height, PixelFormat code, std::uint8_t*& cursor, std::uint32_t limit,
                              const UIA::Picture& reference);

}  // namespace YQ::Ember2
