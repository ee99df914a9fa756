#pragma once
// The screens of a direct-USB controller driven through its own HID
// interface: HIDDisplayImplementation is the LCDDisplay part of such a
// controller, with one Display::GenericHID per screen. Each screen has a
// properties feature report (0xF8 + display, DisplayProperties) and a data
// output report (0xE0 + display) that carries rectangles of pixels:
//
//   byte 0    0xE0 + display
//   1-2, 3-4  x, y (16-bit little-endian)
//   5-6, 7-8  width, rows
//   9 ...     the pixel bytes row after row, then 0xCD up to the end
//
// Units of the header: pixels and pixel rows for the byte formats; for
// "MONO-C" columns and pages of 8 rows; for "MONO-R" bytes of 8 pixels and
// pixel rows. A report carries payloadCapacity pixel bytes (256; 240 for
// some models). Regions are clipped to the screen and to the picture;
// results of the HID calls are not reported.
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "yq/ember2/ControllerBase.hpp"
#include "yq/ember2/ControllerDevice.hpp"
#include "yq/ember2/HIDReport.hpp"
#include "yq/ember2/Message.hpp"
#include "yq/ember2/PixelFormat.hpp"
#include "yq/ember2/USBDeviceFilter.hpp"
#include "yq/ember2/USBDeviceOSHandle.hpp"
#include "yq/ember2/YQUCDevice.hpp"
#include "yq/uia/Picture.hpp"

namespace YQ::Ember2 {

// The properties feature report of a screen, 11 bytes.
struct DisplayProperties {
  static constexpr std::size_t kSize = 11;
  static constexpr std::uint8_t kReportId = 0xF8;  // + display
  static constexpr std::size_t kResolutionX = 1, kResolutionY = 3, kBitDepth = 5, kFormat = 6, kOrientation = 7,
                               kBacklight = 8, kContrast = 9, kInverted = 10;
};
using HIDDisplayProperties = DisplayProperties;

// Eight lines: "Resolution X: ", "Resolution Y: ", "Bit Depth:    ",
// "Data Format:  " (printPixelFormat), "Orientation:  ", "Backlight:    ",
// "Contrast:     ", "Inverted:     " ("Yes"/"No"). A report shorter than
// 11 bytes prints nothing.
std::ostream& printDisplayProperties(const HIDReport& report, std::ostream& out);

namespace Display {

class GenericHID {
 public:
  static constexpr std::uint8_t kDataReportId = 0xE0;  // + display
  static constexpr std::size_t kHeaderSize = 9;
  static constexpr std::uint32_t kDefaultCapacity = 256;
  static constexpr std::uint32_t kSmallCapacity = 240;

  explicit GenericHID(std::int32_t index);
  virtual ~GenericHID();
  GenericHID(const GenericHID&) = delete;
  GenericHID& operator=(const GenericHID&) = delete;

  // Reads the properties; decides the capacity (240 for vendor 0x2E5C with
  // products 0x1340, 0x1350, 0x1360, 0x1410, else 256) unless set; sizes
  // the data report, or with a bulk pipe the frame buffer (resolution X x
  // Y x 4 + 80 bytes, allocated once; a size that cannot be allocated
  // leaves the display on the HID path, logged).
  virtual void open();
  void readProperties();
  void writeProperties();
  // Byte 8 (sent), byte 9 (sent), byte 6 (sent).
  void setBacklight(std::uint8_t value);
  void setContrast(std::uint8_t value);
  void setPixelFormat(std::uint8_t value);
  // Below 16 ignored.
  void setPayloadCapacity(std::uint32_t capacity);

  // The region of the picture: as one bulk frame stream when the display
  // has a pipe and its frame buffer, else through the data reports.
  virtual void draw(const UIA::Picture& picture, UIA::Rect r, const UIA::Picture* reference);
  // The region (clipped to the screen and the picture, aligned) as one
  // frame stream written to pipe 2: blit header, pixels (run-length
  // streams skip what equals `reference`), end command. Nothing is sent
  // for an empty region, a format without layout, or data that does not
  // fit the frame buffer.
  void drawBulk(const UIA::Picture& picture, UIA::Rect r, const UIA::Picture* reference);
  // Pipe 2 of the bulk pipe; false without one.
  bool writeBulk(const std::uint8_t* data, std::uint32_t length);
  bool isBulkOpen() const { return bulkPipe_ != nullptr && bulkPipe_->isOpen(); }
  // An owned pipe is closed and deleted; the pipe and the frame buffer go.
  void closeBulk();
  // The arrival callback of the pipe search: an interface whose serial
  // number is `serial` and whose driver is ready (type 0xBD supported)
  // becomes the display's owned pipe, unless it has one already.
  void connectBulkDisplayCallback(const std::string& serial, const USBDeviceOSHandle& handle,
                                  const USBDeviceFilter& filter);
  YQUCDevice* bulkPipe() const { return bulkPipe_; }
  bool ownsBulkPipe() const { return ownsBulkPipe_; }
  // Shares another display's pipe (not owned).
  void shareBulkPipe(YQUCDevice* pipe);
  // Adopts a pipe (owned when not null).
  void adoptBulkPipe(YQUCDevice* pipe);
  std::size_t frameBufferSize() const { return frameBuffer_.size(); }
  // Made when the pipe search found nothing; its result becomes the owned
  // pipe.
  std::function<YQUCDevice*()> bulkPipeFactory;
  void drawReports(const UIA::Picture& picture, UIA::Rect r);
  void drawMonoPages(const UIA::Picture& picture, UIA::Rect r);
  void drawMonoRows(const UIA::Picture& picture, UIA::Rect r);
  // Bytes already in the screen's format: `rows` rows (pages for
  // "MONO-C") of length / rows bytes, split into row groups or column
  // strips, whichever needs fewer reports (row groups for the mono
  // formats). False, nothing sent, for a width or rows of 0, a length that
  // is not whole rows and columns, or a row (column) larger than a report.
  bool writeRegion(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t rows, const std::uint8_t* data,
                   std::uint32_t length);
  // The 432-byte segment-panel frame of a "Custom" screen.
  bool writeCustomFrame(const std::uint8_t* data);
  // 0xCD from `position` to the end of the data report (when position lies
  // after byte 1 and before the end).
  void padReport(std::size_t position);

