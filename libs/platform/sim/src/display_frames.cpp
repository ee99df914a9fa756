/*
 * Decodes two kinds of display input, a bulk stream with a blit header and a report holding one
 * rectangle, into in-memory ARGB frames, one per display. Both apply functions check the header,
 * draw into a copy of the display's frame and move the copy in at the end, so a refused input
 * leaves the stored picture untouched. A refusal records its reason and returns false, while an
 * accepted input raises a counter. One mutex guards frames, reasons and counter and stays locked
 * for a whole apply. The free functions convert wire pixels to ARGB and give the colour that
 * survives a format's precision.
 */
#include "platform/sim/display_frames.hpp"

#include <utility>

namespace platform {

namespace {

std::uint32_t be16(const std::uint8_t* p) { return std::uint32_t(p[0]) << 8 | p[1]; }
std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}
std::uint32_t argb(std::uint32_t a, std::uint32_t r, std::uint32_t g, std::uint32_t b) {
  return a << 24 | r << 16 | g << 8 | b;
}

// Where the channels of a 16-bit format lie: the shift of each 5-bit (or
// 6-bit green) field and of the alpha bit (-1: none).
struct Layout16 {
  int r, g, b, alpha;
  bool green6;
};
// Answers nullopt outside 24 to 33, so callers deal with the four-byte formats 16 to 23 before
// asking here.
std::optional<Layout16> layout16(std::uint8_t f) {
  switch (f) {
    case 24:
      return Layout16{10, 5, 0, -1, false};
    case 25:
      return Layout16{11, 6, 1, -1, false};
    case 26:
      return Layout16{10, 5, 0, 15, false};
    case 27:
      return Layout16{11, 6, 1, 0, false};
    case 28:
      return Layout16{0, 5, 10, -1, false};
    case 29:
      return Layout16{1, 6, 11, -1, false};
    case 30:
      return Layout16{0, 5, 10, 15, false};
    case 31:
      return Layout16{1, 6, 11, 0, false};
    case 32:
      return Layout16{11, 5, 0, -1, true};
    case 33:
      return Layout16{0, 5, 11, -1, true};
    default:
      return std::nullopt;
  }
}

}  // namespace

// A size of 0 marks a format without a layout. These ranges must match the cases sim_decode_pixel
// handles, because the apply functions dereference its result unchecked once the size is not 0.
std::size_t sim_pixel_size(std::uint8_t format) {
  if (format >= 16 && format <= 23) return 4;
  if (format >= 24 && format <= 33) return 2;
  return 0;
}

// Reads as many bytes as sim_pixel_size gives for the format, so the caller must have checked that
// they are there. An unknown format reads nothing and yields nullopt.
std::optional<std::uint32_t> sim_decode_pixel(std::uint8_t f, const std::uint8_t* s) {
  switch (f) {
    case 16:
      return argb(0xFF, s[1], s[2], s[3]);
    case 17:
      return argb(0xFF, s[0], s[1], s[2]);
    case 18:
      return argb(s[0], s[1], s[2], s[3]);
    case 19:
      return argb(s[3], s[0], s[1], s[2]);
    case 20:
      return argb(0xFF, s[3], s[2], s[1]);
    case 21:
      return argb(0xFF, s[2], s[1], s[0]);
    case 22:
      return argb(s[0], s[3], s[2], s[1]);
    case 23:
      return argb(s[3], s[2], s[1], s[0]);
    default:
      break;
  }
  const auto l = layout16(f);
  if (!l) return std::nullopt;
  const std::uint32_t w = be16(s);
  // Each field moves to the top of its byte and the low bits stay zero, so full 5-bit red is 0xF8
  // and not 0xFF. In format 32 the word 0x07E0 has green 0x3F, which becomes 0xFC, and the pixel
  // is 0xFF00FC00.
  const std::uint32_t r = ((w >> l->r) & 0x1F) << 3, b = ((w >> l->b) & 0x1F) << 3;
  const std::uint32_t g = l->green6 ? ((w >> l->g) & 0x3F) << 2 : ((w >> l->g) & 0x1F) << 3;
  const std::uint32_t a = l->alpha < 0 ? 0xFF : ((w >> l->alpha) & 1) ? 0xFF : 0;
  return argb(a, r, g, b);
}

// Predicts what sim_decode_pixel would return for this colour after it was stored in the format,
// by dropping the bits the format cannot hold. In format 32, 0xFF123456 becomes 0xFF103450. An
// unknown format returns the pixel unchanged.
std::uint32_t sim_shown_pixel(std::uint8_t f, std::uint32_t p) {
  const std::uint32_t a = p >> 24, r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
  if (f >= 16 && f <= 23) {
    const bool alpha = f == 18 || f == 19 || f == 22 || f == 23;
    return argb(alpha ? a : 0xFF, r, g, b);
  }
  const auto l = layout16(f);
  if (!l) return p;
  // One alpha bit keeps the top bit of the byte: 0x80 and above turn opaque, 0x7F and below turn
  // to 0.
  const std::uint32_t a1 = l->alpha < 0 ? 0xFF : (a & 0x80) ? 0xFF : 0;
  return argb(a1, r & 0xF8, l->green6 ? g & 0xFC : g & 0xF8, b & 0xF8);
}

