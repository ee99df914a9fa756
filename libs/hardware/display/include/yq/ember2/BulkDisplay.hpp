#pragma once
// Colour screens of direct-USB controllers that take their frames over a
// USB bulk pipe: pipe 2 of the controller's microcontroller interface
// (YQUCDevice), found by the controller's serial number. The properties
// still come from the HID feature report 0xF8 + display; each picture goes
// as one frame stream (PixelFormat.hpp: blit header, pixels or a run-length
// stream, end command) in one bulk write. Contrast is per display and
// channel, all sent in one feature report 0xF2. Without a pipe a display
// draws through its HID reports.
#include <cstdint>
#include <vector>

#include "yq/ember2/HIDDisplay.hpp"

namespace YQ::Ember2 {

class BulkDisplayImplementation : public HIDDisplayImplementation {
 public:
  static constexpr std::uint8_t kContrastReportId = 0xF2;

  // The HID part, then 3 contrast bytes of 100 for each display.
  BulkDisplayImplementation(std::int32_t width, std::int32_t height, PixelFormat format, std::uint8_t count,
                            ControllerDevice* owner);
  ~BulkDisplayImplementation() override;

  // Contrast ids: (display + 1) x 64 + channel (0 to 2). An id below 64, a
  // display beyond the count or a channel above 2 is invalid: getContrast
  // answers 1, setContrast does nothing (false).
  float getContrast(std::uint32_t id) override;
  // round(x x 100) within 0..100; a change is stored and, with the owner
  // open, every channel byte sent as feature report 0xF2.
  bool setContrast(std::uint32_t id, float value) override;
  // drawChangedPicture without a previous picture.
  bool drawPicture(std::uint32_t display, const UIA::Picture& picture, std::uint32_t channel,
                   const UIA::Rect* rect) override;
  // False when the owner is not open or the display is out of range; the
  // region (or the whole screen) aligned to the format is drawn, skipping
  // what equals `previous` in the run-length formats; true once handed on.
  bool drawChangedPicture(std::uint32_t display, const UIA::Picture& picture, const UIA::Rect* clip,
                          const UIA::Picture* previous) override;
  // The bytes to display 0's pipe: false when the owner is not open, else
  // the write's result.
  bool writeRawData(const std::uint8_t* data, std::size_t size) override;
  // Searches the pipes, then opens each display.
  void openDisplays() override;
  // The message's data, a complete frame stream, to the pipe of display
  // (word AND 7) when the owner and display 0's pipe are open. Refused
  // (logged): a display out of range, a data size past the message. The
  // reply is "true" in every case.
  Message& handleRegionMessage(Message& message) override;

  // The pipe search of a display: with `first`, display `d` shares its
  // pipe when that is open; otherwise the interfaces of the model's
  // bulk-display filter (or "yqbd-guid-magic" with the owner's ids) are
  // enumerated, once more after 500 ms, then the display's bulkPipeFactory
  // is asked. Then the display opens.
  void connectBulkDisplay(std::uint32_t d, Display::GenericHID* first);
  // closeBulk on every display (the owner's close hook).
  void closeDisplays();
  bool isBulkPipeOpen() const;
  // Feature report 0xF2 into the contrast bytes; false when the owner is
  // not open or the report is not 1 + 3 x displays bytes.
  bool readChannels();
  // The contrast bytes; false when `length` is below 3 x displays.
  bool copyChannels(std::uint8_t* buffer, std::size_t length) const;
  const std::vector<std::uint8_t>& contrastChannels() const { return contrastChannels_; }

 private:
  // The channel byte of a contrast id; null when invalid.
  std::uint8_t* channel(std::uint32_t id);

  std::vector<std::uint8_t> contrastChannels_;
};

// Further commands of the bulk frame stream (builders; multi-byte fields
// big-endian, 32-bit fields where the blit header has its word).
struct BulkDisplayCommand81 {
  static constexpr std::size_t kSize = 20;
  std::uint8_t display = 0;
  std::uint32_t word0 = 0;       // bytes 4-7
  std::uint16_t values[4] = {};  // bytes 8-15: x, y, width, height
  std::uint32_t word1 = 0;       // bytes 16-19
  void write(std::uint8_t* out) const;
};
struct BulkDisplayCommand82 {
  static constexpr std::size_t kSize = 24;
  std::uint8_t display = 0;
  std::uint32_t word0 = 0;       // bytes 4-7
  std::uint16_t first[2] = {};   // bytes 8-11
  std::uint32_t word1 = 0;       // bytes 12-15
  std::uint16_t second[4] = {};  // bytes 16-23
  void write(std::uint8_t* out) const;
};
struct BulkDisplayCommand85 {
  static constexpr std::size_t kSize = 32;
  std::uint8_t display = 0;
  std::uint8_t argument = 0;     // byte 3
  std::uint32_t word0 = 0;       // bytes 4-7
  std::uint16_t first[2] = {};   // bytes 8-11
  std::uint32_t word1 = 0;       // bytes 12-15
  std::uint16_t second[2] = {};  // bytes 16-19
  std::uint32_t word2 = 0;       // bytes 20-23
  std::uint16_t third[4] = {};   // bytes 24-31
  void write(std::uint8_t* out) const;
};

}  // namespace YQ::Ember2