  std::int32_t index() const { return index_; }
  HIDDevice* device() const { return device_; }
  void setDevice(HIDDevice* device) { device_ = device; }
  const HIDReport& properties() const { return properties_; }
  HIDReport& properties() { return properties_; }
  const HIDReport& dataReport() const { return dataReport_; }
  std::uint32_t payloadCapacity() const { return payloadCapacity_; }
  std::uint32_t resolutionX() const;
  std::uint32_t resolutionY() const;
  PixelFormat format() const { return properties_[DisplayProperties::kFormat]; }

 private:
  void sendData();
  void header(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t rows);
  // The region within the screen and the picture; empty when nothing is.
  UIA::Rect clip(const UIA::Picture& picture, UIA::Rect r) const;

  const std::int32_t index_;
  HIDDevice* device_ = nullptr;
  HIDReport dataReport_;
  YQUCDevice* bulkPipe_ = nullptr;
  bool ownsBulkPipe_ = false;
  std::vector<std::uint8_t> frameBuffer_;
  HIDReport properties_;
  std::uint32_t payloadCapacity_ = 0;
};

}  // namespace Display

using HIDDisplay = Display::GenericHID;

class HIDDisplayImplementation : public Interfaces::LCDDisplay {
 public:
  // `count` screens of width x height in `format`, reporting through the
  // owner's HID part (none without owner: then nothing is drawn).
  HIDDisplayImplementation(std::int32_t width, std::int32_t height, PixelFormat format, std::uint8_t count,
                           ControllerDevice* owner);
  virtual ~HIDDisplayImplementation();
  HIDDisplayImplementation(const HIDDisplayImplementation&) = delete;
  HIDDisplayImplementation& operator=(const HIDDisplayImplementation&) = delete;

  std::uint32_t getNumDisplays() override;
  std::uint8_t getPixelFormat() override;
  // Byte 9 / 100; 0 out of range.
  float getContrast(std::uint32_t display) override;
  // round(x x 100) within 0..100, sent when it changes.
  bool setContrast(std::uint32_t display, float value) override;
  std::uint32_t getBacklight(std::uint32_t display) override;
  // At most 100, one value for every screen: display 0 sends it (when the
  // owner is open), the others keep it in their properties.
  bool setBacklight(std::uint32_t display, std::uint32_t value) override;
  // Keeps a backlight value without sending it (taken from the device's
  // own settings).
  void storeBacklight(std::uint32_t value) { backlight_ = value; }
  bool isInverted(std::uint32_t display) override;
  bool setInverted(std::uint32_t display, bool inverted) override;
  // False when the owner is not open or the display is out of range.
  bool drawPicture(std::uint32_t display, const UIA::Picture& picture, std::uint32_t channel,
                   const UIA::Rect* rect) override;

  // Opens every screen in order (after the owner opened).
  virtual void openDisplays();
  // A display-region message ('dsD': display word at 16, x and y at 20,
  // width and height at 24, data size at 28, data from 32): written with
  // writeRegion to display (word AND 7); with bit 0x10000000 the rows are
  // pixel rows turned into pages. Nothing is written (the refusal logged)
  // when the owner is not open, the display is out of range, the region is
  // empty, or the data size disagrees with the message or the region. The
  // reply is "true" in every case.
  virtual Message& handleRegionMessage(Message& message);

  // Applies a backlight to the listed screens: the first sends, the others
  // keep it.
  void setBacklightOf(std::span<Display::GenericHID* const> displays, std::uint32_t value);
  // Display 0's properties with backlight 0, sent; the others' byte 8 set
  // to 0 without sending. The stored backlight stays. Nothing without
  // displays.
  void switchBacklightOff();
  // The same with the stored backlight.
  void restoreBacklight();
  // Every screen in one colour.
  void fillDisplays(std::uint32_t argb);

  Display::GenericHID* display(std::size_t i) const { return i < displays_.size() ? displays_[i].get() : nullptr; }
  ControllerDevice* owner() const { return owner_; }
  // The size drawn when a caller passes no region.
  std::int32_t width() const { return width_; }
  std::int32_t height() const { return height_; }

 protected:
  bool ownerOpen() const { return owner_ != nullptr && owner_->isOpen(); }
  // The contrast byte of every display kind: round(x x 100), halves away
  // from zero, within 0..100 (NaN as 0).
  static std::uint8_t contrastPercent(float value);

 private:
  std::vector<std::unique_ptr<Display::GenericHID>> displays_;
  std::int32_t width_, height_;
  ControllerDevice* owner_;
  std::uint32_t backlight_ = 80;
  PixelFormat pixelFormat_;
};

}  // namespace YQ::Ember2
