#pragma once
// What a controller's screen shows: a frame per display, kept as the ARGB
// words its pixels stand for, changed by the frame streams a bulk display
// receives on pipe 2. The model decodes the streams from their layout on its
// own (the pixel formats' byte tables and the run-length commands), so that
// tests can compare the frames with the pictures they drew.
//
// Bulk frame stream: a 16-byte blit header (0x84, 0x00, display, format, a
// 32-bit word, then x, y, width, height, all big-endian), the pixel data
// (plain pixels zero-padded to a multiple of 4 bytes, or a run-length stream
// for formats with bit 0x40), and the end command 0x40, 0x00, display, 0x00.
// A stream that is not exactly that is refused: nothing of it is applied and
// the reason is recorded.
//
// HID data report (output report 0xE0 + display): x, y, width, rows as
// little-endian 16-bit values at bytes 1 to 8, the pixel bytes from byte 9,
// row after row. Units: pixels and rows for the byte formats; for "MONO-C"
// (0) columns and pages of 8 rows, one byte a column and page, bit k row
// page x 8 + k; for "MONO-R" (1) bytes of 8 pixels and rows, the leftmost
// pixel in bit 7. A set mono bit is a lit (dark) pixel, shown 0xFF000000;
// a clear one 0xFFFFFFFF. A rectangle outside the screen, a width or rows
// of 0, or data not filling the rectangle is refused and recorded.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace platform {

// The ARGB word a pixel of `format` (formats 16 to 33) stands for, read from
// `bytes` (4 or 2 of them); channels widen with zero low bits. No value for
// other formats.
std::optional<std::uint32_t> sim_decode_pixel(std::uint8_t format, const std::uint8_t* bytes);
// Bytes per pixel of formats 16 to 33 (4 or 2); 0 for others.
std::size_t sim_pixel_size(std::uint8_t format);
// The ARGB word a display of `format` shows for `argb`: the channels
// truncated to the format's bits and widened again; alpha 255 for the
// formats without alpha bits (codes 16, 17, 20, 21, 32, 33) and for the
// 5-bit formats with a free bit, as those have no alpha either.
std::uint32_t sim_shown_pixel(std::uint8_t format, std::uint32_t argb);

class SimDisplayFrames {
 public:
  // `displays` frames of width x height, every pixel `fill`.
  SimDisplayFrames(std::size_t displays, std::uint32_t width, std::uint32_t height, std::uint32_t fill = 0);

  // Applies one bulk frame stream; false when refused (recorded).
  bool apply_bulk_stream(std::span<const std::uint8_t> stream);
  // Applies one HID data report of a screen in `format`; false when
  // refused (recorded).
  bool apply_hid_report(std::uint8_t format, std::span<const std::uint8_t> report);

  std::vector<std::uint32_t> frame(std::size_t display) const;
  void set_frame(std::size_t display, std::vector<std::uint32_t> pixels);
  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  std::size_t streams_applied() const;
  std::vector<std::string> refusals() const;

 private:
  bool refuse(std::string reason);

  const std::uint32_t width_, height_;
  mutable std::mutex m_;
  std::vector<std::vector<std::uint32_t>> frames_;
  std::size_t applied_ = 0;
  std::vector<std::string> refusals_;
};

}  // namespace platform