// The cast makes the product a size_t, since two 32-bit sides could overflow. A frame keeps this
// length for good, which the index arithmetic of the apply functions relies on.
SimDisplayFrames::SimDisplayFrames(std::size_t displays, std::uint32_t width, std::uint32_t height, std::uint32_t fill)
    : width_(width),
      height_(height),
      frames_(displays, std::vector<std::uint32_t>(std::size_t(width) * height, fill)) {}

std::vector<std::uint32_t> SimDisplayFrames::frame(std::size_t display) const {
  std::lock_guard lock(m_);
  return display < frames_.size() ? frames_[display] : std::vector<std::uint32_t>{};
}

// An unknown display or a wrong pixel count is ignored without an entry in the refusals.
void SimDisplayFrames::set_frame(std::size_t display, std::vector<std::uint32_t> pixels) {
  std::lock_guard lock(m_);
  if (display < frames_.size() && pixels.size() == frames_[display].size()) frames_[display] = std::move(pixels);
}

std::size_t SimDisplayFrames::streams_applied() const {
  std::lock_guard lock(m_);
  return applied_;
}

std::vector<std::string> SimDisplayFrames::refusals() const {
  std::lock_guard lock(m_);
  return refusals_;
}

// Call with m_ held, as it changes refusals_ without locking. The constant false lets callers
// refuse and return in one statement.
bool SimDisplayFrames::refuse(std::string reason) {
  refusals_.push_back(std::move(reason));
  return false;
}

bool SimDisplayFrames::apply_bulk_stream(std::span<const std::uint8_t> s) {
  std::lock_guard lock(m_);
  // 16 header bytes plus the 4-byte end command; the fixed header reads below depend on this
  // check.
  if (s.size() < 20) return refuse("stream shorter than a header and an end command");
  if (s[0] != 0x84 || s[1] != 0x00) return refuse("no blit header");
  const std::size_t display = s[2];
  const std::uint8_t format = s[3];
  const std::uint32_t x = be16(&s[8]), y = be16(&s[10]), w = be16(&s[12]), h = be16(&s[14]);
  if (display >= frames_.size()) return refuse("display out of range");
  // The coordinates are 16-bit values held in 32 bits, so the sums cannot wrap.
  if (w == 0 || h == 0 || x + w > width_ || y + h > height_) return refuse("region outside the screen");
  std::vector<std::uint32_t> frame = frames_[display];
  // Maps the k-th pixel of the region, counted row by row, to its place in the full frame. With w
  // = 4, k = 6 is row 1, column 2 of the region.
  auto at = [&](std::uint64_t k) -> std::uint32_t& {
    const std::uint64_t row = k / w, col = k % w;
    return frame[std::size_t((y + row) * width_ + x + col)];
  };
  const std::uint64_t pixels = std::uint64_t(w) * h;
  std::size_t pos = 16;

  // Bit 0x40 selects run-length coding and the other bits name the pixel format: 0x50 is format 16
  // in runs.
  if (format & 0x40) {
    const std::uint8_t inner = format & 0xBF;
    const std::size_t size = sim_pixel_size(inner);
    // Runs count 4-byte units. A unit is one 4-byte pixel or two 2-byte pixels, so the width must
    // be even for a row to hold whole units.
    const bool pairs = size == 2;
    if (size == 0 || (pairs && w % 2 != 0)) return refuse("no run-length layout for the format");
    const std::uint64_t units = pairs ? pixels / 2 : pixels;
    std::uint64_t done = 0;
    auto putUnit = [&](const std::uint8_t* data) {
      for (std::uint64_t i = 0; i < (pairs ? 2u : 1u); ++i)
        at((pairs ? done * 2 : done) + i) = *sim_decode_pixel(inner, data + i * size);
    };
    for (;;) {
      if (s.size() - pos < 4) return refuse("stream ends before its end word");
      // The top byte is the command and the low 24 bits the count of units. 0x01000005 repeats the
      // next unit five times, which is ten pixels in a 2-byte format.
      const std::uint32_t word = be32(&s[pos]);
      pos += 4;
      const std::uint8_t op = std::uint8_t(word >> 24);
      const std::uint32_t n = word & 0xFFFFFF;
      if (op == 0x03) {
        if (n != 0) return refuse("end word with a count");
        break;
      }
      if (op > 0x02) return refuse("unknown command");
      // done never passes units, so the subtraction cannot wrap, and this bound keeps putUnit
      // inside the region.
      if (n == 0 || n > units - done) return refuse("count past the region");
      if (op == 0x00) {
        if ((s.size() - pos) / 4 < n) return refuse("literal past the stream");
        for (std::uint32_t i = 0; i < n; ++i, ++done) putUnit(&s[pos + 4 * std::size_t(i)]);
        pos += 4 * std::size_t(n);
      } else if (op == 0x01) {
        if (s.size() - pos < 4) return refuse("repeat without its unit");
        for (std::uint32_t i = 0; i < n; ++i, ++done) putUnit(&s[pos]);
        pos += 4;
      } else {
        done += n;  // as the frame shows already
      }
    }
    if (done != units) return refuse("stream does not fill the region");
  } else {
    const std::size_t size = sim_pixel_size(format);
    if (size == 0) return refuse("no layout for the format");
    const std::uint64_t bytes = pixels * size;
    // Raw data is padded to a multiple of four: three 2-byte pixels take 6 bytes and fill 8.
    const std::uint64_t padded = (bytes + 3) / 4 * 4;
    // The extra 4 reserves room for the end command, so the size test after this branch matters
    // for run-length streams.
    if (s.size() - pos < padded + 4) return refuse("pixel data shorter than the region");
    for (std::uint64_t k = 0; k < pixels; ++k) at(k) = *sim_decode_pixel(format, &s[pos + std::size_t(k * size)]);
    for (std::uint64_t i = bytes; i < padded; ++i)
      if (s[pos + std::size_t(i)] != 0) return refuse("padding not zero");
    pos += std::size_t(padded);
  }

  if (s.size() - pos < 4) return refuse("missing end command");
  if (s[pos] != 0x40 || s[pos + 1] != 0x00 || s[pos + 2] != display || s[pos + 3] != 0x00)
    return refuse("no end command for the display");
  pos += 4;
  if (pos != s.size()) return refuse("bytes after the end command");
  frames_[display] = std::move(frame);
  ++applied_;
  return true;
}

