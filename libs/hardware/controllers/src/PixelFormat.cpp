/*
 * Converts 32-bit ARGB pictures into the byte layouts of several display formats and wraps them
 * into frames for a bulk transfer. A caller first widens its rectangle with the align functions,
 * then encodes it as mono, grey, plain colour or run-length data. Colour regions go through
 * encodePictureRegion, which picks the plain or run-length path by the format code, and
 * writeBulkFrame puts a header before and an end command after its output. Bit 0x40 of a code
 * marks run-length coding and is masked off to find the pixel layout. Encoders advance a cursor
 * passed by reference, and a false result means the output is not to be used.
 */
#include "yq/ember2/PixelFormat.hpp"

#include <cstdio>
#include <cstring>

namespace YQ::Ember2 {

namespace {

using UIA::Picture;
using UIA::Rect;

// The pixel at drawing coordinates; 0 outside the picture.
std::uint32_t pixelAt(const Picture& p, std::int64_t x, std::int64_t y) {
  // The sums are made in 64 bits so that a large origin plus offset cannot overflow before the
  // bounds check.
  const std::int64_t ax = std::int64_t(p.origin().x) + x, ay = std::int64_t(p.origin().y) + y;
  if (p.pixels() == nullptr || ax < 0 || ay < 0 || ax >= p.width() || ay >= p.height()) return 0;
  return p.pixels()[ay * p.width() + ax];
}

// The pixel at buffer coordinates (no origin); 0 outside the picture.
std::uint32_t pixelAbsolute(const Picture& p, std::int64_t x, std::int64_t y) {
  if (p.pixels() == nullptr || x < 0 || y < 0 || x >= p.width() || y >= p.height()) return 0;
  return p.pixels()[y * p.width() + x];
}

// One row per known code. pixelsPerByte is above 1 only for the mono formats, where eight pixels
// share a byte.
struct FormatRow {
  const char* name;
  std::uint8_t bytesPerPixel;
  std::uint8_t pixelsPerByte;
  bool alpha;
};

// The layout of a code; null without one.
const FormatRow* formatRow(PixelFormat code) {
  static constexpr FormatRow mono[] = {{"MONO-C", 1, 8, false}, {"MONO-R", 1, 8, false}};
  static constexpr FormatRow custom = {"Custom", 0, 1, false};
  // Indexed by code - 16, so the order of the rows must follow the codes.
  static constexpr FormatRow direct[] = {
      {"RGB-8", 4, 1, false},   {"RGB-8", 4, 1, false},   {"ARGB-8", 4, 1, true}, {"RGBA-8", 4, 1, true},
      {"BGR-8", 4, 1, false},   {"BGR-8", 4, 1, false},   {"ABGR-8", 4, 1, true}, {"BGRA-8", 4, 1, true},
      {"RGB-5R", 2, 1, false},  {"RGB-5L", 2, 1, false},  {"ARGB-5", 2, 1, true}, {"RGBA-5", 2, 1, true},
      {"BGR-5R", 2, 1, false},  {"BGR-5L", 2, 1, false},  {"ABGR-5", 2, 1, true}, {"BGRA-5", 2, 1, true},
      {"RGB-565", 2, 1, false}, {"BGR-565", 2, 1, false},
  };
  static constexpr FormatRow rle[] = {
      {"RGB-8-RLE", 4, 1, false}, {"RGB-565-RLE", 2, 1, false}, {"BRG-565-RLE", 2, 1, false}};
  if (code <= 1) return &mono[code];
  if (code == PixelFormats::Custom) return &custom;
  if (code >= 16 && code <= 33) return &direct[code - 16];
  if (code == 80) return &rle[0];
  if (code == 96) return &rle[1];
  if (code == 97) return &rle[2];
  return nullptr;
}

// Writes the high byte first and moves the cursor, unlike putBE16 and putBE32, which write at a
// fixed place.
void put16(std::uint8_t*& cursor, std::uint32_t word) {
  *cursor++ = std::uint8_t(word >> 8);
  *cursor++ = std::uint8_t(word);
}

void putBE32(std::uint8_t* out, std::uint32_t w) {
  out[0] = std::uint8_t(w >> 24);
  out[1] = std::uint8_t(w >> 16);
  out[2] = std::uint8_t(w >> 8);
  out[3] = std::uint8_t(w);
}

void putBE16(std::uint8_t* out, std::uint16_t w) {
  out[0] = std::uint8_t(w >> 8);
  out[1] = std::uint8_t(w);
}

// The bytes encodePixel writes for a code (after masking); 0 without.
std::uint32_t pixelBytes(PixelFormat code) {
  // Clearing 0x40 maps a run-length code to its pixel layout: 80 becomes 16, 96 becomes 32 and 97
  // becomes 33.
  code &= 0xBF;
  if (code >= 16 && code <= 23) return 4;
  if (code >= 24 && code <= 33) return 2;
  return 0;
}

// Thresholds one channel at 128. Channel 0 is blue, 1 green, 2 red and 3 alpha; a higher number
// gives false rather than an oversized shift.
bool topBit(std::uint32_t argb, unsigned channel) { return channel < 4 && ((argb >> (channel * 8 + 7)) & 1) != 0; }

// The first pixel of `count` at drawing coordinates (x, y) onwards when all
// of them lie inside the picture; null otherwise.
const std::uint32_t* rowInside(const Picture& p, std::int64_t x, std::int64_t y, std::uint64_t count) {
  // Checks the whole row once, so callers can then read the pixels without a bounds check for
  // each.
  const std::int64_t ax = std::int64_t(p.origin().x) + x, ay = std::int64_t(p.origin().y) + y;
  if (p.pixels() == nullptr || ax < 0 || ay < 0 || ay >= p.height() || ax + std::int64_t(count) > p.width())
    return nullptr;
  return p.pixels() + ay * p.width() + ax;
}

// The 565 word of a pixel (codes 32, 33).
inline std::uint32_t rgb565(std::uint32_t c) { return (c >> 8 & 0xF800) | (c >> 5 & 0x07E0) | (c >> 3 & 0x001F); }
// Red and blue trade places against rgb565: pure red 0xFF0000 becomes 0x001F here and 0xF800
// there.
inline std::uint32_t bgr565(std::uint32_t c) { return (c << 8 & 0xF800) | (c >> 5 & 0x07E0) | (c >> 19 & 0x001F); }

// A row of pixels in the code; the common screen formats without a switch
// per pixel.
void encodeRow(const std::uint32_t* row, std::uint32_t count, PixelFormat code, std::uint8_t*& cursor) {
  // The inline cases must give the same bytes as encodePixel, because encodePictureRegion uses
  // either one depending on whether the row lies inside the picture. A local pointer is advanced
  // and stored back at the end.
  std::uint8_t* out = cursor;
  switch (code & 0xBF) {
    case 32:
      for (std::uint32_t i = 0; i < count; ++i, out += 2) {
        const std::uint32_t w = rgb565(row[i]);
        out[0] = std::uint8_t(w >> 8);
        out[1] = std::uint8_t(w);
      }
      break;
    case 33:
      for (std::uint32_t i = 0; i < count; ++i, out += 2) {
        const std::uint32_t w = bgr565(row[i]);
        out[0] = std::uint8_t(w >> 8);
        out[1] = std::uint8_t(w);
      }
      break;
    case 16:
      for (std::uint32_t i = 0; i < count; ++i, out += 4) {
        const std::uint32_t c = row[i];
        out[0] = 0xFF;
        out[1] = std::uint8_t(c >> 16);
        out[2] = std::uint8_t(c >> 8);
        out[3] = std::uint8_t(c);
      }
      break;
    default:
      for (std::uint32_t i = 0; i < count; ++i) encodePixel(row[i], code, out);
      break;
  }
  cursor = out;
}

}  // namespace

std::ostream& printPixelFormat(std::ostream& out, PixelFormat code) {
  const FormatRow* row = formatRow(code);
  if (row != nullptr) return out << row->name;
  char text[24];
  // Even an eight-digit code needs only 20 characters and the end zero, so the buffer is large
  // enough.
  std::snprintf(text, sizeof text, "unknown (0x%02x)", unsigned(code));
  return out << text;
}

// On failure the sizes are 0 and 1 and alpha keeps the caller's value. Custom has a name but no
// fixed layout, so it fails too.
bool getPixelFormatInfo(PixelFormat code, std::uint32_t& bytesPerPixel, std::uint32_t& pixelsPerByte, bool& alpha) {
  bytesPerPixel = 0;
  pixelsPerByte = 1;
  const FormatRow* row = formatRow(code);
  if (row == nullptr || code == PixelFormats::Custom) return false;
  bytesPerPixel = row->bytesPerPixel;
  pixelsPerByte = row->pixelsPerByte;
  alpha = row->alpha;
  return true;
}

// Writes four bytes for codes 16 to 23 and two for 24 to 33, and moves the cursor by as many. Any
// other code writes nothing and leaves the cursor in place. The caller must provide the room.
void encodePixel(std::uint32_t argb, PixelFormat code, std::uint8_t*& cursor) {
  const std::uint8_t a = std::uint8_t(argb >> 24), r = std::uint8_t(argb >> 16), g = std::uint8_t(argb >> 8),
                     b = std::uint8_t(argb);
  // Narrower channels keep their top bits without rounding, and one-bit alpha is set from 128
  // upwards.
  const std::uint32_t r5 = r >> 3, g5 = g >> 3, b5 = b >> 3, g6 = g >> 2, a1 = a >> 7;
  auto put = [&](std::initializer_list<std::uint8_t> bytes) {
    for (auto v : bytes) *cursor++ = v;
  };
  switch (code & 0xBF) {
    case 16:
      put({0xFF, r, g, b});
      break;
    case 17:
      put({r, g, b, 0xFF});
      break;
    case 18:
      put({a, r, g, b});
      break;
    case 19:
      put({r, g, b, a});
      break;
    case 20:
      put({0xFF, b, g, r});
      break;
    case 21:
      put({b, g, r, 0xFF});
      break;
    case 22:
      put({a, b, g, r});
      break;
    case 23:
      put({b, g, r, a});
      break;
    case 24:
      // The spare bit is the top one here and the lowest one in code 25; both are left at 0. Codes
      // 26 and 27 put alpha in those places.
      put16(cursor, r5 << 10 | g5 << 5 | b5);
      break;
    case 25:
      put16(cursor, r5 << 11 | g5 << 6 | b5 << 1);
      break;
    case 26:
      put16(cursor, a1 << 15 | r5 << 10 | g5 << 5 | b5);
      break;
    case 27:
      put16(cursor, r5 << 11 | g5 << 6 | b5 << 1 | a1);
      break;
    case 28:
      put16(cursor, b5 << 10 | g5 << 5 | r5);
      break;
    case 29:
      put16(cursor, b5 << 11 | g5 << 6 | r5 << 1);
      break;
    case 30:
      put16(cursor, a1 << 15 | b5 << 10 | g5 << 5 | r5);
      break;
    case 31:
      put16(cursor, b5 << 11 | g5 << 6 | r5 << 1 | a1);
      break;
    case 32:
      put16(cursor, r5 << 11 | g6 << 5 | b5);
      break;
    case 33:
      put16(cursor, b5 << 11 | g6 << 5 | r5);
      break;
    default:
      break;
  }
}

// Expands one four-byte data word `count` times, the counterpart of a run-length repeat. Four-byte
// formats yield `count` pixels, but two-byte formats yield 2 * count, since a word holds two of
// them; the output must have room for that. An unknown code writes nothing.
void decodePixelRun(const std::uint8_t* s, PixelFormat code, std::uint32_t*& cursor, std::uint32_t count) {
  code &= 0xBF;
  auto argb = [](std::uint32_t a, std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    return a << 24 | r << 16 | g << 8 | b;
  };
  if (code >= 16 && code <= 23) {
    std::uint32_t p = 0;
    switch (code) {
      case 16:
        p = argb(s[0], s[1], s[2], s[3]);
        break;
      case 17:
        p = argb(s[3], s[0], s[1], s[2]);
        break;
      case 18:
        p = argb(s[0], s[1], s[2], s[3]);
        break;
      case 19:
        p = argb(s[3], s[0], s[1], s[2]);
        break;
      case 20:
        p = argb(s[0], s[3], s[2], s[1]);
        break;
      case 21:
        p = argb(s[3], s[2], s[1], s[0]);
        break;
      case 22:
        p = argb(s[0], s[3], s[2], s[1]);
        break;
      case 23:
        p = argb(s[3], s[2], s[1], s[0]);
        break;
    }
    for (std::uint32_t i = 0; i < count; ++i) *cursor++ = p;
    return;
  }
  if (code < 24 || code > 33) return;
  auto expand = [code](std::uint32_t w) {
    std::uint32_t r = 0, g = 0, b = 0, a = 255;
    // Five bits are shifted up with the low bits left at zero, so full intensity 31 comes back as
    // 248, not 255.
    auto five = [w](int shift) { return ((w >> shift) & 0x1F) << 3; };
    switch (code) {
      case 24:
      case 26:
        r = five(10);
        g = five(5);
        b = five(0);
        a = (w & 0x8000) ? 255 : 0;
        break;
      case 25:
      case 27:
        r = five(11);
        g = five(6);
        b = five(1);
        a = (w & 1) ? 255 : 0;
        break;
      case 28:
      case 30:
        b = five(10);
        g = five(5);
        r = five(0);
        a = (w & 0x8000) ? 255 : 0;
        break;
      case 29:
      case 31:
        b = five(11);
        g = five(6);
        r = five(1);
        a = (w & 1) ? 255 : 0;
        break;
      case 32:
        r = five(11);
        g = ((w >> 5) & 0x3F) << 2;
        b = five(0);
        break;
      case 33:
        b = five(11);
        g = ((w >> 5) & 0x3F) << 2;
        r = five(0);
        break;
    }
    return a << 24 | r << 16 | g << 8 | b;
  };
  // The two pixels may differ, so they are expanded separately and written in turn.
  const std::uint32_t p0 = expand(std::uint32_t(s[0]) << 8 | s[1]);
  const std::uint32_t p1 = expand(std::uint32_t(s[2]) << 8 | s[3]);
  for (std::uint32_t i = 0; i < count; ++i) {
    *cursor++ = p0;
    *cursor++ = p1;
  }
}

// Widens the rectangle outwards to what the format can address, so no requested pixel is lost.
// Code 0 packs eight rows into a byte and needs multiples of 8 vertically: bottom 13 becomes 16.
// Code 1 packs eight columns and needs them horizontally.
void alignRectToPixelFormat(Rect& r, PixelFormat code) {
  if (code == 0) {
    r.top &= ~7;
    if (r.bottom % 8 != 0) r.bottom = (r.bottom & ~7) + 8;
  } else if (code == 1) {
    r.left &= ~7;
    if (r.right % 8 != 0) r.right = (r.right & ~7) + 8;
  } else if ((code >= 24 && code <= 33) || code == 96 || code == 97) {
    // Two-byte pixels travel in pairs, and takes16 demands an even x and width. The left edge
    // moves first because the width test depends on it: 3..8 becomes 2..8, and 2..7 also becomes
    // 2..8.
    if (r.left % 2 != 0) r.left -= 1;
    if ((r.right - r.left) % 2 != 0) r.right += 1;
  }
}

// Widens top and bottom to whole pages of eight rows and yields one byte per column and page. Rows
// 3..12 over 10 columns become 0..16, which makes 20 bytes. The full 128 by 64 area is already
// aligned, hence its fixed 1024.
std::uint32_t alignRegionToPages(Rect& r, std::uint32_t& count) {
  if (r == Rect{0, 0, 128, 64}) {
    count = 1024;
    return count;
  }
  r.top -= r.top % 8;
  if (r.bottom % 8 != 0) r.bottom = r.bottom - r.bottom % 8 + 8;
  count = std::uint32_t(r.bottom - r.top) * std::uint32_t(r.right - r.left) / 8;
  return count;
}

// Aligns columns to groups of three, as mode 1 packs three pixels into two bytes, and counts the
// bytes. Columns 4..8 become 3..9; with 10 rows that is 60 pixels, so 40 bytes in mode 1 and 60 in
// other modes.
std::uint32_t alignGreyRegion(int mode, Rect& r, std::uint32_t& count) {
  if (!(r == Rect{0, 0, 255, 64})) {
    r.left -= r.left % 3;
    if (r.right % 3 != 0) r.right += 3 - r.right % 3;
    // The region must be at least two groups wide. It grows to the right, except near the right
    // edge, where it grows to the left: 252..255 becomes 249..255.
    if (r.right - r.left < 6) {
      if (r.right > 251)
        r.left -= 3;
      else
        r.right += 3;
    }
  }
  count = std::uint32_t(r.right - r.left) * std::uint32_t(r.bottom - r.top);
  // Multiplying first keeps the result exact, because the width is a multiple of 3 by now.
  if (mode == 1) count = count * 2 / 3;
  return count;
}

std::uint32_t alignGreyRegion(Rect& r, std::uint32_t& count) { return alignGreyRegion(1, r, count); }

namespace {
// Writes one byte per column for each page of eight rows, with the top row in bit 0. Only pages up
// to bottom / 8 are written, so a bottom of 12 would drop rows 8 to 11; align the rectangle first.
// The output needs width times pages bytes.
void monoPages(const Picture& picture, unsigned channel, const Rect& r, std::uint8_t* out, bool inverted) {
  const std::int32_t p0 = r.top / 8, pages = r.bottom / 8 - p0;
  // A negative width would turn into a huge size in the memset below.
  if (r.right <= r.left) return;
  for (std::int32_t page = p0; page < p0 + pages; ++page) {
    std::memset(out, 0, std::size_t(r.right - r.left));
    for (std::int32_t x = r.left; x < r.right; ++x) {
      std::uint8_t byte = 0;
      for (int k = 0; k < 8; ++k) {
        const bool bit = topBit(pixelAt(picture, x, std::int64_t(page) * 8 + k), channel);
        // Comparing with the flag flips the bit when inverted, so pixels outside the picture then
        // come out as 1.
        if (bit != inverted) byte |= std::uint8_t(1u << k);
      }
      *out++ = byte;
    }
  }
}
}  // namespace

void encodeMonoPages(const Picture& picture, unsigned channel, const Rect& r, std::uint8_t* out) {
  monoPages(picture, channel, r, out, false);
}

void encodeMonoPagesInverted(const Picture& picture, unsigned channel, const Rect& r, std::uint8_t* out) {
  monoPages(picture, channel, r, out, true);
}

// Packs each row on its own, leftmost pixel in the top bit, and rounds the row up to whole bytes.
// A width of 10 takes two bytes, and the last six bits are 1, because a missing pixel is inverted
// as well.
void encodeMonoRowsInverted(const Picture& picture, unsigned channel, const Rect& r, std::uint8_t* out) {
  for (std::int32_t y = r.top; y < r.bottom; ++y) {
    for (std::int64_t x = r.left; x < r.right; x += 8) {
      std::uint8_t byte = 0;
      for (int i = 0; i < 8; ++i) {
        // Columns past the region count as the pixel 0.
        const std::uint32_t p = x + i < r.right ? pixelAt(picture, x + i, y) : 0;
        if (!topBit(p, channel)) byte |= std::uint8_t(0x80u >> i);
      }
      *out++ = byte;
    }
  }
}

// Mode 2 writes one byte per pixel. Mode 1 keeps five bits of each and packs three pixels into two
// bytes: the first in bits 7..3 of byte one, the second split over bits 2..0 and bits 7..6 of byte
// two, the third in its bits 4..0. Three pixels of 255 give 0xFF 0xDF. Coordinates ignore the
// picture's origin.
void encodeGreyPixels(int mode, const Picture& picture, unsigned channel, const Rect& r, std::uint8_t* out) {
  if (mode != 1 && mode != 2) return;
  const unsigned shift = (channel & 3) * 8;
  for (std::int32_t y = r.top; y < r.bottom; ++y) {
    for (std::int32_t x = r.left; x < r.right; ++x) {
      const std::uint8_t v = std::uint8_t(pixelAbsolute(picture, x, y) >> shift);
      if (mode == 2) {
        *out++ = v;
        continue;
      }
      // The place in the group comes from the column itself, not from the distance to r.left, so
      // left must be a multiple of 3: case 0 is what sets the first byte afresh. The extra + 3
      // keeps negative columns in 0..2.
      switch (((x % 3) + 3) % 3) {
        case 0:
          *out = v & 0xF8;
          break;
        case 1:
          *out |= std::uint8_t(v >> 5);
          ++out;
          *out = std::uint8_t(((v >> 3) & 3) << 6);
          break;
        default:
          *out |= std::uint8_t((v >> 3) & 0x1F);
          ++out;
          break;
      }
    }
  }
}

// Chooses the encoder by code. Mono codes are refused, as they have their own functions, and so
// are run-length codes other than the three handled here. The reference matters only to run-length
// formats; plain formats always send each pixel. After a false result the cursor may already have
// moved past some rows.
bool encodePictureRegion(const Picture& picture, std::int32_t x, std::int32_t y, std::uint32_t width,
                         std::uint32_t height, PixelFormat code, std::uint8_t*& cursor, std::uint32_t limit,
                         const Picture* reference) {
  if (code == 0 || code == 1) return false;
  if (code == PixelFormats::RGB8RLE)
    return reference ? encodeRLE32WithReference(picture, x, y, width, height, code, cursor, limit, *reference)
                     : encodeRLE32(picture, x, y, width, height, code, cursor, limit);
  if (code == PixelFormats::RGB565RLE || code == PixelFormats::BGR565RLE)
    return reference ? encodeRLE16WithReference(picture, x, y, width, height, code, cursor, limit, *reference)
                     : encodeRLE16(picture, x, y, width, height, code, cursor, limit);
  if (code & PixelFormats::RunLength) return false;

  std::uint8_t* const start = cursor;
  // Computed in 64 bits so that a very large width cannot wrap round and slip under the limit.
  const std::uint64_t rowBytes = std::uint64_t(width) * pixelBytes(code);
  std::uint64_t used = 0;
  for (std::uint32_t j = 0; j < height; ++j) {
    // A row that would reach the limit is refused before it is written.
    if (used + rowBytes >= limit) return false;
    // Rows wholly inside the picture are encoded straight from memory; a row that sticks out goes
    // pixel by pixel, with 0 for the parts outside.
    if (const std::uint32_t* row = rowInside(picture, x, std::int64_t(y) + j, width))
      encodeRow(row, width, code, cursor);
    else
      for (std::uint32_t i = 0; i < width; ++i)
        encodePixel(pixelAt(picture, std::int64_t(x) + i, std::int64_t(y) + j), code, cursor);
    used += rowBytes;
  }
  // The padding stays within the limit as well.
  const std::uint64_t padded = (used + 3) / 4 * 4;
  // Three two-byte pixels take 6 bytes and are padded to 8. With a limit of 7 the row itself
  // passes, but the padding does not.
  if (padded > used && padded > limit) return false;
  while (std::uint64_t(cursor - start) % 4 != 0) *cursor++ = 0;
  return true;
}

// Fills 16 bytes, with the multi-byte fields high byte first.
void BulkDisplayBlitHeader::write(std::uint8_t* out) const {
  out[0] = 0x84;
  out[1] = 0x00;
  out[2] = display;
  out[3] = format;
  putBE32(out + 4, reserved);
  putBE16(out + 8, x);
  putBE16(out + 10, y);
  putBE16(out + 12, width);
  putBE16(out + 14, height);
}

void BulkDisplayEndCommand::write(std::uint8_t* out) const {
  out[0] = 0x40;
  out[1] = 0x00;
  out[2] = display;
  out[3] = 0x00;
}

// Lays out header, picture data and end command in one buffer and returns the total length, or 0
// on failure. The limit covers only the picture data, so `out` needs room for the header and the
// end command on top. A run-length region without changes against its reference also returns 0, so
// nothing needs sending then.
std::uint32_t writeBulkFrame(std::uint8_t* out, std::uint8_t display, PixelFormat format, const UIA::Picture& picture,
                             std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height,
                             std::uint32_t limit, std::uint8_t endDisplay, const UIA::Picture* reference) {
  BulkDisplayBlitHeader header;
  header.display = display;
  header.format = format;
  header.x = std::uint16_t(x);
  header.y = std::uint16_t(y);
  header.width = std::uint16_t(width);
  header.height = std::uint16_t(height);
  header.write(out);
  std::uint8_t* cursor = out + BulkDisplayBlitHeader::kSize;
  if (!encodePictureRegion(picture, x, y, width, height, format, cursor, limit, reference)) return 0;
  BulkDisplayEndCommand{endDisplay}.write(cursor);
  cursor += BulkDisplayEndCommand::kSize;
  return std::uint32_t(cursor - out);
}

// ---------------------------------------------------------------------------
// Run-length streams

namespace {

// What one four-byte data word stands for. With four-byte pixels p1 stays 0, so comparing both
// members still works. Source pixels are compared, not encoded ones: two colours that encode alike
// still count as different.
struct Unit {
  std::uint32_t p0 = 0, p1 = 0;
  friend bool operator==(const Unit&, const Unit&) = default;
};

// Reads the units of a region row by row: from the pixel array when the
// row lies inside the picture, pixel by pixel (0 outside) otherwise.
template <bool Wide>
class UnitRows {
 public:
  UnitRows(const Picture& p, std::int32_t x, std::int32_t y, std::uint32_t pixelsPerRow)
      : p_(p), x_(x), y_(y), pixelsPerRow_(pixelsPerRow) {}
  // Has to be called before at() or direct() for a row. A null base_ marks a row that is partly
  // outside and has to be read pixel by pixel.
  void seek(std::uint32_t row) {
    row_ = row;
    base_ = rowInside(p_, x_, std::int64_t(y_) + row, pixelsPerRow_);
  }
  Unit at(std::uint32_t col) const {
    if (base_ != nullptr) return Wide ? Unit{base_[col], 0} : Unit{base_[2 * col], base_[2 * col + 1]};
    const std::int64_t px = std::int64_t(x_) + (Wide ? col : 2 * std::int64_t(col)), py = std::int64_t(y_) + row_;
    return Wide ? Unit{pixelAt(p_, px, py), 0} : Unit{pixelAt(p_, px, py), pixelAt(p_, px + 1, py)};
  }
  // The row's pixels from unit `col` on, when the row lies inside.
  const std::uint32_t* direct(std::uint32_t col) const {
    return base_ != nullptr ? base_ + (Wide ? col : 2 * std::size_t(col)) : nullptr;
  }

