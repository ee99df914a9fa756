/*
 * Sends pictures to the displays of a USB controller, either as a series of HID output reports or,
 * when a bulk pipe and a frame buffer are present, as one bulk transfer per draw.
 * HIDDisplayImplementation owns the GenericHID objects, one for each display. Drawing takes
 * resolution and pixel format from the properties report, so open, which reads it, belongs before
 * the first draw. Report drawing clips the rectangle, cuts it into pieces that fit
 * payloadCapacity_ and sends them through one reused buffer. Attaching or closing a pipe drops the
 * frame buffer, which only open allocates again.
 */
#include "yq/ember2/HIDDisplay.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "yq/ember2/Log.hpp"

namespace YQ::Ember2 {

namespace {

constexpr const char* kTag = "HIDDisplay";

// The largest frame buffer a display gets (a 4096 x 4096 screen); the
// properties report may claim up to 65535 x 65535.
constexpr std::uint64_t kMaxFrameBuffer = 4096ull * 4096 * 4 + 80;

void putLE16(std::uint8_t* p, std::uint32_t v) {
  p[0] = std::uint8_t(v);
  p[1] = std::uint8_t(v >> 8);
}
std::uint32_t le16(const HIDReport& r, std::size_t at) { return std::uint32_t(r[at]) | std::uint32_t(r[at + 1]) << 8; }

std::uint32_t ceilDiv(std::uint32_t a, std::uint32_t b) { return (a + b - 1) / b; }

// The pixel at drawing coordinates; 0 outside the picture.
std::uint32_t pixelAt(const UIA::Picture& p, std::int64_t x, std::int64_t y) {
  const std::int64_t ax = std::int64_t(p.origin().x) + x, ay = std::int64_t(p.origin().y) + y;
  if (p.pixels() == nullptr || ax < 0 || ay < 0 || ax >= p.width() || ay >= p.height()) return 0;
  return p.pixels()[ay * p.width() + ax];
}

// Dark pixels (blue channel's top bit 0) are lit on the mono screens.
bool lit(std::uint32_t argb) { return (argb & 0x80) == 0; }

}  // namespace

std::ostream& printDisplayProperties(const HIDReport& r, std::ostream& out) {
  if (r.size() < DisplayProperties::kSize) return out;
  out << "Resolution X: " << le16(r, 1) << std::endl;
  out << "Resolution Y: " << le16(r, 3) << std::endl;
  out << "Bit Depth:    " << unsigned(r[5]) << std::endl;
  out << "Data Format:  ";
  printPixelFormat(out, r[6]) << std::endl;
  out << "Orientation:  " << unsigned(r[7]) << std::endl;
  out << "Backlight:    " << unsigned(r[8]) << std::endl;
  out << "Contrast:     " << unsigned(r[9]) << std::endl;
  out << "Inverted:     " << (r[10] != 0 ? "Yes" : "No") << std::endl;
  return out;
}

namespace Display {

// The index is added to both report IDs, which is how several displays on one device are told
// apart. The contrast of 50 holds until readProperties or setContrast replaces it.
GenericHID::GenericHID(std::int32_t index)
    : index_(index),
      dataReport_(264, std::uint8_t(kDataReportId + index)),
      properties_(DisplayProperties::kSize - 1, std::uint8_t(DisplayProperties::kReportId + index)) {
  properties_[DisplayProperties::kContrast] = 50;
}

GenericHID::~GenericHID() { closeBulk(); }

std::uint32_t GenericHID::resolutionX() const { return le16(properties_, DisplayProperties::kResolutionX); }
std::uint32_t GenericHID::resolutionY() const { return le16(properties_, DisplayProperties::kResolutionY); }

void GenericHID::open() {
  // The properties come first because the frame buffer is sized from the resolution in them.
  readProperties();
  if (payloadCapacity_ == 0) {
    payloadCapacity_ = kDefaultCapacity;
    if (const auto* d = dynamic_cast<const ControllerDevice*>(device_)) {
      const USBDeviceInfo& info = d->getDeviceInfo();
      const std::uint16_t p = info.productId;
      if (info.vendorId == 0x2E5C && (p == 0x1340 || p == 0x1350 || p == 0x1360 || p == 0x1410))
        payloadCapacity_ = kSmallCapacity;
    }
  }
  if (bulkPipe_ == nullptr) {
    dataReport_.resizePayload(payloadCapacity_ + 8);
    return;
  }
  // Four bytes a pixel and 80 more: 480 x 272 needs 522320 bytes. The product is formed in 64
  // bits, since two 16-bit sizes times 4 can pass 32 bits.
  const std::uint64_t size = std::uint64_t(resolutionX()) * resolutionY() * 4 + 80;
  if (frameBuffer_.size() == size) return;
  try {
    // Too large a claim takes the same path as a failed allocation: the frame buffer stays empty,
    // and draw then picks the report path although a pipe is set.
    if (size > kMaxFrameBuffer) throw std::bad_alloc();
    frameBuffer_.assign(std::size_t(size), 0);
  } catch (const std::bad_alloc&) {
    YQ_EMBER_LOG_WARNING("%s: no frame buffer of %llu bytes; display %d stays on HID reports\n", kTag,
                         static_cast<unsigned long long>(size), index_);
    frameBuffer_.clear();
    frameBuffer_.shrink_to_fit();
    dataReport_.resizePayload(payloadCapacity_ + 8);
  }
}

// Reads into a separate report and copies only a complete answer, so a failed read leaves the old
// properties in force.
void GenericHID::readProperties() {
  if (device_ == nullptr) return;
  HIDReport r(DisplayProperties::kSize - 1, properties_.reportId());
  if (device_->getFeature(r) && r.size() >= DisplayProperties::kSize)
    std::memcpy(properties_.data(), r.data(), DisplayProperties::kSize);
}

void GenericHID::writeProperties() {
  if (device_ != nullptr) device_->setFeature(properties_);
}

void GenericHID::setBacklight(std::uint8_t value) {
  properties_[DisplayProperties::kBacklight] = value;
  writeProperties();
}

void GenericHID::setContrast(std::uint8_t value) {
  properties_[DisplayProperties::kContrast] = value;
  writeProperties();
}

void GenericHID::setPixelFormat(std::uint8_t value) {
  properties_[DisplayProperties::kFormat] = value;
  writeProperties();
}

// Capacity counts pixel bytes only; the 8 extra hold the four 16-bit header fields. Values below
// 16 are ignored.
void GenericHID::setPayloadCapacity(std::uint32_t capacity) {
  if (capacity < 16) return;
  payloadCapacity_ = capacity;
  dataReport_.resizePayload(capacity + 8);
}

// The report buffer is reused, so without this a short last piece would carry data of the report
// before it. Position counts from the start of the report, and a full report needs no padding.
void GenericHID::padReport(std::size_t position) {
  if (position <= 1 || position >= dataReport_.size()) return;
  std::memset(dataReport_.data() + position, 0xCD, dataReport_.size() - position);
}

// Byte 0 is the report ID and stays as it is. Each field is sent low byte first: an x of 300
// becomes 0x2C, 0x01.
void GenericHID::header(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t rows) {
  std::uint8_t* h = dataReport_.data();
  putLE16(h + 1, x);
  putLE16(h + 3, y);
  putLE16(h + 5, width);
  putLE16(h + 7, rows);
}

void GenericHID::sendData() {
  if (device_ != nullptr) device_->writeOutputReport(dataReport_);
}

// Works in drawing coordinates, where the picture's own left edge is -o.x: with an origin x of 10
// and a width of 100 the picture spans -10 to 90, of which a display wide enough keeps 0 to 90.
// Returns an empty rectangle when nothing is left.
UIA::Rect GenericHID::clip(const UIA::Picture& picture, UIA::Rect r) const {
  const UIA::Point o = picture.origin();
  if (!r.intersect(UIA::Rect{0, 0, std::int32_t(resolutionX()), std::int32_t(resolutionY())})) return {};
  if (!r.intersect(UIA::Rect{-o.x, -o.y, picture.width() - o.x, picture.height() - o.y})) return {};
  return r;
}

void GenericHID::draw(const UIA::Picture& picture, UIA::Rect r, const UIA::Picture* reference) {
  if (bulkPipe_ != nullptr && !frameBuffer_.empty())
    drawBulk(picture, r, reference);
  else
    drawReports(picture, r);
}

void GenericHID::drawBulk(const UIA::Picture& picture, UIA::Rect r, const UIA::Picture* reference) {
  const std::int64_t X = resolutionX(), Y = resolutionY();
  if (r.isEmpty() || X == 0 || Y == 0 || r.left >= X || r.right <= 0 || r.top >= Y || r.bottom <= 0) return;
  r = clip(picture, r);
  if (r.isEmpty()) return;
  const PixelFormat f = format();
  alignRectToPixelFormat(r, f);
  std::uint32_t bpp = 0, ppb = 0;
  bool alpha = false;
  if (!getPixelFormatInfo(f, bpp, ppb, alpha)) return;
  // Keeps the unsigned subtraction for room from wrapping round to a huge number.
  if (frameBuffer_.size() < BulkDisplayBlitHeader::kSize + BulkDisplayEndCommand::kSize) return;
  const std::uint32_t width = std::uint32_t(r.right - r.left), height = std::uint32_t(r.bottom - r.top);
  // The room the buffer has behind the header, the end command kept free.
  const std::uint64_t room = frameBuffer_.size() - BulkDisplayBlitHeader::kSize - BulkDisplayEndCommand::kSize;
  const std::uint32_t length =
      writeBulkFrame(frameBuffer_.data(), std::uint8_t(index_), f, picture, r.left, r.top, width, height,
                     std::uint32_t(std::min<std::uint64_t>(room, UINT32_MAX)), std::uint8_t(index_), reference);
  if (length != 0) writeBulk(frameBuffer_.data(), length);
}

bool GenericHID::writeBulk(const std::uint8_t* data, std::uint32_t length) {
  return bulkPipe_ != nullptr && bulkPipe_->writePipe(2, data, length);
}

// Deletes the pipe only if this object owns it; a shared one is merely forgotten. The flag is set
// only together with a non-null pointer, so the close call needs no test.
void GenericHID::closeBulk() {
  if (ownsBulkPipe_) {
    ownsBulkPipe_ = false;
    bulkPipe_->close();
    delete bulkPipe_;
  }
  bulkPipe_ = nullptr;
  frameBuffer_.clear();
  frameBuffer_.shrink_to_fit();
}

// The caller keeps ownership, and the pipe must outlive its use here. Since closeBulk empties the
// frame buffer, drawing goes by reports until open runs again.
void GenericHID::shareBulkPipe(YQUCDevice* pipe) {
  closeBulk();
  bulkPipe_ = pipe;
}

// Takes ownership. The pipe passed in must not be the one already owned, because closeBulk deletes
// that first.
void GenericHID::adoptBulkPipe(YQUCDevice* pipe) {
  closeBulk();
  bulkPipe_ = pipe;
  ownsBulkPipe_ = pipe != nullptr;
}

void GenericHID::connectBulkDisplayCallback(const std::string& serial, const USBDeviceOSHandle& handle,
                                            const USBDeviceFilter& filter) {
  // The first matching device wins; later calls change nothing while a pipe is set. The serial
  // number must match so that the pipe of another unit is not taken.
  if (bulkPipe_ != nullptr) return;
  USBDeviceInfo info;
  if (!handle.getInfo(filter, info, true) || info.serialNumber != serial) return;
  auto pipe = std::make_unique<YQUCDevice>();
  if (!pipe->open(handle)) return;
  if (!pipe->isMessageTypeSupported(0xBD, 2)) {
    pipe->close();
    return;
  }
  adoptBulkPipe(pipe.release());
}

// Cuts the rectangle into vertical strips and each strip into groups of rows, one report per
// group. Run-length formats and formats without size information are not drawn.
void GenericHID::drawReports(const UIA::Picture& picture, UIA::Rect r) {
  const PixelFormat f = format();
  if (f == PixelFormats::MonoColumns) return drawMonoPages(picture, r);
  if (f == PixelFormats::MonoRows) return drawMonoRows(picture, r);
  if (f & PixelFormats::RunLength) return;
  std::uint32_t bpp = 0, ppb = 0;
  bool alpha = false;
  if (!getPixelFormatInfo(f, bpp, ppb, alpha) || bpp == 0) return;
  // Without room for one pixel the search for a strip width below would never end.
  if (payloadCapacity_ < bpp) return;
  r = clip(picture, r);
  if (r.isEmpty()) return;
  alignRectToPixelFormat(r, f);
  const std::uint32_t width = std::uint32_t(r.right - r.left), height = std::uint32_t(r.bottom - r.top);
  std::uint32_t s = width;
  // Divides the width by 2, 3, 4 and so on until one strip row fits. With 480 pixels of 2 bytes
  // and a capacity of 256, strips of 240 and 160 are too wide and 120 fits, at 240 bytes and one
  // row a report.
  for (std::uint32_t n = 2; s * bpp > payloadCapacity_; ++n) s = ceilDiv(width, n);
  const std::uint32_t rowsPerReport = payloadCapacity_ / (s * bpp);
  for (std::uint32_t done = 0; done < width; done += s) {
    const std::uint32_t sw = std::min(s, width - done);
    for (std::uint32_t row = 0; row < height; row += rowsPerReport) {
      const std::uint32_t rows = std::min(rowsPerReport, height - row);
      header(std::uint32_t(r.left) + done, std::uint32_t(r.top) + row, sw, rows);
      std::uint8_t* cursor = dataReport_.data() + kHeaderSize;
      for (std::uint32_t j = 0; j < rows; ++j)
        for (std::uint32_t i = 0; i < sw; ++i)
          encodePixel(pixelAt(picture, std::int64_t(r.left) + done + i, std::int64_t(r.top) + row + j), f, cursor);
      padReport(std::size_t(cursor - dataReport_.data()));
      sendData();
    }
  }
}

void GenericHID::drawMonoPages(const UIA::Picture& picture, UIA::Rect r) {
  r = clip(picture, r);
  if (r.isEmpty() || payloadCapacity_ == 0) return;
  // Rounds out to whole pages of 8 rows: top 5 and bottom 18 become 0 and 24.
  r.top &= ~7;
  if (r.bottom % 8 != 0) r.bottom = (r.bottom & ~7) + 8;
  const std::uint32_t width = std::uint32_t(r.right - r.left);
  const std::uint32_t firstPage = std::uint32_t(r.top) / 8, pages = std::uint32_t(r.bottom - r.top) / 8;
  std::uint32_t s = width;
  for (std::uint32_t n = 2; s > payloadCapacity_; ++n) s = ceilDiv(width, n);
  const std::uint32_t pagesPerReport = payloadCapacity_ / s;
  for (std::uint32_t done = 0; done < width; done += s) {
    const std::uint32_t sw = std::min(s, width - done);
    for (std::uint32_t page = 0; page < pages; page += pagesPerReport) {
      const std::uint32_t count = std::min(pagesPerReport, pages - page);
      // The y and row fields count pages here, not pixel rows.
      header(std::uint32_t(r.left) + done, firstPage + page, sw, count);
      std::uint8_t* out = dataReport_.data() + kHeaderSize;
      for (std::uint32_t pg = 0; pg < count; ++pg)
        for (std::uint32_t i = 0; i < sw; ++i) {
          // One byte holds 8 pixels of a column, the top one in bit 0: rows 0 and 3 lit give 0x09.
          std::uint8_t byte = 0;
          for (int k = 0; k < 8; ++k)
            if (lit(pixelAt(picture, std::int64_t(r.left) + done + i, std::int64_t(firstPage + page + pg) * 8 + k)))
              byte |= std::uint8_t(1u << k);
          *out++ = byte;
        }
      padReport(std::size_t(out - dataReport_.data()));
      sendData();
    }
  }
}

void GenericHID::drawMonoRows(const UIA::Picture& picture, UIA::Rect r) {
  r = clip(picture, r);
  if (r.isEmpty() || payloadCapacity_ == 0) return;
  // A byte holds 8 neighbouring pixels, so left 5 and right 18 become 0 and 24, three bytes a row.
  // The header below counts x and width in these bytes.
  r.left &= ~7;
  if (r.right % 8 != 0) r.right = (r.right & ~7) + 8;
  const std::uint32_t bytes = std::uint32_t(r.right - r.left) / 8, height = std::uint32_t(r.bottom - r.top);
  std::uint32_t t = bytes;
  for (std::uint32_t n = 2; t > payloadCapacity_; ++n) t = ceilDiv(bytes, n);
  const std::uint32_t rowsPerReport = payloadCapacity_ / t;
  for (std::uint32_t done = 0; done < bytes; done += t) {
    const std::uint32_t sb = std::min(t, bytes - done);
    for (std::uint32_t row = 0; row < height; row += rowsPerReport) {
      const std::uint32_t rows = std::min(rowsPerReport, height - row);
      header(std::uint32_t(r.left) / 8 + done, std::uint32_t(r.top) + row, sb, rows);
      std::uint8_t* out = dataReport_.data() + kHeaderSize;
      for (std::uint32_t j = 0; j < rows; ++j)
        for (std::uint32_t b = 0; b < sb; ++b) {
          // The leftmost pixel is the highest bit, so a byte with only that pixel lit is 0x80.
          std::uint8_t byte = 0;
          for (int i = 0; i < 8; ++i)
            if (lit(pixelAt(picture, std::int64_t(r.left) + (done + b) * 8 + i, std::int64_t(r.top) + row + j)))
              byte |= std::uint8_t(0x80u >> i);
          *out++ = byte;
        }
      padReport(std::size_t(out - dataReport_.data()));
      sendData();
    }
  }
}

// Sends ready-encoded data, without clipping, as groups of full rows or strips of full columns,
// whichever needs fewer reports. True means that the data was cut up and passed on; sendData gives
// no result.
bool GenericHID::writeRegion(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t rows,
                             const std::uint8_t* data, std::uint32_t length) {
  if (width == 0 || rows == 0 || length == 0 || data == nullptr || payloadCapacity_ == 0) return false;
  if (length % rows != 0) return false;
  const std::uint32_t bytesPerRow = length / rows;
  const bool rowGroupsFit = bytesPerRow <= payloadCapacity_;
  // Column strips need whole columns: each row the same bytes a column.
  const bool columnsFit = bytesPerRow % width == 0 && length / width <= payloadCapacity_;
  if (!rowGroupsFit && !columnsFit) return false;
  // For 100 x 10 pixels in 2000 bytes and a capacity of 256, one 200-byte row fits a report,
  // making 10 reports, while 12 columns of 20 bytes fit, making 9, so columns win. UINT32_MAX
  // marks a cut that cannot be used.
  const std::uint32_t rowReports = rowGroupsFit ? ceilDiv(rows, payloadCapacity_ / bytesPerRow) : UINT32_MAX;
  const std::uint32_t columnReports = columnsFit ? ceilDiv(width, payloadCapacity_ / (length / width)) : UINT32_MAX;
  // Formats up to 1 are never cut by columns, so they are refused when a row is too long for a
  // report.
  const bool byRows = format() <= 1 || rowReports <= columnReports;
  if (byRows && !rowGroupsFit) return false;

  if (byRows) {
    const std::uint32_t perReport = payloadCapacity_ / bytesPerRow;
    for (std::uint32_t done = 0; done < rows; done += perReport) {
      const std::uint32_t count = std::min(perReport, rows - done);
      header(x, y + done, width, count);
      std::memcpy(dataReport_.data() + kHeaderSize, data + std::size_t(done) * bytesPerRow,
                  std::size_t(count) * bytesPerRow);
      padReport(kHeaderSize + std::size_t(count) * bytesPerRow);
      sendData();
    }
    return true;
  }
  const std::uint32_t bytesPerPixel = bytesPerRow / width;
  const std::uint32_t perReport = payloadCapacity_ / (length / width);
  for (std::uint32_t done = 0; done < width; done += perReport) {
    const std::uint32_t count = std::min(perReport, width - done);
    header(x + done, y, count, rows);
    std::uint8_t* out = dataReport_.data() + kHeaderSize;
    for (std::uint32_t row = 0; row < rows; ++row) {
      std::memcpy(out, data + std::size_t(row) * bytesPerRow + std::size_t(done) * bytesPerPixel,
                  std::size_t(count) * bytesPerPixel);
      out += std::size_t(count) * bytesPerPixel;
    }
    padReport(std::size_t(out - dataReport_.data()));
    sendData();
  }
  return true;
}

// data must hold 432 bytes; resolutionY has to divide that evenly, or writeRegion refuses it.
bool GenericHID::writeCustomFrame(const std::uint8_t* data) {
  return writeRegion(0, 0, resolutionX(), resolutionY(), data, 432);
}

}  // namespace Display

// ---------------------------------------------------------------------------

HIDDisplayImplementation::HIDDisplayImplementation(std::int32_t width, std::int32_t height, PixelFormat format,
                                                   std::uint8_t count, ControllerDevice* owner)
    : width_(width), height_(height), owner_(owner), pixelFormat_(format) {
  for (std::uint8_t i = 0; i < count; ++i) {
    auto d = std::make_unique<Display::GenericHID>(i);
    // Only stored: nothing is sent yet, and a successful readProperties replaces it.
    d->properties()[DisplayProperties::kBacklight] = 80;
    d->setDevice(owner);
    displays_.push_back(std::move(d));
  }
}

HIDDisplayImplementation::~HIDDisplayImplementation() = default;

std::uint32_t HIDDisplayImplementation::getNumDisplays() { return std::uint32_t(displays_.size()); }

std::uint8_t HIDDisplayImplementation::getPixelFormat() { return pixelFormat_; }

float HIDDisplayImplementation::getContrast(std::uint32_t display) {
  if (display >= displays_.size()) return 0.0f;
  return float(displays_[display]->properties()[DisplayProperties::kContrast]) / 100.0f;
}

// Turns a fraction into a percentage: 0.756 gives 76, 2.0 gives 100, and negative values and NaN
// give 0.
std::uint8_t HIDDisplayImplementation::contrastPercent(float value) {
  const float scaled = value * 100.0f;
  // Clamped before rounding so that lroundf sees no value out of its range.
  return std::isnan(scaled) ? 0 : std::uint8_t(std::clamp(lroundf(std::clamp(scaled, -1.0f, 101.0f)), 0L, 100L));
}

bool HIDDisplayImplementation::setContrast(std::uint32_t display, float value) {
  if (display >= displays_.size()) return false;
  const std::uint8_t v = contrastPercent(value);
  if (v == displays_[display]->properties()[DisplayProperties::kContrast]) return true;
  displays_[display]->setContrast(v);
  return true;
}

std::uint32_t HIDDisplayImplementation::getBacklight(std::uint32_t) { return backlight_; }

// One level serves all displays, so the index is ignored. backlight_ remembers the capped level,
// and a repeat of it sends nothing.
bool HIDDisplayImplementation::setBacklight(std::uint32_t, std::uint32_t value) {
  const std::uint32_t v = std::min<std::uint32_t>(value, 100);
  if (v == backlight_) return true;
  backlight_ = v;
  std::vector<Display::GenericHID*> all;
  for (auto& d : displays_) all.push_back(d.get());
  setBacklightOf(all, v);
  return true;
}

// Only the first entry is sent, and only while the owner is open; the others just store the value,
// which goes out if their properties are written later. Null entries are skipped, and a null first
// entry means nothing is sent.
void HIDDisplayImplementation::setBacklightOf(std::span<Display::GenericHID* const> displays, std::uint32_t value) {
  const std::uint8_t v = std::uint8_t(std::min<std::uint32_t>(value, 100));
  const bool open = ownerOpen();
  for (std::size_t i = 0; i < displays.size(); ++i) {
    if (displays[i] == nullptr) continue;
    if (i == 0 && open)
      displays[i]->setBacklight(v);
    else
      displays[i]->properties()[DisplayProperties::kBacklight] = v;
  }
}

// Leaves backlight_ alone, which is what lets restoreBacklight bring the old level back.
void HIDDisplayImplementation::switchBacklightOff() {
  if (displays_.empty()) return;
  displays_[0]->setBacklight(0);
  for (std::size_t i = 1; i < displays_.size(); ++i) displays_[i]->properties()[DisplayProperties::kBacklight] = 0;
}

void HIDDisplayImplementation::restoreBacklight() {
  if (displays_.empty()) return;
  const std::uint8_t v = std::uint8_t(backlight_);
  displays_[0]->setBacklight(v);
  for (std::size_t i = 1; i < displays_.size(); ++i) displays_[i]->properties()[DisplayProperties::kBacklight] = v;
}

bool HIDDisplayImplementation::isInverted(std::uint32_t display) {
  return display < displays_.size() && displays_[display]->properties()[DisplayProperties::kInverted] != 0;
}

bool HIDDisplayImplementation::setInverted(std::uint32_t display, bool inverted) {
  if (display >= displays_.size()) return false;
  Display::GenericHID& d = *displays_[display];
  if (inverted != (d.properties()[DisplayProperties::kInverted] != 0)) {
    d.properties()[DisplayProperties::kInverted] = inverted ? 0x80 : 0;
    d.writeProperties();
  }
  return true;
}

bool HIDDisplayImplementation::drawPicture(std::uint32_t display, const UIA::Picture& picture, std::uint32_t,
                                           const UIA::Rect* rect) {
  if (!ownerOpen()) return false;
  const UIA::Rect r = rect ? *rect : UIA::Rect{0, 0, width_, height_};
  if (display >= displays_.size()) return false;
  displays_[display]->draw(picture, r, nullptr);
  return true;
}

void HIDDisplayImplementation::openDisplays() {
  for (auto& d : displays_) d->open();
}

Message& HIDDisplayImplementation::handleRegionMessage(Message& m) {
  // A refusal is also answered with true, so only the log shows it.
  auto refuse = [&](const char* why) {
    YQ_EMBER_LOG_WARNING("%s: region message refused (%s)\n", kTag, why);
    setReplyBool(m, true);
    return std::ref(m);
  };
  if (!ownerOpen()) return refuse("device not open");
  const std::uint32_t word = m.receivedWord(16);
  const std::size_t display = word & 7;
  if (display >= displays_.size()) return refuse("no such display");
  const std::uint32_t xy = m.receivedWord(20), wh = m.receivedWord(24), size = m.receivedWord(28);
  // Each word packs two 16-bit values, the first in the upper half: xy 0x00100020 is x 16, y 32.
  std::uint32_t x = xy >> 16, y = xy & 0xFFFF, width = wh >> 16, height = wh & 0xFFFF;
  std::uint32_t top = y, bottom = y + height;
  // This flag switches from pixel rows to pages of 8: y 8 with height 16 becomes top 1 and bottom
  // 3, two pages. With height 4 none is left, and the region is refused as empty.
  if (word & 0x10000000) {
    top >>= 3;
    bottom >>= 3;
  }
  const std::uint32_t rows = bottom - top;
  if (width == 0 || rows == 0) return refuse("empty region");
  // Must come before writeRegion, which reads size bytes from offset 32 without knowing where the
  // message ends.
  if (!m.received(32, size)) return refuse("data size past the message");
  if (!displays_[display]->writeRegion(x, top, width, rows, m.data() + 32, size))
    return refuse("data size does not fit the region");
  setReplyBool(m, true);
  return m;
}

// Draws one filled picture to each display in turn; if the picture cannot be sized, the screens
// stay as they are.
void HIDDisplayImplementation::fillDisplays(std::uint32_t argb) {
  UIA::Picture p;
  if (!p.setSize(width_, height_, true)) return;
  p.fill(argb);
  for (std::uint32_t i = 0; i < displays_.size(); ++i) drawPicture(i, p, 0, nullptr);
}

}  // namespace YQ::Ember2