// The 9-byte header is an id of 0xE0 plus the display, then x, y, width and row count as
// little-endian 16-bit values. Their units depend on the format.
bool SimDisplayFrames::apply_hid_report(std::uint8_t format, std::span<const std::uint8_t> r) {
  std::lock_guard lock(m_);
  if (r.size() < 9) return refuse("report shorter than its header");
  if (r[0] < 0xE0 || std::size_t(r[0] - 0xE0) >= frames_.size()) return refuse("not a data report of a display");
  const std::size_t display = r[0] - 0xE0;
  auto le = [&](std::size_t at) { return std::uint32_t(r[at]) | std::uint32_t(r[at + 1]) << 8; };
  const std::uint32_t x = le(1), y = le(3), w = le(5), rows = le(7);
  if (w == 0 || rows == 0) return refuse("empty rectangle");
  std::vector<std::uint32_t> frame = frames_[display];
  auto set = [&](std::uint64_t px, std::uint64_t py, std::uint32_t v) { frame[std::size_t(py * width_ + px)] = v; };
  // A set bit is drawn opaque black and a clear bit opaque white.
  constexpr std::uint32_t kLit = 0xFF000000, kDark = 0xFFFFFFFF;
  const std::uint8_t* data = r.data() + 9;
  const std::size_t room = r.size() - 9;
  // Here y and rows count pages of eight pixel rows, and a byte is a vertical strip with bit 0 on
  // top. A byte 0x81 on page 2 sets rows 16 and 23 to kLit.
  if (format == 0) {
    if (std::uint64_t(x) + w > width_ || (std::uint64_t(y) + rows) * 8 > height_) return refuse("rectangle outside");
    if (std::uint64_t(w) * rows > room) return refuse("data not filling the rectangle");
    for (std::uint32_t page = 0; page < rows; ++page)
      for (std::uint32_t col = 0; col < w; ++col) {
        const std::uint8_t b = data[std::size_t(page) * w + col];
        for (int k = 0; k < 8; ++k) set(x + col, (std::uint64_t(y) + page) * 8 + k, (b >> k) & 1 ? kLit : kDark);
      }
  } else if (format == 1) {
    // Here x and w count bytes of eight pixels side by side, highest bit leftmost. With x = 1, a
    // first byte of 0x80 sets pixel column 8 to kLit.
    if ((std::uint64_t(x) + w) * 8 > width_ || std::uint64_t(y) + rows > height_) return refuse("rectangle outside");
    if (std::uint64_t(w) * rows > room) return refuse("data not filling the rectangle");
    for (std::uint32_t row = 0; row < rows; ++row)
      for (std::uint32_t byte = 0; byte < w; ++byte) {
        const std::uint8_t b = data[std::size_t(row) * w + byte];
        for (int i = 0; i < 8; ++i) set((std::uint64_t(x) + byte) * 8 + i, y + row, (b >> (7 - i)) & 1 ? kLit : kDark);
      }
  } else {
    const std::size_t size = sim_pixel_size(format);
    if (size == 0) return refuse("no layout for the format");
    if (std::uint64_t(x) + w > width_ || std::uint64_t(y) + rows > height_) return refuse("rectangle outside");
    // Data beyond the rectangle is accepted and ignored, unlike in a bulk stream, where trailing
    // bytes are refused.
    if (std::uint64_t(w) * rows * size > room) return refuse("data not filling the rectangle");
    for (std::uint32_t row = 0; row < rows; ++row)
      for (std::uint32_t col = 0; col < w; ++col)
        set(x + col, y + row, *sim_decode_pixel(format, data + (std::size_t(row) * w + col) * size));
  }
  frames_[display] = std::move(frame);
  ++applied_;
  return true;
}

}  // namespace platform