 private:
  const Picture& p_;
  std::int32_t x_, y_;
  std::uint32_t pixelsPerRow_;
  std::uint32_t row_ = 0;
  const std::uint32_t* base_ = nullptr;
};

// Wide: one 4-byte pixel a unit, else two 2-byte pixels. Inner: the pixel
// format written inline (16, 32 or 33), 0 for any other through
// encodePixel.
template <bool Wide, int Inner>
class RleEncoder {
 public:
  RleEncoder(const Picture& picture, const Picture* reference, std::int32_t x, std::int32_t y, std::uint32_t width,
             std::uint32_t height, PixelFormat code)
      : picture_(picture),
        reference_(reference),
        x_(x),
        y_(y),
        width_(width),
        unitsPerRow_(Wide ? width : width / 2),
        rows_(height),
        code_(code & 0xBF) {}

  // Writes a stream of four-byte commands, the operation in the top byte and a unit count below: 0
  // is a literal with n data words, 1 a repeat with one data word, 2 a skip of units equal to the
  // reference, 3 the end. `hdr` marks the slot kept for the open command, filled in once its count
  // is known, while the cursor marks the next data word. Runs and skips carry on across row ends.
  bool encode(std::uint8_t*& cursor, std::uint32_t limit) {
    std::uint8_t* const start = cursor;
    // Rounded down to whole words, since the stream consists of nothing else.
    std::uint8_t* const end = start + (limit / 4) * 4;
    std::uint8_t* hdr = start;
    cursor = start + 4;
    if (cursor >= end) return false;
    enum class Mode { literal, repeat, skip } mode = Mode::literal;
    // n counts the units of the open command, e the equal units at its end.
    std::uint32_t n = 0, e = 0;
    bool wrote = false;
    Unit last;

    // One data word at the cursor; false when it does not fit.
    auto appendUnit = [&](const Unit& u) {
      if (end - cursor < 4) return false;
      putData(u, cursor);
      cursor += 4;
      return true;
    };
    auto command = [&](std::uint8_t op, std::uint32_t count) { putBE32(hdr, std::uint32_t(op) << 24 | count); };

    // Without a reference the picture stands in only so that the readers can be built; the
    // comparisons are all guarded by reference_, and skip mode is never entered.
    const Picture& refPicture = reference_ ? *reference_ : picture_;
    UnitRows<Wide> cur(picture_, x_, y_, width_), ref(refPicture, x_, y_, width_);
    UnitRows<Wide> nextCur(picture_, x_, y_, width_), nextRef(refPicture, x_, y_, width_);
    for (std::uint32_t row = 0; row < rows_; ++row) {
      cur.seek(row);
      if (reference_ != nullptr) {
        ref.seek(row);
        // The first unit of the next row is needed to decide on a skip at the end of this one.
        if (row + 1 < rows_) {
          nextCur.seek(row + 1);
          nextRef.seek(row + 1);
        }
      }
      for (std::uint32_t col = 0; col < unitsPerRow_; ++col) {
        if (mode == Mode::skip) {
          // Skipping: the units equal to the reference at once.
          const std::uint32_t* a = cur.direct(col);
          const std::uint32_t* b = ref.direct(col);
          if (a != nullptr && b != nullptr) {
            // Counted in pixels and compared in blocks of 16, then singly to find the exact end.
            const std::size_t rest = std::size_t(unitsPerRow_ - col) * (Wide ? 1 : 2);
            std::size_t i = 0;
            while (i + 16 <= rest && std::memcmp(a + i, b + i, 64) == 0) i += 16;
            while (i < rest && a[i] == b[i]) ++i;
            // A half-equal pair is rounded away and handled as a changed unit below.
            const std::uint32_t equal = std::uint32_t(Wide ? i : i / 2);
            n += equal;
            col += equal;
            // The rest of the row is equal; the skip stays open and continues in the next row.
            if (col >= unitsPerRow_) break;
          }
        }
        const Unit u = cur.at(col);
        if (reference_ != nullptr) {
          if (u == ref.at(col)) {
            if (mode == Mode::skip) {
              ++n;
              continue;
            }
            // The next unit: in this row, else the first of the next row.
            bool nextSame = false;
            if (col + 1 < unitsPerRow_)
              nextSame = cur.at(col + 1) == ref.at(col + 1);
            else if (row + 1 < rows_)
              nextSame = nextCur.at(0) == nextRef.at(0);
            // A skip starts only when two units in a row are equal. A lone equal unit costs one
            // word as a literal, while a skip costs its own word and usually a new header after
            // it.
            if (nextSame) {
              // Closes the open command first. An empty literal has no data yet, so its slot is
              // simply reused for the skip.
              if (mode == Mode::literal && n > 0) {
                command(0x00, n);
                hdr += 4 + 4 * std::size_t(n);
              } else if (mode == Mode::repeat) {
                command(0x01, n);
                hdr += 8;
              }
              mode = Mode::skip;
              n = 1;
              e = 0;
              cursor = hdr + 4;
              if (cursor >= end) return false;
              continue;
            }
          } else if (mode == Mode::skip) {
            // A changed unit ends the skip, which has no data words, and becomes the first unit of
            // a new literal.
            command(0x02, n);
            hdr += 4;
            cursor = hdr + 4;
            if (cursor >= end) return false;
            mode = Mode::literal;
            e = 1;
            n = 1;
            last = u;
            wrote = true;
            if (!appendUnit(u)) return false;
            continue;
          }
        }
        if (mode == Mode::repeat) {
          if (u == last) {
            ++n;
            ++e;
            continue;
          }
          // The run is over: a repeat takes two words, the command and its data, and a new literal
          // starts with this unit.
          command(0x01, e);
          hdr += 8;
          mode = Mode::literal;
          cursor = hdr + 4;
          if (cursor >= end) return false;
          e = 1;
          n = 1;
          last = u;
          wrote = true;
          if (!appendUnit(u)) return false;
          continue;
        }
        // The test for n keeps the first unit from matching the still unset `last`.
        if (n > 0 && u == last) {
          ++e;
          if (e < 3) {
            ++n;
            wrote = true;
            if (!appendUnit(u)) return false;
            continue;
          }
          // The third equal unit turns the run into a repeat. For A B B B the literal shrinks to
          // A, the first B's slot becomes the repeat command, and the second B, already written,
          // serves as its data word. That is why the cursor goes to hdr + 8 without writing
          // anything.
          ++n;
          if (n > e) {
            command(0x00, n - e);
            hdr += 4 + 4 * std::size_t(n - e);
          }
          n = e;
          mode = Mode::repeat;
          cursor = hdr + 8;
          if (cursor >= end) return false;
          continue;
        }
        e = 1;
        ++n;
        last = u;
        wrote = true;
        if (!appendUnit(u)) return false;
      }
    }

    // Whatever command is still open gets its count now; an empty literal leaves its slot to the
    // end word.
    if (mode == Mode::literal && n > 0) {
      command(0x00, n);
      hdr += 4 + 4 * std::size_t(n);
    } else if (mode == Mode::repeat) {
      command(0x01, n);
      hdr += 8;
    } else if (mode == Mode::skip) {
      command(0x02, n);
      hdr += 4;
    }
    // The end word is written only where it fits.
    if (end - hdr < 4) {
      cursor = hdr;
      return false;
    }
    putBE32(hdr, 0x03000000);
    cursor = hdr + 4;
    // Only skips came out, or no units at all, so there is nothing to draw. The cursor returns to
    // the start, and the caller sees the same false as for lack of room.
    if (!wrote) {
      cursor = start;
      return false;
    }
    return true;
  }

 private:
  // The data word of a unit: one 4-byte pixel, or two 2-byte pixels.
  void putData(const Unit& u, std::uint8_t* out) const {
    if constexpr (Inner == 16) {
      out[0] = 0xFF;
      out[1] = std::uint8_t(u.p0 >> 16);
      out[2] = std::uint8_t(u.p0 >> 8);
      out[3] = std::uint8_t(u.p0);
    } else if constexpr (Inner == 32 || Inner == 33) {
      const std::uint32_t a = Inner == 33 ? bgr565(u.p0) : rgb565(u.p0);
      const std::uint32_t b = Inner == 33 ? bgr565(u.p1) : rgb565(u.p1);
      out[0] = std::uint8_t(a >> 8);
      out[1] = std::uint8_t(a);
      out[2] = std::uint8_t(b >> 8);
      out[3] = std::uint8_t(b);
    } else {
      // Works on a copy of the pointer; appendUnit moves the real cursor by the full word.
      std::uint8_t* c = out;
      encodePixel(u.p0, code_, c);
      if (!Wide) encodePixel(u.p1, code_, c);
    }
  }

  const Picture& picture_;
  const Picture* reference_;
  std::int32_t x_, y_;
  std::uint32_t width_, unitsPerRow_, rows_;
  PixelFormat code_;
};

// Picks an encoder with the pixel format built in for the common codes, and the general one
// through encodePixel otherwise. The constexpr tests keep a format from being paired with the
// wrong unit width.
template <bool Wide>
bool runLength(const Picture& picture, const Picture* reference, std::int32_t x, std::int32_t y, std::uint32_t width,
               std::uint32_t height, PixelFormat code, std::uint8_t*& cursor, std::uint32_t limit) {
  switch (code & 0xBF) {
    case 16:
      if constexpr (Wide)
        return RleEncoder<true, 16>(picture, reference, x, y, width, height, code).encode(cursor, limit);
      break;
    case 32:
      if constexpr (!Wide)
        return RleEncoder<false, 32>(picture, reference, x, y, width, height, code).encode(cursor, limit);
      break;
    case 33:
      if constexpr (!Wide)
        return RleEncoder<false, 33>(picture, reference, x, y, width, height, code).encode(cursor, limit);
      break;
    default:
      break;
  }
  return RleEncoder<Wide, 0>(picture, reference, x, y, width, height, code).encode(cursor, limit);
}

bool takes32(PixelFormat code) { return (code & 0x40) != 0 && (code & 0x3F) >= 16 && (code & 0x3F) <= 23; }

// Two pixels share a word, so an odd x or width is refused; alignRectToPixelFormat makes both even
// for the two-byte colour codes.
bool takes16(PixelFormat code, std::int32_t x, std::uint32_t width) {
  const unsigned low = code & 0x3F;
  return (code & 0x40) != 0 && ((low & 0x20) != 0 || (low >= 24 && low <= 31)) && x % 2 == 0 && width % 2 == 0;
}

// The reference is read at the same coordinates as the picture, so unit by unit comparison needs
// equal sizes.
bool sameSize(const Picture& a, const Picture& b) { return a.width() == b.width() && a.height() == b.height(); }

}  // namespace

bool encodeRLE32(const Picture& picture, std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height,
                 PixelFormat code, std::uint8_t*& cursor, std::uint32_t limit) {
  if (!takes32(code)) return false;
  return runLength<true>(picture, nullptr, x, y, width, height, code, cursor, limit);
}

bool encodeRLE32WithReference(const Picture& picture, std::int32_t x, std::int32_t y, std::uint32_t width,
                              std::uint32_t height, PixelFormat code, std::uint8_t*& cursor, std::uint32_t limit,
                              const Picture& reference) {
  if (!takes32(code) || !sameSize(picture, reference)) return false;
  return runLength<true>(picture, &reference, x, y, width, height, code, cursor, limit);
}

bool encodeRLE16(const Picture& picture, std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height,
                 PixelFormat code, std::uint8_t*& cursor, std::uint32_t limit) {
  if (!takes16(code, x, width)) return false;
  return runLength<false>(picture, nullptr, x, y, width, height, code, cursor, limit);
}

bool encodeRLE16WithReference(const Picture& picture, std::int32_t x, std::int32_t y, std::uint32_t width,
                              std::uint32_t height, PixelFormat code, std::uint8_t*& cursor, std::uint32_t limit,
                              const Picture& reference) {
  if (!takes16(code, x, width) || !sameSize(picture, reference)) return false;
  return runLength<false>(picture, &reference, x, y, width, height, code, cursor, limit);
}

}  // namespace YQ::Ember2
